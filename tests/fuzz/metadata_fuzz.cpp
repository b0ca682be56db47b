// The metadata.xml reader on arbitrary bytes: the frame and origin of a model, then the
// placement and message made of them, or an error text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz_support.hpp"
#include "scene3d/georef.hpp"
#include "scene3d/metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path dir = fuzz::fresh_folder("model/a");
    fuzz::write_file(dir.parent_path() / "metadata.xml", bytes);
    const auto found = scene3d::splat::find_metadata_xml(dir / "scene.ply");
    if (!found) __builtin_trap();
    auto m = scene3d::splat::read_metadata_xml(*found);
    if (!m) {
        if (m.error().empty()) __builtin_trap();
        return 0;
    }
    for (const std::optional<double> alt : {std::optional<double>{}, std::optional<double>{212.5}}) {
        (void)scene3d::splat_window::georef_from_metadata(*m, alt);
        if (scene3d::splat_window::metadata_message(*m, alt).empty()) __builtin_trap();
    }
    return 0;
}

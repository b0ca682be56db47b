// The camera-view file beside a 360° video on arbitrary bytes: views that write back to a file
// reading as the same views, or none.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "video/window.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path video = fuzz::scratch() / "clip.mp4";
    fuzz::write_file(video::window::sidecar_path(video),
                     std::string_view(reinterpret_cast<const char*>(data), size));
    const auto a = video::window::read_sidecar(video);
    if (!a) return 0;
    if (a->vues.empty()) __builtin_trap();
    video::window::Snapshot s;
    for (const Regard& r : a->vues) s.views.push_back({r.lacet, r.tangage, r.champ});
    s.mount_deg = a->montage_deg;
    if (auto w = video::window::write_sidecar(video, s); !w) {
        if (w.error().empty()) __builtin_trap();
        return 0;
    }
    const auto again = video::window::read_sidecar(video);
    if (!again || again->vues.size() != a->vues.size()) __builtin_trap();
    return 0;
}

// VBOX log reader and import on arbitrary text, from memory and as a ".vbo" file beside a
// possible video.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brimo-vbo/vbo.hpp"
#include "formats/gopro_vbo_import.hpp"
#include "fuzz_support.hpp"

namespace {

// A log's rows and cells are bounded by its bytes: at most 64 values a byte, the row times, the
// fixes and every cell counted.
constexpr std::size_t kValuesPerByte = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto dir = fuzz::fresh_folder("vbo");
    fuzz::write_file(dir / "clip0001.mp4", "x");
    auto log = brimo_vbo::parse(bytes, (dir / "log.vbo").string());
    if (log) {
        std::size_t values = log->rel_time.size() * 2 + log->fixes.size() * 8;
        for (const auto& c : log->channels) {
            if (c.values.size() != log->rel_time.size()) __builtin_trap();
            values += c.values.size();
        }
        fuzz::check_budget(values, size, kValuesPerByte);
        if (auto p = log->video_path(); p && p->parent_path() != dir) __builtin_trap();
    } else if (log.error().text().empty()) {
        __builtin_trap();
    }
    const std::string path = (dir / "log.vbo").string();
    fuzz::write_file(path, bytes);
    auto imported = formats::gopro_vbo_import::import_telemetry_file(path);
    if (imported) {
        fuzz::check_import(imported->recording, size, kValuesPerByte);
        if (imported->video && std::filesystem::path(imported->video->path).parent_path() != dir)
            __builtin_trap();
    } else if (imported.error().empty()) {
        __builtin_trap();
    }
    return 0;
}

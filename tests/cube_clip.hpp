#pragma once
// A 360° clip made by ffmpeg: two cube-map streams with one flat colour per face, and the
// camera's projection record added to the movie box.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "camera_fixtures.hpp"
#include "system/platform.hpp"

namespace cube_clip {

// Two 384 × 128 streams of three 128-pixel faces at 25 fps: ids 0, 1, 2 red, green, blue; 3, 4,
// 5 yellow, cyan, magenta. Seen from the camera, yaw 0 looks at the green face, yaw 90 at the
// blue, yaw −90 at the red and yaw 180 at the cyan one (the second stream).
inline bool make(const std::filesystem::path& path, int seconds = 4) {
    const auto stream = [](int input, const char* a, const char* b, const char* out) {
        return fmt::format(
            "[{}:v]drawbox=x=128:y=0:w=128:h=128:color={}:t=fill,drawbox=x=256:y=0:w=128:h=128:color={}:"
            "t=fill,format=yuv420p[{}]",
            input, a, b, out);
    };
    const std::vector<std::string> args{
        "/usr/bin/ffmpeg",
        "-nostdin",
        "-v",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        fmt::format("color=c=red:s=384x128:r=25:d={}", seconds),
        "-f",
        "lavfi",
        "-i",
        fmt::format("color=c=yellow:s=384x128:r=25:d={}", seconds),
        "-filter_complex",
        stream(0, "lime", "blue", "a") + ";" + stream(1, "cyan", "magenta", "b"),
        "-map",
        "[a]",
        "-map",
        "[b]",
        "-c:v",
        "libx264",
        "-preset",
        "veryfast",
        "-pix_fmt",
        "yuv420p",
        "-map_metadata",
        "-1",
        "-fflags",
        "+bitexact",
        "file:" + std::filesystem::absolute(path).string()};
    auto r = sys::platform::run_program(args, {.timeout = std::chrono::milliseconds(120000)});
    if (!r || r->exit_code != 0) return false;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // The top-level boxes: the movie box must come after the media data so nothing moves.
    std::size_t at = 0, moov = std::string::npos;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t size = (std::uint8_t(bytes[at]) << 24) | (std::uint8_t(bytes[at + 1]) << 16) |
                                   (std::uint8_t(bytes[at + 2]) << 8) | std::uint8_t(bytes[at + 3]);
        if (bytes.compare(at + 4, 4, "moov") == 0) moov = at;
        if (size < 8) return false;
        at += size;
    }
    if (moov == std::string::npos || at != bytes.size()) return false;
    const std::string gpmf =
        camfx::devc("Global", camfx::text("PRJT", "EAC") + camfx::longs("PMOD", 'L', {0, 128}));
    const std::string udta = camfx::box("udta", camfx::box("GPMF", gpmf));
    const std::uint32_t old_size = static_cast<std::uint32_t>(bytes.size() - moov);
    bytes.insert(moov + 8, udta);
    bytes.replace(moov, 4, camfx::u32(old_size + udta.size()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

}  // namespace cube_clip

#pragma once
// Clips made by ffmpeg for the export tests, and what ffprobe and ffmpeg read back from a result.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "studio/gpmf.hpp"
#include "system/platform.hpp"

namespace export_fixture {

namespace fs = std::filesystem;

inline bool have_tools() {
    return platform::program_on_path("ffmpeg") && platform::program_on_path("ffprobe");
}

inline std::string run_ok(const std::vector<std::string>& argv) {
    platform::ChildOptions o;
    o.timeout = std::chrono::seconds(120);
    auto r = platform::run_program(argv, o);
    if (!r) return "failed: " + r.error();
    if (r->exit_code != 0) return "failed: " + r->err;
    return r->out;
}

inline std::string file_arg(const fs::path& p) {
    return "file:" + fs::absolute(p).string();
}

// 2 s of 320×180 testsrc at 30 fps, with sine sound, a timecode, a creation date and a
// telemetry track of our writer (one sample a second, STMP from 0) unless told otherwise.
inline fs::path make_clip(const fs::path& dir, bool sound = true, bool telemetry = true, const char* name = "clip.mp4") {
    std::vector<std::string> a = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=size=320x180:rate=30:duration=2"};
    if (sound) a.insert(a.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"});
    if (telemetry) {
        std::vector<studio::gpmf::GpmfChannel> ch = {{"speed", "km/h", {0.0, 0.5, 1.0, 1.5}, {10, 20, 30, 40}}};
        std::vector<std::uint32_t> counters;
        const auto samples = studio::gpmf::synthetic_samples(ch, 2, counters);
        EXPECT_TRUE(studio::gpmf::write_mp4(dir / "src_gpmf.mp4", samples, 1000));
        a.insert(a.end(), {"-i", file_arg(dir / "src_gpmf.mp4")});
    }
    a.insert(a.end(), {"-map", "0:v"});
    if (sound) a.insert(a.end(), {"-map", "1:a", "-c:a", "aac"});
    if (telemetry) a.insert(a.end(), {"-map", fmt::format("{}:d", sound ? 2 : 1), "-c:d", "copy", "-tag:d", "gpmd", "-copy_unknown"});
    a.insert(a.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-timecode", "01:00:00:00", "-metadata",
                       "creation_time=2024-05-01T10:00:00.000000Z", "-shortest", file_arg(dir / name)});
    EXPECT_EQ(run_ok(a).rfind("failed", 0), std::string::npos);
    fs::remove(dir / "src_gpmf.mp4");
    return dir / name;
}

inline std::string probe(const fs::path& f, std::vector<std::string> args) {
    std::vector<std::string> a = {"ffprobe", "-v", "error"};
    a.insert(a.end(), args.begin(), args.end());
    a.push_back(file_arg(f));
    return run_ok(a);
}

// One frame of a video as RGB bytes, at `t` seconds.
inline std::vector<std::uint8_t> frame_at(const fs::path& f, double t, int w, int h) {
    platform::ChildOptions o;
    o.timeout = std::chrono::seconds(60);
    auto r = platform::run_program({"ffmpeg", "-v", "error", "-ss", fmt::format("{:.3f}", t), "-i", file_arg(f),
                                    "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                                   o);
    if (!r || r->out.size() != static_cast<std::size_t>(w) * h * 3) return {};
    return {r->out.begin(), r->out.end()};
}

}  // namespace export_fixture

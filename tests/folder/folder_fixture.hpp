#pragma once
// A track day's folder as the tests build it: three logger CSVs of different days, one save file
// converted from the third day's log, clips written by ffmpeg with a camera clock, and a camera
// file with GPS9 telemetry and its proxy, thumbnail and view sidecar.
#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "camera_fixtures.hpp"
#include "recording/logger_csv.hpp"
#include "recording/qrn.hpp"
#include "system/base.hpp"
#include "system/platform.hpp"

namespace folderfx {

namespace fs = std::filesystem;

// 2024-05-03 10:00:00 UTC, the day the save file and the clips were recorded.
inline constexpr double kDay3 = 1714730400.0;

inline double unix_of(int y, unsigned m, unsigned d, int h, int min, int s) {
    return static_cast<double>(sys::base::days_from_civil(y, m, d)) * 86400.0 + h * 3600 + min * 60 + s;
}

// A logger log from `start` (UTC seconds) lasting `seconds`, one row a second.
inline std::string logger_csv(double start, int seconds) {
    std::string s = "time,speed,rpm\n";
    for (int i = 0; i <= seconds; ++i)
        s += fmt::format("{}.000,{},{}\n", sys::base::format_utc(start + i), 20 + i % 7, 3000 + 10 * i);
    return s;
}

// The save file of a log, written by the program's own writer.
inline void write_save(const fs::path& path, const std::string& csv) {
    auto rec = recording::data::parse_logger_csv(csv, path.filename().string());
    if (!rec) throw std::runtime_error(rec.error());
    auto saved = recording::qrn::save(path.string(), *rec, {}, {}, std::nullopt, 1);
    if (!saved) throw std::runtime_error(saved.error().now());
}

// `seconds` seconds of a GPS9 camera whose first locked fix says `start` UTC; its fixes lock
// from the second `lock_from` on. The movie header's clock says 2024-01-01.
inline std::string gps_camera_mp4(double start, int seconds, int lock_from = 0) {
    const double days = std::floor((start - 946684800.0) / 86400.0);
    const double secs = start - 946684800.0 - days * 86400.0;
    camfx::TrackSamples t{camfx::TrackSpec{}, {}, 1000};
    for (int s = 0; s < seconds; ++s) t.samples.push_back(camfx::gps9_second(s, lock_from, days, secs));
    return camfx::movie({t}, camfx::devc("Global", camfx::text("MINF", "HERO FX")));
}

inline bool have_ffmpeg() {
    return sys::platform::program_on_path("ffmpeg");
}

// A clip of a test picture with the camera clock at `creation` ("2024-05-03T10:01:00Z").
inline bool ffmpeg_clip(const fs::path& path, const std::string& creation, int seconds) {
    const fs::path abs = fs::absolute(path);
    sys::platform::ChildOptions options;
    options.timeout = std::chrono::milliseconds(60000);
    auto made = sys::platform::run_program(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         fmt::format("testsrc=size=64x48:rate=10:duration={}", seconds), "-c:v", "mpeg4", "-metadata",
         "creation_time=" + creation, "file:" + abs.string()},
        options);
    return made && made->exit_code == 0;
}

struct Folder {
    fs::path path;
    // The names, in the order the analysis lists them.
    std::vector<std::string> recordings{"run1.qrn"};
    std::vector<std::string> videos{"GX010123.MP4", "clip_a.mp4", "clip_b.mp4", "clip_c.mov"};
};

// The folder: day1.csv (2024-05-01), day2.csv (05-02), day3.csv (05-03 10:00:00 → 10:05:00) and
// run1.qrn made of it; clip_a.mp4 from 10:01:00 (3 s, overlaps), clip_b.mp4 from 10:05:00
// (touches the end: no pair), clip_c.mov on 05-01; GX010123.MP4 whose GPS says 10:02:00 with
// GL010123.LRV, GX010123.THM and GX010123.MP4.velkor.json beside it.
inline Folder build_track_day(const fs::path& dir, bool with_clips = true) {
    fs::create_directories(dir);
    camfx::write((dir / "day1.csv").string(), logger_csv(unix_of(2024, 5, 1, 9, 0, 0), 120));
    camfx::write((dir / "day2.csv").string(), logger_csv(unix_of(2024, 5, 2, 14, 30, 0), 120));
    const std::string day3 = logger_csv(kDay3, 300);
    camfx::write((dir / "day3.csv").string(), day3);
    write_save(dir / "run1.qrn", day3);
    camfx::write((dir / "GX010123.MP4").string(), gps_camera_mp4(kDay3 + 120, 4, 1));
    camfx::write((dir / "GL010123.LRV").string(), "proxy");
    camfx::write((dir / "GX010123.THM").string(), "thumb");
    camfx::write((dir / "GX010123.MP4.velkor.json").string(), "{}");
    Folder f{dir};
    if (with_clips) {
        ffmpeg_clip(dir / "clip_a.mp4", "2024-05-03T10:01:00Z", 3);
        ffmpeg_clip(dir / "clip_b.mp4", "2024-05-03T10:05:00Z", 3);
        ffmpeg_clip(dir / "clip_c.mov", "2024-05-01T09:00:30Z", 3);
    } else {
        f.videos = {"GX010123.MP4"};
    }
    return f;
}

}  // namespace folderfx

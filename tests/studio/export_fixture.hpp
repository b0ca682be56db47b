#pragma once
// Clips made by ffmpeg for the export tests, and what ffprobe and ffmpeg read back from a result.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "records/studio_pages.hpp"
#include "studio/gpmf.hpp"
#include "system/platform.hpp"

namespace export_fixture {

namespace fs = std::filesystem;

inline bool have_tools() {
    return sys::platform::program_on_path("ffmpeg") && sys::platform::program_on_path("ffprobe");
}

inline std::string run_ok(const std::vector<std::string>& argv) {
    sys::platform::ChildOptions o;
    o.timeout = std::chrono::seconds(120);
    auto r = sys::platform::run_program(argv, o);
    if (!r) return "failed: " + r.error();
    if (r->exit_code != 0) return "failed: " + r->err;
    return r->out;
}

inline std::string file_arg(const fs::path& p) {
    return "file:" + fs::absolute(p).string();
}

// 2 s of 320×180 testsrc at 30 fps, with sine sound, a timecode, a creation date and a
// telemetry track of our writer (one sample a second, STMP from 0) unless told otherwise.
inline fs::path make_clip(const fs::path& dir, bool sound = true, bool telemetry = true,
                          const char* name = "clip.mp4") {
    std::vector<std::string> a = {"ffmpeg", "-hide_banner", "-loglevel",
                                  "error",  "-y",           "-f",
                                  "lavfi",  "-i",           "testsrc=size=320x180:rate=30:duration=2"};
    if (sound) a.insert(a.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"});
    if (telemetry) {
        std::vector<studio::gpmf::GpmfChannel> ch = {
            {"speed", "km/h", {0.0, 0.5, 1.0, 1.5}, {10, 20, 30, 40}}};
        std::vector<std::uint32_t> counters;
        const auto samples = studio::gpmf::synthetic_samples(ch, 2, counters);
        EXPECT_TRUE(studio::gpmf::write_mp4(dir / "src_gpmf.mp4", samples, 1000));
        a.insert(a.end(), {"-i", file_arg(dir / "src_gpmf.mp4")});
    }
    a.insert(a.end(), {"-map", "0:v"});
    if (sound) a.insert(a.end(), {"-map", "1:a", "-c:a", "aac"});
    if (telemetry)
        a.insert(a.end(), {"-map", fmt::format("{}:d", sound ? 2 : 1), "-c:d", "copy", "-tag:d", "gpmd",
                           "-copy_unknown"});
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
    sys::platform::ChildOptions o;
    o.timeout = std::chrono::seconds(60);
    auto r = sys::platform::run_program(
        {"ffmpeg", "-v", "error", "-ss", fmt::format("{:.3f}", t), "-i", file_arg(f), "-frames:v", "1", "-f",
         "rawvideo", "-pix_fmt", "rgb24", "-"},
        o);
    if (!r || r->out.size() != static_cast<std::size_t>(w) * h * 3) return {};
    return {r->out.begin(), r->out.end()};
}

// Pixels (x, y) of the frame of w × h inside an element's frame, grown by `margin`.
inline bool inside(const records::studio::Element& e, int x, int y, int w, int h, int margin) {
    return x >= e.cadre[0] * w - margin && x < (e.cadre[0] + e.cadre[2]) * w + margin &&
           y >= e.cadre[1] * h - margin && y < (e.cadre[1] + e.cadre[3]) * h + margin;
}

// Frames of a video picked by their number in the stream, as RGB bytes (ffmpeg's own decode,
// reading the file's colour tags); empty when ffmpeg fails.
inline std::vector<std::vector<std::uint8_t>> numbered_frames(const fs::path& f,
                                                              const std::vector<int>& numbers, int w, int h) {
    std::string select;
    for (int k : numbers) select += fmt::format("{}eq(n\\,{})", select.empty() ? "" : "+", k);
    sys::platform::ChildOptions o;
    o.timeout = std::chrono::seconds(120);
    auto r =
        sys::platform::run_program({"ffmpeg", "-v", "error", "-i", file_arg(f), "-vf", "select=" + select,
                                    "-vsync", "0", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                                   o);
    const std::size_t bytes = static_cast<std::size_t>(w) * h * 3;
    if (!r || r->exit_code != 0 || r->out.size() != bytes * numbers.size()) return {};
    std::vector<std::vector<std::uint8_t>> out;
    for (std::size_t k = 0; k < numbers.size(); ++k)
        out.emplace_back(r->out.begin() + static_cast<std::ptrdiff_t>(k * bytes),
                         r->out.begin() + static_cast<std::ptrdiff_t>((k + 1) * bytes));
    return out;
}

// The largest difference of a channel's mean over 16 × 16 blocks lying wholly outside the
// overlays' frames (grown by 6 px), and where it is; with `flat`, only over blocks where `b`
// holds one colour within 4 levels (colour detail finer than the chroma samples is not kept by
// any 4:2:0 round trip).
struct BlockGap {
    double worst = 0;
    int x = 0, y = 0, channel = 0;
};
inline bool flat_block(const std::vector<std::uint8_t>& b, int w, int bx, int by) {
    for (int ch = 0; ch < 3; ++ch) {
        int lo = 255, hi = 0;
        for (int y = by; y < by + 16; ++y)
            for (int x = bx; x < bx + 16; ++x) {
                const int v = b[(static_cast<std::size_t>(y) * w + x) * 3 + ch];
                lo = std::min(lo, v), hi = std::max(hi, v);
            }
        if (hi - lo > 4) return false;
    }
    return true;
}
inline BlockGap block_gap(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int w,
                          int h, const records::studio::MiseEnPage& layout, bool flat = false) {
    BlockGap g;
    for (int by = 0; by + 16 <= h; by += 16)
        for (int bx = 0; bx + 16 <= w; bx += 16) {
            bool clear = true;
            for (std::size_t e = 0; e < layout.elements.size() && clear; ++e) {
                if (std::holds_alternative<records::studio::ContenuVideo>(layout.elements[e].contenu))
                    continue;
                for (int cy : {by, by + 15})
                    for (int cx : {bx, bx + 15})
                        clear = clear && !inside(layout.elements[e], cx, cy, w, h, 6);
                // A block may straddle an overlay without a corner in it.
                const auto& c = layout.elements[e].cadre;
                const float x0 = c[0] * w - 6, x1 = (c[0] + c[2]) * w + 6, y0 = c[1] * h - 6,
                            y1 = (c[1] + c[3]) * h + 6;
                clear = clear && (bx + 16 <= x0 || bx >= x1 || by + 16 <= y0 || by >= y1);
            }
            if (!clear || (flat && !flat_block(b, w, bx, by))) continue;
            for (int ch = 0; ch < 3; ++ch) {
                double d = 0;
                for (int y = by; y < by + 16; ++y)
                    for (int x = bx; x < bx + 16; ++x) {
                        const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3 + ch;
                        d += static_cast<double>(a[i]) - b[i];
                    }
                d = std::abs(d) / 256.0;
                if (d > g.worst) g = {d, bx, by, ch};
            }
        }
    return g;
}

}  // namespace export_fixture

#pragma once
// Clips made by ffmpeg whose every picture carries its own number: sixteen blocks across the top
// sixth of the picture, white for a 1 bit (lowest bit on the left), and the number drawn large
// below for the eye. A test reads the number back from the decoded pixels, never from a stamp.
#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "system/platform.hpp"
#include "video/decode.hpp"

namespace barcode {
namespace fs = std::filesystem;

inline constexpr int kBits = 16;

struct ClipRecipe {
    std::string codec = "libx264";  // libx265 keeps its default open groups of pictures
    int seconds = 20;
    int fps = 30;
    std::string size = "320x240";
    // A sound track: a 1 kHz click of 10 ms at the start of every picture whose number is a
    // multiple of `click_every` (0: no sound), 48 kHz AAC.
    int click_every = 0;
    // A setpts expression giving the pictures uneven times, kept as they are (a variable-rate
    // film); empty: the constant rate.
    std::string retime;
};

// The clip of that recipe in `dir`, made once per program; an empty path when ffmpeg failed (its
// text in `error`).
inline fs::path clip(const ClipRecipe& recipe, const fs::path& dir, std::string* error = nullptr) {
    static std::mutex m;
    static std::map<std::string, bool> made;
    std::lock_guard lock(m);
    const std::string name = fmt::format("bars-{}-{}s-{}fps-{}-{}.mp4", recipe.codec, recipe.seconds,
                                         recipe.fps, recipe.size, recipe.click_every);
    const fs::path path =
        dir / (recipe.retime.empty()
                   ? name
                   : fmt::format("vfr{}-{}", std::hash<std::string>{}(recipe.retime), name));
    const std::string key = path.filename().string();
    if (made.count(key)) return made[key] ? path : fs::path();
    const auto [w, h] = [&] {
        const auto x = recipe.size.find('x');
        return std::pair{std::stoi(recipe.size.substr(0, x)), std::stoi(recipe.size.substr(x + 1))};
    }();
    // The bits drawn on a 16 × 1 picture, then widened without blending.
    const std::string picture = fmt::format(
        "color=c=black:size={}x1:rate={}:duration={},format=gray,geq=lum='255*mod(floor(N/pow(2,X)),2)',"
        "scale={}:{}:flags=neighbor,pad={}:{}:0:0:gray,drawtext=text='%{{frame_num}}':fontsize={}:fontcolor="
        "white:"
        "x={}:y={},format=yuv420p{}",
        kBits, recipe.fps, recipe.seconds, w, h / 6, w, h, h * 2 / 5, w / 8, h / 3,
        recipe.retime.empty() ? std::string() : ",settb=1/90000,setpts='" + recipe.retime + "'");
    std::vector<std::string> args{"/usr/bin/ffmpeg", "-nostdin", "-v",   "error", "-y", "-f",
                                  "lavfi",           "-i",       picture};
    if (recipe.click_every > 0) {
        const double period = static_cast<double>(recipe.click_every) / recipe.fps;
        args.insert(args.end(),
                    {"-f", "lavfi", "-i",
                     fmt::format("aevalsrc='if(lt(mod(t,{:.6f}),0.01),0.8*sin(2*PI*1000*t),0)':s=48000:d={}",
                                 period, recipe.seconds)});
    }
    args.insert(args.end(), {"-c:v", recipe.codec});
    if (recipe.codec == "libx264") args.insert(args.end(), {"-preset", "veryfast"});
    if (recipe.codec == "libx265") args.insert(args.end(), {"-x265-params", "log-level=error"});
    if (recipe.click_every > 0) args.insert(args.end(), {"-c:a", "aac", "-b:a", "96k"});
    if (!recipe.retime.empty())
        args.insert(args.end(), {"-fps_mode", "passthrough", "-video_track_timescale", "90000"});
    args.push_back(path.string());
    auto r = sys::platform::run_program(args, {.timeout = std::chrono::milliseconds(600000)});
    made[key] = r && r->exit_code == 0;
    if (!made[key] && error) *error = r ? r->err : r.error();
    return made[key] ? path : fs::path();
}

// The number a decoded picture carries, read from the middle of each block of its luma; none when
// a block is neither clearly black nor clearly white (or the picture is empty).
inline std::optional<std::uint32_t> number(const video::decode::VideoFrame& f) {
    if (f.width < kBits || f.height < 12 || f.data.size() < std::size_t{f.width} * f.height)
        return std::nullopt;
    const std::size_t y = f.height / 12;
    std::uint32_t v = 0;
    for (int b = 0; b < kBits; ++b) {
        const std::size_t x = (2 * static_cast<std::size_t>(b) + 1) * f.width / (2 * kBits);
        const int luma = f.data[y * f.width + x];
        if (luma > 64 && luma < 192) return std::nullopt;
        if (luma >= 192) v |= 1u << b;
    }
    return v;
}

}  // namespace barcode

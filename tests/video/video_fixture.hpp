#pragma once
// Clips made by ffmpeg for the decoder tests, made once per test program and kept in one folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "format_builders.hpp"
#include "system/platform.hpp"
#include "video/decode.hpp"

namespace videofx {
namespace fs = std::filesystem;

inline const fs::path& clip_dir() {
    static fmtb::TempDir dir;
    return dir.path;
}

inline std::string ffmpeg_program() {
    return "/usr/bin/ffmpeg";
}

inline bool have_ffmpeg() {
    std::error_code ec;
    return fs::is_regular_file(ffmpeg_program(), ec);
}

// A testsrc clip: `size` "WxH", 25 fps, `seconds` long, encoded with `codec` (H.264 by default),
// made once per name.
inline fs::path clip(const std::string& name, const std::string& size = "320x240", int seconds = 2,
                     const std::string& codec = "libx264") {
    static std::mutex m;
    static std::map<std::string, bool> made;
    std::lock_guard lock(m);
    const fs::path path = clip_dir() / name;
    if (!made.count(name)) {
        std::vector<std::string> args{
            ffmpeg_program(), "-nostdin", "-v",
            "error",          "-y",       "-f",
            "lavfi",          "-i",       fmt::format("testsrc=size={}:rate=25:duration={}", size, seconds),
            "-c:v",           codec};
        if (codec == "libx264") args.insert(args.end(), {"-pix_fmt", "yuv420p", "-preset", "veryfast"});
        args.push_back(path.string());
        auto r = sys::platform::run_program(args, {.timeout = std::chrono::milliseconds(300000)});
        made[name] = r && r->exit_code == 0;
        if (!made[name])
            ADD_FAILURE() << "ffmpeg could not make " << name << ": " << (r ? r->err : r.error());
    }
    return path;
}

inline fs::path h264_clip() {
    return clip("testsrc.mp4");
}

// Whether a process of that id still exists (a zombie counts).
inline bool process_exists(int pid) {
    std::error_code ec;
    return pid > 0 && fs::exists(fs::path("/proc") / std::to_string(pid), ec);
}

inline std::size_t thread_count() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::directory_iterator(); ++it)
        ++n;
    return n;
}

// The thread count once it is at most `bound`, or when `wait` is over. A joined thread can stay
// listed a moment: the kernel wakes the joiner before it takes the thread off the list.
inline std::size_t thread_count_settled(std::size_t bound,
                                        std::chrono::milliseconds wait = std::chrono::seconds(2)) {
    const auto end = std::chrono::steady_clock::now() + wait;
    std::size_t n = thread_count();
    while (n > bound && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        n = thread_count();
    }
    return n;
}

// An executable shell script in `dir`.
inline fs::path script(const fs::path& dir, const std::string& name, const std::string& body) {
    const fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

// Takes every frame of a decoder until its end; the final error text, if any, in `error`.
template <class Decoder>
std::vector<video::decode::VideoFrame> drain(Decoder& d, std::string* error = nullptr,
                                             std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<video::decode::VideoFrame> frames;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto got = d.try_next_frame();
        if (auto* f = std::get_if<video::decode::VideoFrame>(&got)) {
            frames.push_back(std::move(*f));
            continue;
        }
        if (auto* e = std::get_if<sys::Bilingual>(&got)) {
            if (error) *error = e->now();
            return frames;
        }
        if constexpr (requires { d.finished(); }) {
            if (d.finished()) return frames;
        } else {
            if (d.ended()) return frames;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the decoder did not end";
    return frames;
}

}  // namespace videofx

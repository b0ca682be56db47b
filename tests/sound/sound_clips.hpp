#pragma once
// Sound clips made by ffmpeg for the sound tests, made once per name into the clips' folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "system/platform.hpp"
#include "video/video_fixture.hpp"

namespace soundfx {
namespace fs = std::filesystem;

// A sound clip made by ffmpeg (`aevalsrc` expression or a sine), AAC in MP4, made once per name.
inline fs::path sound_clip(const std::string& name, const std::string& source, double seconds,
                           bool with_video = false) {
    static std::mutex m;
    static std::map<std::string, bool> made;
    std::lock_guard lock(m);
    const fs::path path = videofx::clip_dir() / name;
    if (!made.count(name)) {
        std::vector<std::string> args{videofx::ffmpeg_program(), "-nostdin", "-v", "error", "-y"};
        if (with_video)
            args.insert(args.end(), {"-f", "lavfi", "-i",
                                     fmt::format("testsrc=size=160x120:rate=10:duration={}", seconds)});
        args.insert(args.end(), {"-f", "lavfi", "-i", source, "-t", fmt::format("{}", seconds)});
        if (with_video)
            args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "veryfast"});
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k", path.string()});
        auto r = sys::platform::run_program(args, {.timeout = std::chrono::milliseconds(120000)});
        made[name] = r && r->exit_code == 0;
        if (!made[name])
            ADD_FAILURE() << "ffmpeg could not make " << name << ": " << (r ? r->err : r.error());
    }
    return path;
}

}  // namespace soundfx

/*
 * Points GStreamer at the plugins found beside the executable, and checks with an ffmpeg child
 * process whether a video's first picture can be decoded. The two functions share no state.
 * setup_plugin_env has to run before GStreamer is initialised, since the library reads these
 * variables then.
 */
#include "video/video_gst.hpp"

#include <fmt/format.h>

#include <system_error>

#include "system/platform.hpp"

namespace video_gst {

void setup_plugin_env(const std::filesystem::path& executable_dir) {
    std::error_code ec;
    const std::filesystem::path plugins = executable_dir / "gstreamer" / "plugins";
    if (!std::filesystem::is_directory(plugins, ec)) return;
    // Both checks come before the first change, so when either fails the environment is left
    // untouched.
    auto folder = platform::private_folder();
    if (!folder) return;
    const std::filesystem::path reg =
        *folder / fmt::format("gstreamer-registry-{}.bin", platform::processor_architecture());
    platform::set_env("GST_PLUGIN_SYSTEM_PATH_1_0", plugins.string());
    // Plugin paths inherited from the user's environment are removed, otherwise GStreamer would
    // search those folders as well.
    platform::unset_env("GST_PLUGIN_PATH_1_0");
    platform::unset_env("GST_PLUGIN_PATH");
    platform::set_env("GST_REGISTRY_1_0", reg.string());
    platform::set_env("GST_REGISTRY_FORK", "no");
}

SelfTestResult self_test(const std::filesystem::path& video) {
    SelfTestResult r;
    r.report = fmt::format("Velkor v{:04} \u2014 video decoding self-test\nfile: {}\n", VELKOR_BUILD_NUMBER,
                           video.string());
    std::error_code ec;
    if (!std::filesystem::is_regular_file(video, ec)) {
        r.report += "result: the file does not exist\n";
    } else if (!platform::program_on_path("ffmpeg")) {
        r.report += "result: no decoder available (ffmpeg not found)\n";
    } else {
        platform::ChildOptions opt;
        opt.timeout = std::chrono::milliseconds(20000);
        opt.max_output = 1u << 16;
        // One frame goes to the null muxer, so no media file is written; -nostdin keeps ffmpeg
        // from reading the terminal.
        auto out = platform::run_program(
            {"ffmpeg", "-nostdin", "-v", "error", "-i", video.string(), "-frames:v", "1", "-f", "null", "-"},
            opt);
        if (!out) {
            r.report += fmt::format("ffmpeg: {}\n", out.error());
        } else if (out->timed_out) {
            r.report += "ffmpeg: no picture in 20 s\n";
        } else if (out->exit_code == 0) {
            r.report += "ffmpeg: first picture decoded\n";
            r.status = 0;
        } else {
            r.report += fmt::format("ffmpeg: failed (status {}) {}\n", out->exit_code, out->err);
        }
    }
    // status starts at 1 and only exit code 0 clears it, so a missing file, a missing ffmpeg and a
    // timeout all report 1.
    r.report += fmt::format("status: {}\n", r.status);
    if (auto folder = platform::private_folder()) {
        const auto path = *folder / "Velkor-essai-video.txt";
        if (platform::write_file_atomic(path, r.report, true)) r.report_path = path;
    }
    return r;
}

}  // namespace video_gst

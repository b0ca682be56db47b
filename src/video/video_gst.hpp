#pragma once
// The video engine's process environment and the headless video-decoding self-test.
#include <filesystem>
#include <string>

namespace video_gst {

// Points the engine at a plugin folder delivered beside the executable ("gstreamer/plugins");
// does nothing when there is none.
void setup_plugin_env(const std::filesystem::path& executable_dir);

struct SelfTestResult {
    int status = 1;  // 0 when one decoding trial delivered a picture
    std::string report;
    std::filesystem::path report_path;  // empty when the report could not be written
};

// Tries to decode a first picture of the video; writes "Velkor-essai-video.txt" into the
// private per-user folder.
SelfTestResult self_test(const std::filesystem::path& video);

}  // namespace video_gst

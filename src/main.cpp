// velkor [file]: the telemetry viewer.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "app/fermeture.hpp"
#include "app/mod.hpp"
#include "records/prefs.hpp"
#include "records/prefs_read.hpp"
#include "system/platform.hpp"
#include "system/platform_files.hpp"
#include "system/platform_threads.hpp"
#include "tarsk.hpp"
#include "video/video_gst.hpp"

int main(int argc, char** argv) {
    media::gst::setup_plugin_env();

    if (auto video = sys::platform::env("TRELVO_ESSAI_VIDEO")) {
        video::gst::SelfTestResult r = video::gst::self_test(*video);
        std::fputs(r.report.c_str(), stdout);
        if (!r.report_path.empty()) fmt::print("report: {}\n", r.report_path.string());
        return r.status;
    }

    tarsk::limit_software_renderer_threads();

    // An end signal ends the program as its Quit does, the export's folder removed.
    sys::platform::take_end_signals([] { app::fermeture::request_end(); });

    std::optional<std::filesystem::path> path;
    if (argc >= 2) path = std::filesystem::path(argv[1]);

    // One program per home: a second one reads the preferences and the layout but writes neither.
    static const sys::platform::InstanceLock instance = sys::platform::InstanceLock::take();
    records::prefs::set_read_only_session(instance.taken_elsewhere());

    const Prefs prefs = records::prefs::load_settings();
    tarsk::NativeWindowDescriptor d;
    d.name = "Velkor";
    d.version = app::version_text();
    d.inner_size[0] = 1200, d.inner_size[1] = 800;
    d.min_inner_size[0] = 720, d.min_inner_size[1] = 480;

    auto result = app::run(d, prefs.appearance, prefs.lang, std::move(path));
    records::prefs::wait_for_prefs_writes();
    if (!result) {
        fmt::print(stderr, "Error: {}\n", result.error());
        return 1;
    }
    return 0;
}

// velkor [file]: the telemetry viewer.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "app/fermeture.hpp"
#include "app/mod.hpp"
#include "records/prefs.hpp"
#include "system/platform.hpp"
#include "system/platform_threads.hpp"
#include "video/video_gst.hpp"

int main(int argc, char** argv) {
    video_gst::setup_plugin_env();

    if (auto video = platform::env("TRELVO_ESSAI_VIDEO")) {
        video_gst::SelfTestResult r = video_gst::self_test(*video);
        std::fputs(r.report.c_str(), stdout);
        if (!r.report_path.empty()) fmt::print("report: {}\n", r.report_path.string());
        return r.status;
    }

    // Mesa's software renderer starts a thread per processor; a window's frames gain little past
    // two (three graphs resized: as many sizes shown a second with two as with three, on a tenth
    // fewer cores; one shows a tenth fewer), and waking the others costs cores. A setting of the
    // user's own stands.
    if (!platform::env("LP_NUM_THREADS")) platform::set_env("LP_NUM_THREADS", "2");

    // An end signal ends the program as its Quit does, the export's folder removed.
    platform::take_end_signals([] { app::fermeture::request_end(); });

    std::optional<std::filesystem::path> path;
    if (argc >= 2) path = std::filesystem::path(argv[1]);

    const Prefs prefs = prefs::load_settings();
    tarsk::NativeWindowDescriptor d;
    d.name = "Velkor";
    d.version = app::version_text();
    d.inner_size[0] = 1200, d.inner_size[1] = 800;
    d.min_inner_size[0] = 720, d.min_inner_size[1] = 480;

    auto result = app::run(d, prefs.appearance, prefs.lang, std::move(path));
    prefs::wait_for_prefs_writes();
    if (!result) {
        fmt::print(stderr, "Error: {}\n", result.error());
        return 1;
    }
    return 0;
}

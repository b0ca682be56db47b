// The merge window with a source (a GPS box, a camera) and the glossary window on the sample,
// drawn under a virtual X server and kept as pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/files/fusion_fichiers.hpp"
#include "app/mod.hpp"
#include "app_shots.hpp"
#include "camera_fixtures.hpp"
#include "plot_window/mod.hpp"
#include "records/prefs.hpp"
#include "stb/stb_image_write.h"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "source_paths.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path OUT = VELKOR_GUI_OUTPUT_DIR;
const fs::path SAMPLE = fs::path(VELKOR_SOURCE_DIR) / "samples" / "sample_run.csv";

}  // namespace

TEST(Dialogs, ScreenshotsOfTheMergeAndGlossaryWindows) {
    const gui_test::ShotHome shot_home("dialogs");
    fs::create_directories(OUT);
    tarsk::NativeWindowDescriptor d;
    d.name = "Velkor";
    d.version = app::version_text();
    tarsk::NativeOptions options = tarsk::native_options(d);
    options.vsync = false;
    std::unique_ptr<app::App> a;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, prefs::default_appearance());
        a = gui_test::sample_app();  // the sample read before the first frame
        return [&](ImGuiContext* c) { a->update(c); };
    };
    tarsk::RunControl control;
    control.max_frames = 30;
    int written = 0;
    auto shot = [&](const char* name) {
        tarsk::images::RgbaImage img = tarsk::read_framebuffer();
        written += stbi_write_png((OUT / name).c_str(), img.width, img.height, 4, img.pixels.data(),
                                  img.width * 4) != 0;
    };
    control.after_render = [&](int frame) {
        if (!a || !a->session) return;
        if (frame == 2) {
            // A GPS box of the same run, its clock an hour and two seconds ahead.
            Recording box;
            box.source = "/data/vbox_run.vbo";
            box.epoch_utc = *a->session->epoch_utc + 3602.0;
            box.time = {0.0, 0.1, 0.2};
            Channel c;
            c.name = "speed";
            c.values = {1, 2, 3};
            box.channels.push_back(c);
            a->merge_list.push_back(app::fusion_fichiers::source_of_file(std::move(box), "/data/vbox_run.vbo"));
            a->merge_dialog_open = true;
        }
        if (frame == 10) shot("dialog-merge.png");
        if (frame == 11) {
            a->merge_dialog_open = false;
            a->glossary = {{"gps_speed_kmh", "Vitesse GPS du boîtier"}, {"bno_ax", "Accélération longitudinale %s"}};
            a->glossary_open = true;
        }
        if (frame == 20) shot("dialog-glossary.png");
    };
    auto result = tarsk::run_native(options, creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(a && a->session);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(a->merge_list.size(), 1u);
    EXPECT_TRUE(a->glossary_open);
}

// A camera video imported while the sample is open joins the merge window as a source; one whose
// clock is two hours ahead waits in the prompt.
TEST(Dialogs, ScreenshotsOfTheMergeWindowWithACameraSourceAndOfThePrompt) {
    gui_test::ShotHome home("merge-camera");
    // The camera's first fix 15 s after the sample's first row (2024-06-15 13:05:42 UTC).
    camfx::TrackSamples track{camfx::TrackSpec{}, {}, 1001};
    for (int s = 0; s < 30; ++s) track.samples.push_back(camfx::gps9_second(s, 0, 8932, 47142 + 15));
    const fs::path clip = home.dir / "GX010001.MP4";
    camfx::write(clip.string(), camfx::movie({track}));
    camfx::TrackSamples late{camfx::TrackSpec{}, {}, 1001};
    for (int s = 0; s < 30; ++s) late.samples.push_back(camfx::gps9_second(s, 0, 8932, 47142 + 7200 + 15));
    const fs::path late_clip = home.dir / "GX020001.MP4";
    camfx::write(late_clip.string(), camfx::movie({late}));
    bool written = false, prompt_written = false, opened = false, window_open = false, prompt = false;
    int shot_at = -1;
    std::vector<std::string> sources;
    const bool ran = gui_test::run_app(
        34,
        [] {
            auto a = std::make_unique<app::App>(SAMPLE);
            a->about.open = false;
            return a;
        },
        [&](int frame, app::App& a) {
            if (!a.session) return;
            if (!opened) {
                // The first frame with the sample open.
                opened = true;
                a.import_video_file(clip);
                shot_at = frame + 8;
            }
            if (frame == shot_at) {
                written = gui_test::shoot("dialog-merge-camera.png");
                sources.clear();
                for (const auto& m : a.merge_list) sources.push_back(m.file_name);
                window_open = a.merge_dialog_open;
                a.merge_dialog_open = false;
                a.import_video_file(late_clip);
            }
            if (frame == shot_at + 8) {
                prompt = a.disjoint_import.has_value();
                prompt_written = gui_test::shoot("dialog-disjoint-camera.png");
            }
        });
    ASSERT_TRUE(ran);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(written);
    EXPECT_TRUE(prompt_written);
    EXPECT_EQ(sources, (std::vector<std::string>{"GX010001.MP4"}));
    EXPECT_TRUE(window_open);
    EXPECT_TRUE(prompt);
}

// In English, the close confirmation of a merge never saved, and the XYZ window alone on the
// sample, kept as pictures.
TEST(Dialogs, ScreenshotsOfTheCloseConfirmationAfterAMergeAndOfTheXyzWindow) {
    const gui_test::ShotHome shot_home("close-merge");
    bool opened = false, close_shot = false, xyz_shot = false, still_open = false;
    int at = -1;
    const bool ran = gui_test::run_app(
        40, [] { return gui_test::sample_app(); },
        [&](int frame, app::App& a) {
            if (!a.session) return;
            if (!opened) {
                opened = true;
                a.lang = tarsk::Lang::En;
                Recording box;
                box.source = "/data/vbox_run.vbo";
                box.epoch_utc = *a.session->epoch_utc + 2.0;
                box.time = {0.0, 0.1, 0.2};
                Channel c;
                c.name = "speed";
                c.values = {1, 2, 3};
                box.channels.push_back(c);
                a.merge_list.push_back(app::fusion_fichiers::source_of_file(std::move(box), "/data/vbox_run.vbo"));
                app::fusion_fichiers::run_merge(a);
                a.close_confirm_open = true;
                at = frame + 8;
            }
            if (frame == at) {
                close_shot = gui_test::shoot("dialog-close-merge-en.png");
                still_open = a.close_confirm_open;
                a.close_confirm_open = false;
                a.windows.clear();
                gui_test::open_windows(a, *a.session, {{WindowKind::Xyz, {"bno_ay", "bno_ax", "gps_speed_kmh"}}});
            }
            if (frame == at + 10) xyz_shot = gui_test::shoot("xyz-window-en.png");
        });
    ASSERT_TRUE(ran);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(close_shot);
    EXPECT_TRUE(still_open);
    EXPECT_TRUE(xyz_shot);
}

// A camera video imported through the program's own file chooser (no system dialog) while the
// sample is open: the X server's pointer clicks "Ouvrir", and the video joins the merge window
// instead of replacing the session; screenshots of the chooser and of the merge window.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/mod.hpp"
#include "camera_fixtures.hpp"
#include "imgui.h"
#include "paint.hpp"
#include "records/prefs.hpp"
#include "stb/stb_image_write.h"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "source_paths.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path OUT = VELKOR_GUI_OUTPUT_DIR;
const fs::path SAMPLE = fs::path(VELKOR_SOURCE_DIR) / "samples" / "sample_run.csv";

bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto r = platform::run_program(args);
    return r && r->exit_code == 0;
}

}  // namespace

TEST(ImportChooser, ACameraImportedThroughTheProgramsOwnChooserJoinsTheMerge) {
    if (platform::program_on_path("zenity") || platform::program_on_path("kdialog"))
        GTEST_SKIP() << "a system dialog exists here";
    const auto old_home = platform::env("HOME");
    const fs::path home = fs::temp_directory_path() / ("velkor-gui-import-chooser-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    platform::set_env("HOME", home.string());
    fs::create_directories(OUT);
    // The camera's first fix 15 s after the sample's first row (2024-06-15 13:05:42 UTC).
    camfx::TrackSamples track{camfx::TrackSpec{}, {}, 1001};
    for (int s = 0; s < 30; ++s) track.samples.push_back(camfx::gps9_second(s, 0, 8932, 47142 + 15));
    const fs::path clip = home / "GX010001.MP4";
    camfx::write(clip.string(), camfx::movie({track}));
    platform::set_dialog_backend(
        [](const platform::DialogRequest&) -> platform::DialogResult { return std::unexpected(std::string("no dialog")); });

    tarsk::NativeWindowDescriptor d;
    d.name = "Velkor import chooser";
    d.version = "0";
    tarsk::NativeOptions options = tarsk::native_options(d);
    options.vsync = false;
    std::unique_ptr<app::App> a;
    std::vector<tarsk::paint::DrawnText> texts;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, prefs::default_appearance());
        a = std::make_unique<app::App>(SAMPLE);
        a->about.open = false;
        return [&](ImGuiContext* c) {
            texts.clear();
            tarsk::paint::set_text_capture(&texts);
            a->update(c);
            tarsk::paint::set_text_capture(nullptr);
        };
    };
    auto shot = [&](const char* name) {
        tarsk::images::RgbaImage img = tarsk::read_framebuffer();
        return stbi_write_png((OUT / name).c_str(), img.width, img.height, 4, img.pixels.data(), img.width * 4) != 0;
    };
    enum class Step { Find, Ask, Shoot, Wait, Done } step = Step::Find;
    std::string window, title, session_before, session_after;
    int wait_until = 0, clicks = 0;
    bool chooser_shot = false, merge_shot = false;
    std::vector<std::string> sources;
    tarsk::RunControl control;
    control.max_frames = 300;
    control.after_render = [&](int frame) {
        if (frame < wait_until || !a->session) return;
        switch (step) {
            case Step::Find: {
                auto r = platform::run_program({"xdotool", "search", "--name", "Velkor import chooser"});
                if (!r || r->exit_code != 0 || r->out.empty()) return;
                window = r->out.substr(0, r->out.find('\n'));
                xdotool({"windowfocus", "--sync", window});
                step = Step::Ask;
                wait_until = frame + 3;
                break;
            }
            case Step::Ask:
                // What the File menu's "Importer vidéo (GoPro / VBOX)…" does.
                session_before = a->session->source;
                a->import_video_dialog();
                if (!a->chooser) return;
                title = a->chooser->request.title;
                a->chooser->folder = home.string();
                a->chooser->name = clip.filename().string();
                step = Step::Shoot;
                wait_until = frame + 6;
                break;
            case Step::Shoot: {
                if (!chooser_shot) chooser_shot = shot("import-own-chooser.png");
                const tarsk::paint::DrawnText* open = nullptr;
                for (const auto& t : texts)
                    if (t.text == "Ouvrir") open = &t;
                if (!open || clicks >= 5) return;
                ++clicks;
                xdotool({"mousemove", "--window", window, std::to_string(static_cast<int>(open->x + 4)),
                         std::to_string(static_cast<int>(open->y + 4))});
                xdotool({"click", "1"});
                step = Step::Wait;
                wait_until = frame + 4;
                break;
            }
            case Step::Wait:
                if (a->chooser) {
                    step = Step::Shoot;  // the click missed: again
                    return;
                }
                if (frame < wait_until + 8) return;
                merge_shot = shot("import-own-chooser-merge.png");
                session_after = a->session->source;
                for (const auto& m : a->merge_list) sources.push_back(m.file_name);
                step = Step::Done;
                break;
            case Step::Done:
                break;
        }
    };
    auto result = tarsk::run_native(options, creator, control);
    platform::set_dialog_backend({});
    if (old_home) platform::set_env("HOME", *old_home);
    std::error_code ec;
    fs::remove_all(home, ec);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(title, "Importer vidéo (GoPro / VBOX)");
    EXPECT_TRUE(chooser_shot);
    EXPECT_TRUE(merge_shot);
    EXPECT_EQ(session_after, session_before) << "the import replaced the session";
    EXPECT_EQ(sources, (std::vector<std::string>{"GX010001.MP4"}));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->merge_dialog_open);
}

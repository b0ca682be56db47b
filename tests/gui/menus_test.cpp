// The main menu bar in the real window: the pointer, moved by the X server, opens the File menu
// and opens the sample through the dialog, then a double-click on a channel opens its time graph;
// screenshots of the open menu and of each result.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/mod.hpp"
#include "app_run.hpp"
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
const fs::path SAMPLE =
    fs::path(VELKOR_SOURCE_DIR) / "samples" / "sample_run.csv";

using gui_test::xdotool;

}  // namespace

TEST(MenuWindow, FileMenuOpensTheSample) {
    const auto old_home = platform::env("HOME");
    const fs::path home = fs::temp_directory_path() / ("velkor-gui-menus-" + std::to_string(::getpid()));
    fs::create_directories(home);
    platform::set_env("HOME", home.string());
    fs::create_directories(OUT);
    std::vector<platform::DialogRequest> asked;
    platform::set_dialog_backend([&](const platform::DialogRequest& r) -> platform::DialogResult {
        asked.push_back(r);
        return std::optional<fs::path>(SAMPLE);
    });

    tarsk::NativeWindowDescriptor d;
    d.name = "Velkor menus";
    d.version = "0";
    tarsk::NativeOptions options = tarsk::native_options(d);
    options.vsync = false;
    std::unique_ptr<app::App> a;
    std::vector<tarsk::paint::DrawnText> texts;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, prefs::default_appearance());
        a = std::make_unique<app::App>();
        a->about.open = false;
        return [&](ImGuiContext* c) {
            texts.clear();
            tarsk::paint::set_text_capture(&texts);
            a->update(c);
            tarsk::paint::set_text_capture(nullptr);
        };
    };
    auto find = [&](std::string_view t) -> const tarsk::paint::DrawnText* {
        for (const auto& x : texts)
            if (x.text == t) return &x;
        return nullptr;
    };
    auto find_row = [&](std::string_view name) { return gui_test::find_channel_row(texts, name); };
    std::string window;
    enum class Step {
        Find,
        OpenMenu,
        ChooseEntry,
        Wait,
        Channel,
        DoubleClick,
        Graph,
        Laps,
        Done
    } step = Step::Find;
    int wait_until = 0;
    bool menu_shot = false, result_shot = false, graph_shot = false, lap_shot = false, strip_shown = false;
    auto shot = [&](const char* name) {
        tarsk::images::RgbaImage img = tarsk::read_framebuffer();
        return stbi_write_png((OUT / name).c_str(), img.width, img.height, 4, img.pixels.data(),
                              img.width * 4) != 0;
    };
    auto click_at = [&](const tarsk::paint::DrawnText& t) {
        return xdotool({"mousemove", "--window", window, std::to_string(static_cast<int>(t.x + 4)),
                        std::to_string(static_cast<int>(t.y + 4))}) &&
               xdotool({"click", "1"});
    };
    tarsk::RunControl control;
    control.max_frames = 400;
    control.after_render = [&](int frame) {
        if (frame < wait_until) return;
        switch (step) {
            case Step::Find: {
                auto r = platform::run_program({"xdotool", "search", "--name", "Velkor menus"});
                if (!r || r->exit_code != 0 || r->out.empty()) return;
                window = r->out.substr(0, r->out.find('\n'));
                xdotool({"windowfocus", "--sync", window});
                step = Step::OpenMenu;
                wait_until = frame + 5;
                break;
            }
            case Step::OpenMenu:
                if (const auto* t = find("Fichier"); t && click_at(*t)) {
                    step = Step::ChooseEntry;
                    wait_until = frame + 10;
                }
                break;
            case Step::ChooseEntry:
                if (const auto* t = find("Ouvrir fichier…")) {
                    menu_shot = shot("menus-file-menu.png");
                    if (click_at(*t)) step = Step::Wait;
                } else {
                    step = Step::OpenMenu;  // the click did not open the menu: try again
                }
                wait_until = frame + 10;
                break;
            case Step::Wait:
                if (a->session) {
                    result_shot = shot("menus-sample-opened.png");
                    step = Step::Channel;
                    wait_until = frame + 5;
                }
                break;
            case Step::Channel:
                // A double-click on the channel's row in the channel panel.
                if (const auto* t = find_row("gps_speed_kmh")) {
                    xdotool({"mousemove", "--window", window, std::to_string(static_cast<int>(t->x + 4)),
                             std::to_string(static_cast<int>(t->y + 4))});
                    step = Step::DoubleClick;
                    wait_until = frame + 5;
                }
                break;
            case Step::DoubleClick:
                // A double click as a hand gives it, with the toolkit's default double-click time.
                xdotool({"click", "--repeat", "2", "--delay", "90", "1"});
                step = Step::Graph;
                wait_until = frame + 20;
                break;
            case Step::Graph:
                if (!a->windows.empty()) {
                    graph_shot = shot("menus-speed-graph.png");
                    // Laps, one ticked and one marked, for a look at the lap strip.
                    const double t0 = a->session->time.front(), t1 = a->session->time.back();
                    const double q = (t1 - t0) / 4;
                    a->laps = {{1, t0, t0 + q},
                               {2, t0 + q, t0 + 2 * q},
                               {3, t0 + 2 * q, t0 + 3 * q},
                               {4, t0 + 3 * q, t1}};
                    a->lap_markers = {255, 255, 3, 255};
                    a->selected_laps = {1};
                    step = Step::Laps;
                    wait_until = frame + 5;
                }
                break;
            case Step::Laps:
                lap_shot = shot("menus-lap-strip.png");
                strip_shown = find("Tours :") && find("2\u00b7BEST") && find("Tout");
                step = Step::Done;
                tarsk::request_close(ImGui::GetCurrentContext());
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
    EXPECT_EQ(step, Step::Done);
    EXPECT_TRUE(menu_shot);
    EXPECT_TRUE(result_shot);
    EXPECT_TRUE(graph_shot);
    EXPECT_TRUE(lap_shot);
    EXPECT_TRUE(strip_shown);
    ASSERT_TRUE(a && a->session);
    EXPECT_EQ(a->session->source, SAMPLE.string());
    ASSERT_EQ(a->windows.size(), 1u) << "one double-click, one time graph";
    EXPECT_EQ(a->windows[0].title, "gps_speed_kmh \u2014 #0");
    ASSERT_EQ(a->windows[0].curves.size(), 1u);
    EXPECT_EQ(a->session->channels[a->windows[0].curves[0].channel].name, "gps_speed_kmh");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, platform::DialogRequest::Kind::Open);
}

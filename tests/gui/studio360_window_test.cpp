// A 360° clip in the studio of the running program, with every video pane closed: four video
// elements, each looking its own way, show the face they look at, on the graphics card and on the
// processor; the camera's mount roll turns them all.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "app/mod.hpp"
#include "app/studio_frame.hpp"
#include "app_run.hpp"
#include "cube_clip.hpp"
#include "draw/gpu_switch.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "studio/canvas.hpp"
#include "tarsk.hpp"
#include "video/ui/pane.hpp"

namespace fs = std::filesystem;

namespace {

using Colour = std::array<int, 3>;

struct Aim {
    records::studio::ContenuVideo view;
    std::array<bool, 3> lit;  // the face's colour: which channels are bright
};

struct Seen {
    std::vector<Colour> colours;
    bool matched = false, shot = false, gpu_pipeline = false, cpu_pictures = false;
    double after_s = 0;  // seconds between the first picture and the match
    std::string error;
};

bool lit_as(const Colour& c, const std::array<bool, 3>& lit) {
    for (int i = 0; i < 3; ++i)
        if (lit[i] ? c[i] <= 150 : c[i] >= 100) return false;
    return true;
}

// The centre of each element, read from the window, until each shows its face, at least 2.5 s
// after the first picture (past the 2 s after which unneeded streams are dropped).
Seen studio_views(const std::string& tag, bool no_gpu, float mount_deg, const std::vector<Aim>& aims) {
    Seen out;
    gui_test::TempHome home("s360" + tag);
    const fs::path clip = home.dir / "cube.mp4";
    if (!cube_clip::make(clip, 20)) {
        out.error = "ffmpeg could not make the clip";
        return out;
    }
    draw::simulate_no_gpu(no_gpu);
    std::unique_ptr<app::App> a;
    auto creator = gui_test::video360_creator(a, home.dir, clip, [mount_deg](app::App& made) {
        made.video->mount_deg = mount_deg;
        made.video->views.clear();  // no pane: the studio alone asks for the video
    });
    bool opened = false;
    std::optional<std::chrono::steady_clock::time_point> first_picture;
    const auto started = std::chrono::steady_clock::now();
    tarsk::RunControl control;
    // Frames come as fast as the renderer draws them: the clock bounds the wait, not a frame count.
    control.max_seconds = gui_test::kHangSeconds;
    control.stop = [&] {
        return out.matched || std::chrono::steady_clock::now() - started > std::chrono::seconds(90);
    };
    control.after_render = [&](int) {
        tarsk::request_repaint(ImGui::GetCurrentContext(), 20);
        if (!a || !a->video) return;
        if (!opened) {
            a->open_studio();
            a->studio->elements.clear();
            const float q[4][2] = {{0, 0}, {0.5f, 0}, {0, 0.5f}, {0.5f, 0.5f}};
            for (std::size_t i = 0; i < aims.size(); ++i)
                a->studio->elements.push_back({{q[i][0], q[i][1], 0.5f, 0.5f}, aims[i].view});
            opened = true;
            return;
        }
        if (!a->studio->picture || !a->video->shown()) return;
        const auto now = std::chrono::steady_clock::now();
        if (!first_picture) first_picture = now;
        const tarsk::images::RgbaImage img = tarsk::read_framebuffer();
        const auto& p = *a->studio->picture;
        out.colours.clear();
        bool all = true;
        for (std::size_t i = 0; i < aims.size(); ++i) {
            const studio::Rect r =
                studio::element_rect({{p[0], p[1]}, {p[2], p[3]}}, a->studio->elements[i].cadre);
            const int x = static_cast<int>(r.centre().x), y = static_cast<int>(r.centre().y);
            const std::uint8_t* px = &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4];
            out.colours.push_back({px[0], px[1], px[2]});
            all = all && lit_as(out.colours.back(), aims[i].lit);
        }
        if (!all || now - *first_picture < std::chrono::milliseconds(2500)) return;
        out.matched = true;
        out.after_s = std::chrono::duration<double>(now - *first_picture).count();
        out.gpu_pipeline =
            a->video_gpu && a->video_gpu->view360.pipeline && a->video_gpu->view360.pipeline->ready();
        out.cpu_pictures = a->studio_picture && a->studio_picture->spherical.size() == aims.size();
        const fs::path dir = VELKOR_GUI_OUTPUT_DIR;
        fs::create_directories(dir);
        out.shot = stbi_write_png((dir / ("studio360-" + tag + ".png")).c_str(), img.width, img.height, 4,
                                  img.pixels.data(), img.width * 4) != 0;
    };
    tarsk::NativeOptions options = gui_test::app_window_options(1500, 950);
    options.title = "Velkor studio 360 " + tag;
    auto result = tarsk::run_native(options, creator, control);
    draw::simulate_no_gpu(false);
    if (!result)
        out.error = result.error();
    else if (a && a->video && a->video->open_error)
        out.error = a->video->open_error->now();
    return out;
}

std::string colours_text(const Seen& s) {
    std::string t;
    for (const Colour& c : s.colours) t += fmt::format("({}, {}, {}) ", c[0], c[1], c[2]);
    return t;
}

// Green front, blue right, cyan rear, yellow floor (a view aimed down).
const std::vector<Aim> kUpright = {{{0, 0, 60}, {false, true, false}},
                                   {{90, 0, 60}, {false, false, true}},
                                   {{180, 0, 60}, {false, true, true}},
                                   {{0, 80, 60}, {true, true, false}}};

}  // namespace

TEST(Studio360Gui, EachElementShowsTheFaceItLooksAtOnTheGraphicsCard) {
    // Mounted upside down: right and left change places, the floor becomes the ceiling.
    const std::vector<Aim> turned = {{{0, 0, 60}, {false, true, false}},
                                     {{90, 0, 60}, {true, false, false}},
                                     {{180, 0, 60}, {false, true, true}},
                                     {{0, 80, 60}, {true, false, true}}};
    const Seen s = studio_views("gpu", false, 180, turned);
    ASSERT_TRUE(s.error.empty()) << s.error;
    EXPECT_TRUE(s.matched) << "last seen: " << colours_text(s);
    EXPECT_TRUE(s.shot);
    EXPECT_TRUE(s.gpu_pipeline);
}

TEST(Studio360Gui, EachElementShowsTheFaceItLooksAtOnTheProcessor) {
    const Seen s = studio_views("cpu", true, 0, kUpright);
    ASSERT_TRUE(s.error.empty()) << s.error;
    EXPECT_TRUE(s.matched) << "last seen: " << colours_text(s);
    EXPECT_TRUE(s.shot);
    EXPECT_TRUE(s.cpu_pictures);
}

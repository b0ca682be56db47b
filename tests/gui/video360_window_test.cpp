// A 360° clip in the running program: two cube-map streams made by ffmpeg (one flat colour per
// face) with the camera's projection record added, shown as a view that a drag turns from the
// front face to the one on the right, on the graphics card and on the processor; a decoder
// started again keeps the last picture on the view, which says when its angle is frozen.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "app/mod.hpp"
#include "app_run.hpp"
#include "app_shots.hpp"
#include "cube_clip.hpp"
#include "draw/gpu_switch.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "video/ui/pane.hpp"

namespace fs = std::filesystem;

namespace {

// Pixels lie row by row, four bytes each, so in an image 1280 wide the point (10, 2) starts at
// byte (2 * 1280 + 10) * 4 = 10280. The fourth byte is dropped. Nothing checks the bounds: x and y
// must lie inside the image.
std::array<int, 3> pixel(const tarsk::images::RgbaImage& img, int x, int y) {
    const std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4];
    return {p[0], p[1], p[2]};
}

// What one run leaves for expect_turned. The phase goes 0 (waiting for a first picture), 1
// (dragging), 2 (waiting for the turned picture), 3 (done), so the value left after a timeout
// tells where the run stuck. The angles start as NAN, which fails a nearness check if they were
// never read.
struct Turned {
    std::array<int, 3> before{}, after{};
    float yaw_after = NAN, pitch_after = NAN;
    bool gpu_used = false, shots = false;
    int phase = 0;
    std::string error;
};

Turned drag_the_view(const std::string& tag, bool no_gpu) {
    Turned out;
    gui_test::TempHome home("v360" + tag);
    const fs::path dir = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(dir);
    const fs::path clip = home.dir / "cube.mp4";
    if (!cube_clip::make(clip)) {
        out.error = "ffmpeg could not make the clip";
        return out;
    }
    draw::simulate_no_gpu(no_gpu);
    // Empty until the creator has run inside the window, hence the null test in after_render. It
    // is declared out here so that the program can still be asked for its open error once the
    // window has ended.
    std::unique_ptr<app::App> a;
    auto creator = gui_test::video360_creator(a, home.dir, clip);
    // xdotool finds the window by this title, so it must be the one given to the window's options
    // below.
    const std::string title = "Velkor 360 " + tag;
    std::string window;
    ImVec4 rect{};
    int wait_until = 0, step = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto shoot = [&](const std::string& name) {
        tarsk::images::RgbaImage img = tarsk::read_framebuffer();
        return stbi_write_png((dir / name).c_str(), img.width, img.height, 4, img.pixels.data(),
                              img.width * 4) != 0;
    };
    const auto at_centre = [&] {
        const tarsk::images::RgbaImage img = tarsk::read_framebuffer();
        // The rectangle holds left, top, right and bottom, not a width and a height: its middle is
        // the mean of opposite edges.
        return pixel(img, static_cast<int>((rect.x + rect.z) / 2), static_cast<int>((rect.y + rect.w) / 2));
    };
    const auto move = [&](float x, float y) {
        return gui_test::xdotool({"mousemove", "--window", window, std::to_string(static_cast<int>(x)),
                                  std::to_string(static_cast<int>(y))});
    };
    tarsk::RunControl control;
    // Frames come as fast as the renderer draws them: the clock bounds the wait, not a frame count.
    control.max_seconds = gui_test::kHangSeconds;
    // Running out of time is no error here: the phase stays below 3 and expect_turned reports it.
    control.stop = [&] {
        return out.phase == 3 || std::chrono::steady_clock::now() - started > std::chrono::seconds(90);
    };
    control.after_render = [&](int frame) {
        tarsk::request_repaint(ImGui::GetCurrentContext(), 10);
        if (frame < wait_until || !a || !a->video || a->video->views.empty()) return;
        const video::window::VideoView& v = a->video->views.front();
        const auto& drawn = a->video_gpu->view360.drawn;
        if (out.phase == 0) {
            const auto it = drawn.find(v.view_id);
            if (window.empty()) {
                auto r = sys::platform::run_program({"xdotool", "search", "--name", title});
                // The search prints one window id per line and the first is kept. An empty or
                // failed search is simply tried again on the next frame.
                if (r && r->exit_code == 0 && !r->out.empty()) window = r->out.substr(0, r->out.find('\n'));
            }
            // All three are needed before going on: a place on screen to read, a picture in it,
            // and a window id to send the pointer to.
            if (it == drawn.end() || !std::isfinite(v.texture_time) || window.empty()) return;
            rect = it->second;
            out.before = at_centre();
            out.gpu_used = a->video->gpu_view_used;
            out.shots = shoot("video360-window-" + tag + "-front.png");
            gui_test::xdotool({"windowfocus", "--sync", window});
            out.phase = 1;
            wait_until = frame + 2;
        } else if (out.phase == 1) {
            // Press at 95 % of the width, then move left by 90 % of it in steps, then release.
            const float w = rect.z - rect.x, y = (rect.y + rect.w) / 2;
            // One action per pass, so that the program sees each as a separate event. Step 0
            // places the pointer, step 1 presses, steps 2 to 10 move it from 0.85 to 0.05 of the
            // width, step 11 releases, and step 12 only changes the phase.
            if (step == 0)
                move(rect.x + 0.95f * w, y);
            else if (step == 1)
                gui_test::xdotool({"mousedown", "1"});
            else if (step <= 10)
                move(rect.x + (0.95f - 0.1f * static_cast<float>(step - 1)) * w, y);
            else if (step == 11)
                gui_test::xdotool({"mouseup", "1"});
            else
                out.phase = 2;
            ++step;
            // Leaves three frames between actions, the last one included, for the program to take
            // in the event and draw.
            wait_until = frame + 3;
        } else if (out.phase == 2) {
            // On the processor the picture can lag behind the angle, so the pixels are read only
            // once the drawn yaw is within 0.001 of the wanted one. Returning keeps phase 2, and
            // the next frame tries again.
            if (std::fabs(v.yaw - v.drawn_angles[0]) > 0.001f && !a->video->gpu_view_used)
                return;  // not drawn yet
            out.yaw_after = v.yaw, out.pitch_after = v.pitch;
            out.after = at_centre();
            // The shot comes first in the condition so that it is written even when the front one
            // failed; the result is true only if both were.
            out.shots = shoot("video360-window-" + tag + "-turned.png") && out.shots;
            out.phase = 3;
        }
    };
    tarsk::NativeOptions options = gui_test::app_window_options(1280, 800);
    options.title = title;
    auto result = tarsk::run_native(options, creator, control);
    // Put back whatever the run's result, or the next test in this process would still run as if
    // without a graphics card.
    draw::simulate_no_gpu(false);
    if (!result)
        out.error = result.error();
    else if (a && a->video && a->video->open_error)
        out.error = a->video->open_error->now();
    return out;
}

// A failed ASSERT leaves only this function: the calling test goes on to its own check of
// gpu_used.
void expect_turned(const Turned& t) {
    ASSERT_TRUE(t.error.empty()) << t.error;
    ASSERT_GE(t.phase, 1) << "no 360° picture came";
    ASSERT_EQ(t.phase, 3) << "the drag did not end";
    EXPECT_TRUE(t.shots);
    // The front face is green; after the drag the view looks along +x, the blue face.
    EXPECT_GT(t.before[1], 150);
    EXPECT_LT(t.before[2], 100);
    EXPECT_NEAR(t.yaw_after, 90, 8);
    EXPECT_NEAR(t.pitch_after, 0, 2);
    EXPECT_GT(t.after[2], 150);
    EXPECT_LT(t.after[1], 100);
}

}  // namespace

TEST(Video360WindowGui, DragTurnsTheViewOnTheGraphicsCard) {
    const Turned t = drag_the_view("gpu", false);
    expect_turned(t);
    EXPECT_TRUE(t.gpu_used);
}

TEST(Video360WindowGui, DragTurnsTheViewOnTheProcessor) {
    const Turned t = drag_the_view("cpu", true);
    expect_turned(t);
    EXPECT_FALSE(t.gpu_used);
}

namespace {

struct Restarted {
    std::array<int, 3> before{};
    int frames_without_picture = 0;  // frames drawn while the new decoder had no picture
    std::vector<std::array<int, 3>> while_restarting;
    bool note_shown = false, came_back = false, gpu_used = false, shot = false;
    std::string error;
};

// The view showing, its angle frozen and its decoder started again (as the easing does): the
// frames until the new decoder's first picture are looked at.
Restarted restart_the_decoder(const std::string& tag, bool no_gpu) {
    Restarted out;
    gui_test::TempHome home("v360r" + tag);
    const fs::path clip = home.dir / "cube.mp4";
    if (!cube_clip::make(clip)) {
        out.error = "ffmpeg could not make the clip";
        return out;
    }
    draw::simulate_no_gpu(no_gpu);
    std::unique_ptr<app::App> a;
    std::vector<tarsk::paint::DrawnText> texts;
    // The capture writes into a local vector, so it must be taken off before this function
    // returns. The early return above comes before it is set.
    tarsk::paint::set_text_capture(&texts);
    auto creator = gui_test::video360_creator(a, home.dir, clip);
    int phase = 0;
    const auto started = std::chrono::steady_clock::now();
    ImVec4 rect{};
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.stop = [&] {
        return phase == 2 || std::chrono::steady_clock::now() - started > std::chrono::seconds(60);
    };
    control.after_render = [&](int) {
        tarsk::request_repaint(ImGui::GetCurrentContext(), 10);
        const bool note = gui_test::find_text(texts, "Angle figé : le regard ne tourne plus.") != nullptr;
        // Emptied on every frame, even before the program is ready, so that the note found above
        // can only come from text drawn since the last call.
        texts.clear();
        if (!a || !a->video || a->video->views.empty()) return;
        video::window::VideoWindow& w = *a->video;
        const video::window::VideoView& v = w.views.front();
        const auto& drawn = a->video_gpu->view360.drawn;
        const auto it = drawn.find(v.view_id);
        // A point a quarter across the view, clear of any centred text.
        const auto probe = [&] {
            const tarsk::images::RgbaImage img = tarsk::read_framebuffer();
            // Uses the rectangle stored in phase 0, so it must not be called before that. The same
            // point is then read before and during the restart.
            return pixel(img, static_cast<int>(rect.x + 0.25f * (rect.z - rect.x)),
                         static_cast<int>((rect.y + rect.w) / 2));
        };
        if (phase == 0) {
            if (it == drawn.end() || !std::isfinite(v.texture_time) || !w.shown()) return;
            rect = it->second;
            out.before = probe();
            out.gpu_used = w.gpu_view_used;
            w.angle_locked = true;
            // Changing the decoding cap is what sets off the restart; from here shown() is
            // expected to be false until the new decoder has a picture.
            w.set_decode_cap(1024);
            phase = 1;
            return;
        }
        // Kept once seen: the note need not be drawn on every frame, but it counts only after the
        // angle was locked.
        out.note_shown = out.note_shown || note;
        if (!w.shown()) {
            if (++out.frames_without_picture == 1)
                out.shot = gui_test::shoot("video360-restart-" + tag + ".png");
            out.while_restarting.push_back(probe());
            return;
        }
        // Also reached at once if the decoder never restarted; frames_without_picture is then
        // still 0, which expect_kept refuses.
        out.came_back = true;
        phase = 2;
    };
    tarsk::NativeOptions options = gui_test::app_window_options(1280, 800);
    options.title = "Velkor 360 restart " + tag;
    auto result = tarsk::run_native(options, creator, control);
    tarsk::paint::set_text_capture(nullptr);
    draw::simulate_no_gpu(false);
    if (!result)
        out.error = result.error();
    else if (a && a->video && a->video->open_error)
        out.error = a->video->open_error->now();
    return out;
}

void expect_kept(const Restarted& r) {
    ASSERT_TRUE(r.error.empty()) << r.error;
    // The front face is green.
    ASSERT_GT(r.before[1], 150);
    // Without this, an empty list would let the loop below pass with nothing checked.
    ASSERT_GT(r.frames_without_picture, 0) << "the decoder did not start again";
    for (const auto& p : r.while_restarting) {
        EXPECT_GT(p[1], 150) << "the last picture went away while the decoder started again";
        EXPECT_LT(p[2], 100);
    }
    EXPECT_TRUE(r.came_back);
    EXPECT_TRUE(r.note_shown) << "the frozen angle is not said on the view";
    EXPECT_TRUE(r.shot);
}

}  // namespace

TEST(Video360WindowGui, ARestartedDecoderKeepsTheLastPictureAndAFrozenAngleIsSaid) {
    const Restarted gpu = restart_the_decoder("gpu", false);
    expect_kept(gpu);
    EXPECT_TRUE(gpu.gpu_used);
    const Restarted cpu = restart_the_decoder("cpu", true);
    expect_kept(cpu);
    EXPECT_FALSE(cpu.gpu_used);
}

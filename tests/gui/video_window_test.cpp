// The video window in the real window: a clip whose every picture carries its frame number as
// luma blocks, the cursor moved to an instant shows that instant's picture, playing advances it.
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "analysis/laps.hpp"
#include "app/laps/barre_tours.hpp"
#include "app/mod.hpp"
#include "app_run.hpp"
#include "draw/ui/gl.hpp"
#include "native_frames.hpp"
#include "recording/qrn.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "support/scoped_env.hpp"
#include "support/speed_ramp.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "video/barcode_clip.hpp"
#include "video/decode_thread.hpp"
#include "video/ui/pane.hpp"
#include "x11_close.hpp"

namespace fs = std::filesystem;

// GLFW's X11 access, declared here: its own header wants the X headers, whose macros would break
// the program's.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace {

// The window's creator: the program with `clip` linked to a recording in `dir`, its cursor at
// `cursor`; `a` holds the program once the window has made it.
tarsk::CreatorFn video_app(std::unique_ptr<app::App>& a, const fs::path& dir, const fs::path& clip,
                           double cursor) {
    return [&a, dir, clip, cursor](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = std::make_unique<app::App>();
        a->about.open = false;
        gui_test::install_with_video(*a, dir, VideoLink{std::nullopt, clip.string(), 0.0, false}, cursor);
        return [&a](ImGuiContext* c) { a->update(c); };
    };
}

// The first video view and its picture on the card, once it has one.
struct ShownPicture {
    const video::window::VideoView* view;
    video::ui::PanePicture* picture;
};
std::optional<ShownPicture> shown_picture(app::App* a) {
    if (!a || !a->video || a->video->views.empty()) return std::nullopt;
    const video::window::VideoView& v = a->video->views.front();
    auto it = a->video_gpu->pictures.find(v.view_id);
    if (it == a->video_gpu->pictures.end() || !it->second.target.fbo) return std::nullopt;
    return ShownPicture{&v, &it->second};
}

constexpr int kBits = 8;
constexpr int kBlock = 40;  // pixels per bit, in the top half of the picture

// A 320×160 clip at 25 fps: bit i of the frame number (plus `first`) is block i of the top band,
// white when set. `faststart`: its index before its pictures, so a copy cut short still opens.
bool make_clip(const fs::path& path, int seconds, int first = 0, bool faststart = false) {
    const std::string geq = fmt::format(
        "geq=lum='if(lt(Y,80),if(bitand(floor((N+{})/pow(2,floor(X/{}))),1),235,16),128)'"
        ":cb=128:cr=128",
        first, kBlock);
    std::vector<std::string> args{"/usr/bin/ffmpeg",
                                  "-nostdin",
                                  "-v",
                                  "error",
                                  "-y",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  fmt::format("color=c=black:s=320x160:r=25:d={}", seconds),
                                  "-vf",
                                  "format=yuv420p," + geq,
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "veryfast",
                                  "-pix_fmt",
                                  "yuv420p"};
    if (faststart) args.insert(args.end(), {"-movflags", "+faststart"});
    args.push_back("file:" + path.string());
    auto r = sys::platform::run_program(args, {.timeout = std::chrono::milliseconds(120000)});
    return r && r->exit_code == 0;
}

// The number of pictures ffprobe decodes in `path`.
std::optional<int> decodable_frames(const fs::path& path) {
    auto r = sys::platform::run_program(
        {"/usr/bin/ffprobe", "-v", "quiet", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=nb_read_frames", "-of", "csv=p=0", "file:" + path.string()},
        {.timeout = std::chrono::milliseconds(60000)});
    if (!r || r->exit_code != 0) return std::nullopt;
    return std::atoi(r->out.c_str());
}

// The frame number read back from a picture, top row first; -1 when a block is neither.
int frame_number(const tarsk::images::RgbaImage& img) {
    int n = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const int x = bit * kBlock + kBlock / 2, y = 40;
        const std::uint8_t g = img.pixels[(std::size_t(y) * img.width + x) * 4 + 1];
        if (g > 180)
            n |= 1 << bit;
        else if (g > 60)
            return -1;
    }
    return n;
}

// A 1920×1080 clip at 30 fps with sound: the frame number's 8 bits as white or dark blocks
// across the top quarter, the moving test pattern below.
bool make_full_hd_clip(const fs::path& path, int seconds) {
    const std::string graph = fmt::format(
        "color=c=black:s=8x2:r=30:d={0},format=yuv420p,"
        "geq=lum='if(bitand(floor(N/pow(2,X)),1),235,16)':cb=128:cr=128,scale=1920:270:flags=neighbor[bits];"
        "testsrc2=s=1920x810:r=30:d={0},format=yuv420p[below];[bits][below]vstack",
        seconds);
    auto r = sys::platform::run_program({"/usr/bin/ffmpeg",
                                         "-nostdin",
                                         "-v",
                                         "error",
                                         "-y",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         graph,
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         fmt::format("sine=frequency=440:duration={}", seconds),
                                         "-c:v",
                                         "libx264",
                                         "-preset",
                                         "veryfast",
                                         "-pix_fmt",
                                         "yuv420p",
                                         "-c:a",
                                         "aac",
                                         "-shortest",
                                         "file:" + path.string()},
                                        {.timeout = std::chrono::milliseconds(300000)});
    return r && r->exit_code == 0;
}

// The number a picture of that clip carries, read at whatever size the picture was drawn; -1
// when a block is neither white nor dark (a picture blended or scaled from two).
int full_hd_frame_number(const tarsk::images::RgbaImage& img) {
    int n = 0;
    const int y = img.height / 10;
    for (int bit = 0; bit < 8; ++bit) {
        const int x = (2 * bit + 1) * img.width / 16;
        const std::uint8_t g = img.pixels[(std::size_t(y) * img.width + x) * 4 + 1];
        if (g > 180)
            n |= 1 << bit;
        else if (g > 60)
            return -1;
    }
    return n;
}

// 0 to 8 s at 10 Hz with a speed channel.
Recording eight_seconds(const fs::path& source) {
    return test_support::speed_ramp(source.string(), 8);
}

// The frame number each of the first `n` lanes of the first view shows; empty until all have a
// picture.
std::vector<int> lane_numbers(const app::App& a, std::size_t n) {
    const video::window::VideoWindow* w = a.video ? a.video.get() : a.compare_video.get();
    if (!w || w->views.empty() || w->lanes.size() != n) return {};
    const std::uint64_t id = w->views.front().view_id;
    std::vector<int> seen;
    for (std::size_t k = 0; k < n; ++k) {
        auto it = a.video_gpu->lanes.find({id, k});
        if (it == a.video_gpu->lanes.end() || !it->second.first.target.fbo) return {};
        draw::scene3d_gl::SavedTarget saved;
        glBindFramebuffer(GL_FRAMEBUFFER, it->second.first.target.fbo);
        seen.push_back(frame_number(it->second.first.target.read_back()));
    }
    return seen;
}

bool shoot(const fs::path& file) {
    tarsk::images::RgbaImage img = tarsk::read_framebuffer();
    return stbi_write_png(file.c_str(), img.width, img.height, 4, img.pixels.data(), img.width * 4) != 0;
}

// The window's creator: an application made by `setup` (about box closed), `each_frame` run before
// each update, and the texts drawn by the last frame kept in `texts`.
std::function<tarsk::FrameFn(ImGuiContext*)> capturing_creator(
    std::unique_ptr<app::App>& app, std::vector<tarsk::paint::DrawnText>& texts,
    std::function<void(app::App&)> setup, std::function<void(app::App&)> each_frame = {}) {
    return [&app, &texts, setup = std::move(setup),
            each_frame = std::move(each_frame)](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        app = std::make_unique<app::App>();
        app->about.open = false;
        setup(*app);
        return [&app, &texts, each_frame](ImGuiContext* c) {
            if (each_frame) each_frame(*app);
            texts.clear();
            tarsk::paint::set_text_capture(&texts);
            app->update(c);
            tarsk::paint::set_text_capture(nullptr);
        };
    };
}

// A clip shown beside an 8 s recording, the cursor at 1 s. Once the picture of 1 s is on show
// `then` runs (it may move the cursor or remove the file); frames go on until a drawn text
// starts with `said`, and that frame is shot.
struct SaidRun {
    std::unique_ptr<app::App> app;
    bool first_picture = false;
    std::optional<std::string> said;
    int frame = -1;  // the number on the picture still shown
    double frame_time = NAN;
    bool shot = false;
};
SaidRun run_until_said(const fs::path& clip, const fs::path& home, const std::function<void(app::App&)>& then,
                       std::string_view said, const fs::path& shot) {
    SaidRun run;
    std::vector<tarsk::paint::DrawnText> texts;
    auto creator = capturing_creator(run.app, texts, [&](app::App& a) {
        gui_test::install_with_video(a, home, VideoLink{std::nullopt, clip.string(), 0.0, false}, 1.0);
    });
    const auto started = std::chrono::steady_clock::now();
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.stop = [&] {
        return run.shot || std::chrono::steady_clock::now() - started > std::chrono::seconds(60);
    };
    control.after_render = [&](int) {
        tarsk::request_repaint(ImGui::GetCurrentContext(), 10);
        app::App* a = run.app.get();
        const auto shown = shown_picture(a);
        if (!shown) return;
        const video::window::VideoView& v = *shown->view;
        video::ui::PanePicture& picture_on_card = *shown->picture;
        if (!run.first_picture) {
            if (std::abs(v.texture_time - 1.0) > 0.021) return;
            run.first_picture = true;
            then(*a);
            return;
        }
        for (const tarsk::paint::DrawnText& t : texts)
            if (t.text.starts_with(said)) run.said = t.text;
        if (!run.said) return;
        {
            draw::scene3d_gl::SavedTarget saved;
            glBindFramebuffer(GL_FRAMEBUFFER, picture_on_card.target.fbo);
            run.frame = frame_number(picture_on_card.target.read_back());
        }
        run.frame_time = v.texture_time;
        run.shot = shoot(shot);
    };
    auto result = tarsk::run_native(gui_test::app_window_options(1280, 800), creator, control);
    EXPECT_TRUE(result.has_value()) << result.error();
    return run;
}

// An application set up by `setup` in the window's context, run (with `each_frame` before each
// update) until its two lanes show `want`, give or take a picture; then the drawn texts naming a
// lane ("file · lap") are kept and the frame is written to `shot`.
struct LaneRun {
    std::unique_ptr<app::App> app;
    std::vector<int> numbers;  // what the lanes showed last
    std::vector<std::string> labels;
    std::vector<std::string> texts;  // every text of the shot frame
    bool shot = false;
};
LaneRun run_lanes(const std::function<void(app::App&)>& setup,
                  const std::function<void(app::App&)>& each_frame, std::vector<int> want,
                  const fs::path& shot) {
    LaneRun run;
    std::vector<tarsk::paint::DrawnText> texts;
    auto creator = capturing_creator(run.app, texts, setup, each_frame);
    const auto started = std::chrono::steady_clock::now();
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.stop = [&] {
        return run.shot || std::chrono::steady_clock::now() - started > std::chrono::seconds(90);
    };
    control.after_render = [&](int) {
        tarsk::request_repaint(ImGui::GetCurrentContext(), 10);
        if (!run.app) return;
        const std::vector<int> seen = lane_numbers(*run.app, want.size());
        // Every lane settled on its instant (the decoders may still be catching up).
        if (seen.empty()) return;
        run.numbers = seen;
        for (std::size_t k = 0; k < want.size(); ++k)
            if (std::abs(seen[k] - want[k]) > 1) return;
        for (const tarsk::paint::DrawnText& t : texts) {
            if (t.text.find(" \u00b7 ") != std::string::npos) run.labels.push_back(t.text);
            run.texts.push_back(t.text);
        }
        run.shot = shoot(shot);
    };
    auto result = tarsk::run_native(gui_test::app_window_options(1280, 800), creator, control);
    EXPECT_TRUE(result.has_value()) << result.error();
    return run;
}

// Where the picture of GL texture `texture` lies on screen, from the frame's draw data (the
// bounding box of the vertices drawn with it); empty when it is not drawn.
std::optional<std::array<int, 4>> drawn_rect_of(unsigned texture) {
    const ImDrawData* dd = ImGui::GetDrawData();
    if (!dd || !texture) return std::nullopt;
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (int n = 0; n < dd->CmdListsCount; ++n) {
        const ImDrawList* l = dd->CmdLists[n];
        for (const ImDrawCmd& c : l->CmdBuffer) {
            if (c.UserCallback || reinterpret_cast<std::uintptr_t>(c.TextureId) != texture) continue;
            for (unsigned i = 0; i < c.ElemCount; ++i) {
                const ImVec2 p = l->VtxBuffer[l->IdxBuffer[c.IdxOffset + i] + c.VtxOffset].pos;
                x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x),
                y1 = std::max(y1, p.y);
            }
        }
    }
    if (!(x1 > x0 && y1 > y0)) return std::nullopt;
    return std::array<int, 4>{static_cast<int>(std::ceil(x0)), static_cast<int>(std::ceil(y0)),
                              static_cast<int>(std::floor(x1)), static_cast<int>(std::floor(y1))};
}

// The frame number the window's pixels show inside `r` (x0, y0, x1, y1).
int number_on_screen(const std::array<int, 4>& r) {
    const tarsk::images::RgbaImage screen = tarsk::read_framebuffer();
    tarsk::images::RgbaImage crop;
    crop.width = r[2] - r[0];
    crop.height = r[3] - r[1];
    crop.pixels.resize(static_cast<std::size_t>(crop.width) * crop.height * 4);
    for (int y = 0; y < crop.height; ++y)
        std::copy_n(screen.pixels.begin() + ((std::size_t(r[1] + y) * screen.width + r[0]) * 4),
                    crop.width * 4, crop.pixels.begin() + std::size_t(y) * crop.width * 4);
    return full_hd_frame_number(crop);
}

}  // namespace

// Paused on a 1080p picture, the window's frames leave the picture's pixels alone; the cursor
// moved, the new picture is drawn once and stays on screen.
TEST(VideoWindowGui, APictureIsDrawnOnceAndStaysOnScreen) {
    gui_test::TempHome home("video_once");
    const fs::path clip = home.dir / "full_hd.mp4";
    ASSERT_TRUE(make_full_hd_clip(clip, 3));
    std::unique_ptr<app::App> a;
    auto creator = video_app(a, home.dir, clip, 1.0);
    struct Seen {
        long drawn;
        int number;
    };
    std::vector<Seen> at_1s, at_2s;  // frames after each picture came
    std::optional<std::array<int, 4>> rect;
    bool in_part = false, moved = false;
    int settle = 0;
    const auto started = std::chrono::steady_clock::now();
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.stop = [&] {
        return at_2s.size() >= 6 || std::chrono::steady_clock::now() - started > std::chrono::seconds(60);
    };
    control.after_render = [&](int) {
        tarsk::request_repaint(ImGui::GetCurrentContext(), 10);
        const auto shown = shown_picture(a.get());
        if (!shown) return;
        const video::window::VideoView& v = *shown->view;
        video::ui::PanePicture& picture_on_card = *shown->picture;
        in_part = tarsk::native_draws_in_part();
        std::vector<Seen>& seen = moved ? at_2s : at_1s;
        if (std::abs(v.texture_time - (moved ? 2.0 : 1.0)) > 0.02) return;
        // The first frames of a new window lay it out.
        if (!moved && settle++ < 10) return;
        rect = drawn_rect_of(picture_on_card.target.colour);
        if (!rect) return;
        seen.push_back({tarsk::native_drawn_pixels(), number_on_screen(*rect)});
        if (!moved && seen.size() >= 6) {
            a->cursor = 2.0;
            moved = true;
        }
    };
    auto result = tarsk::run_native(gui_test::app_window_options(1280, 800), creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(at_1s.size(), 6u) << "no picture of 1 s came";
    ASSERT_EQ(at_2s.size(), 6u) << "no picture of 2 s came";
    ASSERT_TRUE(rect);
    if (!in_part) GTEST_SKIP() << "this renderer draws whole frames";
    const long area = long(rect->at(2) - rect->at(0)) * (rect->at(3) - rect->at(1));
    EXPECT_GT(area, 100000);
    for (const Seen& s : at_1s) {
        EXPECT_EQ(s.number, 30);
        EXPECT_LT(s.drawn, area / 4) << "the same picture drawn again";
    }
    EXPECT_GE(at_2s.front().drawn, area) << "the new picture not drawn";
    for (std::size_t i = 0; i < at_2s.size(); ++i) {
        EXPECT_EQ(at_2s[i].number, 60) << "frame " << i << " after the picture came";
        if (i > 0) {
            EXPECT_LT(at_2s[i].drawn, area / 4) << "the same picture drawn again";
        }
    }
}

TEST(VideoWindowGui, CursorShowsItsFrameAndPlayingAdvances) {
    gui_test::TempHome home("video");
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    const fs::path clip = home.dir / "frames.mp4";
    ASSERT_TRUE(make_clip(clip, 8));

    std::unique_ptr<app::App> a;
    auto creator = video_app(a, home.dir, clip, 2.0);

    // Phases: wait for the picture of 2 s, shoot; play until 1 s has passed, read again.
    int phase = 0, at_cursor = -1, after_play = -1;
    double shown_at_cursor = NAN, shown_after_play = NAN, cursor_after_play = NAN, played_s = NAN;
    bool shot = false, played_shot = false;
    auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point play_start;
    tarsk::RunControl control;
    // Frames come as fast as the renderer draws them: the clock bounds the wait, not a frame count.
    control.max_seconds = gui_test::kHangSeconds;
    control.stop = [&] {
        return phase == 3 || std::chrono::steady_clock::now() - started > std::chrono::seconds(90);
    };
    control.after_render = [&](int) {
        tarsk::request_repaint(ImGui::GetCurrentContext(), 10);
        const auto shown = shown_picture(a.get());
        if (!shown) return;
        const video::window::VideoView& v = *shown->view;
        video::ui::PanePicture& picture_on_card = *shown->picture;
        auto read = [&] {
            draw::scene3d_gl::SavedTarget saved;
            glBindFramebuffer(GL_FRAMEBUFFER, picture_on_card.target.fbo);
            return picture_on_card.target.read_back();
        };
        if (phase == 0 && std::abs(v.texture_time - 2.0) < 0.021) {
            at_cursor = frame_number(read());
            shown_at_cursor = v.texture_time;
            tarsk::images::RgbaImage img = tarsk::read_framebuffer();
            shot = stbi_write_png((out / "video-window.png").c_str(), img.width, img.height, 4,
                                  img.pixels.data(), img.width * 4) != 0;
            video::window::toggle_play(*a->video, *a->session, a->cursor);
            play_start = std::chrono::steady_clock::now();
            phase = 1;
        } else if (phase == 1 &&
                   std::chrono::steady_clock::now() - play_start > std::chrono::milliseconds(1500)) {
            video::window::toggle_play(*a->video, *a->session, a->cursor);  // pause
            played_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - play_start).count();
            phase = 2;
        } else if (phase == 2 && std::abs(v.texture_time - a->video->position_s) < 0.05) {
            after_play = frame_number(read());
            shown_after_play = v.texture_time;
            cursor_after_play = a->cursor;
            tarsk::images::RgbaImage img = tarsk::read_framebuffer();
            played_shot = stbi_write_png((out / "video-window-played.png").c_str(), img.width, img.height, 4,
                                         img.pixels.data(), img.width * 4) != 0;
            phase = 3;
        }
    };
    auto result = tarsk::run_native(gui_test::app_window_options(1280, 800), creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(a && a->video);
    EXPECT_FALSE(a->video->open_error.has_value()) << a->video->open_error.value_or(sys::Bilingual{});
    ASSERT_GE(phase, 1) << "no picture of 2 s came";
    EXPECT_TRUE(shot);
    EXPECT_EQ(at_cursor, static_cast<int>(std::lround(shown_at_cursor * 25.0)));
    EXPECT_EQ(at_cursor, 50);
    ASSERT_EQ(phase, 3) << "no picture after playing";
    EXPECT_TRUE(played_shot);
    // About 1.5 s of playing, less the first step's (a start counts from the next frame) and the
    // last frame's, which take long on a loaded machine.
    EXPECT_GT(cursor_after_play, 2.2);
    EXPECT_LE(cursor_after_play, 2.0 + played_s + 0.05);
    EXPECT_EQ(after_play, static_cast<int>(std::lround(shown_after_play * 25.0)));
    EXPECT_GT(after_play, 50);
}

// A phone clip filmed upright (640×360 coded, its display matrix turning it a quarter), linked to
// a recording: the pane shows it upright and unsqueezed, the picture of ffmpeg's own decode, by
// either video engine.
TEST(VideoWindowGui, AQuarterTurnedPhoneClipShowsUpright) {
    gui_test::TempHome home("video_turned");
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    const fs::path plain = home.dir / "plain.mp4", clip = home.dir / "phone.mp4";
    auto made =
        sys::platform::run_program({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=size=640x360:rate=25:duration=3", "-c:v", "libx264", "-preset",
                                    "veryfast", "-pix_fmt", "yuv420p", "file:" + plain.string()},
                                   {.timeout = std::chrono::milliseconds(120000)});
    ASSERT_TRUE(made && made->exit_code == 0);
    made = sys::platform::run_program(
        {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "file:" + plain.string(), "-c", "copy",
         "-metadata:s:v", "rotate=90", "file:" + clip.string()},
        {.timeout = std::chrono::milliseconds(120000)});
    ASSERT_TRUE(made && made->exit_code == 0);

    auto check = [&](const std::string& engine, const std::string& shot_name) {
        test_support::ScopedEnv env{{"TRELVO_VIDEO", engine}};
        std::unique_ptr<app::App> a;
        auto creator = video_app(a, home.dir, clip, 1.0);
        std::optional<tarsk::images::RgbaImage> pane;
        bool shot = false;
        const auto started = std::chrono::steady_clock::now();
        tarsk::RunControl control;
        control.max_seconds = gui_test::kHangSeconds;
        control.stop = [&] {
            return pane.has_value() || std::chrono::steady_clock::now() - started > std::chrono::seconds(90);
        };
        control.after_render = [&](int) {
            tarsk::request_repaint(ImGui::GetCurrentContext(), 10);
            const auto shown = shown_picture(a.get());
            if (!shown || std::abs(shown->view->texture_time - 1.0) > 0.021) return;
            draw::scene3d_gl::SavedTarget saved;
            glBindFramebuffer(GL_FRAMEBUFFER, shown->picture->target.fbo);
            pane = shown->picture->target.read_back();
            tarsk::images::RgbaImage img = tarsk::read_framebuffer();
            shot = stbi_write_png((out / shot_name).c_str(), img.width, img.height, 4, img.pixels.data(),
                                  img.width * 4) != 0;
        };
        auto result = tarsk::run_native(gui_test::app_window_options(1280, 800), creator, control);
        ASSERT_TRUE(result.has_value()) << result.error();
        ASSERT_TRUE(pane) << "no picture of 1 s came";
        EXPECT_TRUE(shot);
        // The engine asked for is the one whose mode decoded it.
        const auto modes = video::player::process_remembered_modes().pairs();
        EXPECT_TRUE(std::any_of(modes.begin(), modes.end(),
                                [&](const auto& kv) { return kv.first.starts_with(engine + " | "); }));
        // Upright: taller than wide, as 360 × 640.
        ASSERT_GT(pane->height, pane->width);
        EXPECT_NEAR(static_cast<double>(pane->width) / pane->height, 360.0 / 640.0, 0.02);
        // ffmpeg's own picture of 1 s at the pane's size, against the pane's, colour by colour.
        auto ref = sys::platform::run_program(
            {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-ss", "1", "-i", "file:" + clip.string(),
             "-frames:v", "1", "-vf", fmt::format("scale={}:{}", pane->width, pane->height), "-pix_fmt",
             "rgba", "-f", "rawvideo", "-"},
            {.timeout = std::chrono::milliseconds(60000), .max_output = 64u << 20});
        ASSERT_TRUE(ref && ref->exit_code == 0);
        ASSERT_EQ(ref->out.size(), pane->pixels.size());
        double diff = 0;
        for (std::size_t i = 0; i < pane->pixels.size(); ++i)
            if (i % 4 != 3)
                diff += std::abs(static_cast<int>(pane->pixels[i]) - static_cast<unsigned char>(ref->out[i]));
        diff /= 3.0 * pane->pixels.size() / 4;
        EXPECT_LT(diff, 12.0) << "mean difference per colour from ffmpeg's own picture";
    };
    {
        SCOPED_TRACE("ffmpeg");
        check("ffmpeg", "video-window-turned.png");
    }
    SCOPED_TRACE("GStreamer");
    check("GStreamer", "video-window-turned-gstreamer.png");
}

// A 1080p30 clip with sound played from 1 s: at instants a third of a second apart, the picture
// in the pane is the one its stamp names and never one ahead of the cursor.
TEST(VideoWindowGui, PlayingFullHdShowsThePictureOfTheCursor) {
    gui_test::TempHome home("video_1080");
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    const fs::path clip = home.dir / "full_hd.mp4";
    ASSERT_TRUE(make_full_hd_clip(clip, 8));

    std::unique_ptr<app::App> a;
    auto creator = video_app(a, home.dir, clip, 1.0);
    struct Seen {
        double cursor, stamp;
        int number;
    };
    std::vector<Seen> seen;
    bool playing = false, shot = false;
    std::chrono::steady_clock::time_point play_start, next_look;
    const auto started = std::chrono::steady_clock::now();
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.stop = [&] {
        return seen.size() >= 8 || std::chrono::steady_clock::now() - started > std::chrono::seconds(90);
    };
    control.after_render = [&](int) {
        tarsk::request_repaint(ImGui::GetCurrentContext(), 5);
        const auto shown = shown_picture(a.get());
        if (!shown) return;
        const video::window::VideoView& v = *shown->view;
        video::ui::PanePicture& picture_on_card = *shown->picture;
        const auto now = std::chrono::steady_clock::now();
        if (!playing) {
            if (std::abs(v.texture_time - 1.0) > 0.02) return;
            video::window::toggle_play(*a->video, *a->session, a->cursor);
            playing = true;
            play_start = now;
            next_look = now + std::chrono::milliseconds(600);
            return;
        }
        if (now < next_look || !a->video->playing) return;
        next_look = now + std::chrono::milliseconds(333);
        tarsk::images::RgbaImage picture;
        {
            draw::scene3d_gl::SavedTarget saved;
            glBindFramebuffer(GL_FRAMEBUFFER, picture_on_card.target.fbo);
            picture = picture_on_card.target.read_back();
        }
        seen.push_back({a->cursor, v.texture_time, full_hd_frame_number(picture)});
        if (!shot) shot = shoot(out / "video-window-1080p-playing.png");
    };
    auto result = tarsk::run_native(gui_test::app_window_options(1280, 800), creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(a && a->video);
    EXPECT_FALSE(a->video->open_error.has_value()) << a->video->open_error.value_or(sys::Bilingual{});
    ASSERT_TRUE(playing) << "no picture of 1 s came";
    EXPECT_TRUE(shot);
    ASSERT_EQ(seen.size(), 8u) << "playing stopped";
    for (const Seen& s : seen) {
        SCOPED_TRACE(fmt::format("cursor {:.3f} s, picture stamped {:.3f} s", s.cursor, s.stamp));
        EXPECT_EQ(s.number, static_cast<int>(std::lround(s.stamp * 30.0))) << "the picture of its stamp";
        // Never ahead of the cursor (by more than a hundredth of a picture, the rounding of times
        // like 69 / 30 s); how far behind it falls on a busy machine is the playing window
        // benchmark's figure.
        EXPECT_LE(s.number, std::floor(s.cursor * 30.0 + 0.01)) << "a picture ahead of the cursor";
    }
    EXPECT_GT(seen.back().cursor, seen.front().cursor + 1.5);
}

// Playing at about 11 frames a second (each frame held back 80 ms), every frame shows one instant:
// the status bar's printed time, the cursor the frame ends on (the one the graphs drew) and the
// number of the film frame on screen in the pane.
TEST(VideoWindowGui, PlayingShowsOneInstantInEveryPane) {
    gui_test::TempHome home("video_instant");
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    const fs::path clip = home.dir / "frames.mp4";
    ASSERT_TRUE(make_clip(clip, 8));
    std::unique_ptr<app::App> a;
    std::vector<tarsk::paint::DrawnText> texts;
    auto creator = capturing_creator(
        a, texts,
        [&](app::App& x) {
            gui_test::install_with_video(x, home.dir, VideoLink{std::nullopt, clip.string(), 0.0, false},
                                         1.0);
        },
        [](app::App&) { std::this_thread::sleep_for(std::chrono::milliseconds(80)); });
    struct Seen {
        double printed, cursor;
        int number;
        bool half_rate;
        std::string label;  // the pane's time of the frame on show
    };
    std::vector<Seen> seen;
    bool playing = false, shot = false;
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point play_start;
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.stop = [&] {
        return seen.size() >= 25 || std::chrono::steady_clock::now() - started > std::chrono::seconds(120);
    };
    control.after_render = [&](int) {
        tarsk::request_repaint(ImGui::GetCurrentContext(), 0);
        const auto shown = shown_picture(a.get());
        if (!shown) return;
        const video::window::VideoView& v = *shown->view;
        if (!playing) {
            if (std::abs(v.texture_time - 1.0) > 0.021) return;
            video::window::toggle_play(*a->video, *a->session, a->cursor);
            playing = true;
            play_start = std::chrono::steady_clock::now();
            return;
        }
        // The first frames of playing wait for the clock to start.
        if (!a->video->playing ||
            std::chrono::steady_clock::now() - play_start < std::chrono::milliseconds(500))
            return;
        std::optional<double> printed;
        for (const tarsk::paint::DrawnText& t : texts)
            if (t.text.starts_with("t = ")) {
                std::string n = t.text.substr(4, t.text.size() - 6);
                std::replace(n.begin(), n.end(), ',', '.');
                printed = std::atof(n.c_str());
            }
        const auto rect = drawn_rect_of(shown->picture->target.colour);
        if (!printed || !rect) return;
        std::string label;
        for (const tarsk::paint::DrawnText& t : texts)
            if (t.text.size() > 2 && t.text.ends_with(" s") &&
                std::isdigit(static_cast<unsigned char>(t.text[0])))
                label = t.text;
        seen.push_back({*printed, a->cursor, number_on_screen(*rect), a->video->half_rate, label});
        if (!shot) shot = shoot(out / "video-window-one-instant.png");
    };
    auto result = tarsk::run_native(gui_test::app_window_options(1280, 800), creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(a && a->video);
    ASSERT_TRUE(playing) << "no picture of 1 s came";
    EXPECT_TRUE(shot);
    ASSERT_EQ(seen.size(), 25u) << "playing stopped";
    std::size_t same = 0;
    for (const Seen& s : seen) {
        SCOPED_TRACE(
            fmt::format("printed {:.3f} s, cursor {:.4f} s, film frame {}", s.printed, s.cursor, s.number));
        EXPECT_NEAR(s.cursor, s.printed, 0.0005) << "the cursor moved after the status bar was drawn";
        // Never a film frame that starts after the printed instant; the frame of that instant, or
        // while eased the last of every second one before it (the pairs start where the decoder
        // started).
        const int at_printed = static_cast<int>(std::floor(s.printed * 25.0 + 0.01));
        EXPECT_LE(s.number, at_printed) << "a film frame ahead of the printed time";
        same += s.number == at_printed || (s.half_rate && s.number == at_printed - 1);
        // The pane's time names the film frame drawn below it (25 a second), to its hundredth.
        std::string of_number = fmt::format("{:.2f} s", s.number / 25.0);
        std::replace(of_number.begin(), of_number.end(), '.', ',');
        EXPECT_EQ(s.label, of_number) << "the pane's time of another picture";
    }
    // A picture may still be on its way from the decoder; the rest show the printed instant.
    EXPECT_GE(same * 4, seen.size() * 3)
        << same << " of " << seen.size() << " frames showed the printed instant";
    EXPECT_GT(seen.back().printed, seen.front().printed + 1.0);
}

// Laps 1 (0-3 s) and 3 (6-9 s) of a 9 s recording ticked: the view shows them end to end on
// 0-6 s. Played from 2 s, the video runs through lap 1, jumps over lap 2 and plays lap 3 to the
// view's end; paused there, the picture is the cursor's own.
TEST(VideoWindowGui, TickedLapsPlayThroughTheirGap) {
    gui_test::TempHome home("video_gap");
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    const fs::path clip = home.dir / "frames.mp4";
    ASSERT_TRUE(make_clip(clip, 10));

    std::unique_ptr<app::App> a;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = std::make_unique<app::App>();
        a->about.open = false;
        a->install_session(test_support::speed_ramp((home.dir / "run.csv").string(), 9));
        a->laps = {Lap{1, 0.0, 3.0, false}, Lap{2, 3.0, 6.0, false}, Lap{3, 6.0, 9.0, false}};
        a->selected_laps = {0, 2};
        a->rebuild_selected_laps_view();
        a->show_video(VideoLink{std::nullopt, clip.string(), 0.0, false});
        a->cursor = 2.0;
        return [&](ImGuiContext* c) { a->update(c); };
    };

    // Phases: the picture of 2 s, then play; pause once the cursor is past 5 s on the view; the
    // paused picture read back.
    int phase = 0, paused_frame = -1;
    double paused_cursor = NAN, paused_time = NAN, last_cursor = NAN;
    std::vector<int> played;  // the frame numbers shown while playing, in order
    bool shot = false;
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point play_start;
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.stop = [&] {
        return phase == 3 || std::chrono::steady_clock::now() - started > std::chrono::seconds(90) ||
               (phase == 1 && std::chrono::steady_clock::now() - play_start > std::chrono::seconds(40));
    };
    control.after_render = [&](int) {
        tarsk::request_repaint(ImGui::GetCurrentContext(), 10);
        const auto shown = shown_picture(a.get());
        if (!shown) return;
        const video::window::VideoView& v = *shown->view;
        video::ui::PanePicture& picture_on_card = *shown->picture;
        if (!std::isfinite(v.texture_time)) return;
        auto read = [&] {
            draw::scene3d_gl::SavedTarget saved;
            glBindFramebuffer(GL_FRAMEBUFFER, picture_on_card.target.fbo);
            return frame_number(picture_on_card.target.read_back());
        };
        last_cursor = a->cursor;
        if (phase == 0 && std::abs(v.texture_time - 2.0) < 0.021) {
            video::window::toggle_play(*a->video, *a->session, a->cursor);
            play_start = std::chrono::steady_clock::now();
            phase = 1;
        } else if (phase == 1) {
            if (const int n = read(); played.empty() || played.back() != n) played.push_back(n);
            if (a->cursor > 5.0) {
                video::window::toggle_play(*a->video, *a->session, a->cursor);
                phase = 2;
            }
        } else if (phase == 2 && !a->video->playing &&
                   std::abs(v.texture_time -
                            a->video->video_time(app::recording_time(app::display_axis(*a), a->cursor),
                                                 std::nullopt)) < 0.041) {
            paused_frame = read();
            paused_cursor = a->cursor;
            paused_time = v.texture_time;
            shot = shoot(out / "video-window-gap.png");
            phase = 3;
        }
    };
    auto result = tarsk::run_native(gui_test::app_window_options(1280, 800), creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(a && a->video && a->laps_view);
    EXPECT_FALSE(a->video->open_error.has_value()) << a->video->open_error.value_or(sys::Bilingual{});
    ASSERT_GE(phase, 1) << "no picture of 2 s came";
    ASSERT_GE(phase, 2) << "playing stalled at " << last_cursor
                        << " s on the view, frames shown: " << fmt::format("{}", fmt::join(played, ", "));
    // Lap 2 is 3-6 s of the clip: frames 76 to 149 at 25 a second are never shown.
    for (int n : played) EXPECT_TRUE(n <= 75 || n >= 150) << "a picture of the lap left out: " << n;
    EXPECT_TRUE(std::any_of(played.begin(), played.end(), [](int n) { return n >= 150; }));
    ASSERT_EQ(phase, 3) << "no picture after pausing";
    EXPECT_TRUE(shot);
    // On the view, t past 3 s shows recording time t + 3 s.
    EXPECT_GT(paused_cursor, 5.0);
    EXPECT_NEAR(paused_time, paused_cursor + 3.0, 0.041) << "within one picture of the cursor";
    EXPECT_EQ(paused_frame, static_cast<int>(std::lround(paused_time * 25.0))) << "the picture of its time";
}

// A copy cut short: the cursor moved past the cut, the last picture stays with why under it.
TEST(VideoWindowGui, AClipCutShortSaysWhyOverItsLastPicture) {
    gui_test::TempHome home("video_cut");
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    const fs::path whole = home.dir / "whole.mp4", clip = home.dir / "cut.mp4";
    ASSERT_TRUE(make_clip(whole, 8, 0, true));
    {
        const auto bytes = sys::platform::read_file(whole, 64u << 20);
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(
            sys::platform::write_file_atomic(clip, bytes->substr(0, bytes->size() * 57 / 100), false));
    }
    const std::optional<int> frames = decodable_frames(clip);
    ASSERT_TRUE(frames);
    ASSERT_LT(*frames, 6 * 25) << "the cut falls before 6 s";
    ASSERT_GT(*frames, 25) << "the cut falls after 1 s";
    SaidRun run = run_until_said(
        clip, home.dir, [](app::App& a) { a.cursor = 6.5; }, "Lecture arrêtée à ",
        out / "video-window-cut.png");
    ASSERT_TRUE(run.app && run.app->video);
    ASSERT_TRUE(run.first_picture) << run.app->video->open_error.value_or(sys::either("no picture of 1 s"));
    ASSERT_TRUE(run.said) << "the picture froze in silence";
    EXPECT_TRUE(
        run.said->ends_with(" s : la suite du fichier vidéo est illisible (fichier tronqué ou abîmé)."))
        << *run.said;
    EXPECT_TRUE(run.shot);
    EXPECT_LT(run.frame_time, *frames / 25.0) << "the last picture is one before the cut";
    EXPECT_NEAR(run.frame, run.frame_time * 25.0, 2.5) << "the last picture is still shown";
}

// The clip removed while shown: once the decoder has to reopen it, the pane says it is gone.
TEST(VideoWindowGui, AClipRemovedWhilePlayingSaysSo) {
    gui_test::TempHome home("video_gone");
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    const fs::path clip = home.dir / "gone.mp4";
    ASSERT_TRUE(make_clip(clip, 8));
    SaidRun run = run_until_said(
        clip, home.dir,
        [&](app::App& a) {
            video::window::toggle_play(*a.video, *a.session, a.cursor);
            fs::remove(clip);
            a.cursor = 5.0;  // a jump: the decoder starts again, on a file that is no more
        },
        "Lecture arrêtée : le fichier vidéo ", out / "video-window-gone.png");
    ASSERT_TRUE(run.app && run.app->video);
    ASSERT_TRUE(run.first_picture);
    ASSERT_TRUE(run.said) << "the picture froze in silence";
    EXPECT_EQ(*run.said,
              "Lecture arrêtée : le fichier vidéo « gone.mp4 » n'est plus là (déplacé ou supprimé).");
    EXPECT_TRUE(run.shot);
    EXPECT_EQ(run.frame, static_cast<int>(std::lround(run.frame_time * 25.0)))
        << "the last picture is still shown";
}

// A file that is no video: the reason the pane gives, made while the interface was in English,
// is drawn in French once the language is switched; both frames are shot.
TEST(VideoWindowGui, AnOpeningFailureFollowsTheLanguageSwitch) {
    gui_test::TempHome home("video_unreadable_language");
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    const fs::path notes = home.dir / "notes.mp4";
    ASSERT_TRUE(sys::platform::write_file_atomic(notes, "these are notes, not a film", false));
    std::unique_ptr<app::App> app;
    std::vector<tarsk::paint::DrawnText> texts;
    sys::set_language(sys::Lang::En);
    auto creator = capturing_creator(app, texts, [&](app::App& a) {
        a.lang = sys::Lang::En;
        gui_test::install_with_video(a, home.dir, VideoLink{std::nullopt, notes.string(), 0.0, false}, 1.0);
    });
    std::optional<std::string> english, french;
    bool shot_en = false, shot_fr = false;
    const auto started = std::chrono::steady_clock::now();
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.stop = [&] {
        return shot_fr || std::chrono::steady_clock::now() - started > std::chrono::seconds(60);
    };
    control.after_render = [&](int) {
        tarsk::request_repaint(ImGui::GetCurrentContext(), 10);
        const auto drawn = [&](std::string_view head) -> std::optional<std::string> {
            for (const tarsk::paint::DrawnText& t : texts)
                if (t.text.starts_with(head)) return t.text;
            return std::nullopt;
        };
        if (!english) {
            english = drawn("Unreadable video \u201c");
            if (!english) return;
            shot_en = shoot(out / "video-window-unreadable-en.png");
            // As the language menu does.
            app->lang = sys::Lang::Fr;
            sys::set_language(sys::Lang::Fr);
            app->status_follows_language();
            return;
        }
        french = drawn("Vidéo illisible « ");
        if (french) shot_fr = shoot(out / "video-window-unreadable-fr.png");
    };
    auto result = tarsk::run_native(gui_test::app_window_options(1280, 800), creator, control);
    sys::set_language(sys::Lang::Fr);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(english) << "no reason drawn";
    EXPECT_TRUE(shot_en);
    ASSERT_TRUE(french) << "the reason stayed in English";
    EXPECT_NE(french->find("ce n'est pas une vidéo MP4 ou MOV"), std::string::npos) << *french;
    EXPECT_TRUE(shot_fr);
}

// Two laps of one recording compared: one lane each, both on the same clip, each showing its own
// lap's instant under its label.
TEST(VideoWindowGui, TwoLapsOfOneRecordingShowTwoLanesWithTheirLabels) {
    gui_test::TempHome home("video_lanes");
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    const fs::path clip = home.dir / "frames.mp4";
    ASSERT_TRUE(make_clip(clip, 8));

    LaneRun run = run_lanes(
        [&](app::App& a) {
            a.install_session(eight_seconds(home.dir / "run.csv"));
            a.laps = {Lap{1, 0.0, 4.0, false}, Lap{2, 4.0, 8.0, false}};
            a.compare_mode = true;
            a.toggle_compared(app::CompareKey{std::nullopt, 0});
            a.toggle_compared(app::CompareKey{std::nullopt, 1});
            a.show_video(VideoLink{std::nullopt, clip.string(), 0.0, false});
            a.cursor = 1.0;  // one second into each lap: video times 1 s and 5 s
        },
        {}, {25, 125}, out / "video-window-lanes.png");
    const auto& a = run.app;
    ASSERT_TRUE(a && a->video);
    ASSERT_EQ(a->video->lanes.size(), 2u);
    for (const video::window::VideoLane& l : a->video->lanes)
        EXPECT_FALSE(l.open_error.has_value()) << l.open_error.value_or(sys::Bilingual{});
    ASSERT_TRUE(run.shot) << "lanes never showed frames 25 and 125: "
                          << fmt::format("{}", fmt::join(run.numbers, ", "));
    for (const Lap& lap : a->laps) {
        const std::string label = "run.csv \u00b7 " + analysis::laps::lap_label(lap, 2);
        EXPECT_NE(std::find(run.labels.begin(), run.labels.end(), label), run.labels.end()) << label;
    }
    EXPECT_NE(a->video->lanes[0].label, a->video->lanes[1].label);
    // The seek row and the picture's time read the laps' own time: 1 s into laps of 4 s, the
    // first lane's picture within one frame of it.
    auto has = [&](std::string_view t) {
        return std::find(run.texts.begin(), run.texts.end(), t) != run.texts.end();
    };
    EXPECT_TRUE(has("0:01,0 / 0:04,0")) << fmt::format("{}", fmt::join(run.texts, " | "));
    EXPECT_TRUE(has("0,96 s") || has("1,00 s") || has("1,04 s"))
        << fmt::format("{}", fmt::join(run.texts, " | "));
}

namespace {

// other.qrn in `folder` beside its own clip, which starts 1 s into that recording and numbers its
// pictures from 56.
bool other_recording_with_video(const fs::path& folder) {
    fs::create_directories(folder);
    if (!make_clip(folder / "other.mp4", 8, 56)) return false;
    recording::qrn::VideoLien lien;
    lien.file = "other.mp4";
    lien.rec_time_s = 1.0;
    return static_cast<bool>(recording::qrn::save((folder / "other.qrn").string(),
                                                  eight_seconds(folder / "other.csv"), {}, {}, lien));
}

// An eight-second session cut into two laps at 4 s, in compare mode with its first lap ticked.
void first_lap_compared(app::App& a, const fs::path& csv) {
    a.install_session(eight_seconds(csv));
    a.lap_config.min_lap_s = 0.0;
    a.lap_config.manual = {4.0};
    a.compute_laps();
    a.compare_mode = true;
    a.toggle_compared(app::CompareKey{std::nullopt, 0});
}

// The compared file's second lap ticked once the compare worker has brought the file.
void tick_other_second_lap(app::App& a) {
    if (!a.compare_files.empty() && a.compare_list.size() == 1) a.toggle_compared(app::CompareKey{0, 1});
}

}  // namespace

// A lap of the session beside a lap of another recording that has its own video: each lane plays
// its own file at its own lap's instant.
TEST(VideoWindowGui, ALapOfAnotherRecordingPlaysItsOwnVideo) {
    gui_test::TempHome home("video_lanes_other");
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    const fs::path clip = home.dir / "frames.mp4";
    ASSERT_TRUE(make_clip(clip, 8));
    const fs::path elsewhere = home.dir / "elsewhere";
    ASSERT_TRUE(other_recording_with_video(elsewhere));

    LaneRun run = run_lanes(
        [&](app::App& a) {
            first_lap_compared(a, home.dir / "run.csv");
            a.show_video(VideoLink{std::nullopt, clip.string(), 0.0, false});
            a.start_compare_add(elsewhere / "other.qrn");  // read by the compare worker
            a.cursor = 1.0;  // the session's video at 1 s; other.qrn's lap 4–8 s at 5 s, its video at 4 s
        },
        tick_other_second_lap, {25, 156}, out / "video-window-lanes-other.png");
    const auto& a = run.app;
    ASSERT_TRUE(a && a->video);
    ASSERT_EQ(a->compare_files.size(), 1u) << a->error_text.value_or("");
    ASSERT_EQ(a->video->lanes.size(), 2u);
    for (const video::window::VideoLane& l : a->video->lanes)
        EXPECT_FALSE(l.open_error.has_value()) << l.open_error.value_or(sys::Bilingual{});
    EXPECT_EQ(a->video->lanes[1].link.path, (elsewhere / "other.mp4").string());
    ASSERT_TRUE(run.shot) << "lanes never showed frames 25 and 156: "
                          << fmt::format("{}", fmt::join(run.numbers, ", "));
    for (const char* label : {"run.csv \u00b7 OUT", "other.qrn \u00b7 IN"})
        EXPECT_NE(std::find(run.labels.begin(), run.labels.end(), label), run.labels.end()) << label;
}

// A lap of another recording with its own video while the open one has none: its lane shows in a
// window of its own, the session's lap (no video) has none.
TEST(VideoWindowGui, ALapOfAnotherRecordingShowsItsVideoWithoutTheSessionsOwn) {
    gui_test::TempHome home("video_lanes_alone");
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    const fs::path elsewhere = home.dir / "elsewhere";
    ASSERT_TRUE(other_recording_with_video(elsewhere));

    LaneRun run = run_lanes(
        [&](app::App& a) {
            first_lap_compared(a, home.dir / "run.csv");
            a.start_compare_add(elsewhere / "other.qrn");
            a.cursor = 1.0;  // other.qrn's lap 4–8 s at 5 s, its video at 4 s: frame 56 + 100
        },
        tick_other_second_lap, {156}, out / "video-window-lane-alone.png");
    const auto& a = run.app;
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->video) << "the open recording has no video";
    ASSERT_TRUE(a->compare_video);
    ASSERT_EQ(a->compare_video->lanes.size(), 1u);
    EXPECT_EQ(a->compare_video->lanes[0].link.path, (elsewhere / "other.mp4").string());
    EXPECT_FALSE(a->compare_video->lanes[0].open_error.has_value())
        << a->compare_video->lanes[0].open_error.value_or(sys::Bilingual{});
    ASSERT_TRUE(run.shot) << "the lane never showed frame 156: "
                          << fmt::format("{}", fmt::join(run.numbers, ", "));
    EXPECT_NE(std::find(run.labels.begin(), run.labels.end(), "other.qrn \u00b7 IN"), run.labels.end());
}

// The video window made larger while paused: the picture on show stays on screen while the video
// reopens, then comes back decoded for the larger room, still the cursor's.
TEST(VideoWindowGui, ALargerPaneGetsALargerPictureAndKeepsItsPictureMeanwhile) {
    gui_test::TempHome home("video_resize");
    const fs::path clip = home.dir / "full_hd.mp4";
    ASSERT_TRUE(make_full_hd_clip(clip, 3));
    std::unique_ptr<app::App> a;
    auto creator = video_app(a, home.dir, clip, 1.0);
    std::uint32_t first_width = 0, last_width = 0;
    std::vector<int> numbers;  // on screen, each frame after the resize
    int settle = 0;
    bool resized = false, done = false;
    const auto started = std::chrono::steady_clock::now();
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.stop = [&] {
        return done || std::chrono::steady_clock::now() - started > std::chrono::seconds(60);
    };
    control.after_render = [&](int) {
        tarsk::request_repaint(ImGui::GetCurrentContext(), 10);
        const auto shown = shown_picture(a.get());
        if (!shown) return;
        const video::window::VideoView& v = *shown->view;
        video::ui::PanePicture& picture_on_card = *shown->picture;
        if (!resized) {
            if (std::abs(v.texture_time - 1.0) > 0.02 || settle++ < 5) return;
            first_width = static_cast<std::uint32_t>(picture_on_card.width);
            ImGui::SetWindowSize(fmt::format("###video_view_{}", v.view_id).c_str(), ImVec2(1100, 720));
            resized = true;
            return;
        }
        const auto rect = drawn_rect_of(picture_on_card.target.colour);
        numbers.push_back(rect ? number_on_screen(*rect) : -2);
        last_width = static_cast<std::uint32_t>(picture_on_card.width);
        done = last_width > first_width && numbers.size() > 3;
        if (done) {
            EXPECT_TRUE(shoot(fs::path(VELKOR_GUI_OUTPUT_DIR) / "video-window-resized.png"));
        }
    };
    auto result = tarsk::run_native(gui_test::app_window_options(1280, 800), creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(resized) << "no picture of 1 s came";
    ASSERT_FALSE(numbers.empty());
    EXPECT_GT(first_width, 0u);
    // The pane grew from about 570 to about 1 000 pixels wide.
    EXPECT_GT(last_width, first_width * 3 / 2) << first_width << " then " << last_width;
    for (std::size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], 30) << "frame " << i << " after the resize";
}

namespace {

// The number a picture of a numbered clip (tests/video/barcode_clip.hpp) carries, read from the
// picture on the card; −1 when a block is neither black nor white.
int numbered_frame(const tarsk::images::RgbaImage& img) {
    int n = 0;
    const int y = img.height / 12;
    for (int bit = 0; bit < barcode::kBits; ++bit) {
        const int x = (2 * bit + 1) * img.width / (2 * barcode::kBits);
        const std::uint8_t g = img.pixels[(std::size_t(y) * img.width + x) * 4 + 1];
        if (g > 180)
            n |= 1 << bit;
        else if (g > 60)
            return -1;
    }
    return n;
}

}  // namespace

// A numbered 30 fps clip in the real window: played, then jumps of 21 s forward and 20 s back
// from the cursor; each shows the picture of its place (read from the picture on the card)
// before the sound or the clock goes on. Then paused steps back by a frame land on each frame.
TEST(VideoWindowGui, AJumpWhilePlayingAndStepsBackWhilePausedShowTheirPictures) {
    gui_test::TempHome home("video-jump");
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    std::string error;
    const fs::path clip = barcode::clip({.seconds = 40}, home.dir, &error);
    ASSERT_FALSE(clip.empty()) << error;

    std::unique_ptr<app::App> a;
    // A recording as long as the clip, so that every jump lands inside both.
    auto creator = [&a, dir = home.dir, clip](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = std::make_unique<app::App>();
        a->about.open = false;
        a->install_session(test_support::speed_ramp((dir / "run.csv").string(), 40));
        a->show_video(VideoLink{std::nullopt, clip.string(), 0.0, false});
        a->cursor = 5.0;
        return [&a](ImGuiContext* c) { a->update(c); };
    };
    struct Jump {
        double to;
        int want;
        double took_s = NAN;
        double cursor_when_shown = NAN;
    } jumps[] = {{26.0, 780}, {6.0, 180}};
    int phase = 0, steps = 0, exact_steps = 0;
    std::size_t jump = 0;
    std::vector<int> shots;
    std::string misses;
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point since;
    double step_cursor = NAN;
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.stop = [&] {
        return phase == 9 || std::chrono::steady_clock::now() - started > std::chrono::seconds(120);
    };
    control.after_render = [&](int) {
        tarsk::request_repaint(ImGui::GetCurrentContext(), 10);
        const auto shown = shown_picture(a.get());
        if (!shown) return;
        auto read = [&] {
            draw::scene3d_gl::SavedTarget saved;
            glBindFramebuffer(GL_FRAMEBUFFER, shown->picture->target.fbo);
            return numbered_frame(shown->picture->target.read_back());
        };
        const auto now = std::chrono::steady_clock::now();
        const int n = read();
        if (phase == 0 && n == 150) {
            shots.push_back(shoot(out / "video-jump-start.png"));
            video::window::toggle_play(*a->video, *a->session, a->cursor);
            since = now;
            phase = 1;
        } else if (phase == 1 && now - since > std::chrono::seconds(1)) {
            a->cursor = jumps[jump].to;  // as a click in a graph does
            since = now;
            phase = 2;
        } else if (phase == 2) {
            if (std::abs(n - jumps[jump].want) <= 1) {
                jumps[jump].took_s = std::chrono::duration<double>(now - since).count();
                jumps[jump].cursor_when_shown = a->cursor;
                shots.push_back(shoot(out / fmt::format("video-jump-{}.png", jump)));
                since = now;
                phase = ++jump < std::size(jumps) ? 1 : 3;
            } else if (now - since > std::chrono::seconds(20)) {
                phase = 9;
            }
            if (phase == 2) {
                EXPECT_TRUE(a->video->playing) << "a jump while playing plays on";
            }
        } else if (phase == 3 && now - since > std::chrono::seconds(1)) {
            EXPECT_TRUE(a->video->playing);
            video::window::toggle_play(*a->video, *a->session, a->cursor);  // pause
            step_cursor = std::floor(a->cursor * 30.0) / 30.0 + 0.5 / 30.0;
            a->cursor = step_cursor;
            since = now;
            phase = 4;
        } else if (phase == 4) {
            const int want = static_cast<int>(std::floor(step_cursor * 30.0 + 1e-6));
            if (n == want || now - since > std::chrono::seconds(10)) {
                if (n == want)
                    ++exact_steps;
                else
                    misses += fmt::format(" {}→{}", want, n);
                if (++steps == 10) {
                    shots.push_back(shoot(out / "video-jump-steps-back.png"));
                    phase = 9;
                    return;
                }
                step_cursor -= 1.0 / 30.0;
                a->cursor = step_cursor;
                since = now;
            }
        }
    };
    auto result = tarsk::run_native(gui_test::app_window_options(1280, 800), creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(a && a->video);
    for (std::size_t j = 0; j < std::size(jumps); ++j) {
        SCOPED_TRACE(jumps[j].to);
        EXPECT_FALSE(std::isnan(jumps[j].took_s)) << "the picture of the new place never came";
        // The clock stood at the new place until its picture was on show.
        EXPECT_NEAR(jumps[j].cursor_when_shown, jumps[j].to, 1.5 / 30.0);
    }
    EXPECT_EQ(steps, 10);
    EXPECT_EQ(exact_steps, 10) << "wanted → shown:" << misses;
    EXPECT_EQ(shots, std::vector<int>(4, 1));
    EXPECT_FALSE(a->video->eased);
}

// A 1080p numbered clip playing while frames follow one another without rest (as while the
// pointer moves): at the start of each frame, the X server's pixels of the pane already show the
// picture the frame before drew, read from the screen itself.
TEST(VideoWindowGui, APlayingPictureIsOnScreenBeforeTheNextFrameIsBuilt) {
    gui_test::TempHome home("video-at-once");
    std::string error;
    const fs::path clip = barcode::clip({.seconds = 12, .size = "1920x1080"}, home.dir, &error);
    ASSERT_FALSE(clip.empty()) << error;
    std::unique_ptr<app::App> a;
    struct Drawn {
        int number;
        std::array<int, 4> rect;
    };
    std::optional<Drawn> last;  // a new picture the last frame drew while playing
    std::vector<std::pair<int, int>> drawn_seen;
    unsigned long x_window = 0;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = std::make_unique<app::App>();
        a->about.open = false;
        gui_test::install_with_video(*a, home.dir, VideoLink{std::nullopt, clip.string(), 0.0, false}, 1.0);
        x_window = glfwGetX11Window(glfwGetCurrentContext());
        return [&](ImGuiContext* c) {
            if (const std::optional<Drawn> d = std::exchange(last, std::nullopt)) {
                const tarsk::images::RgbaImage screen = gui_test::window_pixels(x_window);
                const auto [x0, y0, x1, y1] = d->rect;
                if (screen.width >= x1 && screen.height >= y1) {
                    tarsk::images::RgbaImage crop;
                    crop.width = x1 - x0;
                    crop.height = y1 - y0;
                    crop.pixels.resize(static_cast<std::size_t>(crop.width) * crop.height * 4);
                    for (int y = 0; y < crop.height; ++y)
                        std::copy_n(screen.pixels.begin() + ((std::size_t(y0 + y) * screen.width + x0) * 4),
                                    crop.width * 4, crop.pixels.begin() + std::size_t(y) * crop.width * 4);
                    drawn_seen.emplace_back(d->number, numbered_frame(crop));
                }
            }
            a->update(c);
        };
    };
    double texture_time = NAN;
    int new_pictures = 0;
    const auto started = std::chrono::steady_clock::now();
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.stop = [&] {
        return drawn_seen.size() >= 40 ||
               std::chrono::steady_clock::now() - started > std::chrono::seconds(90);
    };
    control.after_render = [&](int) {
        tarsk::request_repaint(ImGui::GetCurrentContext(), 0);
        const auto shown = shown_picture(a.get());
        if (!shown) return;
        if (!a->video->playing) {
            if (std::abs(shown->view->texture_time - 1.0) < 0.02)
                video::window::toggle_play(*a->video, *a->session, a->cursor);
            return;
        }
        if (shown->view->texture_time == texture_time) return;
        texture_time = shown->view->texture_time;
        // The first pictures of the play settle the sound and the pane.
        const auto rect = drawn_rect_of(shown->picture->target.colour);
        if (++new_pictures <= 5 || !rect) return;
        draw::scene3d_gl::SavedTarget saved;
        glBindFramebuffer(GL_FRAMEBUFFER, shown->picture->target.fbo);
        const int n = numbered_frame(shown->picture->target.read_back());
        // Inside the picture's edges, where the scaling blends in the background.
        last = Drawn{n, {(*rect)[0] + 2, (*rect)[1] + 2, (*rect)[2] - 2, (*rect)[3] - 2}};
    };
    auto result = tarsk::run_native(gui_test::app_window_options(1280, 800), creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_GE(drawn_seen.size(), 40u) << "the clip did not play on";
    int late = 0;
    std::string misses;
    for (const auto& [drawn, seen] : drawn_seen) {
        EXPECT_GE(drawn, 0) << "a picture on the card whose number does not read";
        if (seen != drawn) ++late, misses += fmt::format(" {}→{}", drawn, seen);
    }
    EXPECT_EQ(late, 0) << "drawn → on screen when the next frame began:" << misses;
}

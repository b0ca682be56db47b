// The video studio in the real window, on the sample (with an engine-speed channel added) and a
// generated clip linked: the default layout over the video, an element moved and resized with the
// X server's pointer, a layout saved under a name, replaced by the default one and loaded back.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string_view>

#include "app/lecture.hpp"
#include "app/mod.hpp"
#include "app/studio_frame.hpp"
#include "app_run.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "studio/canvas.hpp"
#include "support/sample_paths.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::OUT;
using test_support::SAMPLE;

// A 1280×720 test pattern at 25 fps.
bool make_clip(const fs::path& path, int seconds) {
    // The "file:" prefix makes ffmpeg take the path as a plain file even if it holds a colon, -y
    // overwrites a clip already there, and -nostdin keeps ffmpeg from reading the test's input.
    std::vector<std::string> args{"/usr/bin/ffmpeg",
                                  "-nostdin",
                                  "-v",
                                  "error",
                                  "-y",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  fmt::format("testsrc2=s=1280x720:r=25:d={}", seconds),
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "veryfast",
                                  "-pix_fmt",
                                  "yuv420p",
                                  "file:" + path.string()};
    // Both conditions count: the program may fail to run or exceed the two minutes, or it may run
    // and end with an error code.
    auto r = sys::platform::run_program(args, {.timeout = std::chrono::milliseconds(120000)});
    return r && r->exit_code == 0;
}

// Exact match, first one in drawing order, null when absent. The pointer leads into `texts`, which
// the next frame clears, so use it at once and do not keep it.
const tarsk::paint::DrawnText* find(const std::vector<tarsk::paint::DrawnText>& texts, std::string_view t) {
    for (const auto& x : texts)
        if (x.text == t) return &x;
    return nullptr;
}

// Reads the framebuffer as it stands, so it has to be called after a frame is rendered, while the
// window is still running. stb returns 0 on failure; the last argument is the row length in bytes,
// four per pixel.
bool shot(const char* name) {
    fs::create_directories(OUT);
    tarsk::images::RgbaImage img = tarsk::read_framebuffer();
    return stbi_write_png((OUT / name).c_str(), img.width, img.height, 4, img.pixels.data(), img.width * 4) !=
           0;
}

}  // namespace

// The test is a script run one step per rendered frame. The steps only act and record; nearly all
// checks come after the window has closed, on the recorded values. A step that cannot act yet
// returns without changing `step`, and so is tried again on the next frame.
TEST(StudioGui, DefaultLayoutOverTheVideoEditedByMouseAndSavedByName) {
    gui_test::TempHome home("studio");
    const fs::path clip = home.dir / "clip.mp4";
    ASSERT_TRUE(make_clip(clip, 12));
    auto opened = app::read_path(SAMPLE);
    ASSERT_TRUE(opened) << opened.error().now();

    // Declared outside the window's run so that the final checks can still read the studio's
    // state.
    std::unique_ptr<app::App> a;
    std::vector<tarsk::paint::DrawnText> texts;
    tarsk::NativeOptions options = gui_test::app_window_options(1500, 950);
    options.title = "Velkor studio";
    // Moves the recording out of `opened`, so this may run only once.
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = std::make_unique<app::App>();
        a->about.open = false;
        Recording rec = std::move(opened->recording);
        // An engine speed derived from the speed, so that the default layout holds its display.
        const std::size_t n = rec.time.size();
        // One value for each time of the recording, swinging between 500 and 5500.
        std::vector<double> rpm(n);
        for (std::size_t i = 0; i < n; ++i) rpm[i] = 3000.0 + 2500.0 * std::sin(rec.time[i] * 0.7);
        recording::data::upsert_channel(rec, "rpm", std::move(rpm), std::nullopt, "tr/min");
        a->install_session(std::move(rec));
        a->show_video(VideoLink{std::nullopt, clip.string(), 0.0, false});
        a->cursor = 5.0;
        // Capture is on only during the update and the list is emptied first, so `texts` holds
        // exactly the last drawn frame. Without the clearing, a click could aim at a text that has
        // since gone.
        return [&](ImGuiContext* c) {
            texts.clear();
            tarsk::paint::set_text_capture(&texts);
            a->update(c);
            tarsk::paint::set_text_capture(nullptr);
        };
    };

    // The X identifier of the window, empty until the Open step finds it; pointer moves and typing
    // depend on it.
    std::string window;
    // Whole pixels as text for the command line: 40.6 gives "41".
    auto x = [](float v) { return std::to_string(static_cast<int>(std::lround(v))); };
    auto move_to = [&](float px, float py) {
        return gui_test::xdotool({"mousemove", "--window", window, x(px), x(py)});
    };
    // Aims a few pixels inside the text's origin, or elsewhere through dx and dy. It returns false
    // when the last frame did not draw the text, which the steps use to wait for it.
    auto click_text = [&](std::string_view t, float dx = 4, float dy = 4) {
        const auto* d = find(texts, t);
        if (!d) return false;
        move_to(d->x + dx, d->y + dy);
        return gui_test::xdotool({"click", "1"});
    };
    // Turns an element's `cadre`, given in fractions of the picture, into window pixels. The
    // picture is stored as left, top, right, bottom, and must be set: call this only after the
    // Wait step has passed.
    auto rect_of = [&](std::size_t i) {
        return studio::element_rect({{(*a->studio->picture)[0], (*a->studio->picture)[1]},
                                     {(*a->studio->picture)[2], (*a->studio->picture)[3]}},
                                    a->studio->elements[i].cadre);
    };

    // Steps run in this order. Drag and ResizeDrag repeat for several moves, and Save may jump
    // straight to Done.
    enum class Step {
        Open,
        Wait,
        Press,
        Drag,
        Release,
        CheckMove,
        ResizePress,
        ResizeDrag,
        ResizeRelease,
        CheckResize,
        Name,
        Type,
        Save,
        Default,
        Load,
        Pick,
        Check,
        Done
    };
    Step step = Step::Open;
    // Frames numbered below `wait_until` are skipped, which leaves the application time to handle
    // the last input. `guard` counts the moves of a drag, and later the frames spent waiting for
    // the typed name.
    int wait_until = 0, guard = 0;
    bool default_shot = false, edited_shot = false, reloaded_shot = false, picture_shown = false;
    std::vector<std::string> default_texts;
    std::array<float, 4> gg_before{}, gg_moved{}, gg_resized{};
    studio::Vec2 grab{}, corner{};
    std::vector<records::studio::Element> saved, reloaded;
    std::size_t saved_count = 0;
    const auto started = std::chrono::steady_clock::now();
    tarsk::RunControl control;
    // Frames come as fast as the renderer draws them: the clock bounds the wait, not a frame count.
    control.max_seconds = gui_test::kHangSeconds;
    // On a timeout the steps not reached leave their flags false and their lists empty, and the
    // checks after the run then fail.
    control.stop = [&] {
        return step == Step::Done || std::chrono::steady_clock::now() - started > std::chrono::seconds(120);
    };
    control.after_render = [&](int frame) {
        // Asks for another frame even if nothing changes on screen, since the script advances only
        // when frames are rendered.
        tarsk::request_repaint(ImGui::GetCurrentContext(), 20);
        if (!a || frame < wait_until) return;
        const int gg = 3;  // video, speed, engine speed, G-G, map
        switch (step) {
            case Step::Open: {
                // The search fails until the window is known to the X server, so this step repeats
                // until then.
                auto r = sys::platform::run_program({"xdotool", "search", "--name", "Velkor studio"});
                if (!r || r->exit_code != 0 || r->out.empty()) return;
                // The search prints one identifier per line; the first is kept.
                window = r->out.substr(0, r->out.find('\n'));
                gui_test::xdotool({"windowfocus", "--sync", window});
                a->open_studio();
                step = Step::Wait;
                break;
            }
            case Step::Wait:
                // The video's picture in the studio, and the overlays' texts.
                if (!a->studio_picture || !std::isfinite(a->studio_picture->time) || !a->studio->picture)
                    return;
                if (!find(texts, "Vitesse") || !find(texts, "Régime")) return;
                picture_shown = true;
                // Copied as strings because the next frame empties `texts`.
                for (const auto& t : texts) default_texts.push_back(t.text);
                default_shot = shot("studio-default.png");
                gg_before = a->studio->elements[gg].cadre;
                {
                    // A point 30 % in from the top-left corner lies in the body of the element,
                    // away from the bottom-right corner used for resizing.
                    const auto r = rect_of(gg);
                    grab = {r.min.x + r.width() * 0.3f, r.min.y + r.height() * 0.3f};
                }
                step = Step::Press;
                break;
            case Step::Press:
                move_to(grab.x, grab.y);
                gui_test::xdotool({"mousedown", "1"});
                // The press must be seen by a frame of its own before the pointer moves, or no
                // drag would start from this point.
                wait_until = frame + 3;
                step = Step::Drag;
                guard = 0;
                break;
            case Step::Drag:
                // Towards the left and up, in steps.
                move_to(grab.x - 40.0f * static_cast<float>(guard + 1),
                        grab.y - 15.0f * static_cast<float>(guard + 1));
                wait_until = frame + 2;
                // `guard` runs from 0 to 4, so the offsets go from (−40, −15) to (−200, −75), the
                // total checked at the end.
                if (++guard == 5) step = Step::Release;
                break;
            case Step::Release:
                gui_test::xdotool({"mouseup", "1"});
                wait_until = frame + 3;
                step = Step::CheckMove;
                break;
            case Step::CheckMove:
                gg_moved = a->studio->elements[gg].cadre;
                // Taken from the rectangle as moved, five pixels inside its bottom-right corner,
                // where a drag resizes instead of moving.
                corner = {rect_of(gg).max.x - 5, rect_of(gg).max.y - 5};
                step = Step::ResizePress;
                break;
            case Step::ResizePress:
                move_to(corner.x, corner.y);
                gui_test::xdotool({"mousedown", "1"});
                wait_until = frame + 3;
                step = Step::ResizeDrag;
                guard = 0;
                break;
            case Step::ResizeDrag:
                // Offsets are counted from the press point, not from the previous move, so
                // rounding does not add up: +20, +40, +60, +80 across and half of that down.
                move_to(corner.x + 20.0f * static_cast<float>(guard + 1),
                        corner.y + 10.0f * static_cast<float>(guard + 1));
                wait_until = frame + 2;
                if (++guard == 4) step = Step::ResizeRelease;
                break;
            case Step::ResizeRelease:
                gui_test::xdotool({"mouseup", "1"});
                wait_until = frame + 3;
                step = Step::CheckResize;
                break;
            case Step::CheckResize:
                gg_resized = a->studio->elements[gg].cadre;
                edited_shot = shot("studio-edited.png");
                step = Step::Name;
                break;
            case Step::Name:
                // The name field lies left of "Enregistrer".
                if (!click_text("Enregistrer", -60, 4)) return;
                wait_until = frame + 3;
                step = Step::Type;
                break;
            case Step::Type:
                gui_test::xdotool({"type", "--window", window, "Essai"});
                wait_until = frame + 4;
                step = Step::Save;
                break;
            case Step::Save:
                // The typed keys may take several frames to arrive. If the name never matches, the
                // script gives up; `saved` then stays empty and the test fails.
                if (a->studio->save_name != "Essai") {
                    if (++guard > 200) step = Step::Done;
                    return;
                }
                // The edited layout is copied before the click, as the reference for the reloaded
                // one.
                saved = a->studio->elements;
                if (!click_text("Enregistrer")) return;
                wait_until = frame + 4;
                step = Step::Default;
                break;
            case Step::Default:
                // Counted one step after the save click, once the frames in between have handled
                // it. The default layout then replaces the edited one, so that loading has
                // something to bring back.
                saved_count = a->studio->enregistrees.size();
                if (!click_text("Par défaut")) return;
                wait_until = frame + 4;
                step = Step::Load;
                break;
            case Step::Load:
                if (!click_text("Charger…")) return;
                wait_until = frame + 4;
                step = Step::Pick;
                break;
            case Step::Pick:
                if (!click_text("Essai")) return;
                wait_until = frame + 6;
                step = Step::Check;
                break;
            case Step::Check:
                // Read six frames after the pick, when the loaded layout has replaced the default
                // one.
                reloaded = a->studio->elements;
                reloaded_shot = shot("studio-reloaded.png");
                step = Step::Done;
                break;
            case Step::Done:
                break;
        }
    };
    // Returns only when `stop` says so, so the locals captured by reference above outlive all the
    // callbacks.
    auto result = tarsk::run_native(options, creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(a);
    // The checks below dereference the studio's picture, which the Wait step requires before
    // setting this flag.
    ASSERT_TRUE(picture_shown) << "no video picture in the studio";
    EXPECT_TRUE(default_shot);
    for (const char* t : {"Vitesse", "Régime", "tr/min", "1,5 g", "Cadran · gps_speed_kmh", "Chiffres · rpm",
                          "Diagramme G-G", "Plan du circuit", "Vue vidéo (0°)"})
        EXPECT_NE(std::find(default_texts.begin(), default_texts.end(), t), default_texts.end()) << t;
    // Size of the picture in window pixels, to turn pointer moves into fractions: on a picture
    // 1000 pixels wide, 200 pixels are 0.2 and the tolerance of 0.004 is 4 pixels.
    const float pw = (*a->studio->picture)[2] - (*a->studio->picture)[0];
    const float ph = (*a->studio->picture)[3] - (*a->studio->picture)[1];
    // Moved by (−200, −75) pixels; then resized by (+80, +40).
    EXPECT_NEAR(gg_moved[0], gg_before[0] - 200.0f / pw, 0.004f);
    EXPECT_NEAR(gg_moved[1], gg_before[1] - 75.0f / ph, 0.004f);
    // Moving must leave the width alone, hence the tighter comparison than for the positions.
    EXPECT_FLOAT_EQ(gg_moved[2], gg_before[2]);
    EXPECT_NEAR(gg_resized[2], gg_moved[2] + 80.0f / pw, 0.004f);
    EXPECT_NEAR(gg_resized[3], gg_moved[3] + 40.0f / ph, 0.004f);
    EXPECT_TRUE(edited_shot);
    EXPECT_EQ(saved_count, 1u);
    ASSERT_FALSE(saved.empty());
    // Compares the whole list of elements, not just the one edited.
    EXPECT_EQ(reloaded, saved);
    EXPECT_EQ(a->studio->nom, "Essai");
    EXPECT_TRUE(reloaded_shot);
}

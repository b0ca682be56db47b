/*
 * Runs the application, or a bare ImGui body, in a real window under a frame limit and a clock
 * limit, and turns the framebuffer into PNG files or figures a test can check. Both run functions
 * build their content in a creator, after the toolkit is installed on the context, and hand
 * control to the test's callback after a frame is rendered, which is where shots are taken. The
 * menu driver builds on the body runner and steers it with xdotool, one step at a time, until it
 * stops the run itself.
 */
#include "app_shots.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "app/widgets/petits_outils.hpp"
#include "app_run.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "plot_window/frame.hpp"
#include "recording/data.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace fs = std::filesystem;

namespace gui_test {

namespace {

// The run's bounds: the script's frames, and the clock for every run. False for a frame count
// that stands for a wait.
bool bound(tarsk::RunControl& control, int frames) {
    // Larger counts would be a wait measured in frames, whose length depends on the machine's
    // speed: the run is refused and the test marked as failed.
    if (frames > kScriptFrames) {
        ADD_FAILURE() << frames << " frames: a wait is bounded by the clock (kUntilStopped and a stop)";
        return false;
    }
    control.max_frames = frames;
    control.max_seconds = kHangSeconds;
    return true;
}

}  // namespace

bool run_app(int frames, const std::function<std::unique_ptr<app::App>()>& make,
             const std::function<void(int, app::App&)>& after, const std::function<bool()>& stop) {
    const tarsk::NativeOptions options = app_window_options(1200, 800);
    // Declared outside the creator because the frame and after_render callbacks both use it by
    // reference. It is filled once the toolkit is installed and lives until run_native has
    // returned.
    std::unique_ptr<app::App> a;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = make();
        return [&](ImGuiContext* c) { a->update(c); };
    };
    tarsk::RunControl control;
    if (!bound(control, frames)) return false;
    control.after_render = [&](int frame) { after(frame, *a); };
    if (stop) control.stop = stop;
    return tarsk::run_native(options, creator, control).has_value();
}

bool write_shot(const std::string& name, const tarsk::images::RgbaImage& img) {
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    return stbi_write_png((out / name).c_str(), img.width, img.height, 4, img.pixels.data(), img.width * 4) !=
           0;
}

bool shoot(const std::string& name) {
    return write_shot(name, tarsk::read_framebuffer());
}

// The share of pixels whose red, green or blue differ; alpha is ignored. 2 pixels out of 8 give
// 0.25. Empty or unequal sizes count as wholly different, but only the byte count is compared: a
// 2×3 and a 3×2 picture are still compared pixel by pixel.
double differing_share(const tarsk::images::RgbaImage& a, const tarsk::images::RgbaImage& b) {
    if (a.pixels.empty() || a.pixels.size() != b.pixels.size()) return 1.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4)
        n += a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] ||
             a.pixels[i + 2] != b.pixels[i + 2];
    return static_cast<double>(n) / static_cast<double>(a.pixels.size() / 4);
}

void open_three_graphs(app::App& a, const Recording& rec) {
    open_windows(a, rec,
                 {{WindowKind::Time, {"gps_speed_kmh"}},
                  {WindowKind::Time, {"bno_ax", "bno_ay"}},
                  {WindowKind::Time, {"bno_gx", "bno_gy", "bno_gz"}}});
}

void open_windows(app::App& a, const Recording& rec, const WindowKinds& kinds) {
    const auto colours = plot_window::series_colors();
    plot_window::ouverture::OpenContext ctx{&rec, a.windows, a.next_window_id, colours};
    for (const auto& [kind, channels] : kinds) {
        app::ouverture::open_window_of_kind(ctx, kind, "w");
        // Each channel goes to the window just opened, which must be the last in `a.windows`. The
        // index is used without a test, so every name has to exist in the recording.
        for (const char* n : channels)
            plot_window::accept_dropped_channel(a.windows.back(), rec,
                                                *recording::data::channel_index_exact(rec, n), colours);
    }
}

tarsk::NativeOptions shot_window(float width, float height) {
    tarsk::NativeWindowDescriptor d;
    d.name = "Velkor";
    d.version = app::version_text();
    d.inner_size[0] = width, d.inner_size[1] = height;
    tarsk::NativeOptions options = tarsk::native_options(d);
    options.vsync = false;
    return options;
}

std::expected<void, std::string> run_body(float width, float height, int frames,
                                          const std::function<void()>& body,
                                          const std::function<void(int)>& after,
                                          const std::function<bool()>& stop,
                                          const tarsk::Settings& settings) {
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, settings);
        return [&](ImGuiContext* c) {
            // Set on each frame before the body, so that a language left by an earlier test does
            // not show.
            sys::set_language(sys::Lang::Fr);
            tarsk::theme::apply(c, settings);
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("##shot_body", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoScrollWithMouse);
            body();
            ImGui::End();
        };
    };
    tarsk::RunControl control;
    if (!bound(control, frames)) return std::unexpected(std::string("a wait bounded by frames"));
    control.after_render = after;
    if (stop) control.stop = stop;
    return tarsk::run_native(shot_window(width, height), creator, control);
}

// Drives the menu with the real pointer: finds the X window, right-clicks at `at`, moves down the
// rows until the wanted one is hovered, and shoots its submenu. after() makes at most one step per
// frame, and `wait_until` leaves frames for the events to arrive. A menu found closed during the
// sweep is opened again; one found closed after a shot ends the run.
std::expected<void, std::string> menu_shots(float width, float height, std::pair<float, float> at,
                                            const std::function<void()>& body, std::vector<MenuShot>& shots) {
    std::string window;
    auto move = [&](float x, float y) {
        return xdotool({"mousemove", "--window", window, std::to_string(static_cast<int>(x)),
                        std::to_string(static_cast<int>(y))});
    };
    std::size_t next = 0;
    enum class Step { Find, Open, Sweep, Shoot, Done } step = Step::Find;
    int wait_until = 0;
    float sweep_y = 0;
    auto after = [&](int frame) {
        if (frame < wait_until || step == Step::Done) return;
        ImGuiContext& g = *ImGui::GetCurrentContext();
        const ImGuiWindow* menu = g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack[0].Window;
        switch (step) {
            case Step::Find: {
                const auto found = focus_window("Velkor");
                if (!found) return;
                window = *found;
                step = Step::Open;
                wait_until = frame + 5;
                break;
            }
            case Step::Open:
                if (menu) {
                    step = Step::Sweep;
                    sweep_y = menu->Pos.y + 4;
                } else if (move(at.first, at.second) && xdotool({"click", "3"})) {
                    wait_until = frame + 6;
                }
                break;
            case Step::Sweep:
                if (!menu) {
                    step = Step::Open;
                } else if (g.HoveredId == ImHashStr(shots[next].label.c_str(), 0, menu->ID)) {
                    // The row is recognised by its ImGui id, the hash of the label seeded with the
                    // menu window's id, so the label must match exactly. The 12 frames leave the
                    // submenu time to open.
                    step = Step::Shoot;
                    wait_until = frame + 12;
                } else if (sweep_y > menu->Pos.y + menu->Size.y) {
                    step = Step::Done;  // the row is not there: its shot stays untaken
                    tarsk::request_close(ImGui::GetCurrentContext());
                } else {
                    move(menu->Pos.x + 30, sweep_y);
                    // Steps of 5 px from 4 px below the menu's top; the two frames let the hover
                    // follow the pointer before the next comparison.
                    sweep_y += 5;
                    wait_until = frame + 2;
                }
                break;
            case Step::Shoot:
                // A second popup on the stack is the open submenu; without it nothing is shot and
                // `taken` is false.
                shots[next].taken = g.OpenPopupStack.size() >= 2 && shoot(shots[next].file);
                if (shots[next].taken && menu) {
                    const ImGuiWindow* sub = g.OpenPopupStack[1].Window;
                    // Beyond the toolkit's own overlap of a submenu with its menu's edge.
                    const float slack = g.Style.ItemInnerSpacing.x + 1.0f;
                    // True when the submenu covers its menu sideways by more than `slack`. With a
                    // menu from 100 to 300 and a slack of 5, a submenu starting at 298 does not
                    // count, one from 200 to 400 does.
                    shots[next].over_parent = sub && sub->Pos.x < menu->Pos.x + menu->Size.x - slack &&
                                              sub->Pos.x + sub->Size.x > menu->Pos.x + slack;
                }
                if (++next == shots.size() || !menu) {
                    step = Step::Done;
                    tarsk::request_close(ImGui::GetCurrentContext());
                } else {
                    step = Step::Sweep;
                    // From the top again, so the shots need not follow the order of the rows.
                    sweep_y = menu->Pos.y + 4;
                }
                break;
            case Step::Done:
                break;
        }
    };
    return run_body(width, height, kUntilStopped, body, after, [&] { return step == Step::Done; });
}

std::size_t framebuffer_colours() {
    const tarsk::images::RgbaImage img = tarsk::read_framebuffer();
    std::set<std::uint32_t> seen;
    // Looks at every fifth pixel, so the result is a lower bound: 1200 × 800 gives 192000 samples,
    // and a colour found only on skipped pixels is not counted.
    for (std::size_t i = 0; i + 3 < img.pixels.size(); i += 4 * 5)
        seen.insert(img.pixels[i] << 16 | img.pixels[i + 1] << 8 | img.pixels[i + 2]);
    return seen.size();
}

fs::path sample_path() {
    return fs::path(VELKOR_SOURCE_DIR) / "samples" / "sample_run.csv";
}

std::unique_ptr<app::App> sample_app() {
    auto a = std::make_unique<app::App>(sample_path());
    a->about.open = false;
    // The sample is read on a worker: taken before the first frame, so that a test's steps at
    // fixed frames find it however busy the machine is.
    while (a->poll_pending_open()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return a;
}

}  // namespace gui_test

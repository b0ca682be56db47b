#pragma once
// The program's own state and frame drawn in this process under the virtual X server, with a
// hook after each rendered frame, so that screenshots of the real window can be kept.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/mod.hpp"
#include "support/temp_home.hpp"
#include "tarsk.hpp"
#include "waits.hpp"

namespace gui_test {

// A fresh HOME for the run, put back afterwards.
struct ShotHome : test_support::TempHome {
    explicit ShotHome(const std::string& name) : test_support::TempHome("gui-" + name) {}
};

// Runs `frames` frames (at most kScriptFrames; kUntilStopped: until `stop`) of an App made by
// `make`, within kHangSeconds; `after(frame, app)` runs after each rendered frame. False when the
// window could not be opened or the frame count is one of a wait.
bool run_app(int frames, const std::function<std::unique_ptr<app::App>()>& make,
             const std::function<void(int, app::App&)>& after, const std::function<bool()>& stop = {});
// The frame buffer written as a PNG in the screenshot folder; true when written.
bool shoot(const std::string& name);
// A picture written as a PNG in the screenshot folder; true when written.
bool write_shot(const std::string& name, const tarsk::images::RgbaImage& img);
// Share of the pixels whose colour differs between two pictures of one size (1 when the sizes differ).
double differing_share(const tarsk::images::RgbaImage& a, const tarsk::images::RgbaImage& b);
// One window of each kind, in order, with the named channels of `rec` dropped on it.
using WindowKinds = std::vector<std::pair<WindowKind, std::vector<const char*>>>;
void open_windows(app::App& a, const Recording& rec, const WindowKinds& kinds);
// Three time graphs of the sample (one, two and three curves): the frame tests' busy layout.
void open_three_graphs(app::App& a, const Recording& rec);

// Options of a shot's window: the program's name, the inner size given, no vertical sync.
tarsk::NativeOptions shot_window(float width, float height);
// Runs `frames` frames (as run_app counts them) of a window of the given inner size whose whole area, one
// borderless toolkit window in French under the default theme (or `settings`'), draws `body`; `after(frame)`
// runs after each rendered frame. The error of the event loop, if any.
std::expected<void, std::string> run_body(float width, float height, int frames,
                                          const std::function<void()>& body,
                                          const std::function<void(int)>& after,
                                          const std::function<bool()>& stop = {},
                                          const tarsk::Settings& settings = {});
// A row of a context menu to hover (its toolkit label, "###" id included), and the file the
// screenshot with its submenu open goes to; `taken` once written.
struct MenuShot {
    std::string label;
    std::string file;
    bool taken = false;
    bool over_parent = false;  // the submenu covers part of the menu, past the edge they share
};
// Runs `body` as run_body does; the X server's pointer right-clicks at `at` to open the context
// menu, then hovers each row of `shots` in turn down the menu, and shoots once its submenu is open.
std::expected<void, std::string> menu_shots(float width, float height, std::pair<float, float> at,
                                            const std::function<void()>& body, std::vector<MenuShot>& shots);
// Distinct colours among every fifth pixel of the frame buffer (0 when it cannot be read).
std::size_t framebuffer_colours();
// The sample run shipped with the sources.
std::filesystem::path sample_path();
// The application started on the sample, its about box closed and the sample read: run_app's
// usual `make`.
std::unique_ptr<app::App> sample_app();

}  // namespace gui_test

#pragma once
// Framework set-up, native window options, repaint requests and the shared text operations.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fonts.hpp"
#include "images.hpp"
#include "theme.hpp"

struct ImGuiContext;

namespace tarsk {

// What a widget drew and how the pointer and keyboard interacted with it this frame.
struct Response {
    unsigned id = 0;
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    bool hovered = false;
    bool clicked = false;
    bool changed = false;
    bool enabled = true;
};

// Sets up a GUI context: fonts, image loaders, theme. Once per context, before the first frame.
void install(ImGuiContext* ctx, const Settings& settings);
// Releases what the framework keeps for a context (call before destroying it).
void uninstall(ImGuiContext* ctx);

// Before the toolkit's new frame: bakes fonts asked for; true when the atlas must be uploaded again.
bool prepare_frame(ImGuiContext* ctx);
// Ends the framework's part of a frame (shadows); call before the toolkit renders.
void finish_frame();

// Asks the event loop for another frame after this many milliseconds (0: at once).
void request_repaint(ImGuiContext* ctx, int after_ms = 0);
// Asks the event loop for another frame at an instant of the steady clock (at once when past).
void request_repaint_at(ImGuiContext* ctx, std::chrono::steady_clock::time_point at);
// Milliseconds until the earliest repaint asked for, or -1; clears the request.
int take_repaint_request(ImGuiContext* ctx);
// Whether the request taken last asked for a frame (a timer or a running task, not input).
bool frame_was_requested(ImGuiContext* ctx);

// Asks the event loop to close the window once the current frame is done.
void request_close(ImGuiContext* ctx);
// Whether a close was asked for; clears the request.
bool take_close_request(ImGuiContext* ctx);
// While held, a close (`request_close`, the window's own close button or the window manager's
// request) does not end the event loop: it is noted for `take_held_close`, so that the program
// asks first.
void hold_close(ImGuiContext* ctx, bool held);
bool close_is_held(ImGuiContext* ctx);
// Whether a close came while held since the last call; clears it.
bool take_held_close(ImGuiContext* ctx);
// The event loop's note of a close that came while held.
void note_held_close(ImGuiContext* ctx);

// Points to pixels under the current zoom.
float pts(float points);

struct NativeWindowDescriptor {
    std::string name;
    std::string version;
    std::optional<std::vector<std::uint8_t>> icon;  // PNG
    float inner_size[2] = {1200, 800};
    float min_inner_size[2] = {720, 480};
};

struct NativeOptions {
    std::string title;
    std::string app_id;
    float inner_size[2] = {800, 600};
    float min_inner_size[2] = {0, 0};
    bool resizable = true;
    bool decorated = true;
    bool fullscreen = false, maximized = false, transparent = false, always_on_top = false;
    bool vsync = true;
    std::optional<images::RgbaImage> icon;
};

NativeOptions native_options(const NativeWindowDescriptor& d);

// The per-frame update the application hands to the event loop.
using FrameFn = std::function<void(ImGuiContext*)>;
// Called once the window and its GL context exist; returns the per-frame update.
using CreatorFn = std::function<FrameFn(ImGuiContext*)>;

struct RunControl {
    // Tests: a fixed script's length in frames (a short script of synchronous steps, never a wait
    // for a worker), and the clock's bound on a run that waits (long enough that only a hang meets it).
    int max_frames = -1;
    double max_seconds = -1;
    std::function<void(int frame)> after_render;  // after each frame was rendered, before the swap
    std::function<bool()> stop;                   // checked whenever the loop wakes (tests)
    bool whole_frames = false;                    // every frame drawn whole and swapped (tests)
    bool every_fill = false;                      // redundant fills drawn too (tests)
};

// Mesa's software renderer held to a few threads (LP_NUM_THREADS, unless the user set it), before
// the first window of the process opens.
void limit_software_renderer_threads();

// Opens the window (OpenGL 3.3), runs the event loop until the window is closed.
std::expected<void, std::string> run_native(const NativeOptions& options, CreatorFn creator,
                                            RunControl control = {});

// Wakes the event loop from another thread (it then checks `RunControl::stop`).
void wake_event_loop();
// The last frame the running window handed to the window system: when its building started and
// when its swap or copy returned (a frame drawn in part may be shown after the next one is built).
struct Presented {
    std::chrono::steady_clock::time_point built, shown;
};
// None before the first.
std::optional<Presented> last_present();
// Input taken from the window system that no frame has fed to the toolkit yet (tests).
bool input_pending();

// The current frame buffer as read back from the GL context, top row first.
images::RgbaImage read_framebuffer();
// The lower-left width × height pixels of the bound read frame buffer, top row first.
images::RgbaImage read_pixels(int width, int height);
// The title and minimum size that the window system holds for the running window.
std::string native_window_title();
std::pair<int, int> native_window_min_size();
std::pair<int, int> native_window_size();

// Text and separator operations.
Response section_heading(std::string_view text);
Response note_label(std::string_view text);
Response caption(std::string_view text);
Response strong_label(std::string_view text);
void bar_separator();
void horizontal_rule();

// Text in a colour and font, never used as a format string.
void text_coloured(std::string_view text, Rgba colour);
void text_in(fonts::FontId font, Rgba colour, std::string_view text);

}  // namespace tarsk

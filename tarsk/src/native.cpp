// The native window and event loop: GLFW, OpenGL 3.3 and the toolkit's back ends.
#include <GL/gl.h>
#include <GL/glext.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "damage.hpp"
#include "first_pass.hpp"
#include "fonts.hpp"
#include "frame_pace.hpp"
#include "frame_target.hpp"
#include "imgui.h"
#include "imgui_impl_glfw.h"
#include "imgui_impl_opengl3.h"
#include "imgui_internal.h"
#include "input_feed.hpp"
#include "input_queue.hpp"
#include "native_frames.hpp"
#include "system/file_bytes.hpp"
#include "system/jobs.hpp"
#include "system/platform.hpp"
#include "system/platform_threads.hpp"
#include "tarsk.hpp"

// After the framework headers: X11 defines macros such as None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The X11 accessors of GLFW (its native header also wants the XRandR headers).
extern "C" Display* glfwGetX11Display(void);
extern "C" Window glfwGetX11Window(GLFWwindow* window);
// Xlib's hook on the decoding of an event off the wire (from Xlibint.h, which C++ does not take).
extern "C" {
union _xEvent;
using WireToEventFn = Bool (*)(Display*, XEvent*, _xEvent*);
WireToEventFn XESetWireToEvent(Display*, int, WireToEventFn);
}

namespace tarsk {

namespace {
GLFWwindow* g_window = nullptr;
std::uint64_t g_context_serial = 0;  // of the running window's GL context, 0 for none
std::uint64_t g_contexts_made = 0;
std::string g_glfw_error;
std::optional<Presented> g_last_present;

void on_glfw_error(int, const char* description) {
    g_glfw_error = description ? description : "GLFW error";
}

// The window's input, queued by the callbacks and fed to the toolkit one transition per frame.
input::InputQueue g_input;
input::Pointer g_pointer;
bool g_woken = false;                    // an event of the window system arrived since the last frame
std::atomic<bool> g_wake_posted{false};  // a worker or another thread woke the loop

// The X server's time and place of each button event of the window, noted as Xlib decodes it. A
// slow frame reads many events at once: the time GLFW hands them over says nothing of when the
// buttons moved, and double clicks are told from these times.
struct ButtonStamp {
    unsigned button = 0;  // X's numbering: 1 left, 2 middle, 3 right, 4 to 7 the wheel, 8 on
    bool down = false;
    double t = 0;
    float x = 0, y = 0;
};
std::deque<ButtonStamp> g_stamps;
WireToEventFn g_wire_press = nullptr, g_wire_release = nullptr;
Window g_x_window = 0;
std::optional<double> g_server_time_base;  // server milliseconds to the glfwGetTime clock

Bool on_wire_button(Display* d, XEvent* re, _xEvent* wire) {
    // The wire event's first byte is its type (the top bit marks a sent one).
    const bool press = (reinterpret_cast<const unsigned char*>(wire)[0] & 0x7f) == ButtonPress;
    const WireToEventFn next = press ? g_wire_press : g_wire_release;
    if (!next) return False;
    const Bool kept = next(d, re, wire);
    if (kept && (re->type == ButtonPress || re->type == ButtonRelease) && re->xbutton.window == g_x_window) {
        const double ms = static_cast<double>(re->xbutton.time);
        if (!g_server_time_base) g_server_time_base = glfwGetTime() - ms / 1000.0;
        g_stamps.push_back({re->xbutton.button, re->type == ButtonPress, ms / 1000.0 + *g_server_time_base,
                            static_cast<float>(re->xbutton.x), static_cast<float>(re->xbutton.y)});
        if (g_stamps.size() > 256) g_stamps.pop_front();
    }
    return kept;
}

void watch_button_times(GLFWwindow* window) {
    Display* d = glfwGetX11Display();
    g_x_window = glfwGetX11Window(window);
    g_stamps.clear();
    g_server_time_base.reset();
    if (!d || !g_x_window) return;
    g_wire_press = XESetWireToEvent(d, ButtonPress, on_wire_button);
    g_wire_release = XESetWireToEvent(d, ButtonRelease, on_wire_button);
}

void unwatch_button_times() {
    Display* d = glfwGetX11Display();
    if (d && g_wire_press) XESetWireToEvent(d, ButtonPress, g_wire_press);
    if (d && g_wire_release) XESetWireToEvent(d, ButtonRelease, g_wire_release);
    g_wire_press = g_wire_release = nullptr;
    g_x_window = 0;
    g_stamps.clear();
}

// The noted time and place of the button event GLFW reports now; the wheel's and unmatched
// notes before it are passed over.
std::optional<ButtonStamp> take_stamp(int glfw_button, bool down) {
    const unsigned x_button = glfw_button == GLFW_MOUSE_BUTTON_LEFT     ? 1
                              : glfw_button == GLFW_MOUSE_BUTTON_MIDDLE ? 2
                              : glfw_button == GLFW_MOUSE_BUTTON_RIGHT
                                  ? 3
                                  : static_cast<unsigned>(glfw_button) + 5;
    while (!g_stamps.empty()) {
        const ButtonStamp s = g_stamps.front();
        g_stamps.pop_front();
        if (s.button == x_button && s.down == down) return s;
    }
    return std::nullopt;
}

void post_wake() {
    g_wake_posted.store(true);
    glfwPostEmptyEvent();
}

// A move comes through the input queue alone: a frame of moves that changes nothing settles at once.
void on_cursor_pos(GLFWwindow*, double x, double y) {
    g_input.mouse_move(static_cast<float>(x), static_cast<float>(y), glfwGetTime());
}
void on_cursor_enter(GLFWwindow* w, int entered) {
    g_woken = true;
    if (entered) return;
    // A drag goes on outside the window; a free pointer that left hovers nothing.
    for (int b = 0; b < 5; ++b)
        if (glfwGetMouseButton(w, b) == GLFW_PRESS) return;
    g_input.mouse_move(-3.0e38f, -3.0e38f, glfwGetTime());
}
void on_mouse_button(GLFWwindow*, int button, int action, int) {
    const bool down = action == GLFW_PRESS;
    if (const auto s = take_stamp(button, down))
        g_input.mouse_button(button, down, s->t, std::pair{s->x, s->y});
    else
        g_input.mouse_button(button, down, glfwGetTime());
    g_woken = true;
}
void on_scroll(GLFWwindow*, double dx, double dy) {
    g_input.wheel(static_cast<float>(dx), static_cast<float>(dy), glfwGetTime());
    g_woken = true;
}
void on_key(GLFWwindow*, int key, int, int action, int) {
    if (action == GLFW_REPEAT) {
        // A held key repeats through the toolkit's own timing; a typed character still comes.
        g_woken = true;
        return;
    }
    g_input.key(key, action == GLFW_PRESS, glfwGetTime());
    g_woken = true;
}
void on_char(GLFWwindow*, unsigned int c) {
    g_input.character(c, glfwGetTime());
    g_woken = true;
}
void on_focus(GLFWwindow*, int focused) {
    g_input.focus(focused != 0, glfwGetTime());
    g_woken = true;
}
bool g_exposed = false;  // the window system asked for the window's pixels again
bool g_in_part = false;  // frames are drawn in part
const std::unique_ptr<FrameTarget>* g_target = nullptr;  // where, while the window runs
long g_drawn_pixels = 0;                                 // by the last frame
bool g_show_at_once = false;         // the frame being built asked to be shown as soon as drawn
unsigned long g_frame_requests = 0;  // to the X server, by the last frame until its drawing was issued

// The requests sent so far on the window's connection to the X server.
unsigned long requests_sent() {
    Display* d = glfwGetX11Display();
    return d ? XNextRequest(d) : 0;
}
void on_window_change(GLFWwindow*) {
    g_exposed = true;
    g_woken = true;
}
// The window's size and its framebuffer's, as the window system last reported them: read from
// its events, never asked for each frame (each question is a round trip to the X server).
int g_window_w = 0, g_window_h = 0, g_buffer_w = 0, g_buffer_h = 0;
void on_window_size(GLFWwindow*, int w, int h) {
    g_window_w = w;
    g_window_h = h;
    g_woken = true;
}
void on_framebuffer_size(GLFWwindow*, int w, int h) {
    g_buffer_w = w;
    g_buffer_h = h;
    g_woken = true;
}

// The pointer shapes the toolkit asks for (GLFW 3.3 has no diagonal, move or forbidden ones).
struct Cursors {
    GLFWcursor* shapes[ImGuiMouseCursor_COUNT] = {};

    void make() {
        shapes[ImGuiMouseCursor_Arrow] = glfwCreateStandardCursor(GLFW_ARROW_CURSOR);
        shapes[ImGuiMouseCursor_TextInput] = glfwCreateStandardCursor(GLFW_IBEAM_CURSOR);
        shapes[ImGuiMouseCursor_ResizeNS] = glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
        shapes[ImGuiMouseCursor_ResizeEW] = glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
        shapes[ImGuiMouseCursor_Hand] = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
    }
    void free() {
        for (GLFWcursor*& c : shapes) {
            if (c) glfwDestroyCursor(c);
            c = nullptr;
        }
    }
    // The shape the toolkit asks for, set each frame as the GLFW back end does: one request
    // awaiting no reply. (Set only when it changed, a video's steps while paused were seen to
    // stall.)
    void follow(GLFWwindow* window) {
        const ImGuiIO& io = ImGui::GetIO();
        if (io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) return;
        const ImGuiMouseCursor want = io.MouseDrawCursor ? ImGuiMouseCursor_None : ImGui::GetMouseCursor();
        if (want == ImGuiMouseCursor_None) {
            glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
            return;
        }
        GLFWcursor* c = want >= 0 && want < ImGuiMouseCursor_COUNT ? shapes[want] : nullptr;
        glfwSetCursor(window, c ? c : shapes[ImGuiMouseCursor_Arrow]);
        glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    }
};
Cursors g_cursors;
double g_frame_time = 0;  // when the last frame started, on the glfwGetTime clock

// What the GLFW back end's frame start does, without its questions to the X server: the display's
// size from the window's events, the time step, the pointer's shape (the input comes from the
// queue).
void start_platform_frame(GLFWwindow* window) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(g_window_w), static_cast<float>(g_window_h));
    if (g_window_w > 0 && g_window_h > 0)
        io.DisplayFramebufferScale = ImVec2(static_cast<float>(g_buffer_w) / static_cast<float>(g_window_w),
                                            static_cast<float>(g_buffer_h) / static_cast<float>(g_window_h));
    const double now = glfwGetTime();
    io.DeltaTime =
        g_frame_time > 0 && now > g_frame_time ? static_cast<float>(now - g_frame_time) : 1.0f / 60.0f;
    g_frame_time = now;
    g_cursors.follow(window);
    std::memset(io.NavInputs, 0, sizeof(io.NavInputs));
}

// The pictures made through the toolkit never change once uploaded: each GL name has the
// version of its latest upload (a name freed and made again gets a new one); so do the program's
// own textures announced after each change.
std::unordered_map<GLuint, std::uint64_t> g_texture_versions;
std::uint64_t g_texture_uploads = 0;
std::unordered_set<GLuint> g_opaque_textures;  // announced with every texel opaque

bool opaque_texture(ImTextureID id) {
    return g_opaque_textures.contains(static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id)));
}

ImTextureID gl_create(const images::RgbaImage& img, void*) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    g_texture_versions[tex] = ++g_texture_uploads;
    g_opaque_textures.erase(tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 img.pixels.data());
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex));
}

void gl_destroy(ImTextureID id, void*) {
    GLuint tex = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
    g_texture_versions.erase(tex);
    g_opaque_textures.erase(tex);
    glDeleteTextures(1, &tex);
}

// A debug line on standard error for each frame shown (VELKOR_LOG_PRESENTS=1), for the frame-rate
// benchmark's check: when it was shown, its writes to the window (0: nothing new), the pixels
// drawn, and the microseconds spent building it, issuing its drawing and showing it.
struct PresentLog {
    using Clock = std::chrono::steady_clock;
    bool on = false;
    static long us(Clock::duration d) {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    }
    void line(std::size_t writes, long pixels, long build_us, long draw_us,
              Clock::time_point shown_from) const {
        if (!on) return;
        const auto now = Clock::now();
        const long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
        std::fprintf(stderr, "present %ld %zu %ld %ld %ld %ld\n", ns, writes, pixels, build_us, draw_us,
                     us(now - shown_from));
    }
};

// A rectangle more read back and put on the window costs about as long as this many pixels more.
constexpr long kCopyPixels = 65536;

// Frames on a software renderer: only the rectangles whose pixels change are drawn, into the
// program's own frame buffer, which keeps the whole picture at any window size, and only they are
// shown on the window (`FrameTarget`). A graphics card draws whole frames faster than this
// bookkeeping saves, and keeps its swap and its vertical sync.
struct Presenter {
    std::unique_ptr<FrameTarget> target;  // set when frames are drawn in part
    std::optional<FirstPass> first;       // painted before the rest on a software renderer
    damage::Tracker tracker;
    bool every_fill = false;  // no fill left out, however redundant (tests)
    bool software = false;    // the renderer draws on the processor

    void start(GLFWwindow* window, bool in_part) {
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        software = renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe"));
        if (software) first.emplace();
        if (first && !first->ready()) first.reset();
        // Mesa's HUD (GALLIUM_HUD) counts and draws frames at swaps only: with it, whole frames.
        const char* hud = std::getenv("GALLIUM_HUD");
        if (!in_part || (hud && *hud) || !software) return;
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        target =
            FrameTarget::open(glfwGetX11Display(), glfwGetX11Window(window), std::max(w, 1), std::max(h, 1));
    }

    static std::optional<std::uint64_t> version(ImTextureID id) {
        if (id == ImGui::GetIO().Fonts->TexID) return 0;  // a new atlas redraws everything
        auto it = g_texture_versions.find(static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id)));
        if (it == g_texture_versions.end()) return std::nullopt;
        return it->second;
    }

    // A frame made ready to draw: all of it (its fills that change nothing left out until
    // `skipped` is restored), or what lies inside the rectangles that changed (none when nothing
    // did). Made before the frame before it is shown, so that the renderer's threads finish that
    // one meanwhile.
    struct Prepared {
        damage::Frame frame;
        damage::SkippedFills skipped;
        std::optional<damage::Inside> inside;
        int w = 0, h = 0;
        bool exposed = false;  // the window lost its pixels: all of them shown again
        long us = 0;           // spent making it
    };

    int prepared_w = 0, prepared_h = 0;  // the size of the last frame prepared

    Prepared prepare(int w, int h, bool fonts_changed) {
        const auto from = PresentLog::Clock::now();
        Prepared p;
        p.w = w;
        p.h = h;
        ImDrawData* dd = ImGui::GetDrawData();
        const ImVec4 c = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        const ImU32 clear = ImGui::ColorConvertFloat4ToU32(ImVec4(c.x, c.y, c.z, 1.0f));
        const bool plain = dd->DisplayPos.x == 0 && dd->DisplayPos.y == 0 && dd->FramebufferScale.x == 1 &&
                           dd->FramebufferScale.y == 1;
        damage::Frame& f = p.frame;
        // Pixels the window system lost are all shown again. At a new size they are in the frame
        // buffer still; at the same size (the window uncovered, mapped again) the frame is drawn
        // whole too, so that what the window shows then is a whole frame's picture.
        p.exposed = std::exchange(g_exposed, false);
        const bool same_size = w == prepared_w && h == prepared_h;
        prepared_w = w, prepared_h = h;
        if (target && plain) {
            // A new font atlas, or a frame buffer to be made larger: all again.
            if (fonts_changed || !target->fits(w, h) || (p.exposed && same_size)) tracker.invalidate();
            f = tracker.update(*dd, w, h, clear, version);
        } else {
            tracker.invalidate();
        }
        if (f.full || !f.rects.empty()) {
            // Fills that change no pixel are left out: the software renderer would blend most of
            // the window again for nothing.
            if (plain && !every_fill) {
                const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
                p.skipped = damage::skip_unseen_fills(
                    *dd, w, h, clear, {atlas.TexID, atlas.TexUvWhitePixel, opaque_texture},
                    f.full ? std::vector<damage::Rect>{} : f.rects, first.has_value());
            }
            if (!f.full) {
                p.inside.emplace(*dd, f.rects, h);
                p.skipped.restore();  // the part holds copies
            }
        }
        p.us = PresentLog::us(PresentLog::Clock::now() - from);
        return p;
    }

    int issued_w = 0, issued_h = 0;  // the size of the last frame drawn whole

    // Draw data drawn into the top rows of a frame buffer `rows` pixels high.
    static void render(ImDrawData* dd, int rows) {
        const float shown = dd->DisplaySize.y;
        dd->DisplaySize.y = static_cast<float>(rows) / dd->FramebufferScale.y;
        ImGui_ImplOpenGL3_RenderDrawData(dd);
        dd->DisplaySize.y = shown;
    }

    // Clears and draws a prepared frame: all of it, or the rectangles that changed, all of them in
    // one pass.
    void issue(Prepared& p) {
        const damage::Frame& f = p.frame;
        if (!f.full && f.rects.empty()) return;  // no pixel changes
        if (target && !target->bind(p.w, p.h)) {
            // No larger frame buffer: whole frames on the window's from now on.
            target.reset();
            g_in_part = false;
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        const int rows = target ? target->height() : p.h;
        const ImVec4 c = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        glViewport(0, 0, p.w, rows);
        if (f.full) {
            // The whole buffer: the renderer's quickest clear (what lies beyond the display is
            // drawn before it is shown).
            glClearColor(c.x, c.y, c.z, 1.0f);
            glDisable(GL_SCISSOR_TEST);
            glClear(GL_COLOR_BUFFER_BIT);
            if (!target && software && (p.w != issued_w || p.h != issued_h)) populate_new_buffer(p.w, p.h);
            issued_w = p.w, issued_h = p.h;
            if (first) first->draw(p.skipped.first(), p.w, rows);
            render(ImGui::GetDrawData(), rows);
            p.skipped.restore();
            return;
        }
        // The rectangles cleared and the fills painted first, in one draw.
        const ImU32 clear = ImGui::ColorConvertFloat4ToU32(ImVec4(c.x, c.y, c.z, 1.0f));
        std::vector<damage::FirstPaint> paints;
        for (const damage::Rect& r : f.rects) paints.push_back({r, clear});
        paints.insert(paints.end(), p.skipped.first().begin(), p.skipped.first().end());
        if (first) {
            first->draw(paints, p.w, rows);
        } else {
            glClearColor(c.x, c.y, c.z, 1.0f);
            glEnable(GL_SCISSOR_TEST);
            for (const damage::Rect& r : f.rects) {
                glScissor(r.x0, rows - r.y1, r.x1 - r.x0, r.y1 - r.y0);
                glClear(GL_COLOR_BUFFER_BIT);
            }
            glDisable(GL_SCISSOR_TEST);
        }
        if (ImDrawData* part = p.inside->data()) render(part, rows);
    }

    // At a new size the software renderer's window buffer (whole frames) is made anew, in a shared
    // memory segment whose pages would fault one by one as its threads clear it (tens of
    // milliseconds a frame on a virtual machine): they are mapped in one request first, the clear
    // being queued still. Its rows and columns are rounded up to the renderer's 64-pixel tiles.
    static void populate_new_buffer(int w, int h) {
        const auto tiles = [](int n) { return static_cast<std::size_t>((n + 63) / 64 * 64); };
        const std::size_t least = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
        sys::platform::populate_shared_segments(least, tiles(w) * tiles(h) * 4);
    }

    // Pixels cleared and drawn again by the frame `draw` returned.
    static long drawn_pixels(const damage::Frame& f, int w, int h) {
        if (f.full) return static_cast<long>(w) * h;
        long n = 0;
        for (const damage::Rect& r : f.rects) n += r.area();
        return n;
    }

    // Shows what `draw` drew: the swap of a whole frame, or what changed put on the window (all of
    // it after an exposure), on screen when it returns if `taken`.
    void show(GLFWwindow* window, const damage::Frame& f, int w, int h, bool exposed, bool taken) {
        if (!target) {
            glfwSwapBuffers(window);
            return;
        }
        if (f.full || exposed) {
            target->show({{0, 0, w, h}}, taken);
            return;
        }
        // Neighbours in one put.
        target->show(damage::copies_of(f.rects, kCopyPixels), taken);
    }

    // A frame drawn in part and not shown yet. Its read back waits for the renderer's threads to
    // finish it; held until the next frame is built, it is finished meanwhile.
    struct Held {
        damage::Frame frame;
        int w = 0, h = 0;
        bool exposed = false;
        long build_us = 0, draw_us = 0;  // its building and the issue of its drawing
        PresentLog::Clock::time_point built_from;
    };
    std::optional<Held> held;

    // After `draw`: a whole-frame path shows at once; the partial path sends the drawing to the
    // renderer's threads and holds the frame, unless it is to be shown `at_once` (a picture timed to
    // its instant: held, it would wait for the next frame's building).
    void present(GLFWwindow* window, damage::Frame f, int w, int h, bool exposed,
                 PresentLog::Clock::time_point built_from, long build_us, long draw_us, const PresentLog& log,
                 bool at_once) {
        if (target) {
            glFlush();
            held = Held{std::move(f), w, h, exposed, build_us, draw_us, built_from};
            if (at_once) show_held(window, log, true);
            return;
        }
        const auto shown_from = PresentLog::Clock::now();
        show(window, f, w, h, exposed, false);
        g_last_present = Presented{built_from, PresentLog::Clock::now()};
        log.line(1, static_cast<long>(w) * h, build_us, draw_us, shown_from);
    }

    // Shows the held frame (at the size it was drawn at, whatever the window's now: the next frame
    // comes at the new one); on screen when it returns if `taken` (a picture timed to its instant).
    void show_held(GLFWwindow* window, const PresentLog& log, bool taken = false) {
        if (!held) return;
        const Held f = std::move(*held);
        held.reset();
        const auto shown_from = PresentLog::Clock::now();
        show(window, f.frame, f.w, f.h, f.exposed, taken);
        g_last_present = Presented{f.built_from, PresentLog::Clock::now()};
        log.line(f.frame.full || f.exposed ? 1 : f.frame.rects.size(), drawn_pixels(f.frame, f.w, f.h),
                 f.build_us, f.draw_us, shown_from);
    }
};

using Clock = std::chrono::steady_clock;

// The primary monitor's refresh rate.
FramePace display_pace() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    return FramePace::at_refresh(mode ? mode->refreshRate : 0);
}

// The pace of whole frames on the software renderer: at the display's refresh rate.
FramePace whole_frame_pace(bool software) {
    return software ? display_pace() : FramePace{};
}

// Events taken as they come until `pace` lets the next frame start.
void hold(const FramePace& pace) {
    for (double now = glfwGetTime(); pace.holds(now); now = glfwGetTime())
        glfwWaitEventsTimeout(pace.not_before() - now);
}

// The window and its GL context, current on this thread.
std::expected<GLFWwindow*, std::string> open_window(const NativeOptions& o) {
    glfwSetErrorCallback(on_glfw_error);
    if (!glfwInit()) return std::unexpected(g_glfw_error.empty() ? "GLFW could not start" : g_glfw_error);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_RESIZABLE, o.resizable ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, o.decorated ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_MAXIMIZED, o.maximized ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, o.always_on_top ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, o.transparent ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, o.app_id.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, o.app_id.c_str());
    GLFWwindow* window =
        glfwCreateWindow(static_cast<int>(o.inner_size[0]), static_cast<int>(o.inner_size[1]),
                         o.title.c_str(), nullptr, nullptr);
    if (!window) {
        std::string e = g_glfw_error.empty() ? "the window could not be created" : g_glfw_error;
        glfwTerminate();
        return std::unexpected(e);
    }
    g_window = window;
    g_context_serial = ++g_contexts_made;
    if (o.min_inner_size[0] > 0 || o.min_inner_size[1] > 0)
        glfwSetWindowSizeLimits(window, static_cast<int>(o.min_inner_size[0]),
                                static_cast<int>(o.min_inner_size[1]), GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (o.icon && o.icon->width > 0) {
        GLFWimage icon{o.icon->width, o.icon->height, const_cast<unsigned char*>(o.icon->pixels.data())};
        glfwSetWindowIcon(window, 1, &icon);
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(o.vsync ? 1 : 0);
    return window;
}

// The toolkit's context on the window: its back ends, the input callbacks, fonts and textures.
ImGuiContext* start_toolkit(GLFWwindow* window) {
    IMGUI_CHECKVERSION();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    // The back end keeps the clipboard; the display size, time and pointer shape are set at each
    // frame's start (`start_platform_frame`), the input goes through the queue.
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    g_input = {};
    g_pointer = {};
    watch_button_times(window);
    glfwSetCursorPosCallback(window, on_cursor_pos);
    glfwSetCursorEnterCallback(window, on_cursor_enter);
    glfwSetMouseButtonCallback(window, on_mouse_button);
    glfwSetScrollCallback(window, on_scroll);
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_char);
    glfwSetWindowFocusCallback(window, on_focus);
    glfwSetWindowRefreshCallback(window, on_window_change);
    glfwGetWindowSize(window, &g_window_w, &g_window_h);
    glfwGetFramebufferSize(window, &g_buffer_w, &g_buffer_h);
    glfwSetWindowSizeCallback(window, on_window_size);
    glfwSetFramebufferSizeCallback(window, on_framebuffer_size);
    g_frame_time = 0;
    g_cursors.make();
    ImGui_ImplOpenGL3_Init("#version 330");
    // A size first met after start-up is baked without stopping the frames.
    fonts::set_background_bakes(ctx, true);
    images::set_texture_backend({gl_create, gl_destroy, nullptr});
    return ctx;
}

// Frames of pointer moves alone, no button held, after a few such frames in a row that changed
// nothing: one every three display refreshes at most (moves that change what is shown each get
// their frame). The frame then takes every move queued meanwhile and acts at the latest one; a
// button, key, wheel turn, wake or asked repaint starts it at once.
struct MovePace {
    static constexpr int kQuietFrames = 3;
    double period = 1.0 / 60;
    double started = -1;  // the last frame's start
    int quiet = 0;        // frames in a row up to it that came of moves alone and changed nothing

    static constexpr int kQuietPeriods = 3;
    double not_before() const { return quiet >= kQuietFrames ? started + kQuietPeriods * period : started; }
    // Waits while only moves are queued and their frame's time has not come (or `until`).
    void hold(double until, const std::function<void()>& before_sleep) const {
        bool slept = false;
        for (double now = glfwGetTime(); now < std::min(not_before(), until); now = glfwGetTime()) {
            if (!g_input.only_moves() || g_woken || g_wake_posted.load() || ImGui::IsAnyMouseDown()) return;
            if (!slept) before_sleep();
            slept = true;
            glfwWaitEventsTimeout(std::min(not_before(), until) - now);
        }
    }
};

// Events taken at once while anything moves, otherwise waited for until the next asked repaint;
// moves alone wait for their frame's time (`moves`); then, after a whole frame, until `pace` lets
// the next one start.
void take_events(ImGuiContext* ctx, int frame, bool scripted, bool settle, const FramePace& pace,
                 const MovePace& moves, const std::function<void()>& before_sleep) {
    const int wait_ms = take_repaint_request(ctx);
    g_woken = false;
    if (frame < 3 || wait_ms == 0 || scripted || settle || g_input.pending()) {
        glfwPollEvents();
    } else {
        before_sleep();
        if (wait_ms < 0)
            glfwWaitEvents();  // idle: nothing is drawn until the user or a widget asks
        else
            glfwWaitEventsTimeout(wait_ms / 1000.0);
    }
    if (frame >= 3 && wait_ms != 0)
        moves.hold(wait_ms < 0 ? 1e300 : glfwGetTime() + wait_ms / 1000.0, before_sleep);
    if (!pace.holds(glfwGetTime())) return;
    before_sleep();
    hold(pace);
}

// What the toolkit carries from one frame to the next besides the picture: which window and
// widget the pointer is over, which is held, focused or wheeled, the pointer's shape, the open
// windows and pop-ups. A frame after one that changed neither this nor any pixel, with no new
// input, is built alike.
struct CarriedState {
    const void* hovered_window = nullptr;
    const void* under_moving = nullptr;
    const void* moving = nullptr;
    const void* wheeling = nullptr;
    const void* nav = nullptr;
    ImGuiID hovered = 0, hovered_before = 0, active = 0;
    bool allow_overlap = false;
    int cursor = 0, windows = 0, popups = 0;
    bool operator==(const CarriedState&) const = default;

    static CarriedState of(const ImGuiContext& g) {
        return {g.HoveredWindow,
                g.HoveredWindowUnderMovingWindow,
                g.MovingWindow,
                g.WheelingWindow,
                g.NavWindow,
                g.HoveredId,
                g.HoveredIdPreviousFrame,
                g.ActiveId,
                g.HoveredIdAllowOverlap,
                g.MouseCursor,
                g.Windows.Size,
                g.OpenPopupStack.Size};
    }
};

// The frames still drawn after input or a wake (`settle`), and whether the frame being built came
// of pointer moves alone (no button held, nothing else queued, no wake).
struct Settling {
    int left = 0;
    bool moves_only = false;
    CarriedState carried;  // after the last frame built

    void on_input(const input::FrameInput& in, bool woken) {
        moves_only = !woken && !in.empty() && !g_input.pending() &&
                     std::all_of(in.events.begin(), in.events.end(), [](const input::InputEvent& e) {
                         return e.kind == input::InputEvent::Kind::MouseMove;
                     });
        if (woken || !in.empty())
            left = 2;
        else if (left > 0)
            --left;
    }
    // After the frame was built and its changed pixels known: frames of pointer moves that changed
    // neither a pixel nor what the toolkit carries, nothing held, leave the next frames as they are.
    void built(const ImGuiContext& g, bool changed_pixels) {
        const CarriedState now = CarriedState::of(g);
        quiet =
            moves_only && !changed_pixels && now == carried && g.ActiveId == 0 && !ImGui::IsAnyMouseDown();
        if (quiet) left = 0;
        carried = now;
    }
    bool quiet = false;  // the last frame came of moves alone and changed nothing
};

// One frame: its input fed, the program's update run, the toolkit's draw data made. Whether the
// fonts changed.
bool build_frame(ImGuiContext* ctx, GLFWwindow* window, const FrameFn& update, Settling& settle) {
    const input::FrameInput in = g_input.next_frame();
    settle.on_input(in, g_wake_posted.exchange(false) || g_woken);
    const bool fonts_changed = prepare_frame(ctx);
    if (fonts_changed) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui_ImplOpenGL3_NewFrame();
    start_platform_frame(window);
    input::feed(in, g_pointer);
    ImGui::NewFrame();
    input::after_new_frame(g_pointer);
    if (update) update(ctx);
    if (take_close_request(ctx)) {
        if (close_is_held(ctx))
            note_held_close(ctx);
        else
            glfwSetWindowShouldClose(window, GLFW_TRUE);
    }
    finish_frame();
    ImGui::Render();
    return fonts_changed;
}

void close_window(ImGuiContext* ctx, GLFWwindow* window) {
    sys::jobs::set_wake(nullptr);
    uninstall(ctx);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(ctx);
    g_cursors.free();
    unwatch_button_times();
    glfwDestroyWindow(window);
    g_window = nullptr;
    g_context_serial = 0;
    g_last_present.reset();
    g_opaque_textures.clear();
    glfwTerminate();
}
}  // namespace

std::expected<void, std::string> run_native(const NativeOptions& o, CreatorFn creator, RunControl control) {
    const auto opened_window = open_window(o);
    if (!opened_window) return std::unexpected(opened_window.error());
    GLFWwindow* window = *opened_window;

    ImGuiContext* ctx = start_toolkit(window);

    // A worker's message or end wakes the idle loop at once.
    sys::jobs::set_wake(post_wake);
    Presenter presenter;
    // VELKOR_WHOLE_FRAMES=1: every frame drawn whole and swapped, as a graphics card's are (the
    // resize check's reference picture).
    const char* whole_env = std::getenv("VELKOR_WHOLE_FRAMES");
    presenter.start(window, !control.whole_frames && !(whole_env && *whole_env == '1'));
    presenter.every_fill = control.every_fill;
    g_exposed = false;
    g_in_part = presenter.target != nullptr;
    g_target = &presenter.target;
    FramePace pace = whole_frame_pace(presenter.software);
    MovePace moves;
    moves.period = display_pace().period();
    FrameFn update = creator ? creator(ctx) : FrameFn{};
    int frame = 0;
    const char* log_env = std::getenv("VELKOR_LOG_PRESENTS");
    PresentLog log;
    log.on = log_env && *log_env == '1';
    Settling settle;  // frames still drawn after input or a wake, while the toolkit's windows settle
    int paced_w = 0, paced_h = 0;  // the size of the last frame drawn
    const auto opened = std::chrono::steady_clock::now();
    const bool scripted = control.max_frames >= 0 || control.max_seconds >= 0;
    const auto out_of_time = [&] {
        return control.max_seconds >= 0 &&
               std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count() >=
                   control.max_seconds;
    };
    while (!glfwWindowShouldClose(window)) {
        if (control.max_frames >= 0 && frame >= control.max_frames) break;
        if (out_of_time()) break;
        if (control.stop && control.stop()) break;
        const unsigned long requests_from = requests_sent();
        // Nothing is left unshown while the loop sleeps.
        take_events(ctx, frame, scripted, settle.left > 0, pace, moves,
                    [&] { presenter.show_held(window, log); });
        if (control.stop && control.stop()) break;
        // The window's own close while the program holds it: the program asks first.
        if (glfwWindowShouldClose(window) && close_is_held(ctx)) {
            glfwSetWindowShouldClose(window, GLFW_FALSE);
            note_held_close(ctx);
            g_woken = true;
        }
        const auto built_from = Clock::now();
        const double started = glfwGetTime();
        moves.started = started;
        g_show_at_once = false;
        const bool fonts_changed = build_frame(ctx, window, update, settle);
        // The size this frame was laid out for, as the GL back end draws it.
        const ImDrawData* dd = ImGui::GetDrawData();
        const int w = static_cast<int>(dd->DisplaySize.x * dd->FramebufferScale.x);
        const int h = static_cast<int>(dd->DisplaySize.y * dd->FramebufferScale.y);
        const long build_us = PresentLog::us(Clock::now() - built_from);
        std::optional<Presenter::Prepared> prepared;
        if (w > 0 && h > 0) prepared = presenter.prepare(w, h, fonts_changed);
        settle.built(
            *ctx, !prepared || prepared->frame.full || !prepared->frame.rects.empty() || prepared->exposed);
        moves.quiet = settle.quiet ? moves.quiet + 1 : 0;
        // The frame drawn last goes to the window now, its drawing finished while this one was built.
        presenter.show_held(window, log);
        if (!prepared) {
            ++frame;  // nothing to draw into
            continue;
        }
        const auto drawn_from = Clock::now();
        presenter.issue(*prepared);
        const damage::Frame& drawn = prepared->frame;
        // A frame at a new size changes most of the window, drawn in part or not: paced as a whole one.
        pace.drawn(started, drawn.full || w != paced_w || h != paced_h);
        paced_w = w, paced_h = h;
        g_drawn_pixels = Presenter::drawn_pixels(drawn, w, h);
        g_frame_requests = requests_sent() - requests_from;
        if (control.after_render) control.after_render(frame);
        presenter.present(window, drawn, w, h, prepared->exposed, built_from, build_us,
                          prepared->us + PresentLog::us(Clock::now() - drawn_from), log,
                          std::exchange(g_show_at_once, false));
        ++frame;
    }
    presenter.show_held(window, log);
    g_target = nullptr;
    presenter.target.reset();  // while its context and the display are there
    presenter.first.reset();
    update = nullptr;
    close_window(ctx, window);
    return {};
}

void limit_software_renderer_threads() {
    // It starts a thread per processor. Half the processors, two to four: a pan over long curves
    // shows a quarter more frames with four than with two at the same cost per frame; six add
    // nothing and lengthen the worst frames. A setting of the user's own stands.
    if (sys::platform::env("LP_NUM_THREADS")) return;
    const unsigned threads = std::clamp(sys::platform::logical_processors() / 2, 2u, 4u);
    sys::platform::set_env("LP_NUM_THREADS", std::to_string(threads));
}

bool input_pending() {
    return g_input.pending();
}

void wake_event_loop() {
    post_wake();
}

images::RgbaImage read_pixels(int width, int height) {
    images::RgbaImage img;
    img.width = std::max(width, 0);
    img.height = std::max(height, 0);
    img.pixels.resize(static_cast<std::size_t>(img.width) * img.height * 4);
    if (img.pixels.empty()) return img;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, img.width, img.height, GL_RGBA, GL_UNSIGNED_BYTE, img.pixels.data());
    // GL rows start at the bottom.
    const std::size_t row = static_cast<std::size_t>(img.width) * 4;
    for (int y = 0; y < img.height / 2; ++y)
        std::swap_ranges(img.pixels.begin() + y * row, img.pixels.begin() + (y + 1) * row,
                         img.pixels.begin() + (img.height - 1 - y) * row);
    return img;
}

bool native_draws_in_part() {
    return g_in_part;
}

long native_drawn_pixels() {
    return g_drawn_pixels;
}

void native_show_at_once() {
    g_show_at_once = true;
}

unsigned long native_frame_requests() {
    return g_frame_requests;
}

void native_texture_changed(unsigned texture, bool opaque) {
    if (!texture) return;
    g_texture_versions[texture] = ++g_texture_uploads;
    if (opaque)
        g_opaque_textures.insert(texture);
    else
        g_opaque_textures.erase(texture);
}

void native_texture_forgotten(unsigned texture) {
    g_texture_versions.erase(texture);
    g_opaque_textures.erase(texture);
}

std::uint64_t native_context_serial() {
    return g_context_serial;
}

images::RgbaImage read_framebuffer() {
    if (!g_window) return {};
    int w = 0, h = 0;
    if (g_target && *g_target) return (*g_target)->read();
    glfwGetFramebufferSize(g_window, &w, &h);
    glReadBuffer(GL_BACK);
    return read_pixels(w, h);
}

std::string native_window_title() {
    if (!g_window) return {};
    Display* d = glfwGetX11Display();
    Window w = glfwGetX11Window(g_window);
    std::string out;
    // The UTF-8 title is in _NET_WM_NAME; WM_NAME holds a Latin-1 copy.
    Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", True);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", True);
    if (net_wm_name != None && utf8 != None) {
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) ==
                Success &&
            data) {
            out.assign(reinterpret_cast<char*>(data), n);
            XFree(data);
        }
    }
    return out;
}

std::pair<int, int> native_window_min_size() {
    if (!g_window) return {0, 0};
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(glfwGetX11Display(), glfwGetX11Window(g_window), &hints, &supplied)) return {0, 0};
    if (!(hints.flags & PMinSize)) return {0, 0};
    return {hints.min_width, hints.min_height};
}

std::optional<Presented> last_present() {
    return g_last_present;
}

std::pair<int, int> native_window_size() {
    if (!g_window) return {0, 0};
    int w = 0, h = 0;
    glfwGetWindowSize(g_window, &w, &h);
    return {w, h};
}

}  // namespace tarsk

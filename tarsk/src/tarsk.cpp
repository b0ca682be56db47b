/*
 * Ties the toolkit to an ImGui context and carries requests between the program's frames and the
 * event loop that runs them. Requests to repaint or close wait in maps keyed by context until the
 * loop takes them, and taking one clears it. A context is installed before use and uninstalled
 * before it goes away, which drops its entries. Ending a frame may itself ask for the next one, to
 * keep a caret or a fade moving. The rest draws small labels and rules in the theme's colours, at
 * sizes scaled by the zoom.
 */
#include "tarsk.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include "context.hpp"
#include "draw.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "keys.hpp"
#include "paint.hpp"

namespace tarsk {

namespace {
// What was asked for since the last take. after_ms is -1 when no delay was asked for; such a delay
// counts from the moment it is taken, while `at` is a fixed instant.
struct Repaint {
    int after_ms = -1;
    std::optional<std::chrono::steady_clock::time_point> at;  // the earliest instant asked for
    bool taken = false;                                       // the last request taken asked for a frame
};
std::map<ImGuiContext*, Repaint>& repaints() {
    static std::map<ImGuiContext*, Repaint> r;
    return r;
}
std::map<ImGuiContext*, bool>& close_requests() {
    static std::map<ImGuiContext*, bool> r;
    return r;
}
// `held` is set by the program and `came` by note_held_close(); releasing the hold does not clear
// `came`.
struct HeldClose {
    bool held = false;
    bool came = false;  // a close came while held
};
std::map<ImGuiContext*, HeldClose>& held_closes() {
    static std::map<ImGuiContext*, HeldClose> r;
    return r;
}
}  // namespace

void install(ImGuiContext* ctx, const Settings& settings) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    // The key map call below takes no context, so ctx is made current for the setup and the
    // caller's context is put back at the end.
    ImGui::SetCurrentContext(ctx);
    fonts::install_into(ctx);
    // The toolkit keeps no layout file of its own: the program stores its layout itself.
    ImGui::GetIO().IniFilename = nullptr;
    input::install_key_map();
    theme::rebuild(ctx, settings);
    fonts::prepare_frame(ctx);
    ImGui::SetCurrentContext(previous);
}

void uninstall(ImGuiContext* ctx) {
    // The image cache call takes no context, so ctx has to be current, and therefore still alive,
    // around it.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx);
    images::clear_cache();
    ImGui::SetCurrentContext(previous == ctx ? ctx : previous);
    paint::forget_context(ctx);
    // The maps are keyed by address: an entry left behind would pass to a later context created at
    // the same address.
    repaints().erase(ctx);
    close_requests().erase(ctx);
    held_closes().erase(ctx);
    detail::forget(ctx);
}

bool prepare_frame(ImGuiContext* ctx) {
    return fonts::prepare_frame(ctx);
}

void finish_frame() {
    draw::window_shadows();
    // The toolkit keeps the edit state (cursor, undo history) of the last text field and reuses it
    // when that field is focused again, even though its text may have been replaced meanwhile;
    // its undo then edits past the end of the new text. A field no longer active starts afresh.
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g) return;
    if (g->InputTextState.ID != g->ActiveId) g->InputTextState.ID = 0;
    // The idle event loop draws only when asked: the caret of the field being edited blinks
    // (on 0.8 s, off 0.4 s after a pause), and a modal's dimmed background fades in.
    if (g->ActiveId != 0 && g->InputTextState.ID == g->ActiveId && g->IO.ConfigInputTextCursorBlink) {
        // Negative during the pause after an edit or a cursor move, when the caret stays on: at
        // -0.3 it goes off in 0.3 + 0.8 = 1.1 s. From 0 on it runs in cycles of 1.2 s: at 1.0 it
        // is off and comes back in 0.2 s.
        const float anim = g->InputTextState.CursorAnim;
        float next = 0;
        if (anim < 0) {
            next = -anim + 0.8f;
        } else {
            const float t = std::fmod(anim, 1.2f);
            next = t < 0.8f ? 0.8f - t : 1.2f - t;
        }
        // Rounded up plus one millisecond, so that the frame falls after the caret has changed and
        // not just before.
        request_repaint(g, static_cast<int>(std::ceil(next * 1000.0f)) + 1);
    }
    // Asked again each frame while the fade is under way, about 60 times a second; at 0 or 1 the
    // requests stop.
    if (g->DimBgRatio > 0.0f && g->DimBgRatio < 1.0f) request_repaint(g, 16);
}

// Keeps the shortest delay: 500 after 16 leaves 16. Negative delays become 0, since -1 stands for
// no request. A null context means the current one, as in the other request calls.
void request_repaint(ImGuiContext* ctx, int after_ms) {
    if (!ctx) ctx = ImGui::GetCurrentContext();
    Repaint& r = repaints()[ctx];
    after_ms = std::max(after_ms, 0);
    if (r.after_ms < 0 || after_ms < r.after_ms) r.after_ms = after_ms;
}

void request_repaint_at(ImGuiContext* ctx, std::chrono::steady_clock::time_point at) {
    if (!ctx) ctx = ImGui::GetCurrentContext();
    Repaint& r = repaints()[ctx];
    if (!r.at || at < *r.at) r.at = at;
}

// Merges the three sources of requests into one delay in milliseconds, or -1 for none, and clears
// them all. With a delay of 500 and an instant 12.3 ms away the result is 13.
int take_repaint_request(ImGuiContext* ctx) {
    if (!ctx) ctx = ImGui::GetCurrentContext();
    detail::ContextState& st = detail::state(ctx);
    Repaint& r = repaints()[ctx];
    int ms = r.after_ms;
    r.after_ms = -1;
    if (r.at) {
        // Rounded up: the frame comes at the instant or just after it.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*r.at - std::chrono::steady_clock::now());
        // An instant already past gives 0; the upper limit, about 12 days, keeps the count within
        // an int.
        const int at_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
        ms = ms < 0 ? at_ms : std::min(ms, at_ms);
        r.at.reset();
    }
    // This flag carries no delay, so it overrides any that was worked out above.
    if (st.repaint_requested) {
        st.repaint_requested = false;
        ms = 0;
    }
    // Kept until the next take, so that frame_was_requested() can answer during the frame that
    // follows.
    r.taken = ms >= 0;
    return ms;
}

// Looks the context up without creating an entry: false until a take has returned a delay.
bool frame_was_requested(ImGuiContext* ctx) {
    if (!ctx) ctx = ImGui::GetCurrentContext();
    auto it = repaints().find(ctx);
    return it != repaints().end() && it->second.taken;
}

void request_close(ImGuiContext* ctx) {
    if (!ctx) ctx = ImGui::GetCurrentContext();
    close_requests()[ctx] = true;
}

// Several requests made before a take count as one.
bool take_close_request(ImGuiContext* ctx) {
    if (!ctx) ctx = ImGui::GetCurrentContext();
    auto it = close_requests().find(ctx);
    if (it == close_requests().end() || !it->second) return false;
    it->second = false;
    return true;
}

void hold_close(ImGuiContext* ctx, bool held) {
    if (!ctx) ctx = ImGui::GetCurrentContext();
    held_closes()[ctx].held = held;
}

bool close_is_held(ImGuiContext* ctx) {
    if (!ctx) ctx = ImGui::GetCurrentContext();
    auto it = held_closes().find(ctx);
    return it != held_closes().end() && it->second.held;
}

// True once for the closes noted since the last call, however many there were, whether or not the
// hold is still on.
bool take_held_close(ImGuiContext* ctx) {
    if (!ctx) ctx = ImGui::GetCurrentContext();
    auto it = held_closes().find(ctx);
    return it != held_closes().end() && std::exchange(it->second.came, false);
}

void note_held_close(ImGuiContext* ctx) {
    if (!ctx) ctx = ImGui::GetCurrentContext();
    held_closes()[ctx].came = true;
    request_repaint(ctx, 0);  // the program sees it at its next frame
}

// Points to pixels: at a zoom factor of 1.5, 4 points are 6 pixels.
float pts(float points) {
    return points * theme::zoom_factor();
}

NativeOptions native_options(const NativeWindowDescriptor& d) {
    NativeOptions o;
    o.title = d.name + " \u2014 v" + d.version;
    o.app_id = d.name;
    o.inner_size[0] = d.inner_size[0];
    o.inner_size[1] = d.inner_size[1];
    o.min_inner_size[0] = d.min_inner_size[0];
    o.min_inner_size[1] = d.min_inner_size[1];
    o.resizable = true;
    o.decorated = true;
    if (d.icon) {
        std::string_view bytes(reinterpret_cast<const char*>(d.icon->data()), d.icon->size());
        // Only PNG is accepted; anything else leaves the window without an icon.
        if (bytes.starts_with("\x89PNG\r\n\x1a\n")) o.icon = images::decode(bytes);
    }
    return o;
}

void text_coloured(std::string_view text, Rgba colour) {
    // Recorded first, because drawing the text moves the cursor away from where it starts.
    paint::record_text(text, colour, ImGui::GetCursorScreenPos());
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(colour));
    // Takes an explicit end, so the view needs no terminating zero, and a % in the text is not
    // read as a format.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

void text_in(fonts::FontId font, Rgba colour, std::string_view text) {
    // The scope lasts to the end of the function and so covers the drawing.
    fonts::Scope f(font);
    text_coloured(text, colour);
}

namespace {
// Describes whatever item ImGui added last, so it must directly follow the drawing call. Plain
// text has id 0. The click is reported when the button goes down, whereas paint::add_item leaves
// that to ButtonBehavior.
Response last_item() {
    Response r;
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    r.id = ImGui::GetItemID();
    r.min_x = a.x, r.min_y = a.y, r.max_x = b.x, r.max_y = b.y;
    r.hovered = ImGui::IsItemHovered();
    r.clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    return r;
}
}  // namespace

Response section_heading(std::string_view text) {
    text_in(fonts::semibold(14.0f), theme::current_palette()[Slot::text], text);
    return last_item();
}

Response note_label(std::string_view text) {
    text_coloured(text, theme::current_visuals().weak_text);
    return last_item();
}

Response caption(std::string_view text) {
    text_in(fonts::mono_medium(10.5f), theme::current_palette()[Slot::text_weak], text);
    return last_item();
}

Response strong_label(std::string_view text) {
    text_coloured(text, theme::current_visuals().strong_text());
    return last_item();
}

// Takes up 9 × 18 points: a 1-point line with 4 points on either side, the zero spacing keeping
// ImGui's own gap out. The last Dummy ends the row unless the caller goes on with SameLine.
void bar_separator() {
    ImGui::Dummy(ImVec2(pts(4), pts(1)));
    ImGui::SameLine(0, 0);
    // Read before the Dummy that reserves the line's place, as that moves the cursor.
    ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(pts(1), pts(18)));
    ImGui::GetWindowDrawList()->AddRectFilled(p, ImVec2(p.x + pts(1), p.y + pts(18)),
                                              to_imgui(theme::current_palette()[Slot::border]));
    ImGui::SameLine(0, 0);
    ImGui::Dummy(ImVec2(pts(4), pts(1)));
}

void horizontal_rule() {
    ImGui::Dummy(ImVec2(0, pts(6)));
    ImVec2 p = ImGui::GetCursorScreenPos();
    float w = ImGui::GetContentRegionAvail().x;
    ImGui::Dummy(ImVec2(w, pts(1)));
    // Snaps to the middle of a pixel row, so fractional layout positions do not vary the line's
    // look: at zoom 1, 10.3 gives floor(10.8) + 0.5 = 10.5.
    float y = std::floor(p.y + pts(0.5f)) + 0.5f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, y), ImVec2(p.x + w, y),
                                        to_imgui(theme::current_palette()[Slot::separator]), pts(1));
    ImGui::Dummy(ImVec2(0, pts(6)));
}

}  // namespace tarsk

/*
 * Draws a number as a drag field and, while it is being typed into, as a text box in the same
 * place. One shared record holds the id, text and last drawn frame of the field being typed into,
 * so at most one field is in typing mode. A double-click or Ctrl-click fills that record, and from
 * the next frame the same call takes the text branch until the box is deactivated.
 */
#include "drag_value.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_stdlib.h"
#include "system/i18n.hpp"

namespace tarsk {

namespace {

// The field being typed into (one at a time) and its text.
struct Typing {
    ImGuiContext* ctx = nullptr;
    int frame = 0;  // the last frame it was drawn in
    ImGuiID id = 0;
    std::string text;
    bool focus = false;
};
Typing& typing() {
    static Typing t;
    return t;
}

// A text of ours shown through the toolkit's format parameter: every % doubled.
std::string as_format(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        if (c == '%') out.push_back('%');
    }
    return out;
}

}  // namespace

DragResult localized_drag_value(const char* id, double& value, const DragValue& how) {
    DragResult r;
    const ImGuiID wid = ImGui::GetID(id);
    Typing& t = typing();
    // A field no longer drawn (its window closed) is not being typed into any more.
    const int now = ImGui::GetFrameCount();
    // Every field's call makes this check, so a closed field's record goes once another is drawn.
    // Last drawn in frame 10, it survives frame 12 and is dropped in frame 13.
    if (t.ctx != ImGui::GetCurrentContext() || now < t.frame || now - t.frame > 2) t = Typing{};
    const double lo = std::min(how.min, how.max), hi = std::max(how.min, how.max);
    if (t.id == wid) {
        t.frame = ImGui::GetFrameCount();
        if (t.focus) {
            ImGui::SetKeyboardFocusHere();
            t.focus = false;
        }
        ImGui::PushID(id);
        const bool edited = ImGui::InputText("##typed", &t.text, ImGuiInputTextFlags_AutoSelectAll);
        const bool done = ImGui::IsItemDeactivated();
        ImGui::PopID();
        if (edited) {
            // Text that gives no number leaves `value` as it was, and typing goes on.
            if (const auto v = sys::i18n::drag_typed_value(t.text, lo, hi); v && *v != value) {
                value = *v;
                r.changed = r.committed = true;
            }
        }
        if (done) t = Typing{};
        return r;
    }

    const ImGuiIO& io = ImGui::GetIO();
    const bool fine = ImGui::GetActiveID() == wid && io.KeyAlt && !io.KeyShift && !io.KeyCtrl;
    const double pixel = io.DisplayFramebufferScale.x > 0 ? 1.0 / io.DisplayFramebufferScale.x : 1.0;
    const std::string number =
        sys::i18n::drag_number_text(value, sys::i18n::drag_decimals(how.speed, pixel, fine));
    const std::string shown = as_format(std::string(how.prefix) + number + std::string(how.suffix));
    const double before = value;
    r.changed = ImGui::DragScalar(id, ImGuiDataType_Double, &value, static_cast<float>(how.speed), &lo, &hi,
                                  shown.c_str(), ImGuiSliderFlags_NoInput | ImGuiSliderFlags_NoRoundToFormat);
    if (!(value >= lo)) value = lo;  // also a NaN
    if (value > hi) value = hi;
    // Compared after the clamp, so a value that came in out of range counts as changed: 12 with a
    // maximum of 10 becomes 10, and is committed at once if not dragged.
    r.changed = value != before;
    const bool dragging = ImGui::IsItemActive();
    r.committed = ImGui::IsItemDeactivatedAfterEdit() || (r.changed && !dragging);
    if (ImGui::IsItemHovered() &&
        ((ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) || (io.KeyCtrl && ImGui::IsItemClicked()))) {
        t.ctx = ImGui::GetCurrentContext();
        t.frame = ImGui::GetFrameCount();
        t.id = wid;
        t.text = number;
        // The text box first exists in the next frame, so the focus request waits in the record
        // until then.
        t.focus = true;
        ImGui::ClearActiveID();
    }
    return r;
}

}  // namespace tarsk

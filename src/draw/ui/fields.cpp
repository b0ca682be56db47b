/*
 * Draws two ImGui widgets: a searchable channel list and a number field that is dragged or typed
 * into. Both are called once a frame and keep elsewhere what must outlast it: search texts in a
 * map, the pending focus request in the window's storage, and the field being typed into in one
 * shared record. A click on a number field fills that record, and from the next frame the same
 * call draws a text box until the text is committed or the keyboard is lost.
 */
#include "draw/ui/fields.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_stdlib.h"
#include "paint.hpp"
#include "recording/channel_search.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "widgets/input.hpp"

namespace draw {

namespace {

using sys::tr;

tarsk::fonts::FontId body_font() {
    const tarsk::theme::FontChoice f = tarsk::theme::text_style(tarsk::theme::TextStyle::Body);
    return {f.family, f.size};
}

// Search texts of the channel pickers, by context and picker identity (kept for the run).
std::map<std::pair<ImGuiContext*, ImGuiID>, std::string>& picker_texts() {
    static std::map<std::pair<ImGuiContext*, ImGuiID>, std::string> t;
    return t;
}

// The single number field being typed into, if any.
struct NumberEdit {
    ImGuiContext* ctx = nullptr;
    ImGuiID id = 0;
    std::string text;
    int waiting = 0;  // frames spent waiting for the text field to take the keyboard
    int frame = 0;    // last frame the text field was drawn
};
// There is one record for all number fields, so starting to type in one replaces whatever another
// had pending.
NumberEdit& number_edit() {
    static NumberEdit e;
    return e;
}

}  // namespace

std::optional<std::size_t> channel_picker(const Recording& rec, std::optional<std::size_t> current) {
    const ImGuiID key = ImGui::GetID("chan_picker_search");
    std::string& text = picker_texts()[{ImGui::GetCurrentContext(), key}];
    // The search field takes the keyboard as its pop-up opens; the toolkit honours the request once
    // the field was drawn a frame before, so it stands until the field is active or the user clicks.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID focus_key = ImGui::GetID("chan_picker_focus");
    if (ImGui::IsWindowAppearing()) storage->SetBool(focus_key, true);
    if (ImGui::IsAnyMouseDown()) storage->SetBool(focus_key, false);
    // The focus request applies to the next widget submitted, so it has to come before the search
    // field.
    if (storage->GetBool(focus_key)) ImGui::SetKeyboardFocusHere();
    tarsk::widgets::keep_early_typing(ImGui::GetID("##chan_picker_search"), storage->GetBool(focus_key));
    ImGui::SetNextItemWidth(tarsk::pts(180));
    ImGui::InputTextWithHint("##chan_picker_search", tr("Rechercher…", "Search…"), &text);
    // Once the field has the keyboard the request is dropped; left standing, it would pull the
    // focus back every frame.
    if (ImGui::IsItemActive()) storage->SetBool(focus_key, false);
    // The pointer is not over the field, so a focus request activated it and not the mouse press
    // under way.
    if (ImGui::IsItemActivated() && !ImGui::IsItemHovered() && ImGui::IsAnyMouseDown())
        tarsk::widgets::give_press_back();

    std::vector<std::string> names;
    names.reserve(rec.channels.size());
    for (const Channel& c : rec.channels) names.push_back(c.name);
    // The matches are indices into names, which has the order of rec.channels, so they serve as
    // channel indices too.
    const std::vector<std::size_t> matches = recording::data::search_channels(names, text, true);

    std::optional<std::size_t> picked;
    const float row_h = ImGui::GetTextLineHeightWithSpacing();
    // Height for at least one row, which leaves room for the message shown when nothing matches.
    const float content_h =
        std::max<float>(1, static_cast<float>(std::max<std::size_t>(matches.size(), 1))) * row_h +
        ImGui::GetStyle().WindowPadding.y * 2;
    const float area_h = std::min(content_h, tarsk::pts(320));
    ImGui::BeginChild("##chan_picker_list", ImVec2(tarsk::pts(200), area_h), false);
    if (matches.empty()) {
        tarsk::text_coloured(tr("Aucun canal", "No channel"), tarsk::paint::body_text_colour());
    } else {
        for (std::size_t i : matches) {
            // All rows share one label, so the pushed index is what tells them apart, even for
            // channels with equal names.
            ImGui::PushID(static_cast<int>(i));
            const ImVec2 pos = ImGui::GetCursorScreenPos();
            // The name is outside text: drawn by hand, the row's id is the channel index.
            if (ImGui::Selectable("##channel_row", current == i, ImGuiSelectableFlags_DontClosePopups)) {
                picked = i;
                ImGui::CloseCurrentPopup();
            }
            tarsk::paint::draw_text(ImGui::GetWindowDrawList(), pos,
                                    {body_font(), names[i], tarsk::paint::body_text_colour()});
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    return picked;
}

bool drag_number(std::string_view id_text, double& value, const NumberDrag& opts) {
    const ImGuiID id = tarsk::paint::make_id("trelvo_drag_number", id_text);
    const ImGuiStyle& st = ImGui::GetStyle();
    const std::string shown = std::string(opts.prefix) + number_field_text(value, opts.suffix);
    const tarsk::paint::TextRun run{body_font(), shown, tarsk::paint::body_text_colour()};
    const ImVec2 ts = tarsk::paint::measure(run);
    const float w =
        opts.width > 0 ? tarsk::pts(opts.width) : std::max(ts.x + st.FramePadding.x * 2, tarsk::pts(40));
    const float h = ImGui::GetFrameHeight();
    NumberEdit& e = number_edit();
    bool changed = false;
    // A field left while it was being typed into (its menu closed) starts afresh.
    if (e.ctx == ImGui::GetCurrentContext() && ImGui::GetFrameCount() - e.frame > 2) e = NumberEdit{};

    // Typing mode: a text box of the same width stands in for the drag field, and the function
    // returns before any drag handling.
    if (e.ctx == ImGui::GetCurrentContext() && e.id == id) {
        e.frame = ImGui::GetFrameCount();
        ImGui::PushID(static_cast<int>(id));
        ImGui::SetNextItemWidth(w);
        if (e.waiting > 0) ImGui::SetKeyboardFocusHere();
        const bool enter =
            ImGui::InputText("##number_text", &e.text,
                             ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
        const bool active = ImGui::IsItemActive();
        // Waiting starts at 1, so the fourth frame without the keyboard brings it to 5 and gives
        // up.
        if (active) {
            e.waiting = 0;
        } else if (e.waiting > 0 && ++e.waiting > 4) {
            e = NumberEdit{};  // the field never took the keyboard: back to the drag field
        }
        // Losing the keyboard commits the text just as Enter does. The id test skips a record that
        // was cleared just above.
        if (e.id == id && (enter || ImGui::IsItemDeactivated())) {
            // Text that is not a number, or that equals the present value, reports no change.
            if (auto typed = typed_number(e.text, opts.min, opts.max); typed && *typed != value) {
                value = *typed;
                changed = true;
            }
            e = NumberEdit{};
        }
        ImGui::PopID();
        return changed;
    }

    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImRect bb(pos, ImVec2(pos.x + w, pos.y + h));
    // The layout must advance even when ItemAdd then reports the field as clipped, or the widgets
    // after it would shift.
    ImGui::ItemSize(bb, st.FramePadding.y);
    if (!ImGui::ItemAdd(bb, id)) return false;
    bool hovered = false, held = false;
    const bool released = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    const ImGuiIO& io = ImGui::GetIO();
    const float threshold = io.MouseDragThreshold;
    if (held && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && io.MouseDelta.x != 0.0f) {
        // Pixels become points before the speed applies: 10 pixels at 2 pixels a point and speed
        // 0.5 add 2.5.
        double v = value + static_cast<double>(io.MouseDelta.x / tarsk::pts(1)) * opts.speed;
        if (opts.min) v = std::max(v, *opts.min);
        if (opts.max) v = std::min(v, *opts.max);
        if (std::isfinite(v) && v != value) {
            value = v;
            changed = true;
        }
    }
    if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    // A press whose farthest travel stayed under the drag threshold counts as a click. Both sides
    // are squared, so a threshold of 6 compares with 36.
    if (released && io.MouseDragMaxDistanceSqr[0] < threshold * threshold) {
        e.ctx = ImGui::GetCurrentContext();
        e.id = id;
        // The text to edit leaves out the prefix and suffix, so that typed_number gets a bare
        // number.
        e.text = number_field_text(value, "");
        e.waiting = 1;
        // Stamped now because the text box first appears next frame, and a record more than two
        // frames old is discarded.
        e.frame = ImGui::GetFrameCount();
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 fill = ImGui::GetColorU32(held      ? ImGuiCol_FrameBgActive
                                          : hovered ? ImGuiCol_FrameBgHovered
                                                    : ImGuiCol_FrameBg);
    dl->AddRectFilled(bb.Min, bb.Max, fill, st.FrameRounding);
    // Formatted again because a drag may have changed the value since the field's width was
    // measured.
    const std::string text = std::string(opts.prefix) + number_field_text(value, opts.suffix);
    tarsk::paint::TextRun r = run;
    r.text = text;
    const ImVec2 s = tarsk::paint::measure(r);
    // Centred, but starting at least half a padding from the left edge, so a text too long runs
    // over on the right.
    tarsk::paint::draw_text(
        dl,
        ImVec2(bb.Min.x + std::max((w - s.x) * 0.5f, st.FramePadding.x * 0.5f), bb.Min.y + (h - s.y) * 0.5f),
        r);
    return changed;
}

}  // namespace draw

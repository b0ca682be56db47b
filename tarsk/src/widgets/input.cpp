/*
 * Draws a framed single-line text field and passes it the keyboard without losing typed
 * characters. Each call lays out the optional icon, the edit and the clear button, paints the
 * frame beneath them, and returns what happened in that frame. Focus requests outlive a call as
 * two flags in ImGui's state storage, under ids scoped to the field. While an opening field waits
 * for focus, typed characters are held in a static map, then put back in the input queue once the
 * edit is active. That step must run before the edit, which reads the queue.
 */
#include "widgets/input.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "icons.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_stdlib.h"
#include "keys.hpp"
#include "paint.hpp"
#include "widgets.hpp"

namespace tarsk::widgets {

// Clearing the active id frees the press for another item. With the two navigation flags as
// keyboard focus leaves them, ImGui's hover tests follow the focused item instead of the pointer,
// so both are reset.
void give_press_back() {
    ImGui::ClearActiveID();
    ImGuiContext& g = *GImGui;
    g.NavDisableMouseHover = false;
    g.NavDisableHighlight = true;
}

void keep_early_typing(ImGuiID field, bool taking) {
    struct Held {
        int frame = -1;  // the last frame that kept some
        std::vector<ImWchar> chars;
    };
    // Keyed by context as well as field: two contexts can yield the same id, and each counts its
    // own frames.
    static std::map<std::pair<ImGuiContext*, ImGuiID>, Held> held;
    const auto key = std::make_pair(ImGui::GetCurrentContext(), field);
    const int frame = ImGui::GetFrameCount();
    ImVector<ImWchar>& typed = ImGui::GetIO().InputQueueCharacters;
    if (taking) {
        Held& h = held[key];
        // Frames 10 and 11 accumulate; a next call in frame 13 starts empty.
        if (h.frame != frame - 1) h.chars.clear();  // kept by a field shown before, not since
        h.chars.insert(h.chars.end(), typed.begin(), typed.end());
        h.frame = frame;
        return;
    }
    const auto h = held.find(key);
    if (h == held.end()) return;
    // If the field is asked for in frame 10 and active from 11, the characters of both frames are
    // delivered in 12. After a gap, or with another item active, they are dropped.
    if (h->second.frame == frame - 1 && ImGui::GetActiveID() == field) {
        // Before what this frame brought, in the order typed.
        std::vector<ImWchar> all = std::move(h->second.chars);
        all.insert(all.end(), typed.begin(), typed.end());
        typed.resize(0);
        for (ImWchar c : all) typed.push_back(c);
    }
    held.erase(h);
}

InputOutput input_field(InputFieldState& state, std::string_view hint, std::string_view id_text) {
    const Palette& p = theme::current_palette();
    InputOutput out;
    ImGui::PushID(static_cast<int>(paint::make_id("trelvo_input_field", id_text)));
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID refocus_key = ImGui::GetID("##refocus");

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float row_h = std::max(pts(24), ImGui::GetFrameHeight());
    // The frame goes into channel 0 after the contents in channel 1, yet the merge puts it
    // underneath.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    ImGui::BeginGroup();
    const float cy = start.y + row_h * 0.5f;
    if (state.search) {
        ImGui::SetCursorScreenPos(ImVec2(start.x + pts(8), cy - pts(6.5f)));
        icons::show(icons::icon("search", 13, p[Slot::text_weak]));
    }
    // Text edit without a frame of its own.
    const float edit_x = start.x + (state.search ? pts(8 + 13 + 6) : pts(8));
    const float clear_w = state.text.empty() ? 0.0f : pts(24);
    // In a search field 200 points wide that holds text, the edit gets 200 - 8 - 27 - 24 = 141
    // points.
    const float edit_w = std::max(pts(20), start.x + width - pts(8) - edit_x - clear_w);
    ImGui::SetCursorScreenPos(ImVec2(edit_x, cy - ImGui::GetFrameHeight() * 0.5f));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, to_imgui(p[Slot::text_faint]));
    // A field given the keyboard as its window opens has its text selected: typing replaces it.
    const ImGuiID select_key = ImGui::GetID("##select_all");
    // The caller's request is used up at once; the stored flag repeats it each frame until the
    // edit is active or a mouse button is down.
    if (std::exchange(state.take_focus, false)) storage->SetBool(select_key, true);
    if (ImGui::IsAnyMouseDown()) storage->SetBool(select_key, false);  // the user clicked first
    if (storage->GetBool(refocus_key) || storage->GetBool(select_key)) {
        ImGui::SetKeyboardFocusHere();
        storage->SetBool(refocus_key, false);
    }
    // This id must match the label given to the edit below, under the same id stack, or the held
    // characters never find their field.
    keep_early_typing(ImGui::GetID("##trelvo_input_text"), storage->GetBool(select_key));
    ImGui::SetNextItemWidth(edit_w);
    const std::string hint_text(hint);
    const ImGuiInputTextFlags select_flag =
        storage->GetBool(select_key) ? ImGuiInputTextFlags_AutoSelectAll : 0;
    out.changed =
        ImGui::InputTextWithHint("##trelvo_input_text", hint_text.c_str(), &state.text, select_flag);
    if (ImGui::IsItemActive()) storage->SetBool(select_key, false);
    // A focus that lands in the frame of a click elsewhere gives the press to its item.
    if (ImGui::IsItemActivated() && !ImGui::IsItemHovered() && ImGui::IsAnyMouseDown()) give_press_back();
    out.response.id = ImGui::GetItemID();
    out.response.hovered = ImGui::IsItemHovered();
    out.response.changed = out.changed;
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    out.response.min_x = a.x, out.response.min_y = a.y, out.response.max_x = b.x, out.response.max_y = b.y;
    out.has_focus = ImGui::IsItemActive();
    // Enter ends a single-line edit, so has_focus is already false in this frame. Requiring the
    // key press excludes a field left by a click.
    out.entered =
        ImGui::IsItemDeactivated() && (ImGui::IsKeyPressed(input::key_code(input::Key::Enter), false) ||
                                       ImGui::IsKeyPressed(input::key_code(input::Key::KeypadEnter), false));
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
    // Clear button.
    if (!state.text.empty()) {
        ImGui::SetCursorScreenPos(ImVec2(start.x + width - pts(8) - pts(20), cy - pts(10)));
        if (icon_button("x", p[Slot::text_weak]).clicked) {
            // Only out.changed reports the clearing; out.response keeps describing the edit, which
            // ran earlier.
            state.text.clear();
            out.changed = true;
            out.cleared = true;
            storage->SetBool(refocus_key, true);  // the field takes the focus back next frame
        }
    }
    ImGui::EndGroup();
    dl->ChannelsSetCurrent(0);
    const ImVec2 end(start.x + width, start.y + row_h);
    dl->AddRectFilled(start, end, to_imgui(p[Slot::field_bg]), pts(4));
    dl->AddRect(start, end, to_imgui(p[Slot::border]), pts(4), 0, pts(1));
    dl->ChannelsMerge();
    // Reserves exactly the framed row in the caller's layout. The last ImGui item is then this
    // dummy, so callers must query the returned response instead.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(width, row_h));
    ImGui::PopID();
    return out;
}

}  // namespace tarsk::widgets

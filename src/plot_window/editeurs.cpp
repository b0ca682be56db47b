/*
 * Draws the menus and editor rows that change a curve's channel, a channel's calibration and the
 * filters of channels and curves. Channel-wide edits work on a copy of the current settings,
 * rebuilt on each call of the menu function, and come back as an optional request for the caller
 * to apply. Edits of a single curve are written straight into it, followed by a refresh from the
 * recording. Labels drawn by the toolkit itself are also handed to the paint layer, without their
 * id part, at the cursor position read before the widget is submitted.
 */
#include "plot_window/editeurs.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "draw/ui/fields.hpp"
#include "icons.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_stdlib.h"
#include "paint.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace plot_window {

namespace {

using sys::tr;

// The text a label shows, without its "##"/"###" id part.
std::string_view visible_part(std::string_view label) {
    // Searching for "##" also finds "###", as the longer mark starts with the shorter one:
    // "Aucun###filter_none" is cut at index 5 and gives "Aucun". A label without a mark is
    // returned whole.
    const std::size_t cut = label.find("##");
    return cut == std::string_view::npos ? label : label.substr(0, cut);
}

// A menu entry whose label is recorded as drawn text (the toolkit draws it itself).
bool begin_menu_entry(const char* label) {
    const ImGuiStyle& st = ImGui::GetStyle();
    // Read before BeginMenu, which moves the cursor past the entry; afterwards the recorded text
    // would land on the next row.
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    tarsk::paint::record_text(visible_part(label), tarsk::paint::body_text_colour(),
                              ImVec2(pos.x + st.FramePadding.x * 0.5f, pos.y));
    return ImGui::BeginMenu(label);
}

// A selectable that keeps its menu open; its label is a fixed program text.
bool selectable_entry(const char* label, bool selected) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    tarsk::paint::record_text(visible_part(label), tarsk::paint::body_text_colour(), pos);
    // Without DontClosePopups a click would close the whole menu, and the parameter fields beside
    // the choices could not be adjusted afterwards.
    return ImGui::Selectable(label, selected, ImGuiSelectableFlags_DontClosePopups);
}

void weak_caption(std::string_view text) {
    tarsk::note_label(text);
}

// Row label in a fixed column so the fields line up.
void row_label(std::string_view text) {
    // The column is measured from where the label starts, not from where its text ends, so "slope"
    // and "offset" both put their field 56 points further right. A label wider than that would run
    // under its field.
    const ImVec2 start = ImGui::GetCursorPos();
    tarsk::text_coloured(text, tarsk::paint::body_text_colour());
    ImGui::SameLine(start.x + tarsk::pts(56));
}

}  // namespace

// An index past the end of the curves still shows the menu, but with no current channel, and a
// pick made there is dropped.
void axis_channel_menu(const Recording& rec, std::string_view label, std::vector<Curve>& curves,
                       std::size_t index) {
    const std::optional<std::size_t> current =
        index < curves.size() ? std::optional<std::size_t>(curves[index].channel) : std::nullopt;
    std::optional<std::size_t> picked;
    const std::string l(label);
    if (begin_menu_entry(l.c_str())) {
        picked = draw::channel_picker(rec, current);
        ImGui::EndMenu();
    }
    // The pick is applied only after the menu has been closed with EndMenu. The channel has to be
    // set before refresh, which rebuilds the curve from the recording for the channel it then
    // holds.
    if (picked && index < curves.size()) {
        curves[index].channel = *picked;
        curves[index].refresh(rec);
    }
}

// The previous content of the result is overwritten on each call, so a caller has to use a pick
// before it calls this again.
void add_channel_picker(const Recording& rec, std::optional<std::size_t>& result) {
    result = draw::channel_picker(rec, std::nullopt);
}

bool slope_row(double& scale) {
    ImGui::PushID("slope_row");
    row_label(tr("pente", "slope"));
    // Neither a lower nor an upper limit is passed, so this row does not keep zero or negative
    // slopes away from the caller.
    const bool changed = draw::drag_number("slope", scale, {0.001, std::nullopt, std::nullopt, "", 90});
    ImGui::PopID();
    return changed;
}

bool offset_row(double& offset) {
    ImGui::PushID("offset_row");
    row_label("offset");
    const bool changed = draw::drag_number("offset", offset, {0.01, std::nullopt, std::nullopt, "", 90});
    ImGui::PopID();
    return changed;
}

bool unit_row(std::string& unit) {
    ImGui::PushID("unit_row");
    row_label(tr("unité", "unit"));
    ImGui::SetNextItemWidth(tarsk::pts(90));
    // The "##" label shows nothing but still gives the field its id. InputTextWithHint returns
    // true whenever the text is edited, so typing "bar" reports a change for each letter and not
    // once at the end.
    const bool changed = ImGui::InputTextWithHint("##unit", "m/s², bar…", &unit);
    ImGui::PopID();
    return changed;
}

// The rows edit the copy in place, and a change in one of them sends all three values together.
// Starting from 1, 0 and no unit, dragging the slope to 2 returns a Set request with 2, 0 and an
// empty unit. Frames without an edit return nothing.
std::optional<LinearizationRequest> calibration_editor(CalibrationCopy& copy, std::size_t channel) {
    std::optional<LinearizationRequest> out;
    weak_caption(tr("affiché = pente × brut + offset", "shown = slope × raw + offset"));
    bool changed = slope_row(copy.scale);
    // The |= operator on bool does not short-circuit, so the offset and unit rows are still drawn
    // in a frame where the slope changed. With || they would vanish for that frame.
    changed |= offset_row(copy.offset);
    changed |= unit_row(copy.unit);
    if (changed)
        out = LinearizationRequest{channel, LinearizationRequest::Action::Set,
                                   ChannelCal{copy.scale, copy.offset, copy.unit}};
    // Reset is offered only if the channel already had a calibration when the copy was made;
    // values edited since then do not make the button appear.
    if (copy.had_cal) {
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        const char* reset = tr("Remettre en brut", "Reset to raw");
        const ImGuiStyle& st = ImGui::GetStyle();
        tarsk::paint::record_text(reset, tarsk::paint::body_text_colour(),
                                  ImVec2(pos.x + st.FramePadding.x, pos.y + st.FramePadding.y));
        if (ImGui::Button(reset)) {
            // Placed after the Set request, so a reset replaces it if both happen in one frame.
            // The calibration stays empty because it is read for Set only.
            out = LinearizationRequest{channel, LinearizationRequest::Action::Reset, {}};
            ImGui::CloseCurrentPopup();
        }
    }
    return out;
}

std::optional<LinearizationRequest> linearization_menu(const Recording& rec, std::size_t channel) {
    // The copy lives for one call. An edited value is still there in the next frame only if the
    // caller has stored the returned request in the recording by then.
    CalibrationCopy copy = calibration_copy(rec, channel);
    std::optional<LinearizationRequest> out;
    if (begin_menu_entry(linearization_label(copy.had_cal))) {
        out = calibration_editor(copy, channel);
        ImGui::EndMenu();
    }
    return out;
}

std::optional<dsp::Filter> channel_low_pass_row(bool selected, double& cutoff_hz) {
    return low_pass_row(selected, cutoff_hz);
}

std::optional<dsp::Filter> channel_moving_average_row(bool selected, double& window_ms) {
    return moving_average_row(selected, window_ms);
}

// Clicking the name and editing the number both return a low-pass filter with the cut-off as it
// stands, so changing the number also selects this filter when another one is active.
std::optional<dsp::Filter> low_pass_row(bool selected, double& cutoff_hz) {
    std::optional<dsp::Filter> out;
    ImGui::PushID("low_pass_row");
    ImGui::BeginGroup();
    const char* label = tr("Passe-bas", "Low-pass");
    // The selectable is limited to the width of its text. At its default width it would take the
    // rest of the row and cover the number field placed beside it.
    const ImVec2 size(ImGui::CalcTextSize(label).x, 0);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    tarsk::paint::record_text(label, tarsk::paint::body_text_colour(), pos);
    if (ImGui::Selectable(label, selected, ImGuiSelectableFlags_DontClosePopups, size))
        out = dsp::Filter::low_pass(cutoff_hz);
    ImGui::SameLine();
    // Evaluated after the click, so an edit in the same frame returns the new cut-off. The limits
    // passed are 0.01 and 1000 Hz.
    if (draw::drag_number("cutoff", cutoff_hz, {0.1, cutoff_min_hz, cutoff_max_hz, " Hz", 0}))
        out = dsp::Filter::low_pass(cutoff_hz);
    ImGui::EndGroup();
    ImGui::PopID();
    return out;
}

// Built like the low-pass row, with a window between 1 and 60000 ms. The separate id scope keeps
// its widgets apart from those of the other row in the same menu.
std::optional<dsp::Filter> moving_average_row(bool selected, double& window_ms) {
    std::optional<dsp::Filter> out;
    ImGui::PushID("moving_average_row");
    ImGui::BeginGroup();
    const char* label = tr("Moyenne mobile", "Moving average");
    const ImVec2 size(ImGui::CalcTextSize(label).x, 0);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    tarsk::paint::record_text(label, tarsk::paint::body_text_colour(), pos);
    if (ImGui::Selectable(label, selected, ImGuiSelectableFlags_DontClosePopups, size))
        out = dsp::Filter::moving_average(window_ms);
    ImGui::SameLine();
    if (draw::drag_number("window", window_ms, {1.0, window_min_ms, window_max_ms, " ms", 0}))
        out = dsp::Filter::moving_average(window_ms);
    ImGui::EndGroup();
    ImGui::PopID();
    return out;
}

// The three choices are tested in order and a later one replaces an earlier one. The copies keep a
// value for both kinds, so the row of the inactive filter can still show and edit a number.
std::optional<dsp::Filter> channel_filter_editor(const dsp::Filter& current, FilterCopies& copies) {
    std::optional<dsp::Filter> out;
    weak_caption(tr("Appliqué partout où le canal est affiché", "Applied everywhere the channel is shown"));
    if (selectable_entry(tr("Aucun###filter_none", "None###filter_none"), current.is_none()))
        out = dsp::Filter::none();
    if (auto f = channel_low_pass_row(current.kind == dsp::Filter::Kind::LowPass, copies.cutoff_hz)) out = f;
    if (auto f =
            channel_moving_average_row(current.kind == dsp::Filter::Kind::MovingAverage, copies.window_ms))
        out = f;
    return out;
}

// Nothing is written to the recording here. The filter and its copies are read again on each call,
// so the caller has to apply the request for a new cut-off or window to last.
std::optional<ChannelFilterRequest> channel_filter_menu(const Recording& rec, std::size_t channel) {
    const dsp::Filter current = channel_filter_of(rec, channel);
    FilterCopies copies = filter_copies(current);
    std::optional<ChannelFilterRequest> out;
    if (begin_menu_entry(channel_filter_label(!current.is_none()))) {
        if (auto f = channel_filter_editor(current, copies)) out = ChannelFilterRequest{channel, *f};
        ImGui::EndMenu();
    }
    return out;
}

bool signal_filter_menu(const Recording& rec, Curve& curve) {
    std::optional<dsp::Filter> chosen;
    tarsk::text_coloured(tr("Filtre du signal", "Signal filter"), tarsk::paint::body_text_colour());
    FilterCopies copies = filter_copies(curve.filter);
    if (selectable_entry(tr("Aucun###signal_none", "None###signal_none"), curve.filter.is_none()))
        chosen = dsp::Filter::none();
    if (auto f = low_pass_row(curve.filter.kind == dsp::Filter::Kind::LowPass, copies.cutoff_hz)) chosen = f;
    if (auto f = moving_average_row(curve.filter.kind == dsp::Filter::Kind::MovingAverage, copies.window_ms))
        chosen = f;
    // Leaving here without a choice skips the refresh, so an open menu does not rebuild the curve
    // in each frame.
    if (!chosen) return false;
    curve.filter = *chosen;
    curve.refresh(rec);
    return true;
}

void curve_filter_menu(const Recording& rec, Curve& curve) {
    // The icon, then the entry's text: the toolkit's label starts with blanks as wide as the icon.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImGuiStyle& st = ImGui::GetStyle();
    // Two draw channels let the icon be issued before the menu entry and still end up above it:
    // channel 0, with the entry and its hover background, is merged first and channel 1 lies over
    // it.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    tarsk::icons::paint(
        tarsk::icons::icon("filter", 14, tarsk::theme::current_palette()[tarsk::Slot::text_secondary]),
        pos.x + st.FramePadding.x * 0.5f, pos.y + (ImGui::GetTextLineHeight() - tarsk::pts(14)) * 0.5f);
    dl->ChannelsSetCurrent(0);
    const char* text = tr("Filtre du signal", "Signal filter");
    const std::string label = std::string("     ") + text;
    tarsk::paint::record_text(text, tarsk::paint::body_text_colour(),
                              {pos.x + ImGui::CalcTextSize("     ").x + st.FramePadding.x * 0.5f, pos.y});
    // The part from "###" on alone makes the id, so the submenu stays the same one when the
    // language changes the visible text.
    const bool open = ImGui::BeginMenu((label + "###curve_filter").c_str());
    // Merged through the pointer taken before BeginMenu, because an open submenu makes its own
    // window current. This must run whether or not the menu is open, since each split needs its
    // merge.
    dl->ChannelsMerge();
    if (open) {
        signal_filter_menu(rec, curve);
        ImGui::EndMenu();
    }
}

}  // namespace plot_window

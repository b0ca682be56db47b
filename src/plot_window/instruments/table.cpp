// The numeric table's body: header, rows built only where visible, cursor row, click to move the
// cursor, follow scroll and the right-click menu.
#include "plot_window/instruments/table.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "draw/ui/painted_text_ui.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "paint.hpp"
#include "plot_window/editeurs.hpp"
#include "plot_window/instruments/instrument_data.hpp"
#include "plot_window/instruments/instrument_menus.hpp"
#include "plot_window/instruments/table_ui.hpp"
#include "plot_window/time_graph/time_graph.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace plot_window::table_hist {

namespace {

using sys::tr;
using tarsk::Rgba;

// Header and rows share these widths, which is what keeps their columns aligned.
constexpr float row_h = 18.0f, time_w = 70.0f, value_w = 92.0f;

Rgba pal(std::size_t i) {
    return tarsk::theme::current_palette().colours[i];
}
Rgba rgba(Rgba8 c) {
    return {c[0], c[1], c[2], c[3]};
}

void cell(ImDrawList* dl, ImVec2 at, float width, std::string_view text, Rgba colour) {
    const tarsk::paint::TextRun run{draw::mono_font(12.0f), text, colour};
    const ImVec2 sz = tarsk::paint::measure(run);
    // Text wider than its column is cut at the column's edge. Intersecting with the current clip
    // rectangle also keeps it inside the scrolled child.
    dl->PushClipRect(at, {at.x + width, at.y + row_h}, true);
    tarsk::paint::draw_text(dl, {at.x, at.y + (row_h - sz.y) * 0.5f}, run);
    dl->PopClipRect();
}

constexpr float inset = 4.0f;  // from the body's left edge

// Steps through the columns exactly as table_row does; a change to the offsets in one must be made
// in the other. The text is painted straight into the draw list, so ImGui's layout does not know
// of it until the closing Dummy.
void table_header(ImDrawList* dl, const Recording& rec, std::span<const Curve> curves) {
    ImVec2 at = ImGui::GetCursorScreenPos();
    at.x += inset;
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    cell(dl, at, time_w, "t (s)", pal(40));
    float x = at.x + time_w + gap;
    for (const Curve& c : curves) {
        const std::string label = curve_label(rec, c);
        const tarsk::paint::TextRun run{draw::prop_font(13.0f), label, rgba(c.color)};
        const std::string shown = tarsk::paint::elide(run, value_w);
        const ImVec2 sz = tarsk::paint::measure({draw::prop_font(13.0f), shown, rgba(c.color)});
        tarsk::paint::draw_text(dl, {x, at.y + (row_h - sz.y) * 0.5f},
                                {draw::prop_font(13.0f), shown, rgba(c.color)});
        // The tooltip appears just for a shortened label. Passing the label through "%s" keeps a
        // percent sign in a channel name from being read as a format.
        if (shown != label && ImGui::IsMouseHoveringRect({x, at.y}, {x + value_w, at.y + row_h}))
            ImGui::SetTooltip("%s", label.c_str());
        x += value_w + gap;
    }
    // Reserves the painted header's area, so that what follows starts below it and the outer child
    // can scroll across its full width.
    ImGui::Dummy({std::max(x - at.x, 1.0f), row_h});
}

// Paints one row at a given position without creating any ImGui item; clicks are resolved from the
// pointer's height in table_ui. The row under the cursor gets full-strength colours and a
// highlight, other rows a weaker curve colour.
void table_row(ImDrawList* dl, ImVec2 at, std::size_t r, const TableGrid& g, std::span<const Curve> curves,
               const Recording& rec) {
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const bool on_cursor = r == g.cursor_row;
    const double t = g.time(r);
    cell(dl, at, time_w, table_time_text(g, r), on_cursor ? pal(42) : pal(40));
    float x = at.x + time_w + gap;
    for (const Curve& c : curves) {
        const Rgba colour = on_cursor ? rgba(c.color) : rgba(inst::at_strength(c.color, 0.75f));
        cell(dl, {x, at.y}, value_w, table_value_text(rec, c, t), colour);
        x += value_w + gap;
    }
    if (on_cursor) {
        const Rgba h = pal(42);
        // Scales the colour channels by the highlight's alpha of 22 out of 255, so 255 becomes 22
        // and 128 becomes 11.
        auto scale = [](std::uint8_t b) { return static_cast<std::uint8_t>(std::lround(b * 22.0 / 255.0)); };
        const Rgba fill{scale(h.r), scale(h.g), scale(h.b), 22};
        // x has moved one gap past the last column by now, so taking the gap off gives the row's
        // right edge. The translucent fill lies over the text.
        dl->AddRectFilled({at.x - 2, at.y - 1}, {x - gap + 2, at.y + row_h + 1}, tarsk::to_imgui(fill), 2.0f);
    }
}

// Edits the window's settings while still reading the grid built at the start of the frame, so a
// newly chosen rate takes effect in the next frame.
void table_settings_menu(PlotWindow& w, const Recording& rec, const TableGrid& g) {
    ImGui::TextUnformatted(tr("Table numérique", "Numeric table"));
    ImGui::TextUnformatted(tr("Fréquence (cadences des canaux)", "Frequency (channel rates)"));
    const auto groups = rate_groups(rec, w.curves);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // The index keeps IDs distinct even if two entries read the same. Rates are rounded in the
        // text: 1.2 and 1.4 Hz are separate groups but both show 1 Hz.
        const std::string text = rate_group_text(groups[i]) + "##rate" + std::to_string(i);
        if (ImGui::Selectable(text.c_str(), rate_selected(w.table_hz, groups[i].rate),
                              ImGuiSelectableFlags_DontClosePopups))
            w.table_hz = groups[i].rate;
    }
    // Free entry of a rate is offered when no curve has a known one.
    if (groups.empty())
        draw::drag_number("table_hz" + std::to_string(w.id), w.table_hz, {0.1, 0.01, 10000.0, " Hz"});
    ImGui::Checkbox(tr("Suivre le curseur", "Follow cursor"), &w.table_follow);
    if (ImGui::Button(tr("Copier (presse-papiers)", "Copy (clipboard)"))) {
        const TableCopy copy = table_copy(rec, w.curves, g);
        ImGui::SetClipboardText(copy.text.c_str());
        w.status_request = sys::in_both([&] { return table_copy_status(copy); });
        ImGui::CloseCurrentPopup();
    }
    inst::curves_section(w, rec, {true, false});
}

}  // namespace

// Builds the grid anew each frame and shows it in two nested children. The outer one scrolls
// sideways and holds the header; the inner one scrolls the rows vertically, so the header stays in
// view. Rows are painted for the visible span, and one invisible button receives the clicks.
void table_ui(PlotWindow& w, const Recording& rec, double& cursor) {
    const TableGrid g = table_grid(rec, w.table_hz, cursor);
    const ImGuiStyle& style = ImGui::GetStyle();
    // Distance from one row's top to the next. Scrolling, painting and hit testing must all use
    // this same value.
    const float pitch = row_h + style.ItemSpacing.y;
    // Header and rows scroll sideways together when the columns are wider than the body.
    const float width = inset + time_w +
                        static_cast<float>(w.curves.size()) * (value_w + style.ItemSpacing.x) +
                        style.ScrollbarSize;
    ImGui::BeginChild(("tblx" + std::to_string(w.id)).c_str(), {0.0f, 0.0f}, false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoMove);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    table_header(dl, rec, w.curves);
    // Has to come before the remaining height is measured, because the note takes a line from the
    // rows.
    if (const std::string note = table_cap_note(g); !note.empty())
        tarsk::text_coloured(note, tarsk::theme::current_palette()[tarsk::Slot::warning]);
    ImGui::Separator();

    const ImVec2 left = ImGui::GetContentRegionAvail();
    const float avail_h = std::max(left.y, 1.0f);
    // Scrolls when the cursor reaches another row, so the user can scroll away while it rests.
    const bool scroll_now = w.table_follow && g.cursor_row != w.table_last_row;
    // Updated with following off as well, so switching it on does not make the table jump until
    // the cursor next changes row.
    w.table_last_row = g.cursor_row;
    const std::string child = "tbl" + std::to_string(w.id);
    ImGui::BeginChild(child.c_str(), {std::max(width, left.x), avail_h}, false, ImGuiWindowFlags_NoMove);
    // ImGui applies the new position when the child next begins, so this frame still paints and
    // hit-tests with the scroll read below.
    if (scroll_now) ImGui::SetScrollY(static_cast<float>(follow_scroll(g.cursor_row, pitch, avail_h)));
    ImDrawList* cdl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();  // content top, scrolled
    const float scroll = ImGui::GetScrollY();
    const ImVec2 view_min = ImGui::GetWindowPos();
    const ImVec2 view_size = ImGui::GetWindowSize();
    // No spacing follows the last row: 100 rows at a pitch of 22 with a spacing of 4 take 2196.
    const double content_h = std::max(0.0, static_cast<double>(g.rows) * pitch - style.ItemSpacing.y);
    const RowSpan span = visible_rows(scroll, scroll + view_size.y, pitch, g.rows);
    for (std::size_t r = span.first; r < span.end; ++r)
        table_row(cdl, {origin.x + inset, origin.y + static_cast<float>(static_cast<double>(r) * pitch)}, r,
                  g, w.curves, rec);
    // The click surface over the viewport.
    ImGui::SetCursorScreenPos(view_min);
    // Placed at the window's corner rather than the content's, so it covers what is visible at any
    // scroll position.
    ImGui::InvisibleButton(("tbl_bg" + std::to_string(w.id)).c_str(),
                           {std::max(view_size.x, 1.0f), std::max(view_size.y, 1.0f)},
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    bool open_menu = false;
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        // Adding the scroll turns a height in the view into one in the content: 30 below the top
        // with a scroll of 440 is 470, which at a pitch of 22 is row 21.
        const double y = ImGui::GetIO().MousePos.y - view_min.y + scroll;
        // The cursor takes the row's exact grid time, not a time between rows.
        cursor = g.time(row_at(y, pitch, g.rows));
        tarsk::request_repaint(ImGui::GetCurrentContext());
    }
    if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) open_menu = true;
    // The content's full height, so the scroll bar covers every row.
    ImGui::SetCursorScreenPos(origin);
    // The button spans just the viewport and painted rows add no size, so without this there would
    // be nothing to scroll.
    ImGui::Dummy({1.0f, static_cast<float>(content_h)});
    if (inst::begin_body_menu("tbl_menu", w.id, open_menu)) {
        table_settings_menu(w, rec, g);
        ImGui::EndPopup();
    }
    // ImGui requires an EndChild for each BeginChild, whatever that call returned.
    ImGui::EndChild();
    ImGui::EndChild();
}

}  // namespace plot_window::table_hist

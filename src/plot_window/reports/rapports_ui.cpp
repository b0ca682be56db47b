/*
 * Paints report texts straight into the ImGui draw list, which does not move the layout cursor, so
 * callers reserve the space with an item of their own. Cell widths are kept in points and turned
 * into pixels only when a row is drawn. A table follows a fixed order: construct a TableArea, draw
 * the header rows, call rows() once, draw the rows, and let the destructor close the children.
 */
#include "plot_window/reports/rapports_ui.hpp"

#include <algorithm>

#include "imgui_internal.h"
#include "paint.hpp"
#include "plot_window/reports/rapports.hpp"
#include "tarsk.hpp"
#include "widgets.hpp"

namespace plot_window::rapports {

tarsk::Rgba pal(std::size_t index) {
    const auto& colours = tarsk::theme::current_palette().colours;
    // An index past the end gives the last colour instead of reading outside the palette.
    return colours[std::min(index, colours.size() - 1)];
}

tarsk::Rgba rgba(Rgba8 c) {
    return {c[0], c[1], c[2], c[3]};
}

Rgba8 rgba8(tarsk::Rgba c) {
    return {c.r, c.g, c.b, c.a};
}

std::vector<ReportSource> window_sources(const PlotWindow& w, const Recording& rec, double cursor,
                                         std::span<const ReportOverlay> overlays, bool include_best) {
    return report_sources(w.laps, rec, cursor, overlays, include_best, rgba8(pal(42)), rgba8(pal(40)));
}

// Each axis is anchored on its own. For a text 40 wide at x = 100, Start covers 100 to 140, Centre
// 80 to 120 and End 60 to 100. An empty text is not measured and gives a zero-sized block at the
// anchor.
ImRect text_block(ImVec2 at, Align ax, Align ay, std::string_view text, tarsk::fonts::FontId font) {
    const ImVec2 size = text.empty() ? ImVec2{0, 0} : tarsk::paint::measure({font, text, {}});
    auto place = [](float v, Align a, float extent) {
        return a == Align::Start ? v : a == Align::Centre ? v - extent * 0.5f : v - extent;
    };
    const ImVec2 min{place(at.x, ax, size.x), place(at.y, ay, size.y)};
    return {min, {min.x + size.x, min.y + size.y}};
}

ImRect paint_text(ImDrawList* dl, ImVec2 at, Align ax, Align ay, std::string_view text,
                  tarsk::fonts::FontId font, tarsk::Rgba colour) {
    const ImRect block = text_block(at, ax, ay, text, font);
    if (!text.empty()) tarsk::paint::draw_text(dl, block.Min, {font, text, colour});
    return block;
}

RowResponse cell_row(const std::vector<Cell>& cells, bool clicks) {
    RowResponse r;
    const float h = tarsk::pts(18.0f);
    float width = 0.0f;
    for (const Cell& c : cells) width += tarsk::pts(c.width);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (clicks) {
        // The item comes before the painting so that the hover state is known when the background
        // is drawn. The width is kept at 1 or more because ImGui rejects a button of zero size.
        ImGui::InvisibleButton("##row", {std::max(width, 1.0f), h},
                               ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
        r.hovered = ImGui::IsItemHovered();
        r.clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
        r.secondary = ImGui::IsItemClicked(ImGuiMouseButton_Right);
    } else {
        // Takes the same space as the button, so both kinds of row line up.
        ImGui::Dummy({std::max(width, 1.0f), h});
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Drawn before the cells, so the highlight lies beneath their texts.
    if (r.hovered)
        dl->AddRectFilled({at.x - tarsk::pts(2), at.y}, {at.x + width + tarsk::pts(2), at.y + h},
                          tarsk::to_imgui(tarsk::Rgba{8, 9, 10, 14}), tarsk::pts(2));
    float x = at.x;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    for (const Cell& c : cells) {
        const float w = tarsk::pts(c.width);
        if (!c.text.empty()) {
            // A text wider than its cell ends in "…", the whole of it shown on hover.
            const tarsk::paint::TextRun run{c.font, c.text, c.colour};
            const std::string shown = tarsk::paint::elide(run, w - tarsk::pts(4));
            dl->PushClipRect({x, at.y}, {x + w, at.y + h}, true);
            paint_text(dl, {x + w * 0.5f, at.y + h * 0.5f}, Align::Centre, Align::Centre, shown, c.font,
                       c.colour);
            dl->PopClipRect();
            // Cells are not ImGui items, so the pointer is tested by hand. The right edge is
            // excluded, which keeps two neighbours from matching at once, and the window test
            // stops tooltips when another window covers the row.
            if (shown != c.text && mouse.x >= x && mouse.x < x + w && mouse.y >= at.y && mouse.y < at.y + h &&
                ImGui::IsWindowHovered())
                tarsk::tooltip_text(c.text);
        }
        x += w;
    }
    return r;
}

float fitted_width(const Cell& c) {
    if (c.text.empty()) return c.width;
    // Measured in pixels, then divided by the size of one point. Example: 120 pixels at 2 pixels
    // per point are 60 points, giving 68 with the margin. The 8 points exceed the 4 that cell_row
    // holds back, so the text is not cut.
    const float text = tarsk::paint::measure({c.font, c.text, c.colour}).x / tarsk::pts(1.0f);
    return std::max(c.width, text + 8.0f);
}

float cells_width(const std::vector<Cell>& cells) {
    float w = 0.0f;
    for (const Cell& c : cells) w += c.width;
    return w;
}

TableArea::TableArea(const std::string& id, float width_pts) : id_(id), width_pts_(width_pts) {
    ImGui::BeginChild((id_ + "/x").c_str(), {0, 0}, false, ImGuiWindowFlags_HorizontalScrollbar);
}

bool TableArea::rows() {
    rows_open_ = true;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Room for the vertical scroll bar is added so that it does not cover the last column; a wider
    // tile is filled.
    const float width = std::max(tarsk::pts(width_pts_) + ImGui::GetStyle().ScrollbarSize, avail.x);
    return ImGui::BeginChild(id_.c_str(), {width, std::max(avail.y, 1.0f)}, false, 0);
}

// ImGui wants EndChild even when BeginChild returned false, so `rows_open_` records the call and
// not its result. The inner child closes first.
TableArea::~TableArea() {
    if (rows_open_) ImGui::EndChild();
    ImGui::EndChild();
}

void weak_small(std::string_view text) {
    // Wrapped to the tile, so a narrow report shows all of it.
    ImGui::PushTextWrapPos(0.0f);
    tarsk::caption(text);
    ImGui::PopTextWrapPos();
}

void weak_label(std::string_view text) {
    // Wrapped at the window's edge: a narrow tile shows the whole note.
    ImGui::PushTextWrapPos(0.0f);
    tarsk::note_label(text);
    ImGui::PopTextWrapPos();
}

}  // namespace plot_window::rapports

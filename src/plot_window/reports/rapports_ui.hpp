#pragma once
// Drawing pieces of the report and 3D bodies: palette colours by number, anchored painted text,
// rows of fixed cells with an optional click surface.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fonts.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "plot_window/mod.hpp"
#include "plot_window/reports/rapports.hpp"
#include "theme.hpp"

namespace plot_window::rapports {

tarsk::Rgba pal(std::size_t index);
tarsk::Rgba rgba(Rgba8 c);
Rgba8 rgba8(tarsk::Rgba c);
inline tarsk::fonts::FontId mono_font(float size) {
    return {tarsk::fonts::MONOSPACE, size};
}

enum class Align : std::uint8_t { Start, Centre, End };
// The block `text` takes when placed by the anchor.
ImRect text_block(ImVec2 at, Align ax, Align ay, std::string_view text, tarsk::fonts::FontId font);
// Paints `text` (already in its shown form) with its block placed by the anchor; returns the block.
ImRect paint_text(ImDrawList* dl, ImVec2 at, Align ax, Align ay, std::string_view text,
                  tarsk::fonts::FontId font, tarsk::Rgba colour);

struct Cell {
    float width = 0.0f;  // points
    std::string text;
    tarsk::Rgba colour{};
    tarsk::fonts::FontId font{tarsk::fonts::MONOSPACE, 12.0f};
};

struct RowResponse {
    bool hovered = false, clicked = false, secondary = false;
};
// One row of cells 18 points high at the cursor, texts centred in their cells; with `clicks`, the
// whole row is one click surface (under the caller's id scope), highlighted while hovered.
RowResponse cell_row(const std::vector<Cell>& cells, bool clicks = false);

// The sum of the cells' widths (points).
float cells_width(const std::vector<Cell>& cells);
// A cell's width (points): at least `width`, and wide enough for its whole text.
float fitted_width(const Cell& c);

// A report table whose header rows and rows scroll sideways together: an outer child with a
// horizontal scroll bar holds the header rows (drawn after construction) and, from `rows()` on,
// an inner child as wide as the table in which the rows scroll vertically under the header. So a
// table wider than its tile shows a scroll bar instead of losing its rightmost columns.
class TableArea {
  public:
    TableArea(const std::string& id, float width_pts);
    TableArea(const TableArea&) = delete;
    TableArea& operator=(const TableArea&) = delete;
    ~TableArea();
    // Ends the header rows and opens the rows' child; false when it is clipped away.
    bool rows();

  private:
    std::string id_;
    float width_pts_;
    bool rows_open_ = false;
};

// The report sources of the window in the current palette (highlight 42, plain 40).
std::vector<ReportSource> window_sources(const PlotWindow& w, const Recording& rec, double cursor,
                                         std::span<const ReportOverlay> overlays, bool include_best);

// A weak small text and a weak label, as the settings rows use them.
void weak_small(std::string_view text);
void weak_label(std::string_view text);

}  // namespace plot_window::rapports

/*
 * Turns a range of grid indices into table rows drawn in the current ImGui window. table_rows
 * computes a time for each index and hands it to table_row, which lays a time cell and one cell
 * per curve side by side. value_at finds the numbers by binary search, so sample times must be
 * ascending. No state is kept between calls: the rows read what they need from RowContext, and
 * without a recording the value cells are given NaN.
 */
#include "plot_window/instruments/table_lignes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "imgui.h"
#include "paint.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "tarsk.hpp"

namespace plot_window::table_hist {

double value_at(const Curve& c, const Recording& rec, double t) {
    const std::span<const double> times =
        c.channel < rec.channels.size() ? c.times(rec) : std::span<const double>(rec.time);
    const std::span<const double> values = c.values(rec);
    if (times.empty()) return std::numeric_limits<double>::quiet_NaN();
    // The shift is taken off the asked time instead of being added to every sample: at t = 12 with
    // a shift of 2, the sample nearest 10 is read.
    const double x = t - c.shift_x;
    const auto l = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), x) - times.begin());
    std::size_t i = 0;
    // Times outside the recording take the first or last sample. Inside, with samples at 1.0 and
    // 2.0, 1.5 takes the earlier one and 1.6 the later.
    if (l == 0)
        i = 0;
    else if (l == times.size())
        i = times.size() - 1;
    else
        i = (x - times[l - 1] <= times[l] - x) ? l - 1 : l;
    // A series shorter than its time base gives NaN past its end.
    return i < values.size() ? values[i] : std::numeric_limits<double>::quiet_NaN();
}

Rgba8 dimmed(Rgba8 c) {
    Rgba8 out;
    // Alpha is scaled like the colour bytes: 255 gives 191.75, stored as 191.
    for (std::size_t k = 0; k < 4; ++k)
        out[k] = static_cast<std::uint8_t>(std::clamp(c[k] * 0.75 + 0.5, 0.0, 255.0));
    return out;
}

namespace {
void cell(const std::string& text, float width, float height, tarsk::Rgba colour, const RowContext& ctx) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The dummy item fixes the cell's layout size; the text goes straight to the draw list, so a
    // long text cannot push the next column.
    ImGui::Dummy(ImVec2(width, height));
    tarsk::paint::TextRun run{ctx.font, text, colour};
    const ImVec2 ts = tarsk::paint::measure(run);
    tarsk::paint::draw_text(ImGui::GetWindowDrawList(), {at.x, at.y + (height - ts.y) * 0.5f}, run);
}
}  // namespace

void table_row(double t, bool cursor, const RowContext& ctx) {
    const float h = ctx.row_height;
    cell(i18n::localize_number_text(base::fixed(t, ctx.time_decimals)), tarsk::pts(70), h,
         cursor ? ctx.cursor_colour : ctx.other_colour, ctx);
    for (const Curve& c : ctx.curves) {
        ImGui::SameLine(0, 0);
        const double v = ctx.rec ? value_at(c, *ctx.rec, t) : std::numeric_limits<double>::quiet_NaN();
        const Rgba8 col = cursor ? c.color : dimmed(c.color);
        cell(i18n::localize_number_text(base::fixed(v, 3)), ctx.column_width, h,
             tarsk::Rgba{col[0], col[1], col[2], col[3]}, ctx);
    }
}

void table_rows(std::size_t first, std::size_t last, const RowContext& ctx) {
    const tarsk::Rgba hl = tarsk::theme::current_palette()[tarsk::Slot::cursor];
    for (std::size_t i = first; i < last; ++i) {
        const double t = ctx.t0 + static_cast<double>(i) * ctx.dt;
        const bool cursor = ctx.cursor_row == i;
        ImGui::BeginGroup();
        table_row(t, cursor, ctx);
        ImGui::EndGroup();
        if (cursor) {
            // The rectangle covers the whole row because the group was closed just before, which
            // makes it ImGui's last item.
            const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            // Scales a colour byte by the highlight's alpha of 22: 255 becomes 22 and 128 becomes
            // 11.
            auto pm = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(v * 22.0 / 255.0)); };
            ImGui::GetWindowDrawList()->AddRectFilled(
                {a.x - 2, a.y - 1}, {b.x + 2, b.y + 1},
                tarsk::to_imgui(tarsk::Rgba{pm(hl.r), pm(hl.g), pm(hl.b), 22}), 2.0f);
        }
    }
}

}  // namespace plot_window::table_hist

#pragma once
// A small plotting widget on the toolkit's draw lists: one rectangle with X/Y bounds, axes with
// ticks, line, dashed-line, marker and reference-line items, drag-pan, wheel and box zoom,
// double-click reset, X-axis and cursor link groups, and a response for the caller.
//
//   draw::plot::Plot p("##graph7", {600, 300});
//   p.link_x("time");                       // shares X with every plot of the group
//   p.line(xs, ys, colour, 1.2f);
//   p.finish();                             // fits, draws and stores the bounds
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imgui.h"
#include "records/prefs_enums.hpp"

namespace tarsk {
struct Rgba;
}
namespace tarsk::paint {
struct TextRun;
}

namespace draw::plot {

struct Bounds {
    double x0 = 0.0, x1 = 1.0, y0 = 0.0, y1 = 1.0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

struct Flags {
    bool drag_pan = true;
    bool wheel_zoom = true;
    bool box_zoom = false;  // right-button rectangle zoom
    bool double_click_reset = true;
    bool auto_fit_y = true;  // Y fitted to the items and the extra values every frame
    bool x_axis = true, y_axis = true;
    bool x_grid = true, y_grid = true;
    // The axis titles drawn by `finish` over the items; off: by `draw_axis_titles`, over what the
    // caller draws after it.
    bool axis_titles = true;
};

struct Response {
    bool hovered = false;
    bool clicked[3] = {false, false, false};
    bool double_clicked = false;
    bool drag_started = false, dragging = false, drag_stopped = false;
    int drag_button = -1;
    std::optional<ImVec2> pointer;                // screen position while over or dragging
    std::optional<std::pair<double, double>> at;  // plot position of the pointer
    ImVec2 drag_delta{0.0f, 0.0f};                // this frame
    float wheel = 0.0f;                           // vertical wheel of this frame, over the plot
    // The pointer moved, pressed or turned the wheel over the plot in this frame: a plot that
    // was only uncovered under a still pointer (a menu or dialog closed over it) is not acted on.
    bool pointer_acted = false;
};

// Tick text from the value and the distance between ticks.
using Formatter = std::function<std::string(double value, double step)>;

// Ticks at a 1-2-5 step for roughly one label per `spacing_px` over a span of `px` pixels.
std::vector<double> nice_ticks(double lo, double hi, float px, float spacing_px, double* step_out = nullptr);
// Value with as many decimals as the step needs, localised.
std::string default_format(double v, double step);

// Shared X range of a link group, and a shared cursor.
std::optional<std::pair<double, double>> group_x(std::string_view group);
void set_group_x(std::string_view group, double x0, double x1);
double& group_cursor(std::string_view group);
// Forgets every stored plot and group (tests).
void reset_state();
// Whether still items are shown through their kept picture (on by default; tests compare both).
void set_keep_still_items(bool on);
// How many times a plot has shown its still items through their kept picture (tests).
std::size_t still_pictures_shown();

// A text on an opaque plate of the plot's background (over the curves) or of the window's (beside
// the plot, over the theme's ruling), laid on whole pixels a pixel or more beyond the text's box
// all round: whatever runs under it stays off its glyphs.
enum class Backdrop : std::uint8_t { plot, window };
void plated_text(ImDrawList* dl, ImVec2 at, const tarsk::paint::TextRun& run, Backdrop on = Backdrop::plot,
                 ImDrawFlags corners = ImDrawFlags_RoundCornersAll);
// Lines of plated texts stacked down from `top` (readouts): the step from one line to the next that
// makes each plate meet the one above, with no seam where a curve would show between them, and the
// round corners of line `i` of `n`, those of the stack's outside.
float stacked_plate_step(float top, float text_height);
ImDrawFlags stacked_plate_corners(std::size_t i, std::size_t n);
// The plate's colour (opaque).
tarsk::Rgba backdrop_colour(Backdrop on);
// A text colour that reads on `back`: `c` itself, or moved towards white or black just enough.
tarsk::Rgba legible(const tarsk::Rgba& c, const tarsk::Rgba& back);

class Plot {
  public:
    // Reserves `size` at the layout cursor (negative or zero: the available space) and reads input.
    Plot(std::string_view id, ImVec2 size, Flags flags = {});
    ~Plot();
    Plot(const Plot&) = delete;
    Plot& operator=(const Plot&) = delete;

    void link_x(std::string_view group);
    void set_x_formatter(Formatter f) { x_fmt_ = std::move(f); }
    void set_y_formatter(Formatter f) { y_fmt_ = std::move(f); }
    void set_x_label(std::string label) { x_label_ = std::move(label); }
    // Drawn inside the plot at the top of the Y axis.
    void set_y_label(std::string label) { y_label_ = std::move(label); }
    void set_x_bounds(double x0, double x1);
    void set_y_bounds(double y0, double y1);
    void include_y(double v);  // extra value taken into the Y fit

    const Bounds& bounds() const { return bounds_; }
    const Response& response() const { return resp_; }
    ImVec2 min() const { return min_; }
    ImVec2 max() const { return max_; }
    // Where the X axis title starts, drawn inside the plot at its bottom right (the right edge
    // without one).
    float x_label_left() const;
    ImVec2 to_screen(double x, double y) const;
    std::pair<double, double> to_plot(ImVec2 p) const;
    ImDrawList* draw_list() const { return dl_; }

    // Items; NaN values break lines. Drawn at finish(), clipped to the plot.
    void line(std::span<const double> xs, std::span<const double> ys, ImU32 colour, float width);
    void line(std::span<const std::pair<double, double>> pts, ImU32 colour, float width);
    // A decimated curve, a few points in each pixel column: drawn as one band where its columns
    // follow one another, four vertices a column, and as a line between.
    void curve(std::span<const std::pair<double, double>> pts, ImU32 colour, float width);
    void dashed_line(std::span<const std::pair<double, double>> pts, ImU32 colour, float width, float dash);
    void markers(std::span<const std::pair<double, double>> pts, MarkerShape shape, float radius,
                 ImU32 colour, bool filled);
    // An image over the screen rectangle [min, max], drawn in item order.
    void image(ImTextureID texture, ImVec2 min, ImVec2 max);
    void hline(double y, ImU32 colour, float width, float dash = 0.0f);
    void vline(double x, ImU32 colour, float width, float dash = 0.0f);
    // The items added so far change seldom (the cursor and the marks drawn after them often): on
    // the window's renderer they are drawn once, and while they, the plot's place and what lies
    // under them stay the same, the window's pixels over them as that frame left them are shown
    // as one picture.
    void keep_still_items();

    // Fits, draws the grid, axes and items, and stores the bounds for the next frame.
    void finish();
    // The axis titles on their plates (by `finish` unless `Flags::axis_titles` is off).
    void draw_axis_titles();

  private:
    struct Item;
    void apply_input();
    void draw_axes();
    void draw_item(ImDrawList* dl, const Item& it, std::vector<ImVec2>& pts) const;
    void draw_still_items(std::vector<ImVec2>& pts);

    ImGuiID id_ = 0;
    Flags flags_;
    ImVec2 min_, max_;
    Bounds bounds_;
    Response resp_;
    std::string link_;
    bool x_set_ = false, y_set_ = false, fit_ = false, finished_ = false;
    std::vector<double> extra_y_;
    std::vector<Item> items_;
    std::size_t still_ = 0;  // items_[0, still_) are kept as a picture
    Formatter x_fmt_, y_fmt_;
    std::string x_label_, y_label_;
    ImDrawList* dl_ = nullptr;
};

}  // namespace draw::plot

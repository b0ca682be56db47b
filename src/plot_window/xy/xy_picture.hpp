#pragma once
// The X/Y window's pairing of a Y channel with the X channel's instants, the picture of its
// points painted once into an image (lines and markers with the same coverage as the drawn
// items) and the caches that keep both while the data, the view and the size stay the same.
// Window-free.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "draw/owned_texture.hpp"
#include "plot_window/mod.hpp"
#include "plot_window/time_graph/compare_overlay.hpp"
#include "plot_window/xy/xy.hpp"

namespace plot_window::xy {

// Y's values at the X samples' instants, one per X sample: none when both share one time axis
// and Y has no missing value (the series pair by index). Otherwise Y at each X time: its sample
// at that time, else the straight line between the finite samples on either side when they are
// at most 3 × the median interval between Y's consecutive finite samples apart (a run of
// missing values or a hole in Y's own times longer than that is a gap), else NaN.
std::optional<std::vector<double>> pair_on_x_times(std::span<const double> x_times,
                                                   std::span<const double> y_times,
                                                   std::span<const double> ys);

// A Y series paired with the X curve, kept while both curves' data stay the same.
struct PairedSeries {
    std::uint64_t x_stamp = 0, y_stamp = 0;
    std::optional<std::vector<double>> values;  // none: the Y curve's own values
};
// Y's values paired with the X curve's samples, from `cache` when its stamps match.
std::span<const double> paired_values(const Recording& rec, const Curve& x, const Curve& y,
                                      std::shared_ptr<const PairedSeries>& cache);

// One compared source's pairs: its X channel's values and times within its span and, per Y
// curve, the Y channel paired with those instants (empty when the source lacks it); no X values
// when the source lacks the X channel.
struct SourcePairs {
    std::vector<double> times, xs;
    std::vector<std::vector<double>> ys;
};
SourcePairs overlay_pairs(const Recording& plotted, const Curve& x, std::span<const Curve> ys,
                          const CompareOverlay& overlay);

// Coverage of lines and markers painted into whole pixels, one layer per colour, composited
// over each other in straight-alpha RGBA. A pixel's coverage is the toolkit's anti-aliased
// falloff: full within the shape less half a pixel, none beyond it plus half a pixel; within a
// layer overlapping shapes keep the larger coverage, as one polyline does.
class Canvas {
  public:
    // Without `image` the canvas holds coverage only (a helper to merge from).
    Canvas(int width, int height, bool image = true);
    int width() const { return w_; }
    int height() const { return h_; }
    // A segment of the given width between screen points relative to the canvas's top left.
    void segment(float ax, float ay, float bx, float by, float width);
    // A marker as the plot draws it (outlines 1 px wide).
    void marker(float cx, float cy, MarkerShape shape, float radius, bool filled);
    // Takes the larger coverage of this layer and another canvas's of the same size.
    void merge_layer(const Canvas& other);
    // Composites the shapes painted since the last call in `colour` and starts a new layer.
    void end_layer(Rgba8 colour);
    const std::vector<std::uint8_t>& rgba() const { return rgba_; }

  private:
    template <class F>
    void cover(float x0, float y0, float x1, float y1, F&& coverage);
    int w_ = 0, h_ = 0;
    std::vector<float> cov_;
    std::vector<std::uint8_t> rgba_;
    int lx0_, ly0_, lx1_, ly1_;  // the layer's touched pixels
};

// One series of points in plot units (NaN breaks a line) in one colour.
struct PictureLayer {
    std::vector<std::pair<double, double>> pts;
    Rgba8 colour{};
    float width = 1.2f;  // line width, or marker radius
    bool markers = false;
    MarkerShape shape = MarkerShape::Circle;
    bool filled = true;
};
// One series to draw: X values and the Y values paired with them, mapped into a band from a
// range, in the style of `style` (its points unused).
struct LayerSource {
    std::span<const double> xs, ys;
    Range band{0.0, 1.0}, range{0.0, 1.0};
    PictureLayer style;
};
// The sources' pairs, thinned as screen_pairs thins them, painted in order through the plot's
// mapping of `view` onto the screen rectangle `screen` {left, top, right, bottom}, on a canvas
// of whole pixels whose top left is `origin`. A long series is cut into consecutive stretches
// (each sharing its first pair with the previous one's last) painted by scoped threads.
Canvas paint_sources(std::span<const LayerSource> sources, const Rect& view, std::array<float, 4> screen,
                     std::pair<int, int> origin, int width, int height);

// Pairs (before thinning) that are worth an image instead of drawn items.
inline constexpr std::size_t picture_min_points = 20000;

// The painted points of a graph-mode frame, kept while its key (data, view, size, styles)
// stays the same; without a texture the points are drawn as items.
struct Picture {
    std::vector<std::uint64_t> key;
    draw::OwnedTexture texture;
    std::array<float, 4> rect{};      // screen rectangle of the image
    Rect view{};                      // the view it was painted for
    std::array<float, 4> screen{};    // and the plot's rectangle then
    std::vector<PictureLayer> items;  // drawn as items when there is no texture
};

// Where an image painted for `from` through the plot rectangle `from_screen` lies once the view
// is `to` through `to_screen` (left, top, right, bottom): its rectangle moved and scaled.
std::array<float, 4> moved_rect(std::array<float, 4> rect, const Rect& from, std::array<float, 4> from_screen,
                                const Rect& to, std::array<float, 4> to_screen);

// Counts of the density grid, kept while the data, the ranges and the grid size stay the same.
struct DensityCache {
    std::vector<std::uint64_t> key;
    Grid grid;
};

// A key of doubles and integers by their bits.
struct KeyBuilder {
    std::vector<std::uint64_t> k;
    KeyBuilder& add(double v);
    KeyBuilder& add(std::uint64_t v) {
        k.push_back(v);
        return *this;
    }
    // What a compared source's points depend on.
    KeyBuilder& add(const CompareOverlay& o);
    KeyBuilder& add(const Rgba8& c) {
        return add(static_cast<std::uint64_t>(c[0] | c[1] << 8 | c[2] << 16 | c[3] << 24));
    }
};

}  // namespace plot_window::xy

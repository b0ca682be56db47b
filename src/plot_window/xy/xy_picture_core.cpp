// X/Y pairing at the X channel's instants and the painted picture of the points.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <thread>

#include "plot_window/instruments/instrument_data.hpp"
#include "plot_window/time_graph/compare.hpp"
#include "plot_window/xy/xy_picture.hpp"

namespace plot_window::xy {

// Gathers Y's finite samples, then walks the X times with one index `j` that moves forward, so
// rising X times cost about one pass over both series. The search needs Y's times in ascending
// order. The result has one entry per X time, NaN where Y has no value.
std::optional<std::vector<double>> pair_on_x_times(std::span<const double> x_times,
                                                   std::span<const double> y_times,
                                                   std::span<const double> ys) {
    const std::size_t n = std::min(y_times.size(), ys.size());
    // The axes count as shared when they are the same memory, not when their values agree: two
    // equal copies take the longer path below.
    const bool same_axis = x_times.data() == y_times.data() && x_times.size() == y_times.size();
    if (same_axis && std::all_of(ys.begin(), ys.begin() + static_cast<std::ptrdiff_t>(n),
                                 [](double v) { return std::isfinite(v); }))
        return std::nullopt;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // With missing values left out, `ft[j - 1]` and `ft[j]` are the finite neighbours of an
    // instant, and their distance spans the whole run of missing values between them.
    std::vector<double> ft, fv;
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(ys[i]) && std::isfinite(y_times[i])) ft.push_back(y_times[i]), fv.push_back(ys[i]);
    std::vector<double> out(x_times.size(), nan);
    const std::size_t m = ft.size();
    if (m == 0) return out;
    double limit = 0.0;
    if (m >= 2) {
        // The median ignores a few long holes. Steps of 0.1, 0.1, 0.1 and 5 have 0.1 at index 2,
        // giving a limit of 0.3, so the hole of 5 stays a gap. A single sample keeps the limit at
        // 0 and can only match exactly.
        std::vector<double> steps(m - 1);
        for (std::size_t i = 1; i < m; ++i) steps[i - 1] = ft[i] - ft[i - 1];
        auto mid = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
        std::nth_element(steps.begin(), mid, steps.end());
        limit = 3.0 * *mid;
    }
    std::size_t j = 0;  // first finite sample at or after t; the X times mostly rise
    double prev = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < x_times.size(); ++i) {
        const double t = x_times[i];
        // Skipped before `prev` is updated: a NaN there would make the next comparison false and
        // hide a step back in time.
        if (!std::isfinite(t)) continue;
        // `j` only moves forward, so when X time steps back the search starts again from the first
        // sample.
        if (t < prev) j = 0;
        prev = t;
        if (j < m && ft[j] < t) {
            // Gallop, then bisect the last stretch.
            std::size_t step = 1, hi = j;
            while (hi < m && ft[hi] < t) hi = j + (step *= 2);
            // From j = 10 the gallop probes 10, 12, 14, 18 and so on until a sample is at or after
            // t. `hi` may jump past the end, hence the min with `m`.
            j = static_cast<std::size_t>(
                std::lower_bound(ft.begin() + static_cast<std::ptrdiff_t>(j),
                                 ft.begin() + static_cast<std::ptrdiff_t>(std::min(hi, m)), t) -
                ft.begin());
        }
        // A sample at exactly this time is used even when it stands next to a gap.
        if (j < m && ft[j] == t) {
            out[i] = fv[j];
        } else if (j > 0 && j < m && ft[j] - ft[j - 1] <= limit) {
            // Here ft[j - 1] < t < ft[j], so the divisor is above zero. Between (1, 10) and (2,
            // 20), t = 1.25 gives u = 0.25 and a value of 12.5. Instants before the first or after
            // the last sample stay NaN.
            const double u = (t - ft[j - 1]) / (ft[j] - ft[j - 1]);
            out[i] = fv[j - 1] + (fv[j] - fv[j - 1]) * u;
        }
    }
    return out;
}

// The returned span views either the vector inside `cache` or the recording's own values, so it
// lasts no longer than the cache entry and that data.
std::span<const double> paired_values(const Recording& rec, const Curve& x, const Curve& y,
                                      std::shared_ptr<const PairedSeries>& cache) {
    const std::uint64_t xs = inst::data_stamp(rec, x), ys = inst::data_stamp(rec, y);
    if (!cache || cache->x_stamp != xs || cache->y_stamp != ys) {
        // A new object replaces the old one rather than being edited, so another holder of the
        // shared pointer keeps consistent values.
        auto p = std::make_shared<PairedSeries>();
        p->x_stamp = xs;
        p->y_stamp = ys;
        p->values = pair_on_x_times(x.times(rec), y.times(rec), y.values(rec));
        cache = std::move(p);
    }
    if (cache->values) return *cache->values;
    return y.values(rec);
}

SourcePairs overlay_pairs(const Recording& plotted, const Curve& x, std::span<const Curve> ys,
                          const CompareOverlay& overlay) {
    SourcePairs out;
    const auto xo = overlay_series(plotted, x, overlay);
    // Sized before the early return, so `ys[k]` can be indexed for every curve even when the
    // source lacks the X channel.
    out.ys.resize(ys.size());
    if (!xo) return out;
    out.times.assign(xo->times.begin(), xo->times.end());
    out.xs.assign(xo->values.begin(), xo->values.end());
    // Makes X exactly as long as its times, filling a shortfall with NaN.
    out.xs.resize(out.times.size(), std::numeric_limits<double>::quiet_NaN());
    for (std::size_t k = 0; k < ys.size(); ++k) {
        const auto yo = overlay_series(plotted, ys[k], overlay);
        // A missing channel leaves its vector empty but keeps its place, so position k still means
        // curve k.
        if (!yo) continue;
        auto p = pair_on_x_times(xo->times, yo->times, yo->values);
        if (p)
            out.ys[k] = std::move(*p);
        else
            out.ys[k].assign(yo->values.begin(), yo->values.end());
    }
    return out;
}

// ---- Picture ----------------------------------------------------------------------------

Canvas::Canvas(int width, int height, bool image)
    : w_(std::max(width, 0)),
      h_(std::max(height, 0)),
      cov_(static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_), 0.0f),
      rgba_(image ? cov_.size() * 4 : 0, 0),
      lx0_(w_),
      ly0_(h_),
      lx1_(-1),
      ly1_(-1) {}

// The raster loop behind the segments and markers. It takes a box in canvas pixels and asks
// `coverage` for a value at each pixel centre inside it, keeping the larger of old and new.
template <class F>
void Canvas::cover(float x0, float y0, float x1, float y1, F&& coverage) {
    if (!(x1 >= x0) || !(y1 >= y0)) return;  // NaN too
    // Clamped before the cast, since converting a float outside int's range is undefined. An x0 of
    // -5000 becomes -1 and then column 0.
    const int i0 = std::max(0, static_cast<int>(std::floor(std::max(x0, -1.0f))));
    const int j0 = std::max(0, static_cast<int>(std::floor(std::max(y0, -1.0f))));
    const int i1 = std::min(w_ - 1, static_cast<int>(std::floor(std::min(x1, static_cast<float>(w_)))));
    const int j1 = std::min(h_ - 1, static_cast<int>(std::floor(std::min(y1, static_cast<float>(h_)))));
    if (i0 > i1 || j0 > j1) return;
    // Grows the touched rectangle, which lets merge_layer and end_layer visit that area instead of
    // the whole canvas.
    lx0_ = std::min(lx0_, i0), ly0_ = std::min(ly0_, j0), lx1_ = std::max(lx1_, i1),
    ly1_ = std::max(ly1_, j1);
    for (int j = j0; j <= j1; ++j) {
        float* row = cov_.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(w_);
        const float py = static_cast<float>(j) + 0.5f;
        for (int i = i0; i <= i1; ++i) {
            const float c = coverage(static_cast<float>(i) + 0.5f, py);
            // Negative and NaN coverage fail this comparison, so the shape functions need not cut
            // their values off at zero.
            if (c > row[i]) row[i] = std::min(c, 1.0f);
        }
    }
}

// Coverage falls with the distance to the nearest point of the segment. For width 2, `reach` is
// 1.5: a pixel centre 0.5 away is full, 1 away gets 0.5, and 1.5 away gets none. Widths under 1
// are painted as 1.
void Canvas::segment(float ax, float ay, float bx, float by, float width) {
    const float half = std::max(width, 1.0f) * 0.5f, reach = half + 0.5f;
    const float dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    cover(std::min(ax, bx) - reach, std::min(ay, by) - reach, std::max(ax, bx) + reach,
          std::max(ay, by) + reach, [&](float px, float py) {
              // A segment of no length has no direction, so u stays 0 and a round dot is painted.
              // Clamping u gives other segments round ends.
              float u = len2 > 0.0f ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0.0f;
              u = std::clamp(u, 0.0f, 1.0f);
              const float ex = px - (ax + u * dx), ey = py - (ay + u * dy);
              const float d2 = ex * ex + ey * ey;
              return d2 >= reach * reach ? 0.0f : reach - std::sqrt(d2);
          });
}

// The box reaches 1.5 px beyond the radius, enough for the soft edge of an outline. With r = 3, a
// pixel centre 3 away gets 0.5 in a filled circle and 1 in an outlined one.
void Canvas::marker(float cx, float cy, MarkerShape shape, float r, bool filled) {
    const float reach = r + 1.5f;
    const float x0 = cx - reach, y0 = cy - reach, x1 = cx + reach, y1 = cy + reach;
    switch (shape) {
        case MarkerShape::Circle:
            cover(x0, y0, x1, y1, [&](float px, float py) {
                const float d = std::hypot(px - cx, py - cy);
                return filled ? r + 0.5f - d : 1.0f - std::abs(d - r);
            });
            break;
        case MarkerShape::Diamond:
            cover(x0, y0, x1, y1, [&](float px, float py) {
                // The factor is 1/√2: it turns the excess of |x| + |y| over r into the distance at
                // right angles to the slanted edge.
                const float d = (std::abs(px - cx) + std::abs(py - cy) - r) * 0.70710678f;
                return filled ? 0.5f - d : 1.0f - std::abs(d);
            });
            break;
        case MarkerShape::Square:
            cover(x0, y0, x1, y1, [&](float px, float py) {
                const float d = std::max(std::abs(px - cx), std::abs(py - cy));
                // Filled squares have a hard edge. The outline is centred half a pixel inside the
                // radius.
                return filled ? (d <= r ? 1.0f : 0.0f) : 1.0f - std::abs(d - (r - 0.5f));
            });
            break;
        case MarkerShape::Cross:
            segment(cx - r, cy - r, cx + r, cy + r, 1.0f);
            segment(cx - r, cy + r, cx + r, cy - r, 1.0f);
            break;
        case MarkerShape::Plus:
            segment(cx - r, cy, cx + r, cy, 1.0f);
            segment(cx, cy - r, cx, cy + r, 1.0f);
            break;
        case MarkerShape::Asterisk:
            segment(cx - r, cy, cx + r, cy, 1.0f);
            // 0.5 and 0.87 approximate the cosine and sine of 60°, so the three strokes are evenly
            // spread.
            segment(cx - r * 0.5f, cy - r * 0.87f, cx + r * 0.5f, cy + r * 0.87f, 1.0f);
            segment(cx - r * 0.5f, cy + r * 0.87f, cx + r * 0.5f, cy - r * 0.87f, 1.0f);
            break;
    }
}

// Uses the same larger-wins rule as cover, so stretches painted on separate canvases combine as if
// painted on one. An untouched layer or a canvas of another size is ignored.
void Canvas::merge_layer(const Canvas& o) {
    if (o.w_ != w_ || o.h_ != h_ || o.lx1_ < o.lx0_) return;
    for (int j = o.ly0_; j <= o.ly1_; ++j)
        for (int i = o.lx0_; i <= o.lx1_; ++i) {
            const std::size_t k =
                static_cast<std::size_t>(j) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(i);
            cov_[k] = std::max(cov_[k], o.cov_[k]);
        }
    lx0_ = std::min(lx0_, o.lx0_), ly0_ = std::min(ly0_, o.ly0_), lx1_ = std::max(lx1_, o.lx1_),
    ly1_ = std::max(ly1_, o.ly1_);
}

// Composites source-over in straight alpha and clears the coverage in the same pass. A canvas
// without an image gets a zero alpha, so it only has its coverage cleared.
void Canvas::end_layer(Rgba8 colour) {
    const float ca = rgba_.empty() ? 0.0f : static_cast<float>(colour[3]) / 255.0f;
    for (int j = ly0_; j <= ly1_; ++j)
        for (int i = lx0_; i <= lx1_; ++i) {
            const std::size_t k =
                static_cast<std::size_t>(j) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(i);
            const float a = cov_[k] * ca;
            cov_[k] = 0.0f;
            // Besides saving work, this keeps `oa` above zero for the division and stays out of an
            // `rgba_` that has no pixels.
            if (!(a > 0.0f)) continue;
            std::uint8_t* px = rgba_.data() + k * 4;
            const float da = static_cast<float>(px[3]) / 255.0f;
            // Half coverage over a pixel of alpha 0.5 gives 0.5 + 0.5 × 0.5 = 0.75. The colours
            // are weighted by the same two shares and divided by that sum.
            const float oa = a + da * (1.0f - a);
            for (int ch = 0; ch < 3; ++ch) {
                const float v =
                    (static_cast<float>(colour[ch]) * a + static_cast<float>(px[ch]) * da * (1.0f - a)) / oa;
                px[ch] = static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
            }
            px[3] = static_cast<std::uint8_t>(std::clamp(oa * 255.0f + 0.5f, 0.0f, 255.0f));
        }
    // Back to an empty rectangle, whose right edge lies left of its left edge, so the next layer
    // starts with nothing touched.
    lx0_ = w_, ly0_ = h_, lx1_ = -1, ly1_ = -1;
}

namespace {

// One stretch of a source's pairs painted on `cv`.
void paint_stretch(Canvas& cv, const LayerSource& src, std::size_t first, std::size_t end, const Rect& v,
                   std::array<float, 4> s, double ox, double oy) {
    const PictureLayer& l = src.style;
    // The first point has no predecessor, so a line starts with the second. A NaN point paints
    // nothing on either side, because cover rejects its box or its coverage.
    bool have_prev = false;
    float px = 0.0f, py = 0.0f;
    visit_screen_pairs(
        src.xs.subspan(first, end - first), src.ys.subspan(first, end - first), src.band, src.range, v, s,
        l.markers, l.width + 2.0f, [&](double x, double y) {
            // As the plot maps a point, then relative to the canvas.
            const auto sx = static_cast<float>(s[0] + (x - v[0]) / (v[1] - v[0]) * (s[2] - s[0]));
            // Plot values grow upwards and pixels downwards. With a view of 0 to 1 between top 100
            // and bottom 300, 0.25 lands at 250.
            const auto sy = static_cast<float>(s[3] - (y - v[2]) / (v[3] - v[2]) * (s[3] - s[1]));
            const auto qx = static_cast<float>(sx - ox), qy = static_cast<float>(sy - oy);
            if (l.markers)
                cv.marker(qx, qy, l.shape, l.width, l.filled);
            else if (have_prev)
                cv.segment(px, py, qx, qy, l.width);
            px = qx, py = qy;
            have_prev = true;
        });
}

constexpr std::size_t stretch_min = 250'000;

}  // namespace

Canvas paint_sources(std::span<const LayerSource> sources, const Rect& v, std::array<float, 4> s,
                     std::pair<int, int> origin, int width, int height) {
    Canvas cv(width, height);
    const double ox = origin.first, oy = origin.second;
    // hardware_concurrency may return 0 when the count is unknown, so at least one and at most
    // four are assumed.
    const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    for (const LayerSource& src : sources) {
        const std::size_t n = std::min(src.xs.size(), src.ys.size());
        // A second stretch needs 500,000 pairs; 600,000 pairs make two, given two cores.
        const std::size_t parts = std::clamp<std::size_t>(n / stretch_min, 1, cores);
        if (parts == 1) {
            paint_stretch(cv, src, 0, n, v, s, ox, oy);
        } else {
            std::vector<Canvas> more;
            more.reserve(parts - 1);
            // The helper canvases are all built before the first thread starts, since the threads
            // write into them through `more`. They hold coverage only, as the colour is applied
            // once after merging.
            for (std::size_t p = 1; p < parts; ++p) more.emplace_back(width, height, false);
            {
                // The jthreads join when this block ends, so merging starts only after every
                // stretch is finished.
                std::vector<std::jthread> threads;
                for (std::size_t p = 1; p < parts; ++p)
                    threads.emplace_back([&, p] {
                        // Starts one pair early to paint the joining line. With 600,000 pairs in
                        // two parts, the first covers 0 to 299,999 and the second begins at
                        // 299,999.
                        paint_stretch(more[p - 1], src, n * p / parts - 1, n * (p + 1) / parts, v, s, ox, oy);
                    });
                paint_stretch(cv, src, 0, n / parts, v, s, ox, oy);
            }
            for (const Canvas& c : more) cv.merge_layer(c);
        }
        // One composite per source, after merging, so a translucent line does not darken where its
        // stretches overlap.
        cv.end_layer(src.style.colour);
    }
    return cv;
}

// Identifies the recording by its address, the address and length of its time array and its
// channel count, without reading samples. Without a recording, only a zero stands for it.
KeyBuilder& KeyBuilder::add(const CompareOverlay& o) {
    const Recording* r = o.recording;
    add(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(r)));
    if (r) {
        add(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(r->time.data())));
        add(static_cast<std::uint64_t>(r->time.size())).add(static_cast<std::uint64_t>(r->channels.size()));
    }
    add(o.start).add(o.end).add(o.offset).add(o.colour);
    return add(static_cast<std::uint64_t>(o.selected));
}

// Takes two opposite corners from old pixels to plot units and on to new pixels. With 0 to 10
// shown over 100 px and the view moved to 5 to 15, the edges 0 and 100 go to -50 and 50.
std::array<float, 4> moved_rect(std::array<float, 4> rect, const Rect& from, std::array<float, 4> from_screen,
                                const Rect& to, std::array<float, 4> to_screen) {
    auto to_plot = [&](float sx, float sy) {
        // A collapsed plot rectangle counts as 1 px, which avoids dividing by zero.
        const double w = std::max(from_screen[2] - from_screen[0], 1.0f),
                     h = std::max(from_screen[3] - from_screen[1], 1.0f);
        return std::pair{from[0] + (sx - from_screen[0]) / w * (from[1] - from[0]),
                         from[2] + (from_screen[3] - sy) / h * (from[3] - from[2])};
    };
    auto to_pixels = [&](std::pair<double, double> q) {
        const double sx = to_screen[0] + (q.first - to[0]) / (to[1] - to[0]) * (to_screen[2] - to_screen[0]);
        const double sy = to_screen[3] - (q.second - to[2]) / (to[3] - to[2]) * (to_screen[3] - to_screen[1]);
        return std::pair{static_cast<float>(sx), static_cast<float>(sy)};
    };
    const auto a = to_pixels(to_plot(rect[0], rect[1])), b = to_pixels(to_plot(rect[2], rect[3]));
    return {a.first, a.second, b.first, b.second};
}

// Compares by bits, so a NaN with the same bits matches itself and does not force a rebuild on
// every frame.
KeyBuilder& KeyBuilder::add(double v) {
    k.push_back(std::bit_cast<std::uint64_t>(v));
    return *this;
}

}  // namespace plot_window::xy

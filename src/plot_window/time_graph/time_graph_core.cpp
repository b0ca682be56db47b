/*
 * Works out what the time graph shows and reads, without drawing: the mapping between sample times
 * and horizontal positions, vertical bands and scales, statistics over a span, label texts, and
 * the state changes behind keys and a box zoom. Time stays the working unit; an optional XMapping
 * built from the distance channel converts it, and without one time_to_x and x_to_time pass values
 * through. Vertical placement goes from area weights to area bands to curve bands, as fractions
 * with 1 at the top. Sample lookups are binary searches, so sample times must ascend. Changes go
 * to the PlotWindow or containers handed in; nothing is remembered between calls.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/dist.hpp"
#include "plot_window/time_graph/time_graph.hpp"
#include "plot_window/time_graph/time_graph_menus.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace plot_window {

namespace {

// Lower limit for the full width in apply_view, so a full range of zero or negative width still
// gives a positive number to compare with.
constexpr double eps = 2.220446049250313e-16;
// Start value of the running minima and maxima. If no value is met it stays in place, which the
// isfinite checks then detect.
constexpr double inf = std::numeric_limits<double>::infinity();

// The weight an area counts with in sums: at least 0.05, so a total over one or more areas can't
// be zero. NaN needs its own test because std::max(w, 0.05f) would return it: the comparison is
// false and the first argument wins.
float counted(float w) {
    return std::isnan(w) ? 0.05f : std::max(w, 0.05f);
}

// Indices of the samples with times in [t0, t1].
std::pair<std::size_t, std::size_t> index_range(std::span<const double> t, std::size_t n, double t0,
                                                double t1) {
    // Callers pass the number of values as n, so a time without a value is left out and the result
    // can index both arrays.
    const auto end = t.begin() + static_cast<std::ptrdiff_t>(std::min(n, t.size()));
    const auto a = static_cast<std::size_t>(std::lower_bound(t.begin(), end, t0) - t.begin());
    // upper_bound makes a sample exactly at t1 count. Times 0, 1, 2, 3 with t0 = 1 and t1 = 2 give
    // {1, 3}, the second index being one past the last sample.
    const auto b = static_cast<std::size_t>(std::upper_bound(t.begin(), end, t1) - t.begin());
    // If t1 lies before t0, b can fall below a; raising it to a gives an empty range that loops
    // skip.
    return {a, std::max(a, b)};
}

std::string signed_fixed(double v, int decimals) {
    std::string s = sys::base::fixed(v, decimals);
    // Text that doesn't start with a minus gets a plus, so a difference always shows its
    // direction.
    if (!s.empty() && s[0] != '-') s.insert(s.begin(), '+');
    return s;
}

}  // namespace

// x_dist only counts while x_axis is Time, where it turns the axis into Distance. A stored
// Distance or Position is returned as it is.
XAxis effective_x_axis(const PlotWindow& w) {
    return w.x_axis == XAxis::Time && w.x_dist ? XAxis::Distance : w.x_axis;
}

double XMapping::to_x(double t) const {
    return analysis::dist::interp_clamped(times, xs, t);
}
// Same interpolation with the two arrays swapped, which relies on xs never decreasing. Over a
// stretch where the distance stands still, several times share one x, so going to x and back need
// not return the starting time.
double XMapping::to_t(double x) const {
    return analysis::dist::interp_clamped(xs, times, x);
}
// Replaces the first member of each point by its x, in place, and leaves the second alone. The
// segment found for one point is the starting place for the next, so ascending points don't each
// need a search of the whole array. Points out of order still get right results, only more slowly.
void XMapping::to_x_ascending(std::span<std::pair<double, double>> points) const {
    const std::size_t n = std::min(times.size(), xs.size());
    // No segment exists to interpolate in, so each point goes through to_x instead.
    if (n < 2) {
        for (auto& p : points) p.first = to_x(p.first);
        return;
    }
    std::size_t i = 1;  // times[i − 1] ≤ t < times[i] for the last t, when inside
    for (auto& p : points) {
        const double t = p.first;
        // Written as a negation so that NaN lands here too and gets the first x, rather than
        // reaching the search.
        if (!(t > times[0])) {
            p.first = xs[0];
            continue;
        }
        // Past this test t lies strictly between the first and last time, so a segment around it
        // exists.
        if (!(t < times[n - 1])) {
            p.first = xs[n - 1];
            continue;
        }
        if (times[i - 1] > t) i = 1;  // out of order: from the start again
        // Gallop ahead, then bisect the last stride.
        std::size_t step = 1, lo = i;
        while (lo + step < n && times[lo + step] <= t) lo += step, step *= 2;
        // If lo starts at 5 and entry 12 is still not later than t, strides of 1, 2 and 4 bring it
        // to 6, 8 and 12. If entry 20 is later, only entries 12 to 20 are left to bisect.
        const auto first = times.begin() + static_cast<std::ptrdiff_t>(lo);
        const auto last = times.begin() + static_cast<std::ptrdiff_t>(std::min(lo + step + 1, n));
        // Kept within 1 and n − 1 so that both i − 1 and i are valid ends of a segment.
        i = std::clamp<std::size_t>(
            static_cast<std::size_t>(std::upper_bound(first, last, t) - times.begin()), 1, n - 1);
        const double t0 = times[i - 1], t1 = times[i];
        // Two equal times would divide by zero; the x at the start of the segment is taken then.
        p.first = t0 < t1 ? xs[i - 1] + (t - t0) * (xs[i] - xs[i - 1]) / (t1 - t0) : xs[i - 1];
    }
}

// Gives no mapping unless the distance axis is in effect and the recording has a distance channel
// with two usable samples; the axis then stays in seconds. The result has strictly rising times
// and distances that never fall, as the searches in both directions need. Distances 10, 12, 11.5,
// 13 are stored as 10, 12, 12, 13.
std::optional<XMapping> x_mapping(const PlotWindow& w, const Recording& rec) {
    if (effective_x_axis(w) != XAxis::Distance) return std::nullopt;
    const auto d = analysis::dist::distance_channel(rec);
    if (!d) return std::nullopt;
    XMapping m;
    const std::size_t n = std::min(d->times.size(), d->values.size());
    m.times.reserve(n);
    m.xs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = d->times[i], x = d->values[i];
        // Both arrays must drop the sample together to stay aligned. A NaN kept here would also
        // break the ordering, since it compares false with everything.
        if (!std::isfinite(t) || !std::isfinite(x)) continue;
        // A repeated or earlier time is dropped, so the first sample at a given time is the one
        // that stays.
        if (!m.times.empty() && t <= m.times.back()) continue;
        // A distance that steps back (noise while stopped) holds the last one.
        m.xs.push_back(m.xs.empty() ? x : std::max(x, m.xs.back()));
        m.times.push_back(t);
    }
    if (m.times.size() < 2) return std::nullopt;
    return m;
}

double time_to_x(const std::optional<XMapping>& m, double t) {
    return m ? m->to_x(t) : t;
}
double x_to_time(const std::optional<XMapping>& m, double x) {
    return m ? m->to_t(x) : x;
}

const char* x_axis_label(bool mapped) {
    return mapped ? "distance (m)" : sys::tr("temps (s)", "time (s)");
}

// Graphs that get the same name can share one horizontal range. A mapped graph gets its own name
// even when linked, because its axis is in metres and can't share a range with one in seconds.
std::string x_link_group(const PlotWindow& w, bool mapped) {
    if (mapped) return "quarn_dist_axis_" + std::to_string(w.id);
    if (!w.linked) return "quarn_own_axis_" + std::to_string(w.id);
    return "quarn_time_axis";
}

// Leaves between one and max_areas entries. The weights themselves aren't corrected here; too
// small or NaN ones are handled by counted when they are summed.
void normalise_area_heights(std::vector<float>& weights) {
    if (weights.empty()) weights.push_back(1.0f);
    if (weights.size() > max_areas) weights.resize(max_areas);
}

// Turns weights into stacked bands, the first area on top. Weights {1, 3} total 4 and give {0.75,
// 1} and {0, 0.75}. Without weights a single band covers the full height.
std::vector<Range> area_bands(std::span<const float> weights) {
    if (weights.empty()) return {{0.0, 1.0}};
    double total = 0.0;
    for (float w : weights) total += counted(w);
    std::vector<Range> out;
    double s = 0.0;
    for (float w : weights) {
        // The lower edge of one area and the upper edge of the next come from the same sum, so
        // neighbours meet exactly, without a gap or overlap from rounding.
        const double next = s + counted(w);
        out.emplace_back(1.0 - next / total, 1.0 - s / total);
        s = next;
    }
    return out;
}

// True with two or more areas, or when the layout places curves one by one. Otherwise curve_bands
// returns nothing and no curve has a band of its own.
bool bands_in_use(const PlotWindow& w) {
    const auto k = w.y_layout.kind;
    return w.area_heights.size() >= 2 || k == YLayout::Kind::Overlay || k == YLayout::Kind::Lanes ||
           k == YLayout::Kind::Manual;
}

// A curve whose stored index is past the last area is shown in the last one; the stored index
// isn't changed. With no areas the result is 0.
std::size_t curve_area(const Curve& c, std::size_t areas) {
    return std::min(c.area, areas == 0 ? 0 : areas - 1);
}

// Returns one band per curve, in the order of w.curves. Hidden curves are counted among an area's
// members, so hiding one leaves the lanes of the others where they are.
std::optional<std::vector<Range>> curve_bands(const PlotWindow& w) {
    if (!bands_in_use(w)) return std::nullopt;
    const auto areas = area_bands(w.area_heights);
    std::vector<Range> bands(w.curves.size(), Range{0.0, 1.0});
    for (std::size_t a = 0; a < areas.size(); ++a) {
        const auto [lo, hi] = areas[a];
        const double h = hi - lo;
        std::vector<std::size_t> members;
        for (std::size_t i = 0; i < w.curves.size(); ++i)
            if (curve_area(w.curves[i], areas.size()) == a) members.push_back(i);
        const double n = static_cast<double>(members.size());
        for (std::size_t k = 0; k < members.size(); ++k) {
            const Curve& c = w.curves[members[k]];
            Range& b = bands[members[k]];
            switch (w.y_layout.kind) {
                case YLayout::Kind::Lanes: {
                    // Counted from the bottom so that the first curve gets the top lane. Each lane
                    // keeps 6 % of its height free below and 4 % above: two curves in the area 0
                    // to 1 get 0.53 to 0.98 and 0.03 to 0.48.
                    const double j = n - 1.0 - static_cast<double>(k);
                    b = {lo + h * j / n + 0.06 * h / n, lo + h * j / n + 0.96 * h / n};
                    break;
                }
                case YLayout::Kind::Manual: {
                    // Both edges are fractions measured down from the area's top, hence the
                    // subtraction from hi. Limiting the top to 0.98 leaves room for a band of at
                    // least 2 % and keeps the next clamp's lower bound from passing its upper one.
                    // In an area from 0.5 to 1, edges 0.25 and 0.5 give 0.75 to 0.875.
                    const double t = std::clamp(static_cast<double>(c.man_top), 0.0, 0.98);
                    const double bo = std::clamp(static_cast<double>(c.man_bottom), t + 0.02, 1.0);
                    b = {hi - h * bo, hi - h * t};
                    break;
                }
                default:
                    // Curves of one area lie over each other here, each filling it except for a 3
                    // % margin at both ends.
                    b = {lo + 0.03 * h, hi - 0.03 * h};
            }
        }
    }
    return bands;
}

// Reserves 52 per scale plus 6, for as many scales as the fullest area has visible curves: two
// need 110. Areas are stacked, so their scales can use the same columns and only the fullest one
// matters. Where scales don't stand side by side the width is 58, the same as for one curve.
float scale_column_width(const PlotWindow& w, bool every_curve) {
    const auto k = w.y_layout.kind;
    const bool side_by_side = k == YLayout::Kind::Overlay || k == YLayout::Kind::Manual ||
                              (every_curve && k != YLayout::Kind::Lanes && bands_in_use(w));
    if (!side_by_side) return 58.0f;
    // At least one counter has to exist, or the index below and the max_element that is
    // dereferenced would have nothing to refer to.
    const std::size_t areas = std::clamp<std::size_t>(w.area_heights.size(), 1, max_areas);
    std::vector<std::size_t> per(areas, 0);
    for (const Curve& c : w.curves)
        if (!c.hidden) ++per[curve_area(c, areas)];
    const std::size_t m = std::max<std::size_t>(1, *std::max_element(per.begin(), per.end()));
    return 52.0f * static_cast<float>(m) + 6.0f;
}

// Moves weight between areas i and i + 1 only, so the dividers further away stay put. With weights
// {1, 1} and a plot 200 high, a drag of 50 is a quarter of the total 2 and gives {1.5, 0.5}.
void drag_divider(std::vector<float>& weights, std::size_t i, float drag_px, float plot_h) {
    if (i + 1 >= weights.size()) return;
    float total = 0.0f;
    for (float x : weights) total += counted(x);
    const float floor = 0.08f * total;
    const float delta = total * drag_px / std::max(plot_h, 1.0f);
    // Neither area may fall below 8 % of the total: a drag of 200 in the same case stops at {1.84,
    // 0.16}. The outer max is applied last, so area i's minimum wins if both can't be met.
    const float d = std::max(floor - weights[i], std::min(delta, weights[i + 1] - floor));
    weights[i] += d;
    weights[i + 1] -= d;
}

// Spans the values of the curves that aren't hidden between t0 and t1. Those are graph times, so
// each curve's shift is taken off before its samples are searched.
Range shared_visible_range(std::span<const Curve> curves, const Recording& rec, double t0, double t1) {
    double lo = inf, hi = -inf;
    for (const Curve& c : curves) {
        if (c.hidden) continue;
        const auto& d = c.decimated;
        std::pair<double, double> r;
        // The extremes found during decimation are reused only if they belong to exactly this span
        // and shift. Exact comparison is right here: the slightest difference just means computing
        // them afresh.
        if (d && d->key_x0 == t0 && d->key_x1 == t1 && d->key_shift_x == c.shift_x)
            r = {d->y_min, d->y_max};
        else
            r = visible_min_max(c.times(rec), c.values(rec), t0 - c.shift_x, t1 - c.shift_x);
        lo = std::min(lo, r.first);
        hi = std::max(hi, r.second);
    }
    // No finite value in view: fall back to the full extent of all curves, hidden ones included,
    // and to 0 to 1 if that is empty or flat.
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
        double a = inf, b = -inf;
        for (const Curve& c : curves) {
            a = std::min(a, c.full_min);
            b = std::max(b, c.full_max);
        }
        if (std::isfinite(a) && std::isfinite(b) && a < b) return {a, b};
        return {0.0, 1.0};
    }
    return widen_flat(lo, hi);
}

// Returns one range per curve, in the order of w.curves. Curves use their own range in Overlay,
// Lanes and Manual and whenever there are fewer than two areas; otherwise all get the same one.
std::vector<Range> curve_y_ranges(const PlotWindow& w, const Recording& rec, double t0, double t1) {
    std::vector<Range> out;
    out.reserve(w.curves.size());
    const auto k = w.y_layout.kind;
    if (k == YLayout::Kind::Overlay || k == YLayout::Kind::Lanes || k == YLayout::Kind::Manual ||
        w.area_heights.size() < 2) {
        for (const Curve& c : w.curves) out.push_back(c.y_range(rec, t0, t1));
        return out;
    }
    Range r{0.0, 1.0};
    if (k == YLayout::Kind::SharedAuto) {
        double a = inf, b = -inf;
        for (const Curve& c : w.curves) {
            a = std::min(a, c.full_min);
            b = std::max(b, c.full_max);
        }
        // Fails for an empty list and for constant curves, in which case r stays 0 to 1 and still
        // has a height.
        if (std::isfinite(a) && std::isfinite(b) && a < b) r = {a, b};
    } else if (k == YLayout::Kind::SharedAutoVisible) {
        r = shared_visible_range(w.curves, rec, t0, t1);
    } else {
        r = {w.y_layout.min, w.y_layout.max};
    }
    out.assign(w.curves.size(), r);
    return out;
}

// The order matters: the wheel zooms the current range, a pending range then replaces that result,
// and the limits of the full range are applied last to whichever is left.
Range apply_view(Range current, double wheel, double cursor_x, std::optional<Range> pending, Range full) {
    auto [u, v] = current;
    if (wheel != 0.0) {
        // A positive wheel narrows the view and equal steps scale equally: 100 gives a factor of
        // about 0.78, turning 0 to 10 around 5 into roughly 1.1 to 8.9. Scaling both sides by
        // their distance from c keeps that point in place.
        const double f = std::exp(-0.0025 * wheel);
        const double c = std::clamp(cursor_x, std::min(u, v), std::max(u, v));
        const double nu = c - (c - u) * f, nv = c + (v - c) * f;
        u = nu;
        v = nv;
    }
    if (pending) {
        u = std::min(pending->first, pending->second);
        v = std::max(pending->first, pending->second);
    }
    const auto [l, h] = full;
    const double width = v - u;
    // A view narrower than the full range is moved back inside without changing its width: with 0
    // to 100, a view from −10 to 20 becomes 0 to 30. Any other width, NaN included, gives the full
    // range.
    if (width < std::max(h - l, eps)) {
        if (u < l) {
            u = l;
            v = l + width;
        }
        if (v > h) {
            v = h;
            u = std::max(h - width, l);
        }
        return {u, v};
    }
    return {l, h};
}

// Picks a round tick step and lists its multiples within b to c. A range of 0 to 10 over a height
// of 200 aims at 5 intervals, so the step is 2 and the ticks run from 0 to 10. An empty, reversed
// or NaN range returns the default scale.
YScale y_scale(double b, double c, float band_px) {
    YScale s;
    if (!(b < c)) return s;
    // Aims at one interval per 40 pixels, held between 2 and 12 so that tiny and huge bands stay
    // readable.
    int n = static_cast<int>(std::trunc(std::abs(band_px) / 40.0f));
    if (n < 3) n = 2;
    n = std::min(n, 12);
    const double raw = std::max(c - b, 1e-12) / n;
    const double a = std::pow(10.0, std::floor(std::log10(raw)));
    const double v = raw / a;
    // v is the raw step's leading part, from 1 up to 10, and is rounded to 1, 2, 5 or 10 of the
    // same power of ten.
    const double step = v < 1.5 ? a : v < 3.5 ? a * 2 : v < 7.5 ? a * 5 : a * 10;
    if (!std::isfinite(step) || step <= 0.0) return s;
    s.step = step;
    // Just enough decimals for the step's first digit: 0.2 needs one and 0.05 two, with six as the
    // limit.
    s.decimals = step >= 1.0 ? 0 : std::min(static_cast<int>(-std::floor(std::log10(step))), 6);
    const double start = std::ceil(b / step) * step;
    for (int i = 0; i < 64; ++i) {
        // Computed from the start each time instead of by repeated addition, so rounding errors
        // don't build up. The small tolerance below keeps a final tick that rounding has put just
        // above c.
        const double t = start + i * step;
        if (t > c + 1e-6 * step) break;
        s.ticks.push_back({t, sys::i18n::localize_number_text(sys::base::fixed(t, s.decimals))});
    }
    return s;
}

// Returns the value of the sample nearest to t, the earlier one on a tie. If that value isn't
// finite and bridge is positive, the nearer edge of the surrounding gap stands in, provided the
// gap is no longer than bridge.
double value_at(std::span<const double> times, std::span<const double> values, double t, double bridge) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t m = times.size();
    if (m == 0) return nan;
    // Past one sample interval beyond either end the channel holds no value: its last sample
    // is not held over the time after its data ended (a lone sample has no interval to go by).
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double first_step = m > 1 ? times[1] - times[0] : inf;
    const double last_step = m > 1 ? times[m - 1] - times[m - 2] : inf;
    if (t < times[0] - first_step || t > times[m - 1] + last_step) return nan;
    auto it = std::lower_bound(times.begin(), times.end(), t);
    std::size_t i;
    if (it == times.begin())
        i = 0;
    else if (it == times.end())
        i = m - 1;
    else {
        i = static_cast<std::size_t>(it - times.begin());
        if (t - times[i - 1] <= times[i] - t) --i;
    }
    const std::size_t n = std::min(m, values.size());
    if (i >= n) return nan;  // past the end of the values
    if (std::isfinite(values[i]) || !(bridge > 0.0)) return values[i];
    // Walks outward from the gap to a finite value on each side. Times 0, 1, 2, 3 with values 5,
    // NaN, NaN, 8 and bridge 3 give 5 at t = 1.2, as 0 is nearer than 3. With bridge 2 the gap of
    // 3 is too long and the result is NaN.
    std::size_t a = i, b = i;
    while (a > 0 && !std::isfinite(values[a]) && times[i] - times[a - 1] <= bridge) --a;
    while (b + 1 < n && !std::isfinite(values[b]) && times[b + 1] - times[i] <= bridge) ++b;
    if (!std::isfinite(values[a]) || !std::isfinite(values[b]) || times[b] - times[a] > bridge)
        return std::numeric_limits<double>::quiet_NaN();
    return t - times[a] <= times[b] - t ? values[a] : values[b];
}

// Snaps t to a sample of the visible curve with the most samples, the last such curve if several
// tie. Without a visible curve or without samples t comes back unchanged.
double nearest_sample_time(std::span<const Curve> curves, const Recording& rec, double t) {
    const Curve* best = nullptr;
    std::size_t most = 0;
    for (const Curve& c : curves) {
        if (c.hidden) continue;
        const std::size_t n = c.data_len(rec);
        if (!best || n >= most) {
            best = &c;
            most = n;
        }
    }
    if (!best) return t;
    const auto times = best->times(rec);
    if (times.empty()) return t;
    // The search runs in the curve's own sample time; the shift is added again on return, so the
    // result is a graph time like t.
    const double q = t - best->shift_x;
    auto it = std::lower_bound(times.begin(), times.end(), q);
    double s;
    if (it == times.begin())
        s = times.front();
    else if (it == times.end())
        s = times.back();
    else
        s = (q - *(it - 1) <= *it - q) ? *(it - 1) : *it;
    return s + best->shift_x;
}

// Collects all figures in one pass over the finite values between t0 and t1, and returns nothing
// if there are none. For equal extremes the time of the first one is kept.
std::optional<RangeStats> range_stats(std::span<const double> times, std::span<const double> values,
                                      double t0, double t1) {
    const auto [a, b] = index_range(times, values.size(), t0, t1);
    RangeStats s;
    double m = 0.0, m2 = 0.0, abs_sum = 0.0;
    for (std::size_t i = a; i < b; ++i) {
        const double v = values[i];
        if (!std::isfinite(v)) continue;
        if (s.count == 0 || v < s.min) s.min = v, s.min_t = times[i];
        if (s.count == 0 || v > s.max) s.max = v, s.max_t = times[i];
        ++s.count;
        // Welford's running mean and variance, which avoids subtracting large sums of squares. The
        // values 2, 4, 6 leave m at 4 and m2 at 8; dividing by the count, not count − 1, gives a
        // deviation of about 1.63.
        const double d = v - m;
        m += d / static_cast<double>(s.count);
        m2 += d * (v - m);
        abs_sum += std::abs(v);
    }
    if (s.count == 0) return std::nullopt;
    s.mean = m;
    s.mean_abs = abs_sum / static_cast<double>(s.count);
    s.stddev = std::sqrt(m2 / static_cast<double>(s.count));
    return s;
}

// Cursor mode looks only at the cursor and ignores t0 and t1; the other modes look only at that
// span. A span without finite values gives NaN.
double readout_stat(ReadMode mode, std::span<const double> times, std::span<const double> values, double t0,
                    double t1, double cursor, double bridge) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (mode == ReadMode::Cursor) return value_at(times, values, cursor, bridge);
    // Handled apart from range_stats, which doesn't keep the first and last values. Non-finite
    // samples at the ends are skipped, and a single finite one gives 0.
    if (mode == ReadMode::Delta) {
        const auto [a, b] = index_range(times, values.size(), t0, t1);
        std::optional<double> first, last;
        for (std::size_t i = a; i < b; ++i) {
            if (!std::isfinite(values[i])) continue;
            if (!first) first = values[i];
            last = values[i];
        }
        return first ? *last - *first : nan;
    }
    const auto s = range_stats(times, values, t0, t1);
    if (!s) return nan;
    switch (mode) {
        case ReadMode::Min:
            return s->min;
        case ReadMode::Max:
            return s->max;
        case ReadMode::Range:
            return s->max - s->min;
        // Only the mean is left here, since Cursor and Delta have returned above.
        default:
            return s->mean;
    }
}

std::string curve_label(const Recording& rec, const Curve& c) {
    if (c.channel >= rec.channels.size()) return {};
    const Channel& ch = rec.channels[c.channel];
    std::string label = ch.name;
    if (ch.cal) {
        // Trimmed first, so a unit made of blanks doesn't leave empty brackets behind the name.
        const std::string unit(sys::base::trim(ch.cal->unit));
        if (!unit.empty()) label += " [" + unit + "]";
    }
    return label;
}

// Non-empty suffixes start with a space because readout_line appends them straight to the label.
const char* read_mode_suffix(ReadMode m) {
    switch (m) {
        case ReadMode::Cursor:
            return "";
        case ReadMode::Min:
            return " min";
        case ReadMode::Max:
            return " max";
        case ReadMode::Range:
            return " étendue";
        case ReadMode::Delta:
            return " Δ";
        case ReadMode::Mean:
            return " moy";
    }
    return "";
}

// With cursor 12.5, cursor_m 340 and datum 10 the text is "340 m  12.500 s  Δ+2.500 s" before
// localisation. The distance and the difference are left out when not given.
std::string cursor_label(double cursor, std::optional<double> cursor_m, std::optional<double> datum) {
    // Each number localised on its own: a minus right after "Δ" still starts a number.
    auto loc = [](std::string n) { return sys::i18n::localize_number_text(std::move(n)); };
    std::string s;
    if (cursor_m) s = loc(sys::base::fixed(*cursor_m, 0)) + " m  ";
    s += loc(sys::base::fixed(cursor, 3)) + " s";
    if (datum) s += "  Δ" + loc(signed_fixed(cursor - *datum, 3)) + " s";
    return s;
}

std::string readout_line(const std::string& label, ReadMode mode, double stat,
                         std::optional<double> datum_value) {
    std::string s = label + read_mode_suffix(mode);
    // A missing reading shows a dash, and no difference is computed from it.
    if (!std::isfinite(stat)) return s + " = —";
    s += " = " + sys::i18n::localize_number_text(sys::base::fixed(stat, 3));
    if (datum_value && std::isfinite(*datum_value))
        s += "  Δ" + sys::i18n::localize_number_text(signed_fixed(stat - *datum_value, 3));
    return s;
}

// Checks only the right limit and the spans already taken, with a gap of 6 on either side. A hint
// from 100 to 150 collides with a span starting at 153 but fits beside one starting at 156.
bool hint_fits(float left, float width, float right, std::span<const std::pair<float, float>> taken) {
    const float end = left + width;
    if (end > right) return false;
    return std::none_of(taken.begin(), taken.end(), [&](const std::pair<float, float>& t) {
        return t.first < end + 6.0f && t.second > left - 6.0f;
    });
}

// The small subtraction keeps a power of ten from gaining a decimal when its logarithm comes out a
// hair above a whole number: a step of 0.01 gets two decimals, not three.
std::string default_tick_label(double v, double step) {
    // Enough decimals to tell neighbouring ticks apart (a 0.5 step needs one).
    const int d = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    return sys::i18n::localize_number_text(sys::base::fixed(v, std::min(d, 12)));
}

// Shows the time relative to origin. Decimals follow the step, from none at 1 or above to six at
// most; 0.2 gives one.
std::string time_tick_label(double origin, double v, double step) {
    const int d = std::clamp(static_cast<int>(std::ceil(-std::log10(step))), 0, 6);
    return sys::i18n::localize_number_text(sys::base::fixed(v - origin, d));
}

// Lap rows use the laps' own times, while sector rows are built by adding durations to the lap's
// start. A lap starting at 100 with sectors 20 and 30 gives S1 from 100 to 120 and S2 from 120 to
// 150.
BandRows lap_band_rows(std::span<const Lap> laps, std::span<const std::vector<double>> sectors,
                       std::size_t lap_count) {
    BandRows rows;
    const std::size_t count = std::max(laps.size(), lap_count);
    for (std::size_t i = 0; i < laps.size(); ++i) {
        const Lap& l = laps[i];
        rows.laps.push_back({analysis::laps::lap_label(l, count), l.start, l.end, i});
        // A lone sector would only repeat its lap's row, so at least two are needed.
        if (i >= sectors.size() || sectors[i].size() < 2) continue;
        double s = l.start;
        for (std::size_t j = 0; j < sectors[i].size(); ++j) {
            // A sector next to a missed split crossing has no known span.
            const double e = s + sectors[i][j];
            if (std::isfinite(s) && std::isfinite(e))
                rows.sectors.push_back({"S" + std::to_string(j + 1), s, e, j});
            // Carried on even when not finite: once a duration is unknown, the start of every
            // later sector in that lap is unknown too, and none gets a row.
            s = e;
        }
    }
    return rows;
}

// Goes from left to right and labels a line only if it is more than 34 beyond the last labelled
// one, not the last line. Positions 0, 20, 40 give true, false, true. The positions have to
// ascend.
std::vector<bool> labelled_lap_lines(std::span<const float> xs) {
    std::vector<bool> out;
    std::optional<float> last;
    for (float x : xs) {
        const bool label = !last || x - *last > 34.0f;
        if (label) last = x;
        out.push_back(label);
    }
    return out;
}

// Changes to the window are made here, but a cursor move is only returned, for the caller to carry
// out. All actions use the cursor as it was before that move. If datum and clear_datum are both
// set, the datum ends up cleared.
std::optional<double> apply_time_graph_keys(const GraphKeys& k, double cursor, double step, PlotWindow& w,
                                            Range current, Range full_x, const std::optional<XMapping>& map) {
    if (k.datum) w.datum = cursor;
    if (k.clear_datum) w.datum.reset();
    if (k.maxmin) w.maxmin_open = !w.maxmin_open;
    if (k.minmax_marks) w.show_minmax = !w.show_minmax;
    if (k.go_to) {
        w.goto_open = true;
        w.goto_text = goto_text_of(cursor);
    }
    if (k.home) tg_show_all(w, current, full_x);
    // The ranges are in axis units while the cursor is a time, so it is converted first. The
    // factor for zooming out is the reciprocal of 0.6, so the two steps cancel each other.
    if (k.zoom_in) tg_zoom(w, current, full_x, time_to_x(map, cursor), 0.6);
    if (k.zoom_out) tg_zoom(w, current, full_x, time_to_x(map, cursor), 1.6666666666666667);
    if (k.undo) tg_undo(w, current);
    if (k.redo) tg_redo(w, current);
    // Tested in order: → replaces ←.
    if (k.right) return cursor + step;
    if (k.left) return cursor - step;
    return std::nullopt;
}

bool finish_box_zoom(PlotWindow& w, float sx0, float sx1, float sy0, float sy1, Range px, Range py,
                     bool ctrl) {
    // A drag of 8 pixels or less across counts as no box at all: the window stays untouched and
    // false is returned.
    if (std::abs(sx1 - sx0) <= 8.0f) return false;
    // The range from before the zoom is saved first, so that undo has something to return to.
    w.push_zoom_undo(w.x_range);
    // Sorted, so that dragging from right to left selects the same range.
    w.pending_x_range = Range{std::min(px.first, px.second), std::max(px.first, px.second)};
    const auto k = w.y_layout.kind;
    const bool shared = k == YLayout::Kind::SharedAuto || k == YLayout::Kind::SharedAutoVisible ||
                        k == YLayout::Kind::SharedFixed;
    // The vertical part needs Ctrl, a box of some height, a shared scale and a single area, since
    // only then does one value range describe what the box covers. It turns the automatic shared
    // layouts into a fixed one.
    if (ctrl && std::abs(sy1 - sy0) > 8.0f && shared && w.area_heights.size() == 1)
        w.y_layout = YLayout::shared_fixed(std::min(py.first, py.second), std::max(py.first, py.second));
    return true;
}

}  // namespace plot_window

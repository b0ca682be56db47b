/*
 * Works out the periods, ranges, layout figures and texts shown by bars, dials and value displays,
 * without drawing anything. Compared sources are matched to a curve by channel name: same_name
 * finds the channel, source_value reads it at a given time, and both the needles and the secondary
 * texts are built from that. Filtered data of compared sources sits in one shared list,
 * g_filtered, reached through filtered_entry while g_filtered_mutex is held. The secondary line is
 * first made as separate parts, so that fit_secondary_line can drop whole parts before it cuts
 * characters.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

#include "plot_window/decimation.hpp"
#include "plot_window/instruments/gauges.hpp"
#include "plot_window/instruments/instrument_data.hpp"
#include "plot_window/series.hpp"
#include "plot_window/time_graph/time_graph.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"

namespace plot_window::instruments {

std::pair<double, double> bars_period(const Recording& rec,
                                      std::optional<std::pair<double, double>> followed) {
    std::pair<double, double> p{0.0, 1.0};
    if (!rec.time.empty() && rec.time.back() > rec.time.front()) p = {rec.time.front(), rec.time.back()};
    // A reversed, empty or NaN period fails this comparison and leaves the time base in place. A
    // valid one is taken as it is, without clipping it to the recording.
    if (followed && followed->first < followed->second) p = *followed;
    return p;
}

std::optional<std::pair<double, double>> bars_marks(std::span<const double> times,
                                                    std::span<const double> values, double t0, double t1) {
    const auto s = inst::period_span(times, values.size(), t0, t1);
    double mn = std::numeric_limits<double>::infinity(), mx = -mn;
    for (std::size_t i = s.first; i < s.end; ++i)
        if (std::isfinite(values[i])) mn = std::min(mn, values[i]), mx = std::max(mx, values[i]);
    // Without a finite sample mn is still +infinity and mx −infinity, so the test fails instead of
    // returning a bogus pair.
    if (!(mn <= mx)) return std::nullopt;
    return std::pair{mn, mx};
}

double bars_base(std::pair<double, double> range) {
    // (−2, 3) gives 0 and (1, 4) gives 1. Both comparisons are strict, so (−5, 0) gives −5.
    return range.first < 0.0 && 0.0 < range.second ? 0.0 : range.first;
}

std::pair<std::size_t, std::size_t> gauge_grid(std::size_t n) {
    // Returning early keeps the row count below from dividing by zero columns.
    if (n == 0) return {0, 0};
    const auto cols = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    // Integer division rounded up: 5 dials give 3 columns and (5 + 2) / 3 = 2 rows.
    return {cols, (n + cols - 1) / cols};
}

double gauge_angle_deg(double f) {
    // f = 0 points lower left (210°), 0.5 straight up (90°) and 1 lower right (−30°). f is not
    // clamped here, so a value outside 0 … 1 turns past the ends of the scale.
    return 210.0 - f * 240.0;
}

std::pair<double, double> gauge_point(double cx, double cy, double d, double angle_deg) {
    const double a = angle_deg * 3.14159265358979323846 / 180.0;
    // The sine is subtracted because y grows downwards: 10 points at 90° from (50, 50) is (50,
    // 40).
    return {cx + d * std::cos(a), cy - d * std::sin(a)};
}

float gauge_radius(float cell_w, float cell_h) {
    // A 100 × 80 cell gives 80 / 2 − 20 = 20. A 60 × 60 cell would give 10 and is raised to 18.
    return std::max(std::min(cell_w, cell_h) / 2.0f - 20.0f, 18.0f);
}

int gauge_end_decimals(std::pair<double, double> range) {
    const double q = (range.second - range.first) * 0.25;
    if (q >= 1.0) return 0;
    return inst::step_decimals(q);
}

namespace {

// The filtered values of a compared source's channel, kept across frames: a compared file's
// channel is filtered once, not once per frame and needle. Keyed on where the data lives, its
// length, a fingerprint of its values and times, the calibration and both filters, so another
// file added at the same address is never read through the old one's entry.
struct FilteredKey {
    // The key only compares these addresses; it does not read through them.
    const Recording* rec = nullptr;
    const double* data = nullptr;
    const double* times = nullptr;
    std::size_t size = 0, times_size = 0, channel = 0;
    std::uint64_t sample = 0;
    std::optional<ChannelCal> cal;
    // The channel's own filter and the one the curve adds; a change to either leads to a new
    // entry.
    dsp::Filter own, extra;
    bool operator==(const FilteredKey&) const = default;
};
struct FilteredEntry {
    FilteredKey key;
    // Shared, so a caller can go on reading the values after the lock is released, even if the
    // entry is evicted meanwhile.
    std::shared_ptr<const ChannelValues> values;
    // How far a value is read through missing samples (a column logged sparsely), as for curves.
    double bridge = 0.0;
    // The extremes over the last lap span asked for.
    std::optional<std::pair<double, double>> span;
    // None with `span` set means the span held no finite value; whether anything was computed is
    // told by `span` alone.
    std::optional<std::pair<double, double>> extremes;
};

std::mutex g_filtered_mutex;
std::vector<FilteredEntry> g_filtered;  // most recent last, at most 32

// Finds or creates the entry for a channel and moves it to the back of the list. The caller must
// hold g_filtered_mutex and drop the reference before releasing it, since the next call may shift
// or erase entries.
FilteredEntry& filtered_entry(const Recording& src, std::size_t idx, const dsp::Filter& extra) {
    auto& entries = g_filtered;
    const Channel& ch = src.channels[idx];
    const std::size_t n = ch.values.size();
    const std::vector<double>& t = src.times_of(ch);
    std::uint64_t h = 14695981039346656037ull;
    auto fold = [&h](const std::vector<double>& v) {
        constexpr std::size_t probes = 16;
        // Takes 17 evenly spaced values from first to last, so the cost does not grow with the
        // length: 161 values are read at 0, 10, … 160. An empty vector adds nothing, and a short
        // one just repeats indices.
        for (std::size_t k = 0; !v.empty() && k <= probes; ++k)
            h = (h ^ std::bit_cast<std::uint64_t>(v[(v.size() - 1) * k / probes])) * 1099511628211ull;
    };
    fold(ch.values);
    fold(t);
    FilteredKey key{&src, ch.values.data(), t.data(), n, t.size(), idx, h, ch.cal, ch.filter, extra};
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].key == key) {
            // Moves the hit to the back and keeps the others in order: A B C with a hit on A
            // becomes B C A. The front is therefore the least recently used entry.
            std::rotate(entries.begin() + static_cast<std::ptrdiff_t>(i),
                        entries.begin() + static_cast<std::ptrdiff_t>(i) + 1, entries.end());
            return entries.back();
        }
    auto values = std::make_shared<const ChannelValues>(channel_values(src, idx, extra));
    const double bridge = nan_bridge_span(t, values->values());
    // Evicting before the insertion keeps the list within its 32 entries.
    if (entries.size() >= 32) entries.erase(entries.begin());
    entries.push_back({key, values, bridge, {}, {}});
    return entries.back();
}

std::pair<std::shared_ptr<const ChannelValues>, double> filtered(const Recording& src, std::size_t idx,
                                                                 const dsp::Filter& extra) {
    std::lock_guard lock(g_filtered_mutex);
    const FilteredEntry& e = filtered_entry(src, idx, extra);
    return {e.values, e.bridge};
}

// Finite extremes of the filtered channel over [t0, t1], kept with its entry.
std::optional<std::pair<double, double>> filtered_extremes(const Recording& src, std::size_t idx,
                                                           const dsp::Filter& extra, double t0, double t1) {
    std::lock_guard lock(g_filtered_mutex);
    FilteredEntry& e = filtered_entry(src, idx, extra);
    // One span is remembered per entry, so asking for another lap of the same channel replaces the
    // stored extremes.
    if (e.span && same_bits(e.span->first, t0) && same_bits(e.span->second, t1)) return e.extremes;
    const auto v = e.values->values();
    const auto span = inst::period_span(src.times_of(src.channels[idx]), v.size(), t0, t1);
    double mn = std::numeric_limits<double>::infinity(), mx = -mn;
    for (std::size_t i = span.first; i < span.end; ++i)
        if (std::isfinite(v[i])) mn = std::min(mn, v[i]), mx = std::max(mx, v[i]);
    // Stored even when no finite value was found, so that an empty lap is not scanned again on the
    // next call.
    e.span = std::pair{t0, t1};
    e.extremes = mn <= mx ? std::optional(std::pair{mn, mx}) : std::nullopt;
    return e.extremes;
}

// The first channel of `src` with the same name wins, and `index` is written only on a match. A
// curve whose channel index is out of range gives null.
const Channel* same_name(const Recording& src, const Recording& rec, const Curve& c, std::size_t* index) {
    if (c.channel >= rec.channels.size()) return nullptr;
    const std::string& name = rec.channels[c.channel].name;
    for (std::size_t i = 0; i < src.channels.size(); ++i)
        if (src.channels[i].name == name) {
            *index = i;
            return &src.channels[i];
        }
    return nullptr;
}

// A source's value of the curve's channel at time t (no shift).
double source_value(const InstrumentSource& s, const Recording& rec, const Curve& c, double t, bool* found) {
    *found = false;
    // NaN with `found` still false means there is no such channel; NaN with `found` true means the
    // channel exists but has no value at t.
    if (!s.recording) return std::numeric_limits<double>::quiet_NaN();
    std::size_t idx = 0;
    const Channel* ch = same_name(*s.recording, rec, c, &idx);
    if (!ch) return std::numeric_limits<double>::quiet_NaN();
    *found = true;
    const auto& times = s.recording->times_of(*ch);
    // The curve's own channel is read from the curve's values and with its own bridge, so it needs
    // no cache entry.
    if (s.recording == &rec && idx == c.channel)
        return value_at(times, inst::values(rec, c), t, c.nan_bridge);
    // The binding holds a share of the values, which keeps them alive while value_at runs without
    // the lock.
    const auto [values, bridge] = filtered(*s.recording, idx, c.filter);
    return value_at(times, values->values(), t, bridge);
}

}  // namespace

std::vector<Needle> gauge_needles(const Recording& rec, const Curve& c, double cursor,
                                  std::span<const InstrumentSource> compared, Rgba8 single) {
    if (compared.empty()) return {Needle{inst::value_at_cursor(rec, c, cursor), single, false}};
    std::vector<Needle> out;
    for (const InstrumentSource& s : compared) {
        bool found = false;
        const double v = source_value(s, rec, c, s.mapped(cursor), &found);
        // A source without the channel gets no needle, but one whose value is missing still gets a
        // needle with a NaN value.
        if (found) out.push_back({v, s.colour, s.highlight});
    }
    return out;
}

// Merges each source's extremes over its whole lap, so the range does not depend on the cursor.
// Sources without a recording, the channel or a finite value are passed over.
std::optional<std::pair<double, double>> compared_range(const Curve& c, const Recording& rec,
                                                        std::span<const InstrumentSource> compared) {
    double mn = std::numeric_limits<double>::infinity(), mx = -mn;
    for (const InstrumentSource& s : compared) {
        if (!s.recording) continue;
        std::size_t idx = 0;
        const Channel* ch = same_name(*s.recording, rec, c, &idx);
        if (!ch) continue;
        if (const auto e = filtered_extremes(*s.recording, idx, c.filter, s.lap_start, s.lap_end))
            mn = std::min(mn, e->first), mx = std::max(mx, e->second);
    }
    if (!(mn <= mx)) return std::nullopt;
    return std::pair{mn, mx};
}

ValueFonts value_fonts(float row_height) {
    ValueFonts f;
    // Digits come first because both smaller fonts derive from their clamped size: a row of 80
    // gives 40, 13.6 and 12.8, while a row of 20 gives the minimums 16, 11 and 10.
    f.digits = std::clamp(0.5f * row_height, 16.0f, 64.0f);
    f.name = std::clamp(0.34f * f.digits, 11.0f, 16.0f);
    f.secondary = std::clamp(0.32f * f.digits, 10.0f, 15.0f);
    return f;
}

std::vector<std::string> value_secondary_parts(const Recording& rec, const Curve& c, double cursor,
                                               std::optional<double> datum,
                                               std::span<const InstrumentSource> compared) {
    std::vector<std::string> parts;
    const double v = inst::value_at_cursor(rec, c, cursor);
    if (datum) {
        // The difference is cursor minus datum: 2.5 against 2.375 gives +0.125. It is left out if
        // either value is missing.
        const double d = inst::value_at_cursor(rec, c, *datum);
        if (std::isfinite(v) && std::isfinite(d))
            parts.push_back("\u0394" + sys::i18n::localize_number_text(fmt::format("{:+.3f}", v - d)));
    }
    for (const InstrumentSource& s : compared) {
        bool found = false;
        const double w = source_value(s, rec, c, s.mapped(cursor), &found);
        // Unlike the needles, a source with a missing value is dropped here, so no NaN reaches the
        // text.
        if (!found || !std::isfinite(w)) continue;
        parts.push_back(s.label + " : " + sys::i18n::localize_number_text(sys::base::fixed(w, 3)));
    }
    return parts;
}

namespace {

constexpr std::string_view part_gap = "   ";
constexpr std::string_view ellipsis = "\u2026";

std::string joined(std::span<const std::string> parts) {
    std::string s;
    for (const std::string& p : parts) {
        if (!s.empty()) s += part_gap;
        s += p;
    }
    return s;
}

}  // namespace

std::string value_secondary_line(const Recording& rec, const Curve& c, double cursor,
                                 std::optional<double> datum, std::span<const InstrumentSource> compared) {
    return joined(value_secondary_parts(rec, c, cursor, datum, compared));
}

std::string fit_secondary_line(std::span<const std::string> parts, float width,
                               const std::function<float(std::string_view)>& measure) {
    if (parts.empty()) return {};
    if (std::string all = joined(parts); measure(all) <= width) return all;
    // Drops parts from the end, one at a time: three parts are tried as two, then one, each
    // followed by the gap and "…". With a single part the loop does not run.
    for (std::size_t k = parts.size() - 1; k >= 1; --k) {
        std::string s = joined(parts.first(k));
        s += part_gap;
        s += ellipsis;
        if (measure(s) <= width) return s;
    }
    // The first part alone is too wide: its longest start (whole characters) that fits with "…".
    const std::string_view first = parts.front();
    // Cutting only at these offsets avoids splitting a multi-byte character: "Δ+1" gives 0, 2, 3,
    // 4.
    std::vector<std::size_t> ends{0};  // byte length of the first k characters
    for (std::size_t i = 0; i < first.size();) {
        // Advances i past one character, which is what moves the loop on.
        sys::base::decode_utf8(first, i);
        ends.push_back(std::min(i, first.size()));
    }
    auto cut = [&](std::size_t chars) {
        return std::string(first.substr(0, ends[chars])) + std::string(ellipsis);
    };
    // Besides handling the hopeless case, this establishes that lo = 0 fits, as the search below
    // requires.
    if (measure(cut(0)) > width) return {};
    // hi starts one past the last valid index and is never measured, because mid stays below it.
    // The halving relies on the width not shrinking as characters are added.
    std::size_t lo = 0, hi = ends.size();  // lo characters fit with "…", hi do not
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        (measure(cut(mid)) <= width ? lo : hi) = mid;
    }
    return cut(lo);
}

}  // namespace plot_window::instruments

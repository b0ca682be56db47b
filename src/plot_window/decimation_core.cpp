#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "plot_window/decimation.hpp"
#include "recording/sample_gaps.hpp"

namespace plot_window {

std::size_t bucket_count(std::size_t width) {
    return std::clamp<std::size_t>(width, 16, 8192);
}

namespace {

constexpr std::size_t none = SIZE_MAX;
// The values in a block of ExtremeLevels, and its blocks in a unit of the level above.
constexpr std::size_t LEVEL_BLOCK = 64, LEVEL_FAN = 8;

// True when the run of missing values starting at j needs no break: it ends at a finite sample no
// later than `limit`, or it lasts to `end` (nothing after it to keep apart). Reads at most the
// samples up to `limit`.
bool run_bridged(std::span<const double> t, std::span<const double> y, std::size_t j, std::size_t end,
                 double limit) {
    std::size_t k = j;
    for (; k < end && t[k] <= limit; ++k)
        if (std::isfinite(y[k])) return true;
    return k == end;
}

// The first position in [from, to) whose time is after x, as std::upper_bound, searched outwards
// from `guess` by doubling steps: at an even rate a good guess costs a probe or two, and no probe
// lands far away (each far probe is a cache miss).
std::size_t upper_bound_near(std::span<const double> t, std::size_t from, std::size_t to, double x,
                             std::size_t guess) {
    guess = std::clamp(guess, from, to);
    std::size_t a = guess, b = guess;  // the answer lies in [a, b]
    if (guess < to && t[guess] <= x) {
        a = b = guess + 1;
        for (std::size_t step = 1; b < to && t[b] <= x; step *= 2) a = b + 1, b = std::min(to, a + step);
    } else {
        for (std::size_t step = 1; a > from && t[a - 1] > x; step *= 2)
            b = a - 1, a = b - std::min(b - from, step);
    }
    const auto tb = t.begin();
    return static_cast<std::size_t>(
        std::upper_bound(tb + static_cast<std::ptrdiff_t>(a), tb + static_cast<std::ptrdiff_t>(b), x) - tb);
}

// Minimum and maximum of `n` values and the positions of their first occurrences, or nothing when
// one is not finite. Blocks of 64 values, then of 8, are reduced two doubles at a time (GCC
// vector extensions, SSE2 on any x86-64) in four accumulators, so no operation waits on the one
// before; the last values are a block of 8 that overlaps the one before it (its values met twice
// leave the extremes as they are). Each block's extremes are folded into the running ones without
// a branch, with the block where they improved, so a first occurrence is looked for within one
// block only. A NaN carries into the block's sum and stops at once; an infinity is an extreme,
// found at the end.
using Pair = double __attribute__((vector_size(16)));
Pair load_pair(const double* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
struct BlockFold {
    double lo, hi;
    std::size_t from_lo = 0, from_hi = 0, len_lo, len_hi;  // the block where each first occurs
    // False when the block holds a NaN.
    template <std::size_t block>
    bool fold(const double* y, std::size_t k) {
        constexpr std::size_t acc = 4;
        static_assert(block % (2 * acc) == 0);
        Pair l[acc], h[acc], sum[acc];
#pragma GCC unroll 4
        for (std::size_t a = 0; a < acc; ++a) l[a] = h[a] = load_pair(y + k + 2 * a), sum[a] = Pair{};
#pragma GCC unroll 32
        for (std::size_t q = 0; q < block / 2; ++q) {
            const Pair v = load_pair(y + k + 2 * q);
            const std::size_t a = q % acc;
            l[a] = v < l[a] ? v : l[a];
            h[a] = v > h[a] ? v : h[a];
            sum[a] += v;
        }
#pragma GCC unroll 4
        for (std::size_t a = 1; a < acc; ++a) {
            l[0] = l[a] < l[0] ? l[a] : l[0];
            h[0] = h[a] > h[0] ? h[a] : h[0];
            sum[0] += sum[a];
        }
        // Finite values whose sum overflows only send the bucket the slow way.
        if (std::isnan(sum[0][0] + sum[0][1])) return false;
        const double bl = l[0][1] < l[0][0] ? l[0][1] : l[0][0];
        const double bh = h[0][1] > h[0][0] ? h[0][1] : h[0][0];
        from_lo = bl < lo ? k : from_lo;
        len_lo = bl < lo ? block : len_lo;
        lo = bl < lo ? bl : lo;
        from_hi = bh > hi ? k : from_hi;
        len_hi = bh > hi ? block : len_hi;
        hi = bh > hi ? bh : hi;
        return true;
    }
};
std::optional<Extremes> finite_extremes(const double* y, std::size_t n) {
    constexpr double big = std::numeric_limits<double>::max();
    constexpr std::size_t block = 64, small = 8;
    BlockFold f{y[0], y[0], 0, 0, 1, 1};
    const std::size_t whole = n / block * block;
    for (std::size_t k = 0; k < whole; k += block)
        if (!f.fold<block>(y, k)) return std::nullopt;
    std::size_t k = whole;
    for (; k + small <= n; k += small)
        if (!f.fold<small>(y, k)) return std::nullopt;
    if (k < n && n >= small && !f.fold<small>(y, n - small)) return std::nullopt;
    if (!(std::fabs(f.lo) <= big) || !(std::fabs(f.hi) <= big)) return std::nullopt;
    for (k = n >= small ? n : 0; k < n; ++k) {
        const double v = y[k];
        if (!(std::fabs(v) <= big)) return std::nullopt;
        if (v < f.lo) f.lo = v, f.from_lo = k, f.len_lo = 1;
        if (v > f.hi) f.hi = v, f.from_hi = k, f.len_hi = 1;
    }
    // The block that first held each extreme holds its first occurrence (-0 and 0 compare equal).
    auto first_of = [&](double v, std::size_t from, std::size_t len) {
        for (std::size_t q = from; q < from + len; ++q)
            if (y[q] == v) return q;
        return from;
    };
    return Extremes{f.lo, f.hi, first_of(f.lo, f.from_lo, f.len_lo), first_of(f.hi, f.from_hi, f.len_hi)};
}

// The samples in view, [lo, hi), and those drawn with them, [start, end): one beyond each edge,
// and with a bridge the finite samples just beyond, so a sparse line meets the plot's edges.
struct ViewRange {
    std::size_t lo = 0, hi = 0, start = 0, end = 0;
};

ViewRange view_range(std::span<const double> t, std::span<const double> y, std::size_t n, double v0,
                     double v1, double bridge) {
    ViewRange r;
    const auto tb = t.begin();
    const auto te = t.begin() + static_cast<std::ptrdiff_t>(n);
    r.lo = static_cast<std::size_t>(std::lower_bound(tb, te, v0) - tb);
    r.hi = std::max(r.lo, static_cast<std::size_t>(std::upper_bound(tb, te, v1) - tb));
    r.end = std::min(r.hi + 1, n);
    r.start = r.lo > 0 ? r.lo - 1 : 0;
    if (r.start >= r.end) return r;
    if (bridge > 0.0) {
        while (r.start > 0 && !std::isfinite(y[r.start]) && t[r.start - 1] >= v0 - bridge) --r.start;
        while (r.end < n && !std::isfinite(y[r.end - 1]) && t[r.end] <= v1 + bridge) ++r.end;
    }
    return r;
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Scan state shared by both ways: the last finite sample, the current run of missing values, the
// extremes met.
struct Scan {
    std::span<const double> t, y;
    std::size_t end;
    double shift_x, bridge;
    DecimatedSeries& d;
    double ymin, ymax;
    bool have_prev = false, in_run = false;
    double prev_t = 0.0;

    // On a missing value: true when it starts a run that is a real gap.
    bool gap_starts(std::size_t j) {
        if (in_run) return false;
        in_run = true;
        return have_prev && !run_bridged(t, y, j, end, prev_t + bridge);
    }
    // Every sample of [from, to) as a point of its own.
    void each_sample(std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const double v = y[i];
            if (!std::isfinite(v)) {
                if (gap_starts(i)) d.points.emplace_back(t[i] + shift_x, nan);
                continue;
            }
            in_run = false;
            have_prev = true;
            prev_t = t[i];
            d.points.emplace_back(t[i] + shift_x, v);
            ymin = std::min(ymin, v);
            ymax = std::max(ymax, v);
        }
    }
};

// The samples of [lo, hi) by pixel column: each column's first, lowest, highest and last sample,
// and one gap point where a real gap opens.
void scan_buckets(Scan& scan, std::size_t lo, std::size_t hi, double v0, double v1, std::size_t buckets,
                  const ExtremeLevels* levels, std::span<const ColumnExtremes> before) {
    const std::span<const double> t = scan.t, y = scan.y;
    const std::size_t n = std::min(t.size(), y.size());
    DecimatedSeries& d = scan.d;
    const double shift_x = scan.shift_x;
    // The scan's state in locals through the loop, where the points written cannot alias it.
    Scan s = scan;
    const double span = std::max(v1 - v0, 2.220446049250313e-16);
    const double nb = static_cast<double>(buckets);
    const double last_bucket = nb - 1.0;
    // The pixel column of a time in the view.
    auto bucket_of = [&](double x) { return std::floor(std::clamp((x - v0) / span * nb, 0.0, last_bucket)); };
    // More than the rounding of bucket_of and of a bucket's end, so `sure` below never errs.
    const double margin = 1e-6 * span / nb + 1e-14 * (std::abs(v0) + std::abs(v1) + span);
    // Where the time x probably lies past sample `from`, at the view's mean rate; the search for a
    // bucket's end starts there, and the next one's is fetched while this bucket is scanned.
    const double bucket_span = span / nb;
    double rate = static_cast<double>(hi - 1 - lo) / (t[hi - 1] - t[lo]);
    if (!std::isfinite(rate)) rate = 0.0;
    auto guess_after = [&](std::size_t from, double x) {
        const double ahead = std::clamp((x - t[from]) * rate, 0.0, static_cast<double>(n - from));
        return from + static_cast<std::size_t>(ahead);
    };
    // The extremes of a column over [from, to) that `before` holds: its columns lie in order, so
    // the search goes on from the last one met.
    std::size_t lent = static_cast<std::size_t>(
        std::lower_bound(before.begin(), before.end(), lo,
                         [](const ColumnExtremes& c, std::size_t at) { return c.from < at; }) -
        before.begin());
    auto borrowed = [&](std::size_t from, std::size_t to) -> std::optional<Extremes> {
        while (lent < before.size() && before[lent].from < from) ++lent;
        if (lent < before.size() && before[lent].from == from && before[lent].to == to)
            return before[lent].ext;
        return std::nullopt;
    };
    d.columns.reserve(buckets);
    bool pending_gap = false;  // a gap left open by the previous bucket, marked before this one
    std::size_t i = lo;
    while (i < hi) {
        const double k = bucket_of(t[i]);
        // Samples up to `sure` lie in this bucket without computing theirs; past it, near the
        // bucket's end, each one's bucket is computed so the columns match bucket_of exactly.
        const double bucket_end = (k + 1.0) * span / nb + v0;
        const double sure = bucket_end - margin;
        std::size_t first = none, last = none, imin = none, imax = none;
        double vmin = 0.0, vmax = 0.0, tmin = 0.0, tmax = 0.0;  // the extremes' values and times
        bool gap_before = std::exchange(pending_gap, false);
        bool gap_after = false;  // a gap opened after this bucket's first finite sample
        std::size_t j = i;
        // The samples up to `sure`, found by a search, need no time read and no bucket computed:
        // when all are finite, their extremes and first positions come from one branch-free pass.
        if (std::isfinite(y[i])) {
            const std::size_t sure_end = upper_bound_near(t, i + 1, hi, sure, guess_after(i, sure));
            std::optional<Extremes> ext = borrowed(i, sure_end);
            if (sure_end < hi) {
                const std::size_t next = std::min(guess_after(sure_end, sure + bucket_span), n - 1);
                __builtin_prefetch(&t[next]);
                if (levels && !ext) levels->prefetch(y.data(), next);
            }
            // Long runs from the levels, short ones read at once.
            if (!ext)
                ext = levels && sure_end - i >= 4 * LEVEL_BLOCK ? levels->extremes(y.data(), i, sure_end)
                                                                : finite_extremes(y.data() + i, sure_end - i);
            if (ext) {
                d.columns.push_back({i, sure_end, *ext});
                imin = i + ext->at_lo;
                imax = i + ext->at_hi;
                // From the levels with their times, the samples at the extremes (anywhere in the
                // column, far from what was read) are not read.
                const bool kept = !std::isnan(ext->t_lo) && !std::isnan(ext->t_hi);
                vmin = kept ? ext->lo : y[imin];
                vmax = kept ? ext->hi : y[imax];
                tmin = kept ? ext->t_lo : t[imin];
                tmax = kept ? ext->t_hi : t[imax];
                first = i;
                last = sure_end - 1;
                j = sure_end;
                s.in_run = false;
                s.have_prev = true;
                s.prev_t = t[last];
            }
        }
        for (; j < hi; ++j) {
            if (j != i && !(t[j] <= sure) && bucket_of(t[j]) != k) break;
            const double v = y[j];
            if (!std::isfinite(v)) {
                if (s.gap_starts(j)) (first == none ? gap_before : gap_after) = true;
                continue;
            }
            s.in_run = false;
            s.have_prev = true;
            s.prev_t = t[j];
            if (first == none) {
                first = last = imin = imax = j;
                vmin = vmax = v;
                tmin = tmax = t[j];
                continue;
            }
            last = j;
            if (v > vmax) vmax = v, imax = j, tmax = t[j];
            if (v < vmin) vmin = v, imin = j, tmin = t[j];
        }
        if (gap_before) d.points.emplace_back(t[i] + shift_x, nan);
        if (first != none) {
            s.ymin = std::min(s.ymin, vmin);
            s.ymax = std::max(s.ymax, vmax);
            const std::size_t picks[4] = {first, std::min(imin, imax), std::max(imin, imax), last};
            std::size_t prev = none;
            for (std::size_t p : picks) {
                if (p == prev) continue;
                const double tp = p == imin ? tmin : p == imax ? tmax : t[p];
                const double vp = p == imin ? vmin : p == imax ? vmax : y[p];
                d.points.emplace_back(tp + shift_x, vp);
                prev = p;
            }
        }
        if (gap_after) {
            if (gap_before)
                pending_gap = true;  // one gap point per bucket: the next bucket starts inside the gap
            else
                d.points.emplace_back(t[j - 1] + shift_x, nan);
        }
        i = j;
    }
    if (pending_gap && hi < s.end) d.points.emplace_back(t[hi] + shift_x, nan);
    scan.have_prev = s.have_prev;
    scan.in_run = s.in_run;
    scan.prev_t = s.prev_t;
    scan.ymin = s.ymin;
    scan.ymax = s.ymax;
}

}  // namespace

ExtremeLevels::ExtremeLevels(std::span<const double> y, std::span<const double> t)
    : data_(y.data()), times_(t.size() >= y.size() && !y.empty() ? t.data() : nullptr), n_(y.size()) {
    std::vector<Unit> blocks(n_ / LEVEL_BLOCK);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const std::size_t at = b * LEVEL_BLOCK;
        const std::optional<Extremes> e = finite_extremes(y.data() + at, LEVEL_BLOCK);
        const auto time = [&](std::size_t i) { return times_ ? times_[at + i] : nan; };
        // The values at their places (a zero's sign is its first occurrence's).
        blocks[b] = e ? Unit{y[at + e->at_lo],
                             y[at + e->at_hi],
                             time(e->at_lo),
                             time(e->at_hi),
                             static_cast<std::uint32_t>(e->at_lo),
                             static_cast<std::uint32_t>(e->at_hi)}
                      : Unit{nan, nan, nan, nan, 0, 0};
    }
    levels_.push_back(std::move(blocks));
    // Places inside a unit fit in 32 bits: no level holds units of more values.
    std::size_t below_unit = LEVEL_BLOCK;
    while (levels_.back().size() >= LEVEL_FAN && below_unit * LEVEL_FAN <= UINT32_MAX) {
        const auto& below = levels_.back();
        std::vector<Unit> up(below.size() / LEVEL_FAN);
        for (std::size_t u = 0; u < up.size(); ++u) {
            Unit m = below[u * LEVEL_FAN];
            for (std::size_t k = 1; k < LEVEL_FAN && !std::isnan(m.lo); ++k) {
                const Unit& c = below[u * LEVEL_FAN + k];
                // A NaN below stays NaN; the first of equal extremes is kept.
                if (std::isnan(c.lo)) {
                    m.lo = m.hi = nan;
                    break;
                }
                const auto at = static_cast<std::uint32_t>(k * below_unit);
                if (c.lo < m.lo) m.lo = c.lo, m.t_lo = c.t_lo, m.at_lo = at + c.at_lo;
                if (c.hi > m.hi) m.hi = c.hi, m.t_hi = c.t_hi, m.at_hi = at + c.at_hi;
            }
            up[u] = m;
        }
        levels_.push_back(std::move(up));
        below_unit *= LEVEL_FAN;
    }
}

std::optional<Extremes> ExtremeLevels::extremes(const double* y, std::size_t from, std::size_t to) const {
    static_assert(LEVEL_BLOCK == 64 && LEVEL_FAN == 8);
    const std::size_t top = levels_.size();  // level k + 1 holds units of 64 × 8^k values, 0 the values
    // log2 of a unit of level l.
    const auto shift = [](std::size_t l) { return l == 0 ? 0 : 3 * l + 3; };
    double lo = 0.0, hi = 0.0, t_lo = nan, t_hi = nan;
    bool any = false;
    // The first place of each extreme, met from the left.
    std::size_t lo_at = from, hi_at = from;
    const auto values = [&](std::size_t a, std::size_t b) {
        if (a >= b) return true;
        const std::optional<Extremes> e = finite_extremes(y + a, b - a);
        if (!e) return false;
        // The values at their places, read where the scan just read.
        const double elo = y[a + e->at_lo], ehi = y[a + e->at_hi];
        if (!any || elo < lo) lo = elo, lo_at = a + e->at_lo, t_lo = times_ ? times_[lo_at] : nan;
        if (!any || ehi > hi) hi = ehi, hi_at = a + e->at_hi, t_hi = times_ ? times_[hi_at] : nan;
        any = true;
        return true;
    };
    const auto unit = [&](std::size_t l, std::size_t at) {
        const Unit& u = levels_[l - 1][at >> shift(l)];
        if (std::isnan(u.lo)) return false;
        if (!any || u.lo < lo) lo = u.lo, t_lo = u.t_lo, lo_at = at + u.at_lo;
        if (!any || u.hi > hi) hi = u.hi, t_hi = u.t_hi, hi_at = at + u.at_hi;
        any = true;
        return true;
    };
    const auto found = [&] { return Extremes{lo, hi, lo_at - from, hi_at - from, t_lo, t_hi}; };
    const std::size_t block = std::size_t{1} << shift(1);
    const std::size_t first_block = (from + block - 1) & ~(block - 1);
    if (top == 0 || first_block + block > to) {
        if (!values(from, to)) return std::nullopt;
        return found();
    }
    // Up: the values to the first block's edge, then units of each level until the next one's edge,
    // while the range holds them.
    if (!values(from, first_block)) return std::nullopt;
    std::size_t i = first_block, l = 1;
    for (;;) {
        const std::size_t size = std::size_t{1} << shift(l);
        const std::size_t next = l < top ? std::size_t{1} << shift(l + 1) : 0;
        while ((next == 0 || (i & (next - 1)) != 0) && i + size <= to) {
            if (!unit(l, i)) return std::nullopt;
            i += size;
        }
        if (next == 0 || i + next > to || (i & (next - 1)) != 0) break;
        ++l;
    }
    // Down: whole units of each level, then the values to the range's end.
    for (; l >= 1; --l) {
        const std::size_t size = std::size_t{1} << shift(l);
        while (i + size <= to) {
            if (!unit(l, i)) return std::nullopt;
            i += size;
        }
    }
    if (!values(i, to)) return std::nullopt;
    return found();
}

void ExtremeLevels::prefetch(const double* y, std::size_t at) const {
    if (at >= n_) return;
    // The values from the start of the block before `at` (its end may fall a little earlier than
    // guessed) to a line past it.
    constexpr std::size_t line = 64 / sizeof(double);
    const std::size_t from = (at >= LEVEL_BLOCK ? at - LEVEL_BLOCK / 2 : 0) & ~(LEVEL_BLOCK - 1);
    for (std::size_t p = from; p < std::min(n_, at + line); p += line) __builtin_prefetch(y + p);
    // Each level's group of units around it: the ones read on the way up and down.
    for (std::size_t l = 0, shift = 6; l < levels_.size(); ++l, shift += 3) {
        const std::vector<Unit>& units = levels_[l];
        const std::size_t group = (at >> shift) & ~(LEVEL_FAN - 1);
        if (group >= units.size()) break;
        const auto* first = reinterpret_cast<const char*>(&units[group]);
        const auto* last =
            reinterpret_cast<const char*>(&units[std::min(group + LEVEL_FAN, units.size()) - 1]);
        for (const char* p = first; p <= last; p += 64) __builtin_prefetch(p);
        __builtin_prefetch(last);
    }
}

double nan_bridge_span(std::span<const double> t, std::span<const double> y) {
    return recording::data::nan_bridge_span(t, y);
}

DecimatedSeries decimate(std::span<const double> t, std::span<const double> y, double x0, double x1,
                         std::size_t width, double shift_x, double bridge, const ExtremeLevels* levels,
                         const DecimatedSeries* before) {
    DecimatedSeries d;
    d.key_x0 = x0;
    d.key_x1 = x1;
    d.key_width = width;
    d.key_shift_x = shift_x;
    d.key_len = y.size();
    d.y_min = std::numeric_limits<double>::infinity();
    d.y_max = -std::numeric_limits<double>::infinity();
    if (!(bridge > 0.0) || !std::isfinite(bridge)) bridge = 0.0;

    const std::size_t n = std::min(t.size(), y.size());
    if (n == 0) return d;
    const double v0 = x0 - shift_x, v1 = x1 - shift_x;
    const ViewRange r = view_range(t, y, n, v0, v1, bridge);
    if (r.start >= r.end) return d;

    const std::size_t buckets = bucket_count(width);
    Scan s{t, y, r.end, shift_x, bridge, d, d.y_min, d.y_max};
    // The buckets cover the view itself: the samples beyond its edges (however far away, past a
    // pause in the logging) are drawn as they are, so they never widen the buckets.
    if (r.hi - r.lo <= 4 * buckets) {
        d.points.reserve(r.end - r.start);
        s.each_sample(r.start, r.end);
    } else {
        d.points.reserve(4 * buckets + 8);
        s.each_sample(r.start, r.lo);
        d.columns_t = t.data(), d.columns_y = y.data();
        const bool lends = before && before->columns_t == t.data() && before->columns_y == y.data();
        scan_buckets(
            s, r.lo, r.hi, v0, v1, buckets, levels && levels->covers(y, t) ? levels : nullptr,
            lends ? std::span<const ColumnExtremes>(before->columns) : std::span<const ColumnExtremes>{});
        s.each_sample(r.hi, r.end);
    }
    d.y_min = s.ymin;
    d.y_max = s.ymax;
    return d;
}

ProcessedSeries process(const Channel& channel, const std::vector<double>& times,
                        const dsp::Filter& curve_filter) {
    ProcessedSeries out;
    std::optional<std::vector<double>> v;
    if (channel.cal) {
        const double scale = channel.cal->scale, offset = channel.cal->offset;
        v.emplace(channel.values.size());
        for (std::size_t i = 0; i < channel.values.size(); ++i) (*v)[i] = channel.values[i] * scale + offset;
    }
    auto current = [&]() -> std::span<const double> {
        return v ? std::span<const double>(*v) : std::span<const double>(channel.values);
    };
    if (!channel.filter.is_none()) v = channel.filter.apply(times, current());
    if (!curve_filter.is_none()) v = curve_filter.apply(times, current());

    double lo = std::numeric_limits<double>::infinity(), hi = -lo, sum = 0.0;
    std::size_t count = 0;
    for (double x : current()) {
        if (!std::isfinite(x)) continue;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
        sum += x;
        ++count;
    }
    if (count > 0 && hi > lo) {
        out.full_min = lo;
        out.full_max = hi;
    } else {
        out.flat = count > 0 ? lo : std::numeric_limits<double>::quiet_NaN();
    }
    out.mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
    out.series = std::move(v);
    return out;
}

std::pair<double, double> visible_min_max(std::span<const double> t, std::span<const double> y, double t0,
                                          double t1) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    const auto first = static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), t0) - t.begin());
    for (std::size_t i = first; i < t.size() && t[i] <= t1; ++i) {
        if (i >= y.size()) break;
        const double v = y[i];
        if (!std::isfinite(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return {lo, hi};
}

std::pair<double, double> widen_flat(double lo, double hi) {
    if (hi > lo) return {lo, hi};
    const double p = std::max(0.05 * std::abs(lo), 0.5);
    return {lo - p, lo + p};
}

}  // namespace plot_window

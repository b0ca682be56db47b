/*
 * Finds the time shift that best lays one selection's channels over a reference's.
 * best_time_offset reads each reference channel once on a 300-point grid, with its variance, and
 * both scans reuse those readings. For each trial shift, alignment_cost interpolates the other
 * selection on the same grid and averages the normalised squared differences over the channels. A
 * coarse scan covers the range, then a fine one searches around its winner, both updating the same
 * best offset and cost. Missing data travels as NaN.
 */
#include "analysis/align.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace analysis::align {

namespace {

constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_v = std::numeric_limits<double>::infinity();
constexpr double variance_floor = 1e-12;

// The last index i < n − 1 with times[i] ≤ t (0 when n = 1), for times[0] ≤ t ≤ times[n − 1].
// The first guess assumes an even rate; a gallop from it then brackets the answer, so a regular
// series costs a few reads and an irregular one a logarithm of the guess's error.
std::size_t locate(std::span<const double> times, std::size_t n, double t) {
    if (n < 2) return 0;
    const double t0 = times[0], t1 = times[n - 1];
    std::size_t guess = 0;
    if (t1 > t0) {
        // With times 0, 1, 2, 3, 10 and t = 2.5, f is 1.0 and the guess is 1; the gallop moves lo
        // to 2, hi becomes 4, and the search between them returns 2.
        const double f = (t - t0) / (t1 - t0) * static_cast<double>(n - 1);
        guess = f <= 0.0 ? 0 : std::min(static_cast<std::size_t>(f), n - 2);
    }
    std::size_t lo = 0, hi = n - 1;  // times[lo] ≤ t, and hi is past the answer or the last index
    if (times[guess] <= t) {
        lo = guess;
        std::size_t step = 1;
        while (lo + step < n - 1 && times[lo + step] <= t) {
            lo += step;
            step *= 2;
        }
        hi = std::min(lo + step, n - 1);
    } else {
        hi = guess;
        std::size_t step = 1;
        // Here hi stays on a time later than t. The loop ends on a time at or before t, or when
        // the step would pass index 0, which the precondition puts at or before t.
        while (hi >= step && times[hi - step] > t) {
            hi -= step;
            step *= 2;
        }
        lo = hi >= step ? hi - step : 0;
    }
    // times[lo] ≤ t; find the last index in [lo, hi) with times ≤ t.
    auto first_after = std::upper_bound(times.begin() + static_cast<std::ptrdiff_t>(lo),
                                        times.begin() + static_cast<std::ptrdiff_t>(hi), t);
    const std::size_t i = static_cast<std::size_t>(first_after - times.begin()) - 1;
    return std::min(i, n - 2);
}

}  // namespace

double interp_at(std::span<const double> times, std::span<const double> values, double t) {
    const std::size_t n = std::min(times.size(), values.size());
    if (n == 0 || !(t >= times[0]) || !(t <= times[n - 1])) return nan_v;
    if (n == 1) return values[0];
    const std::size_t i = locate(times, n, t);
    const double a = times[i], b = times[i + 1];
    // A NaN at either neighbour makes the result NaN, even when t falls on a sample. Equal times
    // at the end of the series skip the division: times 0, 1, 1 at t = 1 return the middle value.
    if (a < b) return values[i] + (values[i + 1] - values[i]) * (t - a) / (b - a);
    return values[i];
}

std::vector<double> reference_grid(double span) {
    std::vector<double> g(grid_points);
    for (std::size_t k = 0; k < grid_points; ++k)
        g[k] = static_cast<double>(k) * span / static_cast<double>(grid_points - 1);
    return g;
}

std::vector<double> resample_with_offset(std::span<const double> grid, std::span<const double> times,
                                         std::span<const double> values, double origin) {
    std::vector<double> out(grid.size());
    for (std::size_t k = 0; k < grid.size(); ++k) out[k] = interp_at(times, values, origin + grid[k]);
    return out;
}

std::vector<Resampled> residuals_with_variance(std::span<const SeriesPair> pairs,
                                               std::span<const double> grid, double ref_origin) {
    std::vector<Resampled> out;
    out.reserve(pairs.size());
    for (const SeriesPair& p : pairs) {
        Resampled r;
        r.values = resample_with_offset(grid, p.ref_times, p.ref_values, ref_origin);
        double sum = 0.0;
        std::size_t n = 0;
        for (double v : r.values)
            if (std::isfinite(v)) sum += v, ++n;
        // Fewer than two finite values leave the default variance; the entry is still pushed, as
        // refs and pairs are matched by index.
        if (n >= 2) {
            const double mean = sum / static_cast<double>(n);
            double sq = 0.0;
            for (double v : r.values)
                if (std::isfinite(v)) sq += (v - mean) * (v - mean);
            r.variance = std::max(sq / static_cast<double>(n), variance_floor);
        }
        out.push_back(std::move(r));
    }
    return out;
}

double alignment_cost(std::span<const SeriesPair> pairs, std::span<const Resampled> refs,
                      std::span<const double> grid, double other_start, double x) {
    double total = 0.0;
    std::size_t counted = 0;
    for (std::size_t p = 0; p < pairs.size() && p < refs.size(); ++p) {
        const Resampled& ref = refs[p];
        double s = 0.0;
        std::size_t n = 0;
        for (std::size_t k = 0; k < grid.size() && k < ref.values.size(); ++k) {
            const double f = ref.values[k];
            if (!std::isfinite(f)) continue;
            // A positive x reads the other selection earlier. An event 5 s into the reference and
            // 7 s into the other lines up at x = −2.
            const double g =
                interp_at(pairs[p].other_times, pairs[p].other_values, other_start - x + grid[k]);
            if (!std::isfinite(g)) continue;
            s += (f - g) * (f - g);
            ++n;
        }
        // At least 150 shared grid points are required, so a shift can't win on a short stretch
        // that happens to fit. Dividing by the variance then lets channels of large and small
        // values weigh alike.
        if (2 * n < grid_points || n == 0) continue;
        total += s / static_cast<double>(n) / ref.variance;
        ++counted;
    }
    return counted == 0 ? inf_v : total / static_cast<double>(counted);
}

std::optional<double> best_time_offset(std::span<const SeriesPair> pairs, double ref_origin, double span,
                                       double other_start, double half_range) {
    const double h = half_range;
    if (pairs.empty() || !(span > 0.0) || !(h > 0.0) || !std::isfinite(span) || !std::isfinite(h))
        return std::nullopt;
    const std::vector<double> grid = reference_grid(span);
    const std::vector<Resampled> refs = residuals_with_variance(pairs, grid, ref_origin);
    double best = 0.0, best_cost = inf_v;
    // The costs of a scan are independent: computed on scoped threads, then taken in order so that
    // only a strictly lower cost wins, as one loop would.
    auto scan = [&](std::size_t count, auto offset_at) {
        std::vector<double> costs(count, inf_v);
        const std::size_t work = count * pairs.size() * grid.size();
        // One pair costs 401 × 300 = 120,300 readings in the coarse scan and stays on one thread;
        // two pairs pass the limit. The clamp also covers a hardware_concurrency of 0.
        const std::size_t threads =
            work < 200'000 ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
        auto run = [&](std::size_t part) {
            for (std::size_t i = part; i < count; i += threads)
                costs[i] = alignment_cost(pairs, refs, grid, other_start, offset_at(i));
        };
        {
            // Leaving this block joins the threads, which must happen before the costs are read.
            // Their strides never meet, so the writes need no lock.
            std::vector<std::jthread> pool;
            for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(run, t);
            run(0);
        }
        for (std::size_t i = 0; i < count; ++i)
            if (costs[i] < best_cost) best_cost = costs[i], best = offset_at(i);
    };
    scan(401, [h](std::size_t i) { return static_cast<double>(i) * 2.0 * h / 400.0 - h; });
    // With half_range 2 s the coarse step is 0.01 s, and the fine scan goes in steps of 0.0005 s
    // from one coarse step below the winner to one above.
    const double s = 2.0 * h / 400.0, b = best;
    const double low = b - s, width = (s + b) - low;
    scan(41, [low, width](std::size_t j) { return static_cast<double>(j) * width / 40.0 + low; });
    if (!std::isfinite(best_cost)) return std::nullopt;
    return best;
}

}  // namespace analysis::align

#include "plot_window/decimation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <tuple>

#include "recording/data.hpp"
#include "recording/logger_csv.hpp"
#include "source_paths.hpp"

using plot_window::decimate;

namespace {

std::vector<double> ramp(std::size_t n, double step) {
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i) * step;
    return t;
}

}  // namespace

TEST(Decimation, BucketCountsByWidth) {
    EXPECT_EQ(plot_window::bucket_count(4), 16u);
    EXPECT_EQ(plot_window::bucket_count(200), 200u);
    EXPECT_EQ(plot_window::bucket_count(20000), 8192u);
}

TEST(Decimation, FewSamplesAreAllKeptWithOneSampleBeyondEachEdge) {
    auto t = ramp(1000, 1.0);
    std::vector<double> y(1000, 1.0);
    auto d = decimate(t, y, 100.0, 149.0, 200, 0.0);  // 50 samples in view
    ASSERT_EQ(d.points.size(), 52u);
    EXPECT_EQ(d.points.front().first, 99.0);
    EXPECT_EQ(d.points.back().first, 150.0);

    auto before = decimate(t, y, -50.0, -10.0, 200, 0.0);
    ASSERT_EQ(before.points.size(), 1u);
    EXPECT_EQ(before.points[0].first, 0.0);
    auto after = decimate(t, y, 2000.0, 3000.0, 200, 0.0);
    ASSERT_EQ(after.points.size(), 1u);
    EXPECT_EQ(after.points[0].first, 999.0);
    EXPECT_TRUE(decimate({}, {}, 0, 1, 200, 0).points.empty());
}

TEST(Decimation, BucketKeepsFirstExtremesLastAndMarksGaps) {
    // 16 buckets of 5 samples over 80 samples (more than 4 per bucket).
    auto t = ramp(80, 1.0);
    std::vector<double> y(80, 2.0);
    // Bucket 0: min before max.
    y[1] = -1.0;
    y[3] = 9.0;
    // Bucket 2 (samples 12..14) and bucket 3 (samples 15..16): a run of missing values over 6 s,
    // more than 3 s may bridge. A lone missing value in bucket 5 is passed over.
    for (std::size_t i = 12; i <= 16; ++i) y[i] = std::nan("");
    y[27] = std::nan("");
    auto d = decimate(t, y, 0.0, 79.0, 16, 0.0, 3.0);
    ASSERT_GE(d.points.size(), 4u);
    EXPECT_EQ(d.points[0], (std::pair<double, double>{0, 2}));
    EXPECT_EQ(d.points[1], (std::pair<double, double>{1, -1}));
    EXPECT_EQ(d.points[2], (std::pair<double, double>{3, 9}));
    EXPECT_EQ(d.points[3].first, 4.0);
    // Bucket 1 (samples 5..9) is flat: its first and last sample only.
    ASSERT_GE(d.points.size(), 6u);
    EXPECT_EQ(d.points[4], (std::pair<double, double>{5, 2}));
    EXPECT_EQ(d.points[5], (std::pair<double, double>{9, 2}));
    // Every flat bucket gives its first and last sample only; the gap adds one NaN point after the
    // last finite sample before it (in bucket 2, after sample 11).
    std::size_t nan_points = 0;
    for (std::size_t i = 0; i < d.points.size(); ++i)
        if (std::isnan(d.points[i].second)) {
            ++nan_points;
            EXPECT_EQ(d.points[i].first, 14.0);
            ASSERT_GT(i, 0u);
            EXPECT_EQ(d.points[i - 1].first, 11.0);
            ASSERT_LT(i + 1, d.points.size());
            EXPECT_EQ(d.points[i + 1].first, 17.0);
        }
    EXPECT_EQ(nan_points, 1u);
    EXPECT_LE(d.points.size(), 16u * 5);
    EXPECT_EQ(d.y_min, -1.0);
    EXPECT_EQ(d.y_max, 9.0);
}

TEST(Decimation, ShiftMovesTheSameSamples) {
    auto t = ramp(5000, 0.01);
    std::vector<double> y(5000);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::sin(static_cast<double>(i) * 0.01);
    auto a = decimate(t, y, 10.0, 40.0, 100, 0.0);
    auto b = decimate(t, y, 10.5, 40.5, 100, 0.5);
    ASSERT_EQ(a.points.size(), b.points.size());
    for (std::size_t i = 0; i < a.points.size(); ++i) {
        EXPECT_DOUBLE_EQ(b.points[i].first, a.points[i].first + 0.5);
        EXPECT_EQ(b.points[i].second, a.points[i].second);
    }
    EXPECT_TRUE(a.matches(10.0, 40.0, 100, 0.0, 5000));
    EXPECT_FALSE(a.matches(10.0, 40.0, 100, 0.5, 5000));
}

namespace {

// A noisy random walk on irregular times (jittered intervals, bursts, a pause of 40 s inside the
// view) from x0 to x1 exactly, with its neighbours beyond the view 1e5 s away on either side:
// a logging pause before and after what is shown.
struct PausedRun {
    std::vector<double> t, y;
    PausedRun(double x0, double x1, std::uint64_t seed) {
        std::mt19937_64 rng(seed);
        std::exponential_distribution<double> gap(1000.0);  // 1 ms on average
        std::normal_distribution<double> step(0.0, 1.0);
        double v = 0.0;
        auto add = [&](double at) {
            t.push_back(at);
            y.push_back((v += step(rng)) + (rng() % 5000 == 0 ? 1e39 * (rng() % 2 ? 1 : -1) : 0.0));
        };
        add(x0 - 1e5);
        const double pause = x0 + 0.4 * (x1 - x0);
        for (double at = x0; at < x1; at += gap(rng) * (rng() % 50 == 0 ? 40.0 : 1.0)) {
            if (at > pause && at < pause + 40.0) at = pause + 40.0;
            add(at);
        }
        add(x1);
        add(x1 + 1e5);
    }
};

}  // namespace

TEST(Decimation, EveryPixelColumnKeepsItsExtremesBesideALoggingPause) {
    struct Case {
        double x0, x1, shift;
        std::size_t width;
    };
    for (const Case& c :
         {Case{1000.0, 2800.0, 0.0, 1000}, Case{-300.125, 517.0, 0.25, 733}, Case{5.0, 905.0, -3.5, 8192}}) {
        SCOPED_TRACE(c.width);
        const PausedRun run(c.x0 - c.shift, c.x1 - c.shift, c.width);
        const auto& t = run.t;
        const auto& y = run.y;
        const auto d = decimate(t, y, c.x0, c.x1, c.width, c.shift);
        ASSERT_GE(t.size() - 4, 4 * c.width) << "the view holds more than four samples per column";

        // A sample's pixel column, from its own time (the view moved back by the shift).
        const double v0 = c.x0 - c.shift, v1 = c.x1 - c.shift, w = static_cast<double>(c.width);
        auto column = [&](double time) {
            return static_cast<std::size_t>(
                std::floor(std::clamp((time - v0) / (v1 - v0) * w, 0.0, w - 1.0)));
        };
        std::vector<double> bmin(c.width, INFINITY), bmax(c.width, -INFINITY), dmin(c.width, INFINITY),
            dmax(c.width, -INFINITY);
        for (std::size_t i = 1; i + 1 < t.size(); ++i) {
            const std::size_t k = column(t[i]);
            bmin[k] = std::min(bmin[k], y[i]);
            bmax[k] = std::max(bmax[k], y[i]);
        }
        // Every point is a sample; the first and last are the far neighbours, the others in view.
        ASSERT_GE(d.points.size(), 2u);
        EXPECT_EQ(d.points.front(), (std::pair{t.front() + c.shift, y.front()}));
        EXPECT_EQ(d.points.back(), (std::pair{t.back() + c.shift, y.back()}));
        EXPECT_LE(d.points.size(), 4 * c.width + 2);
        for (std::size_t p = 1; p + 1 < d.points.size(); ++p) {
            const auto [x, val] = d.points[p];
            auto it = std::lower_bound(t.begin(), t.end(), x - c.shift - 1e-6);
            while (it != t.end() && *it + c.shift < x) ++it;
            ASSERT_TRUE(it != t.end() && *it + c.shift == x) << x;
            const auto i = static_cast<std::size_t>(it - t.begin());
            ASSERT_EQ(y[i], val) << x;
            ASSERT_TRUE(i > 0 && i + 1 < t.size()) << "an outside sample only at the ends";
            if (p > 1) {
                ASSERT_LT(d.points[p - 1].first, x) << "in time order";
            }
            const std::size_t k = column(t[i]);
            dmin[k] = std::min(dmin[k], val);
            dmax[k] = std::max(dmax[k], val);
        }
        std::size_t empty = 0;
        for (std::size_t k = 0; k < c.width; ++k) {
            empty += std::isinf(bmax[k]) && bmax[k] < 0 ? 1 : 0;
            ASSERT_EQ(dmin[k], bmin[k]) << "column " << k;
            ASSERT_EQ(dmax[k], bmax[k]) << "column " << k;
        }
        EXPECT_GT(empty, 0u) << "the pause leaves columns without samples";
        EXPECT_LT(empty, c.width / 10);
    }
}

TEST(CurveSeries, RawChannelIsNotCopiedAndStatsIgnoreMissingValues) {
    Channel c;
    c.values = {5.0, 5.0, std::nan("")};
    auto p = plot_window::process(c, {0, 1, 2}, dsp::Filter::none());
    EXPECT_FALSE(p.series);
    EXPECT_EQ(p.full_min, 0.0);  // all finite values equal
    EXPECT_EQ(p.full_max, 1.0);
    EXPECT_EQ(p.mean, 5.0);

    c.cal = ChannelCal{2.0, 1.0, "x"};
    c.values = {1.0, 3.0, std::nan("")};
    p = plot_window::process(c, {0, 1, 2}, dsp::Filter::none());
    ASSERT_TRUE(p.series);
    EXPECT_EQ((*p.series)[1], 7.0);  // multiply first, then add
    EXPECT_EQ(p.full_min, 3.0);
    EXPECT_EQ(p.full_max, 7.0);
    EXPECT_EQ(p.mean, 5.0);
}

TEST(CurveSeries, FlatVisibleRangeIsWidened) {
    EXPECT_EQ(plot_window::widen_flat(5.0, 5.0), (std::pair<double, double>{4.5, 5.5}));
    EXPECT_EQ(plot_window::widen_flat(100.0, 100.0), (std::pair<double, double>{95.0, 105.0}));
    std::vector<double> t{0, 1, 2, 3}, y{1, std::nan(""), 4, 9};
    EXPECT_EQ(plot_window::visible_min_max(t, y, 0.5, 2.0), (std::pair<double, double>{4.0, 4.0}));
    auto none = plot_window::visible_min_max(t, y, 5, 6);
    EXPECT_TRUE(std::isinf(none.first) && std::isinf(none.second));
}

namespace {

// A 100 Hz time base with a column logged at 10 Hz (NaN between fixes), and a 2 s outage.
struct Sparse {
    std::vector<double> t, y;
    Sparse(std::size_t n = 6000) : t(ramp(n, 0.01)), y(n, std::nan("")) {
        for (std::size_t i = 4; i < n; i += 10)
            if (!(t[i] > 20.0 && t[i] < 22.0)) y[i] = std::sin(t[i]);
    }
};

std::size_t nan_count(const plot_window::DecimatedSeries& d) {
    std::size_t k = 0;
    for (auto [x, v] : d.points) k += std::isnan(v) ? 1 : 0;
    return k;
}

}  // namespace

TEST(Decimation, SparseColumnDrawsOneLineAndBreaksOnlyAtRealGaps) {
    const Sparse s;
    const double bridge = plot_window::nan_bridge_span(s.t, s.y);
    EXPECT_NEAR(bridge, 0.3, 1e-9);  // 3 × the 0.1 s between fixes
    std::vector<double> full(s.t.size(), 1.0);
    EXPECT_EQ(plot_window::nan_bridge_span(s.t, full), 0.0);

    // Every sample kept (a zoomed view) and bucketed (the whole run on 100 px): the only break is
    // the outage, the points are the finite samples, and both ways keep 4 + 1 points per bucket.
    for (auto [x0, x1, width] : {std::tuple{15.0, 25.0, 1000}, std::tuple{0.0, 60.0, 100}}) {
        const auto d = decimate(s.t, s.y, x0, x1, static_cast<std::size_t>(width), 0.0, bridge);
        EXPECT_EQ(nan_count(d), 1u) << x0;
        EXPECT_LE(d.points.size(), 5 * plot_window::bucket_count(static_cast<std::size_t>(width)));
        for (std::size_t i = 0; i < d.points.size(); ++i) {
            const auto [x, v] = d.points[i];
            if (!std::isnan(v)) continue;
            EXPECT_LE(d.points[i - 1].first, 20.0);
            EXPECT_GE(d.points[i + 1].first, 22.0);
        }
        // The line reaches beyond both edges of the view through the nearest fixes.
        EXPECT_LE(d.points.front().first, std::max(x0, 0.04));
        EXPECT_GE(d.points.back().first, std::min(x1, s.t.back() - 0.1));
        EXPECT_FALSE(std::isnan(d.points.front().second));
    }
    // Without a bridge every missing run breaks the line.
    EXPECT_GT(nan_count(decimate(s.t, s.y, 15.0, 25.0, 1000, 0.0)), 50u);
}

TEST(Decimation, SampleRunGpsColumnsAreContinuous) {
    const auto root = std::filesystem::path(VELKOR_SOURCE_DIR);
    auto rec = recording::data::read_logger_csv((root / "samples" / "sample_run.csv").string());
    ASSERT_TRUE(rec.has_value()) << rec.error();
    for (const char* name : {"gps_speed_kmh", "gps_lat", "gps_lng", "bno_ax"}) {
        const auto idx = recording::data::channel_index(*rec, name);
        ASSERT_TRUE(idx) << name;
        const Channel& ch = rec->channels[*idx];
        const auto times = rec->times_of(ch);
        const double bridge = plot_window::nan_bridge_span(times, ch.values);
        const auto d = decimate(times, ch.values, times.front(), times.back(), 1000, 0.0, bridge);
        EXPECT_EQ(nan_count(d), 0u) << name;
        EXPECT_GT(d.points.size(), 1000u) << name;
        EXPECT_LE(d.points.size(), 5u * 1000u) << name;
    }
}

TEST(Decimation, ARealGapInsideOnePixelColumnStillBreaksTheLine) {
    // 1 kHz over 100 s on 100 px: a 50 ms dropout lies inside one column. It is longer than
    // three sample intervals, so the column ends with a gap point; a lone missing sample elsewhere
    // is bridged.
    auto t = ramp(100'000, 0.001);
    std::vector<double> y(t.size());
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::sin(static_cast<double>(i) * 1e-3);
    for (std::size_t i = 40'300; i < 40'350; ++i) y[i] = std::nan("");
    y[70'500] = std::nan("");
    const double bridge = plot_window::nan_bridge_span(t, y);
    EXPECT_NEAR(bridge, 0.003, 1e-12);
    const auto d = decimate(t, y, 0.0, t.back(), 100, 0.0, bridge);
    std::size_t gaps = 0;
    for (std::size_t i = 0; i < d.points.size(); ++i) {
        if (!std::isnan(d.points[i].second)) continue;
        ++gaps;
        // After the column's last sample (the column holding 40.3 s ends just before 41 s).
        EXPECT_GT(d.points[i].first, 40.9);
        EXPECT_LT(d.points[i].first, 41.0);
        ASSERT_GT(i, 0u);
        EXPECT_LT(d.points[i - 1].first, 41.0);
        ASSERT_LT(i + 1, d.points.size());
        EXPECT_GE(d.points[i + 1].first, 40.99);
    }
    EXPECT_EQ(gaps, 1u);
    EXPECT_LE(d.points.size(), 5u * 100u);
}

TEST(Decimation, WideBucketsKeepTheFirstOfEqualExtremesAndStillBreakAtInfinity) {
    // 16 buckets of 100 samples: bucket 0 all finite with repeated extremes, bucket 1 holding an
    // infinity between its extremes, bucket 2 a zero before a negative zero.
    auto t = ramp(1600, 1.0);
    std::vector<double> y(1600, 1.0);
    y[10] = y[60] = 5.0;
    y[40] = y[41] = -3.0;
    y[120] = 7.0;
    y[150] = std::numeric_limits<double>::infinity();
    y[170] = -7.0;
    y[210] = 0.0;
    y[220] = -0.0;
    auto d = decimate(t, y, 0.0, 1599.0, 16, 0.0);
    auto xs_in = [&](double from, double to) {
        std::vector<double> xs;
        for (const auto& [x, v] : d.points)
            if (x >= from && x < to && !std::isnan(v)) xs.push_back(x);
        return xs;
    };
    EXPECT_EQ(xs_in(0, 100), (std::vector<double>{0, 10, 40, 99}));
    EXPECT_EQ(xs_in(100, 200), (std::vector<double>{100, 120, 170, 199}));
    EXPECT_EQ(xs_in(200, 300), (std::vector<double>{200, 210, 299}));
    for (const auto& [x, v] : d.points)
        if (x == 210.0) {
            EXPECT_FALSE(std::signbit(v));
        }
    std::size_t gaps = 0;
    for (const auto& [x, v] : d.points) gaps += std::isnan(v) ? 1 : 0;
    EXPECT_EQ(gaps, 1u);
    EXPECT_EQ(xs_in(1500, 1600), (std::vector<double>{1500, 1599}));
    EXPECT_EQ(d.y_min, -7.0);
    EXPECT_EQ(d.y_max, 7.0);
}

TEST(Decimation, ValuesNearTheLimitOfDoublesKeepTheirExtremes) {
    // Sums of such values overflow: each bucket still gives its first, extremes and last, no gap.
    auto t = ramp(1600, 1.0);
    std::vector<double> y(1600);
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] = (i % 3 ? 1.7e308 : -1.6e308) * (1.0 - 1e-6 * static_cast<double>(i));
    y[777] = std::numeric_limits<double>::max();
    const auto d = decimate(t, y, 0.0, 1599.0, 16, 0.0);
    EXPECT_EQ(nan_count(d), 0u);
    EXPECT_EQ(d.y_max, std::numeric_limits<double>::max());
    EXPECT_EQ(d.y_min, y[0]);
    bool max_kept = false;
    for (const auto& [x, v] : d.points) max_kept |= x == 777.0;
    EXPECT_TRUE(max_kept);
}

TEST(Decimation, EveryColumnKeepsItsFirstExtremesAcrossBlockBordersAndMissingValues) {
    // 16 columns of m samples each (t = 0, 1, …), or fewer past the middle when the rate drops;
    // values repeat often, so only the first of equal extremes may be kept. NaN and infinities sit
    // at and beside the borders of 64-sample runs from a column's start, and new extremes on a
    // column's last sample and the very last one.
    struct Case {
        std::size_t m;
        double stretch;  // time step past the middle
    };
    for (const Case& c : {Case{5, 1.0}, Case{63, 1.0}, Case{64, 1.0}, Case{65, 1.0}, Case{129, 1.0},
                          Case{300, 1.0}, Case{200, 7.0}, Case{200, 0.25}}) {
        SCOPED_TRACE(testing::Message() << "m " << c.m << " stretch " << c.stretch);
        const std::size_t n = 16 * c.m + 1, mid = n / 2;
        std::vector<double> t(n), y(n);
        std::mt19937 rng(static_cast<unsigned>(c.m));
        for (std::size_t i = 0; i < n; ++i) {
            t[i] = i <= mid ? static_cast<double>(i)
                            : static_cast<double>(mid) + static_cast<double>(i - mid) * c.stretch;
            y[i] = static_cast<double>(static_cast<int>(rng() % 7) - 3);
        }
        const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
        auto put = [&](std::size_t i, double v) {
            if (i < n) y[i] = v;
        };
        const std::size_t m = c.m;
        put(2 * m + 63, nan);
        put(3 * m + 64, inf);
        put(4 * m, -inf);
        put(5 * m + 63, -inf);
        put(5 * m + 64, nan);
        put(6 * m - 1, nan);
        put(7 * m - 1, 10.0);
        put(8 * m - 1, -10.0);
        put(9 * m + 1, 9.0);
        put(10 * m - 1, 9.0);
        for (std::size_t i = 10 * m; i < 11 * m; ++i) y[i] = 1.0 + static_cast<double>(rng() % 3);
        put(10 * m + 2, -0.0);
        put(11 * m - 2, 0.0);
        put(12 * m + 127, 11.0);
        put(12 * m + 128, -11.0);
        put(n - 1, 20.0);

        const auto d = decimate(t, y, 0.0, t.back(), 16, 0.0);
        const double v1 = t.back();
        auto column = [&](double time) {
            return static_cast<std::size_t>(std::floor(std::clamp(time / v1 * 16.0, 0.0, 15.0)));
        };
        // Each column's first and last finite samples and the first of its minimum and maximum.
        constexpr std::size_t none = SIZE_MAX;
        std::vector<std::array<std::size_t, 4>> want(16, {none, none, none, none});
        double lo = inf, hi = -inf;
        std::size_t runs = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!std::isfinite(y[i])) {
                runs += i > 0 && std::isfinite(y[i - 1]) ? 1 : 0;
                continue;
            }
            auto& [first, imin, imax, last] = want[column(t[i])];
            if (first == none) first = imin = imax = i;
            if (y[i] < y[imin]) imin = i;
            if (y[i] > y[imax]) imax = i;
            last = i;
            lo = std::min(lo, y[i]);
            hi = std::max(hi, y[i]);
        }
        std::vector<std::vector<std::size_t>> got(16);
        std::size_t nans = 0;
        for (const auto& [x, v] : d.points) {
            if (std::isnan(v)) {
                ++nans;
                continue;
            }
            const auto i = static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), x) - t.begin());
            ASSERT_TRUE(i < n && t[i] == x) << x;
            EXPECT_EQ(std::signbit(v), std::signbit(y[i])) << "sample " << i;
            got[column(x)].push_back(i);
        }
        for (std::size_t k = 0; k < 16; ++k) {
            const auto& [first, imin, imax, last] = want[k];
            std::vector<std::size_t> expected{first, std::min(imin, imax), std::max(imin, imax), last};
            expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
            EXPECT_EQ(got[k], expected) << "column " << k;
        }
        EXPECT_GE(nans, 1u);
        EXPECT_LE(nans, runs);
        EXPECT_EQ(d.y_min, lo);
        EXPECT_EQ(d.y_max, hi);
    }
}

// Decimated with the levels built over the series, random series (missing values alone and in
// runs, infinities, flat stretches, spikes, a pause in the logging) give, at random views and
// widths (past either end, narrower than one sample), the points a plain loop over the samples
// gives: the finite samples just beyond the view, then each column's first, lowest, highest and
// last finite sample (the first of equal ones), or every finite sample when a column holds 4 or
// fewer on average; and the same points, gaps included, as without the levels. Decimated again
// with the columns of the view before lent (panned by whole columns, by part of one, zoomed): the
// plain loop's points over the new view.
TEST(Decimation, LevelsGiveEveryColumnOfThePlainLoop) {
    struct Case {
        std::size_t n;
        int missing;  // runs of missing values
        bool infinities;
        double bridge;
    };
    const Case cases[] = {{300'000, 0, false, 0.0}, {300'000, 12, true, 0.0}, {70'000, 40, false, 0.0},
                          {200'000, 6, true, 5.0},  {5'000, 3, false, 0.0},   {1'000'000, 20, true, 0.0}};
    std::mt19937 rng(4103);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    std::size_t views = 0, level_columns = 0, lent_columns = 0;
    for (const Case& c : cases) {
        std::vector<double> t(c.n), y(c.n);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        double time = 0.0, v = 0.0;
        for (std::size_t i = 0; i < c.n; ++i) {
            time += 0.5 + u(rng);
            if (i == c.n / 3) time += 5000.0;  // a pause
            t[i] = time;
            v += u(rng) - 0.5;
            y[i] = std::round(v * 4.0) / 4.0;  // repeats: many equal extremes
        }
        for (int k = 0; k < 30; ++k) {  // flat stretches and spikes
            const std::size_t at = rng() % c.n, len = rng() % 5000;
            for (std::size_t i = at; i < std::min(c.n, at + len); ++i) y[i] = 1.0;
            y[rng() % c.n] = (k % 2 ? 1e6 : -1e6);
            y[rng() % c.n] = k % 2 ? -0.0 : 0.0;
        }
        for (int k = 0; k < c.missing; ++k) {
            const std::size_t at = rng() % c.n, len = k % 3 == 0 ? 1 : rng() % 300;
            for (std::size_t i = at; i < std::min(c.n, at + len); ++i) y[i] = nan;
            if (c.infinities) y[rng() % c.n] = k % 2 ? inf : -inf;
        }
        const plot_window::ExtremeLevels levels(y), timed(y, t);
        for (int round = 0; round < 40; ++round) {
            const double a = t.front() - 50.0 + u(rng) * (t.back() - t.front() + 100.0);
            double b = a + std::pow(10.0, -1.0 + u(rng) * 7.0);
            if (round % 10 == 0) b = t.back() + 30.0;  // past the end
            const double x0 = round % 10 == 1 ? t.front() - 30.0 : a;
            const std::size_t width = 16 + rng() % 2000;
            const double shift = round % 4 == 0 ? 12.5 : 0.0;
            const auto got = decimate(t, y, x0 + shift, b + shift, width, shift, c.bridge, &levels);
            const auto old = decimate(t, y, x0 + shift, b + shift, width, shift, c.bridge);
            // The levels that keep the extremes' times too: the same points.
            const auto got_timed = decimate(t, y, x0 + shift, b + shift, width, shift, c.bridge, &timed);
            SCOPED_TRACE(testing::Message()
                         << "n " << c.n << " view " << x0 << " … " << b << " width " << width);
            for (const auto* with : {&got, &got_timed}) {
                ASSERT_EQ(with->points.size(), old.points.size());
                for (std::size_t k = 0; k < with->points.size(); ++k) {
                    EXPECT_EQ(with->points[k].first, old.points[k].first) << k;
                    EXPECT_EQ(std::isnan(with->points[k].second), std::isnan(old.points[k].second)) << k;
                    if (!std::isnan(old.points[k].second)) {
                        EXPECT_EQ(with->points[k].second, old.points[k].second) << k;
                        EXPECT_EQ(std::signbit(with->points[k].second), std::signbit(old.points[k].second))
                            << k;
                    }
                }
            }
            ++views;
            if (c.bridge > 0.0) continue;  // the samples drawn beyond the edges reach further
            // The plain loop, over the view with the shift undone.
            const auto plain = [&](double v0, double v1) {
                const std::size_t nb = std::clamp<std::size_t>(width, 16, 8192);
                std::size_t lo = 0;
                while (lo < c.n && t[lo] < v0) ++lo;
                std::size_t hi = lo;
                while (hi < c.n && t[hi] <= v1) ++hi;
                std::vector<std::size_t> want;
                if (lo > 0 && std::isfinite(y[lo - 1])) want.push_back(lo - 1);
                if (hi - lo <= 4 * nb) {
                    for (std::size_t i = lo; i < hi; ++i)
                        if (std::isfinite(y[i])) want.push_back(i);
                } else {
                    const double span = std::max(v1 - v0, 2.220446049250313e-16);
                    const auto column = [&](double x) {
                        return std::floor(std::clamp((x - v0) / span * static_cast<double>(nb), 0.0,
                                                     static_cast<double>(nb) - 1.0));
                    };
                    for (std::size_t i = lo; i < hi;) {
                        const double k = column(t[i]);
                        constexpr std::size_t none = SIZE_MAX;
                        std::size_t first = none, imin = none, imax = none, last = none, j = i;
                        for (; j < hi && column(t[j]) == k; ++j) {
                            if (!std::isfinite(y[j])) continue;
                            if (first == none) first = imin = imax = j;
                            if (y[j] < y[imin]) imin = j;
                            if (y[j] > y[imax]) imax = j;
                            last = j;
                        }
                        level_columns += j - i >= 256 ? 1 : 0;
                        if (first != none)
                            for (std::size_t p : {first, std::min(imin, imax), std::max(imin, imax), last})
                                if (want.empty() || want.back() != p) want.push_back(p);
                        i = j;
                    }
                }
                if (hi < c.n && std::isfinite(y[hi])) want.push_back(hi);
                return want;
            };
            const auto drawn = [&](const plot_window::DecimatedSeries& d) {
                std::vector<std::size_t> out;
                for (const auto& [x, value] : d.points) {
                    if (std::isnan(value)) continue;
                    const auto i = static_cast<std::size_t>(
                        std::lower_bound(t.begin(), t.end(), x - shift - 0.1) - t.begin());
                    EXPECT_TRUE(i < c.n && t[i] + shift == x) << x;
                    if (i >= c.n) break;
                    EXPECT_EQ(std::signbit(value), std::signbit(y[i])) << "sample " << i;
                    EXPECT_EQ(value, y[i]) << "sample " << i;
                    out.push_back(i);
                }
                return out;
            };
            EXPECT_EQ(drawn(got), plain(x0, b));
            // Panned by whole columns, by a part of one, back, zoomed about its left edge and in
            // the middle: decimated with the columns of the view before, the points of the plain
            // loop over the new view.
            const double col = (b - x0) / static_cast<double>(std::clamp<std::size_t>(width, 16, 8192));
            const std::pair<double, double> moves[] = {
                {x0 + 3.0 * col, b + 3.0 * col},   {x0 - 4.0 * col, b - 4.0 * col},
                {x0 - 3.63 * col, b - 3.63 * col}, {x0, b},
                {x0, x0 + 0.5 * (b - x0)},         {x0 + 0.25 * (b - x0), x0 + 0.5 * (b - x0)}};
            const auto* before = &got_timed;
            plot_window::DecimatedSeries panned;
            for (const auto& [p0, p1] : moves) {
                panned = decimate(t, y, p0 + shift, p1 + shift, width, shift, c.bridge,
                                  round % 2 ? &timed : &levels, before);
                SCOPED_TRACE(testing::Message() << "moved to " << p0 << " … " << p1);
                EXPECT_EQ(drawn(panned), plain(p0, p1));
                double lo = std::numeric_limits<double>::infinity(), hi = -lo;
                for (const auto& [x, value] : panned.points)
                    if (!std::isnan(value)) lo = std::min(lo, value), hi = std::max(hi, value);
                EXPECT_EQ(panned.y_min, lo);
                EXPECT_EQ(panned.y_max, hi);
                before = &panned;
            }
            lent_columns += before->columns.size();
        }
    }
    EXPECT_EQ(views, std::size(cases) * 40);
    EXPECT_GT(level_columns, 10'000u) << "columns long enough for the levels";
    EXPECT_GT(lent_columns, 10'000u) << "columns kept to lend to the next view";
}

// The extremes of random ranges from the levels: those of a plain loop over the range (the first
// of equal ones), or none when a value there is not finite; ranges within a block, across many,
// at the series' ends, on series shorter than a block.
TEST(Decimation, LevelsGiveTheExtremesOfAnyRange) {
    std::mt19937 rng(211);
    for (std::size_t n : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{700},
                          std::size_t{40'000}, std::size_t{300'001}}) {
        std::vector<double> y(n);
        for (double& v : y) v = static_cast<double>(static_cast<int>(rng() % 41) - 20);
        for (std::size_t k = 0; k < n / 5000; ++k)
            y[rng() % n] = k % 2 ? std::nan("") : -std::numeric_limits<double>::infinity();
        std::vector<double> t(n);
        for (std::size_t i = 0; i < n; ++i) t[i] = 0.25 * static_cast<double>(i) + 3.0;
        const plot_window::ExtremeLevels levels(y), timed(y, t);
        EXPECT_TRUE(levels.covers(y));
        EXPECT_TRUE(timed.covers(y, t));
        EXPECT_FALSE(timed.covers(y, std::vector<double>(t)));
        for (int round = 0; round < 400; ++round) {
            std::size_t from = rng() % n,
                        to = from + 1 + rng() % std::min<std::size_t>(n - from, round % 2 ? 100 : n);
            if (round % 50 == 0) from = 0, to = n;
            const auto got = levels.extremes(y.data(), from, to);
            bool finite = true;
            std::size_t lo = from, hi = from;
            for (std::size_t i = from; i < to; ++i) {
                finite = finite && std::isfinite(y[i]);
                if (y[i] < y[lo]) lo = i;
                if (y[i] > y[hi]) hi = i;
            }
            SCOPED_TRACE(testing::Message() << "n " << n << " range " << from << " … " << to);
            ASSERT_EQ(got.has_value(), finite);
            if (!finite) continue;
            EXPECT_EQ(got->lo, y[lo]);
            EXPECT_EQ(got->hi, y[hi]);
            EXPECT_EQ(got->at_lo, lo - from);
            EXPECT_EQ(got->at_hi, hi - from);
            // With the times: the same, and the times of those places.
            const auto with_times = timed.extremes(y.data(), from, to);
            ASSERT_TRUE(with_times.has_value());
            EXPECT_EQ(with_times->at_lo, lo - from);
            EXPECT_EQ(with_times->at_hi, hi - from);
            EXPECT_EQ(std::signbit(with_times->lo), std::signbit(y[lo]));
            EXPECT_EQ(with_times->t_lo, 0.25 * static_cast<double>(lo) + 3.0);
            EXPECT_EQ(with_times->t_hi, 0.25 * static_cast<double>(hi) + 3.0);
        }
    }
}

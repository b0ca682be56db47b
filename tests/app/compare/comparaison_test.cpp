// Compare mode without a window: compared files, overlays, deltas, alignment, Max & Min rows and
// the layout round trip.
#include "app/compare/comparaison.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "analysis/align.hpp"
#include "analysis/dist.hpp"
#include "app/compare/compare_fixture.hpp"
#include "app/home_fixture.hpp"
#include "app/laps/barre_tours.hpp"
#include "app/laps/decoupe.hpp"
#include "app/lecture.hpp"
#include "app/menus/barre_menus.hpp"
#include "app/mod.hpp"
#include "app/regles.hpp"
#include "app/start_up.hpp"
#include "imgui_internal.h"
#include "map/map_window.hpp"
#include "plot_window/frame.hpp"
#include "plot_window/instruments/table.hpp"
#include "plot_window/sources.hpp"
#include "plot_window/time_graph/compare.hpp"
#include "plot_window/time_graph/time_graph.hpp"
#include "recording/data.hpp"
#include "records/prefs.hpp"
#include "source_paths.hpp"
#include "support/open_now.hpp"
#include "support/sample_paths.hpp"
#include "tarsk/harness.hpp"
#include "theme.hpp"

namespace fs = std::filesystem;
using app::CompareKey;
using plot_window::CompareOverlay;

namespace {

using test_support::SAMPLE;
constexpr double SHIFT = 2.35;  // 235 samples at 100 Hz

// The sample's data delayed by 2.35 s on the same time base, its speed 2 % lower.
Recording delayed_copy(const Recording& rec) {
    Recording c = rec;
    c.source = "/nowhere/delayed.csv";
    std::erase_if(c.channels, [](const Channel& ch) { return ch.is_virtual; });
    for (Channel& ch : c.channels) {
        if (ch.times) {
            for (double& t : *ch.times) t += SHIFT;
        } else {
            std::vector<double> v(ch.values.size(), NAN);
            for (std::size_t i = 235; i < v.size(); ++i) v[i] = ch.values[i - 235];
            ch.values = std::move(v);
        }
        if (ch.name == "gps_speed_kmh")
            for (double& v : ch.values) v *= 0.98;
    }
    return c;
}

Recording two_speed_laps();

class CompareTest : public app_test::CompareFixture {
  protected:
    // The two-speed recording installed with its laps cut at 10 s and 20 s.
    void install_two_speed_laps() {
        a->install_session(two_speed_laps());
        a->lap_config = LapConfig{};
        a->lap_config.min_lap_s = 0.0;
        a->lap_config.manual = {10.0, 20.0};
        a->compute_laps();
    }
    void add_copy() {
        a->finish_compare_add("/nowhere/delayed.csv", app::OpenedFile{delayed_copy(*a->session)});
    }
    std::size_t channel(const std::string& name) const {
        return *recording::data::channel_index_exact(*a->session, name);
    }
    plot_window::PlotWindow& time_window(std::vector<std::string> names) { return add_window(names, "t"); }
};

TEST_F(CompareTest, AddedFileGoesThroughTheReaderAndFailuresInstallNothing) {
    // A folder where a file is expected: the reader's error, prefixed, and no file added.
    a->start_compare_add(home_);
    while (a->pending_compare) frames(1);
    EXPECT_TRUE(a->compare_files.empty());
    ASSERT_TRUE(a->error_text);
    EXPECT_EQ(a->error_text->rfind("Comparaison : ", 0), 0u) << *a->error_text;
    // The sample itself: read on a worker, laps cut with the current settings, nothing ticked.
    a->start_compare_add(SAMPLE);
    while (a->pending_compare) frames(1);
    ASSERT_EQ(a->compare_files.size(), 1u);
    EXPECT_FALSE(a->error_text);
    EXPECT_EQ(a->compare_files[0].label, "sample_run.csv");
    EXPECT_EQ(a->compare_files[0].laps, a->laps);
    EXPECT_TRUE(a->compare_list.empty());
}

// The relative luminance and contrast ratio of the web's accessibility guidelines (sRGB).
double wcag_luminance(double r, double g, double b) {
    const auto linear = [](double v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}
double wcag_contrast(const tarsk::Rgba& a, const tarsk::Rgba& b) {
    const double la = wcag_luminance(a.r, a.g, a.b), lb = wcag_luminance(b.r, b.g, b.b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A readout's colour is its source's, legible on the plate under it: the source's own where it
// reaches 4.5:1 there; else the source's moved straight toward white (on a dark plate) or black
// (on a light one), as far as 4.5:1 needs and hardly further.
void expect_legible_form(const tarsk::Rgba& shown, const tarsk::Rgba& source, const tarsk::Rgba& plate) {
    EXPECT_EQ(shown.a, source.a);
    if (wcag_contrast(source, plate) >= 4.5) {
        EXPECT_EQ(shown, source);
        return;
    }
    const tarsk::Rgba white{255, 255, 255, 255}, black{0, 0, 0, 255};
    const double goal = wcag_contrast(white, plate) >= wcag_contrast(black, plate) ? 255.0 : 0.0;
    const double from[3] = {double(source.r), double(source.g), double(source.b)};
    const auto along = [&](double f) {
        return tarsk::Rgba{static_cast<std::uint8_t>(std::lround(from[0] + f * (goal - from[0]))),
                           static_cast<std::uint8_t>(std::lround(from[1] + f * (goal - from[1]))),
                           static_cast<std::uint8_t>(std::lround(from[2] + f * (goal - from[2]))), 255};
    };
    // The least share of the way that reaches 4.5:1 (the contrast grows along the way).
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 40; ++i)
        (wcag_contrast(along((lo + hi) / 2), plate) >= 4.5 ? hi : lo) = (lo + hi) / 2;
    // The shown colour's share, read on its channel that moves most.
    std::size_t k = 0;
    for (std::size_t c = 1; c < 3; ++c)
        if (std::abs(goal - from[c]) > std::abs(goal - from[k])) k = c;
    const double got[3] = {double(shown.r), double(shown.g), double(shown.b)};
    const double f = (got[k] - from[k]) / (goal - from[k]);
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[c], from[c] + f * (goal - from[c]), 1.0) << c;
    EXPECT_GE(wcag_contrast(shown, plate), 4.5);
    EXPECT_GE(f, hi - 1e-9);
    EXPECT_LE(f, hi + 0.05) << "moved further than 4.5:1 needs";
}

TEST_F(CompareTest, OverlaysFollowLapRelativeX) {
    add_copy();
    const std::size_t speed = channel("gps_speed_kmh");
    a->toggle_compared(CompareKey{std::nullopt, 2});
    a->toggle_compared(CompareKey{0, 2});
    a->toggle_compared(CompareKey{std::nullopt, 3});
    a->compare_list[1].offset = 0.5;
    const auto overlays = a->compare_overlays();
    ASSERT_EQ(overlays.size(), 3u);
    EXPECT_EQ(overlays[0].label, "sample_run.csv \u00b7 2");
    EXPECT_EQ(overlays[1].label, "delayed.csv \u00b7 2");
    EXPECT_EQ(overlays[2].label, "sample_run.csv \u00b7 3");
    EXPECT_NE(overlays[0].colour, overlays[1].colour);
    EXPECT_NE(overlays[1].colour, overlays[2].colour);
    const plot_window::Curve c = [&] {
        auto k = plot_window::Curve::make(speed, {1, 2, 3, 255});
        k.refresh(*a->session);
        return k;
    }();
    for (std::size_t o = 0; o < overlays.size(); ++o) {
        const CompareOverlay& ov = overlays[o];
        const auto s = plot_window::overlay_series(*a->session, c, ov);
        ASSERT_TRUE(s);
        const double len = ov.end - ov.start;
        const auto& d = plot_window::overlay_points(c, o, *s, ov, -5.0, len + 5.0, 800);
        double first = INFINITY, last = -INFINITY;
        for (auto [x, y] : d.points)
            if (std::isfinite(y)) first = std::min(first, x), last = std::max(last, x);
        // Every source starts at its offset and ends at its lap length past it (GPS at 10 Hz).
        EXPECT_NEAR(first, ov.offset, 0.1) << o;
        EXPECT_NEAR(last, len + ov.offset, 0.1) << o;
        EXPECT_NEAR(ov.map_time(10.0), ov.start + 10.0 - ov.offset, 1e-12);
    }
    // Drawn in a time graph: one readout per curve and source, each in its source's colour made
    // legible on the readout's plate (the plot's ground). One source's colour is too pale for it.
    time_window({"gps_speed_kmh"});
    frames(3);
    const tarsk::Rgba plate = tarsk::theme::current_palette()[tarsk::Slot::plot_bg];
    std::size_t pale = 0;
    for (const CompareOverlay& ov : overlays) {
        SCOPED_TRACE(ov.label);
        const tarsk::Rgba source{ov.colour[0], ov.colour[1], ov.colour[2], ov.colour[3]};
        pale += wcag_contrast(source, plate) < 4.5;
        std::size_t found = 0;
        for (const auto& t : h.texts())
            if (t.text.find("gps_speed_kmh") != std::string::npos &&
                t.text.find(ov.label) != std::string::npos) {
                ++found;
                expect_legible_form(t.colour, source, plate);
            }
        EXPECT_EQ(found, 1u);
    }
    EXPECT_GE(pale, 1u) << "a source colour below 4.5:1 on the plate";
}

TEST_F(CompareTest, DeltaIsZeroOnTheReferenceAndFollowsTheList) {
    add_copy();
    a->toggle_compared(CompareKey{std::nullopt, 2});
    a->toggle_compared(CompareKey{0, 3});
    a->delta_ref_mode = app::DeltaRefMode::First;
    frames(1);
    const auto ref = a->delta_reference();
    ASSERT_TRUE(ref);
    ASSERT_EQ(ref->entry, 0u);
    const std::size_t dt = channel("delta_t");
    const Channel& d = a->session->channels[dt];
    ASSERT_TRUE(d.is_virtual && d.times);
    std::size_t inside = 0;
    for (std::size_t i = 0; i < d.values.size(); ++i) {
        const double t = (*d.times)[i];
        if (t < a->laps[2].start || t > a->laps[2].end) {
            EXPECT_TRUE(std::isnan(d.values[i])) << t;  // only the compared lap carries a delta
        } else if (std::isfinite(d.values[i])) {
            EXPECT_NEAR(d.values[i], 0.0, 1e-9) << t;
            ++inside;
        }
    }
    EXPECT_GT(inside, 600u);  // the 10 Hz speed over 65.5 s
    // The compared lap of the copy is measured against it: a delta that grows away from zero.
    const Recording& copy = a->compare_files[0].recording;
    const Channel& cd = copy.channels[*recording::data::channel_index_exact(copy, "delta_t")];
    double largest = 0.0;
    for (double v : cd.values)
        if (std::isfinite(v)) largest = std::max(largest, std::abs(v));
    EXPECT_GT(largest, 0.05);
    EXPECT_LT(largest, 10.0);
    // Out of compare mode the deltas go, and the cumulative distance comes back.
    a->compare_mode = false;
    frames(1);
    EXPECT_FALSE(recording::data::channel_index_exact(*a->session, "delta_t"));
    EXPECT_FALSE(recording::data::channel_index_exact(a->compare_files[0].recording, "delta_t"));
    const Channel& dist = a->session->channels[channel("distance")];
    EXPECT_TRUE(std::isfinite(dist.values.back()));
}

// Two straight laps: the reference at 36 km/h, the other at 30 km/h. At equal distance d the
// other is d × (1/8.333… − 1/10) s behind: 1 s at 50 m.
TEST(CompareDeltas, HandComputedLapPair) {
    auto straight = [](double kmh, double length_s) {
        Recording r;
        Channel s;
        s.name = "speed";
        for (double t = 0.0; t <= length_s + 1e-9; t += 0.1) {
            r.time.push_back(t);
            s.values.push_back(kmh);
        }
        r.channels.push_back(s);
        return r;
    };
    const Recording ref = straight(36.0, 10.0);
    Recording other = straight(30.0, 12.0);
    const Lap ref_lap{1, 0.0, 10.0, false};
    const Lap lap{1, 0.0, 12.0, false};
    app::comparaison::DeltaTarget t{&other, std::span<const Lap>(&lap, 1), {lap}};
    EXPECT_TRUE(app::comparaison::compute_comparison_deltas(std::span(&t, 1), ref, ref_lap).empty());
    const auto i = recording::data::channel_index_exact(other, "delta_t");
    ASSERT_TRUE(i);
    const Channel& d = other.channels[*i];
    const std::vector<double>& times = other.times_of(d);
    for (std::size_t k = 0; k < times.size(); ++k) {
        const double dist = times[k] * 30.0 / 3.6;
        if (dist > 100.0 - 1e-9) continue;  // past the reference's end
        EXPECT_NEAR(d.values[k], dist * (3.6 / 30.0 - 0.1), 1e-6) << times[k];
    }
    // A channel of the file by that name is never hidden by a computed one.
    Recording owned = straight(30.0, 12.0);
    Channel mine;
    mine.name = "delta_t";
    mine.values.assign(owned.time.size(), 7.0);
    owned.channels.push_back(mine);
    app::comparaison::DeltaTarget t2{&owned, std::span<const Lap>(&lap, 1), {lap}};
    const auto refused = app::comparaison::compute_comparison_deltas(std::span(&t2, 1), ref, ref_lap);
    EXPECT_EQ(refused, std::vector<std::string>{"delta_t"});
    std::size_t named = 0;
    for (const Channel& c : owned.channels) named += c.name == "delta_t";
    EXPECT_EQ(named, 1u);
    EXPECT_EQ(owned.channels[*recording::data::channel_index_exact(owned, "delta_t")].values[5], 7.0);
}

TEST_F(CompareTest, AlignmentFindsTheShiftAndKeepsTheOffsetOnFailure) {
    add_copy();
    a->toggle_compared(CompareKey{std::nullopt, std::nullopt});
    a->toggle_compared(CompareKey{0, std::nullopt});
    // No time window shows a channel: told, the offset kept.
    a->compare_list[1].offset = 1.5;
    a->align_compared(1);
    EXPECT_EQ(a->error_text, "Recalage : aucun canal affiché dans une fenêtre temps.");
    EXPECT_EQ(a->compare_list[1].offset, 1.5);
    time_window({"bno_ax", "bno_gz", "gps_speed_kmh"});
    a->align_compared(1);
    EXPECT_FALSE(a->error_text);
    EXPECT_NEAR(a->compare_list[1].offset, -SHIFT, 0.01);
    // The channels shown exist in the copy but never overlap the reference: the offset stays.
    for (Channel& c : a->compare_files[0].recording.channels)
        std::fill(c.values.begin(), c.values.end(), NAN);
    a->compare_list[1].offset = 1.5;
    a->align_compared(1);
    EXPECT_EQ(a->error_text, "Recalage : recouvrement insuffisant");
    EXPECT_EQ(a->compare_list[1].offset, 1.5);
    // The first entry is the reference: asking for it does nothing.
    a->error_text.reset();
    a->align_compared(0);
    EXPECT_FALSE(a->error_text);
}

TEST(CompareAlign, DelayedSeriesAndDegenerateInput) {
    std::vector<double> t, ref, other;
    for (int i = 0; i <= 6000; ++i) {
        const double x = i * 0.01;
        t.push_back(x);
        ref.push_back(std::sin(x) + 0.3 * std::sin(3.1 * x));
        const double y = x - 2.0;
        other.push_back(std::sin(y) + 0.3 * std::sin(3.1 * y));
    }
    const analysis::align::SeriesPair pair{t, ref, t, other};
    const auto x = analysis::align::best_time_offset(std::span(&pair, 1), 0.0, 60.0, 0.0, 30.0);
    ASSERT_TRUE(x);
    EXPECT_NEAR(*x, -2.0, 60.0 / 400.0 / 20.0);
    const analysis::align::SeriesPair same{t, ref, t, ref};
    EXPECT_NEAR(*analysis::align::best_time_offset(std::span(&same, 1), 0.0, 60.0, 0.0, 30.0), 0.0, 1e-9);
    EXPECT_FALSE(analysis::align::best_time_offset({}, 0.0, 60.0, 0.0, 30.0));
    EXPECT_FALSE(analysis::align::best_time_offset(std::span(&pair, 1), 0.0, 0.0, 0.0, 30.0));
    // Interpolation: outside is NaN, a repeated time gives the earlier value.
    const std::vector<double> tt{0.0, 1.0, 1.0, 3.0}, vv{0.0, 10.0, 20.0, 40.0};
    EXPECT_TRUE(std::isnan(analysis::align::interp_at(tt, vv, -0.1)));
    EXPECT_TRUE(std::isnan(analysis::align::interp_at(tt, vv, 3.1)));
    EXPECT_DOUBLE_EQ(analysis::align::interp_at(tt, vv, 0.5), 5.0);
    EXPECT_DOUBLE_EQ(analysis::align::interp_at(tt, vv, 2.0), 30.0);
    EXPECT_DOUBLE_EQ(analysis::align::interp_at(tt, vv, 3.0), 40.0);
    // An uneven series gives what a plain bisection gives.
    std::vector<double> ut, uv;
    for (int i = 0; i < 500; ++i) ut.push_back(i < 250 ? i * 0.01 : 100.0 + i), uv.push_back(i);
    for (double q : {0.005, 2.485, 50.0, 351.5, 599.0}) {
        const auto hi = std::upper_bound(ut.begin(), ut.end(), q) - ut.begin();
        const std::size_t j = std::min<std::size_t>(static_cast<std::size_t>(hi) - 1, ut.size() - 2);
        const double want = uv[j] + (uv[j + 1] - uv[j]) * (q - ut[j]) / (ut[j + 1] - ut[j]);
        EXPECT_DOUBLE_EQ(analysis::align::interp_at(ut, uv, q), want) << q;
    }
}

// Enough pairs for the scan to run on several threads: its pick is the ordered loop's, the
// earliest of equal costs included (a flat cost over a plateau of offsets).
TEST(CompareAlign, ThreadedScanPicksAsTheOrderedLoop) {
    std::vector<double> t, flat, bumpy;
    for (int i = 0; i <= 4000; ++i) {
        t.push_back(i * 0.01);
        flat.push_back(3.0);
        bumpy.push_back(std::sin(i * 0.013) + (i % 7) * 0.01);
    }
    for (const auto* values : {&flat, &bumpy}) {
        std::vector<analysis::align::SeriesPair> pairs(8,
                                                       analysis::align::SeriesPair{t, *values, t, *values});
        const double span = 40.0, h = 20.0;
        const auto got = analysis::align::best_time_offset(pairs, 0.0, span, 0.0, h);
        // The same search, one offset after the other.
        const auto grid = analysis::align::reference_grid(span);
        const auto refs = analysis::align::residuals_with_variance(pairs, grid, 0.0);
        double best = 0.0, cost = INFINITY;
        auto consider = [&](double x) {
            const double c = analysis::align::alignment_cost(pairs, refs, grid, 0.0, x);
            if (c < cost) cost = c, best = x;
        };
        for (int i = 0; i <= 400; ++i) consider(i * 2.0 * h / 400.0 - h);
        const double s = 2.0 * h / 400.0, b = best, low = b - s, width = (s + b) - low;
        for (int j = 0; j <= 40; ++j) consider(j * width / 40.0 + low);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, best);
    }
}

TEST_F(CompareTest, RemovingACompareFileKeepsEveryCurveOnItsChannel) {
    add_copy();
    add_copy();
    a->toggle_compared(CompareKey{1, 2});
    a->toggle_compared(CompareKey{0, 3});
    frames(1);
    ASSERT_TRUE(recording::data::channel_index_exact(*a->session, "delta_t"));
    // A channel made after the deltas sits behind them.
    recording::data::upsert_channel(*a->session, "late", std::vector<double>(a->session->time.size(), 1.0),
                                    std::nullopt, "");
    time_window({"bno_ax", "late", "delta_t"});
    a->remove_compared_file(0);
    ASSERT_EQ(a->compare_files.size(), 1u);
    ASSERT_EQ(a->compare_list.size(), 1u);
    EXPECT_EQ(a->compare_list[0].file, std::optional<std::size_t>(0));  // the second file moved up
    // The last lap gone, the deltas go: the other curves stay on their channels.
    a->remove_compared_file(0);
    EXPECT_TRUE(a->compare_list.empty());
    frames(1);
    EXPECT_FALSE(recording::data::channel_index_exact(*a->session, "delta_t"));
    const auto& curves = a->windows.back().curves;
    ASSERT_GE(curves.size(), 2u);
    EXPECT_EQ(a->session->channels[curves[0].channel].name, "bno_ax");
    EXPECT_EQ(a->session->channels[curves[1].channel].name, "late");
}

TEST_F(CompareTest, MaxMinRowsOfTwoRecordingsMatchADirectComputation) {
    add_copy();
    a->toggle_compared(CompareKey{std::nullopt, 1});
    a->toggle_compared(CompareKey{0, 2});
    a->compare_list[1].offset = -0.75;
    const auto overlays = a->compare_overlays();
    auto c = plot_window::Curve::make(channel("bno_ax"), {1, 1, 1, 255});
    c.refresh(*a->session);
    const std::pair<double, double> x{5.0, 40.0};
    const auto rows = plot_window::compare_maxmin_rows(std::span(&c, 1), *a->session, overlays, x, false);
    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t o = 0; o < 2; ++o) {
        const CompareOverlay& ov = overlays[o];
        const Recording& rec = *ov.recording;
        const Channel& ch = rec.channels[*recording::data::channel_index_exact(rec, "bno_ax")];
        const auto& times = rec.times_of(ch);
        double mn = INFINITY, mx = -INFINITY, mn_x = 0, mx_x = 0, sum = 0;
        std::size_t n = 0;
        for (std::size_t i = 0; i < times.size(); ++i) {
            const double rel = times[i] - ov.start + ov.offset;
            if (times[i] < ov.start || times[i] > ov.end || rel < x.first || rel > x.second) continue;
            const double v = ch.values[i];
            if (!std::isfinite(v)) continue;
            if (v < mn) mn = v, mn_x = rel;
            if (v > mx) mx = v, mx_x = rel;
            sum += v, ++n;
        }
        EXPECT_EQ(rows[o].label, "bno_ax \u2014 " + ov.label);
        EXPECT_EQ(rows[o].min, mn);
        EXPECT_NEAR(rows[o].min_x, mn_x, 1e-9);
        EXPECT_EQ(rows[o].max, mx);
        EXPECT_NEAR(rows[o].max_x, mx_x, 1e-9);
        EXPECT_NEAR(rows[o].mean, sum / n, 1e-12);
        EXPECT_EQ(rows[o].count, n);
    }
}

TEST_F(CompareTest, LayoutWithCompareModeRoundTrips) {
    a->about.open = false;  // its rows hold dashes too
    add_copy();
    time_window({"gps_speed_kmh", "bno_ax"});
    time_window({"gps_speed_kmh"}).x_axis = XAxis::Distance;
    a->toggle_compared(CompareKey{std::nullopt, 2});
    a->toggle_compared(CompareKey{0, 2});
    frames(2);
    auto lines = [&] {
        std::vector<std::string> out;
        for (const auto& t : h.texts())
            if (t.text.find(" \u2014 ") != std::string::npos)
                out.push_back(t.text.substr(0, t.text.find(':')));
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> before = lines();
    ASSERT_EQ(before.size(), 6u);
    // The application's own save and load: the layout written as the session closes, read back
    // when the file is opened again, its laps cut by the circuit the file is recognised on.
    a->close_session(false);
    EXPECT_TRUE(a->compare_files.empty());
    EXPECT_FALSE(a->compare_mode);
    ASSERT_TRUE(fs::is_regular_file(records::prefs::layout_path()));
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a->session) << a->error_text.value_or("");
    ASSERT_EQ(a->windows.size(), 2u) << "the two graphs came back from the layout file";
    ASSERT_EQ(a->laps.size(), 5u);
    // The compared file and its entries are the session's data, not the layout's: chosen again.
    a->compare_mode = true;
    add_copy();
    a->toggle_compared(CompareKey{std::nullopt, 2});
    a->toggle_compared(CompareKey{0, 2});
    frames(2);
    EXPECT_EQ(lines(), before);
    // The distance graph is one again: its X in metres.
    std::size_t on_distance = 0;
    for (const auto& w : a->windows)
        if (w.kind == WindowKind::Time && w.x_axis == XAxis::Distance) {
            ++on_distance;
            EXPECT_GT(w.x_range.second, 1000.0);
        }
    EXPECT_EQ(on_distance, 1u);
}

// On a distance axis every source is placed by its own distance since its start: both laps run
// from 0 m to their own length, the cursor is published in metres and every source is read where
// it reached that distance.
TEST_F(CompareTest, DistanceAxisPlacesEverySourceByItsOwnDistance) {
    add_copy();
    a->toggle_compared(CompareKey{std::nullopt, 2});
    a->toggle_compared(CompareKey{0, 2});
    plot_window::PlotWindow& w = time_window({"gps_speed_kmh"});
    w.x_axis = XAxis::Distance;
    const std::uint64_t id = w.id;
    frames(3);
    auto window = [&]() -> plot_window::PlotWindow& {
        for (auto& x : a->windows)
            if (x.id == id) return x;
        throw std::runtime_error("window gone");
    };
    const auto overlays = a->compare_overlays();
    ASSERT_EQ(overlays.size(), 2u);
    plot_window::OverlayMapsCache cache;
    const auto maps = plot_window::overlay_distance_maps(overlays, cache);
    ASSERT_EQ(maps.size(), 2u);
    const plot_window::Curve& c = window().curves[0];
    for (std::size_t o = 0; o < 2; ++o) {
        ASSERT_TRUE(maps[o]) << o;
        const CompareOverlay& ov = overlays[o];
        // The re-based distance of the lap, read directly: its last finite sample inside the lap.
        const Recording& rec = *ov.recording;
        const Channel& d = rec.channels[*recording::data::channel_index_exact(rec, "distance")];
        const auto& dt = rec.times_of(d);
        double last = NAN;
        for (std::size_t i = 0; i < dt.size(); ++i)
            if (dt[i] > ov.start && dt[i] < ov.end && std::isfinite(d.values[i])) last = d.values[i];
        ASSERT_GT(last, 1000.0) << "a lap of the sample is over a kilometre";
        EXPECT_NEAR(maps[o]->xs.back(), last, 0.02 * last) << o;
        const auto s = plot_window::overlay_series(*a->session, c, ov);
        ASSERT_TRUE(s);
        double lo = 0.0, hi = 0.0;
        const auto pts =
            plot_window::overlay_points(c, o, *s, ov, &*maps[o], 0.0, maps[o]->xs.back(), 800, lo, hi);
        double first = INFINITY, end = -INFINITY;
        for (auto [x, y] : pts)
            if (std::isfinite(y)) first = std::min(first, x), end = std::max(end, x);
        EXPECT_LT(first, 15.0) << o;  // the first GPS sample, a tenth of a second in
        EXPECT_NEAR(end, maps[o]->xs.back(), 15.0) << o;
    }
    // The slower copy covers less ground in the same lap.
    EXPECT_LT(maps[1]->xs.back(), maps[0]->xs.back());
    // The graph: its X in metres over the longest lap, one readout per source.
    EXPECT_GT(window().x_range.second, 1000.0);
    EXPECT_NEAR(window().x_range.second, maps[0]->xs.back(), 1.0);
    for (const CompareOverlay& ov : overlays) {
        bool found = false;
        for (const auto& t : h.texts()) found = found || t.text.find("gps_speed_kmh \u2014 " + ov.label) == 0;
        EXPECT_TRUE(found) << ov.label;
    }
    // Hovering the middle of the plot puts the cursor there: its distance is published, and
    // every source is read where it reached that distance.
    const tarsk::paint::DrawnText* readout = nullptr;
    for (const auto& t : h.texts())
        if (!readout && t.text.starts_with("gps_speed_kmh \u2014 ")) readout = &t;
    ASSERT_TRUE(readout);
    a->about.open = false;  // the first start's window, over the graph
    frames(1);
    h.mouse_move(readout->x - 120.0f, readout->y + 120.0f);  // left of and below the readout, in the plot
    frames(2);
    ASSERT_TRUE(window().cursor_distance);
    const double d = *window().cursor_distance;
    EXPECT_GT(d, 0.05 * maps[0]->xs.back());
    EXPECT_LT(d, 0.95 * maps[0]->xs.back());
    EXPECT_NEAR(maps[0]->to_x(a->cursor), d, 1e-6);
    const auto by_distance = a->compare_overlays();
    for (std::size_t o = 0; o < 2; ++o) {
        ASSERT_EQ(by_distance[o].distance, std::optional<double>(d));
        EXPECT_TRUE(by_distance[o].distance_time) << "read from the graph's mappings";
        EXPECT_NEAR(by_distance[o].map_time(a->cursor), by_distance[o].start + maps[o]->to_t(d), 1e-9) << o;
    }
    // Keys step the cursor, which the still pointer then leaves alone.
    const double at = a->cursor;
    h.key_press(tarsk::input::Key::Right);
    frames(2);  // a move made while a frame is drawn shows from the next frame on
    EXPECT_NEAR(a->cursor, at + 0.01, 1e-9);
    frames(1);
    EXPECT_NEAR(a->cursor, at + 0.01, 1e-9);
    // A secondary click opens the graph's menu, where its horizontal axis is chosen.
    EXPECT_EQ(h.ctx()->OpenPopupStack.Size, 0);
    h.mouse_down(1);
    frames(1);
    h.mouse_up(1);
    frames(1);
    EXPECT_EQ(h.ctx()->OpenPopupStack.Size, 1);
    h.key_press(tarsk::input::Key::Escape);
    frames(2);
    // On the position axis both laps are placed along the first one's path: the first lap matches
    // itself, its position growing like its distance.
    window().x_axis = XAxis::Position;
    frames(2);
    plot_window::OverlayMapsCache along;
    const auto positions = plot_window::overlay_position_maps(a->compare_overlays(), along);
    ASSERT_EQ(positions.size(), 2u);
    ASSERT_TRUE(positions[0] && positions[1]);
    EXPECT_NEAR(positions[0]->xs.back(), maps[0]->xs.back(), 0.05 * maps[0]->xs.back());
    EXPECT_GT(window().x_range.second, 1000.0);
    EXPECT_FALSE(window().cursor_distance);  // a position is no distance of the other sources
    // Back on the time axis: lap-relative seconds, and no distance any more.
    window().x_axis = XAxis::Time;
    window().x_dist = false;
    frames(2);
    EXPECT_FALSE(window().cursor_distance);
    EXPECT_LT(window().x_range.second, 200.0);
    EXPECT_FALSE(a->compare_overlays()[0].distance);
}

// The compare panel's rows wrap their controls: at the default and the narrowest width, in both
// languages, every "Δréf" lies inside the panel.
TEST_F(CompareTest, PanelControlsFitAtDefaultAndNarrowestWidths) {
    add_copy();
    a->toggle_compared(CompareKey{std::nullopt, 2});
    a->toggle_compared(CompareKey{std::nullopt, 3});
    a->toggle_compared(CompareKey{0, 4});
    for (const sys::Lang lang : {sys::Lang::Fr, sys::Lang::En})
        for (const float width : {260.0f, 96.0f}) {
            a->lang = lang;
            a->compare_panel_width = width;
            frames(3);
            const ImGuiWindow* panel = ImGui::FindWindowByName("compare_tree");
            ASSERT_TRUE(panel);
            const float right = panel->Pos.x + panel->Size.x;
            std::size_t seen = 0;
            float last_y = -1.0f;
            for (const auto& t : h.texts()) {
                if (t.text != (lang == sys::Lang::Fr ? "\u0394r\u00e9f" : "\u0394ref")) continue;
                ++seen;
                const float w = ImGui::CalcTextSize(t.text.c_str()).x;
                EXPECT_GE(t.x, panel->Pos.x) << width;
                EXPECT_LE(t.x + w, right - ImGui::GetStyle().WindowPadding.x * 0.5f)
                    << width << " at " << t.x;
                EXPECT_GT(t.y, last_y) << "one per row";
                last_y = t.y;
            }
            EXPECT_EQ(seen, 3u) << width;
        }
}

// Each file of the compare panel is named once, by its section; the row under it ticks the whole
// file, in the language shown.
TEST_F(CompareTest, ThePanelNamesEachFileOnce) {
    add_copy();
    for (const sys::Lang lang : {sys::Lang::Fr, sys::Lang::En}) {
        a->lang = lang;
        frames(3);
        const ImGuiWindow* panel = ImGui::FindWindowByName("compare_tree");
        ASSERT_TRUE(panel);
        const auto in_panel = [&](std::string_view text) {
            return std::count_if(h.texts().begin(), h.texts().end(), [&](const tarsk::paint::DrawnText& t) {
                return t.text == text && t.x >= panel->Pos.x && t.x < panel->Pos.x + panel->Size.x &&
                       t.y >= panel->Pos.y && t.y < panel->Pos.y + panel->Size.y;
            });
        };
        for (const char* name : {"sample_run.csv", "delayed.csv"}) EXPECT_EQ(in_panel(name), 1) << name;
        EXPECT_EQ(in_panel(lang == sys::Lang::Fr ? "Fichier entier" : "Whole file"), 2);
    }
}

// The windows that show the current recording alone, the lap bar, the palette's laps and the
// map cross between its times and the compared graphs' X through the same source.
TEST_F(CompareTest, CursorAndZoomCrossThroughOneMapping) {
    add_copy();
    a->toggle_compared(CompareKey{0, 2});
    a->toggle_compared(CompareKey{std::nullopt, 2});
    a->toggle_compared(CompareKey{std::nullopt, 3});
    a->compare_list[1].offset = 0.4;
    a->compare_list[2].offset = -1.25;
    struct Case {
        const char* what;
        std::optional<std::size_t> selected;
        app::DeltaRefMode mode;
        std::optional<CompareKey> chosen;
    };
    for (const Case& c :
         {Case{"first of the recording", std::nullopt, app::DeltaRefMode::First, std::nullopt},
          Case{"selected", 2, app::DeltaRefMode::First, std::nullopt},
          Case{"reference", std::nullopt, app::DeltaRefMode::Chosen, CompareKey{std::nullopt, 3}}}) {
        a->offset_drag = c.selected;
        a->delta_ref_mode = c.mode;
        a->chosen_delta_ref = c.chosen;
        const auto overlays = a->compare_overlays();
        const CompareOverlay* here = plot_window::current_overlay(overlays, *a->session);
        ASSERT_TRUE(here) << c.what;
        const app::TimeAxis axis = app::display_axis(*a);
        EXPECT_EQ(axis.compare_shift, here->start - here->offset) << c.what;
        for (double t : {here->start, here->start + 12.5, here->end})
            EXPECT_NEAR(*app::display_time(axis, t), here->to_x(t), 1e-9) << c.what;
        const auto span = app::display_span(*a, here->start + 1.0, here->start + 2.0);
        ASSERT_TRUE(span);
        EXPECT_NEAR(span->first, *app::display_time(axis, here->start + 1.0), 1e-9) << c.what;
    }
    // A sector zoom of lap 2 lands on that stretch in the compared graph, shifted by its offset,
    // and the cursor at its start.
    a->offset_drag.reset();
    a->delta_ref_mode = app::DeltaRefMode::First;
    const app::TimeAxis axis = app::display_axis(*a);
    const double s0 = a->laps[2].start + 10.0, s1 = a->laps[2].start + 30.0;
    EXPECT_EQ(axis.compare_shift, a->laps[2].start - 0.4);
    plot_window::PlotWindow& w = time_window({"gps_speed_kmh"});
    const std::uint64_t id = w.id;
    frames(2);
    app::barre_menus::zoom_time_windows(*a, *app::display_time(axis, s0), *app::display_time(axis, s1));
    frames(2);
    EXPECT_NEAR(a->cursor, 10.4, 1e-9);
    bool zoomed = false;
    for (const auto& x : a->windows)
        if (x.id == id) {
            zoomed = true;
            EXPECT_NEAR(x.x_range.first, 10.4, 1e-6);
            EXPECT_NEAR(x.x_range.second, 30.4, 1e-6);
        }
    EXPECT_TRUE(zoomed);
    // A cut at the cursor, and one marked in split mode, land at the recording's time under it.
    a->cursor = 12.0;
    const double lap2 = a->laps[2].start;
    ASSERT_TRUE(app::decoupe::cut_at_cursor(*a));
    ASSERT_FALSE(a->lap_config.manual.empty());
    EXPECT_NEAR(a->lap_config.manual.front(), lap2 + 12.0 - 0.4, 1e-9);
    a->pending_cuts = {20.0};
    a->cut_mode = true;
    app::decoupe::confirm_pending_cuts(*a);
    ASSERT_EQ(a->lap_config.manual.size(), 2u);
    EXPECT_NEAR(a->lap_config.manual.back(), lap2 + 20.0 - 0.4, 1e-9);
}

// Three laps cut at 10 s and 20 s: 10 m/s, then 5 m/s, then 10 m/s, along a straight line.
Recording two_speed_laps() {
    Recording r;
    r.source = "/nowhere/two_speeds.csv";
    Channel speed, lat, lng;
    speed.name = "gps_speed_kmh";
    lat.name = "gps_lat";
    lng.name = "gps_lng";
    double d = 0.0;
    for (int k = 0; k <= 300; ++k) {
        const double t = k * 0.1, v = t >= 10.0 - 1e-9 && t < 20.0 - 1e-9 ? 5.0 : 10.0;
        if (k > 0) d += 0.5 * (v + speed.values.back() / 3.6) * 0.1;
        r.time.push_back(t);
        speed.values.push_back(v * 3.6);
        lat.values.push_back(47.0 + d / 111195.0);
        lng.values.push_back(0.87);
    }
    r.channels = {speed, lat, lng};
    return r;
}

// A compared graph on the distance axis: a lap card, a map point and a report row of the current
// lap land where that lap is at their time, in metres, whatever its offset.
TEST_F(CompareTest, DistanceAxisCrossingLandsAtTheLapsDistance) {
    install_two_speed_laps();
    ASSERT_EQ(a->laps.size(), 3u);
    ASSERT_NEAR(a->laps[1].start, 10.0, 1e-9);
    ASSERT_NEAR(a->laps[1].end, 20.0, 1e-9);
    a->compare_mode = true;
    a->about.open = false;
    a->toggle_compared(CompareKey{std::nullopt, 0});  // fast: the graph's X is its distance
    a->toggle_compared(CompareKey{std::nullopt, 1});  // slow, selected: the current source
    a->compare_list[1].offset = 1.5;
    a->offset_drag = 1;
    a->open_gps_map();
    ASSERT_TRUE(a->map);
    plot_window::PlotWindow& made = time_window({"gps_speed_kmh"});
    made.x_axis = XAxis::Distance;
    const std::uint64_t id = made.id;
    auto window = [&]() -> plot_window::PlotWindow& {
        for (auto& x : a->windows)
            if (x.id == id) return x;
        throw std::runtime_error("window gone");
    };
    frames(3);
    ASSERT_TRUE(window().cursor_distance);
    const auto overlays = a->compare_overlays();
    ASSERT_EQ(overlays.size(), 2u);
    ASSERT_EQ(plot_window::current_overlay(overlays, *a->session), &overlays[1]);
    const app::TimeAxis axis = app::display_axis(*a);
    ASSERT_TRUE(axis.distance);
    // The slow lap is 20 m in at 14 s, where the fast one is at 2 s; 45 m at 19 s, at 4.5 s.
    for (auto [t, shown] : {std::pair{10.0, 0.0}, {14.0, 2.0}, {19.0, 4.5}}) {
        EXPECT_NEAR(*app::display_time(axis, t), shown, 1e-6) << t;
        EXPECT_NEAR(app::recording_time(axis, shown), t, 1e-6) << t;
    }

    // The map: a click on the track's sample at 14 s.
    a->cursor = 7.0;
    a->map->clicked_time = 14.0;
    frames(2);
    EXPECT_NEAR(a->cursor, 2.0, 1e-6) << "by the shift alone it would be 5.5 s, 55 m";
    ASSERT_TRUE(window().cursor_distance);
    EXPECT_NEAR(*window().cursor_distance, 20.0, 1e-6);
    EXPECT_NEAR(a->compare_overlays()[1].map_time(a->cursor), 14.0, 1e-6) << "read back where it was clicked";

    // The lap card: the slow lap's start, 0 m (by the shift alone 1.5 s, 15 m).
    frames(1);
    const auto* card = h.find_text("TOUR 1");
    ASSERT_TRUE(card);
    h.mouse_move(card->x + 3, card->y + 5);
    h.mouse_down();
    frames(1);
    h.mouse_up();
    frames(2);
    EXPECT_EQ(a->lap_bar_selection, 1u);
    EXPECT_NEAR(a->cursor, 0.0, 1e-6);
    EXPECT_NEAR(*window().cursor_distance, 0.0, 1e-6);

    // A report row of the slow lap from 12 s to 16 s: 10 m to 30 m on the graph.
    window().zoom_request = std::pair{12.0, 16.0};
    frames(3);
    EXPECT_NEAR(a->cursor, 1.0, 1e-6);
    EXPECT_NEAR(window().x_range.first, 10.0, 1e-6);
    EXPECT_NEAR(window().x_range.second, 30.0, 1e-6);

    // A position along the fast lap's path is no distance of the slow one: no crossing by metres.
    window().x_axis = XAxis::Position;
    frames(2);
    EXPECT_FALSE(app::display_axis(*a).distance);
    // Back on the time axis the shift holds again: 14 s is 4 s into the slow lap, plus its offset.
    window().x_axis = XAxis::Time;
    window().x_dist = false;
    frames(2);
    EXPECT_FALSE(app::display_axis(*a).distance);
    a->map->clicked_time = 14.0;
    frames(2);
    EXPECT_NEAR(a->cursor, 5.5, 1e-9);
}

// A second file of three laps cut at 10 s and 20 s, driven at 10 m/s throughout on the same line.
Recording fast_file() {
    Recording r = two_speed_laps();
    r.source = "/nowhere/fast.csv";
    for (std::size_t k = 0; k < r.time.size(); ++k) {
        r.channels[0].values[k] = 36.0;
        r.channels[1].values[k] = 47.0 + static_cast<double>(k) / 111195.0;
    }
    return r;
}

// A compared graph on the distance axis whose X is a faster file's: the table and the histogram,
// which show the current recording alone, cross through its slow lap's distance. A click on a
// table row puts the graph's cursor at the metres the slow lap reached at that row's time, and
// the graph's visible metres are the stretch of the slow lap the histogram follows.
TEST_F(CompareTest, DistanceAxisSingleRecordingWindowsCrossByDistance) {
    install_two_speed_laps();
    ASSERT_EQ(a->laps.size(), 3u);
    a->finish_compare_add("/nowhere/fast.csv", app::OpenedFile{fast_file()});
    ASSERT_EQ(a->compare_files.size(), 1u);
    a->compare_mode = true;
    a->about.open = false;
    ASSERT_EQ(a->compare_files[0].laps.size(), 3u);
    a->toggle_compared(CompareKey{0, 1});             // the fast file's 10 s to 20 s: the graph's X
                                                      // is its distance
    a->toggle_compared(CompareKey{std::nullopt, 1});  // the slow lap, 10 s to 20 s at 5 m/s
    a->compare_list[1].offset = 1.5;
    a->offset_drag = 1;
    auto made = [&](const char* title, WindowKind kind) {
        plot_window::PlotWindow& w = time_window({"gps_speed_kmh"});
        w.title = title;
        w.kind = kind;
        return w.id;
    };
    const std::uint64_t graph_id = made("graph", WindowKind::Time);
    const std::uint64_t table_id = made("table", WindowKind::Table);
    const std::uint64_t hist_id = made("hist", WindowKind::Histogram);
    auto window = [&](std::uint64_t id) -> plot_window::PlotWindow& {
        for (auto& x : a->windows)
            if (x.id == id) return x;
        throw std::runtime_error("window gone");
    };
    window(graph_id).x_axis = XAxis::Distance;
    window(hist_id).hist_follow = true;
    a->cursor = 2.0;  // 20 m, where the slow lap is at 14 s
    frames(3);
    ASSERT_TRUE(window(graph_id).cursor_distance);
    EXPECT_NEAR(*window(graph_id).cursor_distance, 20.0, 1e-6);
    const Recording& rec = *a->session;
    const double hz = window(table_id).table_hz;
    EXPECT_EQ(window(table_id).table_last_row, plot_window::table_hist::table_grid(rec, hz, 14.0).cursor_row);

    // A click on the row of 16 s: 30 m, 3 s into the fast file (by the shift alone 7.5 s, 75 m).
    const plot_window::table_hist::TableGrid g = plot_window::table_hist::table_grid(rec, hz, 16.0);
    ASSERT_NEAR(g.time(g.cursor_row), 16.0, 1e-9);
    const auto* row = h.find_text(plot_window::table_hist::table_time_text(g, g.cursor_row));
    ASSERT_TRUE(row);
    h.mouse_move(row->x + 3, row->y + 5);
    h.mouse_down();
    frames(1);
    h.mouse_up();
    frames(3);
    EXPECT_NEAR(a->cursor, 3.0, 1e-6);
    ASSERT_TRUE(window(graph_id).cursor_distance);
    EXPECT_NEAR(*window(graph_id).cursor_distance, 30.0, 1e-6);
    EXPECT_EQ(window(table_id).table_last_row, g.cursor_row) << "the table still shows the row clicked";

    // The graph showing 10 m to 30 m: the slow lap from 12 s to 16 s (by the shift alone 9.5 s
    // to 11.5 s).
    window(graph_id).pending_x_range = std::pair{10.0, 30.0};
    frames(3);
    EXPECT_NEAR(window(graph_id).x_range.first, 10.0, 1e-6);
    const auto& slots = window(hist_id).inst.hist;
    ASSERT_FALSE(slots.empty());
    ASSERT_TRUE(slots[0].key());
    EXPECT_NEAR(slots[0].key()->p0, 12.0, 1e-6);
    EXPECT_NEAR(slots[0].key()->p1, 16.0, 1e-6);
    const auto handed = window(hist_id).followed_period;  // in the fast lap's seconds
    ASSERT_TRUE(handed);
    EXPECT_NEAR(handed->first, 1.0, 1e-6);
    EXPECT_NEAR(handed->second, 3.0, 1e-6);
}

// Outside compare mode the ticked laps are shown end to end: the map's track follows the view's
// times, the cursor's, and goes back to the recording's once nothing is ticked.
TEST_F(CompareTest, SelectedLapsViewCarriesTheMapTrack) {
    a->compare_mode = false;
    a->open_gps_map();
    ASSERT_TRUE(a->map);
    ASSERT_FALSE(a->map->track.times.empty());
    const double session_end = a->map->track.times.back();
    a->selected_laps = {3, 1};
    a->rebuild_selected_laps_view();
    ASSERT_TRUE(a->laps_view);
    const double total = (a->laps[1].end - a->laps[1].start) + (a->laps[3].end - a->laps[3].start);
    ASSERT_FALSE(a->map->track.times.empty());
    EXPECT_GE(a->map->track.times.front(), -1e-9);
    EXPECT_LE(a->map->track.times.back(), total + 1e-6);
    EXPECT_GT(a->map->track.times.back(), 0.9 * total);
    // Its distance runs on from 0 over both laps, never back, to the two laps' lengths together.
    auto length = [&](const Recording& r, double t0, double t1) {
        const Channel& d = r.channels[*recording::data::channel_index_exact(r, "distance")];
        return analysis::dist::interp_clamped(r.times_of(d), d.values, t1) -
               analysis::dist::interp_clamped(r.times_of(d), d.values, t0);
    };
    const Recording& view = *a->laps_view;
    const Channel& vd = view.channels[*recording::data::channel_index_exact(view, "distance")];
    EXPECT_NEAR(vd.values.front(), 0.0, 1e-9);
    for (std::size_t i = 1; i < vd.values.size(); ++i) ASSERT_GE(vd.values[i], vd.values[i - 1]) << i;
    const double both = length(*a->session, a->laps[1].start, a->laps[1].end) +
                        length(*a->session, a->laps[3].start, a->laps[3].end);
    EXPECT_NEAR(vd.values.back(), both, 0.01 * both);
    a->selected_laps.clear();
    a->rebuild_selected_laps_view();
    EXPECT_FALSE(a->laps_view);
    EXPECT_EQ(a->map->track.times.back(), session_end);
}

TEST(CompareList, ToggleDragAndReferenceRules) {
    const std::array<tarsk::Rgba, 8> colours{tarsk::Rgba{1, 0, 0, 255},
                                             {2, 0, 0, 255},
                                             {3, 0, 0, 255},
                                             {4, 0, 0, 255},
                                             {5, 0, 0, 255},
                                             {6, 0, 0, 255},
                                             {7, 0, 0, 255},
                                             {8, 0, 0, 255}};
    std::vector<app::CompareEntry> list;
    std::size_t counter = 0;
    std::optional<std::size_t> drag;
    using app::comparaison::toggle_compared;
    for (std::size_t l = 0; l < 3; ++l) toggle_compared(list, counter, {std::nullopt, l}, colours, drag);
    drag = 2;
    toggle_compared(list, counter, {std::nullopt, 0}, colours, drag);  // the drag follows its entry
    EXPECT_EQ(drag, std::optional<std::size_t>(1));
    toggle_compared(list, counter, {std::nullopt, 2}, colours, drag);  // its own entry: off
    EXPECT_FALSE(drag);
    toggle_compared(list, counter, {std::nullopt, 0}, colours, drag);  // back at the end, next colour
    EXPECT_EQ(list.back().colour, colours[3]);
    EXPECT_EQ(list.back().offset, 0.0);
    // Three laps: out, 2, in. Only lap 2 is complete, so it wins in Fastest even when slower.
    const std::vector<Lap> laps{{1, 0, 50, false}, {2, 50, 150, false}, {3, 150, 180, false}};
    Recording rec;
    rec.time = {0, 200};
    app::comparaison::Sources s;
    s.current = &rec;
    s.current_laps = laps;
    std::vector<app::CompareEntry> all;
    std::size_t k = 0;
    for (std::size_t l = 0; l < 3; ++l) toggle_compared(all, k, {std::nullopt, l}, colours, drag);
    using app::DeltaRefMode;
    auto ref = [&](DeltaRefMode m, std::optional<CompareKey> chosen = std::nullopt) {
        return app::comparaison::delta_reference(all, m, chosen, s)->entry;
    };
    EXPECT_EQ(ref(DeltaRefMode::Fastest), 1u);
    EXPECT_EQ(ref(DeltaRefMode::First), 1u);
    EXPECT_EQ(ref(DeltaRefMode::Chosen, CompareKey{std::nullopt, 0}), 0u);
    EXPECT_EQ(ref(DeltaRefMode::Chosen, CompareKey{std::nullopt, 7}), 2u);  // gone: the shortest of all
    toggle_compared(all, k, {std::nullopt, 1}, colours, drag);
    EXPECT_EQ(ref(DeltaRefMode::Fastest), 1u);  // out and in lap alone: the shorter one (in, now at 1)
    // Whole files are never a reference.
    std::vector<app::CompareEntry> whole{{std::nullopt, std::nullopt, 0.0, {}}};
    EXPECT_FALSE(app::comparaison::delta_reference(whole, DeltaRefMode::Fastest, std::nullopt, s));
}

// One NaN speed, a step back in time or a bad fix adds nothing: the rest of the lap keeps a
// finite distance of the right length.
TEST(CompareDistance, BadSamplesAddNothing) {
    auto by_speed = [](std::vector<double> times, std::vector<double> kmh) {
        Recording r;
        r.time = std::move(times);
        Channel s;
        s.name = "speed";
        s.values = std::move(kmh);
        r.channels.push_back(std::move(s));
        return r;
    };
    struct SpeedCase {
        const char* what;
        Recording rec;
        double want;  // metres at the end
    };
    const SpeedCase speeds[] = {
        {"steady 36 km/h", by_speed({0, 1, 2, 3}, {36, 36, 36, 36}), 30.0},
        {"one NaN", by_speed({0, 1, 2, 3}, {36, NAN, 36, 36}), 30.0},
        {"infinite", by_speed({0, 1, 2, 3}, {36, INFINITY, 36, 36}), 30.0},
        {"time steps back", by_speed({0, 1, 0.5, 2}, {36, 36, 36, 36}), 25.0},
    };
    for (const SpeedCase& c : speeds) {
        const auto d = app::canaux_calcules::compute_distance(c.rec);
        ASSERT_TRUE(d) << c.what;
        EXPECT_NEAR(d->second.back(), c.want, 1e-9) << c.what;
        for (double v : d->second) EXPECT_TRUE(std::isfinite(v)) << c.what;
    }
    // By position: a fix at (0, 0), a NaN fix and one flagged invalid are left out; 0.001° of
    // latitude is 111.2 m.
    Recording gps;
    gps.time = {0, 1, 2, 3, 4, 5};
    Channel lat, lng, valid;
    lat.name = "gps_lat", lng.name = "gps_lng", valid.name = "gps_valid";
    lat.values = {45.000, 45.001, 0.0, NAN, 45.004, 45.002};
    lng.values = {5.0, 5.0, 0.0, 5.0, 5.0, 5.0};
    valid.values = {1, 1, 1, 1, 0, 1};
    gps.channels = {lat, lng, valid};
    const auto d = app::canaux_calcules::compute_distance(gps);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->first, (std::vector<double>{0, 1, 5}));
    EXPECT_NEAR(d->second.back(), 2 * 111.195, 0.1);
}

// The ascending walk gives what one search per point gives, whatever the order, the ends and
// repeated times.
TEST(CompareMapping, AscendingWalkMatchesOneSearchPerPoint) {
    plot_window::XMapping m;
    for (int i = 0; i < 2000; ++i) {
        m.times.push_back(i < 1000 ? i * 0.01 : 10.0 + (i - 1000) * 0.5);
        m.xs.push_back(i * 3.0 + std::sin(i * 0.1));
    }
    m.times[500] = m.times[499];  // a repeated time
    std::vector<std::pair<double, double>> pts;
    for (double t :
         {-5.0, 0.0, 0.004, 0.005, 4.99, 4.995, 5.0, 7.77, 9.99, 10.0, 10.25, 300.0, 509.5, 600.0, 2.0, 2.0})
        pts.emplace_back(t, 1.0);
    std::vector<std::pair<double, double>> walked = pts;
    m.to_x_ascending(walked);
    for (std::size_t k = 0; k < pts.size(); ++k)
        EXPECT_DOUBLE_EQ(walked[k].first, m.to_x(pts[k].first)) << pts[k].first;
}

// The range of a compared curve is kept per source while its data and span stay, and follows a
// change of either.
TEST(CompareMapping, CurveRangeFollowsItsSources) {
    Recording a, b;
    a.time = b.time = {0, 1, 2, 3, 4};
    Channel ca, cb;
    ca.name = cb.name = "v";
    ca.values = {1, 2, 3, 4, 5};
    cb.values = {-1, 0, 9, 0, 0};
    a.channels = {ca};
    b.channels = {cb};
    auto c = plot_window::Curve::make(0, {1, 1, 1, 255});
    c.refresh(a);
    std::vector<CompareOverlay> ov(2);
    ov[0].recording = &a, ov[1].recording = &b;
    ov[0].start = ov[1].start = 0.0;
    ov[0].end = ov[1].end = 4.0;
    using R = std::optional<std::pair<double, double>>;
    EXPECT_EQ(plot_window::compare_curve_range(a, c, ov), (R{{-1.0, 9.0}}));
    EXPECT_EQ(plot_window::compare_curve_range(a, c, ov), (R{{-1.0, 9.0}}));
    ov[1].start = 3.0;  // the other source's span without its peak
    EXPECT_EQ(plot_window::compare_curve_range(a, c, ov), (R{{0.0, 5.0}}));
    b.channels[0].values = std::vector<double>{-1, 0, 9, 0, 20};  // new data
    EXPECT_EQ(plot_window::compare_curve_range(a, c, ov), (R{{0.0, 20.0}}));
    a.channels[0].values = std::vector<double>{1, 2, 3, 4, -7};
    c.refresh(a);
    EXPECT_EQ(plot_window::compare_curve_range(a, c, ov), (R{{-7.0, 20.0}}));
}

TEST(CompareRebase, PerLapSeries) {
    std::vector<double> t, v;
    for (int i = 0; i <= 20; ++i) t.push_back(i), v.push_back(5.0 * i);
    const std::vector<Lap> laps{{1, 0, 10, false}, {2, 10, 20, false}};
    const auto [rt, rv] = app::comparaison::rebase_per_lap(t, v, laps);
    EXPECT_EQ(rv[0], 0.0);
    EXPECT_EQ(rv[9], 45.0);
    EXPECT_EQ(rv[10], 0.0);
    EXPECT_EQ(rv[20], 50.0);
    EXPECT_TRUE(std::isnan(app::comparaison::rebase_per_lap(t, v, {}).second[3]));
    const std::vector<double> short_v(v.begin(), v.begin() + 18);
    EXPECT_EQ(app::comparaison::rebase_per_lap(t, short_v, laps).first.size(), 18u);
}

}  // namespace

// Ticking a lap in the compare list moves no row below it: a quick second click at four frames
// per second, aimed at the next row before the first tick showed, ticks that row.
TEST_F(CompareTest, TickingALapKeepsTheRowsBelowInPlace) {
    a->compare_mode = true;
    frames(3);
    const ImGuiWindow* panel = ImGui::FindWindowByName("compare_tree");
    ASSERT_TRUE(panel);
    // The rows' tick boxes, top to bottom: the pointer walks down their column.
    const float x = panel->Pos.x + panel->WindowPadding.x + 6.0f;
    auto rows = [&] {
        std::vector<std::pair<ImGuiID, float>> out;
        for (float y = panel->Pos.y; y < panel->Pos.y + panel->Size.y; y += 2.0f) {
            h.mouse_move(x, y);
            frames(1);
            const ImGuiID id = h.ctx()->HoveredId;
            if (id != 0 && (out.empty() || out.back().first != id)) out.emplace_back(id, y);
        }
        return out;
    };
    const auto before = rows();
    ASSERT_GE(before.size(), 6u) << "the whole file and its five laps";
    // A first ticked lap (the reference, "réf"), then a second one (the crosshair and "Δréf"),
    // in both languages.
    for (const sys::Lang lang : {sys::Lang::Fr, sys::Lang::En}) {
        a->lang = lang;
        frames(2);
        const auto untouched = rows();
        for (const std::size_t lap : {1u, 2u}) {
            a->toggle_compared(CompareKey{std::nullopt, lap});
            frames(2);
            const auto after = rows();
            for (const auto& row : untouched)
                EXPECT_NE(std::find(after.begin(), after.end(), row), after.end())
                    << "row " << row.first << " at " << row.second << " with lap " << lap << " ticked";
        }
        a->toggle_compared(CompareKey{std::nullopt, 1});
        a->toggle_compared(CompareKey{std::nullopt, 2});
        frames(2);
    }
    a->lang = sys::Lang::Fr;
    frames(2);

    // Two neighbouring lap rows clicked 0.3 s apart through the queue: both ticked, in order.
    const std::size_t first = before.size() - 4;
    double t = h.now();
    for (const std::size_t r : {first, first + 1}) {
        h.queue().mouse_move(x, before[r].second + 3.0f, t);
        h.queue().mouse_button(0, true, t + 0.02);
        h.queue().mouse_button(0, false, t + 0.06);
        t += 0.3;
    }
    ASSERT_TRUE(h.run_queue([&] { a->update(h.ctx()); }));
    frames(1);
    ASSERT_EQ(a->compare_list.size(), 2u);
    ASSERT_TRUE(a->compare_list[0].lap && a->compare_list[1].lap);
    EXPECT_EQ(*a->compare_list[1].lap, *a->compare_list[0].lap + 1)
        << "the second click on the row it aimed at";
}

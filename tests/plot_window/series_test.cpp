/*
 * Checks the numeric side of a plot window: how a channel becomes a list of values, how extremes,
 * mean and deviation are taken over a range or per lap, and how points, polynomials and colours
 * are prepared for drawing. The tests build a small recording, refresh curves against it and then
 * ask for statistics, so a curve has to be refreshed again once its samples change. The last test
 * follows the rows through their cache into the copied text.
 */
#include "plot_window/series.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "system/lang.hpp"

using namespace plot_window;

namespace {

// Samples equal their own times, 0 to 20 in steps of one, so an expected minimum or mean can be
// read straight off a time range.
Recording rec3() {
    Recording r;
    r.time = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    Channel raw;
    raw.name = "raw";
    raw.values = r.time;
    Channel cal = raw;
    cal.name = "speed";
    // The spaces around the unit matter: the label expected later is "speed [km/h]", without them.
    cal.cal = ChannelCal{1.0, 0.0, " km/h "};
    r.channels = {raw, cal};
    return r;
}

}  // namespace

TEST(ChannelValues, ViewUnlessSomethingApplies) {
    const Recording r = rec3();
    const auto raw = channel_values(r, 0, dsp::Filter::none());
    EXPECT_FALSE(raw.copied());
    // Equal pointers prove that the samples were not duplicated, so r must outlive this result.
    EXPECT_EQ(raw.values().data(), r.channels[0].values.data());
    // A unit with scale 1 and offset 0 still goes through the calibration: a copy, unchanged.
    const auto cal = channel_values(r, 1, dsp::Filter::none());
    EXPECT_TRUE(cal.copied());
    EXPECT_EQ(std::vector<double>(cal.values().begin(), cal.values().end()), r.channels[1].values);
    EXPECT_TRUE(channel_values(r, 9, dsp::Filter::none()).values().empty());
    ChannelValues moved = channel_values(r, 1, dsp::Filter::none());
    // After the move the new object must still reach all 21 samples, which here belong to the copy
    // and not to the recording.
    ChannelValues other = std::move(moved);
    EXPECT_EQ(other.values().size(), 21u);
}

TEST(CurveRangeStats, ShiftFirstExtremesAndWelfordSigma) {
    Recording r = rec3();
    Curve c = Curve::make(1, {1, 2, 3, 4});
    c.refresh(r);
    c.shift_x = 2.0;
    // A visible range 10..20 takes own times 8..18, reported as own time + 2.
    const auto s = *range_min_max(r, c, 10, 20, false);
    // Both ends count: 8 to 18 inclusive is 11 samples, and the minimum 8 is reported at 8 + 2 =
    // 10.
    EXPECT_EQ(s.count, 11u);
    EXPECT_EQ(s.min, 8.0);
    EXPECT_EQ(s.min_x, 10.0);
    EXPECT_EQ(s.max_x, 20.0);
    EXPECT_EQ(s.label, "speed [km/h]");
    EXPECT_EQ(s.colour, (Rgba8{1, 2, 3, 4}));
    // With the last argument true the range is ignored: 0..0 would mean own time -2, where no
    // sample lies, yet all 21 are counted.
    EXPECT_EQ(range_min_max(r, c, 0, 0, true)->count, 21u);

    // Two equal minima report the first; NaN is skipped; σ keeps its digits on a 1.7e9 offset.
    r.channels[0].values = std::vector<double>(21, NAN);
    r.channels[0].values[3] = 1.7e9 + 1;
    r.channels[0].values[4] = 1.7e9 + 3;
    r.channels[0].values[5] = 1.7e9 + 1;
    Curve u = Curve::make(0, {});
    u.refresh(r);
    const auto t = *range_min_max(r, u, 0, 20, false);
    EXPECT_EQ(t.min_x, 3.0);
    // Less the offset the samples are 1, 3, 1: mean 5/3, squared deviations 4/9 + 16/9 + 4/9 =
    // 24/9, and division by the count 3 gives 8/9. Squares near 2.9e18 are 512 apart in a double,
    // so such differences vanish there.
    EXPECT_NEAR(t.std_dev, std::sqrt(8.0 / 9.0), 1e-6);  // the naive sum of squares loses it all
    EXPECT_NEAR(t.mean, 1.7e9 + 5.0 / 3.0, 1e-6);
    EXPECT_FALSE(range_min_max(r, u, 6, 20, false));  // only NaN

    // Out-of-range channel: a result only from a cached series, with an empty label.
    Curve lost = Curve::make(9, {});
    EXPECT_FALSE(range_min_max(r, lost, 0, 20, true));
    lost.series = std::vector<double>{1, 2, 3};
    const auto l = range_min_max(r, lost, 0, 20, true);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->label, "");
    EXPECT_EQ(l->count, 3u);

    // Rows of the visible curves only.
    std::vector<Curve> cs{c, u};
    cs[1].hidden = true;
    EXPECT_EQ(maxmin_rows(cs, r, {0, 20}, false).size(), 1u);
}

TEST(SeriesHelpers, HeatRampPolynomialsAndPoints) {
    // The colour is already multiplied by its alpha: 47, 182 and 214 times 190/255 round to 35,
    // 136 and 159.
    EXPECT_EQ(draw::heat_color(0.4f), (Rgba8{35, 136, 159, 190}));  // #2FB6D6 at 190/255
    EXPECT_EQ(draw::heat_color(-3.0f), draw::heat_color(0.0f));
    EXPECT_EQ(draw::heat_color(NAN), (Rgba8{18, 31, 55, 190}));
    {
        sys::ScopedLanguage en(sys::Lang::En);
        // Coefficients come lowest power first and are printed highest first. Zero terms are
        // dropped, and a positive leading term keeps its plus sign.
        EXPECT_EQ(xy::format_polynomial(std::vector<double>{1, 0, -2.5}), "y = -2.500000\u00b7x^2 +1.000000");
        EXPECT_EQ(xy::format_polynomial(std::vector<double>{0, 0, 1}), "y = +1.000000\u00b7x^2");
        EXPECT_EQ(xy::format_polynomial(std::vector<double>{0, 0}), "y = 0");
        EXPECT_EQ(xy::format_polynomial(std::vector<double>{}), "y = 0");
        EXPECT_EQ(xy::format_polynomial(std::vector<double>{0, 3}), "y = +3.000000\u00b7x");
    }
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(xy::format_polynomial(std::vector<double>{-0.5}), "y = \u22120,500000");
    // French is still active here, yet the text for an input field keeps the decimal point. It is
    // rounded to six decimals without trailing zeros, and infinity becomes 0.
    EXPECT_EQ(num_input_text(INFINITY), "0");
    EXPECT_EQ(num_input_text(100), "100");
    EXPECT_EQ(num_input_text(0.1234567), "0.123457");

    const BandMap band{{0.5, 1.0}, {0, 10}};
    // Value 5 is halfway through 0..10, so it lands halfway through the band: 0.5 + 0.5 * 0.5 =
    // 0.75.
    EXPECT_DOUBLE_EQ(to_band(5, band), 0.75);
    XMapping m{{0, 10}, {0, 100}};
    const std::vector<std::pair<double, double>> pts{{1, 0}, {2, 10}};
    const auto mapped = to_plot_points(pts, m, band);
    EXPECT_EQ(mapped, (std::vector<std::pair<double, double>>{{10, 0.5}, {20, 1.0}}));
    EXPECT_EQ(to_plot_points(pts, std::nullopt, std::nullopt), pts);

    const std::vector<double> xs{0, 5, NAN, 10}, ys{0, 5, 1, NAN};
    // A pair is dropped when either side is NaN, which leaves (0, 0) and (5, 5). The x range
    // scales 5 to 0.5 and the band turns y 5 into 0.75.
    EXPECT_EQ(xy::curve_pairs(xs, ys, Range{0, 10}, band),
              (std::vector<std::pair<double, double>>{{0, 0.5}, {0.5, 0.75}}));
    const auto fit = xy::best_fit_line({0, 1}, std::vector<double>{0, 10}, Range{0, 1}, band);  // y = 10x
    ASSERT_EQ(fit.size(), 201u);
    // 201 points make 200 equal steps over 0..1, so index 100 is the middle: x 0.5, y 10 * 0.5 =
    // 5, which the band maps to 0.75.
    EXPECT_DOUBLE_EQ(fit[100].first, 0.5);
    EXPECT_DOUBLE_EQ(fit[100].second, 0.75);
    std::vector<Curve> cs(3);
    cs[1].hidden = true;
    // Without a choice the visible curves are listed; a chosen index narrows the list to that
    // curve, but does not bring back a hidden one.
    EXPECT_EQ(xy::drawn_curve_indices(cs, std::nullopt), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(xy::drawn_curve_indices(cs, 2), (std::vector<std::size_t>{2}));
    EXPECT_TRUE(xy::drawn_curve_indices(cs, 1).empty());
}

TEST(SeriesHelpers, LapStatisticsPerCurve) {
    const Recording r = rec3();
    std::vector<Curve> cs{Curve::make(0, {}), Curve::make(7, {})};
    cs[0].refresh(r);
    const std::vector<Lap> laps{{1, 0, 4, false}, {2, 4.5, 4.9, false}};
    // The result is indexed by curve, then by lap. A lap or curve without samples keeps its entry
    // with count 0, so the indices stay aligned with the inputs.
    const auto t = curve_lap_stats(cs, r, laps);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0][0].count, 5u);
    EXPECT_EQ(t[0][0].mean, 2.0);
    EXPECT_EQ(t[0][1].count, 0u);  // no sample in the lap
    EXPECT_TRUE(std::isnan(t[0][1].min));
    EXPECT_EQ(t[1][0].count, 0u);  // channel out of range, no series
}

TEST(MaxMinWindow, RowsCachedByRangeAndScopeCopyTextAndGoTo) {
    Recording r = rec3();
    // Four finite samples: the mean is 9/4 = 2.25 and the mean square 23/4 = 5.75, so the variance
    // is 5.75 - 2.25² = 0.6875. The value 3 occurs twice to test which position is reported.
    r.channels[0].values = {1,   3,   3,   2,   NAN, NAN, NAN, NAN, NAN, NAN, NAN,
                            NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN};
    PlotWindow w(3, "t", {Curve::make(0, {9, 9, 9, 255}), Curve::make(1, {})}, YLayout{});
    for (auto& c : w.curves) c.refresh(r);
    w.curves[1].hidden = true;  // no row
    const auto& rows = maxmin_rows_cached(w, r, {0, 3}, false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].min, 1.0);
    EXPECT_EQ(rows[0].max_x, 1.0);  // the first 3
    EXPECT_EQ(rows[0].mean, 2.25);
    EXPECT_NEAR(rows[0].std_dev, std::sqrt(5.75 - 5.0625), 1e-12);
    // The same key keeps the rows; a new range or scope rebuilds them.
    w.curves[1].hidden = false;
    // Visibility is not part of the key, so unhiding a curve leaves the single old row in place
    // until something else forces a rebuild.
    EXPECT_EQ(maxmin_rows_cached(w, r, {0, 3}, false).size(), 1u);
    EXPECT_EQ(maxmin_rows_cached(w, r, {0, 3}, true).size(), 2u);
    // New data under the same range and scope: a refresh gives the curve a new generation.
    r.channels[0].values[1] = 7.0;
    w.curves[0].refresh(r);
    EXPECT_EQ(maxmin_rows_cached(w, r, {0, 3}, true)[0].max, 7.0);
    r.channels[0].values[1] = 3.0;
    // Restores the original sample and renews the rows, because the copied text below is made from
    // whatever the cache holds last.
    w.curves[0].refresh(r);
    EXPECT_EQ(maxmin_rows_cached(w, r, {0, 3}, true)[0].max, 3.0);

    std::string en, fr;
    {
        sys::ScopedLanguage l(sys::Lang::En);
        en = maxmin_copy_text(w.maxmin_cache->rows);
    }
    {
        sys::ScopedLanguage l(sys::Lang::Fr);
        fr = maxmin_copy_text(w.maxmin_cache->rows);
    }
    EXPECT_EQ(en.substr(0, en.find('\n') + 1), "Channel\tMin\tMin X\tMax\tMax X\tAvg\tAvg |x|\t\u03c3\tN\n");
    // Cuts out the second line with its newline. Values have six decimals and positions three;
    // 0.829156 is the root of 0.6875, and N counts the finite samples alone.
    EXPECT_EQ(en.substr(en.find('\n') + 1, en.find('\n', en.find('\n') + 1) - en.find('\n')),
              "raw\t1.000000\t0.000\t3.000000\t1.000\t2.250000\t2.250000\t0.829156\t4\n");
    // Comparing from the first newline on leaves out the header, which may differ by language.
    EXPECT_EQ(fr.substr(fr.find('\n')), en.substr(en.find('\n')));  // numbers never localised

    EXPECT_EQ(goto_target("12,5", {0, 20}), 12.5);
    EXPECT_EQ(goto_target("12.5", {0, 20}), 12.5);
    // The typographic minus is understood, and the resulting -3 is then clamped to the start of
    // the range.
    EXPECT_EQ(goto_target("\u22123", {0, 20}), 0.0);
    EXPECT_EQ(goto_target("abc", {0, 20}), std::nullopt);
}

// Window-free rules of the instrument windows: table grid and copy, histogram, PSD, rainfall,
// G-G, bars, gauges and the value display.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "draw/painted_text.hpp"
#include "plot_window/instruments/gauges.hpp"
#include "plot_window/instruments/gg.hpp"
#include "plot_window/instruments/histogram.hpp"
#include "plot_window/instruments/instrument_data.hpp"
#include "plot_window/instruments/psd.hpp"
#include "plot_window/instruments/rainfall.hpp"
#include "plot_window/instruments/table.hpp"
#include "plot_window/series.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

using namespace plot_window;
using sys::Lang;
using sys::ScopedLanguage;

namespace {

// Runs the calculations behind the instruments on small synthetic recordings and compares their
// numbers and texts, without drawing anything. Channels either share the recording's time base or
// carry their own times, and the helpers below build both kinds. A curve is refreshed from its
// recording before a calculation reads its series, and many inputs are ramps whose value equals
// the sample index, so that expected readings can be worked out by hand. Texts depend on the
// current language, so they are checked inside a ScopedLanguage; a later scope in the same test
// takes over from the earlier one.
constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
using V = std::vector<double>;

// A recording on a time base of n samples at `hz`, with one channel per value list.
Recording recording_of(std::size_t n, double hz,
                       std::vector<std::pair<std::string, std::vector<double>>> channels) {
    Recording r;
    // Each time is computed from its index and not summed up, so rounding errors do not accumulate
    // along the base.
    for (std::size_t i = 0; i < n; ++i) r.time.push_back(static_cast<double>(i) / hz);
    for (auto& [name, values] : channels) {
        Channel c;
        c.name = name;
        c.values = std::move(values);
        r.channels.push_back(std::move(c));
    }
    return r;
}

// Builds a channel on its own times. A unit travels in a calibration of 1 × raw + 0, which leaves
// the values alone; without a unit the channel gets no calibration at all.
Channel own_times(std::string name, std::vector<double> t, std::vector<double> v, std::string unit = {}) {
    Channel c;
    c.name = std::move(name);
    c.times = std::move(t);
    c.values = std::move(v);
    if (!unit.empty()) c.cal = ChannelCal{1.0, 0.0, unit};
    return c;
}

// Makes a curve on channel ch and refreshes it at once, so its series is ready for the caller.
Curve curve(const Recording& rec, std::size_t ch) {
    Curve c = Curve::make(ch, {200, 100, 50, 255});
    c.refresh(rec);
    return c;
}

// On a 1 Hz base the value at t seconds is t itself, which makes expected readings easy to trace.
std::vector<double> ramp(std::size_t n) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i);
    return v;
}

}  // namespace

TEST(PaintedText, AnchoredRectangles) {
    struct Case {
        draw::Anchor a;
        draw::TextRect want;
    };
    // The anchor names the part of the text that sits on the point (100, 50). For a 40 × 12 text,
    // RIGHT_BOTTOM gives 100 − 40 = 60 and 50 − 12 = 38 as the first corner; CENTER_CENTER takes
    // half the size on either side, 80 … 120 by 44 … 56.
    const Case cases[] = {{draw::RIGHT_BOTTOM, {60, 38, 100, 50}},
                          {draw::LEFT_TOP, {100, 50, 140, 62}},
                          {draw::CENTER_CENTER, {80, 44, 120, 56}},
                          {draw::LEFT_BOTTOM, {100, 38, 140, 50}}};
    for (const Case& c : cases) {
        const draw::TextRect r = draw::anchored_rect(100, 50, 40, 12, c.a);
        EXPECT_EQ(r.x0, c.want.x0);
        EXPECT_EQ(r.y0, c.want.y0);
        EXPECT_EQ(r.x1, c.want.x1);
        EXPECT_EQ(r.y1, c.want.y1);
    }
    // An empty text has no width, so even a right anchor leaves its left edge on the point.
    const draw::TextRect empty = draw::anchored_rect(100, 50, 0, 12, draw::RIGHT_TOP);
    EXPECT_EQ(empty.width(), 0.0f);
    EXPECT_EQ(empty.x0, 100.0f);
}

TEST(NumericTable, GridRowsDecimalsClampsAndCursorRow) {
    ScopedLanguage en(Lang::En);
    const Recording rec = recording_of(101, 1.0, {{"a", ramp(101)}});
    // Both ends of the base get a row: 100 s at 1 Hz are 100 steps and 101 rows.
    const auto g = table_hist::table_grid(rec, 1.0, 0.0);
    EXPECT_EQ(g.rows, 101u);
    EXPECT_EQ(table_hist::table_time_text(g, 0), "0.00");
    EXPECT_EQ(table_hist::table_time_text(g, 100), "100.00");
    {
        ScopedLanguage fr(Lang::Fr);
        EXPECT_EQ(table_hist::table_time_text(g, 100), "100,00");
    }
    struct Case {
        double hz;
        double used;
        int decimals;
    };
    // The rate is held within 0.01 … 10000 Hz, so 0 becomes 0.01 and 50000 becomes 10000. The
    // decimals follow the row step: 1000 Hz steps by 0.001 s and needs three, 10000 Hz needs four,
    // and the slower rates here stay at two.
    for (const Case& c : {Case{1000, 1000, 3}, Case{10000, 10000, 4}, Case{0.5, 0.5, 2}, Case{50, 50, 2},
                          Case{0, 0.01, 2}, Case{50000, 10000, 4}}) {
        const auto gc = table_hist::table_grid(rec, c.hz, 0.0);
        EXPECT_EQ(gc.hz, c.used) << c.hz;
        EXPECT_EQ(gc.decimals, c.decimals) << c.hz;
    }
    // A cursor before or after the base lands on the first or last row. Halfway between rows it
    // goes to the later one, 41.5 to 42, and a NaN cursor falls back to row 0.
    EXPECT_EQ(table_hist::table_grid(rec, 1.0, -50.0).cursor_row, 0u);
    EXPECT_EQ(table_hist::table_grid(rec, 1.0, 1e9).cursor_row, 100u);
    EXPECT_EQ(table_hist::table_grid(rec, 1.0, 41.5).cursor_row, 42u);
    EXPECT_EQ(table_hist::table_grid(rec, 1.0, nan_v).cursor_row, 0u);
    // One hour at 1 kHz is capped, and the table says so.
    Recording hour;
    // Two samples are enough, because the rows come from the time span and the table rate: 3600 s
    // × 1000 + 1 = 3600001 before the cap.
    hour.time = {0.0, 3600.0};
    const auto big = table_hist::table_grid(hour, 1000.0, 0.0);
    EXPECT_EQ(big.rows, 2'000'000u);
    EXPECT_EQ(big.rows_uncapped, 3'600'001u);
    EXPECT_EQ(table_hist::table_cap_note(big), "2000000 of 3600001 rows shown (the table's limit)");
    // A table below the cap gives an empty note.
    EXPECT_EQ(table_hist::table_cap_note(g), "");
    // Without a usable time base the grid is 0 … 1 s.
    const auto none = table_hist::table_grid(Recording{}, 1.0, 0.0);
    // One second at 1 Hz, counted with both ends, is two rows.
    EXPECT_EQ(none.rows, 2u);
}

TEST(NumericTable, ValuesNearestSampleShiftAndHeader) {
    Recording rec = recording_of(3, 10.0, {});
    // Samples at 0 and 0.2 s put the tie at 0.1 s. The blanks around the unit must not reach the
    // label, and the unit of the next channel, made of blanks alone, counts as none.
    rec.channels.push_back(own_times("s", {0.0, 0.2}, {1.0, 2.0}, " km/h "));
    rec.channels.push_back(own_times("blank", {0.0, 0.2}, {1.0, 2.0}, "  "));
    Curve c = curve(rec, 0);
    ScopedLanguage en(Lang::En);
    EXPECT_EQ(table_hist::table_value_text(rec, c, 0.1), "1.000");  // equal distance: the earlier
    EXPECT_EQ(table_hist::table_value_text(rec, c, 0.11), "2.000");
    // The shift draws the curve 0.5 s later, so a table time is moved back before the lookup: 0.61
    // reads 0.11, nearest to the sample at 0.2, and 0.55 reads 0.05, nearest to the one at 0.
    c.shift_x = 0.5;
    EXPECT_EQ(table_hist::table_value_text(rec, c, 0.61), "2.000");
    EXPECT_EQ(table_hist::table_value_text(rec, c, 0.55), "1.000");
    // Channel 9 does not exist in this recording; the cell shows NaN instead of failing.
    Curve out = Curve::make(9, {});
    EXPECT_EQ(table_hist::table_value_text(rec, out, 0.1), "NaN");
    EXPECT_EQ(curve_label(rec, c), "s [km/h]");
    EXPECT_EQ(curve_label(rec, curve(rec, 1)), "blank");
}

TEST(NearestSample, NoValuePastOneIntervalBeyondTheChannelsEnds) {
    // A 10 s recording at 10 Hz; a 2 Hz channel logged from 2 s to 5 s on its own times; a
    // channel on the base whose values stop at 3 s.
    Recording rec = recording_of(101, 10.0, {{"base", ramp(101)}});
    // Seven samples from 2 to 5 s with values 10 … 16, so a value tells which sample was read.
    std::vector<double> ts, vs;
    for (int i = 0; i <= 6; ++i) ts.push_back(2.0 + 0.5 * i), vs.push_back(10.0 + i);
    rec.channels.push_back(own_times("slow", ts, vs));
    rec.channels.push_back(own_times("short", rec.time, ramp(31)));
    struct Case {
        std::size_t channel;
        double t, want;  // NaN: no value
    };
    // The 2 Hz channel reaches one interval of 0.5 s past its ends: 1.5 and 5.5 s still have a
    // value, 1.4 and 5.6 s have none. Inside, the nearest sample counts, so 2.2 reads the one at
    // 2.0. The short channel has 31 values, the last at 3.0 s: 3.04 is nearest to that one, while
    // 3.06 is nearer to 3.1, which has no value.
    const Case cases[] = {
        {1, 1.4, nan_v}, {1, 1.5, 10.0}, {1, 2.2, 10.0},  {1, 5.0, 16.0},   {1, 5.5, 16.0},  {1, 5.6, nan_v},
        {1, 8.0, nan_v}, {2, 3.0, 30.0}, {2, 3.04, 30.0}, {2, 3.06, nan_v}, {2, 8.0, nan_v}, {0, 10.0, 100.0},
    };
    ScopedLanguage en(Lang::En);
    for (const Case& c : cases) {
        const Curve cv = curve(rec, c.channel);
        const double got = inst::value_at_cursor(rec, cv, c.t);
        // The cursor value, the gauge needle and the table cell must agree on where a channel has
        // a value, or two instruments would contradict each other at the same cursor.
        const auto needles = instruments::gauge_needles(rec, cv, c.t, {}, {1, 2, 3, 255});
        ASSERT_EQ(needles.size(), 1u);
        // NaN compares unequal to itself, so the cases without a value need their own branch.
        if (std::isnan(c.want)) {
            EXPECT_TRUE(std::isnan(got)) << c.channel << " at " << c.t << ": " << got;
            EXPECT_TRUE(std::isnan(needles[0].value)) << c.channel << " at " << c.t;
            EXPECT_EQ(table_hist::table_value_text(rec, cv, c.t), "NaN") << c.channel << " at " << c.t;
        } else {
            EXPECT_DOUBLE_EQ(got, c.want) << c.channel << " at " << c.t;
            EXPECT_DOUBLE_EQ(needles[0].value, c.want) << c.channel << " at " << c.t;
        }
    }
    // G-G trail at 8 s: X goes on, Y ended at 5 s, so no trail point pairs them.
    EXPECT_TRUE(instruments::gg_trail(rec.time, rec.channels[0].values, ts, vs, 8.0).empty());
    // The trail's 1.5 s at 10 Hz are 15 steps, which makes 16 points with both ends.
    EXPECT_EQ(instruments::gg_trail(rec.time, rec.channels[0].values, ts, vs, 4.0).size(),
              16u);  // 2.5 … 4.0 s
}

TEST(NumericTable, VisibleRowsClickedRowAndFollowScroll) {
    // The view from 240 to 480 at 24 per row starts at row 240 / 24 = 10. Row 480 / 24 = 20 is
    // still included, and end is one past the last row.
    const auto v = table_hist::visible_rows(240.0, 480.0, 24.0, 1000);
    EXPECT_EQ(v.first, 10u);
    EXPECT_EQ(v.end, 21u);
    // This scroll position starts where the 1000 rows end. The range is pulled back to the last 11
    // rows, as many as the view above shows, instead of coming out empty.
    const auto tail = table_hist::visible_rows(24000.0, 24240.0, 24.0, 1000);
    EXPECT_EQ(tail.end, 1000u);
    EXPECT_EQ(tail.first, 1000u - 11u);
    // Clicks above or below the rows go to the first or last one; inside, 50 / 24 = 2.08 is row 2.
    EXPECT_EQ(table_hist::row_at(-5.0, 24.0, 10), 0u);
    EXPECT_EQ(table_hist::row_at(50.0, 24.0, 10), 2u);
    EXPECT_EQ(table_hist::row_at(1e9, 24.0, 10), 9u);
    // The cursor row is kept 40 % down the view: 100 × 24 less 200 of the 500. Near the top this
    // would be negative, 24 − 200, so the scroll stays at 0.
    EXPECT_DOUBLE_EQ(table_hist::follow_scroll(100, 24.0, 500.0), 2400.0 - 200.0);
    EXPECT_DOUBLE_EQ(table_hist::follow_scroll(1, 24.0, 500.0), 0.0);
}

TEST(NumericTable, RateGroupsAndTheirTexts) {
    Recording rec;
    // Builds 300 evenly spaced times, from which the channel's rate is found.
    auto at = [](double hz) {
        std::vector<double> t;
        for (int i = 0; i < 300; ++i) t.push_back(i / hz);
        return t;
    };
    rec.channels.push_back(own_times("a", at(100.0), std::vector<double>(300, 0.0)));
    rec.channels.push_back(own_times("b", at(100.5), std::vector<double>(300, 0.0)));
    rec.channels.push_back(own_times("c", at(102.0), std::vector<double>(300, 0.0)));
    rec.channels.push_back(own_times("slow", at(0.5), std::vector<double>(300, 0.0)));
    rec.channels.push_back(own_times("mid", at(25.0), std::vector<double>(300, 0.0)));
    std::vector<Curve> cs;
    for (std::size_t i = 0; i < 5; ++i) cs.push_back(curve(rec, i));
    // Groups come fastest first. 100.0 and 100.5 Hz are close enough to share one, named after the
    // first rate, while 102 Hz stays apart, so five channels make four groups.
    const auto g = table_hist::rate_groups(rec, cs);
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(table_hist::rate_group_text(g[0]), "102 Hz  \u00b7  c");
    EXPECT_EQ(table_hist::rate_group_text(g[1]), "100 Hz  \u00b7  a, b");
    EXPECT_EQ(table_hist::rate_group_text(g[2]), "25 Hz  \u00b7  mid");
    // A rate below 1 Hz gets two decimals; the faster ones here are shown as whole numbers.
    EXPECT_EQ(table_hist::rate_group_text(g[3]), "0.50 Hz  \u00b7  slow");
    // The ticked rate is matched with a tolerance: 0.4 Hz off at 100 Hz still counts, 0.6 Hz does
    // not.
    EXPECT_TRUE(table_hist::rate_selected(99.6, 100.0));
    EXPECT_FALSE(table_hist::rate_selected(99.4, 100.0));
    // 50 characters of names are cut to 41 and an ellipsis, so a group with many channels keeps a
    // bounded entry.
    const table_hist::RateGroup long_names{10.0, std::string(50, 'x')};
    EXPECT_EQ(table_hist::rate_group_text(long_names), "10 Hz  \u00b7  " + std::string(41, 'x') + "\u2026");
}

TEST(NumericTable, CopyIsCappedSaysSoAndKeepsCNumbers) {
    const Recording rec =
        recording_of(200001, 1.0, {{"a", ramp(200001)}, {"b", ramp(200001)}, {"c", ramp(200001)}});
    std::vector<Curve> cs{curve(rec, 0), curve(rec, 1), curve(rec, 2)};
    // Moves the first curve alone, so that a copied line shows each column being read at its own
    // shifted time.
    cs[0].shift_x = 1.0;
    ScopedLanguage fr(Lang::Fr);
    const auto g = table_hist::table_grid(rec, 1.0, 0.0);
    const auto copy = table_hist::table_copy(rec, cs, g);
    // The cap allows for the number of columns: 66666 lines of three channels are 199998 values,
    // and another line would go past 200000. The full row count is kept beside it for the status
    // text.
    EXPECT_EQ(copy.lines, 66666u);
    EXPECT_EQ(copy.rows, 200001u);
    // The header and each of the 66666 lines end with a line break.
    EXPECT_EQ(std::count(copy.text.begin(), copy.text.end(), '\n'), 66667);
    EXPECT_EQ(copy.text.substr(0, copy.text.find('\n')), "t (s)\ta\tb\tc");
    // At 12 s the shifted column reads 11 and the others 12. The numbers keep the decimal point
    // although the language is French; the status text below is translated.
    EXPECT_NE(copy.text.find("\n12.000\t11.000000\t12.000000\t12.000000\n"), std::string::npos);
    EXPECT_EQ(table_hist::table_copy_status(copy), "66666 lignes sur 200001 copiées");
}

TEST(Histogram, BinsRangesSharesAndPeriods) {
    // The bin count is held within 5 … 200.
    EXPECT_EQ(table_hist::hist_bins_used(3), 5u);
    EXPECT_EQ(table_hist::hist_bins_used(1000), 200u);
    const std::vector<double> t = ramp(5);
    {
        // Equal values would give a range of zero width, so it is opened by 5 % of the value on
        // either side: 10 gives 9.5 … 10.5 and 100 gives 95 … 105. The value sits in the middle,
        // so its whole share falls into bin 0.5 × 40 = 20.
        const auto r = table_hist::hist_compute(t, std::vector<double>(5, 10.0), std::nullopt, 0.0, 40);
        EXPECT_DOUBLE_EQ(r.lo, 9.5);
        EXPECT_DOUBLE_EQ(r.hi, 10.5);
        EXPECT_FLOAT_EQ(r.fractions[20], 1.0f);
        const auto h = table_hist::hist_compute(t, std::vector<double>(5, 100.0), std::nullopt, 0.0, 40);
        EXPECT_DOUBLE_EQ(h.lo, 95.0);
        EXPECT_DOUBLE_EQ(h.hi, 105.0);
    }
    {
        // The bins are 0.8 wide. The value 3 falls at 3 / 0.8 = 3.75, bin 3, while 4 gives exactly
        // 5, one past the end, and has to be held in bin 4.
        const auto r = table_hist::hist_compute(t, V{0, 1, 2, 3, 4}, std::nullopt, 0.0, 5);
        for (float f : r.fractions) EXPECT_FLOAT_EQ(f, 0.2f);
        EXPECT_EQ(table_hist::hist_bin_of(4.0, 0, 4, 5), 4u);  // the largest is in the last bin
        // Values outside the range go to the end bins, even ones as far off as 1e300.
        EXPECT_EQ(table_hist::hist_bin_of(-7.0, 0, 4, 5), 0u);
        EXPECT_EQ(table_hist::hist_bin_of(1e300, 0, 4, 5), 4u);
        EXPECT_DOUBLE_EQ(r.duration, 4.0);
    }
    {
        // Values spanning ±1e308, wider than the largest double: one value in each of 4 bins.
        const auto r =
            table_hist::hist_compute(ramp(4), V{-1e308, -0.4e308, 0.4e308, 1e308}, std::nullopt, 0.0, 4);
        EXPECT_EQ(r.lo, -1e308);
        EXPECT_EQ(r.hi, 1e308);
        for (float f : r.fractions) EXPECT_FLOAT_EQ(f, 0.25f);
        // hi − lo overflows to infinity here, so a bin cannot be found by plainly dividing by that
        // difference. Each bin covers 0.5e308: 0 opens bin 2, −0.6e308 lies in bin 0 and −0.4e308
        // in bin 1.
        EXPECT_EQ(table_hist::hist_bin_of(0.0, -1e308, 1e308, 4), 2u);
        EXPECT_EQ(table_hist::hist_bin_of(-0.6e308, -1e308, 1e308, 4), 0u);
        EXPECT_EQ(table_hist::hist_bin_of(-0.4e308, -1e308, 1e308, 4), 1u);
    }
    {
        // Values that are not finite are left out; none at all gives 0 … 1 and no share.
        const auto r =
            table_hist::hist_compute(t, V{nan_v, INFINITY, nan_v, nan_v, nan_v}, std::nullopt, 0.0, 5);
        EXPECT_EQ(r.lo, 0.0);
        EXPECT_EQ(r.hi, 1.0);
        for (float f : r.fractions) EXPECT_EQ(f, 0.0f);
    }
    // A period after the data selects nothing; a shift of +2 s moves the period back.
    const auto after = table_hist::hist_compute(t, V{0, 1, 2, 3, 4}, std::pair{10.0, 20.0}, 0.0, 5);
    for (float f : after.fractions) EXPECT_EQ(f, 0.0f);
    const auto shifted = table_hist::hist_compute(t, V{0, 1, 2, 3, 4}, std::pair{5.0, 6.0}, 2.0, 5);
    // 5 … 6 s on the shifted curve are 3 … 4 s of the data, so the values 3 and 4 remain and the
    // duration is their 1 s.
    EXPECT_DOUBLE_EQ(shifted.lo, 3.0);
    EXPECT_DOUBLE_EQ(shifted.hi, 4.0);
    EXPECT_DOUBLE_EQ(shifted.duration, 1.0);
    ScopedLanguage en(Lang::En);
    // With the flag off the share is given as time, half of 120 s; with it on, as in the peak text
    // below, it is a percentage and the duration is not needed.
    EXPECT_EQ(table_hist::hist_share_text(0.5, false, 120.0), "60.0 s");
    EXPECT_EQ(table_hist::hist_peak_text(0.125, true, 0.0), "peak 12.5 %");
    // The decimals follow the width of the range: one for a range 10 wide, two for a range 1 wide.
    EXPECT_EQ(table_hist::hist_range_text(-3.3, -5.0, 5.0), "-3.3");
    EXPECT_EQ(table_hist::hist_range_text(-3.25, -0.5, 0.5), "-3.25");
    ScopedLanguage fr(Lang::Fr);
    EXPECT_EQ(table_hist::hist_range_text(-3.3, -5.0, 5.0), "\u22123,3");
}

TEST(Psd, EffectiveLengthEstimatesAndTexts) {
    struct Case {
        std::size_t stored, used;
    };
    // The length used is a power of two within 256 … 16384: 1000 goes up to 1024, 100 is raised to
    // 256 and 20000 is cut to 16384. The largest size_t has to end at the upper limit too, without
    // wrapping around while it is rounded up.
    for (const Case& c : {Case{1000, 1024}, Case{100, 256}, Case{0, 256}, Case{1, 256}, Case{20000, 16384},
                          Case{8192, 8192}, Case{std::numeric_limits<std::size_t>::max(), 16384}})
        EXPECT_EQ(spectre::psd_nfft_used(c.stored), c.used) << c.stored;
    // 10 s at 100 Hz: too short for 1024, 256 frequencies with 512.
    std::vector<double> t(1001), v(1001);
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = i / 100.0, v[i] = std::sin(i * 0.3);
    EXPECT_TRUE(spectre::psd_compute(t, v, 100.0, 1024, PsdWindow::Hann).freqs.empty());
    const auto l = spectre::psd_compute(t, v, 100.0, 512, PsdWindow::Hann);
    // Half of 512 frequencies come back because zero is left out: the first is 100 / 512 Hz and
    // the last is half the sample rate.
    ASSERT_EQ(l.freqs.size(), 256u);
    EXPECT_NEAR(l.freqs.front(), 100.0 / 512.0, 1e-12);
    EXPECT_DOUBLE_EQ(l.freqs.back(), 50.0);
    // A 5 Hz sine at 100 Hz over 20 s peaks at bin 51 (4.98 Hz) in both scales.
    std::vector<double> st(2001), sv(2001);
    for (std::size_t i = 0; i < st.size(); ++i)
        st[i] = i / 100.0, sv[i] = std::sin(2.0 * std::numbers::pi * 5.0 * st[i]);
    const auto s = spectre::psd_compute(st, sv, 100.0, 1024, PsdWindow::Hann);
    // The bins are 100 / 1024 Hz apart, so 5 Hz lies at 51.2 and the nearest is bin 51. The
    // decibel scale must not move the peak.
    for (bool db : {false, true}) {
        std::size_t best = 0;
        for (std::size_t k = 0; k < s.densities.size(); ++k)
            if (spectre::psd_plotted(s.densities[k], db) > spectre::psd_plotted(s.densities[best], db))
                best = k;
        // Index 0 holds bin 1, since the zero frequency is left out.
        EXPECT_EQ(best + 1, 51u);
        EXPECT_NEAR(s.freqs[best], 4.98, 0.005);
    }
    // The logarithm of 0 is minus infinity, which cannot be plotted, so the decibel scale ends at
    // −300; NaN goes there as well.
    EXPECT_EQ(spectre::psd_plotted(0.0, true), -300.0);
    EXPECT_EQ(spectre::psd_plotted(nan_v, true), -300.0);
    EXPECT_EQ(spectre::psd_plotted(0.0, false), 0.0);
    // Selection of a period on a shifted curve: samples from p0 − 2 to p1 − 2.
    const auto sel = spectre::psd_select(st, sv.size(), std::pair{5.0, 7.0}, 2.0);
    // 5 … 7 s less the shift are 3 … 5 s, samples 300 to 500 at 100 Hz. The end is one past the
    // last sample.
    EXPECT_EQ(sel.v_first, 300u);
    EXPECT_EQ(sel.v_end, 501u);
    ScopedLanguage en(Lang::En);
    EXPECT_EQ(spectre::psd_hover_text(12.5, -3.2, true), "12.50 Hz\n-3.2 dB");
    // A level in decibels carries its sign even when positive; a linear density is written with an
    // exponent instead.
    EXPECT_EQ(spectre::psd_hover_text(12.5, 3.2, true), "12.50 Hz\n+3.2 dB");
    EXPECT_EQ(spectre::psd_hover_text(12.5, 1.234e-5, false), "12.50 Hz\n1.234e-5");
    EXPECT_EQ(spectre::psd_period_text(std::nullopt), "Period: whole series");
    ScopedLanguage fr(Lang::Fr);
    EXPECT_EQ(spectre::psd_hover_text(12.5, -3.2, true), "12,50 Hz\n\u22123,2 dB");
    // The comma goes into the number, but the exponent keeps its plain hyphen.
    EXPECT_EQ(spectre::psd_hover_text(12.5, 1.234e-5, false), "12,50 Hz\n1,234e-5");
    EXPECT_EQ(spectre::psd_period_text(std::nullopt), "Période : toute la série");
    EXPECT_EQ(spectre::psd_period_text(std::pair{12.34, 56.78}), "Période : 12,3 s \u2013 56,8 s");
}

TEST(Rainfall, LengthsSpanColoursPlacementAndLabels) {
    // Same idea as for the PSD with other limits, 64 … 4096: 100 goes up to 128, and 3000 goes up
    // to 4096 although 2048 is nearer.
    for (auto [stored, used] : {std::pair<std::size_t, std::size_t>{100, 128},
                                {3000, 4096},
                                {10000, 4096},
                                {0, 64},
                                {1, 64},
                                {2048, 2048}})
        EXPECT_EQ(spectre::rain_nfft_used(stored), used) << stored;
    EXPECT_EQ(spectre::rain_span_used(5.0f), 20.0f);
    EXPECT_EQ(spectre::rain_span_used(200.0f), 140.0f);
    // NaN fails each comparison, so a clamp has to cover it on purpose; it takes the lower limit.
    EXPECT_EQ(spectre::rain_span_used(NAN), 20.0f);
    // A sine: its bin takes the ramp's end colour, far bins the start colour (straight alpha 190).
    std::vector<double> t(4000), v(4000);
    // With 128 samples the bins are 100 / 128 = 0.78125 Hz apart, and 12.5 Hz is exactly 16 of
    // them. The sine sits on the centre of a bin and not between two, so its row gets the full end
    // colour.
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = i / 100.0, v[i] = std::sin(2.0 * std::numbers::pi * 12.5 * t[i]);
    const RainImage img = spectre::rain_image(t, v, 100.0, 128, 80.0f);
    ASSERT_GT(img.width, 0);
    // One row per frequency, half of the 128.
    ASSERT_EQ(img.height, 64);
    EXPECT_DOUBLE_EQ(img.rate, 100.0);
    auto px = [&](int row, int col) {
        // Four bytes per pixel, row after row. Row 0 is the top of the image and holds the highest
        // frequency.
        return &img.pixels[(static_cast<std::size_t>(row) * img.width + col) * 4];
    };
    // 12.5 Hz is bin k = 16, index 15 from the bottom.
    const std::uint8_t* peak = px(img.height - 1 - 15, img.width / 2);
    EXPECT_EQ(peak[3], 190);
    EXPECT_NEAR(peak[0], 0xE0, 2);
    EXPECT_NEAR(peak[1], 0x3A, 2);
    // The top row is 50 Hz, far from the sine, so it shows the start colour. The tolerance of 2
    // leaves room for rounding in the ramp.
    const std::uint8_t* quiet = px(0, img.width / 2);
    EXPECT_NEAR(quiet[0], 0x18, 2);
    EXPECT_NEAR(quiet[2], 0x4A, 2);
    // Too short for the frame: no image.
    EXPECT_EQ(spectre::rain_image(std::span(t).first(50), std::span(v).first(50), 100.0, 128, 80.0f).width,
              0);
    // Placement over a followed period 10 … 20 s of a series spanning 0 … 100 s.
    const auto span = spectre::rain_span(recording_of(10001, 100.0, {}), std::pair{10.0, 20.0});
    // The period's 10 s fill 500 pixels from x = 100, or 50 pixels per second. The image covers
    // the whole series, so it starts 10 s earlier at −400 and ends at 100 + 90 × 50 = 4600, beyond
    // the strip on both sides.
    EXPECT_FLOAT_EQ(spectre::rain_x(0.0, span, 100.0f, 500.0f), 100.0f - 500.0f);
    EXPECT_FLOAT_EQ(spectre::rain_x(100.0, span, 100.0f, 500.0f), 100.0f + 9 * 500.0f);
    EXPECT_DOUBLE_EQ(spectre::rain_click_time(100.0f, span, 100.0f, 500.0f), 10.0);
    EXPECT_DOUBLE_EQ(spectre::rain_click_time(600.0f, span, 100.0f, 500.0f), 20.0);
    // A click left of the strip is held at the start of the period, not carried back to 7 s.
    EXPECT_DOUBLE_EQ(spectre::rain_click_time(-50.0f, span, 100.0f, 500.0f), 10.0);
    EXPECT_EQ(spectre::rain_span(Recording{}, std::nullopt), (std::pair{0.0, 1.0}));
    ScopedLanguage en(Lang::En);
    // The top of the image is half the sample rate. Below 1 Hz the label gets two decimals, and a
    // rate of 0 gives no label.
    EXPECT_EQ(spectre::rain_top_label(100.0), "50 Hz");
    EXPECT_EQ(spectre::rain_top_label(1.0), "0.50 Hz");
    EXPECT_EQ(spectre::rain_top_label(0.0), "");
    ScopedLanguage fr(Lang::Fr);
    EXPECT_EQ(spectre::rain_top_label(1.0), "0,50 Hz");
}

TEST(GgDiagram, AutomaticAndTypedScalesAndRings) {
    struct Case {
        float m;
        double scale;
        std::vector<double> rings;
        int decimals;
    };
    // The scale is the next 1, 2 or 5 times a power of ten that holds the cloud. 0.05f is stored
    // slightly above 0.05, so it already goes on to 0.1. Rings lie at whole steps up to the scale:
    // for 5 the step is 2, which gives 2 and 4 because 6 would fall outside.
    const Case cases[] = {{0.8f, 1.0, {0.5, 1.0}, 1},     {1.3f, 2.0, {1.0, 2.0}, 0},
                          {2.4f, 5.0, {2.0, 4.0}, 0},     {12.0f, 20.0, {10.0, 20.0}, 0},
                          {0.04f, 0.05, {0.02, 0.04}, 2}, {0.05f, 0.1, {0.05, 0.1}, 2}};
    for (const Case& c : cases) {
        GgCloud cloud;
        // The largest coordinate is negative here, so the scale has to go by size and not by sign.
        cloud.points = {{0.01f, -c.m}, {0.0f, 0.0f}};
        const double s = instruments::gg_scale(0.0, cloud);
        EXPECT_NEAR(s, c.scale, 1e-12) << c.m;
        const auto r = instruments::gg_rings(s);
        ASSERT_EQ(r.radii.size(), c.rings.size()) << c.m;
        for (std::size_t i = 0; i < r.radii.size(); ++i) EXPECT_NEAR(r.radii[i], c.rings[i], 1e-12);
        EXPECT_EQ(r.decimals, c.decimals) << c.m;
    }
    // A typed scale is taken as it is and not rounded up as the automatic one is, which a stored 0
    // selects. At 2.5 the rings are 1 and 2, and none marks the rim.
    EXPECT_EQ(instruments::gg_rings(instruments::gg_scale(3.0, {})).radii, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(instruments::gg_rings(instruments::gg_scale(2.5, {})).radii, (std::vector<double>{1, 2}));
    // Values that are not finite never reach the scale; huge ones end with a capped ring count.
    EXPECT_EQ(instruments::gg_scale(INFINITY, {}), 1e-6);
    EXPECT_EQ(instruments::gg_scale(nan_v, {}), 1e-6);
    GgCloud wild;
    wild.points = {{INFINITY, 0.3f}, {NAN, 0.0f}};
    // 0.3 is the largest finite coordinate and goes up to 0.5.
    EXPECT_EQ(instruments::gg_scale(0.0, wild), 0.5);
    for (double huge : {1e308, std::numeric_limits<double>::max(), 1e-300})
        EXPECT_LE(instruments::gg_rings(instruments::gg_scale(huge, {})).radii.size(),
                  instruments::gg_ring_limit);
    // A height of 200 gives 78, half of it less 22. The same sum would be negative at a height of
    // 40, so a minimum of 30 holds there.
    EXPECT_EQ(instruments::gg_radius(300, 40), 30.0f);
    EXPECT_EQ(instruments::gg_radius(300, 200), 78.0f);
}

TEST(GgDiagram, CloudThinningPeriodTrailAndLabels) {
    // Points are thinned by a whole step, the count divided by 20000 and rounded down: 39999 gives
    // step 1 and keeps them all, 40000 gives step 2 and 100000 step 5, which both leave 20000.
    for (auto [count, kept] :
         {std::pair<std::size_t, std::size_t>{39999, 39999}, {40000, 20000}, {100000, 20000}}) {
        const std::vector<double> t = ramp(count);
        const auto c = instruments::gg_cloud(t, t, t, t, 0.0, static_cast<double>(count));
        EXPECT_EQ(c.points.size(), kept) << count;
    }
    // Y on its own times, NaN and outside its span drop points.
    const std::vector<double> xt{0, 1, 2, 3, 4}, xv{1, nan_v, 3, 4, 5};
    // Y rises by 1 per second from 0 at 0.5 s and is interpolated at the times of X: 1.5 at 2 s
    // and 2.5 at 3 s. The X samples at 0 and 4 s lie outside Y's span and the one at 1 s is NaN,
    // so two points remain.
    const std::vector<double> yt{0.5, 3.5}, yv{0.0, 3.0};
    const auto c = instruments::gg_cloud(xt, xv, yt, yv, 0.0, 4.0);
    ASSERT_EQ(c.points.size(), 2u);
    EXPECT_FLOAT_EQ(c.points[0].second, 1.5f);
    EXPECT_FLOAT_EQ(c.points[1].second, 2.5f);
    const Recording rec = recording_of(5, 1.0, {});
    // A period that misses the recording comes back with its ends reversed, which selects nothing.
    // Clamping both ends to 4 s would have left the last sample in the cloud.
    const auto out = instruments::gg_period(rec, std::pair{10.0, 20.0});
    EXPECT_GT(out.first, out.second);
    EXPECT_TRUE(instruments::gg_cloud(xt, xv, yt, yv, out.first, out.second).points.empty());
    // The trail covers the 1.5 s before the cursor; none before the data.
    EXPECT_EQ(instruments::gg_trail(xt, V{1, 2, 3, 4, 5}, xt, V{1, 2, 3, 4, 5}, 3.0).size(), 2u);
    EXPECT_TRUE(instruments::gg_trail(xt, xv, xt, xv, -5.0).empty());
    const Recording named = recording_of(5, 1.0, {{"acc_y", {0, 0, 0, 0, 0}}});
    EXPECT_EQ(instruments::gg_label(named, curve(named, 0), -0.5), "acc_y = -0.500");
    // A missing value is shown as a dash, so the label never prints NaN.
    EXPECT_EQ(instruments::gg_label(named, curve(named, 0), nan_v), "acc_y = \u2014");
}

TEST(BarsAndGauges, RangesAnglesGridAndTexts) {
    // The dial sweeps 240 degrees clockwise, from 210 at the low end over the top to −30.
    EXPECT_DOUBLE_EQ(instruments::gauge_angle_deg(0.0), 210.0);
    EXPECT_DOUBLE_EQ(instruments::gauge_angle_deg(1.0), -30.0);
    // The sine of 210 degrees is −0.5. Screen y grows downwards, so its sign is turned and the
    // point lies 5 below the centre.
    const auto [x, y] = instruments::gauge_point(0, 0, 10, 210.0);
    EXPECT_NEAR(x, -8.660254, 1e-6);
    EXPECT_NEAR(y, 5.0, 1e-9);  // lower left, y down
    // The grid stays close to square: five gauges take 3 × 2 places and leave one empty.
    EXPECT_EQ(instruments::gauge_grid(5), (std::pair<std::size_t, std::size_t>{3, 2}));
    EXPECT_EQ(instruments::gauge_grid(2), (std::pair<std::size_t, std::size_t>{2, 1}));
    EXPECT_EQ(instruments::gauge_grid(1), (std::pair<std::size_t, std::size_t>{1, 1}));
    EXPECT_EQ(instruments::gauge_radius(60, 200), 18.0f);
    Curve c;
    // Equal ends would make the dial divide by zero, so they are moved apart by 5 % of the value,
    // and by 0.5 around 0.
    c.full_min = c.full_max = 0.0;
    EXPECT_EQ(inst::dial_range(c), (std::pair{-0.5, 0.5}));
    c.full_min = c.full_max = 100.0;
    EXPECT_EQ(inst::dial_range(c), (std::pair{95.0, 105.0}));
    // One end that is not finite makes the whole range unusable, so the dial falls back to 0 … 1.
    c.full_min = nan_v;
    EXPECT_EQ(inst::dial_range(c), (std::pair{0.0, 1.0}));
    // A fixed range goes before the data's own range, which still holds NaN here.
    c.y_mode = CurveYMode::fixed(-10, 30);
    EXPECT_EQ(inst::dial_range(c), (std::pair{-10.0, 30.0}));
    // Bars grow from zero when the range contains it, otherwise from the lower end.
    EXPECT_EQ(instruments::bars_base({-10, 30}), 0.0);
    EXPECT_EQ(instruments::bars_base({5, 30}), 5.0);
    // −5 lies 5 above −10 in a range 40 wide, which is 0.125. A value beyond the range stops at
    // the end of the dial.
    EXPECT_DOUBLE_EQ(inst::fraction(-5, {-10, 30}), 0.125);
    EXPECT_DOUBLE_EQ(inst::fraction(50, {-10, 30}), 1.0);
    EXPECT_EQ(instruments::gauge_end_decimals({0, 3}), 1);
    EXPECT_EQ(instruments::gauge_end_decimals({0, 0.2}), 2);
    EXPECT_EQ(instruments::gauge_end_decimals({0, 4}), 0);
    const std::vector<double> t = ramp(10);
    std::vector<double> v = ramp(10);
    v[3] = nan_v;
    // The lowest and highest values between 2 and 5 s; the NaN at 3 s is skipped. A window that
    // holds nothing but that sample has no marks.
    EXPECT_EQ(instruments::bars_marks(t, v, 2.0, 5.0), (std::optional(std::pair{2.0, 5.0})));
    EXPECT_EQ(instruments::bars_marks(t, v, 3.0, 3.0), std::nullopt);
    ScopedLanguage en(Lang::En);
    EXPECT_EQ(inst::value_with_unit("km/h", 12.3456), "12.346 km/h");
    // Without a unit no blank is left behind the number, and a missing value below drops its unit
    // too.
    EXPECT_EQ(inst::value_with_unit("", 12.3456), "12.346");
    EXPECT_EQ(inst::value_with_unit("V", nan_v), "\u2014");
    ScopedLanguage fr(Lang::Fr);
    EXPECT_EQ(inst::value_with_unit("km/h", 12.3456), "12,346 km/h");
}

TEST(BarsAndGauges, NeedlesPerComparedSource) {
    const Recording rec = recording_of(10, 1.0, {{"speed", ramp(10)}});
    Recording other = recording_of(10, 1.0, {{"rpm", ramp(10)}, {"speed", std::vector<double>(10, 7.0)}});
    const Recording lacking = recording_of(10, 1.0, {{"rpm", ramp(10)}});
    const Curve c = curve(rec, 0);
    const auto single = instruments::gauge_needles(rec, c, 4.2, {}, {1, 2, 3, 255});
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].value, 4.0);
    // This source maps the cursor time 2 s on: 4.2 becomes 6.2, whose nearest sample has the value
    // 6.
    InstrumentSource a{"A", &rec, 0, 9, {10, 0, 0, 255}, false, true, [](double t) { return t + 2.0; }};
    // The curve is channel 0 of rec, but speed is channel 1 here, so the match has to go by name.
    // Taking the index would read rpm, 4 instead of 7.
    InstrumentSource b{"B", &other, 0, 9, {0, 10, 0, 255}, true, false, {}};
    // This recording has no speed channel, so the source gets no needle and two remain out of
    // three.
    InstrumentSource d{"D", &lacking, 0, 9, {0, 0, 10, 255}, false, false, {}};
    const std::vector<InstrumentSource> sources{a, b, d};
    const auto n = instruments::gauge_needles(rec, c, 4.2, sources, {});
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].value, 6.0);
    EXPECT_FALSE(n[0].emphasis);
    EXPECT_EQ(n[1].value, 7.0);
    EXPECT_TRUE(n[1].emphasis);
    // The shared range spans the sources that have the channel, 0 … 9 from the ramp with the
    // constant 7 inside it.
    EXPECT_EQ(instruments::compared_range(c, rec, sources), (std::optional(std::pair{0.0, 9.0})));
    // The seam's list outside compare mode: the current recording alone.
    const auto own = instrument_sources(rec, {}, {1, 1, 1, 255});
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].recording, &rec);
    // With no mapping set, a source returns the time unchanged.
    EXPECT_EQ(own[0].mapped(3.5), 3.5);
}

TEST(ValueDisplay, FontsDatumAndComparedValues) {
    const auto one = instruments::value_fonts(300);
    EXPECT_EQ(one.digits, 64.0f);
    EXPECT_EQ(one.name, 16.0f);
    EXPECT_EQ(one.secondary, 15.0f);
    const auto eight = instruments::value_fonts(25);
    EXPECT_EQ(eight.digits, 16.0f);
    EXPECT_EQ(eight.name, 11.0f);
    EXPECT_EQ(eight.secondary, 10.0f);
    const Recording rec = recording_of(3, 1.0, {{"v", {10.0, 12.5, 11.0}}});
    const Recording ra = recording_of(3, 1.0, {{"v", {1.5, 1.5, 1.5}}});
    const Recording rb = recording_of(3, 1.0, {{"v", {2.0, 2.0, 2.0}}});
    const Curve c = curve(rec, 0);
    ScopedLanguage en(Lang::En);
    const std::vector<InstrumentSource> two{{"A", &ra, 0, 2, {}, false, false, {}},
                                            {"B", &rb, 0, 2, {}, false, false, {}}};
    // The difference is the value at the cursor less the one at the datum, 10 − 12.5. Without a
    // datum this part is dropped, and the compared values stand alone.
    EXPECT_EQ(instruments::value_secondary_line(rec, c, 0.0, 1.0, {}), "\u0394-2.500");
    EXPECT_EQ(instruments::value_secondary_line(rec, c, 0.0, std::nullopt, two), "A : 1.500   B : 2.000");
    EXPECT_EQ(instruments::value_secondary_line(rec, c, 0.0, 1.0, two),
              "\u0394-2.500   A : 1.500   B : 2.000");
    EXPECT_EQ(instruments::value_secondary_line(rec, c, 0.0, std::nullopt, {}), "");
    ScopedLanguage fr(Lang::Fr);
    // The minus in front of the difference changes with the language just as the decimal mark
    // does.
    EXPECT_EQ(instruments::value_secondary_line(rec, c, 0.0, 1.0, two),
              "\u0394\u22122,500   A : 1,500   B : 2,000");
}

// A line too wide for its row drops whole parts from its end, then cuts its first part at a
// character, and always says so with "…" (widths here: 10 per character).
TEST(ValueDisplay, SecondaryLineShortenedToTheRowWidth) {
    // decode_utf8 moves i past one whole character, which is the loop's sole step forward.
    // Counting bytes would be wrong here, as the French minus takes three.
    auto measure = [](std::string_view t) {
        float n = 0;
        for (std::size_t i = 0; i < t.size();) sys::base::decode_utf8(t, i), n += 10;
        return n;
    };
    const std::vector<std::string> en{"\u0394-2.500", "Lap 2 : 1.500", "Lap 3 : 2.000"};
    const std::vector<std::string> fr{"\u0394\u22122,500", "Tour 2 : 1,500", "Tour 3 : 2,000"};
    struct Case {
        const std::vector<std::string>* parts;
        float width;
        std::string shown;
    };
    // The full English line has 7 + 3 + 13 + 3 + 13 = 39 characters, so it fits 390 and not 389.
    // Dropping the last part leaves 23, and three blanks with the ellipsis make 27, or 270. The
    // first part alone needs 110 in that form; below this its blanks go and then its characters,
    // down to the bare ellipsis at 10. Under 10 nothing fits, and the line is empty.
    const Case cases[] = {
        {&en, 1000, "\u0394-2.500   Lap 2 : 1.500   Lap 3 : 2.000"},
        {&en, 390, "\u0394-2.500   Lap 2 : 1.500   Lap 3 : 2.000"},  // exactly its width
        {&en, 389, "\u0394-2.500   Lap 2 : 1.500   \u2026"},
        {&en, 270, "\u0394-2.500   Lap 2 : 1.500   \u2026"},
        {&en, 269, "\u0394-2.500   \u2026"},
        {&en, 110, "\u0394-2.500   \u2026"},
        {&en, 109, "\u0394-2.500\u2026"},
        {&en, 50, "\u0394-2.\u2026"},
        {&en, 10, "\u2026"},
        {&en, 9, ""},
        {&en, -20, ""},
        {&fr, 110, "\u0394\u22122,500   \u2026"},
        {&fr, 40, "\u0394\u22122\u2026"},  // cut between whole characters, never inside one
    };
    for (const Case& c : cases)
        EXPECT_EQ(instruments::fit_secondary_line(*c.parts, c.width, measure), c.shown) << c.width;
    EXPECT_EQ(instruments::fit_secondary_line({}, 1000, measure), "");
    const std::vector<std::string> one{"A : 1.500"};
    // A single part is cut in the same way: five characters and the ellipsis fill the 60.
    EXPECT_EQ(instruments::fit_secondary_line(one, 60, measure), "A : 1\u2026");
}

TEST(InstrumentData, StampFollowsTheSeriesGenerationAndTheRecording) {
    const Recording rec = recording_of(3, 1.0, {{"v", {1, 2, 3}}});
    Curve c = curve(rec, 0);
    const auto before = inst::data_stamp(rec, c);
    EXPECT_EQ(inst::data_stamp(rec, c), before);
    // The data has not changed, but the refresh still starts a new generation. The stamp follows
    // rebuilds and does not compare values.
    c.refresh(rec);  // a filter or calibration edit rebuilds the series
    EXPECT_NE(inst::data_stamp(rec, c), before);
    const auto again = inst::data_stamp(rec, c);
    const Recording other = recording_of(3, 1.0, {{"v", {1, 2, 3}}});  // same layout, another file
    // Same curve and equal contents, so it must be the recording itself that sets this stamp
    // apart; otherwise cached results would carry over between files.
    EXPECT_NE(inst::data_stamp(other, c), again);
    EXPECT_DOUBLE_EQ(inst::nice_step(0.8), 1.0);
    // A step cannot be negative, so the fallback is 1.
    EXPECT_DOUBLE_EQ(inst::nice_step(-1.0), 1.0);
    // The alpha is scaled along with the colours, and each product is rounded: 51 × 0.75 = 38.25
    // gives 38, and 255 × 0.75 = 191.25 gives 191.
    EXPECT_EQ(inst::at_strength({200, 100, 51, 255}, 0.75f), (Rgba8{150, 75, 38, 191}));
}

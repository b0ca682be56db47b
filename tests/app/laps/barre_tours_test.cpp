// The lap bar: lap and time texts, card texts, the frame's reference and best sectors, the display
// time mapping, and the bar drawn headless with its clicks and keys; the lap picker.
#include "app/laps/barre_tours.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/home_fixture.hpp"
#include "app/laps/selecteur_tours.hpp"
#include "app/mod.hpp"
#include "draw/ui/plot.hpp"
#include "imgui.h"
#include "imgui_stdlib.h"
#include "plot_window/time_graph/time_graph_ui.hpp"
#include "recording/video_link.hpp"
#include "support/nan.hpp"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"

namespace {

using test_support::kNaN;
// Serves both as an input the formatters must survive and as an expected result: a theoretical
// best with an untimed sector is infinite.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Laps numbered from 1 with these durations, end to end from `t0`.
std::vector<Lap> laps_of(std::initializer_list<double> durations, double t0 = 0.0) {
    // The index in the result is one less than the lap's number, and the bar's functions take the
    // index. Each lap starts at exactly the value its predecessor ended on, because both come from
    // the same addition; laps_of({95, 80}) gives 0-95 and 95-175.
    std::vector<Lap> out;
    std::uint64_t n = 1;
    for (double d : durations) {
        out.push_back(Lap{n++, t0, t0 + d, false});
        t0 += d;
    }
    return out;
}

}  // namespace

TEST(LapTexts, LapTimesDurationsAndNumbers) {
    struct Lt {
        double t;
        const char* want;
    };
    for (const Lt& c :
         {Lt{59.5, "59.500"}, Lt{60, "1:00.000"}, Lt{600.25, "10:00.250"}, Lt{65.123, "1:05.123"},
          Lt{119.9996, "2:00.000"}, Lt{59.9996, "1:00.000"}, Lt{59.9994, "59.999"},
          Lt{3599.9999, "60:00.000"}, Lt{-5, "\u22125.000"}, Lt{-65.5, "\u22121:05.500"},
          Lt{-0.0001, "0.000"}, Lt{kNaN, "\u2014"}, Lt{kInf, "\u2014"}, Lt{-kInf, "\u2014"}})
        EXPECT_EQ(app::format_lap_time(c.t), c.want) << c.t;
    // The flag picks the decimal mark only: true for the English point, false for the comma.
    // Rounding and the minus sign work as in the plain form, so -119.9996 still carries to two
    // minutes.
    EXPECT_EQ(app::format_lap_time_localized(65.123, false), "1:05,123");
    EXPECT_EQ(app::format_lap_time_localized(65.123, true), "1:05.123");
    EXPECT_EQ(app::format_lap_time_localized(-119.9996, false), "\u22122:00,000");

    // The sign is dropped and the unit follows the size: seconds at 89.6, minutes from 720 up to
    // 5399, hours from 5400. Hours are split after rounding to whole minutes: 7190 s is 119.8 min,
    // hence 120 min and "2 h 00", not "1 h 60".
    for (const Lt& c : {Lt{-30, "30 s"}, Lt{89.6, "90 s"}, Lt{45.4, "45 s"}, Lt{720, "12 min"},
                        Lt{5399, "90 min"}, Lt{5400, "1 h 30"}, Lt{7500, "2 h 05"}, Lt{7190, "2 h 00"},
                        Lt{7325, "2 h 02"}, Lt{-7190, "2 h 00"}, Lt{3629, "60 min"}})
        EXPECT_EQ(app::format_duration(c.t), c.want) << c.t;

    struct Num {
        double v;
        std::size_t decimals;
        bool english;
        const char* want;
    };
    // Non-finite values are spelled out here, unlike in the lap times, which show a dash. Negative
    // infinity keeps the same typographic minus as ordinary numbers.
    for (const Num& c : {Num{-1.5, 2, false, "\u22121,50"}, Num{3.14159, 2, true, "3.14"},
                         Num{0.4, 0, false, "0"}, Num{0.4, 0, true, "0"}, Num{-2.5, 3, true, "\u22122.500"},
                         Num{kNaN, 2, false, "NaN"}, Num{-kInf, 2, true, "\u2212inf"}})
        EXPECT_EQ(app::format_number_localized(c.v, c.decimals, c.english), c.want) << c.v;
}

TEST(LapTexts, UtcClock) {
    {
        // The inner block ends the French scope before the English one starts, so the two
        // languages do not overlap.
        sys::ScopedLanguage fr(sys::Lang::Fr);
        EXPECT_EQ(app::utc_clock_text(std::nullopt), "(pas d'horloge UTC)");
    }
    sys::ScopedLanguage en(sys::Lang::En);
    EXPECT_EQ(app::utc_clock_text(std::nullopt), "(no UTC clock)");
    // Fractions of a second are cut, not rounded: .9 still shows second 20.
    EXPECT_EQ(app::utc_clock_text(std::pair{1700000000.9, 1700000001.9}),
              "14/11/2023 22:13:20 \u2192 22:13:21 UTC");
    // Only the start carries a date. An end two hours later falls on the next day and shows just
    // its clock time, 00:13:20.
    EXPECT_EQ(app::utc_clock_text(std::pair{1700000000.0, 1700007200.0}),
              "14/11/2023 22:13:20 \u2192 00:13:20 UTC");
    // NaN is treated as second 0 of the epoch, and a time before the epoch counts backwards
    // through the previous day: -1 gives 23:59:59.
    EXPECT_EQ(app::utc_clock_text(std::pair{kNaN, -1.0}), "01/01/1970 00:00:00 \u2192 23:59:59 UTC");
    EXPECT_EQ(app::utc_clock_text(std::pair{1e300, 0.0}), " \u2192 00:00:00 UTC") << "no date that far";
}

TEST(LapCard, DeltasSectorsSpeedsAndFlags) {
    // OUT, two full laps, IN: the lap numbered 2 is the only full one when there are three.
    {
        const auto laps = laps_of({95, 80, 70});
        const std::vector<std::vector<double>> sectors{{30, 30, 35}, {}, {20, 25, 25}};
        // After the lap index come the laps, their sector times, the top speeds, the index of the
        // reference lap, the best sector times, then two flags: sectors as running totals, and
        // English number format.
        const auto out = app::lap_bar_label(0, laps, sectors, {}, 1, {}, false, true);
        EXPECT_EQ(out.label, "OUT");
        EXPECT_EQ(out.delta.kind, app::LapDelta::Kind::OutLap);
        EXPECT_FALSE(out.timed);
        EXPECT_EQ(out.sectors.size(), 3u);
        EXPECT_FALSE(out.sectors[0].best);
        // The reference at index 1 has no sector times, so there is nothing to compare with and
        // the result is Level. With an empty best list no sector is marked best either.
        EXPECT_EQ(out.sectors[0].compare, app::LapCompare::Level);
        const auto ref = app::lap_bar_label(1, laps, sectors, {}, 1, {}, false, true);
        EXPECT_EQ(ref.delta.kind, app::LapDelta::Kind::Reference);
        EXPECT_TRUE(ref.best_lap);
        EXPECT_TRUE(ref.full);
        EXPECT_EQ(ref.label, "1");
        EXPECT_EQ(ref.time, "1:20.000");
        // The last lap is an in lap although its 70 s is the shortest, and it does not take the
        // best mark from the full lap of 80 s.
        EXPECT_EQ(app::lap_bar_label(2, laps, sectors, {}, 1, {}, false, true).delta.kind,
                  app::LapDelta::Kind::InLap);
    }
    // Durations sit on both sides of the tolerance: 80.0000005 differs from 80 by half a
    // microsecond and counts as level, 79.996 is faster by 4 ms. The sector and speed lists are
    // shorter than the laps, so the last lap has no entry in either.
    const auto laps = laps_of({95, 80, 80.0000005, 79.996, 80, 70});
    const std::vector<std::vector<double>> sectors{
        {}, {20.5, 31.25, 28.0}, {20.6, 31.0, 28.0}, {20.5, 31.25}, {20.5, 31.25, 28.0000001}};
    const std::vector<double> best{20.5, 31.0, 28.0};
    const std::vector<double> speeds{150, 187.6, kNaN, 190.2};
    struct Delta {
        std::size_t lap;
        bool english;
        const char* text;
        app::LapCompare compare;
    };
    // The comparison uses the real difference, not the rounded text. Lap 3 is 0.004 s faster, so
    // it prints as zero with a minus sign yet is Faster, while lap 2 at +0.0000005 s is Level.
    for (const Delta& d :
         {Delta{2, true, "+0.00", app::LapCompare::Level}, Delta{2, false, "+0,00", app::LapCompare::Level},
          Delta{3, true, "\u22120.00", app::LapCompare::Faster},
          Delta{4, false, "+0,00", app::LapCompare::Level}}) {
        const auto l = app::lap_bar_label(d.lap, laps, sectors, speeds, 1, best, false, d.english);
        EXPECT_EQ(l.delta.kind, app::LapDelta::Kind::Text);
        EXPECT_EQ(l.delta.text, d.text) << d.lap;
        EXPECT_EQ(l.delta.compare, d.compare) << d.lap;
    }
    const auto r = app::lap_bar_label(1, laps, sectors, speeds, 1, best, false, true);
    ASSERT_EQ(r.sectors.size(), 3u);
    EXPECT_EQ(r.sectors[0].text, "20.50");
    EXPECT_EQ(r.sectors[1].text, "31.25");
    EXPECT_EQ(r.sectors[2].text, "28.00");
    EXPECT_EQ(r.sectors[1].number, 2u);
    // A sector starts at the lap's start plus the sectors before it: 95 + 20.5 = 115.5, and ends
    // at 146.75. These fractions are exact in binary, which lets the test compare with ==.
    EXPECT_EQ(r.sectors[1].start, 95 + 20.5);
    EXPECT_EQ(r.sectors[1].end, 95 + 20.5 + 31.25);
    EXPECT_TRUE(r.sectors[0].best);
    // 31.25 is the reference's own second sector, but lap 2 did it in 31.0, so being the reference
    // does not earn the best mark.
    EXPECT_FALSE(r.sectors[1].best);
    EXPECT_EQ(r.sectors[0].compare, app::LapCompare::Level) << "the reference against itself";
    EXPECT_EQ(r.top_speed, "188 km/h");
    // No speed is shown when the entry is NaN (lap 2) or when the list ends before the lap (lap
    // 5).
    EXPECT_FALSE(app::lap_bar_label(2, laps, sectors, speeds, 1, best, false, true).top_speed);
    EXPECT_FALSE(app::lap_bar_label(5, laps, sectors, speeds, 1, best, false, true).top_speed);
    // Lap 3 is the quickest full lap at 79.996 s. The best mark follows the durations, not the
    // reference that was passed in.
    EXPECT_FALSE(r.best_lap);
    EXPECT_TRUE(app::lap_bar_label(3, laps, sectors, speeds, 1, best, false, true).best_lap);

    // With running totals the texts become 20.5 + 31.25 = 51.75 and then 79.75. The sector's end
    // stays at the same instant, 146.75 s, so a click zooms to the same place in both modes.
    const auto cum = app::lap_bar_label(1, laps, sectors, speeds, 1, best, true, false);
    EXPECT_EQ(cum.sectors[1].text, "51,75");
    EXPECT_EQ(cum.sectors[2].text, "79,75");
    EXPECT_EQ(cum.sectors[1].end, 95 + 51.75);
    EXPECT_TRUE(cum.sectors[0].best) << "marks still use each sector's own time";

    // Against the reference's 20.5, 31.25 and 28.0, this lap has 20.6, 31.0 and 28.0, which gives
    // slower, faster and level; its 31.0 is also the best second sector.
    const auto other = app::lap_bar_label(2, laps, sectors, speeds, 1, best, false, true);
    EXPECT_EQ(other.sectors[0].compare, app::LapCompare::Slower);
    EXPECT_EQ(other.sectors[1].compare, app::LapCompare::Faster);
    EXPECT_TRUE(other.sectors[1].best);
    EXPECT_EQ(other.sectors[2].compare, app::LapCompare::Level);
    // Its first sector, 20.5, equals the best time, but the lap has two sectors and the best list
    // three. Sectors by the same number may then cover different stretches, so neither the best
    // mark nor a comparison is given.
    const auto short_list = app::lap_bar_label(3, laps, sectors, speeds, 1, best, false, true);
    EXPECT_FALSE(short_list.sectors[0].best) << "best list longer than the lap's sectors";
    EXPECT_EQ(short_list.sectors[0].compare, app::LapCompare::Level) << "sector counts differ";
    // 28.0000001 against 28.0 is within the tolerance, as for whole laps.
    EXPECT_EQ(app::lap_bar_label(4, laps, sectors, speeds, 1, best, false, true).sectors[2].compare,
              app::LapCompare::Level);

    // Standing start lap 0.
    auto with0 = laps;
    // The flag outranks the position: the first lap would otherwise be an untimed out lap. As a
    // standing start it is labelled 0 and its time counts.
    with0[0].is_lap0 = true;
    const auto s0 = app::lap_bar_label(0, with0, sectors, speeds, 1, best, false, true);
    EXPECT_EQ(s0.label, "0");
    EXPECT_EQ(s0.delta.kind, app::LapDelta::Kind::StandingStart);
    EXPECT_TRUE(s0.timed);
}

TEST(LapBarFrame, ReferenceBestSectorsAndOrder) {
    // Laps 1 and 2 tie at 80 s and the earlier one wins. The shorter last lap is passed over
    // because it is not a full lap.
    EXPECT_EQ(app::lap_bar_reference(laps_of({95, 80, 80, 70}), std::nullopt), 1u);
    EXPECT_EQ(app::lap_bar_reference(laps_of({95, 80, 80, 70}), 9), 1u) << "beyond the laps: the best lap";
    // An explicit choice within range is kept even when it is the in lap, which the automatic
    // choice avoids.
    EXPECT_EQ(app::lap_bar_reference(laps_of({95, 80, 80, 70}), 3), 3u);
    EXPECT_EQ(app::lap_bar_reference(laps_of({95, 70}), std::nullopt), 1u) << "no full lap: the shortest";
    EXPECT_EQ(app::lap_bar_reference(laps_of({95}), std::nullopt), 0u);

    // The first and last laps carry tiny sector times on purpose: if either were counted, the best
    // sectors would come out as 1.
    const auto laps = laps_of({95, 80, 81, 82, 70});
    const std::vector<std::vector<double>> sectors{
        {1, 1, 1, 1}, {30, kNaN, 25}, {29, 26, 26}, {20, 20}, {1, 1, 1}};
    const auto f = app::lap_bar_frame(laps, sectors, std::nullopt, 0);
    EXPECT_EQ(f.reference, 1u);
    EXPECT_EQ(f.sector_count, 3u);
    // Column by column over laps 1 and 2: min(30, 29) = 29, 26 beside a NaN = 26, min(25, 26) =
    // 25, which adds up to the 80.0 below. Lap 3 has only two sectors, so its 20 s must not win.
    EXPECT_EQ(f.best_sectors, (std::vector<double>{29, 26, 25}))
        << "full laps with three sectors, NaN ignored";
    EXPECT_EQ(f.theoretical_best, 80.0);
    EXPECT_TRUE(f.sectors_present);
    EXPECT_EQ(f.order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    // Order 1 sorts by duration and includes the out and in laps: 70, 80, 81, 82, 95 s.
    EXPECT_EQ(app::lap_bar_frame(laps, sectors, std::nullopt, 1).order,
              (std::vector<std::size_t>{4, 1, 2, 3, 0}));
    // Without any sector times, order 2 leaves the laps as recorded; sorting by duration would
    // have put lap 3 first.
    EXPECT_EQ(app::lap_bar_frame(laps_of({95, 80, 80, 70}), {}, std::nullopt, 2).order,
              (std::vector<std::size_t>{0, 1, 2, 3}));
    const auto two = app::lap_bar_frame(laps, {{1, 2, 3}, {30}, {1}}, std::nullopt, 0);
    EXPECT_TRUE(two.best_sectors.empty()) << "fewer than two sectors per full lap";
    EXPECT_FALSE(two.theoretical_best);
    // Sectors still count as present, because some lap has them, even though no best sectors can
    // be formed.
    EXPECT_TRUE(two.sectors_present);
    // Each best sector may come from a different lap: 30 from lap 1, 20 from lap 2.
    const auto none = app::lap_bar_frame(laps, {{}, {30, kNaN}, {kNaN, 20}, {}, {}}, std::nullopt, 0);
    EXPECT_EQ(none.best_sectors, (std::vector<double>{30, 20}));
    const auto missing = app::lap_bar_frame(laps, {{}, {kNaN, 3}, {kNaN, 2}, {}, {}}, std::nullopt, 0);
    // No full lap has a time for the first sector, so its best stays infinite and so does the sum.
    // The optional is set here, unlike in the case with too few sectors.
    EXPECT_EQ(missing.theoretical_best, kInf);
}

TEST(DisplayTime, SelectedLapsViewAndCompareShift) {
    const auto laps = laps_of({95, 80, 80, 70});  // 0-95, 95-175, 175-255, 255-325
    // Index 9 does not exist and is dropped, and the ticking order does not matter: lap 1 is shown
    // at 0-80 s and lap 2 at 80-160 s.
    const std::vector<std::size_t> selected{2, 1, 9};
    const auto view = app::time_axis(laps, selected, true, nullptr);
    ASSERT_EQ(view.segments.size(), 2u);
    EXPECT_EQ(view.view_length, 160.0);
    struct Case {
        double rec;
        double display;
    };
    // Within a segment the offset is kept: 200 is 25 s into lap 2, so 80 + 25 = 105. Times before
    // the first lap or after the last are held at the ends of the view.
    for (const Case& c :
         {Case{95, 0}, Case{100, 5}, Case{175, 80}, Case{200, 105}, Case{10, 0}, Case{300, 160}})
        EXPECT_EQ(app::display_time(view, c.rec), c.display) << c.rec;
    EXPECT_FALSE(app::display_time(view, kNaN));
    // The inverse mapping: 100 lies 20 s into the second segment, so 175 + 20 = 195. Values
    // outside the view are held at the recorded start and end of the shown laps.
    EXPECT_EQ(app::recording_time(view, 100), 195.0);
    EXPECT_EQ(app::recording_time(view, -1), 95.0);
    EXPECT_EQ(app::recording_time(view, 500), 255.0);

    // Compare mode: the current recording's source, lap 2 (175 s) shifted by 3 s.
    plot_window::CompareOverlay lap2;
    lap2.start = 175.0;
    lap2.offset = 3.0;
    const auto cmp = app::time_axis(laps, {}, false, &lap2);
    // The shift is the lap's start less its offset, 175 - 3 = 172, and displayed time is recording
    // time minus the shift: 180 becomes 8.
    EXPECT_EQ(cmp.compare_shift, 172.0);
    EXPECT_EQ(app::display_time(cmp, 180), 8.0);
    EXPECT_EQ(app::recording_time(cmp, 8), 180.0);
    EXPECT_EQ(app::time_axis(laps, {}, false, nullptr).compare_shift, 0.0);
    const plot_window::CompareOverlay whole;  // a whole file from 0 s
    EXPECT_EQ(app::time_axis(laps, {}, false, &whole).compare_shift, 0.0);
    EXPECT_EQ(app::time_axis(laps, selected, true, &lap2).compare_shift, 0.0);  // the view wins
    // A default axis changes nothing; displayed time and recording time are then the same.
    EXPECT_EQ(app::display_time(app::TimeAxis{}, 12.5), 12.5);
}

// Recording 10-20 s and 50-60 s on the view's 0-10 and 10-20 s: where the cursor goes once the
// video moved to a recording time.
TEST(DisplayTime, CursorAfterTheVideoMoved) {
    app::TimeAxis view;
    view.view = true;
    // A segment holds its recorded start, its recorded end and where it begins on the view. Two
    // laps of 10 s make a view of 20 s although the recording has 30 s between them.
    view.segments = {{10, 20, 0}, {50, 60, 10}};
    view.view_length = 20;
    for (auto [shown, rec] : {std::pair{15.0, 55.0}, {5.0, 15.0}, {-1.0, 10.0}, {25.0, 60.0}, {20.0, 60.0}})
        EXPECT_EQ(app::recording_time(view, shown), rec) << shown;
    bool playing = true;
    // The arguments are the axis, the video's position in recording time, the cursor before the
    // move, and the playing flag, which the call may clear.
    EXPECT_EQ(app::cursor_after_video(view, 30, 15, playing), 10) << "a gap snaps to the next lap";
    EXPECT_EQ(app::cursor_after_video(view, 52, 15, playing), 12);
    EXPECT_TRUE(playing);
    EXPECT_EQ(app::cursor_after_video(view, 65, 15, playing), 20);
    EXPECT_FALSE(playing) << "playback stops at the end";
    playing = true;
    // The same video position as above gives another result, because here the cursor already stood
    // at the end: it starts over at 0 and goes on playing.
    EXPECT_EQ(app::cursor_after_video(view, 65, 20, playing), 0) << "already at the end while playing";
    EXPECT_TRUE(playing);
    EXPECT_EQ(app::cursor_after_video(app::TimeAxis{}, 8, 3, playing), 8) << "no view: the recording's time";
}

// Laps 1, 3 and 4 ticked: 0-95 s, a gap, then 175-255 and 255-325 back to back; the view shows
// them on 0-95, 95-175 and 175-245 s. The cursor goes to recording time, the video's time
// (12 s ahead, its clock 3 s behind), and back, at and around every border.
TEST(DisplayTime, RoundTripThroughTheVideoAcrossEveryBorder) {
    const auto laps = laps_of({95, 80, 80, 70});
    const std::vector<std::size_t> selected{0, 2, 3};
    const auto view = app::time_axis(laps, selected, true, nullptr);
    ASSERT_EQ(view.view_length, 245.0);
    // The link stores the clock 1000 and an offset of 12 s, and the recording's clock is 997, so
    // video time is recording time + 12 + (997 - 1000), that is + 9.
    const VideoLink link{1000.0, "clip.mp4", 12.0, false};
    const std::optional<double> epoch = 997.0;
    auto to_video = [&](double shown) {
        return video_time_of(link, app::recording_time(view, shown), epoch);
    };
    // The optional is empty for a NaN time; the video times used here are finite, so it can be
    // dereferenced.
    auto from_video = [&](double v) { return *app::display_time(view, recording_time_of(link, v, epoch)); };

    // Display → video → display leaves every shown instant where it was, borders included.
    for (double shown : {0.0, 1e-3, 94.999, 95.0, 95.001, 174.999, 175.0, 175.001, 244.999, 245.0})
        EXPECT_NEAR(from_video(to_video(shown)), shown, 1e-9) << shown;
    // A border shows the lap that starts there; the video stands 12 − 3 = 9 s after the recording.
    struct Border {
        double shown, video;
    };
    for (const Border& b : {Border{0, 9}, Border{95, 184}, Border{175, 264}, Border{245, 334}})
        EXPECT_NEAR(to_video(b.shown), b.video, 1e-9) << b.shown;
    // A video time inside the gap (recording 95-175 s, video 104-184 s) puts the cursor at lap 3's
    // start on the view, which shows lap 3's first picture, never lap 1's last.
    for (double v : {104.0, 104.001, 140.0, 183.999}) {
        EXPECT_NEAR(from_video(v), 95.0, 1e-9) << v;
        EXPECT_NEAR(to_video(from_video(v)), 184.0, 1e-9) << v;
    }

    // Playing at 30 pictures a second from 90 s on the view: each frame the video moves on from
    // the cursor's picture and the cursor follows it. It crosses the gap and reaches the end.
    double shown = 90.0;
    int steps = 0, jumps = 0;
    // The step limit ends the loop if the cursor ever stops advancing, so that such a fault shows
    // as a failed check below and not as a hang.
    while (shown < 245.0 - 1e-9 && steps < 10000) {
        const double v = to_video(shown) + 1.0 / 30.0;
        const double next = from_video(v);
        ASSERT_GE(next, shown) << "the cursor went back at " << shown;
        // Within a lap the cursor's picture is the one just reached and the difference is about
        // zero. In the gap the cursor snaps to lap 3, whose picture is at 184 s while the video
        // was near 104 s, so only that crossing counts.
        if (to_video(next) - v > 1.0) ++jumps;
        shown = next;
        ++steps;
    }
    EXPECT_NEAR(shown, 245.0, 1e-9);
    EXPECT_EQ(jumps, 1) << "one jump, over the gap";
    // 155 s at 30 pictures a second is 4650 steps; the extra 2 leave room for rounding at the gap
    // and at the end.
    EXPECT_LE(steps, std::ceil((245.0 - 90.0) * 30.0) + 2) << "every picture of the ticked laps played once";
}

namespace {

// Runs the lap bar headless on an app with six laps. Tests find what was drawn by its text and
// click on it, so the times below are chosen to give different texts where a test needs one card
// or sector. The switches at the end add a text field, a popup or the graphs to the frame.
class LapBarTest : public app_test::HomeFixture {
  protected:
    void SetUp() override {
        // The app is created after the base fixture is set up and released before it is torn down,
        // so it lives entirely within what that fixture provides.
        HomeFixture::SetUp();
        a = std::make_unique<app::App>();
        a->about.open = false;
        Recording r;
        r.time = {0, 500};
        a->session = r;
        // OUT, laps 1 to 4, IN.
        a->laps = laps_of({95, 81, 80, 79.996, 80.0000005, 70});
        // The best sectors come from three different laps: 26.1 from lap 3, 26.8 from lap 4 and
        // 26.3 from lap 2, 79.2 s together.
        a->lap_split_times = {
            {}, {27.2, 27.1, 27.3}, {26.7, 27.0, 26.3}, {26.1, 26.9, 26.95}, {26.6, 26.8, 26.4}, {}};
        a->lap_top_speeds = {150, 181, 187.6, 186, kNaN, 120};
        plot_window::PlotWindow w(0, "t", {}, YLayout{});
        w.x_range = {0, 500};
        a->windows = {w};
    }
    void TearDown() override {
        a.reset();
        HomeFixture::TearDown();
    }
    void body() {
        // The bar runs first in the frame, so it sees a popup or a focused field only as the
        // previous frame left it. Tests therefore draw a frame after turning one on, before they
        // press keys.
        app::barres::lap_bar_step(*a, h.ctx());
        if (with_field) {
            ImGui::SetNextWindowPos(ImVec2(10, 10));
            ImGui::SetNextWindowSize(ImVec2(300, 80));
            ImGui::Begin("##other", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::InputText("##field", &field_text);
            ImGui::End();
        }
        // The windows stacked below the top, as the workspace would after the lap bar.
        for (std::size_t i = 0; draw_windows && i < a->windows.size(); ++i) {
            ImGui::SetNextWindowPos(ImVec2(0, 20.0f + 150.0f * static_cast<float>(i)));
            ImGui::SetNextWindowSize(ImVec2(1000, 150));
            const std::string id = "##graph" + std::to_string(i);
            ImGui::Begin(id.c_str(), nullptr, ImGuiWindowFlags_NoDecoration);
            plot_window::time_graph_ui(a->windows[i], *a->session, a->cursor);
            ImGui::End();
        }
        if (with_popup) {
            // Opened only when it is not open already, so it stays up from frame to frame as long
            // as the switch is on.
            if (!ImGui::IsPopupOpen("##menu")) ImGui::OpenPopup("##menu");
            if (ImGui::BeginPopup("##menu")) {
                ImGui::TextUnformatted("entry");
                ImGui::EndPopup();
            }
        }
    }
    void frame() {
        h.frame([&] { body(); });
        // Doing this here lets a test read the cursor right after frame() and find a move made in
        // that frame.
        a->take_cursor_next();  // as the next frame starts
    }
    const tarsk::paint::DrawnText* text(std::string_view t) const { return h.find_text(t); }
    // The bar takes its height from its content: a frame first so that it stands still.
    void click_text(std::string_view t, int button = 0) {
        // The position is read after this frame, and press and release each get their own frame so
        // that ImGui sees a full click. A text that is not found ends only this helper; the test
        // itself goes on.
        frame();
        const auto* d = text(t);
        ASSERT_NE(d, nullptr) << t;
        h.mouse_move(d->x + 3, d->y + 5);
        h.mouse_down(button);
        frame();
        h.mouse_up(button);
        frame();
    }
    tarsk::Rgba colour(std::string_view t) const {
        const auto* d = text(t);
        // A text that was not drawn gives a default colour, which avoids a null access when a test
        // compares colours.
        return d ? d->colour : tarsk::Rgba{};
    }
    tarsk::Rgba slot(tarsk::Slot s) const { return tarsk::theme::current_palette()[s]; }

    tarsk_test::Harness h;
    std::unique_ptr<app::App> a;
    bool with_field = false;
    bool with_popup = false;
    bool draw_windows = false;
    std::string field_text;
};

}  // namespace

TEST_F(LapBarTest, CardsShowTimesDeltasSpeedsAndColouredSectors) {
    sys::ScopedLanguage en(sys::Lang::En);
    frame();
    frame();
    EXPECT_TRUE(text("Laps"));
    // 26.1 + 26.8 + 26.3 = 79.2 s, a time no single lap reached.
    EXPECT_TRUE(text("theoretical 1:19.200"));
    EXPECT_TRUE(text("LAP 1"));
    EXPECT_TRUE(text("OUT"));
    EXPECT_TRUE(text("1:21.000"));
    EXPECT_TRUE(text("188 km/h"));
    EXPECT_TRUE(text("out lap"));
    EXPECT_TRUE(text("in lap"));
    // The fastest full lap is the reference until another is chosen.
    EXPECT_TRUE(text("reference"));
    EXPECT_TRUE(text("REF"));
    EXPECT_EQ(colour("1:19.996"), slot(tarsk::Slot::accent)) << "the best lap's time";

    click_text("LAP 2", 1);  // right-click: lap 2 (80 s) becomes the reference
    EXPECT_EQ(a->reference_lap, 2u);
    frame();
    // Although the text rounds to zero, the colour follows the true difference: 79.996 against 80.
    EXPECT_EQ(colour("\u22120.00"), slot(tarsk::Slot::positive)) << "faster by 0.004 s";
    EXPECT_EQ(colour("+0.00"), slot(tarsk::Slot::text)) << "level within a microsecond";
    EXPECT_EQ(colour("+1.00"), slot(tarsk::Slot::negative));
    // Lap 2 now provides the reference sectors 26.7, 27.0 and 26.3, so 27.20 is slower, 26.60
    // faster and 26.40 slower.
    EXPECT_EQ(colour("27.20"), slot(tarsk::Slot::negative));
    EXPECT_EQ(colour("26.60"), slot(tarsk::Slot::positive));
    EXPECT_EQ(colour("26.40"), slot(tarsk::Slot::negative));
    EXPECT_EQ(colour("26.70"), slot(tarsk::Slot::text)) << "the reference's own sector";
    // The best mark takes precedence over the comparison colour: 26.10 and 26.80 beat the
    // reference's sectors yet show the accent, and 26.30 is the reference's own.
    for (const char* best : {"26.10", "26.80", "26.30"})
        EXPECT_EQ(colour(best), slot(tarsk::Slot::accent)) << best;

    click_text("start to split");
    EXPECT_EQ(a->sector_mode, 1);
    frame();
    // The last running total of lap 2: 26.7 + 27.0 + 26.3.
    EXPECT_TRUE(text("80.00"));
    click_text("fastest first");
    EXPECT_EQ(a->lap_order, 1);
    frame();
    // Order by time includes the in lap, whose 70 s puts it ahead of lap 3.
    EXPECT_LT(text("IN")->x, text("LAP 3")->x);
}

TEST_F(LapBarTest, ClicksAndKeysMoveTheCursorAndTheReference) {
    sys::ScopedLanguage en(sys::Lang::En);
    frame();
    a->cursor = 300.0;
    h.key_press(tarsk::input::Key::Up);
    frame();
    // Up on the first lap cannot move the selection, but it still sends the cursor from 300 s to
    // that lap's start.
    EXPECT_EQ(a->lap_bar_selection, 0u) << "the first lap stays selected";
    EXPECT_EQ(a->cursor, a->laps[0].start);
    click_text("LAP 3");
    EXPECT_EQ(a->lap_bar_selection, 3u);
    EXPECT_EQ(a->cursor, a->laps[3].start);
    h.key_press(tarsk::input::Key::Down);
    frame();
    EXPECT_EQ(a->lap_bar_selection, 4u);
    EXPECT_EQ(a->cursor, a->laps[4].start);
    h.key_press(static_cast<tarsk::input::Key>(82));  // R
    frame();
    EXPECT_EQ(a->reference_lap, 4u);
    // More presses than laps are left: the first goes from 4 to 5, the others must not run past
    // the end.
    for (int i = 0; i < 3; ++i) {
        h.key_press(tarsk::input::Key::Down);
        frame();
    }
    EXPECT_EQ(a->lap_bar_selection, 5u) << "the last lap stays selected";

    // While a text field has the keyboard the keys do nothing.
    with_field = true;
    frame();
    // The point lies inside the field's window, placed at (10, 10), and the click gives the field
    // the keyboard.
    h.click(60, 20, [&] { body(); });
    frame();
    h.key_press(tarsk::input::Key::Up);
    frame();
    h.key_press(static_cast<tarsk::input::Key>(82));
    frame();
    EXPECT_EQ(a->lap_bar_selection, 5u);
    EXPECT_EQ(a->reference_lap, 4u);

    // Nor while a menu is open: its entries take the arrows.
    with_field = false;
    with_popup = true;
    frame();
    frame();
    h.key_press(tarsk::input::Key::Up);
    frame();
    EXPECT_EQ(a->lap_bar_selection, 5u);
    with_popup = false;
    frame();

    // Shift+click compares the lap; again removes it; compare mode stays on.
    with_field = false;
    frame();
    const auto* lap1 = text("LAP 1");
    ASSERT_NE(lap1, nullptr);
    for (int i = 0; i < 2; ++i) {
        h.mouse_move(lap1->x + 3, lap1->y + 5);
        ImGui::GetIO().KeyShift = true;
        h.mouse_down();
        frame();
        h.mouse_up();
        frame();
        ImGui::GetIO().KeyShift = false;
        EXPECT_TRUE(a->compare_mode);
        EXPECT_EQ(a->compare_list.size(), i == 0 ? 1u : 0u);
    }
}

TEST_F(LapBarTest, SectorClickZoomsTimeWindowsAndNaNSectorsDoNothing) {
    sys::ScopedLanguage en(sys::Lang::En);
    // A second window that is not a time graph, to show that a sector click leaves it alone.
    plot_window::PlotWindow xy(1, "xy", {}, YLayout{});
    xy.kind = WindowKind::Xy;
    a->windows.push_back(xy);
    frame();
    click_text("26.90");
    ASSERT_TRUE(a->windows[0].pending_time_range);
    // Sector 2 of lap 3 starts after its first sector: 256 + 26.1 = 282.1 s, and ends at 309.0 s.
    // The comparison is exact, so the bounds are built with the same additions in the same order.
    const double s = a->laps[3].start + 26.1;
    EXPECT_EQ(*a->windows[0].pending_time_range, std::make_pair(s, s + 26.9));
    // The zoom can be undone: the click leaves one entry on the window's undo list.
    EXPECT_EQ(a->windows[0].zoom_undo.size(), 1u);
    EXPECT_FALSE(a->windows[1].pending_time_range) << "only time windows";
    EXPECT_EQ(a->cursor, s);
    EXPECT_EQ(a->lap_bar_selection, 0u) << "a sector click selects no lap";

    // Only the first sector loses its time. The second keeps 27.1 s, but its start is the lap's
    // start plus a NaN, so it cannot be placed either.
    a->lap_split_times[1] = {kNaN, 27.1, 27.3};
    a->windows[0].pending_time_range.reset();
    // A cursor value that neither the lap's start nor a sector would give, so any move shows up.
    a->cursor = 12.0;
    frame();
    click_text("\u2014");  // a sector without time shows a dash
    EXPECT_EQ(a->cursor, 12.0);
    EXPECT_FALSE(a->windows[0].pending_time_range);
    click_text("27.10");  // after a sector without time: its start is unknown too
    EXPECT_EQ(a->cursor, 12.0);
    EXPECT_FALSE(std::isnan(a->cursor));
}

TEST_F(LapBarTest, OneSectorClickShowsTheSectorOnTimeAndDistanceGraphs) {
    sys::ScopedLanguage en(sys::Lang::En);
    draw::plot::reset_state();
    // 10 Hz over 500 s; the distance grows faster and faster (20 m/s, then more), so seconds and
    // metres differ everywhere.
    Recording r;
    Channel speed, dist;
    speed.name = "speed_kmh";
    dist.name = "distance";
    for (int i = 0; i <= 5000; ++i) {
        const double t = i * 0.1;
        r.time.push_back(t);
        speed.values.push_back(std::sin(t));
        // Distance at 500 s is 10000 + 12500 = 22500 m. As it is not proportional to time, a range
        // in seconds used by mistake as metres, or scaled linearly, would miss the expected
        // bounds.
        dist.values.push_back(20.0 * t + 0.05 * t * t);
    }
    r.channels = {speed, dist};
    a->session = r;
    auto graph = [&](std::uint64_t id, bool x_dist) {
        plot_window::PlotWindow w(id, "g", {plot_window::Curve::make(0, {200, 0, 0, 255})}, YLayout{});
        w.x_dist = x_dist;
        w.curves[0].refresh(*a->session);
        return w;
    };
    a->windows = {graph(1, false), graph(2, true)};
    draw_windows = true;
    frame();
    frame();
    EXPECT_EQ(a->windows[0].x_range, (std::pair{0.0, 500.0}));
    EXPECT_EQ(a->windows[1].x_range, (std::pair{0.0, 20.0 * 500 + 0.05 * 500 * 500}));

    click_text("26.90");  // sector 2 of the lap numbered 3
    // One more frame, so the graphs are drawn with the range the click asked for before it is
    // read.
    frame();
    const double s = a->laps[3].start + 26.1, e = s + 26.9;
    // The same curve as the distance channel, so the expected range is metres(282.1) = 9621.02 to
    // metres(309) = 10954.05.
    auto metres = [](double t) { return 20.0 * t + 0.05 * t * t; };
    EXPECT_NEAR(a->windows[0].x_range.first, s, 1e-9);
    EXPECT_NEAR(a->windows[0].x_range.second, e, 1e-9);
    EXPECT_NEAR(a->windows[1].x_range.first, metres(s), 1e-6);
    EXPECT_NEAR(a->windows[1].x_range.second, metres(e), 1e-6);
    // The distance graph also keeps the range in seconds, which must match the sector that was
    // clicked.
    ASSERT_TRUE(a->windows[1].x_time_range);
    EXPECT_NEAR(a->windows[1].x_time_range->first, s, 1e-6);
    EXPECT_NEAR(a->windows[1].x_time_range->second, e, 1e-6);

    // Back: each window's own range, in its own unit.
    for (auto& w : a->windows) {
        ASSERT_EQ(w.zoom_undo.size(), 1u);
        // The undo entry holds the range before the click: up to 500 s on the time graph and up to
        // 22500 m on the distance graph.
        EXPECT_EQ(w.zoom_undo.back().second, w.x_dist ? metres(500) : 500.0);
    }
}

TEST_F(LapBarTest, MovesLandOnTheDisplayedTimeAxis) {
    sys::ScopedLanguage en(sys::Lang::En);
    // Laps 1 and 3 ticked: shown end to end from 0.
    a->selected_laps = {3, 1};
    // An empty recording is enough: that the optional is set is what puts the bar on the view's
    // time. Lap 1 then takes 0-81 s, and lap 3 starts at 81 s.
    a->laps_view = Recording{};
    frame();
    click_text("LAP 3");
    EXPECT_EQ(a->cursor, 81.0);
    click_text("26.90");
    ASSERT_TRUE(a->windows[0].pending_time_range);
    // 81 + 26.1 = 107.1 to 134.0 s on the view, not the 282.1 to 309.0 s of the recording.
    EXPECT_NEAR(a->windows[0].pending_time_range->first, 81.0 + 26.1, 1e-9);
    EXPECT_NEAR(a->windows[0].pending_time_range->second, 81.0 + 26.1 + 26.9, 1e-9);
    h.key_press(tarsk::input::Key::Up);
    frame();
    EXPECT_EQ(a->lap_bar_selection, 2u);
    EXPECT_EQ(a->cursor, 81.0) << "a lap that is not shown: the start of the next shown one";

    // Compare mode: the reference entry's lap starts at 0.
    a->laps_view.reset();
    a->selected_laps.clear();
    a->compare_mode = true;
    a->compare_list = {{std::nullopt, 2, 0.0, {}}};
    click_text("LAP 3");
    // Lap 2 starts at 176 s and lap 3 at 256 s, so the cursor lands at 80 s.
    EXPECT_NEAR(a->cursor, a->laps[3].start - a->laps[2].start, 1e-9);
}

TEST_F(LapBarTest, NoLapsNoBar) {
    a->laps.clear();
    frame();
    // The title is looked for in English and in French, so the check holds whichever language is
    // active.
    EXPECT_FALSE(text("Laps"));
    EXPECT_FALSE(text("Tours"));
    h.key_press(tarsk::input::Key::Down);
    frame();
    EXPECT_EQ(a->lap_bar_selection, 0u);
    a->laps = laps_of({60});
    a->show_lap_bar = false;
    frame();
    EXPECT_FALSE(text("Tours"));
    a->show_lap_bar = true;
    frame();
    EXPECT_TRUE(text("Tours"));
    EXPECT_TRUE(text("référence")) << "a single lap is the reference";
    h.key_press(tarsk::input::Key::Down);
    frame();
    // With one lap, the first is also the last, and Down stays on it.
    EXPECT_EQ(a->lap_bar_selection, 0u);
}

TEST(LapPicker, ButtonTextsAndMarkers) {
    struct Case {
        const char* label;
        std::uint8_t marker;
        const char* want;
    };
    // Markers 0 to 3 read IN, OUT, LAP and BEST. A marker that only repeats the label is left out,
    // and 255 (none) or an unknown value such as 17 gives the bare label.
    for (const Case& c : {Case{"2", 3, "2\u00b7BEST"}, Case{"OUT", 1, "OUT"}, Case{"OUT", 0, "OUT\u00b7IN"},
                          Case{"1", 255, "1"}, Case{"1", 17, "1"}, Case{"IN", 0, "IN"}})
        EXPECT_EQ(app::barre_menus::lap_button_text(c.label, c.marker), c.want);

    sys::ScopedLanguage fr(sys::Lang::Fr);
    tarsk_test::Harness h;
    const auto laps = laps_of({90, 80, 80, 70});
    std::vector<std::size_t> selected;
    std::vector<std::uint8_t> markers{255, 255, 3};  // shorter than the laps
    std::optional<std::uint64_t> picked;
    app::barre_menus::MarkerChoice choice;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 300));
        ImGui::Begin("##strip", nullptr, ImGuiWindowFlags_NoDecoration);
        // Both are results of a single frame. Without the reset, a pick would be applied again in
        // each following frame.
        picked.reset();
        choice = {};
        app::barre_menus::lap_picker(laps, selected, markers, picked, choice);
        ImGui::End();
        // Plays the part of the app: the picker only reports a choice, and the caller stores it.
        // The size check is needed because the marker list is shorter than the laps.
        if (choice.marker != app::barre_menus::no_marker_choice && choice.lap < markers.size())
            markers[choice.lap] = choice.marker;
        // The value for all laps is not an index: it must not be pushed, and it clears the
        // selection instead.
        if (picked && *picked != app::barre_menus::all_laps) selected.push_back(*picked);
        if (picked == app::barre_menus::all_laps) selected.clear();
    };
    auto click = [&](std::string_view t, int button = 0) {
        const auto* d = h.find_text(t);
        ASSERT_NE(d, nullptr) << t;
        h.mouse_move(d->x + 2, d->y + 4);
        h.mouse_down(button);
        h.frame(body);
        h.mouse_up(button);
        // The state changes after the picker has drawn, so the release frame still shows the old
        // texts; the frame after it shows the new ones.
        h.frame(body);
        h.frame(body);
    };
    h.frame(body);
    for (const char* t : {"OUT", "1", "2\u00b7BEST", "IN"}) EXPECT_TRUE(h.find_text(t)) << t;
    // The button that shows all laps again appears only once a lap is picked.
    EXPECT_FALSE(h.find_text("Tout"));
    click("1");
    EXPECT_EQ(selected, (std::vector<std::size_t>{1}));
    EXPECT_TRUE(h.find_text("Tout"));
    click("Tout");
    EXPECT_TRUE(selected.empty());

    click("OUT", 1);
    EXPECT_TRUE(h.find_text("Marqueur"));
    // The entry that removes a marker is offered only when the lap has one.
    EXPECT_FALSE(h.find_text("Aucun")) << "an unmarked lap";
    click("LAP");
    EXPECT_EQ(markers[0], 2);
    EXPECT_TRUE(h.find_text("OUT\u00b7LAP"));
    click("2\u00b7BEST", 1);
    ASSERT_TRUE(h.find_text("Aucun"));
    click("Aucun");
    // Removing writes 255 back, and the button returns to its bare label.
    EXPECT_EQ(markers[2], 255);
    EXPECT_TRUE(h.find_text("2"));
    EXPECT_FALSE(h.find_text("Marqueur")) << "the choice closed the menu";
}

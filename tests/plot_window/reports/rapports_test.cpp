// The report windows: laps, sources, texts and caches, on small fixtures and on the sample
// recording against the laps, corners and session code they read.
#include "plot_window/reports/rapports.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "analysis/corners.hpp"
#include "analysis/gps_accel.hpp"
#include "analysis/laps.hpp"
#include "analysis/session.hpp"
#include "app/laps/barre_tours.hpp"
#include "app/laps/decoupe.hpp"
#include "app/regles.hpp"
#include "circle_laps_fixture.hpp"
#include "draw/ui/painted_text_ui.hpp"
#include "imgui.h"
#include "plot_window/reports/rapport_delta.hpp"
#include "plot_window/reports/rapport_tours.hpp"
#include "plot_window/reports/rapport_virages.hpp"
#include "plot_window/reports/rapports_body.hpp"
#include "plot_window/reports/stats_seance.hpp"
#include "plot_window/reports/tendance.hpp"
#include "recording/logger_csv.hpp"
#include "source_paths.hpp"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"

using namespace plot_window;
using namespace plot_window::rapports;

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const Rgba8 hl{1, 2, 3, 255}, plain{4, 5, 6, 255};

// 0 … 100 s at 1 Hz with a speed ramp and a channel missing everywhere.
Recording ramp() {
    Recording r;
    r.source = "ramp.csv";
    Channel speed, gone;
    speed.name = "Speed";
    speed.cal = ChannelCal{1.0, 0.0, "km/h"};
    gone.name = "gone";
    for (int i = 0; i <= 100; ++i) {
        r.time.push_back(i);
        speed.values.push_back(i * 2.0);
        gone.values.push_back(kNan);
    }
    r.channels = {speed, gone};
    return r;
}

PlotWindow report(WindowKind kind, const Recording& rec, std::vector<std::size_t> channels = {}) {
    PlotWindow w(7, "r", {}, YLayout{YLayout::Kind::Overlay});
    w.kind = kind;
    for (std::size_t c : channels) {
        w.curves.push_back(Curve::make(c, {200, 100, 0, 255}));
        w.curves.back().refresh(rec);
    }
    return w;
}

}  // namespace

TEST(ReportLaps, WholeFileFallbackBestLapAndSectors) {
    Recording none;
    EXPECT_TRUE(report_laps({}, none).laps.empty());
    none.time = {5.0, 5.0};
    EXPECT_TRUE(report_laps({}, none).laps.empty());  // the time base does not run forward
    const Recording rec = ramp();
    const ReportLaps whole = report_laps({}, rec);
    ASSERT_EQ(whole.laps.size(), 1u);
    EXPECT_TRUE(whole.whole_file);
    EXPECT_EQ(whole.laps[0], (Lap{1, 0.0, 100.0, false}));

    // Two equal shortest laps: only the first is the best; one lap has no best.
    const std::vector<Lap> laps{{1, 0, 30}, {2, 30, 50}, {3, 50, 70}, {4, 70, 100}};
    EXPECT_EQ(best_lap(laps), 1u);
    EXPECT_FALSE(best_lap(std::span(laps).first(1)));

    struct Case {
        std::vector<std::vector<double>> sectors;
        std::size_t count;
        std::vector<std::optional<std::size_t>> best;
    };
    const Case cases[] = {
        {{{30.0}, {20.0}}, 0, {}},      // no split line
        {{{10.0, 20.0}}, 2, {0u, 0u}},  // a single lap is the best of every column
        {{{10.0, 20.0, 5.0}, {9.0, kNan, kNan}, {9.0, 19.0, 6.0}},
         3,
         {1u, 2u, 0u}},  // missed crossings, ties
        {{{kNan, 1.0}, {kNan, 2.0}}, 2, {std::nullopt, 0u}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sector_count(c.sectors), c.count);
        EXPECT_EQ(best_sectors(c.sectors, c.count), c.best);
    }
}

TEST(ReportLaps, LapReportRowsAndTexts) {
    const sys::ScopedLanguage fr(sys::Lang::Fr);
    const Recording rec = ramp();
    PlotWindow w = report(WindowKind::LapReport, rec, {0, 1});
    // No laps: one "Run" row over the whole file, no sectors, no best duration.
    LapReport r = lap_report(w, rec);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_TRUE(r.whole_file);
    EXPECT_EQ(r.rows[0].number, "Run");
    EXPECT_FALSE(r.rows[0].duration.best);
    EXPECT_EQ(r.curve_headers, (std::vector<std::string>{"Speed [km/h]", "gone"}));

    w.laps = {{1, 12.5, 40.0}, {2, 40.0, 60.0}, {3, 60.0, 80.0}};
    w.lap_sectors = {{10.0, 17.5}, {31.25, kNan}, {8.0, 12.0}};
    r = lap_report(w, rec);
    ASSERT_EQ(r.rows.size(), 3u);
    // The lap bar's numbering.
    EXPECT_EQ(r.rows[0].number, "OUT");
    EXPECT_EQ(r.rows[1].number, "1");
    EXPECT_EQ(r.rows[2].number, "IN");
    EXPECT_EQ(r.sector_columns, 2u);
    EXPECT_EQ(r.rows[0].start, "12,500");
    EXPECT_TRUE(r.rows[1].duration.best);  // 20 s, the only whole lap
    EXPECT_FALSE(r.rows[2].duration.best) << "the in lap is as short, never the best";
    EXPECT_EQ(r.rows[1].sectors[0].text, "31,25");
    EXPECT_EQ(r.rows[1].sectors[1].text, "—");  // the crossing it missed
    // The best sectors come from whole laps: the in lap's faster ones are not the best.
    EXPECT_TRUE(r.rows[1].sectors[0].best);
    EXPECT_FALSE(r.rows[2].sectors[0].best);
    EXPECT_FALSE(r.rows[2].sectors[1].best);
    EXPECT_FALSE(r.rows[0].sectors[1].best);
    // Speed 2 × t over [40, 60]: min 80, max 120, mean 100; the missing channel shows dashes.
    EXPECT_EQ(r.rows[1].stats[0], (std::array<std::string, 3>{"80,000", "120,000", "100,000"}));
    EXPECT_EQ(r.rows[1].stats[1], (std::array<std::string, 3>{"—", "—", "—"}));

    // A blank unit gives the bare name; an index out of range an empty header.
    Recording blank = rec;
    blank.channels[0].cal->unit = "  ";
    EXPECT_EQ(channel_label(blank, 0), "Speed");
    EXPECT_EQ(channel_label(blank, 9), "");
}

TEST(ReportSources, CurrentBestFileAndOverlays) {
    const Recording rec = ramp();
    const std::vector<Lap> laps{{1, 0, 30}, {2, 30, 50}, {3, 50, 70, false}, {4, 70, 100, false}};
    struct Case {
        std::vector<Lap> laps;
        double cursor;
        bool best;
        std::vector<std::string> labels;
        std::vector<double> starts;
    };
    const sys::ScopedLanguage en(sys::Lang::En);
    const Case cases[] = {
        // Numbered as the lap bar numbers them: OUT, 1, 2, IN.
        {laps, 80.0, true, {"IN", "Lap 1 (best)"}, {70, 30}},
        {laps, 40.0, true, {"Lap 1", "Lap 2 (best)"}, {30, 50}},  // the current lap is the fastest
        {laps, 400.0, true, {"OUT", "Lap 1 (best)"}, {0, 30}},    // outside every lap: the first
        {laps, 80.0, false, {"IN"}, {70}},
        {{{1, 0, 30, true}}, 0.0, true, {"Lap 0"}, {0}},
        {{}, 0.0, true, {"File"}, {0}},
    };
    for (const Case& c : cases) {
        const auto s = report_sources(c.laps, rec, c.cursor, {}, c.best, hl, plain);
        ASSERT_EQ(s.size(), c.labels.size()) << c.cursor;
        for (std::size_t i = 0; i < s.size(); ++i) {
            EXPECT_EQ(s[i].label, c.labels[i]);
            EXPECT_EQ(s[i].start, c.starts[i]);
            EXPECT_EQ(s[i].name, "ramp.csv");
            EXPECT_EQ(s[i].colour, i == 0 ? hl : plain);
        }
    }
    EXPECT_TRUE(report_sources({}, Recording{}, 0.0, {}, true, hl, plain).empty());

    // Compare mode: exactly the overlays. The compared graphs show lap-relative X, so a row zooms
    // through its own source's span and offset, whichever recording it belongs to.
    Recording other = ramp();
    other.source = "other.csv";
    const ReportOverlay overlays[] = {{"A", &other, 3, 9, plain, false, 0.5, false},
                                      {"B", &rec, 10, 20, hl, true, 0.0, true}};
    const auto s = report_sources(laps, rec, 0.0, overlays, true, hl, plain);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].name, "other.csv");
    EXPECT_EQ(s[1].label, "B");
    EXPECT_TRUE(s[1].reference);
    EXPECT_EQ(zoom_for(s[0], rec, 4.0, 6.0), (std::pair{1.5, 3.5}));
    EXPECT_EQ(zoom_for(s[1], rec, 12.0, 18.5), (std::pair{2.0, 8.5}));
    EXPECT_FALSE(zoom_for(s[1], rec, 12.0, kNan));
    // Outside compare mode a row of another recording posts no zoom; one of this recording zooms
    // on its own times.
    ReportSource plain_other = s[0], plain_own = s[1];
    plain_other.offset.reset();
    plain_own.offset.reset();
    EXPECT_FALSE(zoom_for(plain_other, rec, 3, 9));
    EXPECT_EQ(zoom_for(plain_own, rec, 12.0, 18.5), (std::pair{12.0, 18.5}));
    // Other data at the same address (a compared file replaced or edited) is another source.
    const ReportSource before = s[0];
    for (double& v : other.channels[0].values) v += 1.0;
    EXPECT_NE(report_sources(laps, rec, 0.0, overlays, true, hl, plain)[0], before);
}

// Laps round a circle with an 8 s out lap and a manual cut 5.7 s before the end of the second
// lap: every place that picks a best or a reference lap picks the whole lap, never the out lap,
// a piece or the in lap, and the best sectors come from whole laps only.
TEST(ReportLaps, PiecesAndOutLapsAreNeverBestNorReference) {
    const sys::ScopedLanguage en(sys::Lang::En);
    for (double hz : {1.0, 10.0}) {
        SCOPED_TRACE(hz);
        circle_laps::Drive d;
        d.hz = hz;
        Recording rec = d.recording();
        Channel speed;
        speed.name = "gps_speed_kmh";
        speed.values.assign(rec.time.size(), d.v_ref * 3.6);
        rec.channels.push_back(speed);
        LapConfig cfg;
        cfg.manual = {d.line(0), d.line(1), d.line(2) - 5.7, d.line(2)};
        const std::vector<Lap> laps = analysis::laps::compute_laps(rec, cfg, "gps_lat", "gps_lng");
        ASSERT_EQ(laps.size(), 5u);
        EXPECT_EQ(app::lap_bar_reference(laps, std::nullopt), 1u);
        EXPECT_EQ(app::canaux_calcules::delta_reference_lap(laps, std::nullopt), 1u);
        EXPECT_EQ(app::decoupe::list_best_lap(laps), 1u);
        EXPECT_EQ(best_lap(laps), 1u);
        for (std::size_t i = 0; i < laps.size(); ++i)
            EXPECT_EQ(app::lap_bar_label(i, laps, {}, {}, 1, {}, false, true).best_lap, i == 1) << i;
        // The pieces' cards compare with nothing: no gap, and no in lap either.
        for (std::size_t i : {std::size_t{2}, std::size_t{3}}) {
            const app::LapBarLabel l = app::lap_bar_label(i, laps, {}, {}, 1, {}, false, true);
            EXPECT_EQ(l.delta.kind, app::LapDelta::Kind::Text) << i;
            EXPECT_EQ(l.delta.text, "\u2014") << i;
        }

        // The cursor in the piece: measured against the whole lap.
        const auto src = report_sources(laps, rec, d.line(2) - 1.0, {}, true, hl, plain);
        ASSERT_EQ(src.size(), 2u);
        EXPECT_EQ(src[1].start, laps[1].start);

        // Sectors: the out lap and the pieces are faster in both columns, the in lap in the second.
        const std::vector<std::vector<double>> sectors{
            {1.0, 2.0}, {15.0, 16.4}, {14.0, 12.0}, {2.0, 3.7}, {20.0, 1.0}};
        PlotWindow lw = report(WindowKind::LapReport, rec);
        lw.laps = laps;
        lw.lap_sectors = sectors;
        const LapReport lr = lap_report(lw, rec);
        ASSERT_EQ(lr.rows.size(), 5u);
        for (std::size_t i = 0; i < laps.size(); ++i) {
            EXPECT_EQ(lr.rows[i].duration.best, i == 1) << i;
            EXPECT_EQ(lr.rows[i].sectors[0].best, i == 1) << i;
            EXPECT_EQ(lr.rows[i].sectors[1].best, i == 1) << i;
        }
        PlotWindow sw = report(WindowKind::SessionStats, rec);
        sw.laps = laps;
        sw.lap_sectors = sectors;
        const SessionStats ss = session_stats(sw, rec);
        EXPECT_EQ(ss.figures[0].value, analysis::laps::format_lap_time(d.length() / d.v_ref) + "   (Lap 1)");
        EXPECT_EQ(ss.kept, "1 / 5 laps");
        ASSERT_EQ(ss.sectors.size(), 2u);
        EXPECT_EQ(ss.sectors[0].value, "15.000 s   (Lap 1)");
        EXPECT_EQ(ss.sectors[1].value, "16.400 s   (Lap 1)");
        // The best lap's average: its length from line to line over its time, the length that of
        // the fixes' chords: each spans θ = v / (hz × R) of the circle, 2R sin(θ/2) long.
        ASSERT_TRUE(ss.speeds);
        const double theta = d.v_ref / (hz * d.radius);
        const double chords = d.length() * std::sin(theta / 2.0) / (theta / 2.0);
        double kmh = 0.0, metres = 0.0;
        ASSERT_EQ(std::sscanf((*ss.speeds)[1].value.c_str(), "%lf km/h (%lf m)", &kmh, &metres), 2)
            << (*ss.speeds)[1].value;
        EXPECT_NEAR(metres, chords, 1.0);
        EXPECT_NEAR(kmh, chords / (d.length() / d.v_ref) * 3.6, 0.1);
    }
}

TEST(ReportTexts, SignedCellsColoursAndDecimals) {
    const sys::ScopedLanguage en(sys::Lang::En);
    struct Case {
        double v;
        std::string text;
        std::uint8_t colour;
    };
    const Case cases[] = {{0.0008, "+0.001", 40}, {0.0016, "+0.002", 47},  {-0.002, "-0.002", 46},
                          {0.0, "+0.000", 40},    {-0.0004, "+0.000", 40}, {kNan, "—", 40},
                          {-0.2, "-0.200", 46}};
    for (const Case& c : cases) {
        EXPECT_EQ(signed_cell(c.v), c.text) << c.v;
        EXPECT_EQ(delta_colour_index(c.v), c.colour) << c.v;
    }
    {
        const sys::ScopedLanguage fr(sys::Lang::Fr);
        EXPECT_EQ(signed_cell(-0.002), "−0,002");
        EXPECT_EQ(signed_cell(0.0008), "+0,001");
    }
    const std::pair<std::pair<double, double>, int> decimals[] = {
        {{0, 1000}, 0}, {{0, 50}, 1}, {{0, 1}, 2}, {{0, 1e-9}, 6}, {{3, 3}, 6}};
    for (const auto& [r, d] : decimals) EXPECT_EQ(range_decimals(r.first, r.second), d);
    EXPECT_EQ(faded({200, 100, 10, 255}, 0.85), (Rgba8{170, 85, 9, 217}));
}

TEST(SessionStatistics, FiguresAndSpeeds) {
    const sys::ScopedLanguage en(sys::Lang::En);
    Recording empty;
    EXPECT_TRUE(session_stats(report(WindowKind::SessionStats, empty), empty).no_data);

    Recording rec = ramp();
    rec.channels[0].name = "gps_speed_kmh";
    PlotWindow w = report(WindowKind::SessionStats, rec);
    // No laps: the whole recording is one lap, the file.
    SessionStats s = session_stats(w, rec);
    EXPECT_EQ(s.kept, "1 / 1 laps");
    EXPECT_EQ(s.figures[0].value, "1:40.000   (File)");
    EXPECT_EQ(s.figures[2].value, "1:40.000");
    EXPECT_EQ(s.figures[4].value, "—");
    EXPECT_EQ(s.figures[5].value, "—");
    ASSERT_TRUE(s.speeds);
    EXPECT_EQ((*s.speeds)[0].value, "200.0 km/h   (File)");
    EXPECT_EQ((*s.speeds)[1].value, "—");  // no GPS track for the best lap's distance

    // Two kept laps: median = mean, a consistency figure, no drift; a third slow lap is dropped.
    // The 4 s out lap and the 1 s in lap, with their faster sectors, are no lap times.
    w.laps = {{1, 0, 4}, {2, 4, 34}, {3, 34, 65}, {4, 65, 99}, {5, 99, 100}};
    w.lap_sectors = {{1.0, 3.0}, {10.0, 20.0}, {9.0, 22.0}, {kNan, 34.0}, {0.5, 0.5}};
    s = session_stats(w, rec);
    EXPECT_EQ(s.kept, "2 / 5 laps");
    EXPECT_EQ(s.figures[2].value, "30.500");
    EXPECT_EQ(s.figures[3].value, "30.500");
    EXPECT_EQ(s.figures[4].value, "0.707 s   (2.32 %)");
    EXPECT_EQ(s.figures[5].value, "—");
    // Best sectors 9 + 20 = 29 s, one second under the best lap.
    EXPECT_EQ(s.figures[1].value, "29.000   (−1.000 s)");
    EXPECT_TRUE(s.figures[1].highlight);
    ASSERT_EQ(s.sectors.size(), 2u);
    // Laps named as the lap bar numbers them: OUT, 1, 2, 3, IN.
    EXPECT_EQ(s.figures[0].value, "30.000   (Lap 1)");
    EXPECT_EQ(s.sectors[0].value, "9.000 s   (Lap 2)");
    EXPECT_EQ((*s.speeds)[0].value, "200.0 km/h   (IN)");
    {
        const sys::ScopedLanguage fr(sys::Lang::Fr);
        EXPECT_EQ(session_stats(w, rec).sectors[0].value, "9,000 s   (Tour 2)");
    }

    // Drift needs three kept laps (30, 31, 34 s: 2 s a lap); in French it reads with a comma
    // and "tour".
    w.keep_pct = 200.0;
    {
        const sys::ScopedLanguage fr(sys::Lang::Fr);
        s = session_stats(w, rec);
        EXPECT_EQ(s.figures[5].value, "+2,000 s / tour");
    }
    // A sector column nobody crossed leaves no theoretical best.
    w.lap_sectors = {{10.0, kNan}, {10.0, kNan}, {9.0, kNan}, {kNan, kNan}, {kNan, kNan}};
    s = session_stats(w, rec);
    EXPECT_EQ(s.figures[1].value, "—");
    EXPECT_FALSE(s.figures[1].highlight);
    EXPECT_EQ(s.sectors[1].value, "—");
    // Without a speed channel there is no speed section.
    rec.channels[0].name = "rpm";
    EXPECT_FALSE(session_stats(w, rec).speeds);
}

TEST(LapTrend, ValuesRangesHoverAndTexts) {
    const LapStat st{2.0, 5.0, 3.0, 4};
    EXPECT_EQ(trend_value(st, TrendStat::Max), 5.0);
    EXPECT_EQ(trend_value(st, TrendStat::Min), 2.0);
    EXPECT_EQ(trend_value(st, TrendStat::Avg), 3.0);
    EXPECT_EQ(trend_value(st, TrendStat::Range), 3.0);
    const std::vector<double> flat{40.0, 40.0}, small{0.1, 0.1}, none{kNan, kNan}, mixed{kNan, 1.0, 3.0};
    EXPECT_EQ(trend_range(flat), (std::pair{38.0, 42.0}));
    EXPECT_EQ(trend_range(small), (std::pair{-0.4, 0.6}));
    EXPECT_EQ(trend_range(none), (std::pair{0.0, 1.0}));
    EXPECT_EQ(trend_range(mixed), (std::pair{1.0, 3.0}));
    EXPECT_EQ(trend_label_step(25), 2u);
    EXPECT_EQ(trend_label_step(11), 1u);
    EXPECT_EQ(trend_label_step(276), 23u);
    // Left of the first lap: lap 0; right of the last: the last.
    EXPECT_EQ(trend_hovered_lap(-50.0f, 0.0f, 100.0f, 4), 0u);
    EXPECT_EQ(trend_hovered_lap(400.0f, 0.0f, 100.0f, 4), 3u);
    EXPECT_EQ(trend_hovered_lap(60.0f, 0.0f, 100.0f, 4), 2u);
    const sys::ScopedLanguage fr(sys::Lang::Fr);
    std::vector<Lap> session(14);
    for (std::size_t k = 0; k < session.size(); ++k) session[k].number = k + 1;
    EXPECT_EQ(trend_lap_line({12, 10.0, 101.874, false}, session), "Tour 11  ·  91,874 s");
    EXPECT_EQ(trend_lap_line({12, 10.0, 20.0, true}, session), "Tour 0  ·  10,000 s");
    EXPECT_EQ(trend_lap_line({1, 0.0, 10.0, false}, session), "OUT  ·  10,000 s");
    EXPECT_EQ(trend_lap_line({14, 0.0, 10.0, false}, session), "IN  ·  10,000 s");
    EXPECT_EQ(trend_curve_line("Speed [km/h]", TrendStat::Avg, -3.25), "Speed [km/h] moy = −3,250");
    EXPECT_EQ(trend_curve_line("x", TrendStat::Range, kNan), "x étendue = NaN");
}

TEST(ReportZoom, LastRequestWinsAndFollowedPeriodComesFromTheLinkedGraph) {
    std::vector<PlotWindow> windows(3);
    windows[0].kind = WindowKind::Time;
    windows[1].kind = WindowKind::LapReport;
    windows[2].kind = WindowKind::DeltaReport;
    windows[0].x_range = {0, 500};
    using app::decoupe::take_zoom_request;
    EXPECT_FALSE(take_zoom_request(windows));
    windows[1].zoom_request = std::pair{100.0, 190.0};
    windows[2].zoom_request = std::pair{12.0, 18.5};
    EXPECT_EQ(take_zoom_request(windows), (std::pair{12.0, 18.5}));
    EXPECT_FALSE(windows[1].zoom_request || windows[2].zoom_request);

    // The followed period: the first linked 2D time window already drawn, for the other kinds.
    windows[0].drawn = true;
    windows[0].x_range = {40, 80};
    hand_over_followed_period(windows);
    EXPECT_FALSE(windows[0].followed_period);
    EXPECT_EQ(windows[2].followed_period, (std::pair{40.0, 80.0}));
}

// A lap row clicked in the drawn report asks for exactly that lap; without laps, the whole file.
TEST(ReportUi, LapRowClickPostsTheLap) {
    const sys::ScopedLanguage en(sys::Lang::En);
    const Recording rec = ramp();
    tarsk_test::Harness h({}, {900, 600});
    PlotWindow w = report(WindowKind::LapReport, rec, {0});
    w.laps = {{1, 5, 40}, {2, 40, 100}};
    auto f = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({900, 600});
        ImGui::Begin("##r", nullptr, ImGuiWindowFlags_NoDecoration);
        lap_report_ui(w, rec);
        ImGui::End();
    };
    h.frames(2, f);
    const auto* cell = h.find_text("40.000");  // lap 2's start
    ASSERT_TRUE(cell);
    h.click(cell->x + 2, cell->y + 4, f);
    EXPECT_EQ(w.zoom_request, (std::pair{40.0, 100.0}));
    ASSERT_TRUE(h.find_text("Speed [km/h]"));

    w.zoom_request.reset();
    w.laps.clear();
    h.frames(2, f);
    ASSERT_TRUE(h.find_text("Run"));
    const auto* run = h.find_text("Run");
    h.click(run->x + 2, run->y + 4, f);
    EXPECT_EQ(w.zoom_request, (std::pair{0.0, 100.0}));
}

namespace {

class SampleReports : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto rec = recording::data::read_logger_csv(
            (std::filesystem::path(VELKOR_SOURCE_DIR) / "samples" / "sample_run.csv").string());
        ASSERT_TRUE(rec.has_value()) << rec.error();
        rec_ = new Recording(std::move(*rec));
        LapConfig cfg;
        cfg.gate = GateConfig{{47.18331336, 0.87456914}, {47.18311464, 0.87469286}};
        laps_ = new std::vector<Lap>(analysis::laps::compute_laps(*rec_, cfg, "gps_lat", "gps_lng"));
    }
    static void TearDownTestSuite() {
        delete rec_;
        delete laps_;
    }
    // A line 60 m long across the track where lap 2 is at time t.
    static Seg split_at(double t) {
        const TrackPoints tr = analysis::laps::gps_track(*rec_, "gps_lat", "gps_lng");
        const auto i = static_cast<std::size_t>(std::lower_bound(tr.times.begin(), tr.times.end(), t) -
                                                tr.times.begin());
        const auto [la, lo] = tr.points[i];
        const auto [lb, lob] = tr.points[i + 1];
        const double dx = (lob - lo) * std::cos(la * M_PI / 180.0), dy = lb - la;
        const double n = std::hypot(dx, dy), k = 0.00027;
        const double px = -dy / n * k / std::cos(la * M_PI / 180.0), py = dx / n * k;
        return {{la - py, lo - px}, {la + py, lo + px}};
    }
    static Recording* rec_;
    static std::vector<Lap>* laps_;
};
Recording* SampleReports::rec_ = nullptr;
std::vector<Lap>* SampleReports::laps_ = nullptr;

}  // namespace

TEST_F(SampleReports, ReportsGiveTheLapsAndCornersOfTheAnalysisCode) {
    const sys::ScopedLanguage en(sys::Lang::En);
    ASSERT_EQ(laps_->size(), 5u);
    const std::vector<Seg> splits{split_at(175.0), split_at(200.0)};
    const auto [lat, lng] = analysis::gps_accel::best_position_channels(*rec_);
    const auto sectors = analysis::laps::lap_sector_times(*rec_, *laps_, splits, lat, lng);
    auto window = [&](WindowKind k) {
        PlotWindow w = report(k, *rec_, {recording::data::channel_index(*rec_, "gps_speed_kmh").value()});
        w.laps = *laps_;
        w.lap_sectors = sectors;
        w.split_lines = splits;
        return w;
    };
    // Lap report: one row per lap, its duration as the laps code cut it; the best is lap 2.
    PlotWindow lw = window(WindowKind::LapReport);
    const LapReport lr = lap_report(lw, *rec_);
    ASSERT_EQ(lr.rows.size(), laps_->size());
    EXPECT_EQ(lr.sector_columns, 3u);
    for (std::size_t k = 0; k < lr.rows.size(); ++k)
        EXPECT_EQ(lr.rows[k].duration.text, number_cell((*laps_)[k].end - (*laps_)[k].start, 3));
    EXPECT_TRUE(lr.rows[2].duration.best);

    // Session statistics: the same best lap and theoretical best as the session code.
    std::vector<double> d;
    for (const Lap& l : *laps_) d.push_back(l.end - l.start);
    const auto st = analysis::session::lap_statistics(d, {0, 1, 2, 3, 4}, sectors, 107.0);
    PlotWindow sw = window(WindowKind::SessionStats);
    const SessionStats ss = session_stats(sw, *rec_);
    EXPECT_EQ(ss.figures[0].value, app::format_lap_time(st.best) + "   (Lap 2)");
    ASSERT_TRUE(st.ideal);
    EXPECT_NE(ss.figures[1].value, "—");
    EXPECT_EQ(ss.sectors.size(), 3u);

    // Corner report on lap 2 (the cursor is in it): the corners the corner code finds on it.
    PlotWindow cw = window(WindowKind::CornerReport);
    const auto sources = report_sources(cw.laps, *rec_, 160.0, {}, false, hl, plain);
    const CornerCache& cc = corner_rows_cached(cw, *rec_, sources);
    const auto profile =
        analysis::corners::lap_gps_profile(*rec_, (*laps_)[2].start, (*laps_)[2].end, lat, lng);
    ASSERT_TRUE(profile);
    const auto speed = analysis::corners::speed_channel_kmh(*rec_);
    const auto found = analysis::corners::segment_corners(*profile, speed ? &*speed : nullptr, cw.corner_cfg);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(cc.rows.size(), found.size());
    EXPECT_EQ(corner_count(cc.rows), found.back().number);
    for (const CornerRow& r : cc.rows) EXPECT_TRUE(r.first_of_corner && !r.follow_up);

    // Delta report, lap 2 (the fastest) against the fastest other lap, the reference: the segments
    // add up to the reference's lap time, and the last cumulative delta is lap 2's time less it.
    PlotWindow dw = window(WindowKind::DeltaReport);
    const auto dsrc = report_sources(dw.laps, *rec_, 160.0, {}, true, hl, plain);
    ASSERT_EQ(dsrc.size(), 2u);
    const DeltaCache* first = &delta_rows_cached(dw, *rec_, dsrc);
    ASSERT_EQ(first->rows.size(), 3u);
    EXPECT_EQ(first->rows[0].name, "S1");
    EXPECT_EQ(first->reference, 1u);
    std::size_t other = 0;  // the fastest lap but lap 2
    for (std::size_t i = 1; i < d.size(); ++i)
        if (i != 2 && (other == 2 || d[i] < d[other])) other = i;
    EXPECT_NEAR(first->total, d[other], 1e-9);
    EXPECT_NEAR(first->rows.back().deltas[0].second, d[2] - d[other], 1e-9);
    EXPECT_LT(first->rows.back().deltas[0].second, 0.0) << "the fastest lap gains";
    // The cursor in the in-lap: measured against the best lap, its loss reads as a loss.
    {
        const auto in_src = report_sources(dw.laps, *rec_, (*laps_)[4].start + 1.0, {}, true, hl, plain);
        const DeltaCache in = compute_delta(delta_key(dw, *rec_, in_src), *rec_);
        ASSERT_FALSE(in.rows.empty());
        EXPECT_NEAR(in.total, d[2], 1e-9);
        // The in-lap leaves the track before the reference's end: its last known cumulative delta.
        double cum = std::nan("");
        for (const DeltaRow& row : in.rows)
            if (std::isfinite(row.deltas[0].second)) cum = row.deltas[0].second;
        ASSERT_TRUE(std::isfinite(cum));
        EXPECT_GT(cum, 0.0);
        EXPECT_EQ(delta_colour_index(cum), 47) << "a loss";
    }
    // The same key reuses the rows; Step mode cuts every 300 m with the rest named "fin".
    EXPECT_EQ(&delta_rows_cached(dw, *rec_, dsrc), first);
    dw.seg_mode = SegMode::Step;
    dw.seg_step_m = 300.0;
    const DeltaCache& steps = delta_rows_cached(dw, *rec_, dsrc);
    ASSERT_GE(steps.rows.size(), 7u);
    EXPECT_EQ(steps.rows[0].name, "300 m");
    EXPECT_EQ(steps.rows.back().name, "fin");
    // A calibration edit of a position channel is another key.
    const DeltaCache* before = dw.delta_cache.get();
    Recording edited = *rec_;
    edited.channels[*recording::data::channel_index(edited, "gps_speed_kmh")].cal =
        ChannelCal{2.0, 0.0, "km/h"};
    delta_rows_cached(dw, edited, report_sources(dw.laps, edited, 160.0, {}, true, hl, plain));
    EXPECT_NE(dw.delta_cache.get(), before);
}

// The corner report's count of corners, "N corners", is drawn whole on one line at every tile
// width: after the settings when they leave it room, else below them.
TEST_F(SampleReports, CornerCountIsDrawnWholeAtEveryWidth) {
    for (const sys::Lang lang : {sys::Lang::En, sys::Lang::Fr}) {
        const sys::ScopedLanguage in(lang);
        PlotWindow w = report(WindowKind::CornerReport, *rec_,
                              {recording::data::channel_index(*rec_, "gps_speed_kmh").value()});
        w.laps = *laps_;
        const auto sources = report_sources(w.laps, *rec_, 160.0, {}, false, hl, plain);
        const std::size_t n = corner_count(corner_rows_cached(w, *rec_, sources).rows);
        ASSERT_GT(n, 0u);
        const std::string count = std::to_string(n) + (lang == sys::Lang::En ? " corners" : " virages");
        for (float width = 200.0f; width <= 700.0f; width += 5.0f) {
            SCOPED_TRACE(width);
            tarsk_test::Harness h({}, {1000, 600});
            auto f = [&] {
                ImGui::SetNextWindowPos({0, 0});
                ImGui::SetNextWindowSize({width, 500});
                ImGui::Begin("##r", nullptr, ImGuiWindowFlags_NoDecoration);
                corner_report_ui(w, *rec_, 160.0, {});
                ImGui::End();
            };
            h.frames(2, f);
            const tarsk::paint::DrawnText* drawn = h.find_text(count);
            ASSERT_NE(drawn, nullptr) << "the count drawn whole";
            EXPECT_LE(drawn->x + ImGui::CalcTextSize(count.c_str()).x, width);
        }
    }
}

TEST_F(SampleReports, SectorSlotsStayInTheirColumns) {
    // The second split lies past the end of the track's lap 4 crossing window: cut lap 4 short.
    const std::vector<Seg> splits{split_at(200.0), split_at(175.0)};  // listed out of track order
    std::vector<Lap> laps = *laps_;
    laps[3].end = laps[3].start + 20.0;  // crosses neither line
    const auto s = analysis::laps::lap_sector_times(*rec_, laps, splits, "gps_lat", "gps_lng");
    for (const auto& lap : s) EXPECT_EQ(lap.size(), 3u);
    // Lap 2: 175 s then 200 s, in track order whatever the list order.
    EXPECT_NEAR(s[2][0], 175.0 - laps[2].start, 0.2);
    EXPECT_NEAR(s[2][1], 25.0, 0.2);
    EXPECT_TRUE(std::isnan(s[3][0]) && std::isnan(s[3][1]) && std::isnan(s[3][2]));
    const auto st = analysis::session::lap_statistics({66, 65, 65.5, 20, 90}, {}, s, 107.0);
    ASSERT_EQ(st.best_sectors.size(), 3u);
    for (const auto& b : st.best_sectors) ASSERT_TRUE(b);
    EXPECT_NE(st.best_sectors[0]->second, 4u);  // never the cut lap's mixed sectors
}

// The rows are measured against the delta reference of compare mode when it is usable, else the
// first usable source.
TEST(ReportSources, ReferenceIsTheFlaggedUsableSourceElseTheFirstUsable) {
    struct Case {
        std::vector<bool> flagged, usable;
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        {{false, false, false}, {true, true, true}, 0},  {{false, false, true}, {true, true, true}, 2},
        {{false, false, true}, {false, true, false}, 1},  // the flagged one has no GPS track
        {{true, false}, {false, false}, std::nullopt},   {{}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<ReportSource> s(c.flagged.size());
        for (std::size_t i = 0; i < s.size(); ++i) s[i].reference = c.flagged[i];
        EXPECT_EQ(reference_source(s, [&](std::size_t i) { return bool(c.usable[i]); }), c.expected);
    }
}

// In a narrow tile the session summary's values end in "…" inside the tile instead of running
// past its edge; a wide tile shows them whole.
TEST(ReportUi, SessionSummaryValuesFitANarrowTile) {
    const sys::ScopedLanguage en(sys::Lang::En);
    Recording rec = ramp();
    rec.channels[0].name = "gps_speed_kmh";
    PlotWindow w = report(WindowKind::SessionStats, rec);
    const std::string best = "1:40.000   (File)";  // no laps: the whole file
    for (const float width : {900.0f, 230.0f}) {
        tarsk_test::Harness h({}, {1000, 600});
        auto f = [&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({width, 500});
            ImGui::Begin("##r", nullptr, ImGuiWindowFlags_NoDecoration);
            session_stats_ui(w, rec);
            ImGui::End();
        };
        h.frames(2, f);
        const tarsk::paint::DrawnText* value = nullptr;
        for (const auto& t : h.texts())
            if (t.text == best ||
                (t.text.ends_with("\u2026") && best.starts_with(t.text.substr(0, t.text.size() - 3))))
                value = &t;
        ASSERT_NE(value, nullptr) << width;
        const tarsk::paint::TextRun run{draw::mono_font(13.0f), value->text, {}};
        if (width > 500) {
            EXPECT_EQ(value->text, best);
        } else {
            EXPECT_LE(value->x + tarsk::paint::measure(run).x, width);
        }
    }
}

// The session summary's first row: the count of laps kept whole, on the label's line in a wide
// tile, on the next line from the tile's left edge in a narrow one.
TEST(ReportUi, SessionSummaryFirstRowKeepsItsLineAndItsCountWhole) {
    const sys::ScopedLanguage en(sys::Lang::En);
    Recording rec = ramp();
    PlotWindow w = report(WindowKind::SessionStats, rec);
    const std::string kept = session_stats(w, rec).kept;
    for (const float width : {900.0f, 150.0f}) {
        tarsk_test::Harness h({}, {1000, 600});
        ImVec2 padding{};
        auto f = [&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({width, 500});
            ImGui::Begin("##r", nullptr, ImGuiWindowFlags_NoDecoration);
            padding = ImGui::GetStyle().WindowPadding;
            session_stats_ui(w, rec);
            ImGui::End();
        };
        h.frames(2, f);
        const tarsk::paint::DrawnText *label = nullptr, *count = nullptr;
        for (const auto& t : h.texts()) {
            if (!label && t.text.starts_with("Laps kept")) label = &t;
            if (!count && t.text == kept) count = &t;
        }
        ASSERT_NE(label, nullptr) << width;
        ASSERT_NE(count, nullptr) << width << ": the count is drawn whole";
        if (width > 500) {
            EXPECT_NEAR(count->y, label->y, 0.5);
            EXPECT_GT(count->x, label->x);
        } else {
            EXPECT_GT(count->y, label->y) << "below the field";
            EXPECT_NEAR(count->x, padding.x, 0.5) << "from the tile's left edge";
        }
    }
}

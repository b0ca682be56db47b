// The delta report on laps round a circle at several GPS rates: every row, the last one and the
// TOTAL against the times the geometry gives, on a whole lap and on an in lap cut short.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/laps.hpp"
#include "circle_laps_fixture.hpp"
#include "plot_window/reports/rapport_delta.hpp"
#include "plot_window/reports/rapports.hpp"

using namespace plot_window;
using namespace plot_window::rapports;

namespace {

const Rgba8 hl{1, 2, 3, 255}, plain{4, 5, 6, 255};

struct Report {
    Recording rec;
    std::vector<Lap> laps;
    DeltaCache rows;
};

// The delta report, 200 m steps, of the lap under `cursor` against the best lap.
Report step_report(const circle_laps::Drive& d, double cursor) {
    Report r;
    r.rec = d.recording();
    LapConfig cfg;
    cfg.manual = {d.line(0), d.line(1), d.line(2)};
    r.laps = analysis::laps::compute_laps(r.rec, cfg, "gps_lat", "gps_lng");
    PlotWindow w(7, "delta", {}, YLayout{YLayout::Kind::Overlay});
    w.kind = WindowKind::DeltaReport;
    w.seg_mode = SegMode::Step;
    w.seg_step_m = 200.0;
    w.laps = r.laps;
    const auto sources = report_sources(r.laps, r.rec, cursor, {}, true, hl, plain);
    r.rows = compute_delta(delta_key(w, r.rec, sources), r.rec);
    return r;
}

}  // namespace

// The slower lap against the reference: at distance x from the line the slower lap is
// (slower − 1) × x / v_ref behind. Rows every 200 m, the rest of the lap in the last one; the
// TOTAL is the difference of the two lap times.
TEST(DeltaReportRates, WholeLapRowsAndTotalMatchTheGeometry) {
    for (double hz : circle_laps::kRates) {
        SCOPED_TRACE(hz);
        circle_laps::Drive d;
        d.hz = hz;
        const Report r = step_report(d, 0.5 * (d.line(1) + d.line(2)));
        ASSERT_EQ(r.laps.size(), 4u);
        ASSERT_EQ(r.rows.reference, 1u) << "the reference lap is the best one";
        const double len = d.length();
        ASSERT_EQ(r.rows.rows.size(), 7u);  // 200 … 1200 m, then the last 54.5–56.6 m
        const double k = d.slower - 1.0;
        // Distances run along the fixes' chords: each spans θ = v / (hz × R) of the circle and is
        // 2R sin(θ/2) long, so the reference covers c = sin(θ/2) / (θ/2) metres of path a metre.
        const double half = d.v_ref / (hz * d.radius) / 2.0, c = std::sin(half) / half;
        double total_ref = 0.0;
        for (std::size_t i = 0; i < r.rows.rows.size(); ++i) {
            const DeltaRow& row = r.rows.rows[i];
            SCOPED_TRACE(row.name);
            const double from = 200.0 * static_cast<double>(i);
            const double to = std::min(200.0 * static_cast<double>(i + 1), c * len);
            ASSERT_EQ(row.deltas.size(), 1u);
            EXPECT_NEAR(row.ref_time, (to - from) / (c * d.v_ref), 1e-3);
            EXPECT_NEAR(row.deltas[0].first, k * (to - from) / d.v_ref, 0.01);
            EXPECT_NEAR(row.deltas[0].second, k * to / d.v_ref, 0.01);
            ASSERT_TRUE(row.range);
            EXPECT_NEAR(row.range->first, d.line(0) + from / (c * d.v_ref), 1e-3);
            EXPECT_NEAR(row.range->second, d.line(0) + to / (c * d.v_ref), 1e-3);
            total_ref += row.ref_time;
        }
        EXPECT_EQ(r.rows.rows.back().name, "fin");
        // The last row closes at the line: the lap times themselves.
        const double ref_lap = len / d.v_ref, slow_lap = len / d.v_slow();
        EXPECT_NEAR(r.rows.total, ref_lap, 1e-6);
        EXPECT_NEAR(total_ref, ref_lap, 1e-6);
        EXPECT_NEAR(r.rows.rows.back().deltas[0].second, slow_lap - ref_lap, 1e-6);
    }
}

// The in lap runs about 12 s past the line: its 200 and 400 m rows are measured, the rows past
// its last fix are "—".
TEST(DeltaReportRates, InLapCutShortEndsWhereItsTrackEnds) {
    for (double hz : circle_laps::kRates) {
        SCOPED_TRACE(hz);
        circle_laps::Drive d;
        d.hz = hz;
        d.in_s = 12.0;
        const Report r = step_report(d, d.line(2) + 3.0);
        ASSERT_EQ(r.rows.reference, 1u);
        ASSERT_EQ(r.rows.rows.size(), 7u);
        const double reach = (r.rec.time.back() - d.line(2)) * d.v_slow();  // the last fix, ~450–470 m
        std::size_t measured = 0;
        for (std::size_t i = 0; i < r.rows.rows.size(); ++i) {
            const double to = 200.0 * static_cast<double>(i + 1);
            measured += to <= reach - 1.0;
            const double cum = r.rows.rows[i].deltas[0].second;
            if (to <= reach - 1.0)
                EXPECT_NEAR(cum, (d.slower - 1.0) * to / d.v_ref, 0.01) << r.rows.rows[i].name;
            else
                EXPECT_TRUE(std::isnan(cum)) << r.rows.rows[i].name;
        }
        EXPECT_EQ(measured, 2u);
    }
}

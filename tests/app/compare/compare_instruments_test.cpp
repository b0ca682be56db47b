// Compare mode in the instruments and reports, headless: a lap of the sample against the same lap
// of a shorter copy with a GPS dropout, both drawn by App::update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/compare/comparaison.hpp"
#include "app/compare/compare_fixture.hpp"
#include "app/home_fixture.hpp"
#include "app/laps/barre_tours.hpp"
#include "app/lecture.hpp"
#include "app/mod.hpp"
#include "app/start_up.hpp"
#include "plot_window/frame.hpp"
#include "plot_window/reports/rapport_delta.hpp"
#include "plot_window/reports/rapport_virages.hpp"
#include "plot_window/sources.hpp"
#include "recording/data.hpp"
#include "source_paths.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"

namespace fs = std::filesystem;
using app::CompareKey;
using plot_window::CompareOverlay;
using plot_window::PlotWindow;

namespace {

constexpr double GAP_FROM = 20.0, GAP_TO = 23.0;  // s into lap 2: no GPS in the copy

// The sample's channels, 3 % slower on speed, cut 40 s after lap 2 starts (so shorter than the
// sample and ending inside lap 2) and without any GPS sample for 3 s of that lap.
Recording short_copy(const Recording& rec, const Lap& lap2) {
    Recording c = rec;
    c.source = "/nowhere/short.csv";
    std::erase_if(c.channels, [](const Channel& ch) { return ch.is_virtual; });
    const double cut = lap2.start + 40.0;
    const auto n =
        static_cast<std::size_t>(std::lower_bound(c.time.begin(), c.time.end(), cut) - c.time.begin());
    c.time.resize(n);
    for (Channel& ch : c.channels) {
        if (ch.times) {
            std::vector<double> t, v;
            std::size_t i = 0;
            for (; i < ch.times->size() && (*ch.times)[i] < cut; ++i)
                t.push_back((*ch.times)[i]), v.push_back(ch.values[i]);
            // A missing sample where the copy is cut: its columns have no value past their end.
            if (i < ch.times->size()) t.push_back((*ch.times)[i]), v.push_back(NAN);
            ch.times = std::move(t);
            ch.values = std::move(v);
        } else {
            ch.values.resize(n);
        }
        const bool gps = ch.name.rfind("gps_", 0) == 0;
        const std::vector<double>& t = c.times_of(ch);
        for (std::size_t i = 0; i < ch.values.size(); ++i) {
            if (gps && t[i] >= lap2.start + GAP_FROM && t[i] <= lap2.start + GAP_TO) ch.values[i] = NAN;
            if (ch.name == "gps_speed_kmh") ch.values[i] *= 0.97;
        }
    }
    return c;
}

// The nearest finite sample within 0.3 s (three GPS intervals), as a reader of the column sees it.
double speed_near(const Recording& r, double t) {
    const Channel& ch = r.channels[*recording::data::channel_index_exact(r, "gps_speed_kmh")];
    const std::vector<double>& times = r.times_of(ch);
    double best = NAN, dist = 0.3;
    for (std::size_t i = 0; i < ch.values.size(); ++i)
        if (std::isfinite(ch.values[i]) && std::abs(times[i] - t) <= dist)
            dist = std::abs(times[i] - t), best = ch.values[i];
    return best;
}

class CompareInstrumentsTest : public app_test::CompareFixture {
  protected:
    void SetUp() override {
        CompareFixture::SetUp();
        if (HasFatalFailure()) return;
        sys::set_language(sys::Lang::En);
        a->lang = sys::Lang::En;
        a->finish_compare_add("/nowhere/short.csv", app::OpenedFile{short_copy(*a->session, a->laps[2])});
        ASSERT_EQ(a->compare_files.size(), 1u);
        ASSERT_GE(a->compare_files[0].laps.size(), 2u);
    }
    PlotWindow& window(WindowKind kind, std::vector<std::string> names) {
        PlotWindow& w = add_window(names, "w");
        w.kind = kind;
        return w;
    }
    PlotWindow& by_kind(WindowKind kind) {
        return *std::find_if(a->windows.begin(), a->windows.end(),
                             [&](const PlotWindow& w) { return w.kind == kind; });
    }
    // Texts drawn in the last frame that contain `part`.
    std::vector<tarsk::paint::DrawnText> texts_with(const std::string& part) const {
        std::vector<tarsk::paint::DrawnText> out;
        for (const auto& t : h.texts())
            if (t.text.find(part) != std::string::npos) out.push_back(t);
        return out;
    }
    // The lap of the copy that spans the current recording's lap 2 (the copy keeps the sample's times).
    std::size_t copy_lap() const {
        const auto& laps = a->compare_files[0].laps;
        for (std::size_t i = 0; i < laps.size(); ++i)
            if (std::abs(laps[i].start - a->laps[2].start) < 0.5) return i;
        return laps.size();
    }
};

TEST_F(CompareInstrumentsTest, GaugesAndValuesReadEverySourceAtTheMappedCursor) {
    const std::size_t lap = copy_lap();
    ASSERT_LT(lap, a->compare_files[0].laps.size());
    window(WindowKind::Value, {"gps_speed_kmh"});
    window(WindowKind::Gauge, {"gps_speed_kmh"});
    a->toggle_compared(CompareKey{std::nullopt, 2});
    a->toggle_compared(CompareKey{0, lap});
    a->compare_list[1].offset = 0.4;
    const std::vector<CompareOverlay> overlays = a->compare_overlays();
    ASSERT_EQ(overlays.size(), 2u);
    const Recording* recs[] = {&*a->session, &a->compare_files[0].recording};

    struct Case {
        double cursor;        // lap-relative
        bool copy_has_value;  // false: inside the copy's dropout or past its end
    };
    const Case cases[] = {{10.0, true}, {GAP_FROM + 1.5, false}, {30.05, true}, {55.0, false}};
    frames(2);  // the tiles take their widths, which the value line is fitted to
    for (const Case& c : cases) {
        a->cursor = c.cursor;
        frames(2);
        const auto& ov0 = overlays[0];
        const auto& ov1 = overlays[1];
        const double v0 = speed_near(*recs[0], ov0.map_time(c.cursor));
        const double v1 = speed_near(*recs[1], ov1.map_time(c.cursor));
        ASSERT_TRUE(std::isfinite(v0)) << c.cursor;
        EXPECT_EQ(std::isfinite(v1), c.copy_has_value) << c.cursor;
        // Value display: one secondary line with every source that has a value, in list order.
        std::string line = ov0.label + " : " + sys::base::fixed(v0, 3);
        if (c.copy_has_value) line += "   " + ov1.label + " : " + sys::base::fixed(v1, 3);
        EXPECT_FALSE(texts_with(line).empty()) << c.cursor << " " << line;
        if (!c.copy_has_value) {
            EXPECT_TRUE(texts_with(ov1.label + " : ").empty()) << c.cursor;
        }
        // Its big digits read the current recording through its own overlay, not at the raw cursor.
        bool digits = false;
        for (const auto& t : texts_with(sys::base::fixed(v0, 3)))
            digits |= t.colour == tarsk::Rgba{200, 100, 50, 255};
        EXPECT_TRUE(digits) << c.cursor;
        // Gauge: one value line per source in its colour, "—" for the missing one.
        const std::string shown[] = {sys::base::fixed(v0, 3),
                                     c.copy_has_value ? sys::base::fixed(v1, 3) : "—"};
        for (std::size_t k = 0; k < 2; ++k) {
            const tarsk::Rgba col{overlays[k].colour[0], overlays[k].colour[1], overlays[k].colour[2],
                                  overlays[k].colour[3]};
            bool found = false;
            for (const auto& t : texts_with(shown[k])) found |= t.colour == col;
            EXPECT_TRUE(found) << c.cursor << " source " << k << " " << shown[k];
        }
    }

    // The compared file removed: its values leave both windows on the next frame.
    a->cursor = 10.0;
    a->remove_compared_file(0);
    frames(2);
    EXPECT_TRUE(texts_with(overlays[1].label).empty());
    EXPECT_FALSE(texts_with(overlays[0].label + " : ").empty());
}

TEST_F(CompareInstrumentsTest, DeltaAndCornerReportsFollowTheListAndItsReference) {
    const std::size_t lap = copy_lap();
    window(WindowKind::DeltaReport, {});
    window(WindowKind::CornerReport, {});
    by_kind(WindowKind::DeltaReport).seg_mode = SegMode::Step;
    by_kind(WindowKind::DeltaReport).seg_step_m = 200.0;
    a->toggle_compared(CompareKey{std::nullopt, 2});
    a->toggle_compared(CompareKey{std::nullopt, 3});
    a->delta_ref_mode = app::DeltaRefMode::First;
    frames(3);
    const auto overlays = a->compare_overlays();
    ASSERT_EQ(overlays.size(), 2u);
    auto delta = [&]() { return by_kind(WindowKind::DeltaReport).delta_cache; };
    auto corner = [&]() { return by_kind(WindowKind::CornerReport).corner_cache; };
    ASSERT_TRUE(delta() && corner());
    ASSERT_EQ(delta()->key.sources.size(), 2u);
    ASSERT_FALSE(delta()->rows.empty());
    EXPECT_EQ(delta()->reference, std::optional<std::size_t>(0));
    EXPECT_EQ(delta()->key.sources[0].label, overlays[0].label);
    EXPECT_EQ(delta()->key.sources[1].label, overlays[1].label);
    const std::uint64_t corners = plot_window::rapports::corner_count(corner()->rows);
    ASSERT_GT(corners, 3u);
    EXPECT_EQ(corner()->rows.size(), 2 * corners);  // both full laps cover every corner
    EXPECT_FALSE(texts_with("réf").empty());

    // The chosen reference heads the delta table and opens every corner.
    a->delta_ref_mode = app::DeltaRefMode::Chosen;
    a->chosen_delta_ref = CompareKey{std::nullopt, 3};
    frames(3);
    EXPECT_EQ(delta()->reference, std::optional<std::size_t>(1));
    for (const auto& row : corner()->rows) EXPECT_EQ(row.follow_up, row.source != 1);

    // A third source, the short lap: a pair of columns that ends in "—" past its end, and rows
    // only under the corners it reaches.
    a->toggle_compared(CompareKey{0, lap});
    frames(3);
    ASSERT_EQ(delta()->key.sources.size(), 3u);
    const auto& last = delta()->rows.back();
    ASSERT_EQ(last.deltas.size(), 2u);
    EXPECT_TRUE(std::isfinite(delta()->rows.front().deltas[1].second));
    EXPECT_TRUE(std::isnan(last.deltas[1].second));
    std::size_t short_rows = 0;
    for (const auto& row : corner()->rows) short_rows += row.source == 2;
    EXPECT_GT(short_rows, 0u);
    EXPECT_LT(short_rows, corners);

    // Removing the file drops its source at once; its offset moves the cache key too.
    a->compare_list[2].offset = 1.0;
    const auto before = delta();
    frames(2);
    EXPECT_NE(delta(), before);
    a->remove_compared_file(0);
    frames(2);
    EXPECT_EQ(delta()->key.sources.size(), 2u);
    EXPECT_EQ(corner()->key.sources.size(), 2u);
    for (const auto& row : corner()->rows) EXPECT_LT(row.source, 2u);
}

TEST_F(CompareInstrumentsTest, SingleRecordingWindowsCrossThroughTheCurrentOverlay) {
    // The numeric table shows the current recording: in compare mode the lap-relative cursor
    // lands on the current lap's time, and a report row zooms the graphs on lap-relative X.
    PlotWindow& table = window(WindowKind::Table, {"gps_speed_kmh"});
    table.table_hz = 10.0;
    window(WindowKind::LapReport, {"gps_speed_kmh"});
    a->toggle_compared(CompareKey{0, copy_lap()});
    a->toggle_compared(CompareKey{std::nullopt, 2});
    a->compare_list[1].offset = 0.5;
    frames(2);
    const auto overlays = a->compare_overlays();
    const CompareOverlay* here = plot_window::current_overlay(overlays, *a->session);
    ASSERT_TRUE(here);
    EXPECT_EQ(here->label, overlays[1].label);
    a->cursor = 12.0;
    frames(2);
    const double t = here->map_time(12.0);
    const double start = a->session->time.front();
    const double row_time = start + std::round((t - start) * 10.0) / 10.0;
    const tarsk::Rgba highlight = tarsk::theme::current_palette().colours[42];
    bool found = false;
    for (const auto& x : texts_with(sys::base::fixed(row_time, 2))) found |= x.colour == highlight;
    EXPECT_TRUE(found) << row_time;
    // Lap 2 of the current recording in lap-relative X, through the overlay; lap 4 is not compared.
    const auto z2 = app::display_span(*a, a->laps[2].start, a->laps[2].end);
    ASSERT_TRUE(z2);
    EXPECT_NEAR(z2->first, 0.5, 1e-9);
    EXPECT_NEAR(z2->second, a->laps[2].end - a->laps[2].start + 0.5, 1e-9);
    EXPECT_FALSE(app::display_span(*a, a->laps[4].start, a->laps[4].end));
}

}  // namespace

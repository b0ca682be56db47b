// Row builders of the tool windows.
#include "app/widgets/lignes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

// Covers three independent builders: the running sum, the palette entries paired with their
// actions, and the lap rows.
TEST(Rows, SumsLabelsAndPaletteIds) {
    const std::vector<double> v{1, 2, 3};
    // The start value is added to the first element already: 10+1, then +2, then +3. An empty
    // input gives an empty result, not the start value.
    EXPECT_EQ(app::running_sum_from(v, 10), (std::vector<double>{11, 13, 16}));
    EXPECT_TRUE(app::running_sum_from({}, 10).empty());

    std::vector<tarsk::PaletteCommand> cmds;
    std::vector<std::function<void()>> actions;
    int ran = -1;
    app::push_entry_with_numeric_id(cmds, actions, tarsk::PaletteCommand::make("open", "x", "Zeta"),
                                    std::function<void()>([&] { ran = 0; }));
    app::push_entry_with_numeric_id(cmds, actions, tarsk::PaletteCommand::make("open", "x", "Alpha"),
                                    std::function<void()>([&] { ran = 1; }));
    // An entry's id is the index of its action in the parallel vector, so the two must grow
    // together; running actions[1] must set ran to 1.
    EXPECT_EQ(cmds[0].id, "0");
    EXPECT_EQ(cmds[1].id, "1");
    actions[1]();
    EXPECT_EQ(ran, 1);

    const std::vector<Lap> laps{{1, 0, 70, false}, {2, 70, 150, false}, {3, 150, 200, false}};
    const auto rows = app::lap_labels_and_durations(laps, laps.size());
    ASSERT_EQ(rows.size(), 3u);
    // The first and last laps are named OUT and IN, and the laps between are renumbered from 1:
    // lap 2 becomes "1" and lasts 150 - 70 = 80.
    EXPECT_EQ(rows[0], (std::pair<std::string, double>{"OUT", 70}));
    EXPECT_EQ(rows[1], (std::pair<std::string, double>{"1", 80}));
    EXPECT_EQ(rows[2], (std::pair<std::string, double>{"IN", 50}));
}

TEST(Rows, Circuits) {
    Circuit c;
    c.name = "Lédenon";
    c.finish = Seg{};
    c.splits.resize(3);
    Circuit d;
    d.name = "Kart";
    const std::vector<Circuit> lib{c, d};
    // The finish is mentioned when the circuit has one; the split count appears even at zero.
    EXPECT_EQ(app::circuit_row(lib),
              (std::vector<std::string>{"Lédenon  (3 split(s) \u00b7 arrivée)", "Kart  (0 split(s))"}));
}

TEST(Rows, PointsInSpansGgPointsAndLapLists) {
    const std::vector<double> times{0, 1, 2, 3, 4};
    const std::vector<std::pair<double, double>> pts{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
    const std::vector<std::pair<double, double>> spans{{1, 3}, {3.5, 10}, {7, 8}};
    const auto got = app::points_in_spans(spans, times, pts);
    // One list comes back per span, in span order, even when no time falls inside. Both ends
    // count: span 1 to 3 takes the points at 1, 2 and 3, while 3.5 to 10 takes just the one at 4.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (std::vector<std::pair<double, double>>{{1, 1}, {2, 2}, {3, 3}}));
    EXPECT_EQ(got[1], (std::vector<std::pair<double, double>>{{4, 4}}));
    EXPECT_TRUE(got[2].empty());
    const std::vector<std::pair<double, double>> short_pts{{0, 0}, {1, 1}};
    EXPECT_TRUE(app::points_in_spans(spans, times, short_pts)[0].empty()) << "fewer points than times";

    const std::vector<std::pair<double, double>> g{{0.5, 0.25}, {3, -4}};
    // A maximum of 2 over a radius of 100 makes 50 pixels per unit around the centre 200,200. So
    // 0.5 gives x = 225, and 0.25 gives y = 187.5 because y grows downwards. For 3 and -4 each
    // axis is limited to 2, giving 300,300.
    const auto p = app::gg_points(g, 2.0, 100, {200, 200});
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0], (std::array<float, 2>{225, 187.5f}));
    EXPECT_EQ(p[1], (std::array<float, 2>{300, 300})) << "beyond the maximum: on the edge, same side";
    // A zero or NaN maximum cannot serve as a scale, so no points come back.
    EXPECT_TRUE(app::gg_points(g, 0.0, 100, {0, 0}).empty());
    EXPECT_TRUE(app::gg_points(g, std::nan(""), 100, {0, 0}).empty());

    const std::vector<std::vector<double>> per_lap{{1, 2}, {3}};
    const std::vector<std::size_t> sel{1, 5, 0};
    // Lists follow the selection's order, and index 5, beyond the laps, yields an empty list so
    // that positions still match the selection.
    EXPECT_EQ(app::lap_value_lists(sel, per_lap), (std::vector<std::vector<double>>{{3}, {}, {1, 2}}));
}

TEST(Rows, BestSplitsAndCuts) {
    // Laps 1 (out) and 4 (in) never count; lap 3 has an incomplete split list.
    const std::vector<Lap> laps{{1, 0, 1, false}, {2, 1, 2, false}, {3, 2, 3, false}, {4, 3, 4, false}};
    const std::vector<std::vector<double>> splits{{1, 1}, {30, -1}, {20}, {5, 5}};
    // Lap 2 alone qualifies: lap 3 has one split where two are asked for, so its 20 does not beat
    // 30. For the second split lap 2 holds -1, which is not a time, and the result stays infinite.
    const auto best = app::best_split_times(laps, splits, 2);
    ASSERT_EQ(best.size(), 2u);
    EXPECT_EQ(best[0], 30);
    EXPECT_TRUE(std::isinf(best[1])) << "no positive time";
}

// The track as a view draws it: the simplification's weights against a plain Douglas–Peucker pass
// written here, the bound every kept level holds, and the cut of the drawn lines to a view checked
// pixel by pixel against the whole track.
#include "map/track_levels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <tuple>

#include "map/slippy.hpp"

namespace {

using Unit = std::vector<std::array<double, 2>>;

double seg_dist(const std::array<double, 2>& p, const std::array<double, 2>& a,
                const std::array<double, 2>& b) {
    const double dx = b[0] - a[0], dy = b[1] - a[1], l2 = dx * dx + dy * dy;
    const double t = l2 > 0 ? std::clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / l2, 0.0, 1.0) : 0.0;
    return std::hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy);
}

// The textbook recursion: the farthest point from the segment (the first of equals) kept when
// farther than `tol`, both halves done again.
void plain_pass(const Unit& u, std::size_t a, std::size_t b, double tol, std::set<std::size_t>& kept) {
    if (b < a + 2) return;
    std::size_t far = a + 1;
    double best = -1;
    for (std::size_t k = a + 1; k < b; ++k)
        if (const double d = seg_dist(u[k], u[a], u[b]); d > best) best = d, far = k;
    if (best <= tol) return;
    kept.insert(far);
    plain_pass(u, a, far, tol, kept);
    plain_pass(u, far, b, tol, kept);
}

// Laps of an oval about 1.2 km round at latitude 47, each a little off the one before, with the
// receiver's noise: `per_lap` fixes a lap.
Unit laps(std::size_t n, std::size_t per_lap, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.3);  // metres
    Unit u;
    const double m = 1.0 / (40075016.0 * std::cos(47.0 * M_PI / 180.0));  // Mercator units a metre
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(per_lap);
        const double r = 1.0 + 0.15 * std::sin(3 * a) + 0.004 * std::sin(a / 37.0);
        const double east = 250.0 * r * std::cos(a) + noise(rng),
                     north = 150.0 * r * std::sin(a) + noise(rng);
        u.push_back({map::slippy::mercator_x(0.869) + east * m, map::slippy::mercator_y(47.186) - north * m});
    }
    return u;
}

// The weights give the plain pass's output at every tolerance, the forced points kept always.
TEST(TrackLevels, WeightsGiveThePlainPassAtEveryTolerance) {
    const Unit u = laps(1000, 400, 3);
    const std::vector<std::uint32_t> forced{250, 251, 700};
    const std::vector<double> w = map::window::simplification_weights(u, forced);
    ASSERT_EQ(w.size(), u.size());
    for (int level : {10, 14, 16, 18, 20}) {
        const double tol = map::window::level_tolerance(level);
        std::set<std::size_t> kept{0, 250, 251, 700, 999};
        const std::size_t bounds[] = {0, 250, 251, 700, 999};
        for (int k = 0; k + 1 < 5; ++k) plain_pass(u, bounds[k], bounds[k + 1], tol, kept);
        std::set<std::size_t> weighed;
        for (std::size_t i = 0; i < w.size(); ++i)
            if (w[i] > tol) weighed.insert(i);
        EXPECT_EQ(weighed, kept) << level;
    }
    // A level's tolerance is a pixel at its zoom: 256 · 2^z pixels round the world.
    EXPECT_DOUBLE_EQ(map::window::level_tolerance(16), 1.0 / (256.0 * 65536.0));
    EXPECT_EQ(map::window::level_of_zoom(15.0), 15);
    EXPECT_EQ(map::window::level_of_zoom(15.25), 16);
    EXPECT_EQ(map::window::level_of_zoom(99.0), map::window::kTrackLevels - 1);
}

// On a long track (its pieces weighed apart) every point lies within the level's tolerance of the
// segment between the kept points around it, and the coarse levels keep few points.
TEST(TrackLevels, EveryPointWithinTheToleranceOfItsKeptSegment) {
    const Unit u = laps(72000, 1800, 5);
    map::window::TrackLevels levels;
    levels.prepare(u, 1, {});
    for (int level : {14, 16, 19}) {
        const std::vector<std::uint32_t>& kept = levels.level(level);
        ASSERT_GE(kept.size(), 2u);
        EXPECT_EQ(kept.front(), 0u);
        EXPECT_EQ(kept.back(), u.size() - 1);
        const double tol = map::window::level_tolerance(level);
        double worst = 0;
        for (std::size_t k = 0; k + 1 < kept.size(); ++k)
            for (std::size_t i = kept[k] + 1; i < kept[k + 1]; ++i)
                worst = std::max(worst, seg_dist(u[i], u[kept[k]], u[kept[k + 1]]));
        EXPECT_LE(worst, tol * (1 + 1e-9)) << level;
        if (level == 16) {
            EXPECT_LT(kept.size(), u.size() / 4) << "a lap at 16 is some 2 000 pixels long";
        }
    }
    // The same track and forced points: not weighed again.
    const double* before = levels.weight.data();
    levels.prepare(u, 1, {});
    EXPECT_EQ(levels.weight.data(), before);
}

// The cut drawn beside the whole track, on the screen: every drawn point is a track point, every
// track point inside the view lies within a pixel of a drawn line of its own colour, and the lines
// drawn follow the view, not the track's length.
TEST(TrackLevels, CutLinesDrawTheWholeTrackWithinAPixel) {
    const Unit u = laps(36000, 1800, 9);
    struct View {
        double zoom;
        float w, h;
        double fx, fy;  // the view's centre, as a share of the track's box
    };
    const View views[] = {
        {15.6, 1200, 800, 0.5, 0.5}, {17.0, 900, 600, 0.8, 0.3}, {18.5, 640, 400, 0.1, 0.6}};
    double x0 = 1, x1 = 0, y0 = 1, y1 = 0;
    for (const auto& p : u)
        x0 = std::min(x0, p[0]), x1 = std::max(x1, p[0]), y0 = std::min(y0, p[1]), y1 = std::max(y1, p[1]);
    // Colours changing every 37 points; the stretches share their ends.
    std::vector<map::window::Stretch> stretches;
    std::vector<std::uint32_t> forced;
    for (std::size_t f = 0; f + 1 < u.size(); f += 37) {
        const std::size_t l = std::min(f + 37, u.size() - 1);
        stretches.push_back({f, l, static_cast<int>((f / 37) % 5)});
        forced.push_back(static_cast<std::uint32_t>(f));
        forced.push_back(static_cast<std::uint32_t>(l));
    }
    std::sort(forced.begin(), forced.end());
    forced.erase(std::unique(forced.begin(), forced.end()), forced.end());
    map::window::TrackLevels levels;
    levels.prepare(u, 1, forced);
    for (const View& v : views) {
        const double world = 256.0 * std::exp2(v.zoom);
        const double cx = (x0 + v.fx * (x1 - x0)) * world, cy = (y0 + v.fy * (y1 - y0)) * world;
        const map::window::UnitToScreen to{world, v.w * 0.5 - cx, v.h * 0.5 - cy};
        map::window::TrackCut cut;
        const std::array<float, 4> box{-v.w, -v.h, 2 * v.w, 2 * v.h};
        map::window::cut_stretches(levels.level(map::window::level_of_zoom(v.zoom)), u, stretches, to, box,
                                   cut);
        ASSERT_GT(cut.size(), 0u);
        // The drawn segments of each colour, in pixels from the track points themselves.
        struct Seg {
            double ax, ay, bx, by;
        };
        std::vector<std::vector<Seg>> by_tag(5);
        for (std::size_t k = 0; k < cut.size(); ++k) {
            ASSERT_GE(cut.end(k) - cut.starts[k], 2u);
            for (std::size_t i = cut.starts[k]; i + 1 < cut.end(k); ++i) {
                const std::uint32_t a = cut.indices[i], b = cut.indices[i + 1];
                ASSERT_LT(a, b);
                ASSERT_LT(b, u.size());
                by_tag[static_cast<std::size_t>(cut.tags[k])].push_back(
                    {u[a][0] * world - cx + v.w * 0.5, u[a][1] * world - cy + v.h * 0.5,
                     u[b][0] * world - cx + v.w * 0.5, u[b][1] * world - cy + v.h * 0.5});
            }
        }
        std::size_t inside = 0, off = 0;
        double worst = 0;
        for (const auto& s : stretches)
            for (std::size_t i = s.first; i <= s.last; ++i) {
                const double px = u[i][0] * world - cx + v.w * 0.5, py = u[i][1] * world - cy + v.h * 0.5;
                if (px < 0 || py < 0 || px > v.w || py > v.h) continue;
                ++inside;
                double best = INFINITY;
                for (const Seg& g : by_tag[static_cast<std::size_t>(s.tag)]) {
                    if (std::min(g.ax, g.bx) > px + 2 || std::max(g.ax, g.bx) < px - 2 ||
                        std::min(g.ay, g.by) > py + 2 || std::max(g.ay, g.by) < py - 2)
                        continue;
                    best = std::min(best, seg_dist({px, py}, {g.ax, g.ay}, {g.bx, g.by}));
                }
                worst = std::max(worst, std::min(best, 99.0));
                off += best > 1.0;
            }
        EXPECT_GT(inside, 1000u) << v.zoom;
        EXPECT_EQ(off, 0u) << v.zoom << " worst " << worst;
        EXPECT_LT(cut.indices.size(), u.size() / 2) << v.zoom;
    }
}

// Lines leaving the box: a segment reaching it is drawn with one more each side, the rest not.
TEST(TrackLevels, CutKeepsOneSegmentMoreEachSideOfTheBox) {
    Unit u;
    for (int i = 0; i <= 10; ++i) u.push_back({i * 10.0, (i % 2) * 10.0});  // a zigzag 100 wide
    const std::vector<std::uint32_t> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    map::window::TrackCut cut;
    map::window::cut_stretches(all, u, {{0, 10, 7}}, {1.0, 0.0, 0.0}, {42, 0, 48, 10}, cut);
    // Only segment 4–5 reaches x in [42, 48]: it and its neighbours 3–4 and 5–6.
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut.tags[0], 7);
    EXPECT_EQ(std::vector<std::uint32_t>(cut.indices.begin(), cut.indices.end()),
              (std::vector<std::uint32_t>{3, 4, 5, 6}));
    cut.clear();
    map::window::cut_stretches(all, u, {{0, 10, 0}}, {1.0, 0.0, 0.0}, {200, 0, 300, 10}, cut);
    EXPECT_EQ(cut.size(), 0u);
}

// Laps lying over each other: the earlier parts that a later one covers are left out, the rest
// kept. On hand geometry in cells one unit wide.
std::vector<std::uint32_t> all_points(std::size_t n) {
    std::vector<std::uint32_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint32_t>(i);
    return v;
}
Unit circle_laps(std::size_t laps, std::size_t per_lap, const std::vector<double>& radii) {
    Unit u;
    for (std::size_t l = 0; l < laps; ++l)
        for (std::size_t i = 0; i < per_lap; ++i) {
            const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(per_lap);
            const double r = radii[l % radii.size()];
            u.push_back({1000.3 + r * std::cos(a), 1000.7 + r * std::sin(a)});
        }
    u.push_back(u[u.size() - per_lap]);  // back to the last lap's start
    return u;
}

TEST(TrackLevels, LapsCoveredByLaterOnesAreLeftOut) {
    // Five laps through the same points: the last one alone is drawn, every segment of it.
    {
        const Unit u = circle_laps(5, 60, {200.0});
        const std::vector<char> hidden = map::window::hidden_segments(all_points(u.size()), u, 1.0);
        ASSERT_EQ(hidden.size(), u.size() - 1);
        for (std::size_t k = 0; k < hidden.size(); ++k)
            EXPECT_EQ(hidden[k] != 0, k < 4 * 60) << "segment " << k;
        // The cut draws the last lap's 61 points, as one line.
        map::window::TrackCut cut;
        map::window::cut_stretches(all_points(u.size()), u, {{0, u.size() - 1, 3}}, {1.0, 0.0, 0.0},
                                   {0, 0, 2000, 2000}, cut, hidden);
        ASSERT_EQ(cut.size(), 1u);
        EXPECT_EQ(cut.indices.front(), 4u * 60);
        EXPECT_EQ(cut.indices.size(), 61u);
    }
    // Laps 5 cells apart (a lap 2.5 pixels wide at the coarsest zoom of its level) are all kept.
    {
        const Unit u = circle_laps(4, 90, {200.0, 205.0, 210.0, 215.0});
        const std::vector<char> hidden = map::window::hidden_segments(all_points(u.size()), u, 1.0);
        EXPECT_EQ(std::count(hidden.begin(), hidden.end(), 1), 0);
    }
    // A lap along the bottom then up the right side, a later one along the bottom then down: the
    // first's bottom is left out, its side kept, as are the jump between them and the later lap.
    {
        const Unit u{{10.5, 10.5}, {60.5, 10.5}, {110.5, 10.5}, {110.5, 60.5}, {110.5, 110.5},
                     {10.5, 10.5}, {60.5, 10.5}, {110.5, 10.5}, {110.5, -39.5}};
        const std::vector<char> hidden = map::window::hidden_segments(all_points(u.size()), u, 1.0);
        EXPECT_EQ(hidden, (std::vector<char>{1, 1, 0, 0, 0, 0, 0, 0}));
    }
    // A line beside another in the next row of cells but one is covered (a cell's reach), one two
    // rows off is not.
    for (const auto& [off, covered] : {std::pair{0.7, true}, {1.4, true}, {2.4, false}}) {
        const Unit u{{10.1, 10.2}, {90.1, 10.2}, {10.1, 10.2 + off}, {90.1, 10.2 + off}};
        EXPECT_EQ(map::window::hidden_segments(all_points(4), u, 1.0), (std::vector<char>{covered, 0, 0}))
            << off;
    }
}

// The search costs the track's length in cells: past its budget (the cells Σ (|dx| + |dy|) / cell
// and one a segment) it leaves nothing out. Two passes along a line of ten segments 100 cells long
// and the jump back between them: 3000 cells and 21 segments.
TEST(TrackLevels, CoverSearchPastItsBudgetOfCellsLeavesNothingOut) {
    Unit u;
    for (int lap = 0; lap < 2; ++lap)
        for (int i = 0; i <= 10; ++i) u.push_back({0.5 + 100.0 * i, 0.5});
    std::vector<char> first_lap_under(21, 0);
    std::fill(first_lap_under.begin(), first_lap_under.begin() + 10, 1);
    for (const auto& [cell, most, expect] : {std::tuple{1.0, 3021.0, first_lap_under},
                                             {1.0, 3020.0, std::vector<char>{}},
                                             {2.0, 1521.0, first_lap_under},
                                             {2.0, 1520.0, std::vector<char>{}}}) {
        EXPECT_EQ(map::window::hidden_segments(all_points(u.size()), u, cell, most), expect)
            << cell << " " << most;
    }
    // The default budget at real scale: twenty laps of the 1.2 km oval, about 32 km along the axes,
    // are 0.05 m cells at level 20 (630 000 of them, over the budget) and 0.8 m ones at level 16 (40 000).
    const Unit oval = laps(20 * 600, 600, 11);
    map::window::TrackLevels levels;
    levels.prepare(oval, 1, {});
    EXPECT_EQ(levels.hidden(16, oval).size(), levels.level(16).size() - 1);
    EXPECT_GT(std::count(levels.hidden(16, oval).begin(), levels.hidden(16, oval).end(), 1), 0);
    EXPECT_TRUE(levels.hidden(20, oval).empty());
}

// On a long track at real scale: every point of a segment left out lies within a cell and a cell's
// diagonal of a kept segment drawn after it (checked by brute force), and at a zoom where the laps lie
// within a pixel of each other the kept segments are about one lap's worth, not twenty.
TEST(TrackLevels, CoveredSegmentsLieUnderLaterKeptOnes) {
    const Unit u = laps(20 * 600, 600, 11);
    map::window::TrackLevels levels;
    levels.prepare(u, 1, {});
    for (int level : {13, 15, 16}) {
        const std::vector<std::uint32_t>& kept = levels.level(level);
        const std::vector<char>& hidden = levels.hidden(level, u);
        ASSERT_EQ(hidden.size(), kept.size() - 1);
        const double cell = map::window::level_tolerance(level) * map::window::kCoverCellPx;
        std::size_t shown = 0;
        double worst = 0;
        for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
            if (!hidden[k]) {
                ++shown;
                continue;
            }
            const auto& a = u[kept[k]];
            const auto& b = u[kept[k + 1]];
            for (int s = 0; s <= 8; ++s) {
                const double t = s / 8.0;
                const std::array<double, 2> p{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])};
                double best = INFINITY;
                for (std::size_t j = k + 1; j + 1 < kept.size(); ++j)
                    if (!hidden[j]) best = std::min(best, seg_dist(p, u[kept[j]], u[kept[j + 1]]));
                worst = std::max(worst, best / cell);
            }
        }
        EXPECT_LE(worst, (1 + std::sqrt(2.0)) * (1 + 1e-9)) << level;
        const std::size_t per_lap = (kept.size() - 1) / 20;
        if (level == 13) {
            EXPECT_LT(shown, 3 * per_lap) << "of " << kept.size() - 1;
        }
        std::printf("level %d: %zu of %zu segments drawn, farthest left out %.2f cells from a kept one\n",
                    level, shown, kept.size() - 1, worst);
    }
}

}  // namespace

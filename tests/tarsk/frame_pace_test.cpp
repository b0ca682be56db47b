// When the window's next frame may start: whole frames at most once a refresh period, each on the
// display's beat; a frame after a still period, and frames drawn in part, never held.
#include "frame_pace.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr double kSixtieth = 1.0 / 60;

// The starts within [0, until) of whole frames each started as soon as the pace lets it, the
// i-th one taking costs[i % n] seconds.
std::vector<double> starts(tarsk::FramePace pace, const std::vector<double>& costs, double until) {
    std::vector<double> out;
    double t = 0;
    for (std::size_t i = 0;; ++i) {
        if (pace.holds(t)) t = pace.not_before();
        if (t >= until) return out;
        out.push_back(t);
        pace.drawn(t, true);
        t += costs[i % costs.size()];
    }
}

}  // namespace

TEST(FramePace, TheRefreshRateGivesThePeriodAndAnUnknownOneSixty) {
    const struct {
        int hz;
        double period;
    } cases[] = {{60, kSixtieth}, {75, 1.0 / 75},  {144, 1.0 / 144}, {24, 1.0 / 24},  {500, 1.0 / 500},
                 {0, kSixtieth},  {-1, kSixtieth}, {23, kSixtieth},  {501, kSixtieth}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(tarsk::FramePace::at_refresh(c.hz).period(), c.period) << c.hz;
    EXPECT_EQ(tarsk::FramePace().period(), 0.0);
}

TEST(FramePace, WholeFramesWaitForTheNextBeatAndAFrameAfterAStillPeriodDoesNot) {
    tarsk::FramePace pace = tarsk::FramePace::at_refresh(60);
    EXPECT_FALSE(pace.holds(10.0)) << "the first frame";
    pace.drawn(10.0, true);
    EXPECT_TRUE(pace.holds(10.001));
    EXPECT_TRUE(pace.holds(10.0 + kSixtieth - 1e-6));
    EXPECT_FALSE(pace.holds(10.0 + kSixtieth + 1e-6));
    // Half a second still: the next frame starts at once, and the beat starts again from it.
    EXPECT_FALSE(pace.holds(10.5));
    pace.drawn(10.5, true);
    EXPECT_DOUBLE_EQ(pace.not_before(), 10.5 + kSixtieth);
    // A frame drawn in part moves nothing.
    pace.drawn(10.5 + kSixtieth, false);
    EXPECT_DOUBLE_EQ(pace.not_before(), 10.5 + kSixtieth);
    // Four milliseconds late: the next frame keeps to the beat.
    pace.drawn(10.5 + kSixtieth + 0.004, true);
    EXPECT_DOUBLE_EQ(pace.not_before(), 10.5 + 2 * kSixtieth);
    // Not paced (a graphics card): never held.
    tarsk::FramePace card;
    card.drawn(1.0, true);
    EXPECT_FALSE(card.holds(1.0));
}

TEST(FramePace, WholeFramesCheaperThanThePeriodComeSixtyASecond) {
    const tarsk::FramePace pace = tarsk::FramePace::at_refresh(60);
    // Half a period before the second's end: the 60 beats from 0 to 59/60 alone.
    const double until = 1.0 - kSixtieth / 2;
    const struct {
        const char* name;
        std::vector<double> costs;
    } cases[] = {{"4 ms each", {0.004}},
                 {"3 and 15 ms", {0.003, 0.015}},
                 {"one of 25 ms, late for its beat", {0.025, 0.003, 0.003, 0.003, 0.003, 0.003, 0.003}},
                 {"nothing", {0.0}}};
    for (const auto& c : cases) {
        const std::vector<double> s = starts(pace, c.costs, until);
        EXPECT_EQ(s.size(), 60u) << c.name;
        for (std::size_t i = 1; i < s.size(); ++i)
            EXPECT_GE(s[i] - s[i - 1], 0.003 - 1e-12) << c.name << ": frame " << i;
    }
    // Every frame slower than the period: each starts when the one before ends.
    const std::vector<double> slow = starts(pace, {0.020}, 1.0);
    EXPECT_EQ(slow.size(), 50u);
}

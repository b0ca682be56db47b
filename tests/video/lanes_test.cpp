// Compared-lap lanes: kept by key, then by file; positions clamped to their lap; the end rule;
// the grid's columns and the tiles' places.
#include "video/lanes.hpp"

#include <gtest/gtest.h>

#include "system/jobs.hpp"
#include "system/lang.hpp"

namespace {

using video::window::LaneDescriptor;
using video::window::VideoLane;

LaneDescriptor lane(std::string key, std::string path, double wanted,
                    std::optional<video::window::Segment> seg = {}) {
    LaneDescriptor d;
    d.link.path = std::move(path);
    d.key = key;
    d.label = "label " + key;
    d.wanted = wanted;
    d.segment = seg;
    return d;
}

// A lane's opening state, to follow it through the rebuilds.
void mark(VideoLane& l, const std::string& what) {
    l.opened_path = what;
}

TEST(VideoLanes, KeptByKeyThenByFileAndPositionsClamped) {
    std::vector<VideoLane> lanes;
    video::window::sync_lanes(
        lanes, {lane("0:3", "/v/a.mp4", 5.0, {{10.0, 20.0}}), lane("0:4", "/v/a.mp4", 25.0, {{20.0, 30.0}})});
    ASSERT_EQ(lanes.size(), 2u);
    EXPECT_DOUBLE_EQ(lanes[0].position, 10.0);  // before the lap: its start
    EXPECT_DOUBLE_EQ(lanes[1].position, 25.0);
    mark(lanes[0], "lap3");
    mark(lanes[1], "lap4");
    // Lap 3 replaced by lap 5 of the same file: the decoding state of lap 3's lane moves over.
    video::window::sync_lanes(lanes, {lane("0:5", "/v/a.mp4", 99.0, {{30.0, 40.0}}),
                                      lane("0:4", "/v/a.mp4", 26.0, {{20.0, 30.0}})});
    ASSERT_EQ(lanes.size(), 2u);
    EXPECT_EQ(lanes[0].opened_path, "lap3");
    EXPECT_EQ(lanes[0].key, "0:5");
    EXPECT_EQ(lanes[0].label, "label 0:5");
    EXPECT_DOUBLE_EQ(lanes[0].position, 40.0);  // after the lap: its end
    EXPECT_EQ(lanes[1].opened_path, "lap4");    // by key, even though listed second
    // A segment whose end is not after its start is ignored.
    video::window::sync_lanes(lanes, {lane("0:5", "/v/a.mp4", 99.0, {{30.0, 30.0}})});
    ASSERT_EQ(lanes.size(), 1u);
    EXPECT_DOUBLE_EQ(lanes[0].position, 99.0);
    // Another file: a fresh lane; nothing: no lane.
    video::window::sync_lanes(lanes, {lane("1:-", "/v/b.mp4", 1.0)});
    EXPECT_FALSE(lanes[0].opened_path);
    // The same key come to stand for another file: the lane takes that file's video.
    video::window::sync_lanes(lanes, {lane("1:-", "/v/c.mp4", 1.0)});
    EXPECT_EQ(lanes[0].link.path, "/v/c.mp4");
    video::window::sync_lanes(lanes, {});
    EXPECT_TRUE(lanes.empty());
}

TEST(VideoLanes, EndOfLapRuleAndLabel) {
    sys::set_language(sys::Lang::Fr);
    VideoLane l;
    l.label = "run.csv · Tour 3";
    l.segment = {{10.0, 20.0}};
    l.position = 19.96;
    EXPECT_TRUE(video::window::lane_finished(l));
    EXPECT_EQ(video::window::lane_label(l, true), "run.csv · Tour 3 · fin du tour");
    EXPECT_EQ(video::window::lane_label(l, false), "run.csv · Tour 3");
    l.position = 19.94;
    EXPECT_FALSE(video::window::lane_finished(l));
    l.segment.reset();  // no lap, no player: never at its end
    EXPECT_FALSE(video::window::lane_finished(l));
    l.open_error = sys::either("broken");  // a failed lane counts as finished
    EXPECT_TRUE(video::window::lane_finished(l));
    sys::set_language(sys::Lang::En);
    EXPECT_EQ(video::window::lane_label(l, true), "run.csv · Tour 3 · end of lap");
}

TEST(VideoLanes, GridChoiceAndPlaces) {
    const float a = 16.0f / 9.0f;
    struct Case {
        std::size_t lanes;
        float w, h, aspect;
        std::size_t columns, rows;
    };
    for (const Case c : {Case{1, 800, 600, a, 1, 1}, Case{3, 1200, 400, a, 3, 1}, Case{3, 400, 1200, a, 1, 3},
                         Case{5, 1200, 800, a, 2, 3}, Case{2, 800, 600, 4.0f / 3.0f, 2, 1},
                         Case{2, 600, 900, 4.0f / 3.0f, 1, 2}, Case{4, 0, 0, a, 1, 4}}) {
        const auto g = video::window::choose_grid(c.lanes, c.w, c.h, c.aspect);
        EXPECT_EQ(g.columns, c.columns) << c.lanes << " in " << c.w << "×" << c.h;
        EXPECT_EQ(g.rows, c.rows) << c.lanes << " in " << c.w << "×" << c.h;
    }
    // Five lanes in 1200 × 800: pictures 445.6 wide; the fifth centred in the last row.
    const auto g = video::window::choose_grid(5, 1200, 800, a);
    const auto p0 = video::window::tile_place(g, 5, 0, 1200, 800, a);
    EXPECT_NEAR(p0.width, (800.0f / 3 - 16) * a, 0.01);
    const auto p4 = video::window::tile_place(g, 5, 4, 1200, 800, a);
    EXPECT_NEAR(p4.x + p4.width / 2, 600.0f, 0.01);
    EXPECT_NEAR(p4.y, 2 * 800.0f / 3 + 16, 0.01);
}

}  // namespace

// With lanes the seek row spans the longest compared lap; a lap whose end is not after its start
// does not count.
TEST(VideoLanes, TheSeekRowSpansTheLongestLap) {
    std::vector<video::window::VideoLane> lanes(3);
    EXPECT_EQ(video::window::lanes_length(lanes), std::nullopt) << "no lap, no player";
    lanes[0].segment = {{10.0, 14.0}};
    lanes[1].segment = {{20.0, 26.5}};
    lanes[2].segment = {{40.0, 30.0}};
    EXPECT_EQ(video::window::lanes_length(lanes), std::optional<double>(6.5));
    EXPECT_EQ(video::window::lane_frame_time(lanes, 1.0), std::nullopt) << "no picture yet";
}

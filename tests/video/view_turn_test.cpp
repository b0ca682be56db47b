// The mouse on a 360° view: a drag turns it by the field of view per width, the pitch stops at
// ±89°, the wheel narrows the field within [30, 140], a double-click resets by view position, and
// nothing moves while the angle is locked.
#include "video/view_turn.hpp"

#include <gtest/gtest.h>

using video::window::VideoView;
using video::window::ViewInput;

TEST(VideoViewTurn, DragWheelDoubleClickAndLock) {
    VideoView v;
    v.yaw = 5, v.fov = 100;
    video::window::turn_view(v, 0, 500, false, ViewInput{.drag_x = 50});
    EXPECT_FLOAT_EQ(v.yaw, 355);
    video::window::turn_view(v, 0, 500, false, ViewInput{.drag_x = -100});
    EXPECT_FLOAT_EQ(v.yaw, 15);
    video::window::turn_view(v, 0, 500, false, ViewInput{.drag_y = 10000});
    EXPECT_FLOAT_EQ(v.pitch, 89);
    video::window::turn_view(v, 0, 0, false, ViewInput{.drag_y = -1});  // width below 1 counts as 1
    EXPECT_FLOAT_EQ(v.pitch, -11);
    video::window::turn_view(v, 0, 500, false, ViewInput{.hovered = true, .scroll = 100});
    EXPECT_FLOAT_EQ(v.fov, 95);
    video::window::turn_view(v, 0, 500, false,
                             ViewInput{.hovered = false, .scroll = 100});  // not over the view
    EXPECT_FLOAT_EQ(v.fov, 95);
    video::window::turn_view(v, 0, 500, false, ViewInput{.hovered = true, .scroll = 10000});
    EXPECT_FLOAT_EQ(v.fov, 30);
    video::window::turn_view(v, 0, 500, false, ViewInput{.hovered = true, .scroll = -10000});
    EXPECT_FLOAT_EQ(v.fov, 140);
    // Double-click: the default of the view's position, the sixth view counting as the fourth.
    struct Case {
        std::size_t index;
        float yaw;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 90}, Case{2, -90}, Case{5, 180}}) {
        VideoView d;
        d.yaw = 33, d.pitch = 12, d.fov = 50;
        video::window::turn_view(d, c.index, 500, false, ViewInput{.double_clicked = true});
        EXPECT_FLOAT_EQ(d.yaw, c.yaw) << c.index;
        EXPECT_FLOAT_EQ(d.pitch, 0);
        EXPECT_FLOAT_EQ(d.fov, 100);
    }
    VideoView locked;
    locked.yaw = 7;
    video::window::turn_view(
        locked, 3, 500, true,
        ViewInput{.drag_x = 40, .drag_y = 40, .double_clicked = true, .hovered = true, .scroll = 50});
    EXPECT_FLOAT_EQ(locked.yaw, 7);
    EXPECT_FLOAT_EQ(locked.pitch, 0);
    EXPECT_FLOAT_EQ(locked.fov, 100);
}

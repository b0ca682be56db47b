#include <gtest/gtest.h>

#include <chrono>

#include "tarsk.hpp"
#include "tarsk/harness.hpp"

using Steady = std::chrono::steady_clock;

TEST(TarskRepaint, AFrameAskedForAtAnInstantComesAtItOrJustAfterAndTheEarliestRequestWins) {
    tarsk_test::Harness h;
    ImGuiContext* ctx = h.ctx();
    ASSERT_EQ(tarsk::take_repaint_request(ctx), -1);
    // Rounded up to the millisecond, never before the instant.
    tarsk::request_repaint_at(ctx, Steady::now() + std::chrono::microseconds(10'000'400));
    const int ms = tarsk::take_repaint_request(ctx);
    EXPECT_LE(ms, 10'001);
    EXPECT_GE(ms, 9'900);
    EXPECT_EQ(tarsk::take_repaint_request(ctx), -1) << "taken once";
    // A delay sooner than the instant, and the sooner of two instants.
    tarsk::request_repaint_at(ctx, Steady::now() + std::chrono::seconds(10));
    tarsk::request_repaint(ctx, 40);
    EXPECT_EQ(tarsk::take_repaint_request(ctx), 40);
    tarsk::request_repaint(ctx, 40'000);
    tarsk::request_repaint_at(ctx, Steady::now() + std::chrono::seconds(30));
    tarsk::request_repaint_at(ctx, Steady::now() + std::chrono::seconds(20));
    EXPECT_GE(tarsk::take_repaint_request(ctx), 19'900);
    // An instant gone by: at once.
    tarsk::request_repaint_at(ctx, Steady::now() - std::chrono::milliseconds(5));
    EXPECT_EQ(tarsk::take_repaint_request(ctx), 0);
}

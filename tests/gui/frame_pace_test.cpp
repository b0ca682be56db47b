// Pointer moves streamed over a time graph far faster than the display refreshes, on the
// whole-frame path: the loop draws no more whole frames than the refresh shows (60 a second under
// Xvfb, which gives no rate), and the last move still reaches the program at its own place.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "app_run.hpp"
#include "app_shots.hpp"
#include "imgui.h"
#include "real_loop.hpp"

namespace {

struct Streamed {
    bool graphs_opened = false;
    bool sent = false;
    int frames = 0;            // drawn while the moves were sent
    double seconds = 0;        // that the moves took
    ImVec2 last_seen{-1, -1};  // the pointer's place the program last saw
};

constexpr int kMoves = 400;
constexpr int kLastX = 700, kLastY = 210;

Streamed stream_moves() {
    const gui_test::ShotHome home("pace-whole");
    Streamed out;
    gui_test::RealLoop loop;
    loop.whole_frames = true;
    loop.prepare = [&out](app::App& a) {
        if (!a.session) return false;
        gui_test::open_three_graphs(a, *a.session);
        out.graphs_opened = true;
        return true;
    };
    std::mutex m;
    loop.before_update = [&](app::App&) {
        std::lock_guard lock(m);
        out.last_seen = ImGui::GetIO().MousePos;
    };
    auto result = loop.run(false, [&] {
        loop.wait_for_rest();
        const auto window = gui_test::focus_window("Velkor");
        if (!window) return;
        // One process sends every move, a millisecond apart, back and forth along the first graph.
        std::vector<std::string> args;
        for (int i = 0; i < kMoves; ++i) {
            const int step = i % 100, x = 300 + 4 * (step < 50 ? step : 100 - step);
            args.insert(args.end(),
                        {"mousemove", "--window", *window, std::to_string(x), "200", "sleep", "0.001"});
        }
        args.insert(args.end(),
                    {"mousemove", "--window", *window, std::to_string(kLastX), std::to_string(kLastY)});
        const int from = loop.frames.load();
        const auto t0 = std::chrono::steady_clock::now();
        out.sent = gui_test::xdotool(args);
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        out.frames = loop.frames.load() - from;
        loop.wait_for_rest();
    });
    EXPECT_TRUE(result.has_value()) << result.error();
    return out;
}

}  // namespace

TEST(FramePace, WholeFramesComeNoFasterThanTheRefreshAndTheLastMoveLands) {
    const Streamed s = stream_moves();
    ASSERT_TRUE(s.graphs_opened);
    ASSERT_TRUE(s.sent);
    ASSERT_GT(s.seconds, 0.0);
    // Frames start at least a sixtieth of a second apart: one more for the first, which starts at
    // once after the rest, and one for a frame under way when the moves began.
    EXPECT_LE(s.frames, static_cast<int>(s.seconds * 60.0) + 2)
        << kMoves << " moves in " << s.seconds << " s drew " << s.frames << " frames";
    EXPECT_GT(s.frames, 0);
    EXPECT_EQ(s.last_seen.x, static_cast<float>(kLastX));
    EXPECT_EQ(s.last_seen.y, static_cast<float>(kLastY));
}

// Three time graphs whose curves are shown through the picture kept of them while the pointer
// moves the cursor over the first, then after the window is made smaller (the pictures kept anew
// at the new size): the window shows what a whole frame drawing every curve shows, on the path
// users get (frames drawn in part) and on the whole-frame path.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app_run.hpp"
#include "app_shots.hpp"
#include "draw/ui/plot.hpp"
#include "native_frames.hpp"
#include "real_loop.hpp"
#include "x11_close.hpp"

namespace {

struct Shown {
    std::vector<tarsk::images::RgbaImage> pictures;  // at rest after each pointer place, then resized
    bool graphs_opened = false;
    std::size_t kept_shown = 0;    // times a plot showed its kept picture
    std::size_t kept_resized = 0;  // of them after the window was made smaller
};

// The pointer's places over the first graph, in window coordinates, the last ones after the
// window is made smaller.
constexpr int kPlaces[][2] = {{350, 200}, {520, 200}, {690, 200}, {520, 230}};
constexpr int kResizedPlaces[][2] = {{400, 180}, {600, 180}};

Shown run_graphs(bool whole_frames, bool keep) {
    const gui_test::ShotHome home(std::string("still-") + (whole_frames ? "whole" : "part") +
                                  (keep ? "-kept" : "-drawn"));
    draw::plot::set_keep_still_items(keep);
    const std::size_t kept_before = draw::plot::still_pictures_shown();
    Shown out;
    gui_test::RealLoop loop;
    loop.whole_frames = whole_frames;
    loop.prepare = [&out](app::App& a) {
        if (!a.session) return false;
        gui_test::open_three_graphs(a, *a.session);
        out.graphs_opened = true;
        return true;
    };
    auto result = loop.run(false, [&] {
        loop.wait_for_rest();
        const auto window = gui_test::focus_window("Velkor");
        if (!window) return;
        const unsigned long id = std::stoul(*window);
        auto visit = [&](int x, int y) {
            if (!gui_test::xdotool({"mousemove", "--window", *window, std::to_string(x), std::to_string(y)}))
                return false;
            loop.wait_for_rest();
            out.pictures.push_back(gui_test::window_pixels(id));
            return true;
        };
        for (const auto& [x, y] : kPlaces)
            if (!visit(x, y)) return;
        if (!gui_test::xdotool({"windowsize", *window, "1100", "720"})) return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < until && gui_test::window_size(id) != std::pair{1100, 720})
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop.wait_for_rest();
        const std::size_t kept_at_resize = draw::plot::still_pictures_shown();
        for (const auto& [x, y] : kResizedPlaces)
            if (!visit(x, y)) return;
        out.kept_resized = draw::plot::still_pictures_shown() - kept_at_resize;
    });
    EXPECT_TRUE(result.has_value()) << result.error();
    out.kept_shown = draw::plot::still_pictures_shown() - kept_before;
    draw::plot::set_keep_still_items(true);
    return out;
}

void expect_drawn_pictures(bool whole_frames) {
    const Shown drawn = run_graphs(true, false);
    const Shown kept = run_graphs(whole_frames, true);
    ASSERT_TRUE(drawn.graphs_opened && kept.graphs_opened);
    EXPECT_EQ(drawn.kept_shown, 0u);
    EXPECT_GT(kept.kept_shown, 0u) << "the kept pictures were shown";
    EXPECT_GT(kept.kept_resized, 0u) << "the kept pictures were shown at the new size";
    const std::size_t shots = std::size(kPlaces) + std::size(kResizedPlaces);
    ASSERT_EQ(drawn.pictures.size(), shots);
    ASSERT_EQ(kept.pictures.size(), shots);
    EXPECT_EQ(kept.pictures.back().width, 1100);
    const std::string tag = whole_frames ? "whole" : "part";
    for (std::size_t i = 0; i < kept.pictures.size(); ++i) {
        SCOPED_TRACE("pointer place " + std::to_string(i));
        EXPECT_TRUE(
            gui_test::write_shot("still-" + tag + "-" + std::to_string(i) + "-kept.png", kept.pictures[i]));
        EXPECT_TRUE(
            gui_test::write_shot("still-" + tag + "-" + std::to_string(i) + "-drawn.png", drawn.pictures[i]));
        EXPECT_LE(gui_test::differing_share(kept.pictures[i], drawn.pictures[i]), 0.005)
            << "pixels unlike every curve drawn";
    }
    EXPECT_NE(gui_test::differing_share(kept.pictures[0], kept.pictures[1]), 0.0) << "the cursor moved";
}

}  // namespace

TEST(StillItems, PartialFramesShowTheCurvesAsDrawn) {
    expect_drawn_pictures(false);
}

TEST(StillItems, WholeFramesShowTheCurvesAsDrawn) {
    expect_drawn_pictures(true);
}

// Whole frames drawn with the backgrounds that change no pixel left out, and the fills under which
// nothing is left painted first without blending, show in the window exactly what they show with
// every fill drawn by the toolkit's renderer: the sample at rest, with About over it, with a menu
// open, and with three time graphs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_run.hpp"
#include "app_shots.hpp"
#include "native_frames.hpp"
#include "real_loop.hpp"
#include "source_paths.hpp"
#include "x11_close.hpp"

namespace fs = std::filesystem;

namespace {

void write_png(const std::string& name, const tarsk::images::RgbaImage& img) {
    EXPECT_TRUE(gui_test::write_shot(name, img));
}

struct Shown {
    std::vector<tarsk::images::RgbaImage> pictures;  // at rest; with the file menu open
    bool graphs_opened = false;
};

// The sample in the real loop, every frame whole, the window's pixels at rest, then with the
// first menu of the bar open.
Shown run_states(bool every_fill, bool about_open, bool graphs) {
    const gui_test::ShotHome home(std::string(every_fill ? "fills-all" : "fills-cut") +
                                  (about_open ? "-about" : "") + (graphs ? "-graphs" : ""));
    Shown out;
    gui_test::RealLoop loop;
    loop.whole_frames = true;
    loop.every_fill = every_fill;
    if (graphs)
        loop.prepare = [&out](app::App& a) {
            if (!a.session) return false;
            gui_test::open_three_graphs(a, *a.session);
            out.graphs_opened = true;
            return true;
        };
    auto result = loop.run(about_open, [&] {
        loop.wait_for_rest();
        const auto window = gui_test::focus_window("Velkor");
        if (!window) return;
        const unsigned long id = std::stoul(*window);
        // The pointer over no widget, wherever the last run left it.
        if (!gui_test::xdotool({"mousemove", "--window", *window, "700", "450"})) return;
        loop.wait_for_rest();
        out.pictures.push_back(gui_test::window_pixels(id));
        if (!gui_test::click_in(*window, 28, 12)) return;
        loop.wait_for_rest();
        out.pictures.push_back(gui_test::window_pixels(id));
    });
    EXPECT_TRUE(result.has_value()) << result.error();
    return out;
}

void expect_same_pictures(const std::string& tag, bool about_open, bool graphs) {
    const Shown cut = run_states(false, about_open, graphs);
    const Shown all = run_states(true, about_open, graphs);
    EXPECT_EQ(cut.graphs_opened, graphs);
    EXPECT_EQ(all.graphs_opened, graphs);
    ASSERT_EQ(cut.pictures.size(), 2u);
    ASSERT_EQ(all.pictures.size(), 2u);
    const char* states[] = {"rest", "menu"};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(states[i]);
        write_png("fills-" + tag + "-" + states[i] + "-cut.png", cut.pictures[i]);
        write_png("fills-" + tag + "-" + states[i] + "-all.png", all.pictures[i]);
        // Pixel for pixel: the software renderer paints a fill unblended as it blends an opaque one.
        EXPECT_EQ(gui_test::differing_share(cut.pictures[i], all.pictures[i]), 0.0)
            << "pixels unlike every fill drawn";
    }
    EXPECT_NE(gui_test::differing_share(cut.pictures[0], cut.pictures[1]), 0.0) << "the menu opened";
}

}  // namespace

TEST(FrameFills, SampleAtRestAndWithAMenuShowsEveryFillsPicture) {
    expect_same_pictures("sample", false, false);
}

TEST(FrameFills, AboutOverTheSampleShowsEveryFillsPicture) {
    expect_same_pictures("about", true, false);
}

TEST(FrameFills, TimeGraphsShowEveryFillsPicture) {
    expect_same_pictures("graphs", false, true);
}

// The window resized through the window system, as a user does it, on the path users get (the
// software renderer drawing in part): the program lives on, and after each size the window shows
// what a whole-frame drawing of the same state shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_run.hpp"
#include "app_shots.hpp"
#include "native_frames.hpp"
#include "real_loop.hpp"
#include "source_paths.hpp"
#include "waits.hpp"
#include "x11_close.hpp"

namespace fs = std::filesystem;

namespace {

struct Size {
    int w = 0, h = 0;
};

void write_png(const std::string& name, const tarsk::images::RgbaImage& img) {
    EXPECT_TRUE(gui_test::write_shot(name, img));
}

// The sample run in the real loop; the watcher sends each group of sizes to the window at once,
// one xdotool process for the group, waits for the window to rest at the group's last size and
// keeps what the X server shows then.
struct Resized {
    std::vector<tarsk::images::RgbaImage> shown;
    bool in_part = false;
};

Resized run_resized(bool whole_frames, const std::vector<std::vector<Size>>& groups) {
    const gui_test::ShotHome home(whole_frames ? "size-whole" : "size-part");
    gui_test::RealLoop loop;
    loop.whole_frames = whole_frames;
    Resized out;
    auto result = loop.run(false, [&] {
        loop.wait_for_rest();
        out.in_part = tarsk::native_draws_in_part();
        const auto window = gui_test::focus_window("Velkor");
        if (!window) return;
        const unsigned long id = std::stoul(*window);
        for (const std::vector<Size>& group : groups) {
            std::vector<std::string> args;
            for (const Size& s : group)
                for (std::string a :
                     {std::string("windowsize"), *window, std::to_string(s.w), std::to_string(s.h)})
                    args.push_back(std::move(a));
            const int before = loop.frames.load();
            if (!gui_test::xdotool(args)) return;
            // The server has the size at once; then a frame comes (a minute at most), then rest.
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            const Size last = group.back();
            while (std::chrono::steady_clock::now() < until &&
                   (gui_test::window_size(id) != std::pair{last.w, last.h} || loop.frames.load() == before))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            loop.wait_for_rest();
            out.shown.push_back(gui_test::window_pixels(id));
        }
    });
    EXPECT_TRUE(result.has_value()) << result.error();
    return out;
}

// Each group's picture on the path users get beside the whole-frame one of the same steps.
void expect_whole_frame_pictures(const std::string& tag, const std::vector<std::vector<Size>>& groups) {
    const Resized part = run_resized(false, groups);
    const Resized whole = run_resized(true, groups);
    ASSERT_TRUE(part.in_part) << "the software renderer draws frames in part";
    ASSERT_FALSE(whole.in_part);
    ASSERT_EQ(part.shown.size(), groups.size());
    ASSERT_EQ(whole.shown.size(), groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const Size s = groups[i].back();
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        EXPECT_EQ(part.shown[i].width, s.w);
        EXPECT_EQ(part.shown[i].height, s.h);
        const std::string name =
            tag + "-" + std::to_string(i) + "-" + std::to_string(s.w) + "x" + std::to_string(s.h);
        write_png(name + "-part.png", part.shown[i]);
        write_png(name + "-whole.png", whole.shown[i]);
        EXPECT_LE(gui_test::differing_share(part.shown[i], whole.shown[i]), 0.005)
            << "pixels unlike the whole-frame drawing";
    }
}

}  // namespace

// Shrunk below the first size (1200×800), twice: before each copy took the new size, the
// picture came the height lost too low, a strip of the old frame above it.
TEST(WindowSize, ShrunkShowsTheWholeFramePicture) {
    expect_whole_frame_pictures("shrunk", {{{1100, 720}}, {{900, 640}}});
}

// Grown by 50 px, grown much, maximised to the screen (1600×1000), restored, shrunk: before, the
// first larger size ended the program on an X error.
TEST(WindowSize, GrownMaximisedAndRestoredShowTheWholeFramePicture) {
    expect_whole_frame_pictures(
        "grown", {{{1250, 850}}, {{1500, 1000}}, {{1600, 1000}}, {{1200, 800}}, {{1100, 720}}});
}

// A hundred sizes between 400×300 and 1920×1200 sent in quick succession, then a last one.
TEST(WindowSize, LivesThroughAHundredSizesInQuickSuccession) {
    std::mt19937 random(70);
    std::uniform_int_distribution<int> w(400, 1920), h(300, 1200);
    std::vector<Size> burst;
    for (int i = 0; i < 100; ++i) burst.push_back({w(random), h(random)});
    burst.back() = {900, 640};  // the pictures are read on screen (1600×1000)
    expect_whole_frame_pictures("burst", {burst, {{1300, 760}}});
}

namespace {

// The colours of a picture's top left corner (the menu bar and the channel list, inside every size
// the window takes below): one for a cleared buffer.
std::size_t corner_colours(const tarsk::images::RgbaImage& img) {
    std::set<std::uint32_t> colours;
    for (int y = 0; y < std::min(img.height, 200); ++y)
        for (int x = 0; x < std::min(img.width, 300); ++x) {
            const unsigned char* p = &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4];
            colours.insert(static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 |
                           p[2]);
        }
    return colours.size();
}

}  // namespace

// Sizes sent faster than frames come (one every 5 ms, the width and the height going up and down
// in 4 px steps about 1200×800): what the window shows meanwhile is a drawn picture each time it
// is read. Before, each frame was laid out for a size already gone and left undrawn, and the
// window showed the cleared buffers of the sizes between.
TEST(WindowSize, ShowsDrawnPicturesWhileSizesComeFasterThanFrames) {
    const gui_test::ShotHome home("size-stream");
    gui_test::RealLoop loop;
    std::vector<tarsk::images::RgbaImage> seen;
    bool in_part = false;
    auto result = loop.run(false, [&] {
        loop.wait_for_rest();
        in_part = tarsk::native_draws_in_part();
        const auto window = gui_test::focus_window("Velkor");
        if (!window) return;
        const unsigned long id = std::stoul(*window);
        const auto tri = [](int i, int n) { return i % (2 * n) < n ? i % (2 * n) : 2 * n - i % (2 * n); };
        std::vector<std::string> args;
        for (int i = 1; i <= 400; ++i)
            for (std::string a :
                 {std::string("windowsize"), *window, std::to_string(1200 + 4 * tri(i, 25)),
                  std::to_string(800 + 4 * tri(i, 18)), std::string("sleep"), std::string("0.005")})
                args.push_back(std::move(a));
        std::atomic<bool> sent{false};
        std::thread sizes([&] {
            gui_test::xdotool(args);
            sent = true;
        });
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(gui_test::kHangSeconds);
        while (!sent && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            if (auto img = gui_test::window_pixels(id); img.width > 0 && !sent)
                seen.push_back(std::move(img));
        }
        sizes.join();
        gui_test::xdotool({"windowsize", *window, "1200", "800"});
        loop.wait_for_rest();
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(in_part) << "the software renderer draws frames in part";
    ASSERT_GE(seen.size(), 8u) << "the window read while its sizes came";
    std::size_t cleared = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (i % 8 == 0) {
            EXPECT_TRUE(gui_test::write_shot("size-stream-" + std::to_string(i) + ".png", seen[i]));
        }
        if (corner_colours(seen[i]) < 8) ++cleared;
    }
    EXPECT_EQ(cleared, 0u) << "pictures of the cleared buffer among " << seen.size() << " read";
}

// A new size on the path users get draws only what it changed: the picture is kept from the top
// left corner, so the menu bar and the channel list on the left (a fifth of the window between
// them) keep their pixels, and the first frame at 1240 × 830 draws well under the whole window.
// Before, every new size made the renderer's buffers anew and was drawn whole.
TEST(WindowSize, ANewSizeDrawsOnlyWhatItChanged) {
    const gui_test::ShotHome home("size-part-drawn");
    gui_test::RealLoop loop;
    std::vector<long> drawn;
    bool in_part = false;
    auto result = loop.run(false, [&] {
        loop.wait_for_rest();
        in_part = tarsk::native_draws_in_part();
        const auto window = gui_test::focus_window("Velkor");
        if (!window) return;
        const unsigned long id = std::stoul(*window);
        const std::size_t before = static_cast<std::size_t>(loop.frames.load());
        if (!gui_test::xdotool({"windowsize", *window, "1240", "830"})) return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < until &&
               (gui_test::window_size(id) != std::pair{1240, 830} ||
                loop.frames.load() == static_cast<int>(before)))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop.wait_for_rest();
        drawn = loop.drawn_since(before);
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(in_part) << "the software renderer draws frames in part";
    const auto first = std::find_if(drawn.begin(), drawn.end(), [](long n) { return n > 0; });
    ASSERT_NE(first, drawn.end()) << "a frame drawn at the new size";
    EXPECT_LT(*first, 1240L * 830 * 4 / 5) << "pixels drawn by the first frame at the new size";
}

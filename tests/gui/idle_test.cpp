// The real event loop at rest: with the sample open and nothing moving, the window draws no
// frame until the user or a widget asks for one, and what it left on screen is the settled picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/mod.hpp"
#include "app_run.hpp"
#include "app_shots.hpp"
#include "draw/ui/plot.hpp"
#include "fonts.hpp"
#include "imgui.h"
#include "map/ui/map_view.hpp"
#include "native_frames.hpp"
#include "real_loop.hpp"
#include "records/prefs.hpp"
#include "source_paths.hpp"
#include "support/scoped_env.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "x11_close.hpp"

namespace fs = std::filesystem;

namespace {
using gui_test::RealLoop;

void write_png(const char* name, const tarsk::images::RgbaImage& img) {
    EXPECT_TRUE(gui_test::write_shot(name, img));
}

// The window unmapped and mapped again through the window system, which redraws it whole: the
// picture it rests on then (empty when the window is not found).
tarsk::images::RgbaImage redrawn_whole(RealLoop& loop) {
    const auto window = gui_test::focus_window("Velkor");
    if (!window) return {};
    const int mapped = loop.frames.load();
    gui_test::xdotool({"windowunmap", "--sync", *window});
    gui_test::xdotool({"windowmap", "--sync", *window});
    for (int i = 0; i < 600 && loop.frames.load() == mapped; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return loop.wait_for_rest();
}

// The pixels whose colour differs between two pictures of one size (alpha aside).
std::size_t differing_pixels(const tarsk::images::RgbaImage& a, const tarsk::images::RgbaImage& b) {
    std::size_t differ = 0;
    for (std::size_t i = 0; i + 3 < a.pixels.size() && i + 3 < b.pixels.size(); i += 4)
        differ += a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] ||
                  a.pixels[i + 2] != b.pixels[i + 2];
    return differ;
}

}  // namespace

TEST(IdleWindow, DrawsAHandfulOfFramesAtMostInTwoIdleSeconds) {
    const gui_test::ShotHome shot_home("idle");
    RealLoop loop;
    int at_rest = -1, after = -1;
    tarsk::images::RgbaImage last;  // the picture left on screen at rest
    // The start-up frames, the install and the first layout write settle first.
    auto result = loop.run(false, [&] {
        last = loop.wait_for_rest();
        at_rest = loop.frames.load();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        after = loop.frames.load();
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(loop.app && loop.app->session);
    EXPECT_GE(at_rest, 3) << "the window was drawn at start";
    write_png("app-at-rest.png", last);
    EXPECT_LE(after - at_rest, 2) << "frames drawn in two idle seconds";
}

// What the window shows at rest is what a click lands on: the picture left after start-up (the
// about box open, centred on its own height) is drawn again unchanged when the loop is woken.
TEST(IdleWindow, PictureAtRestIsTheSettledOne) {
    const gui_test::ShotHome shot_home("idle-settled");
    RealLoop loop;
    tarsk::images::RgbaImage at_rest, woken;
    auto result = loop.run(true, [&] {
        at_rest = loop.wait_for_rest();
        const int before = loop.frames.load();
        tarsk::wake_event_loop();
        for (int i = 0; i < 600 && loop.frames.load() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        woken = loop.wait_for_rest();
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(loop.app && loop.app->about.open);
    ASSERT_EQ(at_rest.width, woken.width);
    ASSERT_EQ(at_rest.height, woken.height);
    ASSERT_FALSE(at_rest.pixels.empty());
    const std::size_t differ = differing_pixels(at_rest, woken);
    write_png("app-at-rest-about.png", at_rest);
    write_png("app-at-rest-about-woken.png", woken);
    EXPECT_EQ(differ, 0u) << "pixels that changed when the loop was woken at rest";
}

// Woken at rest, the loop builds a few frames that change no pixel: they draw nothing, show
// nothing and ask the X server nothing (each question is a round trip the frame waits for): one
// request a frame at most, the pointer's shape, which awaits no reply.
TEST(IdleWindow, FramesThatChangeNothingSendTheXServerNothing) {
    const gui_test::ShotHome shot_home("idle-requests");
    RealLoop loop;
    std::vector<long> drawn;
    std::vector<unsigned long> requests;
    auto result = loop.run(false, [&] {
        loop.wait_for_rest();
        const std::size_t before = static_cast<std::size_t>(loop.frames.load());
        tarsk::wake_event_loop();
        for (int i = 0; i < 600 && static_cast<std::size_t>(loop.frames.load()) == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        loop.wait_for_rest();
        drawn = loop.drawn_since(before);
        requests = loop.requests_since(before);
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(drawn.size(), requests.size());
    ASSERT_GE(drawn.size(), 2u) << "the woken frame and the ones after it";
    for (std::size_t i = 1; i < drawn.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(drawn[i], 0) << "pixels drawn by a frame at rest";
        EXPECT_LE(requests[i], 1u) << "requests to the X server from a frame that changes nothing";
    }
}

// Pointer moves over the empty middle change no pixel and hover nothing new: each costs the one
// frame that reads it, not the frames drawn after input to let the windows settle.
TEST(IdleWindow, PointerMovesThatChangeNothingBuildOneFrameEach) {
    const gui_test::ShotHome shot_home("idle-moves");
    RealLoop loop;
    constexpr int moves = 12;
    std::vector<long> drawn;
    auto result = loop.run(false, [&] {
        gui_test::xdotool({"mousemove", "700", "300"});
        loop.wait_for_rest();
        const std::size_t before = static_cast<std::size_t>(loop.frames.load());
        for (int i = 1; i <= moves; ++i) {
            gui_test::xdotool({"mousemove", std::to_string(700 + 3 * i), "300"});
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        loop.wait_for_rest();
        drawn = loop.drawn_since(before);
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    // A move the window system splits in two may take a frame more.
    EXPECT_GE(drawn.size(), static_cast<std::size_t>(moves) / 2) << "the moves reached the window";
    EXPECT_LE(drawn.size(), static_cast<std::size_t>(moves) + 2) << "frames built for " << moves << " moves";
    for (std::size_t i = 0; i < drawn.size(); ++i) EXPECT_EQ(drawn[i], 0) << "pixels drawn by frame " << i;
}

// Pointer moves faster than the display refreshes, over the empty middle where they change
// nothing: once a few of their frames in a row changed nothing, they come once every three
// refreshes at most (the virtual display's rate being unknown: 60 a second), and the last one
// acts at the latest position.
TEST(IdleWindow, PointerMovesFasterThanTheDisplayThatChangeNothingArePaced) {
    const gui_test::ShotHome shot_home("idle-fast-moves");
    RealLoop loop;
    std::atomic<float> pointer_x{0};
    loop.before_update = [&](app::App&) { pointer_x = ImGui::GetIO().MousePos.x; };
    constexpr int moves = 200;
    int built = -1;
    double seconds = 0;
    auto result = loop.run(false, [&] {
        gui_test::xdotool({"mousemove", "700", "300"});
        loop.wait_for_rest();
        const int before = loop.frames.load();
        std::vector<std::string> args;
        for (int i = 1; i <= moves; ++i)
            args.insert(args.end(), {"mousemove", std::to_string(700 + i % 40), "300", "sleep", "0.005"});
        args.insert(args.end(), {"mousemove", "761", "300"});
        const auto from = std::chrono::steady_clock::now();
        gui_test::xdotool(args);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        loop.wait_for_rest();
        built = loop.frames.load() - before;
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    // The three frames before the pace holds, the two after the last input, and one every three
    // refreshes while the moves came.
    EXPECT_LE(built, static_cast<int>(seconds * 20) + 6) << moves << " moves in " << seconds << " s";
    EXPECT_GE(built, 1) << "the moves reached the window";
    EXPECT_EQ(pointer_x.load(), 761.0f) << "where the last frame saw the pointer";
}

// The map dragged by whole pixels draws its track from one picture of it rendered at the screen's
// resolution: the picture it leaves is the one its track's own triangles draw at the same view
// (the track made again and drawn itself), to the rounding of a colour divided by its coverage;
// the track in one colour, and coloured by the speed (a colour a run, each run's over the last).
TEST(IdleWindow, TheMapDraggedFromItsTracksPictureShowsWhatTheTrackDraws) {
    const test_support::ScopedEnv tiles{{"VELKOR_OSM_TILES", test_support::kNoTiles}};
    for (const bool coloured : {false, true}) {
        SCOPED_TRACE(coloured ? "coloured by the speed" : "one colour");
        const gui_test::ShotHome shot_home(coloured ? "idle-map-picture-coloured" : "idle-map-picture");
        RealLoop loop;
        std::atomic<bool> opened{false}, map_open{false}, remake{false};
        std::atomic<std::uint64_t> rendered{0};
        loop.before_update = [&](app::App& a) {
            rendered = map::window::track_pictures_rendered();
            if (!a.session) return;
            if (!opened) {
                opened = true;
                a.open_gps_map();
            }
            map_open = a.map.has_value();
            if (a.map && coloured && !a.map->color_channel) {
                a.map->color_channel = "gps_speed_kmh";
                a.map->rebuild_track(*a.session);
            }
            if (a.map && remake.exchange(false)) {
                ++a.map->track_generation;  // made again: the next frame draws its triangles
                tarsk::request_repaint(ImGui::GetCurrentContext());
            }
        };
        tarsk::images::RgbaImage at_rest, panned, itself;
        std::uint64_t rendered_at_rest = 0, rendered_panned = 0, rendered_after = 0;
        std::vector<long> after_remake;  // pixels drawn by each frame from the track made again on
        auto result = loop.run(false, [&] {
            at_rest = loop.wait_for_rest();
            if (!map_open) return;
            rendered_at_rest = rendered.load();
            const int x = 640, y = 300;
            std::vector<std::string> moves{
                "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.2", "mousedown", "1"};
            for (int i = 1; i <= 12; ++i)
                moves.insert(moves.end(), {"mousemove", std::to_string(x + 7 * i), std::to_string(y + 5 * i),
                                           "sleep", "0.03"});
            moves.insert(moves.end(), {"mouseup", "1", "sleep", "0.2", "mousemove", "1100", "660"});
            gui_test::xdotool(moves);
            panned = loop.wait_for_rest();
            rendered_panned = rendered.load();
            const std::size_t before_remake = static_cast<std::size_t>(loop.frames.load());
            remake = true;
            tarsk::wake_event_loop();
            itself = loop.wait_for_rest();
            rendered_after = rendered.load();
            after_remake = loop.drawn_since(before_remake);
        });
        ASSERT_TRUE(result.has_value()) << result.error();
        ASSERT_TRUE(map_open) << "the map is open";
        ASSERT_FALSE(panned.pixels.empty());
        ASSERT_EQ(panned.pixels.size(), itself.pixels.size());
        ASSERT_EQ(panned.pixels.size(), at_rest.pixels.size());
        write_png(coloured ? "map-coloured-panned-from-picture.png" : "map-panned-from-picture.png", panned);
        write_png(coloured ? "map-coloured-track-drawn-itself.png" : "map-track-drawn-itself.png", itself);
        // The window's layout settling may move the map by whole pixels too: a picture then already.
        EXPECT_GE(rendered_panned, std::max<std::uint64_t>(rendered_at_rest, 1))
            << "the drag drew the track's picture";
        EXPECT_EQ(rendered_after, rendered_panned) << "the track made again is drawn itself";
        // The frame that made it draws the map again; those after it, showing the same, draw nothing.
        const auto first =
            std::find_if(after_remake.begin(), after_remake.end(), [](long n) { return n > 0; });
        ASSERT_NE(first, after_remake.end()) << "the track made again was drawn";
        for (auto it = first + 1; it != after_remake.end(); ++it)
            EXPECT_EQ(*it, 0) << "pixels drawn by frame " << (it - after_remake.begin())
                              << " after the making";
        std::size_t moved = 0, differ = 0;
        int most = 0;
        for (std::size_t i = 0; i < panned.pixels.size(); i += 4) {
            int d = 0, m = 0;
            for (std::size_t k = 0; k < 3; ++k) {
                d = std::max(d, std::abs(panned.pixels[i + k] - itself.pixels[i + k]));
                m = std::max(m, std::abs(panned.pixels[i + k] - at_rest.pixels[i + k]));
            }
            differ += d > 0;
            most = std::max(most, d);
            moved += m > 40;
        }
        EXPECT_GE(moved, 500u) << "pixels the drag changed";
        EXPECT_LE(most, 2) << "largest difference of a colour component";
        std::printf(
            "%s: pixels unlike the track drawn itself %zu (largest difference %d); pixels the drag changed "
            "%zu\n",
            coloured ? "coloured" : "one colour", differ, most, moved);
    }
}

// Two pictures of the same lines set against a plain `ground`: the pixels of a line (a component
// more than 96 off the ground) in one with no line pixel within a pixel of them in the other, and
// the pixels inside a line in both (every neighbour a line pixel) whose colour is found nowhere
// within a pixel in the other, to 24 a component. A line drawn up to a pixel aside, or its
// anti-aliased edge another shade, is not counted.
struct LineMismatch {
    std::size_t aside = 0, recoloured = 0;
};
LineMismatch lines_apart(const tarsk::images::RgbaImage& a, const tarsk::images::RgbaImage& b,
                         std::array<int, 3> ground) {
    const auto at = [&](int x, int y) { return (static_cast<std::size_t>(y) * a.width + x) * 4; };
    const auto far = [](const tarsk::images::RgbaImage& im, std::size_t i, const std::array<int, 3>& c,
                        int by) {
        int d = 0;
        for (std::size_t k = 0; k < 3; ++k) d = std::max(d, std::abs(im.pixels[i + k] - c[k]));
        return d > by;
    };
    const auto line = [&](const tarsk::images::RgbaImage& im, int x, int y) {
        return far(im, at(x, y), ground, 96);
    };
    LineMismatch m;
    for (int y = 1; y + 1 < a.height; ++y)
        for (int x = 1; x + 1 < a.width; ++x)
            for (const bool first : {true, false}) {
                const tarsk::images::RgbaImage &p = first ? a : b, &q = first ? b : a;
                const std::size_t i = at(x, y);
                const std::array<int, 3> c{p.pixels[i], p.pixels[i + 1], p.pixels[i + 2]};
                bool near_line = false, near_colour = false, inside = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        near_line |= line(q, x + dx, y + dy);
                        near_colour |= !far(q, at(x + dx, y + dy), c, 24);
                        inside &= line(p, x + dx, y + dy) && line(q, x + dx, y + dy);
                    }
                m.aside += line(p, x, y) && !near_line;
                m.recoloured += inside && !near_colour;
            }
    return m;
}

// The map's track at one view, drawn without the parts of laps that later laps cover and then with
// every lap whole: the vertices fewer, the picture the same but for lines a pixel aside and the
// shades of their edges; one colour, and coloured by the speed (the lap on top keeping its colour).
TEST(IdleWindow, TheMapsTrackWithoutItsCoveredPartsShowsTheWholeTrack) {
    const test_support::ScopedEnv tiles{{"VELKOR_OSM_TILES", test_support::kNoTiles}};
    struct Case {
        bool coloured, lap;  // coloured by the speed; a span shown in orange over the track
        const char* name;
    };
    for (const Case& c :
         {Case{false, false, "map"}, Case{true, false, "map-coloured"}, Case{false, true, "map-lap"}}) {
        const bool coloured = c.coloured;
        SCOPED_TRACE(c.name);
        const gui_test::ShotHome shot_home(std::string("idle-covered-") + c.name);
        RealLoop loop;
        std::atomic<bool> opened{false}, map_open{false};
        std::atomic<int> remake{-1};  // −1 none, else whether the covered parts are drawn
        std::atomic<std::uint64_t> vertices{0};
        loop.before_update = [&](app::App& a) {
            if (!a.session) return;
            if (!opened) {
                opened = true;
                a.open_gps_map();
            }
            map_open = a.map.has_value();
            if (!a.map) return;
            if (coloured && !a.map->color_channel) {
                a.map->color_channel = "gps_speed_kmh";
                a.map->rebuild_track(*a.session);
            }
            // No time graph hands the map its span: a stretch of the middle of the session.
            if (const auto& times = a.map->track.times; c.lap && times.size() > 10)
                a.map->time_span = std::pair{times[times.size() * 2 / 5], times[times.size() * 3 / 5]};
            std::uint64_t n = 0;
            for (const auto& p : a.map->geometry.pieces) n += p.vtx_count;
            vertices = n;
            if (const int r = remake.exchange(-1); r >= 0) {
                map::window::draw_covered_track_parts(r == 1);
                ++a.map->track_generation;
                tarsk::request_repaint(ImGui::GetCurrentContext());
            }
        };
        tarsk::images::RgbaImage reduced, whole;
        std::uint64_t reduced_vertices = 0, whole_vertices = 0;
        const auto settled = [&](int drawn) {
            remake = drawn;
            tarsk::wake_event_loop();
            loop.wait_for_rest();
            tarsk::wake_event_loop();  // one frame more reads the geometry its last frame drew
            return loop.wait_for_rest();
        };
        auto result = loop.run(false, [&] {
            loop.wait_for_rest();
            if (!map_open) return;
            gui_test::xdotool({"mousemove", "1100", "660"});
            reduced = settled(0);
            reduced_vertices = vertices.load();
            whole = settled(1);
            whole_vertices = vertices.load();
            remake = 0;
            tarsk::wake_event_loop();
            loop.wait_for_rest();
        });
        map::window::draw_covered_track_parts(false);
        ASSERT_TRUE(result.has_value()) << result.error();
        ASSERT_TRUE(map_open) << "the map is open";
        ASSERT_FALSE(reduced.pixels.empty());
        ASSERT_EQ(reduced.pixels.size(), whole.pixels.size());
        write_png((std::string(c.name) + "-without-covered-parts.png").c_str(), reduced);
        write_png((std::string(c.name) + "-every-lap-whole.png").c_str(), whole);
        // The span's orange, in both.
        const auto orange = [](const tarsk::images::RgbaImage& im) {
            std::size_t n = 0;
            for (std::size_t i = 0; i + 3 < im.pixels.size(); i += 4)
                n += std::abs(im.pixels[i] - 255) < 24 && std::abs(im.pixels[i + 1] - 159) < 24 &&
                     std::abs(im.pixels[i + 2] - 26) < 24;
            return n;
        };
        if (c.lap) {
            EXPECT_GT(orange(reduced), 300u) << "the span drawn over the track without its covered parts";
            EXPECT_GT(orange(whole), 300u) << "the span drawn over every lap whole";
        }
        EXPECT_GT(whole_vertices, 0u);
        EXPECT_LT(reduced_vertices, whole_vertices) << "vertices without the covered parts";
        const std::size_t differ = differing_pixels(reduced, whole);
        // The map's ground without tiles, beside the track.
        const std::size_t g = (static_cast<std::size_t>(580) * whole.width + 1150) * 4;
        const LineMismatch m =
            lines_apart(reduced, whole, {whole.pixels[g], whole.pixels[g + 1], whole.pixels[g + 2]});
        EXPECT_EQ(m.aside, 0u) << "line pixels with no line within a pixel in the other picture";
        EXPECT_EQ(m.recoloured, 0u)
            << "pixels inside the lines with no like colour within a pixel in the other";
        std::printf(
            "%s: vertices %llu of %llu; pixels differing %zu, a line's pixels not within a pixel of one %zu, "
            "pixels inside the lines recoloured %zu\n",
            c.name, static_cast<unsigned long long>(reduced_vertices),
            static_cast<unsigned long long>(whole_vertices), differ, m.aside, m.recoloured);
    }
}

// On the software renderer a frame draws only what changed over the picture kept from the frames
// before: after the pointer hovered a few widgets, the picture left is the one a whole redraw
// makes (the window unmapped and mapped again, so the window system asks for all its pixels).
TEST(IdleWindow, PartialFramesLeaveTheWholeRedrawsPicture) {
    const gui_test::ShotHome shot_home("idle-partial");
    RealLoop loop;
    tarsk::images::RgbaImage in_part, whole;
    std::vector<long> hover_frames;
    bool in_part_drawing = false;
    auto result = loop.run(false, [&] {
        loop.wait_for_rest();
        in_part_drawing = tarsk::native_draws_in_part();
        const std::size_t before = static_cast<std::size_t>(loop.frames.load());
        // Menu titles, the lap bar's buttons and cards: each hover changes a small part; last the
        // empty middle, which hovers nothing, so the unmapped window's lost pointer changes nothing.
        for (auto [x, y] :
             {std::pair{28, 12}, {77, 12}, {462, 632}, {250, 632}, {160, 690}, {700, 690}, {700, 300}}) {
            gui_test::xdotool({"mousemove", std::to_string(x), std::to_string(y)});
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        in_part = loop.wait_for_rest();
        hover_frames = loop.drawn_since(before);
        whole = redrawn_whole(loop);
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(in_part_drawing) << "Mesa's software renderer draws frames in part";
    ASSERT_FALSE(in_part.pixels.empty());
    ASSERT_EQ(in_part.width, whole.width);
    ASSERT_EQ(in_part.height, whole.height);
    const long window_pixels = static_cast<long>(in_part.width) * in_part.height;
    const long small = std::count_if(hover_frames.begin(), hover_frames.end(),
                                     [&](long n) { return n > 0 && n * 10 < window_pixels; });
    EXPECT_GE(small, 3) << "hover frames that drew less than a tenth of the window";
    const std::size_t differ = differing_pixels(in_part, whole);
    write_png("app-drawn-in-part.png", in_part);
    write_png("app-drawn-whole.png", whole);
    EXPECT_EQ(differ, 0u) << "pixels the partial frames left unlike a whole redraw";
}

// Three time graphs, their pictures drawn in part under gestures over the first one: the pointer
// swept along it so that their cursors follow it, and the wheel turned over it then the view
// dragged (each frame then makes every curve anew). The frames drawn in part (each only the
// changed rectangles, and in each only the triangles reaching them) leave the picture a whole
// redraw of the same state makes.
TEST(IdleWindow, PartialFramesOverTimeGraphsLeaveTheWholeRedrawsPicture) {
    struct Gesture {
        const char* name;
        std::vector<std::string> moves;  // xdotool's, from the pointer over the empty middle
        long fraction;                   // frames drawing less than the window over this count
        long least;                      // at least this many of them
        // The plots' still items shown through their kept picture: a frame that makes one has
        // another renderer's drawing and is drawn whole, so without them the frames at rest are
        // drawn in part too.
        bool kept_pictures = true;
    };
    const auto sweep = [] {
        // Along the first graph and back, then still at a place of its own.
        std::vector<std::string> moves;
        for (int i = 0; i <= 60; ++i) {
            const int x = 300 + 390 * (i <= 30 ? i : 60 - i) / 30;
            moves.insert(moves.end(), {"mousemove", std::to_string(x), "200", "sleep", "0.01"});
        }
        moves.insert(moves.end(), {"mousemove", "457", "200"});
        return moves;
    };
    const auto wheel_and_drag = [] {
        std::vector<std::string> moves{"mousemove", "450", "200"};
        for (int i = 0; i < 4; ++i) moves.insert(moves.end(), {"click", "4", "sleep", "0.05"});
        moves.insert(moves.end(), {"mousedown", "1"});
        for (int i = 0; i <= 40; ++i) {
            const int x = 450 + 120 * (i <= 20 ? i : 40 - i) / 20 - 60 * (i > 20);
            moves.insert(moves.end(), {"mousemove", std::to_string(x), "200", "sleep", "0.01"});
        }
        moves.insert(moves.end(), {"mouseup", "1", "click", "5", "sleep", "0.05", "mousemove", "457", "200"});
        return moves;
    };
    const Gesture gestures[] = {
        {"swept", sweep(), 10, 10},
        {"wheeled-dragged", wheel_and_drag(), 2, 5},
        {"wheeled-dragged-unkept", wheel_and_drag(), 2, 5, false},
    };
    for (const Gesture& g : gestures) {
        SCOPED_TRACE(g.name);
        draw::plot::set_keep_still_items(g.kept_pictures);
        const gui_test::ShotHome shot_home(std::string("idle-partial-graphs-") + g.name);
        RealLoop loop;
        bool opened = false;
        loop.before_update = [&](app::App& a) {
            if (opened || !a.session) return;
            opened = true;
            gui_test::open_three_graphs(a, *a.session);
        };
        tarsk::images::RgbaImage in_part, whole;
        std::vector<long> gesture_frames;
        bool in_part_drawing = false;
        auto result = loop.run(false, [&] {
            loop.wait_for_rest();
            in_part_drawing = tarsk::native_draws_in_part();
            const std::size_t before = static_cast<std::size_t>(loop.frames.load());
            gui_test::xdotool(g.moves);
            in_part = loop.wait_for_rest();
            gesture_frames = loop.drawn_since(before);
            whole = redrawn_whole(loop);
        });
        ASSERT_TRUE(result.has_value()) << result.error();
        ASSERT_TRUE(opened) << "the sample was read";
        ASSERT_TRUE(in_part_drawing) << "Mesa's software renderer draws frames in part";
        ASSERT_FALSE(in_part.pixels.empty());
        ASSERT_EQ(in_part.width, whole.width);
        ASSERT_EQ(in_part.height, whole.height);
        write_png((std::string("graphs-") + g.name + "-drawn-in-part.png").c_str(), in_part);
        write_png((std::string("graphs-") + g.name + "-drawn-whole.png").c_str(), whole);
        const long window_pixels = static_cast<long>(in_part.width) * in_part.height;
        const long small = std::count_if(gesture_frames.begin(), gesture_frames.end(),
                                         [&](long n) { return n > 0 && n * g.fraction < window_pixels; });
        EXPECT_GE(small, g.least) << "frames of the gesture that drew less than 1/" << g.fraction
                                  << " of the window";
        EXPECT_EQ(differing_pixels(in_part, whole), 0u)
            << "pixels the partial frames left unlike a whole redraw";
    }
    draw::plot::set_keep_still_items(true);
}

// The map with its tiles unavailable (nothing listens where they are asked for), which says so in
// a banner over its ground: dragged and wheeled, the frames drawn in part leave the picture a whole
// redraw of the same state makes, the banner's text included.
TEST(IdleWindow, PartialFramesOverTheMapLeaveTheWholeRedrawsPicture) {
    const gui_test::ShotHome shot_home("idle-partial-map");
    const test_support::ScopedEnv tiles{{"VELKOR_OSM_TILES", test_support::kNoTiles}};
    RealLoop loop;
    std::atomic<bool> opened{false}, map_open{false};
    loop.before_update = [&](app::App& a) {
        if (!a.session) return;
        if (!opened) {
            opened = true;
            a.open_gps_map();
        }
        map_open = a.map.has_value();
    };
    tarsk::images::RgbaImage at_rest, in_part, whole;
    std::vector<long> gesture_frames;
    bool in_part_drawing = false;
    auto result = loop.run(false, [&] {
        at_rest = loop.wait_for_rest();
        in_part_drawing = tarsk::native_draws_in_part();
        if (!map_open) return;
        const std::size_t before = static_cast<std::size_t>(loop.frames.load());
        // The map fills the panel right of the channel list: a drag across its middle in steps,
        // then three wheel notches in and one out.
        const int x = 640, y = 300;
        std::vector<std::string> moves{
            "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.2", "mousedown", "1"};
        for (int i = 1; i <= 12; ++i)
            for (std::string a : {std::string("mousemove"), std::to_string(x + 6 * i),
                                  std::to_string(y + 4 * i), std::string("sleep"), std::string("0.03")})
                moves.push_back(a);
        moves.insert(moves.end(), {"mouseup", "1", "sleep", "0.2"});
        for (const char* b : {"4", "4", "4", "5"}) moves.insert(moves.end(), {"click", b, "sleep", "0.15"});
        // Then the pointer over the map's buttons, across the banner, along it and back into the map.
        for (auto [px, py] : {std::pair{945, 80}, {993, 80}, {1050, 80}, {710, 117}, {560, 117}, {700, 250}})
            moves.insert(moves.end(), {"mousemove", std::to_string(px), std::to_string(py), "sleep", "0.15"});
        for (int i = 0; i <= 40; ++i)
            moves.insert(moves.end(), {"mousemove", std::to_string(300 + 20 * i),
                                       std::to_string(100 + (i % 5) * 12), "sleep", "0.03"});
        moves.insert(moves.end(), {"mousemove", "700", "300"});
        gui_test::xdotool(moves);
        in_part = loop.wait_for_rest();
        gesture_frames = loop.drawn_since(before);
        whole = redrawn_whole(loop);
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(opened) << "the sample was read";
    write_png("map-at-rest.png", at_rest);
    ASSERT_TRUE(map_open) << "the map is open";
    ASSERT_TRUE(in_part_drawing) << "Mesa's software renderer draws frames in part";
    ASSERT_FALSE(in_part.pixels.empty());
    ASSERT_EQ(in_part.width, whole.width);
    ASSERT_EQ(in_part.height, whole.height);
    write_png("map-drawn-in-part.png", in_part);
    write_png("map-drawn-whole.png", whole);
    const long window_pixels = static_cast<long>(in_part.width) * in_part.height;
    const long in_parts = std::count_if(gesture_frames.begin(), gesture_frames.end(),
                                        [&](long n) { return n > 0 && n < window_pixels; });
    EXPECT_GE(in_parts, 10) << "frames of the gesture that drew only part of the window";
    const std::size_t differ = differing_pixels(in_part, whole);
    EXPECT_EQ(differ, 0u) << "pixels the partial frames left unlike a whole redraw";
}

// A frame that changes the picture and then lets the loop sleep until a later repaint it asked for
// (a blinking caret, a spinner) is on screen while the loop sleeps, not the frame before it: a
// square that changes colour in every frame, each asking for the next one half a second later,
// shows in the window (read back from the X server) the colour of the last frame drawn.
TEST(IdleWindow, TheFrameBeforeATimedSleepIsOnScreenDuringIt) {
    const gui_test::ShotHome shot_home("idle-timed");
    RealLoop loop;
    std::atomic<int> begun{0}, colour{0};
    loop.before_update = [&](app::App&) {
        const int c = begun.load() % 2;
        ImGui::GetForegroundDrawList()->AddRectFilled(
            {600, 400}, {640, 440}, c ? IM_COL32(0, 0, 255, 255) : IM_COL32(255, 0, 0, 255));
        tarsk::request_repaint(ImGui::GetCurrentContext(), 500);
        colour = c;
        ++begun;
    };
    bool in_part = false;
    int matched = 0, seen = 0;
    tarsk::images::RgbaImage shown;
    auto result = loop.run(false, [&] {
        // Timed frames come on for ever: no rest to wait for, only the first few frames.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (loop.frames.load() < 5 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        in_part = tarsk::native_draws_in_part();
        const auto window = gui_test::focus_window("Velkor");
        if (!window) return;
        const unsigned long id = std::stoul(*window);
        while (seen < 6 && std::chrono::steady_clock::now() < until) {
            // A frame finished and none begun for 100 ms: the loop sleeps.
            const int frames = loop.frames.load(), c = colour.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (frames != begun.load() || frames != loop.frames.load()) continue;
            tarsk::images::RgbaImage img = gui_test::window_pixels(id);
            if (loop.frames.load() != frames || img.width < 640 || img.height < 440) continue;
            const std::size_t at = (static_cast<std::size_t>(420) * img.width + 620) * 4;
            const bool blue = img.pixels[at] == 0 && img.pixels[at + 2] == 255;
            const bool red = img.pixels[at] == 255 && img.pixels[at + 2] == 0;
            ++seen;
            matched += c ? blue : red;
            shown = std::move(img);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the next sleep
        }
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(in_part) << "Mesa's software renderer draws frames in part";
    ASSERT_EQ(seen, 6) << "the loop slept between its timed frames";
    write_png("idle-timed-shown.png", shown);
    EXPECT_EQ(matched, seen) << "sleeps during which the window showed the frame before the last";
}

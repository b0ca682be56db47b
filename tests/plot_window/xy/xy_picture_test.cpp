// X/Y pairing at the X channel's instants, the painted picture and its cache, and the compared
// sources' points and readout lines.
#include "plot_window/xy/xy_picture.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "draw/ui/plot.hpp"
#include "plot_window/xy/xy_window.hpp"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"

using namespace plot_window;

namespace {

constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();

// A logger file as it comes: acceleration on every 10 ms row, GPS speed on every tenth row only
// (missing between), a lost fix of 2 s, and a channel of its own times with a 3 s hole.
Recording sparse_run() {
    Recording r;
    Channel ax, speed, own;
    own.times.emplace();
    ax.name = "bno_ax";
    speed.name = "gps_speed_kmh";
    speed.cal = ChannelCal{1.0, 0.0, "km/h"};
    own.name = "rpm";
    for (std::size_t i = 0; i < 1000; ++i) {
        const double t = static_cast<double>(i) * 0.01;
        r.time.push_back(t);
        ax.values.push_back(0.001 * static_cast<double>(i));
        const bool fix = i % 10 == 4 && !(t > 3.0 && t < 5.0);
        speed.values.push_back(fix ? 2.0 * t : nan_v);
    }
    for (std::size_t i = 0; i < 100; ++i) {
        if (i > 60 && i < 90) continue;
        const double t = static_cast<double>(i) * 0.1;
        own.times->push_back(t);
        own.values.push_back(1000.0 * t);
    }
    r.channels = {ax, speed, own};
    return r;
}

PlotWindow window_of(const Recording& rec, std::size_t x, std::size_t y) {
    PlotWindow w(7, "X/Y", {Curve::make(y, {0, 200, 0, 255})}, YLayout{YLayout::Kind::Overlay});
    w.kind = WindowKind::Xy;
    w.xy_x_curves.push_back(Curve::make(x, {200, 200, 0, 255}));
    w.curves[0].refresh(rec);
    w.xy_x_curves[0].refresh(rec);
    return w;
}

void body(PlotWindow& w, const Recording& rec, double& cursor) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({1000, 600});
    ImGui::Begin("##xy", nullptr, ImGuiWindowFlags_NoDecoration);
    xy::xy_ui(w, rec, cursor);
    ImGui::End();
}

bool drawn_with_prefix(const tarsk_test::Harness& h, const std::string& prefix,
                       std::string* found = nullptr) {
    for (const auto& t : h.texts())
        if (t.text.rfind(prefix, 0) == 0) {
            if (found) *found = t.text;
            return true;
        }
    return false;
}

class CountingTextures final : public draw::TextureRegistry {
  public:
    int created = 0, destroyed = 0;
    std::vector<std::uint8_t> last;
    std::uintptr_t create(int, int, std::span<const std::uint8_t> rgba) override {
        last.assign(rgba.begin(), rgba.end());
        return static_cast<std::uintptr_t>(++created);
    }
    void destroy(std::uintptr_t) override { ++destroyed; }
};

// Frames until the points painted on a worker have landed (the bound only catches a hang).
void settle(tarsk_test::Harness& h, PlotWindow& w, const Recording& rec, double& cursor) {
    h.frames(2, [&] { body(w, rec, cursor); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (w.xy_paint.slot.busy() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        h.frame([&] { body(w, rec, cursor); });
    }
    ASSERT_FALSE(w.xy_paint.slot.busy()) << "the paint never landed";
}

Recording many_pairs(std::size_t n) {
    Recording rec;
    Channel x, y;
    x.name = "speed";
    y.name = "ax";
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * 0.001;
        rec.time.push_back(t);
        x.values.push_back(100.0 + 80.0 * std::sin(t * 0.7) + 3.0 * std::sin(t * 13.0));
        y.values.push_back(std::cos(t * 0.7) + 0.05 * std::sin(t * 31.0));
    }
    rec.channels = {x, y};
    return rec;
}

// An X/Y window of 200 000 pairs whose first picture was painted, its textures counted.
struct PaintedWindow {
    CountingTextures textures;
    Recording rec = many_pairs(200000);
    tarsk_test::Harness h{{}, {1000, 700}};
    PlotWindow w;
    double cursor = 10.0;
    PaintedWindow() {
        draw::plot::reset_state();
        draw::set_texture_registry(&textures);
        w = window_of(rec, 0, 1);
        h.frames(2, [&] { body(w, rec, cursor); });
    }
    ~PaintedWindow() {
        w.xy_picture.reset();
        w.xy_paint = {};
        draw::set_texture_registry(nullptr);
    }
};

}  // namespace

TEST(XyPairs, ChannelsArePairedAtTheXInstants) {
    const Recording rec = sparse_run();
    const auto& ax = rec.channels[0];
    const auto& speed = rec.channels[1];
    const auto& own = rec.channels[2];
    // Same time base, no missing value: paired by index, nothing computed.
    EXPECT_FALSE(xy::pair_on_x_times(rec.time, rec.time, ax.values));
    // X = acceleration, Y = the sparse speed: Y read through its missing rows, straight between
    // fixes, and nothing across the lost fix (longer than 3 × the 0.1 s between fixes).
    const auto on_ax = xy::pair_on_x_times(rec.time, rec.time, speed.values);
    ASSERT_TRUE(on_ax);
    ASSERT_EQ(on_ax->size(), rec.time.size());
    struct Case {
        std::size_t row;
        double want;
    };
    for (const Case& c : {Case{14, 0.28}, Case{19, 0.38}, Case{20, 0.40}, Case{294, 5.88}, Case{299, nan_v},
                          Case{400, nan_v}, Case{504, 10.08}, Case{2, nan_v}, Case{999, nan_v}}) {
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan((*on_ax)[c.row])) << c.row;
        else
            EXPECT_NEAR((*on_ax)[c.row], c.want, 1e-9) << c.row;
    }
    // A channel on its own times: read at the base's instants, nothing within its 3 s hole.
    const auto own_on_base = xy::pair_on_x_times(rec.time, *own.times, own.values);
    ASSERT_TRUE(own_on_base);
    EXPECT_NEAR((*own_on_base)[123], 1230.0, 1e-6);
    EXPECT_NEAR((*own_on_base)[600], 6000.0, 1e-6);
    EXPECT_TRUE(std::isnan((*own_on_base)[750]));
    EXPECT_NEAR((*own_on_base)[905], 9050.0, 1e-6);
    // The other way: the base read at the own times, one value per own sample.
    const auto base_on_own = xy::pair_on_x_times(*own.times, rec.time, ax.values);
    ASSERT_TRUE(base_on_own);
    ASSERT_EQ(base_on_own->size(), own.times->size());
    EXPECT_NEAR((*base_on_own)[25], 0.25, 1e-12);
    // Two sparse columns of one base whose rows never meet still pair.
    std::vector<double> b(100, nan_v);
    for (std::size_t i = 0; i < 100; i += 10) b[i + 5] = -static_cast<double>(i + 5);
    const std::span<const double> base(rec.time.data(), 100);
    const auto ab = xy::pair_on_x_times(base, base, b);
    ASSERT_TRUE(ab);
    EXPECT_NEAR((*ab)[10], -10.0, 1e-9);
    EXPECT_TRUE(std::isnan((*ab)[0]));  // before Y's first sample
}

TEST(XyPairs, ReadoutOfASparseGpsColumnIsNotNaN) {
    draw::plot::reset_state();
    const sys::ScopedLanguage en(sys::Lang::En);
    const Recording rec = sparse_run();
    tarsk_test::Harness h({}, {1000, 700});
    PlotWindow w = window_of(rec, 1, 0);  // speed against acceleration
    double cursor = 2.02;                 // between two fixes, on a row without one
    h.frames(3, [&] { body(w, rec, cursor); });
    std::string x_line, y_line;
    ASSERT_TRUE(drawn_with_prefix(h, "gps_speed_kmh [km/h] = ", &x_line));
    ASSERT_TRUE(drawn_with_prefix(h, "bno_ax = ", &y_line));
    EXPECT_EQ(x_line, "gps_speed_kmh [km/h] = 4.080");  // the nearest fix, 2.04 s
    EXPECT_EQ(y_line, "bno_ax = 0.202");
    // In the lost fix the speed has no value.
    cursor = 4.0;
    h.frames(2, [&] { body(w, rec, cursor); });
    EXPECT_TRUE(drawn_with_prefix(h, "gps_speed_kmh [km/h] = \u2014"));
    // The fit runs on the pairs of the instants: speed against acceleration, speed = 20 × ax.
    PlotWindow f = window_of(rec, 0, 1);
    f.curves[0].best_fit = 1;
    h.frames(2, [&] { body(f, rec, cursor); });
    ASSERT_TRUE(f.curves[0].fit_cache);
    EXPECT_NEAR(f.curves[0].fit_cache->second(1.0), 20.0, 1e-6);
    EXPECT_NEAR(f.curves[0].fit_cache->second(0.0), 0.0, 1e-6);
}

TEST(XyPicture, CoverageAsTheToolkitDrawsIt) {
    xy::Canvas cv(20, 10);
    cv.segment(2.0f, 5.0f, 18.0f, 5.0f, 1.2f);  // along the row boundary y = 5
    cv.end_layer({255, 0, 0, 255});
    const auto px = [&](int x, int y) { return cv.rgba()[static_cast<std::size_t>(y * 20 + x) * 4 + 3]; };
    // Pixel centres 0.5 px off the line: 1.1 − 0.5 = 0.6 of full cover; 1.5 px off: none.
    EXPECT_EQ(px(10, 4), 153);
    EXPECT_EQ(px(10, 5), 153);
    EXPECT_EQ(px(10, 3), 0);
    EXPECT_EQ(px(0, 5), 0);  // beyond the end by more than the reach
    EXPECT_EQ(cv.rgba()[static_cast<std::size_t>(5 * 20 + 10) * 4], 255);
    // Overlapping shapes of one layer keep the larger cover, not their sum.
    xy::Canvas twice(20, 10);
    twice.segment(2.0f, 5.0f, 18.0f, 5.0f, 1.2f);
    twice.segment(2.0f, 5.0f, 18.0f, 5.0f, 1.2f);
    twice.end_layer({255, 0, 0, 255});
    EXPECT_EQ(twice.rgba(), cv.rgba());
    // A second layer goes over the first.
    cv.marker(10.0f, 5.0f, MarkerShape::Circle, 2.0f, true);
    cv.end_layer({0, 0, 255, 128});
    const std::uint8_t* c = cv.rgba().data() + static_cast<std::size_t>(5 * 20 + 10) * 4;
    EXPECT_EQ(c[3], 204);  // 0.502 + 0.6 × 0.498
    EXPECT_GT(c[2], c[0]);
    EXPECT_GT(c[0], 0);
}

TEST(XyPicture, HoveringKeepsThePictureAndAViewChangePaintsItAgain) {
    PaintedWindow s;
    auto& [textures, rec, h, w, cursor] = s;
    ASSERT_TRUE(w.xy_picture);
    ASSERT_TRUE(w.xy_picture->texture) << "many points are painted into an image";
    const int painted = textures.created;
    const std::vector<std::uint8_t> image = textures.last;
    std::size_t covered = 0;
    for (std::size_t i = 3; i < image.size(); i += 4) covered += image[i] > 0;
    EXPECT_GT(covered, 10000u);
    for (int i = 0; i < 20; ++i) {
        h.mouse_move(70.0f + static_cast<float>(i), 280.0f + static_cast<float>(i % 3));
        h.frame([&] { body(w, rec, cursor); });
    }
    EXPECT_EQ(textures.created, painted) << "hovering painted again";
    // The cursor moves with the pick, and the picture stays.
    EXPECT_NE(cursor, 10.0);
    // A new view, another selected curve or new data paint again.
    w.pending_bounds = xy::Rect{50.0, 150.0, -0.02, 1.02};
    settle(h, w, rec, cursor);
    EXPECT_EQ(textures.created, painted + 1);
    w.selected_curve = 0;
    settle(h, w, rec, cursor);
    EXPECT_EQ(textures.created, painted + 2);
    w.curves[0].refresh(rec);
    settle(h, w, rec, cursor);
    EXPECT_EQ(textures.created, painted + 3);
    EXPECT_EQ(textures.destroyed, 3);
    // Few points are drawn as items.
    rec.time.resize(500);
    rec.channels[0].values.resize(500);
    rec.channels[1].values.resize(500);
    PlotWindow few = window_of(rec, 0, 1);
    h.frames(2, [&] { body(few, rec, cursor); });
    ASSERT_TRUE(few.xy_picture);
    EXPECT_FALSE(few.xy_picture->texture);
    ASSERT_EQ(few.xy_picture->items.size(), 1u);
    EXPECT_GT(few.xy_picture->items[0].pts.size(), 100u);
    EXPECT_EQ(textures.created, painted + 3);
    w.xy_picture.reset();
    draw::set_texture_registry(nullptr);
}

// While the view moves over many pairs the frame paints nothing: the shown image stays, drawn
// where its view now lies, and the latest view is painted on a worker from copies of the pairs.
TEST(XyPicture, PanningPaintsOnAWorkerTheLatestViewLast) {
    PaintedWindow s;
    auto& [textures, rec, h, w, cursor] = s;
    ASSERT_TRUE(w.xy_picture && w.xy_picture->texture) << "the first picture is painted at once";
    const int painted = textures.created;
    auto first = w.xy_picture;
    const xy::Rect start = first->view;
    for (int i = 1; i <= 5; ++i) {
        const double dx = 2.0 * i;
        w.pending_bounds = xy::Rect{start[0] + dx, start[1] + dx, start[2], start[3]};
        h.frame([&] { body(w, rec, cursor); });
        if (i == 1) {
            EXPECT_EQ(textures.created, painted) << "the frame painted the points itself";
            EXPECT_EQ(w.xy_picture, first) << "the shown image went before another landed";
            EXPECT_TRUE(w.xy_paint.slot.busy());
        }
    }
    // The worker reads its own copy: the recording's buffers may be freed under it.
    for (Channel& c : rec.channels) c.values = std::vector<double>(c.values);
    const xy::Rect last{start[0] + 10.0, start[1] + 10.0, start[2], start[3]};
    w.pending_bounds = last;
    settle(h, w, rec, cursor);
    ASSERT_TRUE(w.xy_picture && w.xy_picture->texture);
    EXPECT_EQ(w.xy_picture->view, last) << "the latest view is the one shown";
    EXPECT_LE(textures.created, painted + 6) << "a view overtaken while a paint runs is skipped";
    first.reset();
    EXPECT_EQ(textures.destroyed, textures.created - 1) << "one texture alive";
    // Away and back while a paint runs: the shown image holds and the late paint is dropped.
    const int shown = textures.created;
    w.pending_bounds = xy::Rect{last[0] + 3.0, last[1] + 3.0, last[2], last[3]};
    h.frame([&] { body(w, rec, cursor); });
    EXPECT_TRUE(w.xy_paint.slot.busy());
    w.pending_bounds = last;
    settle(h, w, rec, cursor);
    EXPECT_EQ(w.xy_picture->view, last);
    EXPECT_EQ(textures.created, shown);
    // An image of the same view through the same rectangle stays where it is; a view moved right
    // by a tenth of its width moves the image left by a tenth of the plot; a zoom scales it.
    const std::array<float, 4> screen{100.0f, 50.0f, 1100.0f, 550.0f};
    const xy::Rect v{0.0, 10.0, 0.0, 1.0};
    struct Case {
        xy::Rect to;
        std::array<float, 4> want;
    };
    for (const Case& c : {Case{v, {100.0f, 50.0f, 1100.0f, 550.0f}},
                          Case{{1.0, 11.0, 0.0, 1.0}, {0.0f, 50.0f, 1000.0f, 550.0f}},
                          Case{{0.0, 10.0, 0.5, 1.5}, {100.0f, 300.0f, 1100.0f, 800.0f}},
                          Case{{0.0, 5.0, 0.0, 1.0}, {100.0f, 50.0f, 2100.0f, 550.0f}}}) {
        const auto r = xy::moved_rect(screen, v, screen, c.to, screen);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(r[k], c.want[k], 1e-3) << k;
    }
}

TEST(XyCompare, EachSourceDrawnInItsColourWithItsReadoutLines) {
    draw::plot::reset_state();
    draw::set_texture_registry(nullptr);
    const sys::ScopedLanguage en(sys::Lang::En);
    const Recording rec = sparse_run();
    // The second file lacks the acceleration channel: it draws nothing and reads nothing.
    Recording other = rec;
    for (double& v : other.channels[1].values) v *= 2.0;
    Recording no_ax = rec;
    no_ax.channels.erase(no_ax.channels.begin());
    tarsk_test::Harness h({}, {1000, 700});
    PlotWindow w = window_of(rec, 1, 0);  // speed against acceleration
    auto overlay = [](const Recording& r, const char* label, double start, Rgba8 colour) {
        CompareOverlay o;
        o.label = label;
        o.recording = &r;
        o.start = start;
        o.end = start + 2.0;
        o.colour = colour;
        return o;
    };
    w.overlays = {overlay(rec, "Lap 1", 0.0, {255, 0, 0, 255}),
                  overlay(other, "Lap 2", 5.0, {0, 0, 255, 255}),
                  overlay(no_ax, "Lap 3", 0.0, {0, 255, 0, 255})};
    w.overlays[1].selected = true;
    double cursor = 1.04;  // lap-relative
    h.frames(3, [&] { body(w, rec, cursor); });
    ASSERT_TRUE(w.xy_picture);
    const auto& items = w.xy_picture->items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].colour, (Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(items[1].colour, (Rgba8{0, 0, 255, 255}));
    EXPECT_FLOAT_EQ(items[1].width, 2.4f);  // the selected source
    EXPECT_FLOAT_EQ(items[0].width, 1.4f);
    // Lap 1 spans speeds 0 … 4 km/h, lap 2 (doubled, from 5 s) 20 … 28: their X values are apart.
    double max0 = -1e300, min1 = 1e300;
    for (const auto& p : items[0].pts)
        if (std::isfinite(p.first)) max0 = std::max(max0, p.first);
    for (const auto& p : items[1].pts)
        if (std::isfinite(p.first)) min1 = std::min(min1, p.first);
    EXPECT_LE(max0, 4.0 + 1e-9);
    EXPECT_GE(min1, 20.0 - 1e-9);
    // One X line and one Y line per source holding the channels, each at its own time.
    EXPECT_TRUE(drawn_with_prefix(h, "gps_speed_kmh [km/h] \u2014 Lap 1 = 2.080"));
    EXPECT_TRUE(drawn_with_prefix(h, "bno_ax \u2014 Lap 1 = 0.104"));
    EXPECT_TRUE(drawn_with_prefix(h, "gps_speed_kmh [km/h] \u2014 Lap 2 = 24.160"));
    EXPECT_TRUE(drawn_with_prefix(h, "bno_ax \u2014 Lap 2 = 0.604"));
    EXPECT_FALSE(drawn_with_prefix(h, "bno_ax \u2014 Lap 3"));
    EXPECT_FALSE(drawn_with_prefix(h, "bno_ax = "));  // the plotted file is one of the sources
    // Leaving compare mode draws the plotted recording again.
    w.overlays.clear();
    h.frames(2, [&] { body(w, rec, cursor); });
    ASSERT_EQ(w.xy_picture->items.size(), 1u);
    EXPECT_EQ(w.xy_picture->items[0].colour, w.curves[0].color);
    // The density counts every source's pairs.
    w.xy_mode = XyMode::Percent;
    w.overlays = {overlay(rec, "Lap 1", 0.0, {255, 0, 0, 255}),
                  overlay(other, "Lap 2", 5.0, {0, 0, 255, 255})};
    h.frames(2, [&] { body(w, rec, cursor); });
    ASSERT_TRUE(w.xy_density);
    EXPECT_EQ(w.xy_density->grid.total, 40u);  // 20 fixes in each lap's 2 s
}

// Switching from Graph to a density mode shows the grid: the view is fitted to the data (it kept
// the density plot's first 0…1 view, far from an X of 5000…6000).
TEST(XyDensity, ViewIsFittedWhenTheModeChanges) {
    draw::plot::reset_state();
    const sys::ScopedLanguage en(sys::Lang::En);
    Recording rec;
    Channel x, y;
    x.name = "rpm";
    y.name = "throttle";
    for (std::size_t i = 0; i < 100; ++i) {
        rec.time.push_back(static_cast<double>(i) * 0.1);
        x.values.push_back(5000.0 + 10.0 * static_cast<double>(i));
        y.values.push_back(static_cast<double>(i % 10));
    }
    rec.channels = {x, y};
    tarsk_test::Harness h({}, {1000, 700});
    PlotWindow w = window_of(rec, 0, 1);
    double cursor = 2.0;
    auto percent_cells = [&] {
        std::size_t n = 0;
        for (const auto& t : h.texts())
            if (t.text.size() >= 3 && t.text.find('.') == t.text.size() - 2 &&
                std::isdigit(static_cast<unsigned char>(t.text[0])))
                ++n;
        return n;
    };
    h.frames(3, [&] { body(w, rec, cursor); });
    for (const XyMode mode : {XyMode::Percent, XyMode::Graph, XyMode::Percent}) {
        w.xy_mode = mode;
        h.frames(3, [&] { body(w, rec, cursor); });
        if (mode == XyMode::Percent) {
            EXPECT_GT(percent_cells(), 20u);  // the cells' percentages
        }
    }
}

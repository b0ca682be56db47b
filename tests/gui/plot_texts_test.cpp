// Texts on time graphs, measured from the window's pixels: over curves that run under every one
// of them, each text stands out from what lies around it, and no two overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "app_shots.hpp"
#include "draw/ui/plot.hpp"
#include "imgui.h"
#include "paint.hpp"
#include "plot_window/mod.hpp"
#include "plot_window/time_graph/time_graph_ui.hpp"
#include "plot_window/xy/xy_window.hpp"
#include "recording/data.hpp"
#include "recording/logger_csv.hpp"
#include "source_paths.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace {

// The relative luminance and contrast ratio of the web's accessibility guidelines (sRGB).
double luminance(const std::uint8_t* px) {
    const auto linear = [](std::uint8_t v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(px[0]) + 0.7152 * linear(px[1]) + 0.0722 * linear(px[2]);
}
double contrast(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// A text's colour against the pixels around it: the ring of pixels just outside its box, which
// its glyphs never reach. The text shows when pixels inside the box lie at least half way from
// the ring's usual colour to the text's (glyph edges and thin strokes cover a pixel in part).
struct Measured {
    long ink = 0;                  // pixels at least half covered by the text
    double worst = 0, median = 0;  // contrast of the text's colour with the ring's pixels
};

Measured measure_text(const tarsk::images::RgbaImage& img, const tarsk::paint::DrawnText& t) {
    Measured m;
    const int x0 = static_cast<int>(std::floor(t.x)), y0 = static_cast<int>(std::floor(t.y));
    const int x1 = static_cast<int>(std::ceil(t.x + t.w)), y1 = static_cast<int>(std::ceil(t.y + t.h));
    const auto at = [&](int x, int y) -> const std::uint8_t* {
        if (x < 0 || y < 0 || x >= img.width || y >= img.height) return nullptr;
        return &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4];
    };
    std::vector<const std::uint8_t*> ring;
    const auto add = [&](int x, int y) {
        if (const std::uint8_t* p = at(x, y)) ring.push_back(p);
    };
    for (int x = x0 - 1; x <= x1; ++x) add(x, y0 - 1), add(x, y1);
    for (int y = y0; y < y1; ++y) add(x0 - 1, y), add(x1, y);
    if (ring.empty()) return m;
    // The ring's usual colour: the median of each channel.
    double back[3];
    for (int c = 0; c < 3; ++c) {
        std::vector<std::uint8_t> v;
        for (const std::uint8_t* p : ring) v.push_back(p[c]);
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        back[c] = v[v.size() / 2];
    }
    const double a = t.colour.a / 255.0;
    const double want[3] = {t.colour.r * a + back[0] * (1 - a), t.colour.g * a + back[1] * (1 - a),
                            t.colour.b * a + back[2] * (1 - a)};
    double span2 = 0;
    for (int c = 0; c < 3; ++c) span2 += (want[c] - back[c]) * (want[c] - back[c]);
    if (span2 < 1) return m;  // the text's colour is the backdrop's
    // Each pixel's share of the way (its coverage), kept when it lies within a few levels of the way.
    std::vector<std::pair<double, const std::uint8_t*>> covered;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = at(x, y);
            if (!p) continue;
            double dot = 0;
            for (int c = 0; c < 3; ++c) dot += (p[c] - back[c]) * (want[c] - back[c]);
            const double share = dot / span2;
            double off = 0;
            for (int c = 0; c < 3; ++c)
                off = std::max(off, std::abs(back[c] + share * (want[c] - back[c]) - p[c]));
            if (share >= 0.5 && off <= 16) covered.emplace_back(share, p);
        }
    // The text shows: pixels at least half covered by it.
    m.ink = static_cast<long>(covered.size());
    if (covered.empty()) return m;
    const std::uint8_t ink[3] = {static_cast<std::uint8_t>(std::lround(want[0])),
                                 static_cast<std::uint8_t>(std::lround(want[1])),
                                 static_cast<std::uint8_t>(std::lround(want[2]))};
    const double l = luminance(ink);
    std::vector<double> ratios;
    for (const std::uint8_t* p : ring) ratios.push_back(contrast(l, luminance(p)));
    std::sort(ratios.begin(), ratios.end());
    m.worst = ratios.front();
    m.median = ratios[ratios.size() / 2];
    return m;
}

Recording sample_with_zigzag() {
    const auto root = std::filesystem::path(VELKOR_SOURCE_DIR);
    auto rec = recording::data::read_logger_csv((root / "samples" / "sample_run.csv").string());
    EXPECT_TRUE(rec.has_value()) << rec.error();
    if (!rec) return {};
    // A quick wave over the whole height: at a few pixels a period, it runs under every text.
    Channel zig;
    zig.name = "zigzag";
    for (double t : rec->time) zig.values.push_back(std::sin(2.0 * std::numbers::pi * t / 2.5));
    rec->channels.push_back(zig);
    return std::move(*rec);
}

// The texts a body draws in its window's last frame, and that frame's pixels.
struct Shot {
    tarsk::images::RgbaImage pixels;
    std::vector<tarsk::paint::DrawnText> texts;
};

Shot shoot(tarsk::ThemeChoice theme, sys::Lang lang, const std::string& file,
           const std::function<void()>& body) {
    tarsk::Settings settings;
    settings.theme = theme;
    Shot shot;
    int frame = 0;
    const auto result = gui_test::run_body(
        1000, 560, 6,
        [&] {
            sys::set_language(lang);
            shot.texts.clear();
            tarsk::paint::set_text_capture(&shot.texts);
            body();
            tarsk::paint::set_text_capture(nullptr);
        },
        [&](int f) {
            frame = f;
            if (f == 5) shot.pixels = tarsk::read_framebuffer();
        },
        {}, settings);
    EXPECT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(frame, 5);
    EXPECT_GT(shot.pixels.width, 0);
    if (shot.pixels.width > 0) {
        EXPECT_TRUE(gui_test::write_shot(file, shot.pixels));
    }
    return shot;
}

// Each text measured (WCAG: at least 3:1 against every pixel around it, 4.5:1 against most of
// them, the ratio normal text needs), and no two text boxes overlapping; at least `least` texts.
void readable_and_apart(const Shot& shot, const char* name, std::size_t least) {
    std::vector<const tarsk::paint::DrawnText*> boxes;
    for (const tarsk::paint::DrawnText& t : shot.texts)
        if (t.w > 0 && t.h > 0 && t.text.find_first_not_of(' ') != std::string::npos) boxes.push_back(&t);
    EXPECT_GE(boxes.size(), least);
    if (shot.pixels.width == 0) return;
    for (const tarsk::paint::DrawnText* t : boxes) {
        const Measured m = measure_text(shot.pixels, *t);
        std::printf("%s: %-40s at %4.0f %4.0f  ink %3ld  worst %5.2f  median %5.2f\n", name, t->text.c_str(),
                    t->x, t->y, m.ink, m.worst, m.median);
        EXPECT_GE(m.ink, 3) << "\"" << t->text << "\" shows in its colour";
        EXPECT_GE(m.worst, 3.0) << "\"" << t->text << "\" against the pixels around it";
        EXPECT_GE(m.median, 4.5) << "\"" << t->text << "\" against the pixels around it";
    }
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const auto& a = *boxes[i];
            const auto& b = *boxes[j];
            const bool apart = a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
            EXPECT_TRUE(apart) << "\"" << a.text << "\" and \"" << b.text << "\"";
        }
    // Readout lines stacked one under the other: between two of them, over the width they share,
    // one colour (their plates meet), never a seam of the curves beneath.
    std::size_t stacked = 0;
    for (const tarsk::paint::DrawnText* a : boxes)
        for (const tarsk::paint::DrawnText* b : boxes) {
            const float gap = b->y - (a->y + a->h);
            const int x0 = static_cast<int>(std::ceil(std::max(a->x, b->x)));
            const int x1 = static_cast<int>(std::floor(std::min(a->x + a->w, b->x + b->w)));
            if (a->text.find(" = ") == std::string::npos || b->text.find(" = ") == std::string::npos ||
                gap < 0 || gap > 6 || x1 - x0 < 10)
                continue;
            ++stacked;
            const int y0 = static_cast<int>(std::ceil(a->y + a->h)), y1 = static_cast<int>(std::floor(b->y));
            const std::uint8_t* first =
                &shot.pixels.pixels[(static_cast<std::size_t>(y0) * shot.pixels.width + x0) * 4];
            long other = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const std::uint8_t* p =
                        &shot.pixels.pixels[(static_cast<std::size_t>(y) * shot.pixels.width + x) * 4];
                    other +=
                        std::abs(p[0] - first[0]) + std::abs(p[1] - first[1]) + std::abs(p[2] - first[2]) > 6;
                }
            EXPECT_EQ(other, 0) << "between \"" << a->text << "\" and \"" << b->text << "\", rows " << y0
                                << " to " << y1;
        }
    std::printf("%s: %zu pairs of stacked readouts\n", name, stacked);
}

struct Case {
    const char* name;
    tarsk::ThemeChoice theme;
    sys::Lang lang;
    ValueMode values;
    double cursor;  // where in the run, 0 to 1
    bool laps, sectors;
};

}  // namespace

TEST(PlotTexts, ReadableOverTheCurvesAndApart) {
    const Recording rec = sample_with_zigzag();
    ASSERT_FALSE(rec.time.empty());
    using T = tarsk::ThemeChoice;
    const Case cases[] = {
        {"night, readouts right, cursor mid, laps and sectors", T::Night, sys::Lang::Fr, ValueMode::Right,
         0.45, true, true},
        {"paper, readouts left, cursor at the left", T::Paper, sys::Lang::Fr, ValueMode::Left, 0.02, true,
         false},
        {"oscilloscope, readouts following the cursor at the right", T::Oscilloscope, sys::Lang::En,
         ValueMode::Follow, 0.93, true, true},
        {"lab, no laps, cursor at the left edge", T::Lab, sys::Lang::En, ValueMode::Left, 0.0, false, false},
        {"draft, readouts right, cursor at the right edge", T::Draft, sys::Lang::Fr, ValueMode::Right, 1.0,
         true, false},
    };
    const double t0 = rec.time.front(), t1 = rec.time.back();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tarsk::Palette& pal = tarsk::PALETTES[static_cast<std::size_t>(c.theme) - 1];
        const auto colour = [&](tarsk::Slot s) {
            const tarsk::Rgba x = pal[s];
            return plot_window::Rgba8{x.r, x.g, x.b, x.a};
        };
        std::vector<plot_window::Curve> curves;
        const char* names[] = {"gps_speed_kmh", "zigzag", "bno_ax"};
        const tarsk::Slot slots[] = {tarsk::Slot::series_0, tarsk::Slot::series_1, tarsk::Slot::series_2};
        for (int k = 0; k < 3; ++k) {
            const auto ch = recording::data::channel_index(rec, names[k]);
            ASSERT_TRUE(ch) << names[k];
            curves.push_back(plot_window::Curve::make(*ch, colour(slots[k])));
            curves.back().refresh(rec);
        }
        plot_window::PlotWindow w(3, "w", std::move(curves), YLayout{YLayout::Kind::Overlay});
        w.value_mode = c.values;
        if (c.laps) {
            // Out lap, three laps, in lap.
            const double edges[] = {t0,
                                    t0 + 0.18 * (t1 - t0),
                                    t0 + 0.40 * (t1 - t0),
                                    t0 + 0.60 * (t1 - t0),
                                    t0 + 0.80 * (t1 - t0),
                                    t1};
            for (std::uint64_t i = 0; i < 5; ++i) w.laps.push_back({i + 1, edges[i], edges[i + 1], false});
            w.lap_count = 5;
            if (c.sectors)
                for (std::size_t i = 0; i < 5; ++i) {
                    const double d = edges[i + 1] - edges[i];
                    w.lap_sectors.push_back({0.3 * d, 0.4 * d, 0.3 * d});
                }
        }
        double cursor = t0 + c.cursor * (t1 - t0);
        const Shot shot = shoot(c.theme, c.lang, "plot-texts-" + std::to_string(&c - cases) + ".png",
                                [&] { plot_window::time_graph_ui(w, rec, cursor); });
        // Readouts, cursor label, lap labels, scales, axis title (the hint where it fits).
        readable_and_apart(shot, c.name, 20);
    }
}

// A compared time graph: three laps of the run over one another on lap-relative time, each in its
// source's colour (the paper theme's third is too pale for its readout as it is): their readouts,
// the two curves' scales side by side and the time scale.
TEST(PlotTexts, ComparedGraphReadableOverTheCurvesAndApart) {
    const Recording rec = sample_with_zigzag();
    ASSERT_FALSE(rec.time.empty());
    using T = tarsk::ThemeChoice;
    struct CompareCase {
        const char* name;
        T theme;
        sys::Lang lang;
        ValueMode values;
        double cursor;  // lap-relative (s)
    };
    const CompareCase cases[] = {
        {"compared, paper, readouts right", T::Paper, sys::Lang::Fr, ValueMode::Right, 20.0},
        {"compared, night, readouts left", T::Night, sys::Lang::En, ValueMode::Left, 45.0},
        {"compared, draft, readouts right, cursor at the start", T::Draft, sys::Lang::En, ValueMode::Right,
         0.0},
    };
    const double t0 = rec.time.front(), t1 = rec.time.back();
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.name);
        const tarsk::Palette& pal = tarsk::PALETTES[static_cast<std::size_t>(c.theme) - 1];
        std::vector<plot_window::Curve> curves;
        const char* names[] = {"gps_speed_kmh", "zigzag"};
        const tarsk::Slot slots[] = {tarsk::Slot::series_0, tarsk::Slot::series_1};
        for (int k = 0; k < 2; ++k) {
            const auto ch = recording::data::channel_index(rec, names[k]);
            ASSERT_TRUE(ch) << names[k];
            const tarsk::Rgba x = pal[slots[k]];
            curves.push_back(plot_window::Curve::make(*ch, {x.r, x.g, x.b, x.a}));
            curves.back().refresh(rec);
        }
        plot_window::PlotWindow w(31, "w", std::move(curves), YLayout{YLayout::Kind::Overlay});
        w.value_mode = c.values;
        // Three laps of a fifth of the run each, the second shown half a second later.
        const tarsk::Slot sources[] = {tarsk::Slot::series_0, tarsk::Slot::series_1, tarsk::Slot::series_2};
        for (std::size_t k = 0; k < 3; ++k) {
            plot_window::CompareOverlay o;
            o.label = "Tour " + std::to_string(k + 2);
            o.entry = k;
            o.recording = &rec;
            o.start = t0 + (0.2 + 0.2 * k) * (t1 - t0);
            o.end = o.start + 0.2 * (t1 - t0);
            o.offset = k == 1 ? 0.5 : 0.0;
            const tarsk::Rgba x = pal[sources[k]];
            o.colour = {x.r, x.g, x.b, x.a};
            o.selected = k == 0;
            w.overlays.push_back(o);
        }
        double cursor = c.cursor;
        draw::plot::reset_state();
        const Shot shot = shoot(c.theme, c.lang, "plot-texts-compare-" + std::to_string(&c - cases) + ".png",
                                [&] { plot_window::compare_graph_ui(w, rec, cursor); });
        // Six readouts, four scale ends, the time scale.
        readable_and_apart(shot, c.name, 16);
    }
}

// The X/Y window over a cloud of points: its readouts, Y curve's name, hint, cursor label (the
// share of its cell in the density modes), the cells' shares in percent mode, and scales.
TEST(PlotTexts, XyWindowReadableOverThePointsAndApart) {
    const Recording rec = sample_with_zigzag();
    ASSERT_FALSE(rec.time.empty());
    using T = tarsk::ThemeChoice;
    struct XyCase {
        const char* name;
        T theme;
        XyMode mode;
        double cursor;  // where in the run, 0 to 1
    };
    const XyCase cases[] = {
        {"xy graph, night", T::Night, XyMode::Graph, 0.4},
        {"xy graph, paper", T::Paper, XyMode::Graph, 0.4},
        {"xy smooth, draft", T::Draft, XyMode::Smooth, 0.4},
        {"xy percent, lab", T::Lab, XyMode::Percent, 0.4},
        // The cursor's label where another cell's number is.
        {"xy percent, night, label by another cell", T::Night, XyMode::Percent, 0.2},
        // The label, then the circle, over the cursor's own cell's number.
        {"xy percent, paper, label over its cell", T::Paper, XyMode::Percent, 0.1},
        {"xy percent, oscilloscope, circle over its cell", T::Oscilloscope, XyMode::Percent, 0.9}};
    for (const XyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const tarsk::Palette& pal = tarsk::PALETTES[static_cast<std::size_t>(c.theme) - 1];
        std::vector<plot_window::Curve> ys;
        const char* names[] = {"zigzag", "bno_ax"};
        const tarsk::Slot slots[] = {tarsk::Slot::series_1, tarsk::Slot::series_2};
        for (int k = 0; k < 2; ++k) {
            const auto ch = recording::data::channel_index(rec, names[k]);
            ASSERT_TRUE(ch) << names[k];
            const tarsk::Rgba x = pal[slots[k]];
            ys.push_back(plot_window::Curve::make(*ch, {x.r, x.g, x.b, x.a}));
            ys.back().refresh(rec);
        }
        plot_window::PlotWindow w(21, "X/Y", std::move(ys), YLayout{YLayout::Kind::Overlay});
        w.kind = WindowKind::Xy;
        const auto speed = recording::data::channel_index(rec, "gps_speed_kmh");
        ASSERT_TRUE(speed);
        w.xy_x_curves.push_back(plot_window::Curve::make(*speed, {200, 200, 200, 255}));
        w.xy_x_curves[0].refresh(rec);
        w.xy_mode = c.mode;
        w.xy_points = true;
        double cursor = rec.time.front() + c.cursor * (rec.time.back() - rec.time.front());
        draw::plot::reset_state();
        const Shot shot =
            shoot(c.theme, sys::Lang::En, "plot-texts-xy-" + std::to_string(&c - cases) + ".png",
                  [&] { plot_window::xy::xy_ui(w, rec, cursor); });
        readable_and_apart(shot, c.name, 10);
    }
}

// The X/Y window on the sample run under the virtual X server: longitudinal acceleration against
// speed in its three modes side by side, each with a quadratic best fit, and the coefficients
// window below.
#include "plot_window/xy/xy_window.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <set>

#include "app_shots.hpp"
#include "draw/owned_texture.hpp"
#include "draw/ui/plot.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "plot_window/mod.hpp"
#include "plot_window/xy/xy_picture.hpp"
#include "recording/data.hpp"
#include "recording/logger_csv.hpp"
#include "source_paths.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

using namespace tarsk;

namespace {

Recording sample_run() {
    auto rec = recording::data::read_logger_csv(gui_test::sample_path().string());
    EXPECT_TRUE(rec.has_value()) << rec.error();
    return rec ? std::move(*rec) : Recording{};
}

plot_window::PlotWindow speed_window(const Recording& rec, std::uint64_t id, XyMode mode) {
    const auto speed = recording::data::channel_index(rec, "gps_speed_kmh");
    const auto ax = recording::data::channel_index(rec, "bno_ax");
    EXPECT_TRUE(speed && ax);
    const tarsk::Rgba c = PALETTES[0][Slot::series_0];
    plot_window::Curve y = plot_window::Curve::make(ax.value_or(0), {c.r, c.g, c.b, c.a});
    y.best_fit = 2;
    y.refresh(rec);
    plot_window::PlotWindow w(id, "X/Y", {std::move(y)}, YLayout{YLayout::Kind::Overlay});
    w.kind = WindowKind::Xy;
    w.xy_x_curves.push_back(plot_window::Curve::make(speed.value_or(0), {200, 200, 200, 255}));
    w.xy_x_curves[0].refresh(rec);
    w.xy_mode = mode;
    return w;
}

}  // namespace

TEST(XyWindow, SampleRunInItsThreeModesWithAQuadraticFit) {
    const Recording rec = sample_run();
    ASSERT_FALSE(rec.time.empty());
    std::array<plot_window::PlotWindow, 3> ws{speed_window(rec, 11, XyMode::Graph),
                                              speed_window(rec, 12, XyMode::Smooth),
                                              speed_window(rec, 13, XyMode::Percent)};
    ws[0].show_fit_window = true;  // drawn by the first window's body
    ws[0].xy_points = true;
    double cursor = rec.time.front() + 0.4 * (rec.time.back() - rec.time.front());
    NativeOptions options = gui_test::shot_window(1500, 820);
    Settings settings;
    ::draw::plot::reset_state();
    std::size_t colours = 0;
    bool written = false;
    const char* names[] = {"##xy_graph", "##xy_smooth", "##xy_percent"};
    auto creator = [&](ImGuiContext* ctx) -> FrameFn {
        install(ctx, settings);
        return [&](ImGuiContext* c) {
            sys::set_language(sys::Lang::Fr);
            theme::apply(c, settings);
            // The coefficients window under the plots once it exists.
            if (ImGui::FindWindowByName("Best Fit \u2014 coefficients##xy_fit_wnd11"))
                ImGui::SetWindowPos("Best Fit \u2014 coefficients##xy_fit_wnd11", {20, 580});
            for (std::size_t i = 0; i < ws.size(); ++i) {
                ImGui::SetNextWindowPos({500.0f * static_cast<float>(i), 0});
                ImGui::SetNextWindowSize({500, 560});
                ImGui::Begin(names[i], nullptr,
                             ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoScrollWithMouse);
                plot_window::xy::xy_ui(ws[i], rec, cursor);
                ImGui::End();
            }
        };
    };
    RunControl control;
    control.max_frames = 8;
    control.after_render = [&](int frame) {
        if (frame != 7) return;
        colours = gui_test::framebuffer_colours();
        written = gui_test::shoot("xy-three-modes.png");
    };
    auto result = run_native(options, creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(written);
    EXPECT_GT(colours, 40u);  // the density ramps and the points, not a blank frame
    // Each window fitted its quadratic: three finite coefficients, the curvature of drag.
    for (const auto& w : ws) {
        ASSERT_TRUE(w.curves[0].fit_cache);
        ASSERT_EQ(w.curves[0].fit_cache->second.coefficients.size(), 3u);
        for (double k : w.curves[0].fit_cache->second.coefficients) EXPECT_TRUE(std::isfinite(k));
    }
    EXPECT_TRUE(ws[0].show_fit_window);
}

// Two laps of the sample compared: each lap's points in its colour, one readout block per lap.
TEST(XyWindow, TwoLapsOfTheSampleComparedInTheirColours) {
    const Recording rec = sample_run();
    ASSERT_FALSE(rec.time.empty());
    plot_window::PlotWindow w = speed_window(rec, 21, XyMode::Graph);
    w.xy_points = true;
    const double t0 = rec.time.front();
    auto lap = [&](const char* label, double start, double end, tarsk::Rgba c, bool selected) {
        plot_window::CompareOverlay o;
        o.label = label;
        o.recording = &rec;
        o.start = t0 + start;
        o.end = t0 + end;
        o.colour = {c.r, c.g, c.b, c.a};
        o.selected = selected;
        return o;
    };
    w.overlays = {lap("Tour 1", 87.132, 153.385, PALETTES[0][Slot::series_1], false),
                  lap("Tour 2", 153.385, 218.9, PALETTES[0][Slot::series_3], true)};
    double cursor = 30.0;  // lap-relative
    ::draw::plot::reset_state();
    bool written = false;
    const auto result = gui_test::run_body(
        1000, 620, 6, [&] { plot_window::xy::xy_ui(w, rec, cursor); },
        [&](int frame) {
            if (frame == 5) written = gui_test::shoot("xy-compare-laps.png");
        });
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(written);
    // One layer of points per lap, in the lap's colour.
    ASSERT_TRUE(w.xy_picture);
    ASSERT_EQ(w.xy_picture->items.size(), 2u);
    EXPECT_EQ(w.xy_picture->items[0].colour, w.overlays[0].colour);
    EXPECT_EQ(w.xy_picture->items[1].colour, w.overlays[1].colour);
    EXPECT_GT(w.xy_picture->items[0].pts.size(), 300u);
}

namespace {

// A registry whose uploads fail: the window then draws its points as items.
class NoTextures final : public ::draw::TextureRegistry {
  public:
    std::uintptr_t create(int, int, std::span<const std::uint8_t>) override { return 0; }
    void destroy(std::uintptr_t) override {}
};

}  // namespace

// The same lines drawn as items (left) and painted into an image (right) look the same.
TEST(XyWindow, PaintedPointsLookLikeTheDrawnOnes) {
    // The GPS speed on every row, NaN between its fixes, as saves written before sparse columns
    // had their own times hold it: pairs enough to be painted into an image.
    const Recording rec = [] {
        Recording r = sample_run();
        const auto speed = recording::data::channel_index(r, "gps_speed_kmh");
        if (!speed || !r.channels[*speed].times) return r;
        Channel& sp = r.channels[*speed];
        std::vector<double> padded(r.time.size(), std::nan(""));
        for (std::size_t j = 0, i = 0; j < sp.values.size(); ++j) {
            while (i < r.time.size() && r.time[i] < (*sp.times)[j]) ++i;
            if (i < r.time.size() && r.time[i] == (*sp.times)[j]) padded[i] = sp.values[j];
        }
        sp.values = std::move(padded);
        sp.times.reset();
        return r;
    }();
    ASSERT_FALSE(rec.time.empty());
    std::array<plot_window::PlotWindow, 2> ws{speed_window(rec, 31, XyMode::Graph),
                                              speed_window(rec, 32, XyMode::Graph)};
    for (auto& w : ws) w.curves[0].best_fit.reset();
    double cursor = rec.time.front();
    NoTextures none;
    ::draw::plot::reset_state();
    double differing = 1.0;
    const auto result = gui_test::run_body(
        1200, 600, 6,
        [&] {
            for (std::size_t i = 0; i < ws.size(); ++i) {
                ::draw::set_texture_registry(i == 0 ? static_cast<::draw::TextureRegistry*>(&none) : nullptr);
                ImGui::SetNextWindowPos({600.0f * static_cast<float>(i), 0});
                ImGui::SetNextWindowSize({600, 600});
                ImGui::Begin(i == 0 ? "##items" : "##image", nullptr, ImGuiWindowFlags_NoDecoration);
                plot_window::xy::xy_ui(ws[i], rec, cursor);
                ImGui::End();
            }
        },
        [&](int frame) {
            if (frame != 5) return;
            gui_test::shoot("xy-items-and-image.png");
            const images::RgbaImage img = read_framebuffer();
            ASSERT_EQ(img.width, 1200);
            std::size_t n = 0, off = 0;
            for (int y = 0; y < img.height; ++y)
                for (int x = 0; x < 600; ++x) {
                    const std::uint8_t* a = &img.pixels[(static_cast<std::size_t>(y) * 1200 + x) * 4];
                    const std::uint8_t* b = a + 600 * 4;
                    // The hover crosshair (red) is over the right window only.
                    if (a[0] > a[2] + 40 || b[0] > b[2] + 40) continue;
                    int d = 0;
                    for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(a[k] - b[k]));
                    ++n;
                    off += d > 64;
                }
            differing = static_cast<double>(off) / static_cast<double>(n);
        });
    ::draw::set_texture_registry(nullptr);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(ws[1].xy_picture && ws[1].xy_picture->texture);
    ASSERT_TRUE(ws[0].xy_picture && !ws[0].xy_picture->texture);
    std::printf("pixels differing by more than 64: %.4f %%\n", differing * 100.0);
    EXPECT_LT(differing, 0.005);  // edge pixels of the anti-aliasing only; a shift by one pixel gives a few %
}

// The X/Y context menu opened by the X server's pointer, with its points submenu and its Y-channel
// list opened by hovering their rows.
TEST(XyWindow, ContextMenuAndSubmenusOpenedByThePointer) {
    const Recording rec = sample_run();
    ASSERT_FALSE(rec.time.empty());
    plot_window::PlotWindow w = speed_window(rec, 21, XyMode::Graph);
    w.xy_points = true;
    ::draw::plot::reset_state();
    double cursor = rec.time.front() + 0.4 * (rec.time.back() - rec.time.front());
    std::vector<gui_test::MenuShot> shots{{"Points", "xy-points-menu.png"},
                                          {"Canaux Y", "xy-channels-menu.png"}};
    const auto result = gui_test::menu_shots(
        1000, 650, {420, 220}, [&] { plot_window::xy::xy_ui(w, rec, cursor); }, shots);
    ASSERT_TRUE(result.has_value()) << result.error();
    for (const auto& s : shots) {
        EXPECT_TRUE(s.taken) << s.label;
        EXPECT_FALSE(s.over_parent) << s.label << ": the submenu covers its parent menu";
    }
    // Opened near the right edge, the submenus go to the left of the menu, beside it.
    plot_window::PlotWindow w2 = speed_window(rec, 22, XyMode::Graph);
    w2.xy_points = true;
    ::draw::plot::reset_state();
    std::vector<gui_test::MenuShot> edge{{"Points", "xy-points-menu-right-edge.png"},
                                         {"Canaux Y", "xy-channels-menu-right-edge.png"}};
    const auto at_edge = gui_test::menu_shots(
        1000, 650, {960, 220}, [&] { plot_window::xy::xy_ui(w2, rec, cursor); }, edge);
    ASSERT_TRUE(at_edge.has_value()) << at_edge.error();
    for (const auto& s : edge) {
        EXPECT_TRUE(s.taken) << s.label;
        EXPECT_FALSE(s.over_parent) << s.label << ": the submenu covers its parent menu";
    }
}

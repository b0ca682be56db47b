// Instrument bodies drawn headless: painted French numbers, the table's click and copy status,
// the histogram cache following a series rebuild, the PSD worker, rainfall textures owned and
// released, and the gauges' and value display's texts.
#include "plot_window/instruments/instruments_ui.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <sstream>
#include <thread>

#include "draw/owned_texture.hpp"
#include "draw/ui/painted_text_ui.hpp"
#include "draw/ui/plot.hpp"
#include "imgui_internal.h"
#include "plot_window/corps.hpp"
#include "plot_window/instruments/table_ui.hpp"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"

using namespace plot_window;
using sys::Lang;
using sys::ScopedLanguage;

namespace {

Recording sine_recording(std::size_t n, double hz) {
    Recording r;
    Channel a, b;
    a.name = "speed";
    a.cal = ChannelCal{1.0, 0.0, "km/h"};
    b.name = "acc";
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / hz;
        r.time.push_back(t);
        a.values.push_back(50.0 + 40.0 * std::sin(2.0 * 3.141592653589793 * 5.0 * t));
        b.values.push_back(std::cos(0.3 * t));
    }
    r.channels = {a, b};
    return r;
}

PlotWindow window(WindowKind kind, const Recording& rec, std::initializer_list<std::size_t> channels) {
    PlotWindow w(7, "w", {}, YLayout{});
    w.kind = kind;
    for (std::size_t ch : channels) {
        w.curves.push_back(Curve::make(ch, {30, 60, 140, 255}));
        w.curves.back().refresh(rec);
    }
    return w;
}

void draw_frame(PlotWindow& w, const Recording& rec, double& cursor) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({800, 600});
    ImGui::Begin("##body", nullptr, ImGuiWindowFlags_NoDecoration);
    (void)show_body(w, rec, cursor);
    ImGui::End();
}

class CountingTextures final : public draw::TextureRegistry {
  public:
    int live = 0, made = 0;
    std::uintptr_t create(int, int, std::span<const std::uint8_t>) override {
        ++live, ++made;
        return static_cast<std::uintptr_t>(made);
    }
    void destroy(std::uintptr_t) override { --live; }
};

bool drawn(const tarsk_test::Harness& h, std::string_view text) {
    return h.find_text(text) != nullptr;
}

}  // namespace

TEST(InstrumentBodies, PaintedTextLocalisesNumbersAndAnchors) {
    tarsk_test::Harness h;
    draw::TextRect r{}, e{};
    {
        ScopedLanguage fr(Lang::Fr);
        h.frame([&] {
            ImGui::Begin("##p");
            r = draw::painter_text_loc(ImGui::GetWindowDrawList(), {100, 50}, draw::RIGHT_BOTTOM,
                                       "-12.5 km/h", draw::mono_font(12), {});
            e = draw::painter_text_loc_str(ImGui::GetWindowDrawList(), {100, 50}, draw::CENTER_CENTER, "",
                                           draw::mono_font(12), {});
            draw::painter_text_loc_str(ImGui::GetWindowDrawList(), {10, 10}, draw::LEFT_TOP, "T1-T2 x-1",
                                       draw::mono_font(12), {});
            ImGui::End();
        });
    }
    EXPECT_TRUE(drawn(h, "\u221212,5 km/h"));
    EXPECT_TRUE(drawn(h, "T1-T2 x-1"));
    EXPECT_EQ(r.x1, 100.0f);
    EXPECT_EQ(r.y1, 50.0f);
    EXPECT_GT(r.width(), 0.0f);
    EXPECT_EQ(e.width(), 0.0f);
}

TEST(InstrumentBodies, TableClickMovesTheCursorAndCopyTellsTheStatusBar) {
    ScopedLanguage en(Lang::En);
    const Recording rec = sine_recording(10001, 100.0);  // 100 s
    PlotWindow w = window(WindowKind::Table, rec, {0});
    double cursor = 0.0;
    tarsk_test::Harness h({}, {800, 600});
    h.frames(2, [&] { draw_frame(w, rec, cursor); });
    EXPECT_TRUE(drawn(h, "t (s)"));
    EXPECT_TRUE(drawn(h, "0.00"));
    EXPECT_TRUE(drawn(h, "50.000"));  // speed at 0 s
    // A click on a row below moves the cursor onto that row's time.
    h.click(60, 200, [&] { draw_frame(w, rec, cursor); });
    EXPECT_GT(cursor, 0.0);
    EXPECT_EQ(cursor, std::floor(cursor));
    // Its menu's copy tells the status bar how many rows went, in the language in force when
    // the bar is drawn.
    h.mouse_move(60, 200);
    h.mouse_down(1);
    h.frame([&] { draw_frame(w, rec, cursor); });
    h.mouse_up(1);
    h.frames(2, [&] { draw_frame(w, rec, cursor); });
    // The menu's button found by hovering down the menu until it is the hovered item.
    ImGuiContext& g = *h.ctx();
    ASSERT_FALSE(g.OpenPopupStack.empty());
    const ImGuiWindow* menu = g.OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    const ImGuiID copy_id = ImHashStr("Copy (clipboard)", 0, menu->ID);
    std::optional<ImVec2> copy;
    for (float y = menu->Pos.y + 4; y < menu->Pos.y + menu->Size.y && !copy; y += 4) {
        h.mouse_move(menu->Pos.x + 24, y);
        h.frame([&] { draw_frame(w, rec, cursor); });
        if (g.HoveredId == copy_id) copy = ImVec2{menu->Pos.x + 24, y};
    }
    ASSERT_TRUE(copy);
    h.click(copy->x, copy->y, [&] { draw_frame(w, rec, cursor); });
    ASSERT_TRUE(w.status_request);
    const auto shown = [&] {
        std::ostringstream o;
        o << *w.status_request;
        return o.str();
    };
    EXPECT_TRUE(shown().ends_with(" rows copied")) << shown();
    ScopedLanguage fr(Lang::Fr);
    EXPECT_TRUE(shown().ends_with(" copiées")) << shown();
}

TEST(InstrumentBodies, HistogramFollowsARebuiltSeriesOfTheSameLength) {
    const Recording rec = sine_recording(1001, 100.0);
    Recording doubled = rec;
    for (double& v : doubled.channels[0].values) v *= 2.0;
    PlotWindow w = window(WindowKind::Histogram, rec, {0});
    double cursor = 1.0;
    tarsk_test::Harness h;
    h.frame([&] { draw_frame(w, rec, cursor); });
    ASSERT_EQ(w.inst.hist.size(), 1u);
    const double hi = w.inst.hist[0].result()->hi;
    // Same channel index and length, another recording: the distribution is computed again.
    w.curves[0].refresh(doubled);
    h.frame([&] { draw_frame(w, doubled, cursor); });
    EXPECT_NEAR(w.inst.hist[0].result()->hi, 2.0 * hi, 1e-9);
}

TEST(InstrumentBodies, PsdOfALongSeriesIsComputedOffTheFrame) {
    const Recording rec = sine_recording(400'000, 1000.0);
    PlotWindow w = window(WindowKind::Psd, rec, {0});
    w.psd_nfft = 4096;
    double cursor = 0.0;
    tarsk_test::Harness h;
    h.frame([&] { draw_frame(w, rec, cursor); });
    ASSERT_EQ(w.inst.psd.size(), 1u);
    EXPECT_TRUE(w.inst.psd[0].busy());
    for (int i = 0; i < 300 && !w.inst.psd[0].result(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        h.frame([&] { draw_frame(w, rec, cursor); });
    }
    ASSERT_NE(w.inst.psd[0].result(), nullptr);
    EXPECT_EQ(w.inst.psd[0].result()->freqs.size(), 2048u);
}

TEST(InstrumentBodies, RainfallTexturesAreOwnedAndReleased) {
    CountingTextures textures;
    draw::set_texture_registry(&textures);
    const Recording rec = sine_recording(6001, 100.0);
    PlotWindow w = window(WindowKind::Rainfall, rec, {0, 1});
    double cursor = 10.0;
    tarsk_test::Harness h;
    ScopedLanguage en(Lang::En);
    h.frames(2, [&] { draw_frame(w, rec, cursor); });
    EXPECT_EQ(textures.live, 2);
    EXPECT_TRUE(drawn(h, "50 Hz"));
    EXPECT_TRUE(drawn(h, "0 Hz"));
    // A new span replaces the images, the old textures going with them.
    w.rain_db = 40.0f;
    h.frame([&] { draw_frame(w, rec, cursor); });
    EXPECT_EQ(textures.live, 2);
    EXPECT_EQ(textures.made, 4);
    // A click at the left edge puts the cursor at the start.
    h.click(12, 300, [&] { draw_frame(w, rec, cursor); });
    EXPECT_NEAR(cursor, 0.0, 0.5);
    remove_curve(w, 1);
    remove_curve(w, 0);
    h.frame([&] { draw_frame(w, rec, cursor); });
    EXPECT_EQ(textures.live, 0);
    {
        PlotWindow copy = window(WindowKind::Rainfall, rec, {0});
        h.frame([&] { draw_frame(copy, rec, cursor); });
        EXPECT_EQ(textures.live, 1);
        PlotWindow twin = copy;  // a copied window starts without caches
        EXPECT_TRUE(twin.inst.rain.empty());
    }
    EXPECT_EQ(textures.live, 0);
    draw::set_texture_registry(nullptr);
}

TEST(InstrumentBodies, GaugesBarsValueAndGgShowTheCursorValues) {
    ScopedLanguage fr(Lang::Fr);
    const Recording rec = sine_recording(1001, 100.0);
    double cursor = 0.0;
    tarsk_test::Harness h;
    PlotWindow gauge = window(WindowKind::Gauge, rec, {0});
    h.frame([&] { draw_frame(gauge, rec, cursor); });
    EXPECT_TRUE(drawn(h, "50,000 km/h"));
    EXPECT_TRUE(drawn(h, "speed [km/h]"));
    PlotWindow value = window(WindowKind::Value, rec, {0, 1});
    value.datum = 0.05;
    h.frame([&] { draw_frame(value, rec, cursor); });
    EXPECT_TRUE(drawn(h, "50,000 km/h"));
    EXPECT_TRUE(drawn(h, "\u0394\u221240,000"));
    PlotWindow bars = window(WindowKind::Bars, rec, {1});
    h.frame([&] { draw_frame(bars, rec, cursor); });
    EXPECT_TRUE(drawn(h, "1,000"));
    PlotWindow gg = window(WindowKind::Gg, rec, {1, 0});
    gg.gg_max = std::numeric_limits<double>::infinity();  // as a damaged layout may hold
    h.frame([&] { draw_frame(gg, rec, cursor); });
    EXPECT_TRUE(drawn(h, "acc = 1,000"));
    EXPECT_EQ(gg.inst.gg.result()->points.size(), 1001u);
    gg.curves.pop_back();
    h.frame([&] { draw_frame(gg, rec, cursor); });
    EXPECT_FALSE(drawn(h, "acc = 1,000"));  // the hint alone
}

// The value display's secondary line in a narrow tile stays inside the row, shortened with "…",
// in both languages; a wide body shows it whole.
TEST(InstrumentBodies, ValueSecondaryLineFitsANarrowBody) {
    const Recording rec = sine_recording(1001, 100.0);
    const Recording other = sine_recording(1001, 100.0);
    PlotWindow w = window(WindowKind::Value, rec, {0});
    w.datum = 0.05;
    CompareOverlay a, b;
    a.label = "Tour 2 (sample_run.csv)", a.recording = &rec, a.start = 0.0, a.end = 5.0;
    b.label = "Tour 3 (autre_fichier.csv)", b.recording = &other, b.start = 2.0, b.end = 7.0;
    w.overlays = {a, b};
    struct Case {
        Lang lang;
        float width;
        bool whole;
    };
    const Case cases[] = {
        {Lang::En, 260, false}, {Lang::Fr, 260, false}, {Lang::Fr, 120, false}, {Lang::En, 1100, true}};
    for (const Case& c : cases) {
        ScopedLanguage lang(c.lang);
        double cursor = 0.0;
        tarsk_test::Harness h({}, {1200, 600});
        h.frames(2, [&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({c.width, 300});
            ImGui::Begin("##value", nullptr, ImGuiWindowFlags_NoDecoration);
            (void)show_body(w, rec, cursor);
            ImGui::End();
        });
        const tarsk::paint::DrawnText* line = nullptr;
        for (const auto& t : h.texts())
            if (t.text.starts_with("\u0394")) line = &t;
        ASSERT_NE(line, nullptr) << c.width;
        const ImGuiWindow* win = ImGui::FindWindowByName("##value");
        EXPECT_GE(line->x, win->InnerRect.Min.x) << line->text;
        EXPECT_EQ(line->text.ends_with("\u2026"), !c.whole) << line->text;
        const std::string minus = c.lang == Lang::Fr ? "\u0394\u2212" : "\u0394-";
        EXPECT_TRUE(line->text.starts_with(minus)) << line->text;
        if (c.whole) {
            EXPECT_NE(line->text.find("Tour 3 (autre_fichier.csv) : "), std::string::npos) << line->text;
        }
    }
}

// A table wider than its body shows a sideways scroll bar; scrolled to its end, the header of the
// rightmost column comes into view instead of being cut off.
TEST(InstrumentBodies, NarrowTablesScrollSidewaysToTheirLastColumn) {
    ScopedLanguage en(Lang::En);
    Recording rec = sine_recording(2001, 100.0);  // 20 s
    for (int k = 0; k < 5; ++k) {
        Channel c = rec.channels[1];
        c.name = "extra_" + std::to_string(k);
        rec.channels.push_back(c);
    }
    struct Case {
        WindowKind kind;
        std::string area;  // the name of the child that scrolls sideways
    };
    const Case cases[] = {{WindowKind::Table, "tblx7"}, {WindowKind::LapReport, "lap_rep7/x"}};
    for (const Case& c : cases) {
        PlotWindow w = window(c.kind, rec, {0, 1, 2, 3, 4, 5, 6});
        w.laps = {Lap{1, 0.0, 10.0, false}, Lap{2, 10.0, 20.0, false}};
        double cursor = 0.0;
        tarsk_test::Harness h({}, {800, 600});
        auto narrow = [&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({320, 300});
            ImGui::Begin("##narrow", nullptr, ImGuiWindowFlags_NoDecoration);
            (void)show_body(w, rec, cursor);
            ImGui::End();
        };
        h.frames(3, narrow);
        ImGuiWindow* area = nullptr;
        for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
            if (std::string_view(win->Name).find(c.area) != std::string_view::npos &&
                std::string_view(win->Name).find("##narrow") == 0 && win->ParentWindow &&
                std::string_view(win->ParentWindow->Name) == "##narrow")
                area = win;
        ASSERT_TRUE(area) << c.area;
        EXPECT_TRUE(area->ScrollbarX) << c.area;
        ASSERT_GT(area->ScrollMax.x, 0.0f) << c.area;
        auto last_header_x = [&]() -> std::optional<float> {
            for (const auto& t : h.texts())
                if (t.text.find("extra_4") != std::string::npos) return t.x;
            return std::nullopt;
        };
        const auto before = last_header_x();
        ASSERT_TRUE(before) << c.area;
        EXPECT_GT(*before, 320.0f) << c.area;  // beyond the body's right edge
        ImGui::SetScrollX(area, area->ScrollMax.x);
        h.frames(2, narrow);
        const auto after = last_header_x();
        ASSERT_TRUE(after) << c.area;
        EXPECT_LT(*after, 320.0f) << c.area;
        EXPECT_GT(*after, 0.0f) << c.area;
    }
}

// In compare mode the shared cursor and the followed period are lap-relative: a window that shows
// the current recording alone reads them through that recording's overlay, and a click writes the
// cursor back in lap-relative X. Without an overlay of the recording the period is dropped.
TEST(InstrumentBodies, CompareModeCrossesThroughTheCurrentOverlay) {
    ScopedLanguage en(Lang::En);
    const Recording rec = sine_recording(10001, 100.0);  // 100 s
    const Recording other = sine_recording(2001, 100.0);
    CompareOverlay here;
    here.recording = &rec;
    here.start = 40.0, here.end = 70.0, here.offset = 1.0;
    CompareOverlay away = here;
    away.recording = &other;
    away.start = 0.0, away.end = 20.0, away.offset = 0.0;

    struct Case {
        std::vector<CompareOverlay> overlays;
        std::optional<std::pair<double, double>> period;  // the histogram's, on rec's time base
    };
    const Case cases[] = {
        {{}, std::pair{2.0, 5.0}},              // outside compare mode: as handed over
        {{away, here}, std::pair{41.0, 44.0}},  // through `here`: t = x + 40 − 1
        {{away}, std::nullopt},                 // rec not compared: no period, the whole series
    };
    for (const Case& c : cases) {
        PlotWindow w = window(WindowKind::Histogram, rec, {0});
        w.hist_follow = true;
        w.overlays = c.overlays;
        w.followed_period = std::pair{2.0, 5.0};
        double cursor = 3.0;
        tarsk_test::Harness h;
        h.frames(2, [&] { draw_frame(w, rec, cursor); });
        ASSERT_TRUE(w.inst.hist[0].key());
        const auto* k = w.inst.hist[0].key();
        if (c.period) {
            EXPECT_DOUBLE_EQ(k->p0, c.period->first) << c.overlays.size();
            EXPECT_DOUBLE_EQ(k->p1, c.period->second) << c.overlays.size();
        } else {
            EXPECT_EQ(k->p0, -INFINITY);
            EXPECT_EQ(k->p1, INFINITY);
        }
        EXPECT_EQ(w.followed_period, (std::pair{2.0, 5.0}));  // handed over again next frame: kept
        EXPECT_EQ(cursor, 3.0);
    }
    // A click on a table row of rec puts the cursor at that row's time less 40 − 1.
    PlotWindow t = window(WindowKind::Table, rec, {0});
    t.overlays = {away, here};
    double cursor = 3.0;
    tarsk_test::Harness h({}, {800, 600});
    h.frames(2, [&] { draw_frame(t, rec, cursor); });
    EXPECT_EQ(t.table_last_row, 42u);  // the lap-relative 3 s is the recording's 42 s
    h.click(60, 200, [&] { draw_frame(t, rec, cursor); });
    EXPECT_NE(cursor, 3.0);
    EXPECT_DOUBLE_EQ(cursor, std::round(cursor + 39.0) - 39.0);  // a whole-second row, in X
    EXPECT_GT(cursor + 39.0, 42.0 - 30.0);
    EXPECT_LT(cursor + 39.0, 42.0 + 30.0);
}

#include "fusion/ui/dock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "analysis/fusion.hpp"
#include "fusion/trajectory.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"

namespace {

struct Dock {
    fusion::window::PanelState state;
    Recording rec = fixture::generate(fixture::Drive{.seconds = 2.0}).rec;
    FusionConfig cfg = analysis::auto_input_refs(rec);
    bool asked = false;
    void draw() { asked = fusion::window::show_dock(state, rec, cfg); }
};

void click_text(tarsk_test::Harness& h, const char* text, const std::function<void()>& body) {
    const tarsk::paint::DrawnText* t = h.find_text(text);
    ASSERT_NE(t, nullptr) << text;
    h.click(t->x + 4, t->y + 4, body);
}

}  // namespace

TEST(FusionDock, StepsNavigationAndTheComputeButton) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    tarsk_test::Harness h;
    Dock d;
    auto body = [&] { d.draw(); };
    h.frames(2, body);
    EXPECT_FALSE(d.asked);
    EXPECT_EQ(ImGui::FindWindowByName("fusion_dock"), nullptr);  // closed: nothing drawn

    d.state.open = true;
    d.state.step = 7;  // read as the last step
    h.frames(2, body);
    EXPECT_EQ(d.state.step, 2);
    EXPECT_FALSE(d.asked);
    EXPECT_NE(h.find_text("Précédent"), nullptr);
    EXPECT_EQ(h.find_text("Suivant ▶"), nullptr);
    bool computed = false;
    click_text(h, "Calculer la fusion", [&] {
        body();
        computed = computed || d.asked;
    });
    EXPECT_TRUE(computed);

    click_text(h, "Précédent", body);
    h.frame(body);
    EXPECT_EQ(d.state.step, 1);
    EXPECT_NE(h.find_text("Suivant ▶"), nullptr);
    click_text(h, "Précédent", body);
    h.frame(body);
    EXPECT_EQ(d.state.step, 0);
    EXPECT_EQ(h.find_text("Précédent"), nullptr);
}

namespace {

// The widths the panel's one table (the input grid) gave its columns in the last frame.
std::vector<float> grid_widths() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    std::vector<float> w;
    for (int n = 0; n < g.Tables.GetMapSize(); ++n)
        if (const ImGuiTable* t = g.Tables.TryGetMapData(n))
            for (int c = 0; c < t->ColumnsCount; ++c) w.push_back(t->Columns[c].WidthGiven);
    return w;
}

}  // namespace

// The panel opened on the inputs: the first frame (all an idle window draws) already has the
// grid's final columns, every row's name whole and each combo wide enough for its channel, and
// the frames after it move nothing.
TEST(FusionDock, TheInputGridIsWholeOnItsFirstFrame) {
    for (sys::Lang lang : {sys::Lang::Fr, sys::Lang::En}) {
        sys::ScopedLanguage l(lang);
        tarsk_test::Harness h;
        Dock d;
        d.state.open = true;
        float widest_label = 0, widest_channel = 0, arrow = 0;
        h.frame([&] {
            d.draw();
            for (const fusion::window::InputRow& row : fusion::window::input_table) {
                widest_label = std::max(widest_label, ImGui::CalcTextSize(sys::tr(row.fr, row.en)).x);
                const InputRef& ref = d.cfg.*row.field;
                ASSERT_TRUE(ref.channel) << row.en;
                widest_channel = std::max(widest_channel, ImGui::CalcTextSize(ref.channel->c_str()).x);
            }
            arrow = ImGui::GetFrameHeight() + 2 * ImGui::GetStyle().FramePadding.x;
        });
        const std::vector<float> first = grid_widths();
        ASSERT_EQ(first.size(), 3u);
        EXPECT_GE(first[0], widest_label);
        EXPECT_GE(first[1], widest_channel + arrow);
        // The mouse over the grid, then frames until everything settled: nothing moves.
        h.mouse_move(1200 - 200, 200);
        h.frames(6, [&] { d.draw(); });
        const std::vector<float> settled = grid_widths();
        ASSERT_EQ(settled.size(), 3u);
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(first[c], settled[c], 0.5) << c;
        // Nor does a scroll bar come to the panel itself and take the grid's room.
        const ImGuiWindow* panel = ImGui::FindWindowByName("fusion_dock");
        ASSERT_NE(panel, nullptr);
        EXPECT_FALSE(panel->ScrollbarY);
    }
}

// The default mode reads only its own section: there the presets are greyed and a click on one
// changes nothing; in the navigation mode the same click applies it.
TEST(FusionDock, PresetsAreGreyedWhereTheModeDoesNotReadThem) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    for (FusionMode mode : {FusionMode::MonoAntenna, FusionMode::Navigation}) {
        SCOPED_TRACE(int(mode));
        tarsk_test::Harness h;
        Dock d;
        d.cfg.mode = mode;
        d.state.open = true;
        d.state.step = 1;
        float line = 0, frame = 0;
        h.frames(2, [&] {
            d.draw();
            line = ImGui::GetTextLineHeightWithSpacing();
            frame = ImGui::GetFrameHeight();
        });
        const FusionConfig before = d.cfg;
        const bool noted = h.find_text(
                               "Le mode Dérive / roulis / tangage (RTS) ne lit que la section « Mono-antenne "
                               "(RTS) » : ces préréglages et les bruits GNSS/IMU ci-dessous ne le changent "
                               "pas.") != nullptr;
        // The first preset button sits on the line under the "Préréglage" heading.
        const tarsk::paint::DrawnText* heading = h.find_text("Préréglage");
        ASSERT_NE(heading, nullptr);
        h.click(heading->x + 8, heading->y + line + frame / 2, [&] { d.draw(); });
        h.frame([&] { d.draw(); });
        if (mode == FusionMode::MonoAntenna) {
            EXPECT_TRUE(noted);
            EXPECT_EQ(d.cfg, before);
        } else {
            EXPECT_FALSE(noted);
            FusionConfig want = before;
            want.gyro_noise = 0.02, want.accel_noise = 0.3;  // the consumer IMU's figures
            want.gnss_horiz_std = 1.5, want.gnss_vert_std = 3.0, want.gnss_vel_std = 0.3;
            want.gyro_bias_std = 0.01, want.gyro_bias_tau = 600.0;
            want.accel_bias_std = 0.05, want.accel_bias_tau = 600.0;
            EXPECT_EQ(d.cfg, want);
        }
    }
}

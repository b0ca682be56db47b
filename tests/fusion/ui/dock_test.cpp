#include "fusion/ui/dock.hpp"

#include <gtest/gtest.h>

#include "analysis/fusion.hpp"
#include "fusion/trajectory.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "lang.hpp"
#include "tarsk/harness.hpp"

namespace {

struct Dock {
    fusion_window::PanelState state;
    Recording rec = fixture::generate(fixture::Drive{.seconds = 2.0}).rec;
    FusionConfig cfg = fusion::auto_input_refs(rec);
    bool asked = false;
    void draw() { asked = fusion_window::show_dock(state, rec, cfg); }
};

void click_text(tarsk_test::Harness& h, const char* text, const std::function<void()>& body) {
    const tarsk::paint::DrawnText* t = h.find_text(text);
    ASSERT_NE(t, nullptr) << text;
    h.click(t->x + 4, t->y + 4, body);
}

}  // namespace

TEST(FusionDock, StepsNavigationAndTheComputeButton) {
    tarsk::ScopedLanguage fr(tarsk::Lang::Fr);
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

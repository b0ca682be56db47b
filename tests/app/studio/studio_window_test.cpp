// The video studio window driven headless: opened from the Tools menu on the sample, its default
// layout listed and drawn, elements added and deleted, a layout saved by name and loaded back,
// the studio file written when the window closes and read at the next opening.
#include "studio/ui/studio_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/start_up.hpp"
#include "imgui_internal.h"
#include "source_paths.hpp"
#include "studio/painter.hpp"
#include "studio/settings.hpp"
#include "support/open_now.hpp"
#include "support/sample_paths.hpp"
#include "tarsk/harness.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::SAMPLE;

class StudioWindowTest : public app_test::AppWindowFixture {
  protected:
    fs::path file() const { return home_ / ".velkor" / "studio.json"; }
    bool open_studio(app::App& a) {
        frame(a);
        if (!click(a, "Outils")) return false;
        frame(a);
        const bool ok = click(a, "Studio vidéo…");
        frame(a);
        frame(a);
        return ok && a.studio_open;
    }
    // A point of the canvas picture, as fractions of it.
    studio::Vec2 on_picture(const app::App& a, float fx, float fy) const {
        const auto& p = *a.studio->picture;
        return {p[0] + fx * (p[2] - p[0]), p[1] + fy * (p[3] - p[1])};
    }
};

TEST_F(StudioWindowTest, OpensOnTheDefaultLayoutAndKeepsItAcrossClosing) {
    auto a = make_app();
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a->session);
    ASSERT_TRUE(open_studio(*a));
    // The list of the default layout, the canvas without video, the overlays drawn.
    for (const char* t : {"Vue vidéo (0°)", "Cadran · gps_speed_kmh", "Diagramme G-G", "Plan du circuit",
                          "Pas de vidéo dans la séance : les cadres vidéo restent vides.", "vidéo", "Vitesse",
                          "1,5 g", "Exporter…", "Charger…"})
        EXPECT_TRUE(shown(t)) << t;
    ASSERT_TRUE(a->studio->picture);
    EXPECT_EQ(a->studio->elements.size(), 4u) << "the sample logs no engine speed";
    EXPECT_FALSE(fs::exists(file()));

    // "+ Plan" adds the map on top and selects it; its properties show.
    ASSERT_TRUE(click(*a, "+ Plan"));
    ASSERT_EQ(a->studio->elements.size(), 5u);
    EXPECT_EQ(a->studio->selection, 4u);
    frame(*a);
    EXPECT_TRUE(shown("Propriétés"));
    EXPECT_TRUE(shown("La trace et la voiture, d'après la position GPS la plus fiable de la séance."));

    // Delete over the canvas removes the selected element.
    const auto at = on_picture(*a, 0.5f, 0.5f);
    h.mouse_move(at.x, at.y);
    frame(*a);
    h.key_press(static_cast<tarsk::input::Key>(261));
    frame(*a);
    EXPECT_EQ(a->studio->elements.size(), 4u);
    EXPECT_FALSE(a->studio->selection);

    // Closing the window writes the file at once; a new run opens on what it holds.
    a->studio->elements.pop_back();
    frame(*a);
    a->studio_open = false;
    frame(*a);
    ASSERT_TRUE(fs::is_regular_file(file()));
    auto lib = studio::bibliotheque_from_json(read(file()));
    ASSERT_TRUE(lib) << lib.error();
    ASSERT_TRUE(lib->courante);
    EXPECT_EQ(lib->courante->elements.size(), 3u);

    auto b = make_app();
    app_test::open_now(b, SAMPLE);
    ASSERT_TRUE(open_studio(*b));
    EXPECT_EQ(b->studio->elements.size(), 3u);
    EXPECT_FALSE(shown("Plan du circuit"));
}

// At the default 1200 × 800 the studio window and its picture are whole inside the program's
// window: nothing of the preview is cut on the right.
TEST_F(StudioWindowTest, ThePreviewFitsTheDefaultWindow) {
    auto a = make_app();
    ASSERT_TRUE(app_test::open_now(a, SAMPLE));
    ASSERT_TRUE(a->session);
    ASSERT_TRUE(open_studio(*a));
    frame(*a);
    const ImGuiWindow* w = ImGui::FindWindowByName("###studio_video");
    ASSERT_TRUE(w);
    EXPECT_GE(w->Pos.x, 0.0f);
    EXPECT_GE(w->Pos.y, 0.0f);
    EXPECT_LE(w->Pos.x + w->Size.x, 1200.0f);
    EXPECT_LE(w->Pos.y + w->Size.y, 800.0f);
    ASSERT_TRUE(a->studio->picture);
    const auto& p = *a->studio->picture;
    EXPECT_GT(p[2] - p[0], 100.0f);
    EXPECT_GE(p[0], w->Pos.x);
    EXPECT_LE(p[2], w->Pos.x + w->Size.x) << "the picture ends past its window";
    EXPECT_LE(p[3], w->Pos.y + w->Size.y);
}

TEST_F(StudioWindowTest, SavesALayoutByNameAndLoadsItBack) {
    auto a = make_app();
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(open_studio(*a));
    a->studio->save_name = "  Magny ";
    frame(*a);
    ASSERT_TRUE(click(*a, "Enregistrer"));
    ASSERT_EQ(a->studio->enregistrees.size(), 1u);
    EXPECT_EQ(a->studio->enregistrees[0].nom, "Magny");
    // Written at once, with the layout stored whole.
    auto lib = studio::bibliotheque_from_json(read(file()));
    ASSERT_TRUE(lib) << lib.error();
    ASSERT_EQ(lib->enregistrees.size(), 1u);
    EXPECT_EQ(lib->enregistrees[0].elements, a->studio->elements);

    // Edited away, then loaded from the menu.
    const auto saved = a->studio->elements;
    ASSERT_TRUE(click(*a, "+ Vue"));
    EXPECT_EQ(a->studio->elements.size(), saved.size() + 1);
    ASSERT_TRUE(click(*a, "Charger…"));
    frame(*a);
    ASSERT_TRUE(click(*a, "Magny"));
    EXPECT_EQ(a->studio->elements, saved);
    EXPECT_EQ(a->studio->nom, "Magny");
    EXPECT_FALSE(a->studio->selection);

    // "Supprimer" removes the saved layouts of that name and writes the file.
    frame(*a);
    ASSERT_TRUE(click(*a, "Supprimer"));
    EXPECT_TRUE(a->studio->enregistrees.empty());
    lib = studio::bibliotheque_from_json(read(file()));
    ASSERT_TRUE(lib);
    EXPECT_TRUE(lib->enregistrees.empty());
}

TEST_F(StudioWindowTest, DeleteKeyLeavesTheLayoutAloneWhileTyping) {
    auto a = make_app();
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(open_studio(*a));
    ASSERT_TRUE(click(*a, "Diagramme G-G"));
    ASSERT_EQ(a->studio->selection, 2u);
    frame(*a);
    // Typing a name in the side panel: the field has the keyboard.
    a->studio->selection = 1;
    frame(*a);
    const auto* save = h.find_text("Enregistrer");
    ASSERT_NE(save, nullptr);
    h.click(save->x - 60, save->y + 2, [&] { a->update(h.ctx()); });
    frame(*a);
    h.type_text("x");
    frame(*a);
    EXPECT_EQ(a->studio->save_name, "x");
    const auto at = on_picture(*a, 0.5f, 0.5f);
    h.mouse_move(at.x, at.y);
    frame(*a);
    h.key_press(static_cast<tarsk::input::Key>(261));
    frame(*a);
    EXPECT_EQ(a->studio->elements.size(), 4u);
    EXPECT_EQ(a->studio->selection, 1u);
}

TEST_F(StudioWindowTest, HandsItsVideoViewsToTheVideoWhileShownAndNoneOnceClosed) {
    auto a = make_app();
    app_test::open_now(a, SAMPLE);
    a->show_video(VideoLink{std::nullopt, (home_ / "none.mp4").string(), 0.0, true});
    frame(*a);
    ASSERT_TRUE(a->video);
    EXPECT_FALSE(a->video->extra_views);
    ASSERT_TRUE(open_studio(*a));
    // The video views in layout order, whatever lies between them.
    auto& els = a->studio->elements;
    const auto first = std::find_if(els.begin(), els.end(), [](const records::studio::Element& e) {
        return std::holds_alternative<records::studio::ContenuVideo>(e.contenu);
    });
    ASSERT_NE(first, els.end());
    std::get<records::studio::ContenuVideo>(first->contenu) = {90.0f, -10.0f, 80.0f};
    els.push_back({{0.5f, 0.5f, 0.3f, 0.3f}, records::studio::ContenuVideo{180.0f, 5.0f, 120.0f}});
    frame(*a);
    ASSERT_TRUE(a->video->extra_views);
    EXPECT_EQ(*a->video->extra_views, (std::vector<video::window::Angle3>{{90, -10, 80}, {180, 5, 120}}));
    a->studio_open = false;
    frame(*a);
    EXPECT_FALSE(a->video->extra_views);
    EXPECT_FALSE(a->studio_picture);
}

TEST_F(StudioWindowTest, ANarrowSidePanelWrapsItsButtonsInsteadOfCuttingThem) {
    auto a = make_app();
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(open_studio(*a));
    const auto row_of = [&](std::string_view t) {
        const auto* d = h.find_text(t);
        return d ? d->y : -1.0f;
    };
    EXPECT_EQ(row_of("Supprimer"), row_of("Enregistrer")) << "the default width holds the row";
    a->studio->panel_width = 190;
    frame(*a);
    frame(*a);
    ASSERT_GT(row_of("Enregistrer"), 0);
    EXPECT_GT(row_of("Supprimer"), row_of("Enregistrer"));
    // The ticked laps' choice wraps: the lap buttons start below its second line.
    const auto* choice = h.find_text("Tours cochés (5), du premier au dernier : 6:23.870");
    ASSERT_NE(choice, nullptr);
    // The first lap button under it (the lap bar shows its own "OUT" above).
    const tarsk::paint::DrawnText* out = nullptr;
    for (const auto& t : h.texts())
        if (t.text == "OUT" && t.y > choice->y && !out) out = &t;
    ASSERT_NE(out, nullptr);
    EXPECT_GT(out->y - choice->y, 40.0f);  // one row is about 26 points
}

}  // namespace

// A press on the canvas belongs to the window state that saw it begin: a state put in its place
// while the button is held (the window made again) takes no click from that press, and two
// windows' states each keep their own press.
TEST(StudioCanvas, APressBelongsToTheStateThatSawItBegin) {
    tarsk_test::Harness h;
    const auto make = [] {
        studio::StudioState s;
        s.elements = {{{0.25f, 0.25f, 0.5f, 0.5f}, records::studio::ContenuVideo{}}};
        return s;
    };
    studio::StudioState first = make(), second = make();
    const studio::ui::FrameInput in;
    bool open = true;
    const auto show = [&](studio::StudioState& s) {
        h.frame([&] { studio::ui::studio_window(s, in, open); });
    };
    show(first);
    show(first);
    ASSERT_TRUE(first.picture);
    const auto& p = *first.picture;
    const float cx = (p[0] + p[2]) / 2, cy = (p[1] + p[3]) / 2;

    // Pressed on the first state's canvas, released over the second's.
    h.mouse_move(cx, cy);
    show(first);
    h.mouse_down();
    show(first);
    EXPECT_TRUE(first.press.down);
    h.mouse_up();
    show(second);
    show(second);
    EXPECT_FALSE(second.selection) << "a click the state never saw pressed";
    EXPECT_FALSE(second.press.down);
    EXPECT_TRUE(first.press.down) << "the first state's press waits for its own frame";
    show(first);
    EXPECT_FALSE(first.press.down) << "ended once its window is drawn without it";
    EXPECT_FALSE(first.selection);

    // A press and release that the second state sees whole is its click.
    h.mouse_down();
    show(second);
    h.mouse_up();
    show(second);
    EXPECT_EQ(second.selection, 0u);
    EXPECT_FALSE(first.selection);
}

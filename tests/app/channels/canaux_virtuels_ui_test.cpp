/*
 * Drives the formula editor and its function reference with simulated mouse and keyboard input,
 * then checks the drawn texts and the data behind them. Two tests of the editor and one of the
 * reference draw a single window in a harness, at a fixed place and size. Clicks aim at positions
 * taken from the last drawn frame, so a frame has to come before a click and another one after it
 * to show the effect. The last test runs the whole application, to see plot windows follow a
 * formula changed in the editor.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/channels/canaux_virtuels.hpp"
#include "app/channels/reference_fonctions.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "plot_window/mod.hpp"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"

using app::vchan::VirtualChannelForm;

namespace {

Recording sample() {
    Recording rec;
    rec.time = {0, 1, 2};
    // No recorded channel has a unit here, so their buttons show the bare name; distance, at index
    // 4, is the one with a unit in its label.
    for (const char* n : {"acc_x", "acc_y", "gps_speed_kmh", "Speed FL"}) {
        Channel c;
        c.name = n;
        c.values = {1, 2, 3};
        rec.channels.push_back(c);
    }
    Channel d;
    d.name = "distance";
    d.values = {0, 5, 10};
    d.cal = ChannelCal{1.0, 0.0, "m"};
    d.is_virtual = true;
    rec.channels.push_back(d);
    return rec;
}

// Holds the harness, the form and the recording together, so that each frame and each click draws
// the same window on the same state.
struct Fixture {
    tarsk_test::Harness h;
    VirtualChannelForm form;
    Recording rec = sample();
    int changes = 0;  // frames that reported a change

    void body() {
        // Position and size apply to the next window begun, so they are set again on each frame,
        // before the window is drawn.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 700));
        // The result is true on a frame that changed the recording, so the sum counts such frames.
        changes += app::vchan::show_virtual_channels_window(form, h.ctx(), rec);
    }
    void frame() {
        h.frame([&] { body(); });
    }
    // Clicks at an offset from a text drawn in the last frame.
    void click_text(std::string_view text, float dx = 4, float dy = 6) {
        const auto* t = h.find_text(text);
        // A failed assertion leaves this helper but not the test, which goes on without the click.
        ASSERT_NE(t, nullptr) << text;
        h.click(t->x + dx, t->y + dy, [&] { body(); });
        // The click is handled while its frames are drawn; this extra frame shows the result in
        // the texts that shown() searches.
        frame();
    }
    bool shown(std::string_view text) const { return h.find_text(text) != nullptr; }
};

}  // namespace

TEST(VirtualChannelsWindow, CreateEditDelete) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    Fixture f;
    f.frame();  // closed: nothing drawn, no change
    EXPECT_FALSE(f.shown("Nom"));
    f.form.open = true;
    f.frame();
    // ImGui lays out some items from sizes measured on the frame before, so a second frame lets
    // the window settle before the texts are checked.
    f.frame();
    EXPECT_FALSE(f.shown("Aucun canal virtuel pour l'instant."));  // a computed channel is listed
    EXPECT_TRUE(f.shown("\u0192 distance [m]"));
    EXPECT_FALSE(f.shown("À formule (éditables)"));

    // Type the name into its field, then build the formula from the channel buttons.
    f.click_text("Nom", 150);
    f.h.type_text("vitesse");
    f.frame();
    EXPECT_EQ(f.form.name, "vitesse");
    f.click_text("gps_speed_kmh");
    f.click_text("\u0192 distance [m]");
    // A click inserts the channel's name, not its label: the marker and the unit are left out, and
    // a blank separates the two names.
    EXPECT_EQ(f.form.formula, "gps_speed_kmh distance");
    f.form.formula = "gps_speed_kmh / 3.6";
    f.click_text("Ajouter");
    // Many frames have been drawn, but the one that saved the channel is the only one to report a
    // change.
    ASSERT_EQ(f.changes, 1);
    ASSERT_EQ(f.rec.channels.size(), 6u);
    EXPECT_EQ(f.rec.channels[5].name, "vitesse");
    EXPECT_NEAR(f.rec.channels[5].values[2], 3 / 3.6, 1e-12);
    EXPECT_TRUE(f.form.name.empty());
    EXPECT_TRUE(f.shown("À formule (éditables)"));
    EXPECT_TRUE(f.shown("= gps_speed_kmh / 3.6"));
    EXPECT_TRUE(f.shown("\u0192 vitesse"));

    // Edit: the pencil sits just left of the row's label.
    const auto* row = f.h.find_text("\u0192 vitesse");
    ASSERT_NE(row, nullptr);
    // The position is copied because later frames draw new texts. It is used again for the trash
    // button, as the row stays in place when its label changes.
    const float label_x = row->x, row_y = row->y + 6;
    f.h.click(label_x - 18, row_y, [&] { f.body(); });
    f.frame();
    EXPECT_EQ(f.form.editing, "vitesse");
    EXPECT_EQ(f.form.formula, "gps_speed_kmh / 3.6");
    EXPECT_TRUE(f.shown("Mettre à jour"));
    EXPECT_TRUE(f.shown("Nouveau"));
    // Refers to the channel being edited, so the update must be refused and the change count must
    // stay at 1.
    f.form.formula = "vitesse * 2";
    f.click_text("Mettre à jour");
    EXPECT_TRUE(f.shown("La formule se réfère à elle-même"));
    EXPECT_EQ(f.changes, 1);
    f.form.formula = "acc_x * 2";
    f.form.unit = "m/s";
    f.click_text("Mettre à jour");
    EXPECT_EQ(f.changes, 2);
    EXPECT_FALSE(f.shown("La formule se réfère à elle-même"));
    EXPECT_EQ(f.rec.channels[5].values, (std::vector<double>{2, 4, 6}));
    EXPECT_TRUE(f.shown("\u0192 vitesse [m/s]"));
    EXPECT_TRUE(f.shown("Mettre à jour"));  // still editing

    // Delete the edited channel with the trash button left of the pencil.
    f.h.click(label_x - 46, row_y, [&] { f.body(); });
    f.frame();
    EXPECT_EQ(f.changes, 3);
    EXPECT_EQ(f.rec.channels.size(), 5u);
    EXPECT_FALSE(f.form.editing);
    EXPECT_TRUE(f.form.formula.empty());
    EXPECT_FALSE(f.shown("\u0192 vitesse [m/s]"));
    EXPECT_TRUE(f.shown("Ajouter"));
}

TEST(VirtualChannelsWindow, ErrorsAndChannelFilter) {
    sys::ScopedLanguage en(sys::Lang::En);
    Fixture f;
    f.form.open = true;
    f.frame();
    f.frame();
    f.form.name = "acc_x";
    f.form.formula = "1";
    f.click_text("Add");
    EXPECT_TRUE(f.shown("Name already in use : acc_x"));
    EXPECT_EQ(f.changes, 0);

    // The filter ignores case and the blanks around it, so it finds both gps_speed_kmh and Speed
    // FL.
    f.form.channel_search = "  SPEED ";
    f.frame();
    EXPECT_TRUE(f.shown("gps_speed_kmh"));
    EXPECT_TRUE(f.shown("Speed FL"));
    EXPECT_FALSE(f.shown("acc_y"));
    f.click_text("Speed FL");
    // The formula already held "1", so the reference is added after a blank, in brackets because
    // of the space in the name.
    EXPECT_EQ(f.form.formula, "1 [Speed FL]");
    f.form.channel_search = "zz";
    f.frame();
    EXPECT_TRUE(f.shown("No channel."));
    EXPECT_FALSE(f.shown("gps_speed_kmh"));

    f.click_text("Full function reference…");
    EXPECT_TRUE(f.form.reference_open);
    // Outside text with format characters is drawn as it is.
    f.rec.channels[0].name = "%s%n [%d]";
    f.rec.channels[0].formula = "%s";
    // The filter still held "zz", which would go on hiding the channel buttons.
    f.form.channel_search.clear();
    f.frame();
    EXPECT_TRUE(f.shown("\u0192 %s%n [%d]"));
    EXPECT_TRUE(f.shown("= %s"));
}

// Covers opening the reference, filtering it by typing, clearing the filter, and searching it in
// both languages.
TEST(FunctionReferenceWindow, SearchFieldFiltersTheContent) {
    sys::ScopedLanguage en(sys::Lang::En);
    tarsk_test::Harness h;
    VirtualChannelForm form;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(560, 780));
        app::vchan::show_function_reference_window(form, h.ctx());
    };
    h.frame(body);
    EXPECT_FALSE(h.find_text("Constants"));
    form.reference_open = true;
    h.frames(2, body);
    EXPECT_TRUE(h.find_text("Referencing a channel"));
    EXPECT_TRUE(h.find_text("Constants"));

    // Type into the search field at the top of the window.
    ImGuiWindow* w = ImGui::FindWindowByName("###vchan_reference");
    ASSERT_NE(w, nullptr);
    // The search field is the first item, so it is reached by an offset from where the window's
    // content starts.
    h.click(w->DC.CursorStartPos.x + 120, w->DC.CursorStartPos.y + 8, body);
    h.type_text("DEG");
    h.frames(2, body);
    // The uppercase search still finds deg(x). The section title stays because one of its entries
    // matches, while the other entries and sections go.
    EXPECT_EQ(form.reference_search, "DEG");
    EXPECT_TRUE(h.find_text("Trigonometry"));
    EXPECT_TRUE(h.find_text("deg(x) / rad(x)"));
    EXPECT_TRUE(h.find_text("Conversion radians → degrees / degrees → radians."));
    EXPECT_FALSE(h.find_text("sin(x) / cos(x) / tan(x)"));
    EXPECT_FALSE(h.find_text("Constants"));

    // The clear button empties the field (and takes the focus off it).
    h.click(w->ContentRegionRect.Max.x - 10, w->DC.CursorStartPos.y + 8, body);
    h.frame(body);
    EXPECT_TRUE(form.reference_search.empty());
    EXPECT_TRUE(h.find_text("Constants"));

    form.reference_search = " xyz ";
    h.frame(body);
    EXPECT_TRUE(h.find_text("No results."));
    {
        sys::ScopedLanguage fr(sys::Lang::Fr);
        form.reference_search = "puissance";
        h.frame(body);
        EXPECT_TRUE(h.find_text("Opérateurs"));
        EXPECT_TRUE(h.find_text("Puissance, associative à droite (2^3^2 = 2^9)."));
        EXPECT_TRUE(h.find_text("→ pow(v, 2)"));
    }
    // The search is still the French word, and yet the entry is found in English: the filter looks
    // at the texts of both languages, not just those displayed.
    h.frame(body);  // language back to English: same entries, English texts
    EXPECT_TRUE(h.find_text("Power, right-associative (2^3^2 = 2^9)."));
    EXPECT_FALSE(h.find_text("Opérateurs"));
}

// --- in the application ------------------------------------------------------------------------

#include "analysis/vchan.hpp"
#include "app/start_up.hpp"

namespace {
class VirtualChannelsInTheApp : public app_test::AppWindowFixture {};
}  // namespace

// A formula changed in the window: the windows showing it with a fixed Y range take its new
// values in (the shared fixed range, and a curve's own fixed range).
TEST_F(VirtualChannelsInTheApp, FixedRangesFollowARecomputedFormula) {
    auto a = make_app();
    Recording rec = sample();
    rec.source = (home_ / "run.csv").string();
    Channel v;
    v.name = "double";
    v.formula = "acc_x * 2";
    rec.channels.push_back(v);
    a->install_session(std::move(rec));
    // The channel was added with a formula and no values, so the formulas are evaluated before the
    // curves take their samples from it.
    analysis::vchan::eval_virtual_channels(*a->session);
    const std::size_t ch = *recording::data::channel_index_exact(*a->session, "double");
    plot_window::PlotWindow shared(a->next_window_id++, "shared", {}, {});
    shared.curves.push_back(plot_window::Curve::make(ch, {255, 0, 0, 255}));
    shared.curves.back().refresh(*a->session);
    // 2 to 6 is the exact range of acc_x * 2 for {1, 2, 3}, for this shared range as for the
    // curve's own range below.
    shared.y_layout = YLayout::shared_fixed(2, 6);
    plot_window::PlotWindow own(a->next_window_id++, "own", {}, {});
    own.curves.push_back(plot_window::Curve::make(ch, {0, 255, 0, 255}));
    own.curves.back().refresh(*a->session);
    own.curves.back().y_mode = CurveYMode::fixed(2, 6);
    // Moved into the app once their curves are complete; from here on they are reached through
    // a->windows.
    a->windows.push_back(std::move(shared));
    a->windows.push_back(std::move(own));

    a->virtual_channel_form->open = true;
    // Filled in by hand as if the channel had been loaded for editing. With the editing name set,
    // the save updates the channel instead of refusing its name as taken.
    a->virtual_channel_form->editing = "double";
    a->virtual_channel_form->name = "double";
    a->virtual_channel_form->formula = "acc_x * 10";
    frame(*a);
    frame(*a);
    ASSERT_TRUE(click(*a, "Mettre à jour"));
    ASSERT_EQ(a->session->channels[*recording::data::channel_index_exact(*a->session, "double")].values,
              (std::vector<double>{10, 20, 30}));
    // The new values are {10, 20, 30}, so both fixed ranges must move from 2 to 6 to 10 to 30, or
    // the curve would lie outside the view.
    EXPECT_EQ(a->windows[0].y_layout, YLayout::shared_fixed(10, 30));
    EXPECT_EQ(a->windows[1].curves[0].y_mode, CurveYMode::fixed(10, 30));
}

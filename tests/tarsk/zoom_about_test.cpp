/*
 * Drives the zoom ladder, its commands, keys and on-screen controls, then the about panel and its
 * start-up checkbox. Pure functions are called directly; anything drawn or typed goes through a
 * harness, which runs a body lambda once per frame. The bodies capture the settings and results by
 * reference, so a test changes a value, runs frames, and then looks up drawn text or checks the
 * state. Input is queued before the frame meant to see it, and click positions come from text or
 * windows already drawn.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "about.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"
#include "zoom.hpp"

using namespace tarsk;
using input::Key;

TEST(TarskZoom, LadderSteps) {
    struct Case {
        float from, up, down;
    };
    // Values off the ladder move to the nearest step in the asked direction: 1.3 goes up to 1.5
    // and down to 1.25. Outside the range both directions lead back to the end, so 3.0 gives 2.0
    // twice. 1.0005 counts as 1.0: without that tolerance its step down would be 1.0 instead of
    // 0.9.
    const Case cases[] = {
        {1.0f, 1.1f, 0.9f},  {0.67f, 0.75f, 0.5f},  {0.5f, 0.67f, 0.5f},
        {2.0f, 2.0f, 1.75f}, {1.3f, 1.5f, 1.25f},   {3.0f, 2.0f, 2.0f},
        {0.3f, 0.5f, 0.5f},  {1.0005f, 1.1f, 0.9f}, {0.6f, 0.67f, 0.5f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(zoom::step_up(c.from), c.up) << c.from;
        EXPECT_FLOAT_EQ(zoom::step_down(c.from), c.down) << c.from;
    }
    // French puts a no-break space before the percent sign, English nothing. NaN has to come out
    // as 0.
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(zoom::percent_text(0.67f), "67\u00a0%");
    EXPECT_EQ(zoom::percent_text(1.25f), "125\u00a0%");
    EXPECT_EQ(zoom::percent_text(std::nanf("")), "0\u00a0%");
    sys::set_language(sys::Lang::En);
    EXPECT_EQ(zoom::percent_text(0.67f), "67%");
    EXPECT_EQ(zoom::percent_text(1.25f), "125%");
}

TEST(TarskZoom, CommandsAndShortcuts) {
    Settings s;
    EXPECT_TRUE(zoom::apply_command("trelvo.zoom.reset", s));  // handled although nothing changed
    EXPECT_FLOAT_EQ(s.scale, 1.0f);
    EXPECT_TRUE(zoom::apply_command("trelvo.zoom.in", s));
    EXPECT_FLOAT_EQ(s.scale, 1.1f);
    // Command names are case-sensitive; an unknown one returns false and leaves the scale alone.
    EXPECT_FALSE(zoom::apply_command("trelvo.zoom.IN", s));
    EXPECT_FLOAT_EQ(s.scale, 1.1f);

    tarsk_test::Harness h;
    Settings z;
    bool changed = false;
    // Overwritten on each frame, so a check of `changed` speaks only for the last frame run.
    auto keys = [&] { changed = zoom::handle_keys(h.ctx(), z); };
    h.key_press(Key::Plus, input::CTRL);
    h.frame(keys);
    EXPECT_TRUE(changed);
    EXPECT_FLOAT_EQ(z.scale, 1.1f);
    // Two presses in two frames: 1.1 to 1.0, then 1.0 to 0.9.
    h.key_press(Key::Minus, input::CTRL);
    h.frame(keys);
    h.key_press(Key::Minus, input::CTRL);
    h.frame(keys);
    EXPECT_FLOAT_EQ(z.scale, 0.9f);
    h.key_press(Key::Num0, input::CTRL);
    h.frame(keys);
    EXPECT_TRUE(changed);
    h.key_press(Key::Num0, input::CTRL);
    h.frame(keys);
    EXPECT_FALSE(changed);  // reset at 1.0 changes nothing
    // Ctrl with the equals key zooms in as well, here from 1.0 to 1.1.
    h.key_press(Key::Equals, input::CTRL);
    h.frame(keys);
    EXPECT_FLOAT_EQ(z.scale, 1.1f);
    // At either end of the ladder the step returns the same scale, which must be reported as no
    // change.
    z.scale = 0.5f;
    h.key_press(Key::Minus, input::CTRL);
    h.frame(keys);
    EXPECT_FALSE(changed);
    z.scale = 2.0f;
    h.key_press(Key::Plus, input::CTRL);
    h.frame(keys);
    EXPECT_FALSE(changed);
    // Without Ctrl nothing happens.
    z.scale = 1.0f;
    h.key_press(Key::Minus);
    h.frame(keys);
    EXPECT_FALSE(changed);
    // Plus and Minus in one frame: only the step up, the Minus stays for others.
    h.frame();  // every key up for a frame
    ImGuiIO& io = ImGui::GetIO();
    h.key_press(Key::Plus, input::CTRL);
    // Set directly in the toolkit's key state so that Minus goes down in the same frame as the
    // queued Plus.
    io.KeysDown[input::key_code(Key::Minus)] = true;
    bool minus_seen = false;
    h.frame([&] {
        keys();
        // Asked after the zoom handler in the same frame, to show that it did not consume Minus.
        // With repeat off this is true only in the frame the key goes down, hence the frame with
        // every key up before.
        minus_seen = ImGui::IsKeyPressed(input::key_code(Key::Minus), false);
    });
    io.KeysDown[input::key_code(Key::Minus)] = false;
    EXPECT_TRUE(changed);
    EXPECT_FLOAT_EQ(z.scale, 1.1f);
    EXPECT_TRUE(minus_seen);
}

TEST(TarskZoom, MenuEntriesAndStatusControls) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    tarsk_test::Harness h;
    Settings z;
    z.scale = 1.1f;
    Response dummy;
    // The menu entries and the status control share one window and one Settings, so a click on
    // either shows in both at the next frame.
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("zoom", nullptr, ImGuiWindowFlags_NoDecoration);
        zoom::menu_entries(z);
        zoom::control(z);
        ImGui::End();
    };
    h.frames(2, body);
    // The reset entry carries the current percentage in brackets, the status control shows it
    // bare.
    EXPECT_NE(h.find_text("Taille réelle (110\u00a0%)"), nullptr);
    EXPECT_NE(h.find_text("110\u00a0%"), nullptr);
    // At the top of the ladder the zoom-in entry is greyed out and does not react.
    z.scale = 2.0f;
    h.frames(2, body);
    const auto* in = h.find_text("Agrandir");
    ASSERT_NE(in, nullptr);
    EXPECT_LT(in->colour.a, 255);
    h.click(in->x + 3, in->y + 3, body);
    EXPECT_FLOAT_EQ(z.scale, 2.0f);
    // A click on the percentage resets.
    const auto* pct = h.find_text("200\u00a0%");
    ASSERT_NE(pct, nullptr);
    h.click(pct->x + 5, pct->y + 4, body);
    EXPECT_FLOAT_EQ(z.scale, 1.0f);
    // The menu's "Réduire" steps down.
    h.frames(1, body);
    const auto* out = h.find_text("Réduire");
    ASSERT_NE(out, nullptr);
    h.click(out->x + 3, out->y + 3, body);
    EXPECT_FLOAT_EQ(z.scale, 0.9f);
}

TEST(TarskAbout, LicenceTableAndStartupCheckbox) {
    sys::ScopedLanguage en(sys::Lang::En);
    tarsk_test::Harness h;
    AboutInfo info;
    info.version = "0299";
    info.name = "Velkor";
    info.copyright = "\u00a9 2026 Holder";
    info.website_label = "example.org";
    info.website_url = "https://example.org/";
    info.components = {{"Velkor", info.copyright}, {"Tarsk", info.copyright}};
    info.services = {{"Fonds de carte OpenStreetMap", "ODbL"}};
    AboutState st;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(460, 760));
        ImGui::Begin("about", nullptr, ImGuiWindowFlags_NoDecoration);
        about_panel(st, info);
        ImGui::End();
    };
    h.frames(2, body);
    // Framework rows first, then the components, then the services.
    const auto rows = framework_licence_rows();
    // Stops the test on a wrong count, since the rows are indexed just below.
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[1].name, "Geist, Geist Mono (Vercel)");
    EXPECT_EQ(rows[1].licence, "OFL-1.1");
    EXPECT_EQ(rows[2].name, "Lucide icons");
    EXPECT_EQ(rows[2].licence, "ISC");
    const auto* shipped = h.find_text("Shipped with the application");
    const auto* geist = h.find_text("Geist, Geist Mono (Vercel)");
    const auto* velkor = h.find_text("Velkor");
    const auto* online = h.find_text("Services and data used online");
    ASSERT_TRUE(shipped && geist && velkor && online);
    // y grows downwards, so a smaller y means higher in the panel.
    EXPECT_LT(shipped->y, geist->y);
    EXPECT_LT(geist->y, velkor->y);
    EXPECT_LT(velkor->y, online->y);
    EXPECT_NE(h.find_text("Experimental software, under development"), nullptr);
    EXPECT_EQ(h.find_text("Experimental software, under development")->colour,
              theme::current_palette()[Slot::error]);
    EXPECT_NE(h.find_text("All rights reserved."), nullptr);
    // The logo is uploaded once.
    ASSERT_TRUE(st.logo.has_value());
    // The count is taken once the logo exists; another frame with the same state must leave it
    // unchanged.
    const std::size_t textures = h.textures_created();
    h.frame(body);
    EXPECT_EQ(h.textures_created(), textures);
    // Without services: no services heading.
    info.services.clear();
    h.frame(body);
    EXPECT_EQ(h.find_text("Services and data used online"), nullptr);

    // The start-up checkbox goes through the preference hook.
    std::vector<bool> remembered;
    bool changed = false;
    auto box = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("box", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoDecoration);
        // The checkbox call stands left of the `||` so that it runs on every frame; the other way
        // round, the box would no longer be drawn once `changed` was true. The `||` keeps a true
        // from an earlier frame, as a click may span several.
        changed = about_startup_checkbox(st, [&](bool v) { remembered.push_back(v); }) || changed;
        ImGui::End();
    };
    // An auto-resizing window needs a frame to measure its content before its size settles.
    h.frames(2, box);
    ImGuiWindow* w = ImGui::FindWindowByName("box");
    ASSERT_NE(w, nullptr);
    h.click(w->Pos.x + 20, w->Pos.y + 18, box);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(st.hide_about_on_startup);
    // Exactly one entry: the hook runs once for the click and not on the frames that merely draw
    // the box.
    EXPECT_EQ(remembered, std::vector<bool>{true});
}

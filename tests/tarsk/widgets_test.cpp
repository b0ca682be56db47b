#include "widgets.hpp"

#include <gtest/gtest.h>

#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_stdlib.h"
#include "paint.hpp"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"
#include "widgets/input.hpp"

using namespace tarsk;

namespace {
// Vertices of the window "w" painted in a colour.
int vertices_in(const char* window, Rgba colour) {
    ImGuiWindow* w = ImGui::FindWindowByName(window);
    if (!w) return 0;
    int n = 0;
    for (const ImDrawVert& v : w->DrawList->VtxBuffer) n += v.col == to_imgui(colour);
    return n;
}

void in_window(const std::function<void()>& body) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 400));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
}
}  // namespace

TEST(TarskWidgets, MenuEntryHoverComesFromThePreviousFrame) {
    tarsk_test::Harness h;
    const Rgba hover = theme::current_palette()[Slot::hover_bg];
    Response first, second;
    auto body = [&] {
        in_window([&] {
            first = menu_item("copy", "Copy", "Ctrl C");
            menu_item("save", "Save");
            second = menu_item("copy", "Copy", "Ctrl C");  // same label, same id
        });
    };
    h.mouse_move(30, 20);
    h.frame(body);
    EXPECT_EQ(vertices_in("w", hover), 0);  // no rectangle from a previous frame yet
    h.frame(body);
    EXPECT_TRUE(first.hovered);
    EXPECT_EQ(first.id, second.id);
    // Both entries sharing the id are filled: two rounded rectangles.
    const int one_fill = vertices_in("w", hover);
    EXPECT_GT(one_fill, 0);
    h.mouse_move(30, 40);  // over "Save": neither copy entry is filled
    h.frame(body);
    h.frame(body);
    EXPECT_LT(vertices_in("w", hover), one_fill);
    // The shortcut sits at the right edge whatever the label lengths.
    const auto* shortcut = h.find_text("Ctrl C");
    ASSERT_NE(shortcut, nullptr);
    EXPECT_NEAR(shortcut->x + ImGui::CalcTextSize("Ctrl C").x, first.max_x - 6, 12);
}

TEST(TarskWidgets, CheckEntriesKeepOneWidthAndReportClicks) {
    tarsk_test::Harness h;
    Response on, off;
    bool flag = false;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("menu", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoDecoration);
        on = menu_check_item("eye", "Visible", true);
        off = menu_check_item("eye", "Visible too", flag);
        ImGui::End();
    };
    h.frames(3, body);
    EXPECT_FLOAT_EQ(on.max_x - on.min_x, off.max_x - off.min_x);
    h.click((off.min_x + off.max_x) / 2, (off.min_y + off.max_y) / 2, [&] {
        body();
        if (off.clicked) flag = !flag;  // the caller flips its own boolean
    });
    EXPECT_TRUE(flag);
}

TEST(TarskWidgets, BadgesChipsAndToggle) {
    tarsk_test::Harness h;
    const Palette& p = theme::current_palette();
    auto [fg, bg] = badge_colours(BadgeKind::Error);
    EXPECT_EQ(fg, p[Slot::error]);
    EXPECT_EQ(bg, p[Slot::error_bg]);
    EXPECT_EQ(badge_colours(BadgeKind::Neutral).second, p[Slot::field_bg]);
    EXPECT_EQ(chip_colours(ChipStyle::Plain, true).fill, p[Slot::hover_bg]);
    EXPECT_TRUE(chip_colours(ChipStyle::Plain, false).fill.transparent());
    EXPECT_EQ(chip_colours(ChipStyle::Primary, true).outline, p[Slot::accent_hover]);
    EXPECT_EQ(chip_colours(ChipStyle::Disabled, false).text, p[Slot::text_faint]);

    bool value = false;
    Response toggle, disabled, with_icon, plain;
    auto body = [&] {
        in_window([&] {
            with_icon = badge(BadgeKind::Error, "Failed", "triangle-alert");
            plain = badge(BadgeKind::Error, "Failed");
            toggle = toggle_badge(value, "A\u2192Z");
            disabled = chip("Off", ChipStyle::Disabled);
        });
    };
    h.frames(2, body);
    const auto* failed = h.find_text("Failed");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->colour, p[Slot::error]);
    // The icon adds its 10 points and the 5-point gap; margins are the same.
    EXPECT_NEAR((with_icon.max_x - with_icon.min_x) - (plain.max_x - plain.min_x), 15, 0.5);
    h.click((toggle.min_x + toggle.max_x) / 2, (toggle.min_y + toggle.max_y) / 2, body);
    EXPECT_TRUE(value);  // once per click
    h.frames(2, body);
    EXPECT_TRUE(value);
    h.click((disabled.min_x + disabled.max_x) / 2, (disabled.min_y + disabled.max_y) / 2, body);
    EXPECT_FALSE(disabled.clicked);
    EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
}

TEST(TarskWidgets, OutOfRangeThemeDrawsWithPaper) {
    Settings night;
    night.theme = ThemeChoice::Night;
    tarsk_test::Harness h(night);
    h.frame();
    theme::set_theme_byte(200);
    h.frame_raw([&] { in_window([&] { badge(BadgeKind::Accent, "Acc"); }); });
    const auto* t = h.find_text("Acc");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->colour, PALETTES[0][Slot::accent]);
    theme::set_theme_byte(0);
}

TEST(TarskWidgets, SearchFieldClearButton) {
    sys::ScopedLanguage en(sys::Lang::En);
    tarsk_test::Harness h;
    widgets::InputFieldState st;
    widgets::InputOutput out;
    auto body = [&] { in_window([&] { out = widgets::input_field(st, "Search…"); }); };
    h.frames(2, body);
    ImGuiWindow* w = ImGui::FindWindowByName("w");
    ASSERT_NE(w, nullptr);
    auto clear_button_id = [&] {
        ImGui::SetCurrentContext(h.ctx());
        return (ImGuiID)0;
    };
    (void)clear_button_id;
    // Click into the field and type.
    h.click((out.response.min_x + out.response.max_x) / 2, (out.response.min_y + out.response.max_y) / 2,
            body);
    EXPECT_TRUE(out.has_focus);
    h.type_text("gps");
    h.frame(body);
    EXPECT_EQ(st.text, "gps");
    EXPECT_TRUE(out.changed);
    h.frame(body);
    // The clear button sits at the right end of the field (only while the text is not empty).
    const float field_right = out.response.max_x;
    h.click(field_right + 18, (out.response.min_y + out.response.max_y) / 2, body);
    EXPECT_EQ(st.text, "");
    h.frames(2, body);
    EXPECT_TRUE(out.has_focus);  // focus back in the text edit
    // Without text the edit takes the clear button's room.
    EXPECT_GT(out.response.max_x, field_right + 10);
}

// A text field left and its text replaced from outside starts afresh when focused again: the
// toolkit's undo history of the old text never applies to the new one.
TEST(TarskWidgets, RefocusedFieldForgetsTheUndoOfItsOldText) {
    tarsk_test::Harness h;
    std::string text;
    bool shown = true, focus = true;
    auto body = [&] {
        in_window([&] {
            if (!shown) return;
            if (focus) ImGui::SetKeyboardFocusHere();
            focus = false;
            ImGui::InputText("##field", &text);
        });
    };
    h.frames(2, body);
    h.type_text("abcdef");
    h.frame(body);
    h.key_press(input::Key::Backspace);
    h.frame(body);
    ASSERT_EQ(text, "abcde");
    shown = false;
    h.frames(3, body);
    text.clear();
    shown = true;
    focus = true;
    h.frames(2, body);
    for (int i = 0; i < 3; ++i) {
        h.key_press(input::Key::Z, input::CTRL);
        h.frame(body);
    }
    h.frame(body);
    EXPECT_EQ(text, "");
    h.type_text("x");
    h.frame(body);
    EXPECT_EQ(text, "x");
}

// A long message wrapped at spaces to a narrow width: every line fits, no word is lost, and a
// word wider than the line is cut with an ellipsis.
TEST(TarskWidgets, WrappedTextFitsItsWidth) {
    tarsk_test::Harness h;
    h.frame([] {
        const std::string text =
            "Fond de carte indisponible (tuiles de http://127.0.0.1:9) : Couldn't connect to server";
        paint::TextRun run{fonts::medium(12.0f), text, Rgba{0, 0, 0, 255}};
        const float width = 120.0f;
        const std::vector<std::string> lines = paint::wrap(run, width);
        ASSERT_GE(lines.size(), 3u);
        std::string joined;
        for (const std::string& l : lines) {
            paint::TextRun r = run;
            r.text = l;
            EXPECT_LE(paint::measure(r).x, width) << l;
            joined += (joined.empty() ? "" : " ") + l;
        }
        EXPECT_EQ(joined, text);
        const std::string long_word = "a " + std::string(60, 'w') + " b";
        paint::TextRun wide = run;
        wide.text = long_word;
        const std::vector<std::string> cut = paint::wrap(wide, width);
        ASSERT_EQ(cut.size(), 3u);
        EXPECT_TRUE(cut[1].ends_with("\u2026"));
        EXPECT_EQ(cut[2], "b");
        EXPECT_TRUE(paint::wrap(run, 1000.0f) == std::vector<std::string>{text});
    });
}

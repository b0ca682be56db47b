#include "theme.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "draw.hpp"
#include "imgui.h"
#include "lang.hpp"
#include "tarsk/harness.hpp"

using namespace tarsk;
using theme::SystemTheme;

namespace {
struct ThemeByteReset {
    ~ThemeByteReset() { theme::set_theme_byte(0); }
};
}  // namespace

TEST(TarskPalette, SlotsFlagsAndSampledColours) {
    struct Case {
        std::size_t palette;
        const char* slot;
        std::uint32_t rgba;
    };
    const Case cases[] = {
        {0, "series_0", 0x1e3a8aff},   {1, "accent", 0x5b84e8ff},      {2, "series_0", 0x3dff6eff},
        {3, "panel_bg", 0xedf2eaff},   {4, "negative", 0xc02822ff},    {0, "shadow", 0x0203051a},
        {1, "shadow", 0x00000078},     {2, "shadow", 0x0000008c},      {4, "cursor", 0xb83628ff},
        {3, "grid_minor", 0xc6dccbff}, {1, "on_error", 0xfff3f1ff},    {2, "plot_text", 0xc8ffd4ff},
        {0, "text", 0x0c0e14ff},       {4, "accent_soft", 0x5a74a8ff}, {3, "border_strong", 0x7da086ff},
    };
    for (const auto& c : cases) {
        auto slot = slot_by_name(c.slot);
        ASSERT_TRUE(slot) << c.slot;
        EXPECT_EQ(PALETTES[c.palette][*slot].to_hex(), c.rgba) << c.palette << " " << c.slot;
    }
    // 48 distinct names in slot order; only the shadow is translucent.
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < SLOT_COUNT; ++i) names.insert(slot_name(static_cast<Slot>(i)));
    EXPECT_EQ(names.size(), SLOT_COUNT);
    EXPECT_EQ(slot_name(Slot::series_0), "series_0");
    EXPECT_EQ(slot_name(Slot::negative), "negative");
    for (const auto& p : PALETTES)
        for (std::size_t i = 0; i < SLOT_COUNT; ++i)
            EXPECT_EQ(p.colours[i].a < 255, static_cast<Slot>(i) == Slot::shadow);
    const DecorationStyle decorations[] = {DecorationStyle::None, DecorationStyle::None,
                                           DecorationStyle::Graticule, DecorationStyle::GraphPaper,
                                           DecorationStyle::RuledPaper};
    const bool dark[] = {false, true, true, false, false};
    for (std::size_t i = 0; i < PALETTE_COUNT; ++i) {
        EXPECT_EQ(PALETTES[i].decoration, decorations[i]);
        EXPECT_EQ(PALETTES[i].dark, dark[i]);
    }
}

TEST(TarskPalette, ChoiceResolutionAndOutOfRangeByte) {
    ThemeByteReset reset;
    EXPECT_EQ(theme::resolve_index(ThemeChoice::System, SystemTheme::Dark), 1);
    EXPECT_EQ(theme::resolve_index(ThemeChoice::System, SystemTheme::Light), 0);
    EXPECT_EQ(theme::resolve_index(ThemeChoice::System, SystemTheme::Unknown), 0);
    EXPECT_EQ(theme::resolve_index(ThemeChoice::Draft, SystemTheme::Dark), 4);
    theme::set_theme_byte(7);
    EXPECT_EQ(theme::current_index(), 0);
    EXPECT_EQ(&theme::current_palette(), &PALETTES[0]);
    theme::set_theme_byte(2);
    EXPECT_TRUE(theme::has_background_decoration());
    ScopedLanguage fr(Lang::Fr);
    EXPECT_STREQ(theme::choice_label(ThemeChoice::Lab), "Laboratoire (papier millimétré)");
    set_language(Lang::En);
    EXPECT_STREQ(theme::choice_label(ThemeChoice::Night), "Zorbel Night");
    EXPECT_STREQ(theme::choice_label(ThemeChoice::Oscilloscope), "Oscilloscope");
}

TEST(TarskTheme, SystemChoiceFollowsTheOsOnTheNextFrame) {
    ThemeByteReset reset;
    Settings s;
    s.theme = ThemeChoice::System;
    tarsk_test::Harness h(s);
    h.frame();
    EXPECT_EQ(theme::current_index(), 0);
    theme::set_system_theme(h.ctx(), SystemTheme::Dark);
    h.frame();
    EXPECT_EQ(theme::current_index(), 1);
    EXPECT_TRUE(theme::prefers_dark(h.ctx()));
    theme::set_system_theme(h.ctx(), SystemTheme::Light);
    h.frame();
    EXPECT_EQ(theme::current_index(), 0);
    EXPECT_FALSE(theme::prefers_dark(h.ctx()));
}

TEST(TarskTheme, ApplyRebuildsOnlyOnChangeAndClamps) {
    ThemeByteReset reset;
    tarsk_test::Harness h;
    bool rebuilt = true;
    h.frame_raw([&] { rebuilt = theme::apply(h.ctx(), h.settings()); });
    EXPECT_FALSE(rebuilt);  // installed with the same settings
    Settings s;
    s.scale = 3.0f;
    s.font_size = 30.0f;
    h.frame_raw([&] { rebuilt = theme::apply(h.ctx(), s); });
    EXPECT_TRUE(rebuilt);
    EXPECT_FLOAT_EQ(theme::zoom_factor(h.ctx()), 2.0f);
    EXPECT_FLOAT_EQ(s.scale, 3.0f);  // the record keeps the user's value
    auto size = [](theme::TextStyle t) { return theme::text_style(t).size; };
    EXPECT_FLOAT_EQ(size(theme::TextStyle::Body), 24);
    EXPECT_FLOAT_EQ(size(theme::TextStyle::Heading), 27);
    EXPECT_FLOAT_EQ(size(theme::TextStyle::Small), 22);
    EXPECT_FLOAT_EQ(size(theme::TextStyle::Monospace), 23);
    EXPECT_FLOAT_EQ(size(theme::TextStyle::Micro), 10);
    EXPECT_EQ(theme::text_style(theme::TextStyle::Heading).family, "Geist-SemiBold");
    s.scale = 0.1f;
    s.font_size = 5.0f;
    h.frame_raw([&] { rebuilt = theme::apply(h.ctx(), s); });
    EXPECT_FLOAT_EQ(theme::zoom_factor(h.ctx()), 0.5f);
    EXPECT_FLOAT_EQ(size(theme::TextStyle::Body), 9);
    EXPECT_FLOAT_EQ(size(theme::TextStyle::Small), 9);
    EXPECT_FLOAT_EQ(size(theme::TextStyle::Heading), 12);
    EXPECT_FLOAT_EQ(size(theme::TextStyle::Monospace), 8);
    s.scale = std::numeric_limits<float>::quiet_NaN();
    h.frame_raw([&] { rebuilt = theme::apply(h.ctx(), s); });
    EXPECT_FLOAT_EQ(theme::zoom_factor(h.ctx()), 1.0f);
    // NaN never equals the memo: every frame rebuilds, and that is harmless.
    h.frame_raw([&] { rebuilt = theme::apply(h.ctx(), s); });
    EXPECT_TRUE(rebuilt);
    // A damaged theme byte forces a rebuild even when the memo matches (it reads as Paper).
    s.scale = 1.0f;
    s.theme = ThemeChoice::Night;
    h.frame_raw([&] { theme::apply(h.ctx(), s); });
    theme::set_theme_byte(9);
    h.frame_raw([&] { rebuilt = theme::apply(h.ctx(), s); });
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(theme::current_index(), 1);
}

TEST(TarskTheme, VisualsOfPaletteAndButtonStyle) {
    const Palette& lab = PALETTES[3];
    theme::Visuals v = theme::visuals_for(lab, ButtonStyle::Filled);
    EXPECT_TRUE(v.extreme_bg.transparent());  // the themed background shows through
    EXPECT_EQ(v.text_edit_bg, lab[Slot::field_bg]);
    EXPECT_EQ(v.inactive.bg_fill, lab[Slot::field_bg]);
    EXPECT_EQ(v.hovered.bg_stroke.colour, lab[Slot::border_hover]);
    EXPECT_EQ(v.open.fg_stroke.colour, lab[Slot::accent]);
    EXPECT_EQ(v.strong_text(), lab[Slot::text]);
    theme::Visuals paper = theme::visuals_for(PALETTES[0], ButtonStyle::Hairline);
    EXPECT_EQ(paper.extreme_bg, PALETTES[0][Slot::field_bg]);
    EXPECT_TRUE(paper.inactive.bg_fill.transparent());
    EXPECT_EQ(paper.inactive.bg_stroke.colour, PALETTES[0][Slot::border]);
    EXPECT_EQ(paper.hovered.bg_fill, PALETTES[0][Slot::hover_bg]);
    EXPECT_EQ(paper.active.bg_fill, PALETTES[0][Slot::accent_bg]);
    EXPECT_FLOAT_EQ(paper.window_shadow.offset_y, 20);
    EXPECT_FLOAT_EQ(paper.popup_shadow.blur, 20);
}

namespace {
// Lines drawn by paint_background, as (x0, y0, x1, y1, colour) of each line's quad.
struct Lines {
    int vertical = 0, horizontal = 0;
    std::vector<float> ys;
    std::vector<float> xs;
    std::vector<ImU32> colours;
};

Lines background_lines(std::uint8_t palette, float w, float hgt) {
    ThemeByteReset reset;
    Settings s;
    s.theme = static_cast<ThemeChoice>(palette + 1);
    tarsk_test::Harness h(s);
    Lines out;
    h.frame([&] {
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        const int start = dl->VtxBuffer.Size;
        theme::paint_background(dl, ImVec2(100, 100), ImVec2(100 + w, 100 + hgt));
        // First 4 vertices: the fill; then 4 per line.
        for (int i = start + 4; i + 3 < dl->VtxBuffer.Size; i += 4) {
            const ImDrawVert* q = &dl->VtxBuffer[i];
            float minx = q[0].pos.x, maxx = q[0].pos.x, miny = q[0].pos.y, maxy = q[0].pos.y;
            for (int k = 1; k < 4; ++k) {
                minx = std::min(minx, q[k].pos.x), maxx = std::max(maxx, q[k].pos.x);
                miny = std::min(miny, q[k].pos.y), maxy = std::max(maxy, q[k].pos.y);
            }
            if (maxx - minx < maxy - miny)
                ++out.vertical, out.xs.push_back((minx + maxx) / 2 - 100);
            else
                ++out.horizontal, out.ys.push_back((miny + maxy) / 2 - 100);
            out.colours.push_back(q[0].col);
        }
    });
    return out;
}
}  // namespace

TEST(TarskTheme, ThemedBackgrounds) {
    // Paper: fill only.
    Lines paper = background_lines(0, 200, 200);
    EXPECT_EQ(paper.vertical + paper.horizontal, 0);
    // Oscilloscope: 9 + 1 vertical lines, 7 + 1 horizontal, 51 + 41 ticks; too small gives the fill only.
    Lines osc = background_lines(2, 500, 400);
    EXPECT_EQ(osc.vertical, 9 + 1 + 51);
    EXPECT_EQ(osc.horizontal, 7 + 1 + 41);
    EXPECT_EQ(background_lines(2, 23, 400).vertical, 0);
    // Lab: a line every 5 points; 19 wide gives the fill only.
    Lines lab = background_lines(3, 100, 50);
    EXPECT_EQ(lab.vertical, 21);
    EXPECT_EQ(lab.horizontal, 11);
    EXPECT_EQ(background_lines(3, 19, 100).vertical + background_lines(3, 19, 100).horizontal, 0);
    // Draft: rules at 22, 44, 66, 88 and the margin line at 38.
    Lines draft = background_lines(4, 200, 100);
    ASSERT_EQ(draft.horizontal, 4);
    EXPECT_NEAR(draft.ys[0], 22, 0.6);
    EXPECT_NEAR(draft.ys[3], 88, 0.6);
    ASSERT_EQ(draft.vertical, 1);
    EXPECT_NEAR(draft.xs[0], 38, 0.6);
    EXPECT_EQ(background_lines(4, 200, 43).horizontal, 0);
    EXPECT_EQ(background_lines(4, 38, 100).vertical, 0);
    EXPECT_EQ(background_lines(4, 38, 100).horizontal, 4);
}

TEST(TarskDraw, LongPolylineFitsSixteenBitIndices) {
    tarsk_test::Harness h;
    std::vector<ImVec2> points;
    for (int i = 0; i < 100000; ++i) points.push_back(ImVec2(i * 0.01f, 100 + 50 * std::sin(i * 0.01f)));
    h.frame([&] { draw::polyline(ImGui::GetForegroundDrawList(), points, IM_COL32(255, 0, 0, 255), 2.0f); });
    const ImDrawData* dd = ImGui::GetDrawData();
    std::size_t commands = 0;
    for (int l = 0; l < dd->CmdListsCount; ++l) {
        const ImDrawList* dl = dd->CmdLists[l];
        for (const ImDrawCmd& cmd : dl->CmdBuffer) {
            ++commands;
            for (unsigned e = 0; e < cmd.ElemCount; ++e)
                ASSERT_LT(cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + e],
                          static_cast<unsigned>(dl->VtxBuffer.Size));
        }
    }
    EXPECT_GT(commands, 2u);  // the line went out in several pieces
}

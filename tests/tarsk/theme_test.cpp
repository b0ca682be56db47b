/*
 * Checks the five colour palettes, the way a theme choice becomes a palette, and what applying a
 * theme does to the toolkit's fonts, zoom, visuals and background. The palette in force is one
 * process-wide byte, so tests that change it begin with a guard that puts it back. Tests that need
 * a context go through the harness: its normal frame applies the theme before the body runs, while
 * the raw frame leaves that out so a test can call apply itself and look at its result. Drawing is
 * checked by reading vertices and commands from the toolkit's draw lists, with no graphics back
 * end.
 */
#include "theme.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "draw.hpp"
#include "imgui.h"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"

using namespace tarsk;
using theme::SystemTheme;

namespace {
// Puts the shared theme byte back to 0 when a test ends, even when an ASSERT leaves it early.
// Declare it before the harness: locals are destroyed in reverse order, so the reset then runs
// after the harness is gone.
struct ThemeByteReset {
    ~ThemeByteReset() { theme::set_theme_byte(0); }
};
}  // namespace

namespace {
struct Row {
    const char* slot;
    // The column is the index into PALETTES. Alpha is the last byte: 0x0203051a, the light shadow,
    // is red 2, green 3, blue 5 at alpha 26 of 255.
    std::uint32_t rgba[PALETTE_COUNT];  // Paper, Night, Oscilloscope, Lab, Draft; RRGGBBAA
};
// Every slot of the five palettes, in slot order.
const Row kPaletteTable[] = {
    {"series_0", {0x1e3a8aff, 0x6ca8ffff, 0x3dff6eff, 0x123f8cff, 0x2c4a7aff}},
    {"series_1", {0x137a4eff, 0x53e08aff, 0xffe14aff, 0x0b6f57ff, 0x744628ff}},
    {"series_2", {0xc98a00ff, 0xf5c242ff, 0x4ad9ffff, 0x9c4508ff, 0x446636ff}},
    {"series_3", {0x3b62c4ff, 0x5ad6e8ff, 0xff6ad5ff, 0x5e36a4ff, 0x84364eff}},
    {"series_4", {0x9e2820ff, 0xff8a82ff, 0xb6ff3aff, 0x0a647cff, 0x514c76ff}},
    {"series_5", {0x3e8860ff, 0xb99bf5ff, 0xff9f45ff, 0x276b27ff, 0x396872ff}},
    {"series_6", {0x3a3f4eff, 0xc6cee0ff, 0x7ee8ffff, 0x9c243eff, 0x84661cff}},
    {"series_7", {0x6c8bdaff, 0xffa55aff, 0xd0ff8aff, 0x606810ff, 0x664574ff}},
    {"panel_bg", {0xfdfcfaff, 0x0c0e14ff, 0x07110bff, 0xedf2eaff, 0xefe8d8ff}},
    {"bar_bg", {0xf7f5f0ff, 0x12141cff, 0x0b1810ff, 0xe3ebe1ff, 0xe7dfcbff}},
    {"window_bg", {0xfdfcfaff, 0x0c0e14ff, 0x102217ff, 0xfbfdf8ff, 0xf9f5eaff}},
    {"field_bg", {0xf6f7faff, 0x10121aff, 0x040d08ff, 0xf5f9f3ff, 0xfbf8efff}},
    {"faint_bg", {0xfafbfcff, 0x0e1017ff, 0x091409ff, 0xf3f7f1ff, 0xf4efe2ff}},
    {"hover_bg", {0xf1f3f7ff, 0x171923ff, 0x173021ff, 0xdbe6daff, 0xe1d7beff}},
    {"pressed_bg", {0xe9ecf2ff, 0x262a36ff, 0x1f4a30ff, 0xcddcd0ff, 0xd8ccb2ff}},
    {"separator", {0xe9ecf2ff, 0x171923ff, 0x143322ff, 0xcddcd0ff, 0xd8ccb2ff}},
    {"border", {0xdde1ebff, 0x1e212bff, 0x1f5136ff, 0xa9c2afff, 0xb8a98bff}},
    {"border_hover", {0xa4aab8ff, 0x3a3f4eff, 0x2f6b48ff, 0x7da086ff, 0x9a8b6eff}},
    {"border_strong", {0x7d8394ff, 0x5a6072ff, 0x4f9e6aff, 0x7da086ff, 0xb0a288ff}},
    {"text", {0x0c0e14ff, 0xf1f3f7ff, 0xbcf5c9ff, 0x1b2a1eff, 0x24303fff}},
    {"text_secondary", {0x3a3f4eff, 0xc9cedaff, 0x8fd4a2ff, 0x3a4a3dff, 0x4a4f58ff}},
    {"text_weak", {0x5a6072ff, 0x7d8394ff, 0x5ca876ff, 0x536357ff, 0x6b6255ff}},
    {"text_faint", {0xa4aab8ff, 0x3a3f4eff, 0x2f5c40ff, 0xa9c2afff, 0xb8a98bff}},
    {"accent", {0x1e3a8aff, 0x5b84e8ff, 0x2fd866ff, 0x1a6e52ff, 0x3f5a8fff}},
    {"accent_hover", {0x152e6bff, 0x7398eeff, 0x5ae887ff, 0x12573fff, 0x2f4777ff}},
    {"accent_soft", {0x3b62c4ff, 0x6c8bdaff, 0x3dff6eff, 0x2a8a68ff, 0x5a74a8ff}},
    {"accent_bg", {0xedf1faff, 0x16203aff, 0x102a1aff, 0xd7e8dfff, 0xdde2efff}},
    {"accent_border", {0xd9e1f5ff, 0x1d2c50ff, 0x1f5136ff, 0xb5d3c3ff, 0xc3cce2ff}},
    {"on_accent", {0xfdfcfaff, 0x0c0e14ff, 0x031409ff, 0xffffffff, 0xf9f5eaff}},
    {"error", {0xc8322aff, 0xe85147ff, 0xff5a4aff, 0xb0301fff, 0xb83628ff}},
    {"error_bg", {0xfbeeecff, 0x2b1715ff, 0x2a100cff, 0xf6e1dcff, 0xf3dcd4ff}},
    {"error_border", {0xf8d9d6ff, 0x4f2420ff, 0x5a2018ff, 0xecc2b8ff, 0xe6b9aeff}},
    {"on_error", {0xfff3f1ff, 0xfff3f1ff, 0x031409ff, 0xffffffff, 0xf9f5eaff}},
    {"success", {0x137a4eff, 0x3fb07cff, 0x3dff6eff, 0x276b27ff, 0x446636ff}},
    {"success_bg", {0xd3ebddff, 0x12291eff, 0x102a1aff, 0xdcebd9ff, 0xe0e8d4ff}},
    {"warning", {0xc98a00ff, 0xe5a93bff, 0xffd24aff, 0x9c6a08ff, 0x84661cff}},
    {"warning_bg", {0xfbf3deff, 0x2a2113ff, 0x2a2410ff, 0xf6edd6ff, 0xf2e8ccff}},
    {"warning_border", {0xf7e7bbff, 0x4a3a1bff, 0x5a4a18ff, 0xead7a8ff, 0xe0cf9cff}},
    {"shadow", {0x0203051a, 0x00000078, 0x0000008c, 0x0203051a, 0x0203051a}},
    {"plot_bg", {0xfdfcfaff, 0x0c0e14ff, 0x040d08ff, 0xfcfdf8ff, 0xf7f2e6ff}},
    {"plot_label", {0x5a6072ff, 0xa4aab8ff, 0x4f9e6aff, 0x536357ff, 0x6b6255ff}},
    {"plot_text", {0x0c0e14ff, 0xe9ecf2ff, 0xc8ffd4ff, 0x1b2a1eff, 0x24303fff}},
    {"cursor", {0xc8322aff, 0xda4c43ff, 0xffd24aff, 0xb03a00ff, 0xb83628ff}},
    {"grid_major", {0xc9cedaff, 0x3a3f4eff, 0x1f6b3eff, 0x7da086ff, 0xb0a288ff}},
    {"grid_minor", {0xe9ecf2ff, 0x1a1d27ff, 0x113a24ff, 0xc6dccbff, 0xddd2baff}},
    {"plot_axis", {0xa4aab8ff, 0x3a3f4eff, 0x1a5833ff, 0x8fb097ff, 0xc0b39aff}},
    {"positive", {0x0f763cff, 0x53e08aff, 0x3dff6eff, 0x0f763cff, 0x0f763cff}},
    {"negative", {0xc02822ff, 0xff8a82ff, 0xff6a5aff, 0xc02822ff, 0xc02822ff}},
};
}  // namespace

// The table is matched to the enum by position alone, so a slot inserted in the middle needs its
// row at the same place. The static_assert on the size stops the build when a slot has no row, and
// the name check catches rows that are out of order.
TEST(TarskPalette, EverySlotOfEveryPaletteAndItsFlags) {
    static_assert(std::size(kPaletteTable) == SLOT_COUNT);
    static_assert(PALETTE_COUNT == 5);
    for (std::size_t i = 0; i < SLOT_COUNT; ++i) {
        const Row& row = kPaletteTable[i];
        // Names in slot order, both ways.
        EXPECT_EQ(slot_name(static_cast<Slot>(i)), row.slot) << i;
        // The lookup by name has to give back the index that produced the name; it is asserted
        // before the slot is dereferenced.
        auto slot = slot_by_name(row.slot);
        ASSERT_TRUE(slot) << row.slot;
        EXPECT_EQ(static_cast<std::size_t>(*slot), i) << row.slot;
        for (std::size_t p = 0; p < PALETTE_COUNT; ++p) {
            // The same colour is read twice, by slot and by raw array index, so the operator and
            // the storage cannot drift apart.
            EXPECT_EQ(PALETTES[p][*slot].to_hex(), row.rgba[p]) << "palette " << p << " " << row.slot;
            EXPECT_EQ(PALETTES[p].colours[i].to_hex(), row.rgba[p]) << "palette " << p << " slot " << i;
        }
    }
    // One past the last series name: an unknown name gives an empty result, not a neighbouring
    // slot.
    EXPECT_FALSE(slot_by_name("series_8"));
    // Decoration: 0 none, 1 graticule, 2 graph paper, 3 ruled paper.
    const DecorationStyle decorations[] = {DecorationStyle::None, DecorationStyle::None,
                                           DecorationStyle::Graticule, DecorationStyle::GraphPaper,
                                           DecorationStyle::RuledPaper};
    // The numeric values are pinned as well, because reordering the enum would still pass the
    // comparison by name above.
    const int decoration_numbers[] = {0, 0, 1, 2, 3};
    const bool dark[] = {false, true, true, false, false};
    for (std::size_t i = 0; i < PALETTE_COUNT; ++i) {
        EXPECT_EQ(PALETTES[i].decoration, decorations[i]) << i;
        EXPECT_EQ(static_cast<int>(PALETTES[i].decoration), decoration_numbers[i]) << i;
        EXPECT_EQ(PALETTES[i].dark, dark[i]) << i;
    }
}

// Only the System choice looks at the operating system's theme: dark gives 1, light or unknown
// gives 0. An explicit choice ignores it, so Draft stays 4 on a dark system.
TEST(TarskPalette, ChoiceResolutionAndOutOfRangeByte) {
    ThemeByteReset reset;
    EXPECT_EQ(theme::resolve_index(ThemeChoice::System, SystemTheme::Dark), 1);
    EXPECT_EQ(theme::resolve_index(ThemeChoice::System, SystemTheme::Light), 0);
    EXPECT_EQ(theme::resolve_index(ThemeChoice::System, SystemTheme::Unknown), 0);
    EXPECT_EQ(theme::resolve_index(ThemeChoice::Draft, SystemTheme::Dark), 4);
    // There are five palettes, so 7 is out of range and falls back to index 0. Comparing addresses
    // shows that the current palette is a reference into PALETTES and not a copy.
    theme::set_theme_byte(7);
    EXPECT_EQ(theme::current_index(), 0);
    EXPECT_EQ(&theme::current_palette(), &PALETTES[0]);
    // The byte holds a palette index, not a ThemeChoice number: 2 is Oscilloscope, which has a
    // graticule. ThemeChoice runs one higher because System comes first.
    theme::set_theme_byte(2);
    EXPECT_TRUE(theme::has_background_decoration());
    // The label is looked up in the language set at the moment of the call, so the same function
    // answers in French here and in English after the switch below.
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_STREQ(theme::choice_label(ThemeChoice::Lab), "Laboratoire (papier millimétré)");
    sys::set_language(sys::Lang::En);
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
    // The index is read only after another frame, since the choice is resolved again when that
    // frame applies the theme.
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
    // The raw frame keeps the harness from applying the theme first, so this call is the only one
    // in the frame. The flag starts as true, so a false result also proves that the body ran.
    h.frame_raw([&] { rebuilt = theme::apply(h.ctx(), h.settings()); });
    EXPECT_FALSE(rebuilt);  // installed with the same settings
    Settings s;
    // Both values are above their limits: the zoom stops at 2 and the body size at 24. The other
    // sizes follow the body: heading 24 + 3 = 27, small 24 - 2 = 22, monospace 24 - 1 = 23.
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
    // Below the limits the zoom stops at 0.5 and the body at 9. Small would be 9 - 2 = 7 but is
    // held at 9, while monospace still goes down to 8.
    s.scale = 0.1f;
    s.font_size = 5.0f;
    h.frame_raw([&] { rebuilt = theme::apply(h.ctx(), s); });
    EXPECT_FLOAT_EQ(theme::zoom_factor(h.ctx()), 0.5f);
    EXPECT_FLOAT_EQ(size(theme::TextStyle::Body), 9);
    EXPECT_FLOAT_EQ(size(theme::TextStyle::Small), 9);
    EXPECT_FLOAT_EQ(size(theme::TextStyle::Heading), 12);
    EXPECT_FLOAT_EQ(size(theme::TextStyle::Monospace), 8);
    // Every ordered comparison with NaN is false, so a plain clamp may let it through; the
    // expected result is the neutral zoom of 1.
    s.scale = std::numeric_limits<float>::quiet_NaN();
    h.frame_raw([&] { rebuilt = theme::apply(h.ctx(), s); });
    EXPECT_FLOAT_EQ(theme::zoom_factor(h.ctx()), 1.0f);
    // NaN never equals the memo: every frame rebuilds, and that is harmless.
    h.frame_raw([&] { rebuilt = theme::apply(h.ctx(), s); });
    EXPECT_TRUE(rebuilt);
    // A damaged theme byte forces a rebuild even when the memo matches (it reads as Paper).
    s.scale = 1.0f;
    // This first apply only fills the memo with a finite scale and Night. The settings then stay
    // the same, so the rebuild below can come only from the altered byte, and it restores index 1.
    s.theme = ThemeChoice::Night;
    h.frame_raw([&] { theme::apply(h.ctx(), s); });
    theme::set_theme_byte(9);
    h.frame_raw([&] { rebuilt = theme::apply(h.ctx(), s); });
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(theme::current_index(), 1);
}

// Lab has a decorated background, so its extreme background is transparent while text fields keep
// an opaque fill of their own. Paper has no decoration and uses the field colour for both
// purposes. The two calls also contrast the button styles: Filled gives an idle button a fill,
// Hairline only a border.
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
    // Centres of the horizontal lines, measured from the top of the painted area in drawing order;
    // xs does the same from its left edge.
    std::vector<float> ys;
    std::vector<float> xs;
    std::vector<ImU32> colours;
};

// Paints one palette's background into an area of the given size and sorts the resulting quads by
// direction. The palette index is raised by one to make a ThemeChoice, because choice 0 is System.
// The area starts at (100, 100), so a line placed from the display's origin instead of the area's
// corner would show up as a wrong position.
Lines background_lines(std::uint8_t palette, float w, float hgt) {
    ThemeByteReset reset;
    Settings s;
    s.theme = static_cast<ThemeChoice>(palette + 1);
    tarsk_test::Harness h(s);
    Lines out;
    h.frame([&] {
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        // The list may already hold vertices, so reading starts from its size before the call.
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
            // A quad taller than it is wide counts as vertical, so short ticks are counted by
            // their own direction too. The centre of the quad is the line's position whatever its
            // thickness: a centre at x = 138 is stored as 38.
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
    // Ten columns have 9 inner lines and eight rows have 7. The ticks are five to a division plus
    // the closing one: 10 × 5 + 1 = 51 and 8 × 5 + 1 = 41.
    EXPECT_EQ(osc.vertical, 9 + 1 + 51);
    EXPECT_EQ(osc.horizontal, 7 + 1 + 41);
    EXPECT_EQ(background_lines(2, 23, 400).vertical, 0);
    // Lab: a line every 5 points; 19 wide gives the fill only.
    Lines lab = background_lines(3, 100, 50);
    // Both edges get a line: 100 / 5 = 20 gaps make 21 lines, and 50 / 5 = 10 gaps make 11.
    EXPECT_EQ(lab.vertical, 21);
    EXPECT_EQ(lab.horizontal, 11);
    EXPECT_EQ(background_lines(3, 19, 100).vertical + background_lines(3, 19, 100).horizontal, 0);
    // Draft: rules at 22, 44, 66, 88 and the margin line at 38.
    Lines draft = background_lines(4, 200, 100);
    // Asserted, not just expected, because the positions are indexed next. A fifth rule would fall
    // at 110, outside the height of 100. The tolerance of 0.6 leaves room for lines aligned to
    // half a pixel.
    ASSERT_EQ(draft.horizontal, 4);
    EXPECT_NEAR(draft.ys[0], 22, 0.6);
    EXPECT_NEAR(draft.ys[3], 88, 0.6);
    ASSERT_EQ(draft.vertical, 1);
    EXPECT_NEAR(draft.xs[0], 38, 0.6);
    // A height of 43 is just short of the second rule at 44, and then no rule is drawn, not even
    // the one at 22. The margin line has its own limit: at a width of 38 it would sit on the right
    // edge and is left out, while the four rules remain.
    EXPECT_EQ(background_lines(4, 200, 43).horizontal, 0);
    EXPECT_EQ(background_lines(4, 38, 100).vertical, 0);
    EXPECT_EQ(background_lines(4, 38, 100).horizontal, 4);
}

// A 16-bit index reaches 65,536 vertices, fewer than the 100,000 points given here, so the line
// has to be split over several commands, each with its own vertex offset.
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
            // Indices count from their command's vertex offset, so the sum of the two is what must
            // lie inside the list's vertex buffer.
            for (unsigned e = 0; e < cmd.ElemCount; ++e)
                ASSERT_LT(cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + e],
                          static_cast<unsigned>(dl->VtxBuffer.Size));
        }
    }
    EXPECT_GT(commands, 2u);  // the line went out in several pieces
}

/*
 * Checks the font families and their atlas, the window options made from a descriptor, and the
 * icons from their name table to their tinted pixels. The atlas tests ask for a size by drawing
 * with it in a harness frame, and look for its glyphs only after a later frame, because baking
 * happens between frames. With background baking a worker does that job, so that test polls
 * against the real clock. The icon tests go from names to SVG text, then from drawn icons to the
 * textures the harness keeps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <thread>

#include "assets.hpp"
#include "fonts.hpp"
#include "icons.hpp"
#include "imgui.h"
#include "tarsk.hpp"
#include "tarsk/harness.hpp"

using namespace tarsk;

TEST(TarskFonts, FamiliesResolveToTheirFiles) {
    fonts::Definitions d = fonts::definitions();
    struct Case {
        std::string_view family, first;
        // Zero means that the size of the file is not compared.
        std::size_t bytes;
    };
    const Case cases[] = {
        {fonts::PROPORTIONAL, "Geist", 126048},
        {fonts::MONOSPACE, "GeistMono", 0},
        {fonts::GEIST_MEDIUM, "Geist-Medium", 127660},
        {fonts::GEIST_SEMIBOLD, "Geist-SemiBold", 127872},
        {fonts::GEIST_MONO_MEDIUM, "GeistMono-Medium", 0},
    };
    for (const auto& c : cases) {
        const auto* list = d.family(c.family);
        ASSERT_NE(list, nullptr) << c.family;
        // The family's own file comes first, with at least one more behind it for the glyphs it
        // lacks.
        ASSERT_GE(list->size(), 2u);
        EXPECT_EQ(list->front(), c.first);
        const fonts::FontData* data = d.find(c.first);
        ASSERT_NE(data, nullptr);
        if (c.bytes) {
            EXPECT_EQ(data->size, c.bytes) << c.first;
        }
        // TrueType signature.
        ASSERT_GE(data->size, 4u);
        EXPECT_EQ(data->data[0], 0);
        EXPECT_EQ(data->data[1], 1);
    }
    EXPECT_EQ(fonts::mono_medium(11).family, "GeistMono-Medium");
    EXPECT_FLOAT_EQ(fonts::mono_medium(11).size, 11);
    EXPECT_EQ(fonts::semibold(14).family, "Geist-SemiBold");
    EXPECT_EQ(fonts::medium(12).family, "Geist-Medium");
    // Licence texts travel with the fonts.
    EXPECT_NE(assets::licence_geist.text().find("SIL Open Font License"), std::string_view::npos);
    EXPECT_NE(assets::licence_lucide.text().find("ISC"), std::string_view::npos);
}

TEST(TarskFonts, MissingGlyphsComeFromTheFallbackAndSizesAreBaked) {
    tarsk_test::Harness h;
    // U+2212, ●, ★, ↔: drawn by the first font of the family that has them.
    for (char32_t cp : {U'\u2212', U'\u25CF', U'\u2605', U'\u2194'}) {
        // The fallback is named only for characters Geist lacks; the check after it wants some
        // source for each of the four, whichever file that is.
        if (!fonts::data_has_glyph("Geist", cp)) {
            EXPECT_EQ(fonts::glyph_source({fonts::PROPORTIONAL, 13}, cp), "DejaVuSans");
        }
        EXPECT_FALSE(fonts::glyph_source({fonts::PROPORTIONAL, 13}, cp).empty());
    }
    // Pins ★ as missing from Geist, so the fallback branch above runs for at least one character.
    EXPECT_FALSE(fonts::data_has_glyph("Geist", U'\u2605'));
    EXPECT_EQ(fonts::glyph_source({fonts::PROPORTIONAL, 13}, U'A'), "Geist");
    EXPECT_EQ(fonts::glyph_source(fonts::mono_medium(11), U'A'), "GeistMono-Medium");
    // A size asked for during a frame is baked before the next one, glyphs of both files included.
    h.frame([] {
        // Drawing under this scope is what asks for the size; the empty frame that follows gives
        // the bake its turn before the atlas is looked at.
        fonts::Scope s(fonts::mono_medium(11));
        ImGui::TextUnformatted("x");
    });
    h.frame();
    EXPECT_TRUE(fonts::atlas_has_glyph(fonts::mono_medium(11), U'0'));
    EXPECT_TRUE(fonts::atlas_has_glyph(fonts::mono_medium(11), U'\u2605'));
    EXPECT_TRUE(fonts::atlas_has_glyph({fonts::PROPORTIONAL, 13}, U'\u2212'));
    EXPECT_TRUE(fonts::atlas_has_glyph({fonts::PROPORTIONAL, 13}, U'\u25CF'));
    // Characters of the interface's texts beyond Latin: "via ⚙", "1ʳᵉ sélection", "eˣ".
    for (char32_t cp : {U'\u2699', U'\u02B3', U'\u1D49', U'\u02E3'})
        EXPECT_TRUE(fonts::atlas_has_glyph({fonts::PROPORTIONAL, 13}, cp)) << static_cast<unsigned>(cp);
    auto [font, scale] = fonts::resolve(fonts::mono_medium(11));
    ASSERT_NE(font, nullptr);
    // The product is compared, not the font's own size, so a font baked at another size and scaled
    // would pass too.
    EXPECT_FLOAT_EQ(font->FontSize * scale, 11.0f);
}

// The real window bakes new sizes on a worker: frames go on with the fonts baked so far.
TEST(TarskFonts, BackgroundBakesDrawWithTheBakedFontsUntilTheNewAtlasIsReady) {
    tarsk_test::Harness h;
    fonts::set_background_bakes(h.ctx(), true);
    auto draw_at = [](float size) {
        // The size is captured by value, since the returned lambda outlives this call.
        return [size] {
            fonts::Scope s(fonts::mono_medium(size));
            ImGui::TextUnformatted("x");
        };
    };
    h.frame(draw_at(17));
    h.frame(draw_at(17));  // the bake starts before this frame and does not hold it up
    EXPECT_TRUE(fonts::baking(h.ctx()));
    EXPECT_FALSE(fonts::atlas_has_glyph(fonts::mono_medium(17), U'0'));
    // Meanwhile a baked font stands in, scaled to the size asked for.
    auto [stand_in, scale] = fonts::resolve(fonts::mono_medium(17));
    ASSERT_NE(stand_in, nullptr);
    EXPECT_FLOAT_EQ(stand_in->FontSize * scale, 17.0f);
    // The frame that takes the new atlas finds its back-end pixels already made on the worker.
    bool taken = false;
    // At most 3000 waits of 5 ms, about 15 seconds, so a bake that never ends fails the test
    // instead of hanging it. prepare_frame is called directly because its result, true on the
    // frame that takes the atlas, is what the test waits for.
    for (int i = 0; i < 3000 && !taken; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        taken = fonts::prepare_frame(h.ctx());
    }
    ASSERT_TRUE(taken);
    // GetIO reads the current context, so the harness's own must be current for the atlas checked
    // next.
    ImGui::SetCurrentContext(h.ctx());
    // The field is read directly: GetTexDataAsRGBA32 would make the pixels on demand and hide
    // whether the worker had made them.
    EXPECT_NE(ImGui::GetIO().Fonts->TexPixelsRGBA32, nullptr);
    for (int i = 0; i < 3000 && fonts::baking(h.ctx()); ++i) {
        h.frame(draw_at(17));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(fonts::baking(h.ctx()));
    h.frame(draw_at(17));
    EXPECT_TRUE(fonts::atlas_has_glyph(fonts::mono_medium(17), U'0'));
    EXPECT_TRUE(fonts::atlas_has_glyph({fonts::PROPORTIONAL, 13}, U'\u2212'));  // earlier sizes kept
    auto [font, exact] = fonts::resolve(fonts::mono_medium(17));
    ASSERT_NE(font, nullptr);
    EXPECT_FLOAT_EQ(font->FontSize, 17.0f);
    EXPECT_FLOAT_EQ(exact, 1.0f);
    // Nothing more is baked once every size asked for is in.
    h.frames(2, draw_at(17));
    EXPECT_FALSE(fonts::baking(h.ctx()));
    // A bake still running when the context goes is waited for.
    h.frame(draw_at(21));
    h.frame(draw_at(21));
    EXPECT_TRUE(fonts::baking(h.ctx()));
}

TEST(TarskFonts, NativeOptionsOfTheDescriptor) {
    NativeWindowDescriptor d{"A", "0042", std::nullopt, {1200, 800}, {720, 480}};
    NativeOptions o = native_options(d);
    EXPECT_EQ(o.title, "A \u2014 v0042");
    EXPECT_EQ(o.app_id, "A");
    // The four dimensions all differ, so swapping the two sizes, or width and height, would show
    // here.
    EXPECT_FLOAT_EQ(o.min_inner_size[0], 720);
    EXPECT_FLOAT_EQ(o.inner_size[1], 800);
    EXPECT_TRUE(o.resizable);
    EXPECT_FALSE(o.icon.has_value());
    // Bytes that are not a PNG give options without an icon, the same as no bytes at all.
    d.icon = std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'p', 'n', 'g'};
    EXPECT_FALSE(native_options(d).icon.has_value());
    // A real 1 × 1 PNG decodes into the icon.
    const std::uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D,
                                0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
                                0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0,
                                0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00,
                                0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    d.icon = std::vector<std::uint8_t>(std::begin(png), std::end(png));
    auto icon = native_options(d).icon;
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 1);
    // One pixel of four bytes, RGBA.
    EXPECT_EQ(icon->pixels.size(), 4u);
}

TEST(TarskIcons, NamesTableAndLookup) {
    EXPECT_TRUE(std::is_sorted(icons::ICON_NAMES.begin(), icons::ICON_NAMES.end()));
    // Equal names are neighbours in a sorted table, so looking at adjacent pairs is enough to rule
    // out duplicates.
    EXPECT_EQ(std::adjacent_find(icons::ICON_NAMES.begin(), icons::ICON_NAMES.end()),
              icons::ICON_NAMES.end());
    // The loop reads both tables with one index, so a difference in length has to stop the test
    // first.
    ASSERT_EQ(assets::icon_table_size, icons::ICON_COUNT);
    for (std::size_t i = 0; i < icons::ICON_COUNT; ++i) {
        const auto name = icons::ICON_NAMES[i];
        EXPECT_EQ(name, assets::icon_table[i].name);
        auto svg = icons::svg_text(name);
        ASSERT_TRUE(svg) << name;
        // The strokes must be plain white for a tint to multiply into its own colour; a leftover
        // currentColor would leave the colour to the rasteriser.
        EXPECT_NE(svg->find("stroke=\"#FFFFFF\""), std::string_view::npos) << name;
        EXPECT_NE(svg->find("viewBox=\"0 0 24 24\""), std::string_view::npos) << name;
        EXPECT_EQ(svg->find("currentColor"), std::string_view::npos) << name;
    }
    EXPECT_EQ(icons::image_source("check")->uri, "bytes://lucide/check.svg");
    // Names match exactly, case included: "X" is unknown although "x" exists. For an unknown name
    // image_source gives nothing, while icon falls back to the circle-help picture.
    for (std::string_view unknown : {"Check", "", "chevron", "lock-open", "X"}) {
        EXPECT_FALSE(icons::image_source(unknown)) << unknown;
        EXPECT_EQ(icons::icon(unknown, 14, {}).source.uri, "bytes://lucide/circle-help.svg");
    }
    EXPECT_TRUE(icons::svg_text("x"));
    // Licence comments by origin; an open padlock under "unlock".
    EXPECT_TRUE(icons::svg_text("check")->starts_with("<!-- @license lucide-static v0.451.0"));
    EXPECT_TRUE(icons::svg_text("undo-2")->starts_with("<!-- @license lucide-static v1.41.0"));
    EXPECT_TRUE(icons::svg_text("ruler")->starts_with("<svg"));
    EXPECT_NE(*icons::svg_text("unlock"), *icons::svg_text("lock"));
}

TEST(TarskIcons, RasterisedPerSizeAndTinted) {
    tarsk_test::Harness h;
    const Rgba tint = Rgba::hex(0x3366ccff);
    h.frames(2, [&] {
        ImGui::Begin("icons");
        icons::show(icons::icon("check", 10, tint));
        icons::show(icons::icon("check", 14, tint));
        icons::show(icons::icon("check", 14, tint));  // cached
        icons::show(icons::icon("lock", 14, TRANSPARENT));
        ImGui::End();
    });
    EXPECT_TRUE(images::cached("bytes://lucide/check.svg", 10));
    EXPECT_TRUE(images::cached("bytes://lucide/check.svg", 14));
    // Two textures after two frames of four icons: "check" at 10 and at 14. The second "check" at
    // 14 and the second frame reuse them, and the fully transparent "lock" makes none.
    EXPECT_EQ(h.textures_created(), 2u);
    auto small = images::texture("bytes://lucide/check.svg", "", 10);
    auto large = images::texture("bytes://lucide/check.svg", "", 14);
    ASSERT_TRUE(small && large);
    // The ids lead back to the pixels the harness stored when the textures were created.
    const images::RgbaImage* s = h.texture(*small);
    const images::RgbaImage* l = h.texture(*large);
    ASSERT_TRUE(s && l);
    // Each size has pixels of its own, 10 and 14 wide, rather than one image scaled.
    EXPECT_EQ(s->width, 10);
    EXPECT_EQ(l->width, 14);
    // White strokes on a transparent ground, coverage in alpha.
    int opaque = 0, clear = 0;
    // Four bytes a pixel, alpha last. Edge pixels with an alpha from 1 to 200 count neither as
    // opaque nor as clear.
    for (std::size_t i = 0; i < l->pixels.size(); i += 4) {
        if (l->pixels[i + 3] == 0) ++clear;
        if (l->pixels[i + 3] > 200) {
            ++opaque;
            EXPECT_GE(l->pixels[i], 250);
            EXPECT_GE(l->pixels[i + 2], 250);
        }
    }
    EXPECT_GT(opaque, 5);
    EXPECT_GT(clear, 100);
    // The tint reaches the vertices of the image quads: it multiplies the white texels.
    bool tinted = false;
    // The draw data of the last frame stays valid until the next NewFrame, so no frame may be run
    // before this. In each command that uses the larger texture, the first index plus the vertex
    // offset gives the vertex whose colour is compared.
    for (const ImDrawList* dl :
         std::span(ImGui::GetDrawData()->CmdLists, ImGui::GetDrawData()->CmdListsCount))
        for (const ImDrawCmd& cmd : dl->CmdBuffer)
            if (cmd.TextureId == *large && cmd.ElemCount > 0)
                tinted = dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset]].col == to_imgui(tint);
    EXPECT_TRUE(tinted);
}

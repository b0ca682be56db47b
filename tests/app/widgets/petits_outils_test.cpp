// Small helpers: icon button geometry, channel search, colour parsing, empty windows by kind.
#include "app/widgets/petits_outils.hpp"

#include <gtest/gtest.h>

#include "app/channels/panneau_canaux.hpp"
#include "app/widgets/petits_outils_ui.hpp"
#include "plot_window/scheduling.hpp"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"

// The side follows the first argument between limits of 16 and 22 points, and the second argument
// scales those limits: at 2 the lower one is 32 pixels, so 30 is raised to 32.
TEST(SmallHelpers, IconButtonGeometry) {
    EXPECT_FLOAT_EQ(app::icon_button_side(30.0f, 1.0f), 22.0f);
    EXPECT_FLOAT_EQ(app::icon_button_side(10.0f, 1.0f), 16.0f);
    EXPECT_FLOAT_EQ(app::icon_button_side(19.0f, 1.0f), 19.0f);
    EXPECT_FLOAT_EQ(app::icon_button_side(30.0f, 2.0f), 32.0f) << "limits are in points";
    // The first two arguments are the button's top left corner. A side of 20 leaves 6 around a
    // glyph 8 wide, so it spans 106 to 114 and stays centred on 110.
    const auto g = app::icon_glyph_rect(100.0f, 50.0f, 20.0f);
    EXPECT_FLOAT_EQ(g[0], 106.0f);
    EXPECT_FLOAT_EQ(g[1], 56.0f);
    EXPECT_FLOAT_EQ(g[2], 114.0f);
    EXPECT_FLOAT_EQ(g[3], 64.0f);

    tarsk_test::Harness h;
    // Both responses live outside the body, which overwrites them on each run, so after a click
    // they hold what the latest frame reported.
    tarsk::Response close, max;
    auto body = [&] {
        ImGui::Begin("w");
        close = app::close_button();
        max = app::maximize_button();
        ImGui::End();
    };
    h.frames(3, body);
    EXPECT_GE(close.max_x - close.min_x, 16.0f);
    EXPECT_LE(close.max_x - close.min_x, 22.0f);
    // Two buttons in the same window must not share an id, or a click on one could count for the
    // other.
    EXPECT_NE(close.id, max.id);
    h.click(max.min_x + 3, max.min_y + 3, body);
    EXPECT_TRUE(max.clicked);
    EXPECT_FALSE(close.clicked);
}

TEST(SmallHelpers, ChannelSearch) {
    const std::vector<std::string> names{"engine_rpm", "Speed", "rpm", "speed", "ÉTAT", "acc_x"};
    using V = std::vector<std::size_t>;
    // The query is trimmed and compared without case, anywhere in the name, so "RPM" finds both
    // engine_rpm and rpm. Results are indexes into names, not the names themselves.
    EXPECT_EQ(app::search_channels(names, "  RPM ", false), (V{0, 2}));
    EXPECT_EQ(app::search_channels(names, "", false), (V{0, 1, 2, 3, 4, 5}));
    // Sorting ignores case too: "Speed" and "speed" have equal keys and stay as 1 then 3. ÉTAT
    // comes last, after the ASCII names.
    EXPECT_EQ(app::search_channels(names, "", true), (V{5, 0, 2, 1, 3, 4})) << "equal keys keep file order";
    EXPECT_EQ(app::search_channels(names, "état", false), (V{4}));
    EXPECT_TRUE(app::search_channels(names, "zzz", true).empty());
}

TEST(SmallHelpers, HexColours) {
    using C = std::array<std::uint8_t, 4>;
    // Grey is the answer for text that cannot be read as a colour, so callers get a usable value
    // and no error.
    const C orange{255, 128, 0, 255}, grey{160, 160, 160, 255};
    for (const char* t : {"#ff8000", "ff8000", "##ff8000", "FF8000", "  #Ff8000 "})
        EXPECT_EQ(app::parse_hex_color(t), orange) << t;
    // Six hex digits are required after leading # signs are dropped. "+f8000" has six characters
    // too, but a sign is not a digit.
    for (const char* t : {"ff80", "ff800g", "", "#", "ff80000", "+f8000"})
        EXPECT_EQ(app::parse_hex_color(t), grey) << t;
}

TEST(SmallHelpers, EmptyWindowOfAKind) {
    std::vector<plot_window::PlotWindow> windows;
    std::uint64_t next = 7;
    Recording rec;
    rec.time = {0, 1};
    // The context works on the caller's windows and id counter. With a null recording nothing
    // opens and no id is used up, so next stays 7.
    plot_window::ouverture::OpenContext none{nullptr, windows, next, {}};
    app::ouverture::open_window_of_kind(none, WindowKind::LapReport, "Rapport de laps");
    EXPECT_TRUE(windows.empty());
    EXPECT_EQ(next, 7u);
    plot_window::ouverture::OpenContext ctx{&rec, windows, next, {}};
    app::ouverture::open_window_of_kind(ctx, WindowKind::LapReport, "Rapport de laps");
    app::ouverture::open_window_of_kind(ctx, WindowKind::LapReport, "Rapport de laps");
    ASSERT_EQ(windows.size(), 2u);
    // The number in the title is the window's id: 7 then 8, leaving the counter at 9.
    EXPECT_EQ(windows[0].title, "Rapport de laps \u2014 #7");
    EXPECT_EQ(windows[1].title, "Rapport de laps \u2014 #8");
    EXPECT_EQ(windows[1].id, 8u);
    EXPECT_EQ(windows[1].kind, WindowKind::LapReport);
    EXPECT_EQ(windows[1].y_layout.kind, YLayout::Kind::Overlay);
    EXPECT_TRUE(windows[1].curves.empty());
    EXPECT_EQ(next, 9u);
}

// A window's stored title is shown in the language of the frame when it is one of the program's
// own names, whichever language made it; a channel's name or another text is kept.
TEST(SmallHelpers, WindowTitlesFollowTheLanguageShown) {
    // A title is translated when it is exactly a known name, with or without an id suffix.
    // "Tendance par laps" and "Lap reports" merely resemble known names and must come back
    // unchanged.
    struct Case {
        const char* stored;
        const char* fr;
        const char* en;
    } cases[] = {
        {"Lap report \u2014 #1", "Rapport de laps \u2014 #1", "Lap report \u2014 #1"},
        {"Rapport de laps \u2014 #0", "Rapport de laps \u2014 #0", "Lap report \u2014 #0"},
        {"Time graph \u2014 #12", "Graphe temporel \u2014 #12", "Time graph \u2014 #12"},
        {"Tendance \u2014 #3", "Tendance \u2014 #3", "Trend \u2014 #3"},
        {"\u00c9cart au tour de r\u00e9f\u00e9rence", "\u00c9cart au tour de r\u00e9f\u00e9rence",
         "Delta to reference lap"},
        {"GPS_alt \u2014 #0", "GPS_alt \u2014 #0", "GPS_alt \u2014 #0"},
        {"Tendance par laps", "Tendance par laps", "Tendance par laps"},
        {"Lap reports \u2014 #1", "Lap reports \u2014 #1", "Lap reports \u2014 #1"},
    };
    for (const Case& c : cases) {
        {
            sys::ScopedLanguage fr(sys::Lang::Fr);
            EXPECT_EQ(plot_window::ouverture::shown_title(c.stored), c.fr) << c.stored;
        }
        // The French guard has ended with its block, so the two languages are never nested here.
        sys::ScopedLanguage en(sys::Lang::En);
        EXPECT_EQ(plot_window::ouverture::shown_title(c.stored), c.en) << c.stored;
    }
}

/*
 * Checks the text helpers that follow the French or English choice: picking one of two literals,
 * rewriting numbers for display, reading typed numbers back, and choosing decimals for dragged
 * values. The language is shared state, so a test whose result depends on it opens a
 * ScopedLanguage before calling the helpers. Three further tests pin down a source prefix, a text
 * comparison of paths and the labelled cuts along a distance.
 */
#include "system/i18n.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/dist.hpp"
#include "app/files/fusion_fichiers.hpp"
#include "app/ouverture.hpp"
#include "system/lang.hpp"

using sys::Lang;
using sys::ScopedLanguage;

TEST(Language, PickerFollowsTheLanguageByte) {
    ScopedLanguage fr(Lang::Fr);
    // The literals sit in variables because EXPECT_EQ on two const char* compares addresses;
    // spelling a literal twice would rely on the compiler merging them.
    const char* fr_text = "Fichier";
    const char* en_text = "File";
    EXPECT_EQ(sys::tr(fr_text, en_text), fr_text);
    EXPECT_FALSE(sys::is_english());
    sys::set_language(Lang::En);
    EXPECT_EQ(sys::tr(fr_text, en_text), en_text);  // the literal itself, no copy
    EXPECT_TRUE(sys::is_english());
}

TEST(Localize, FrenchTable) {
    ScopedLanguage fr(Lang::Fr);
    // A dot turns into a comma only between two digits, so "3." and ".5" keep theirs. A hyphen
    // becomes U+2212 at the start, after a space or after "(", but stays after a digit, letter,
    // "_", "." or another hyphen: "10-20" and "1e-5" are untouched.
    const std::pair<const char*, const char*> cases[] = {
        {"12.5", "12,5"},      {"-12.5", "\u221212,5"}, {"-.5", "\u2212.5"}, {"(-3)", "(\u22123)"},
        {"x -3", "x \u22123"}, {"10-20", "10-20"},      {"1e-5", "1e-5"},    {"a-3", "a-3"},
        {"--3", "--3"},        {"_-3", "_-3"},          {".-3", ".-3"},      {"3.", "3."},
        {".5", ".5"},          {"2.1.3", "2,1,3"},      {"é-3", "é-3"},      {"12.5 km/h", "12,5 km/h"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(sys::i18n::localize_number_text(in), want) << in;
}

TEST(Localize, EnglishUnchanged) {
    // Text already in the French form also comes back as it was: English does not convert it back.
    ScopedLanguage en(Lang::En);
    for (const char* s : {"-12.5", "\u22123,5", "a,b"}) EXPECT_EQ(sys::i18n::localize_number_text(s), s);
}

TEST(ParseNumber, EitherConvention) {
    EXPECT_EQ(sys::i18n::parse_number(" 1,5 "), 1.5);
    EXPECT_EQ(sys::i18n::parse_number("\u22122"), -2.0);
    EXPECT_EQ(sys::i18n::parse_number("+3"), 3.0);
    EXPECT_EQ(sys::i18n::parse_number("1e3"), 1000.0);
    EXPECT_EQ(sys::i18n::parse_number("-1.5E-1"), -0.15);
    // Close to the top of the double range, and still accepted; "1e309" below overflows and is
    // refused instead of becoming infinity.
    EXPECT_EQ(sys::i18n::parse_number("1e308"), 1e308);
    for (const char* bad : {"1.234,5", "1 000", "", "   ", "1,2,3", "abc", "--1", "inf", "-inf", "\u2212inf",
                            "nan", "NaN", "infinity", "1e309", "\u22121e999"})
        EXPECT_FALSE(sys::i18n::parse_number(bad)) << bad;
}

TEST(SourcePrefix, TrimmedWithoutSeparator) {
    using app::fusion_fichiers::source_prefix;
    // Spaces alone give the fallback name, not an empty prefix.
    EXPECT_EQ(source_prefix("  GoPro "), "GoPro");
    EXPECT_EQ(source_prefix("a:b"), "a_b");
    EXPECT_EQ(source_prefix("   "), "source");
}

TEST(SamePath, TextComparisonOnly) {
    EXPECT_TRUE(app::same_path("C:/Data/Run.csv", "c:\\data\\RUN.CSV"));
    // The ".." is not resolved, so two spellings of one file count as different.
    EXPECT_FALSE(app::same_path("C:\\data\\..\\data\\run.csv", "C:\\data\\run.csv"));
    EXPECT_TRUE(app::same_path("", ""));
    EXPECT_FALSE(app::same_path("/data/É.csv", "/data/é.csv"));  // only ASCII letters fold
}

TEST(StepBoundaries, LabelledCutsBelowLength) {
    ScopedLanguage fr(Lang::Fr);
    // Cuts fall at 250, 500 and 750; the fourth, 1000, lies past the length 900 and is dropped.
    auto b = analysis::dist::step_boundaries(250, 4, 900);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0], (std::pair<double, std::string>{250, "250 m"}));
    EXPECT_EQ(b[2], (std::pair<double, std::string>{750, "750 m"}));
    EXPECT_TRUE(analysis::dist::step_boundaries(250, 0, 900).empty());
    EXPECT_EQ(analysis::dist::step_boundaries(12.5, 1, 100)[0].second, "12 m");  // ties to even
}

TEST(DragNumbers, DecimalsFollowTheSpeedAndTheDisplayScale) {
    struct Case {
        double value, speed, pixel;
        const char* fr;
        const char* en;
    };
    // The speed sets the decimals, 0.0005 giving four, and a pixel of 0.5 takes one away. A small
    // value gets more than the speed asks for: 0.01 at speed 0.1 shows "0,01", not "0,0".
    const Case cases[] = {
        {3.0, 0.0005, 1.0, "3,0000", "3.0000"},
        {3600.0, 0.0005, 1.0, "3600,0000", "3600.0000"},
        {0.00017453292519943296, 0.0005, 1.0, "0,000175", "0.000175"},
        {1.0, 0.05, 1.0, "1,00", "1.00"},
        {5.0, 0.1, 1.0, "5,0", "5.0"},
        {0.01, 0.1, 1.0, "0,01", "0.01"},
        {100.0, 1.0, 1.0, "100", "100"},
        {3.0, 0.0005, 0.5, "3,000", "3.000"},
        {1.0, 0.05, 0.5, "1,0", "1.0"},
        {-2.5, 0.01, 1.0, "\u22122,50", "-2.50"},
    };
    for (const Case& c : cases) {
        // Computed without the value, so any widening for a small value happens in
        // drag_number_text.
        const sys::i18n::DragDecimals d = sys::i18n::drag_decimals(c.speed, c.pixel, false);
        {
            ScopedLanguage fr(Lang::Fr);
            EXPECT_EQ(sys::i18n::drag_number_text(c.value, d), c.fr) << c.value;
        }
        ScopedLanguage en(Lang::En);
        EXPECT_EQ(sys::i18n::drag_number_text(c.value, d), c.en) << c.value;
    }
    EXPECT_EQ(sys::i18n::drag_decimals(0.0005, 1.0, true).lo, 5);
    // Speed 0 has a defined result, and a huge speed stops at 0 decimals.
    EXPECT_EQ(sys::i18n::drag_decimals(0.0, 1.0, false).lo, 15);
    EXPECT_EQ(sys::i18n::drag_decimals(1e6, 1.0, false).lo, 0);
}

TEST(DragNumbers, TypedTextIsReadAndBroughtWithinTheBounds) {
    struct Case {
        const char* text;
        double min, max;
        std::optional<double> want;
    };
    // Numbers outside the bounds take the nearest bound, so 2000 within 0.01 to 1000 gives 1000.
    // Text that is not a finite number gives nullopt, not a bound.
    const Case cases[] = {
        {"2000", 0.01, 1000, 1000}, {"0", 0.01, 1000, 0.01},
        {"0", 1, 60000, 1},         {"100000", 1, 60000, 60000},
        {"45", 0, 30, 30},          {"-3", 0, 1e9, 0},
        {"0,5", 0, 1e9, 0.5},       {" 0.5 ", 0, 1e9, 0.5},
        {"−2,5", -10, 10, -2.5},    {"3600x", 0, 1e9, std::nullopt},
        {"", 0, 1, std::nullopt},   {"inf", 0, 1e9, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sys::i18n::drag_typed_value(c.text, c.min, c.max), c.want) << c.text;
}

#include "system/i18n.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/dist.hpp"
#include "app/files/fusion_fichiers.hpp"
#include "app/ouverture.hpp"
#include "lang.hpp"

using tarsk::Lang;
using tarsk::ScopedLanguage;

TEST(Language, PickerFollowsTheLanguageByte) {
    ScopedLanguage fr(Lang::Fr);
    const char* fr_text = "Fichier";
    const char* en_text = "File";
    EXPECT_EQ(tarsk::tr(fr_text, en_text), fr_text);
    EXPECT_FALSE(tarsk::is_english());
    tarsk::set_language(Lang::En);
    EXPECT_EQ(tarsk::tr(fr_text, en_text), en_text);  // the literal itself, no copy
    EXPECT_TRUE(tarsk::is_english());
}

TEST(Localize, FrenchTable) {
    ScopedLanguage fr(Lang::Fr);
    const std::pair<const char*, const char*> cases[] = {
        {"12.5", "12,5"},      {"-12.5", "\u221212,5"}, {"-.5", "\u2212.5"}, {"(-3)", "(\u22123)"},
        {"x -3", "x \u22123"}, {"10-20", "10-20"},      {"1e-5", "1e-5"},    {"a-3", "a-3"},
        {"--3", "--3"},        {"_-3", "_-3"},          {".-3", ".-3"},      {"3.", "3."},
        {".5", ".5"},          {"2.1.3", "2,1,3"},      {"é-3", "é-3"},      {"12.5 km/h", "12,5 km/h"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(i18n::localize_number_text(in), want) << in;
}

TEST(Localize, EnglishUnchanged) {
    ScopedLanguage en(Lang::En);
    for (const char* s : {"-12.5", "\u22123,5", "a,b"}) EXPECT_EQ(i18n::localize_number_text(s), s);
}

TEST(ParseNumber, EitherConvention) {
    EXPECT_EQ(i18n::parse_number(" 1,5 "), 1.5);
    EXPECT_EQ(i18n::parse_number("\u22122"), -2.0);
    EXPECT_EQ(i18n::parse_number("+3"), 3.0);
    EXPECT_EQ(i18n::parse_number("1e3"), 1000.0);
    EXPECT_EQ(i18n::parse_number("-1.5E-1"), -0.15);
    EXPECT_EQ(i18n::parse_number("1e308"), 1e308);
    for (const char* bad : {"1.234,5", "1 000", "", "   ", "1,2,3", "abc", "--1", "inf", "-inf", "\u2212inf",
                            "nan", "NaN", "infinity", "1e309", "\u22121e999"})
        EXPECT_FALSE(i18n::parse_number(bad)) << bad;
}

TEST(SourcePrefix, TrimmedWithoutSeparator) {
    using app::fusion_fichiers::source_prefix;
    EXPECT_EQ(source_prefix("  GoPro "), "GoPro");
    EXPECT_EQ(source_prefix("a:b"), "a_b");
    EXPECT_EQ(source_prefix("   "), "source");
}

TEST(SamePath, TextComparisonOnly) {
    EXPECT_TRUE(app::same_path("C:/Data/Run.csv", "c:\\data\\RUN.CSV"));
    EXPECT_FALSE(app::same_path("C:\\data\\..\\data\\run.csv", "C:\\data\\run.csv"));
    EXPECT_TRUE(app::same_path("", ""));
    EXPECT_FALSE(app::same_path("/data/É.csv", "/data/é.csv"));  // only ASCII letters fold
}

TEST(StepBoundaries, LabelledCutsBelowLength) {
    ScopedLanguage fr(Lang::Fr);
    auto b = dist::step_boundaries(250, 4, 900);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0], (std::pair<double, std::string>{250, "250 m"}));
    EXPECT_EQ(b[2], (std::pair<double, std::string>{750, "750 m"}));
    EXPECT_TRUE(dist::step_boundaries(250, 0, 900).empty());
    EXPECT_EQ(dist::step_boundaries(12.5, 1, 100)[0].second, "12 m");  // ties to even
}

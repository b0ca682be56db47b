// The preference and layout readers on the edge cases of real files: nulls, wrong types, the
// array form, out-of-range numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "records/prefs.hpp"
#include "support/temp_home.hpp"
#include "system/platform.hpp"

namespace {

template <class F>
std::string error_of(F read, std::string_view doc) {
    auto r = read(doc);
    return r ? std::string("<read>") : r.error();
}
std::string prefs_error(std::string_view doc) {
    return error_of(prefs_from_json, doc);
}
std::string layout_error(std::string_view doc) {
    return error_of(layout_config_from_json, doc);
}

}  // namespace

TEST(PrefsReader, EdgeCases) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({null:1})", "key must be a string at line 1 column 2"},
        {R"({"lang":null})", "expected value at line 1 column 9"},
        {R"({"appearance":null})", "invalid type: null, expected struct Settings at line 1 column 18"},
        // A theme is a name: a number or null is no theme.
        {R"({"appearance":{"theme":2}})", "expected value at line 1 column 24"},
        {R"({"appearance":{"theme":null}})", "expected value at line 1 column 24"},
        // Too large for an f32 field: refused with the engine's text, never read as infinity.
        {R"({"appearance":{"font_size":1e39}})",
         "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32 at line 1 "
         "column 31"},
        {R"({"appearance":{"scale":-1e39}})",
         "invalid value: floating point `-1000000000000000000000000000000000000000.0`, expected f32 at line "
         "1 column 28"},
        {R"({"vbo_utc_offset_h":1e999})", "number out of range at line 1 column 25"},
        {R"({"analyse_colonnes":[1,2,3e38,4e38]})",
         "invalid value: floating point `400000000000000000000000000000000000000.0`, expected f32 at line 1 "
         "column 34"},
        {R"({"last_file":7})", "invalid type: integer `7`, expected a string at line 1 column 14"},
        {R"({"lang":"Fr","lang":"En"})", "duplicate field `lang` at line 1 column 19"},
    };
    for (auto [doc, want] : cases) EXPECT_EQ(prefs_error(doc), want) << doc;
    // Null where an option may stand, and the largest f32.
    auto p = prefs_from_json(R"({"last_file":null,"lap0":null,"appearance":{"scale":3.4028234e38}})");
    ASSERT_TRUE(p) << p.error();
    EXPECT_FALSE(p->last_file);
    EXPECT_FALSE(p->lap0);
    EXPECT_EQ(p->appearance.scale, 3.4028234e38f);
    EXPECT_EQ(p->appearance.theme, tarsk::Settings{}.theme);
}

TEST(LayoutReader, EdgeCases) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({null:1})", "key must be a string at line 1 column 2"},
        {R"({"theme":2})", "invalid type: integer `2`, expected a string at line 1 column 10"},
        {R"({"active_tab":-1})", "invalid value: integer `-1`, expected usize at line 1 column 16"},
        {R"({"active_tab":1e3})",
         "invalid type: floating point `1000.0`, expected usize at line 1 column 17"},
        {R"({"fusion":null,"vehicle":null,"video":null,"minimap":null,"analyseur_son":null})", "<read>"},
        {R"({"tabs":null})", "invalid type: null, expected a sequence at line 1 column 12"},
        {R"({"minimap":{"rect":[0,0,1e39,1]}})",
         "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32 at line 1 "
         "column 28"},
        {R"({"tabs":[{"name":"A","windows":[{"title":"T","curves":[],"xy_point_radius":1e39}]}]})",
         "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32 at line 1 "
         "column 79"},
        {R"([[],0,"Tiles","Fr",null,null,null,null,[],[],[],"",{},false,null,null,[],[],[],[],false])",
         "<read>"},
        {R"([[],0,"Tiles","Fr",null,null,null,null,[],[],[],"",{},false,null,null,[],[],[],[],false,1])",
         "trailing characters at line 1 column 89"},
        {R"({"unknown":1e999,"other":[-1e400,{"x":1e999}]})", "<read>"},
    };
    for (auto [doc, want] : cases) EXPECT_EQ(layout_error(doc), want) << doc;
    // The 21-value array form gives each field by position.
    auto l = layout_config_from_json(
        R"([[{"name":"A","windows":[]}],0,"Floating","En",null,null,null,null,[],[],[],"k",{},true,null,null,["p"],[],[],[],true])");
    ASSERT_TRUE(l) << l.error();
    ASSERT_EQ(l->tabs.size(), 1u);
    EXPECT_EQ(l->mode, LayoutMode::Floating);
    EXPECT_EQ(l->lang, sys::Lang::En);
    EXPECT_EQ(l->maptiler_key, "k");
    EXPECT_TRUE(l->channel_sort_az);
    EXPECT_EQ(l->pins, std::vector<std::string>{"p"});
    EXPECT_TRUE(l->map_open);
    // What reads is written and reads back the same.
    std::string text;
    ASSERT_TRUE(l->serialize_compact(text));
    auto again = layout_config_from_json(text);
    ASSERT_TRUE(again) << again.error();
    std::string text2;
    ASSERT_TRUE(again->serialize_compact(text2));
    EXPECT_EQ(text2, text);
}

// Saves handed to the worker: each lands in the folder HOME named when it was made, the last
// one of a burst wins, and reading the preferences sees it without waiting by hand.
TEST(PrefsBackgroundSave, LastSaveOfEachHomeIsRead) {
    std::optional<test_support::TempHome> first;
    first.emplace("prefs-background-a");
    Prefs p;
    for (const char* lang : {"fr", "en", "fr", "en"}) {
        p.lang = std::string(lang) == "en" ? sys::Lang::En : sys::Lang::Fr;
        records::prefs::save_prefs_in_background(p);
    }
    const std::filesystem::path first_file = records::prefs::prefs_path();
    {
        test_support::TempHome second("prefs-background-b");
        records::prefs::save_prefs_in_background(p);  // English: not the default
        EXPECT_EQ(records::prefs::load_settings().lang, sys::Lang::En);
    }
    records::prefs::wait_for_prefs_writes();
    auto text = sys::platform::read_file(first_file);
    ASSERT_TRUE(text);
    auto back = prefs_from_json(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->lang, sys::Lang::En);
    first.reset();
}

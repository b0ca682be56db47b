/*
 * Checks the text search of the function reference, from the typed text through the query to the
 * matching sections and entries. A helper flattens the matches into title and syntax pairs, which
 * the table test compares with the expected lists, while the blank search is checked by its counts
 * alone.
 */
#include "app/channels/reference_fonctions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/lang.hpp"

namespace {
// (section English title, entry syntax) pairs shown for a search text.
std::vector<std::pair<std::string, std::string>> shown(std::string_view search) {
    std::vector<std::pair<std::string, std::string>> out;
    // Matches hold positions rather than texts, so they are resolved against this same section
    // list.
    const auto& sections = app::vchan::reference_sections();
    for (const auto& m : app::vchan::match_reference(app::vchan::reference_query(search)))
        for (std::size_t e : m.entries)
            out.emplace_back(sections[m.section].title_en, sections[m.section].entries[e].syntax);
    return out;
}
using P = std::vector<std::pair<std::string, std::string>>;
}  // namespace

TEST(FunctionReference, EmptySearchShowsEverything) {
    for (const char* q : {"", "  \t "}) {
        const auto m = app::vchan::match_reference(app::vchan::reference_query(q));
        // These totals cover the whole reference, so adding or removing a section or an entry
        // means changing them.
        ASSERT_EQ(m.size(), 9u);
        std::size_t entries = 0;
        for (const auto& s : m) entries += s.entries.size();
        EXPECT_EQ(entries, 39u);
    }
}

TEST(FunctionReference, SearchTable) {
    sys::ScopedLanguage en(sys::Lang::En);  // French descriptions are searched anyway
    struct Case {
        const char* search;
        P expected;
    };
    const Case cases[] = {
        {"DEG", {{"Trigonometry", "deg(x) / rad(x)"}}},  // examples are not searched
        {" puissance ", {{"Operators", "^"}, {"Math functions", "pow(a, b)"}}},
        {"nan",
         {{"Signal", "lag(x, dt) / lead(x, dt)"},
          {"Conditional", "if(condition, alors, sinon)"},
          {"Useful recipes", "if(gps_valid > 0, gps_alt, 0/0)"}}},
        {"ÉCART", {{"Series aggregates", "chstd(x)"}}},  // full Unicode lower case
        {"xyz", {}},
        {"Constants", {}},  // section titles are not searched
    };
    // Vectors compare in order, so a case also fixes the sequence of the results.
    for (const Case& c : cases) EXPECT_EQ(shown(c.search), c.expected) << c.search;
}

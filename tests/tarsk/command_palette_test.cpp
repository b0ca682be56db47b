#include "widgets/command_palette.hpp"

#include <gtest/gtest.h>

#include "imgui.h"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"
#include "zoom.hpp"

using namespace tarsk;
using input::Key;
namespace cp = command_palette;

namespace {
PaletteCommand cmd(std::string id, std::string label, std::string group, char32_t prefix = NO_PREFIX,
                   bool search_only = false, std::string secondary = "") {
    PaletteCommand c = PaletteCommand::make(id, "flag", label);
    c.group = std::move(group);
    c.prefix = prefix;
    c.search_only = search_only;
    c.secondary = std::move(secondary);
    return c;
}

std::vector<PaletteCommand> app_list() {
    return {
        cmd("open", "Open file…", "Actions"),
        cmd("zin", "Zoom in", "Actions", NO_PREFIX, false, "Ctrl +"),
        cmd("lap1", "Lap 1", "Laps", U'#', true, "t = 0 s"),
        cmd("lap3", "Lap 3", "Laps", U'#', true, "t = 93.5 s"),
        cmd("f1", "run.csv", "Files", U'@', true, "current"),
        cmd("f2", "other.csv", "Other files", U'@', true, "comparison"),
        cmd("rpm", "RPM", "Channels", NO_PREFIX, true, "100 Hz  rpm"),
        cmd("save", "Save", "Actions"),
    };
}

std::vector<std::string> ids(const std::vector<PaletteCommand>& list, std::string_view query) {
    std::vector<std::string> out;
    for (std::size_t i : cp::filter(cp::parse_query(query, list), list)) out.push_back(list[i].id);
    return out;
}
using V = std::vector<std::string>;
}  // namespace

TEST(TarskCommandPalette, FilterTable) {
    const auto list = app_list();
    struct Case {
        const char* query;
        V expected;
    };
    const Case cases[] = {
        {"", {"open", "zin", "save"}},  // search-only commands wait for a search
        {"   ", {"open", "zin", "save"}},
        {"#", {"lap1", "lap3"}},  // a prefix alone lists its kind
        {"#3", {"lap3"}},
        {"# 3", {"lap3"}},  // the rest after the prefix is trimmed
        {"#93", {"lap3"}},  // secondary text is searched
        {"@run", {"f1"}},
        {"ZOOM", {"zin"}},  // case does not matter
        {"zôom", {}},       // accents do
        {"rpm", {"rpm"}},
        {"s", {"lap1", "lap3", "f1", "f2", "save"}},  // label or secondary, search-only included
    };
    for (const auto& c : cases) EXPECT_EQ(ids(list, c.query), c.expected) << c.query;
    // "#3" is plain text when no command uses the prefix "#".
    std::vector<PaletteCommand> plain = {cmd("a", "Item #3", "G", NO_PREFIX, true), cmd("b", "Other", "G")};
    EXPECT_EQ(ids(plain, "#3"), V{"a"});
    auto q = cp::parse_query("  #  LAP ", list);
    ASSERT_TRUE(q.prefix);
    EXPECT_EQ(*q.prefix, U'#');
    EXPECT_EQ(q.search, "lap");
    // Prefix hints: first appearance, labelled with the first command's group.
    auto hints = cp::prefix_hints(list);
    ASSERT_EQ(hints.size(), 2u);
    EXPECT_EQ(hints[0], (std::pair<char32_t, std::string>{U'#', "Laps"}));
    EXPECT_EQ(hints[1], (std::pair<char32_t, std::string>{U'@', "Files"}));
}

TEST(TarskCommandPalette, HighlightTable) {
    struct Case {
        const char* label;
        const char* search;
        std::size_t begin, end;
    };
    const Case cases[] = {
        {"Zoom in", "om i", 2, 6},
        {"Zoom in", "ZOOM", 0, 4},
        {"Zoom in", "", 0, 0},
        {"Zoom in", "xyz", 0, 0},
        {"Élan", "élan", 0, 5},
        // Lower-casing "İ" adds a byte: the match no longer falls on the label's boundaries.
        {"İx", "x", 0, 0},
    };
    for (const auto& c : cases) {
        auto h = cp::highlight(c.label, c.search);
        EXPECT_EQ(h.begin, c.begin) << c.label << " / " << c.search;
        EXPECT_EQ(h.end, c.end) << c.label << " / " << c.search;
    }
}

TEST(TarskCommandPalette, ShortcutKeysAndChoice) {
    sys::ScopedLanguage en(sys::Lang::En);
    tarsk_test::Harness h;
    const auto list = app_list();
    CommandPaletteState st;
    st.query = "left over";
    std::optional<std::size_t> chosen;
    auto frame = [&] {
        h.frame([&] {
            cp::toggle_on_shortcut(st, h.ctx());
            chosen = cp::show(st, h.ctx(), list);
        });
    };
    h.key_press(Key::K, input::CTRL);
    frame();
    EXPECT_TRUE(st.open);
    EXPECT_EQ(st.query, "");
    EXPECT_EQ(st.selected, 0u);
    ASSERT_NE(h.find_text("3 result(s)"), nullptr);
    // One header per group, in upper case.
    EXPECT_NE(h.find_text("ACTIONS"), nullptr);
    EXPECT_EQ(h.find_text("LAPS"), nullptr);
    // Down, Down, Down stops on the last row; Up moves back.
    for (int i = 0; i < 3; ++i) {
        h.key_press(Key::Down);
        frame();
    }
    EXPECT_EQ(st.selected, 2u);
    h.key_press(Key::Up);
    frame();
    EXPECT_EQ(st.selected, 1u);
    h.key_press(Key::Up);
    frame();
    h.key_press(Key::Up);
    frame();
    EXPECT_EQ(st.selected, 0u);
    h.key_press(Key::Down);
    frame();
    h.key_press(Key::Enter);
    frame();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(list[*chosen].id, "zin");
    EXPECT_FALSE(st.open);
    // Typing a prefix query: the list shows the laps from the next frame on, selection reset.
    h.key_press(Key::K, input::CTRL);
    frame();
    st.selected = 1;
    h.type_text("#3");
    frame();
    EXPECT_EQ(st.query, "#3");
    frame();
    EXPECT_EQ(st.selected, 0u);
    EXPECT_NE(h.find_text("1 result(s)"), nullptr);
    // Footer hints: fixed keys then the prefixes with their lower-cased groups.
    EXPECT_NE(h.find_text("Esc"), nullptr);
    EXPECT_NE(h.find_text("laps"), nullptr);
    EXPECT_NE(h.find_text("files"), nullptr);
    // Highlight of the label "Lap 3" for "3": three runs, the match in accent.
    const auto* hit = h.find_text("3");
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->colour, theme::current_palette()[Slot::accent]);
    // Escape closes without a result; Ctrl+K reopens with an empty field.
    h.key_press(Key::Escape);
    frame();
    EXPECT_FALSE(st.open);
    EXPECT_FALSE(chosen);
    h.key_press(Key::K, input::CTRL);
    frame();
    EXPECT_TRUE(st.open);
    EXPECT_EQ(st.query, "");
    // Ctrl+K on an open palette closes it and keeps the query.
    st.query = "zo";
    h.key_press(Key::K, input::CTRL);
    frame();
    EXPECT_FALSE(st.open);
    EXPECT_EQ(st.query, "zo");
}

TEST(TarskCommandPalette, EmptyListAndNoResults) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    tarsk_test::Harness h;
    CommandPaletteState st;
    st.open = true;
    std::vector<PaletteCommand> none;
    std::optional<std::size_t> chosen;
    h.key_press(Key::Enter);
    h.frame([&] { chosen = cp::show(st, h.ctx(), none); });
    EXPECT_FALSE(chosen);
    EXPECT_TRUE(st.open);  // Enter with no results does nothing
    EXPECT_NE(h.find_text("Aucun résultat."), nullptr);
    EXPECT_NE(h.find_text("0 résultat(s)"), nullptr);
    EXPECT_NE(h.find_text("Échap"), nullptr);
    EXPECT_NE(h.find_text("Entrée"), nullptr);
    sys::set_language(sys::Lang::En);
    st.query = "nothing matches this";
    const auto list = app_list();
    h.frame([&] { chosen = cp::show(st, h.ctx(), list); });
    EXPECT_NE(h.find_text("No results."), nullptr);
    EXPECT_NE(h.find_text("@"), nullptr);  // prefix hints stay listed
}

TEST(TarskCommandPalette, ClickChoosesARowAndGroupsRepeat) {
    sys::ScopedLanguage en(sys::Lang::En);
    tarsk_test::Harness h;
    std::vector<PaletteCommand> list = {cmd("a", "Alpha", "One"), cmd("b", "Beta", "Two"),
                                        cmd("c", "Gamma", "One")};
    CommandPaletteState st;
    st.open = true;
    std::optional<std::size_t> chosen;
    auto body = [&] { chosen = cp::show(st, h.ctx(), list); };
    h.frames(2, body);
    // "One" comes back after "Two": a second header.
    int ones = 0;
    for (const auto& t : h.texts()) ones += t.text == "ONE";
    EXPECT_EQ(ones, 2);
    const auto* beta = h.find_text("Beta");
    ASSERT_NE(beta, nullptr);
    h.mouse_move(beta->x + 5, beta->y + 5);
    h.frame(body);
    h.mouse_down();
    h.frame(body);
    h.mouse_up();
    h.frame(body);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, 1u);
    EXPECT_FALSE(st.open);
}

TEST(TarskCommandPalette, ZoomCommands) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    auto cmds = zoom::palette_commands("Actions");
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0].id, "trelvo.zoom.in");
    EXPECT_EQ(cmds[0].icon, "zoom-in");
    EXPECT_EQ(cmds[0].label, "Agrandir l'interface");
    EXPECT_EQ(cmds[1].secondary, "Ctrl \u2212");
    EXPECT_EQ(cmds[2].icon, "undo-2");
    EXPECT_EQ(cmds[2].label, "Taille réelle");
    for (const auto& c : cmds) {
        EXPECT_EQ(c.group, "Actions");
        EXPECT_EQ(c.prefix, NO_PREFIX);
        EXPECT_FALSE(c.search_only);
    }
}

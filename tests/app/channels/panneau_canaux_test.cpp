// The channel panel: search, order, groups and pins, the row texts, the channel edits, and the
// panel drawn headless with its double-click, drag, pin and fold interactions.
#include "app/channels/panneau_canaux.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/channels/canaux_virtuels.hpp"
#include "app/home_fixture.hpp"
#include "app/mod.hpp"
#include "app/panel.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "plot_window/frame.hpp"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"

namespace {

// The default four samples line up with the four-entry time base of four_channels(), so a channel
// made without explicit values can be drawn and calibrated as it is.
Channel chan(const char* name, std::vector<double> values = {1, 2, 3, 4}) {
    Channel c;
    c.name = name;
    c.values = std::move(values);
    return c;
}

// Speed, gps_lat, GPS_alt, acc_x in file order, sampled at 100 Hz.
Recording four_channels() {
    // The 0.01 s step in time is where the "100 Hz" texts of the later tests come from, since
    // these channels carry no times of their own.
    Recording r;
    r.source = "/data/run.csv";
    r.time = {0.0, 0.01, 0.02, 0.03};
    for (const char* n : {"Speed", "gps_lat", "GPS_alt", "acc_x"}) r.channels.push_back(chan(n));
    return r;
}

// Position i in the result is channel i of the recording, so the indices search_channels returns
// for these names can be passed on to channel_tree_entries.
std::vector<std::string> names_of(const Recording& r) {
    std::vector<std::string> n;
    for (const Channel& c : r.channels) n.push_back(c.name);
    return n;
}

// "key(count)" for headers, the channel name for rows, "-" for a folded header.
std::vector<std::string> describe(const std::vector<app::ChannelTreeEntry>& entries, const Recording& r) {
    // Flattening the entries to strings lets one vector comparison check order, grouping, counts
    // and folding together. e.channel is read for rows only; a header contributes its raw key,
    // before any translation.
    std::vector<std::string> out;
    for (const auto& e : entries) {
        if (e.kind == app::ChannelTreeEntry::Kind::Header)
            out.push_back((e.collapsed ? "-" : "") + e.key + "(" + std::to_string(e.count) + ")");
        else
            out.push_back(r.channels[e.channel].name);
    }
    return out;
}

}  // namespace

TEST(ChannelSearch, QueryMatchesUnicodeLowerCaseAnywhere) {
    const std::vector<std::string> names{"GPS_alt", "gps_lat", "GoPro:Gps_speed", "speed GPS", "", "ÉTÉ",
                                         "a b",     "ab"};
    // Collects the indices of the matching names, so a failed expectation shows which names
    // matched and not just how many.
    auto matches = [&](const char* q) {
        std::vector<std::size_t> hit;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (app::name_matches_query(q, names, i)) hit.push_back(i);
        return hit;
    };
    // An empty query matches each name, including the empty string at index 4.
    EXPECT_EQ(matches("").size(), names.size());
    // The four hits cover a name in capitals, one in lower case, a match after "GoPro:" and a
    // match at the end, so neither case nor position matters.
    EXPECT_EQ(matches("gps"), (std::vector<std::size_t>{0, 1, 2, 3}));
    // Lower-casing has to go beyond ASCII: "ÉTÉ" is found by "é" only if É is folded as well.
    EXPECT_EQ(matches("é"), (std::vector<std::size_t>{5}));
    // A space inside the query counts as a character, so "a b" does not find "ab".
    EXPECT_EQ(matches("a b"), (std::vector<std::size_t>{6}));
    // The name must contain the query, not the reverse: "gps_altitude" is longer than "GPS_alt"
    // and finds nothing.
    EXPECT_TRUE(matches("gps_altitude").empty());
}

TEST(ChannelSearch, SortedByLowerCaseWithPrefixFirst) {
    // Lower-cased, "speed" is a prefix of "speed_kmh", and the shorter name sorts first.
    EXPECT_TRUE(app::channel_name_less("Speed", "speed_kmh"));
    // A plain byte comparison would put "GPS_alt" first, because capitals precede small letters in
    // ASCII. Lower-casing compares 'a' with 'g' instead.
    EXPECT_TRUE(app::channel_name_less("acc_x", "GPS_alt"));
    EXPECT_FALSE(app::channel_name_less("b", "A"));
    // This overload takes names and returns names, already sorted. "GPS_LAT" and "gps_lat" are
    // equal once lower-cased and come out in the order they went in, ahead of "lat_raw" because g
    // precedes l.
    auto r = app::search_channels("LAT", {"lat_raw", "GPS_LAT", "gps_lat", "speed"});
    EXPECT_EQ(r, (std::vector<std::string>{"GPS_LAT", "gps_lat", "lat_raw"}));
}

TEST(ChannelSearch, IndicesInFileOrderOrSortedStably) {
    // The list holds two traps for sorting: "Speed" and "speed" tie when lower-cased, and "Éte"
    // starts with a letter whose code lies beyond z, which puts index 7 last.
    const std::vector<std::string> names{"Speed", "gps_lat", "GPS_alt", "acc_x",
                                         "speed", "Zeta",    "alpha",   "Éte"};
    struct Case {
        const char* query;
        bool az;
        std::vector<std::size_t> want;
    };
    // Spaces around a query are trimmed, so " gps " finds indices 1 and 2. The az flag changes
    // only the order of the hits, not which names are hit.
    const Case cases[] = {
        {"", false, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"   ", true, {3, 6, 2, 1, 0, 4, 5, 7}},  // spaces only match all; Speed/speed keep file order
        {"LAT", true, {1}},
        {" gps ", false, {1, 2}},
        {"ét", false, {7}},
        {"nothing", true, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(app::search_channels(names, c.query, c.az), c.want) << c.query;
}

TEST(ChannelTree, GroupsFollowTheDisplayOrderAndPinsComeFirst) {
    const Recording r = four_channels();
    const auto names = names_of(r);
    const std::set<std::string> none;
    // A→Z: lower-cased order, groups by exact prefix.
    auto az = app::search_channels(names, "", true);
    // "GPS" and "gps" stay two groups although the sort ignores case: the sort puts the rows side
    // by side, but the header key keeps the spelling of the name.
    EXPECT_EQ(describe(app::channel_tree_entries(az, r, none, none), r),
              (std::vector<std::string>{"acc(1)", "acc_x", "GPS(1)", "GPS_alt", "gps(1)", "gps_lat",
                                        "Speed(1)", "Speed"}));
    // File order: the groups follow it.
    auto file = app::search_channels(names, "", false);
    EXPECT_EQ(describe(app::channel_tree_entries(file, r, none, none), r),
              (std::vector<std::string>{"Speed(1)", "Speed", "gps(1)", "gps_lat", "GPS(1)", "GPS_alt",
                                        "acc(1)", "acc_x"}));
    // A pinned channel leaves its group, which disappears with its only member.
    const std::set<std::string> pins{"gps_lat", "absent"};
    EXPECT_EQ(describe(app::channel_tree_entries(az, r, pins, none), r),
              (std::vector<std::string>{"\u2605(1)", "gps_lat", "acc(1)", "acc_x", "GPS(1)", "GPS_alt",
                                        "Speed(1)", "Speed"}));
    // A query that matches no pinned channel hides the pinned section.
    auto acc = app::search_channels(names, "acc", true);
    EXPECT_EQ(describe(app::channel_tree_entries(acc, r, pins, none), r),
              (std::vector<std::string>{"acc(1)", "acc_x"}));
    // A folded group keeps its full count and hides its rows.
    Recording g;
    // These names show where the group key ends: at an underscore, a dot or a space. A name with
    // no separator is its own key, so "gps" joins gps_lat and gps_lng for a count of 3.
    for (const char* n : {"gps_lat", "gps", "gps_lng", "acc.x", "acc y"}) g.channels.push_back(chan(n));
    auto all = app::search_channels(names_of(g), "", false);
    EXPECT_EQ(describe(app::channel_tree_entries(all, g, none, {"gps"}), g),
              (std::vector<std::string>{"-gps(3)", "acc(2)", "acc.x", "acc y"}));
    // The displayed text puts two spaces before the count, which is why the panel tests below look
    // for strings such as "acc  (1)".
    EXPECT_EQ(app::channel_header_text(app::ChannelTreeEntry::header("gps", 3, false)), "gps  (3)");
    // The star is the key of the pinned section, and the header text replaces it with a label in
    // the current language. An ordinary group key is shown as it is.
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(app::channel_header_text(app::ChannelTreeEntry::header("\u2605", 2, false)), "Épinglés  (2)");
}

TEST(ChannelRow, RateUnitKindAndTooltip) {
    struct Case {
        double rate;
        const char* unit;
        const char* want;
    };
    // From 1 Hz up, the cases show whole numbers (99.5 gives "100 Hz"); below it they show two
    // decimals. A rate of 0 or NaN prints no number, yet a unit keeps its two leading spaces, as
    // in "  km/h".
    const Case cases[] = {{100.0, "", "100 Hz"},        {99.5, "km/h", "100 Hz  km/h"}, {0.2, "", "0.20 Hz"},
                          {0.5, "bar", "0.50 Hz  bar"}, {0.0, "km/h", "  km/h"},        {0.0, "", ""},
                          {std::nan(""), "", ""}};
    // Both languages must give the same strings, so the decimal point does not turn into a comma
    // in French.
    for (bool english : {false, true}) {
        sys::ScopedLanguage lang(english ? sys::Lang::En : sys::Lang::Fr);
        for (const Case& c : cases) EXPECT_EQ(app::channel_rate_unit_text(c.rate, c.unit), c.want) << c.rate;
    }
    Channel plain = chan("a");
    Channel made = chan("b");
    made.is_virtual = true;
    Channel formula = chan("c");
    formula.formula = "a * 2";
    // A formula channel is also marked virtual, so the icon choice has to look at the formula
    // first, or this channel would get "sigma" like the one above.
    formula.is_virtual = true;
    EXPECT_EQ(app::channel_kind_icon(plain), "chart-line");
    EXPECT_EQ(app::channel_kind_icon(made), "sigma");
    EXPECT_EQ(app::channel_kind_icon(formula), "square-function");
    // A description made only of spaces counts as missing. Any other text comes back untouched,
    // with its outer spaces and percent signs.
    const std::map<std::string, std::string> glossary{{"a", "  "}, {"b", " Vitesse %s %n "}};
    EXPECT_FALSE(app::channel_tooltip(glossary, "a"));
    EXPECT_FALSE(app::channel_tooltip(glossary, "z"));
    EXPECT_EQ(app::channel_tooltip(glossary, "b"), " Vitesse %s %n ");
}

TEST(ChannelEdits, WrittenIntoTheRecordingAndTouchingFormulaChannels) {
    Recording r = four_channels();
    // The channel starts without values, so finding some in it later proves that its formula was
    // evaluated.
    Channel f = chan("double_speed", {});
    f.formula = "Speed * 2";
    f.is_virtual = true;
    r.channels.push_back(f);
    EXPECT_TRUE(app::apply_channel_edits_to(r, {}).empty());
    EXPECT_TRUE(r.channels[4].values.empty()) << "an empty list computes nothing";

    // Two separate edits address the same channel, one setting only the filter and the other only
    // the calibration. Both must survive, so an edit may write only the part it carries.
    app::ChannelEdit filter;
    filter.channel = 0;
    filter.filter = dsp::Filter::low_pass(2.0);
    app::ChannelEdit cal;
    cal.channel = 0;
    cal.cal = ChannelCal{2.0, 1.0, "bar"};
    // Index 99 is past the last channel. Such an edit is skipped: it must not disturb the others,
    // and it does not show up in the touched set.
    app::ChannelEdit outside;
    outside.channel = 99;
    outside.cal = std::optional<ChannelCal>{};
    const std::vector<app::ChannelEdit> edits{filter, cal, outside};
    const auto touched = app::apply_channel_edits_to(r, edits);
    // Index 0 was edited directly; index 4 is there because its formula reads Speed. Callers can
    // use the set to find which curves need rebuilding.
    EXPECT_EQ(touched, (std::unordered_set<std::size_t>{0, 4}));
    EXPECT_EQ(r.channels[0].filter, dsp::Filter::low_pass(2.0));
    EXPECT_EQ(r.channels[0].cal, (ChannelCal{2.0, 1.0, "bar"}));
    // The formula channel now has one value for each of the four samples of Speed.
    EXPECT_EQ(r.channels[4].values.size(), 4u);

    app::ChannelEdit reset;
    reset.channel = 0;
    // An empty calibration held by the edit is an instruction to remove the existing one, which
    // differs from an edit whose cal was not assigned.
    reset.cal = std::optional<ChannelCal>{};
    app::apply_channel_edits_to(r, std::vector<app::ChannelEdit>{reset});
    EXPECT_FALSE(r.channels[0].cal);
    EXPECT_EQ(r.channels[0].filter, dsp::Filter::low_pass(2.0)) << "a calibration edit leaves the filter";
}

// Fixture that draws the real panel through the harness. Tests change the App's state or send
// input, draw frames, then read back the drawn texts and the App's fields.
class ChannelPanelTest : public app_test::HomeFixture {
  protected:
    void SetUp() override {
        HomeFixture::SetUp();
        a = std::make_unique<app::App>();
        a->about.open = false;
    }
    void TearDown() override {
        // The App is destroyed before the base fixture tears down, the reverse of the order in
        // SetUp().
        a.reset();
        HomeFixture::TearDown();
    }
    void body() { app::panneau_canaux::list_pane(*a, 220.0f); }
    void frame() {
        h.frame([&] { body(); });
    }
    // The pointer refers to the texts of the last drawn frame and goes stale when another one is
    // drawn, so copy the coordinates first if they are needed after that.
    const tarsk::paint::DrawnText* text(std::string_view t) const { return h.find_text(t); }
    // Presses and releases in two separate frames, because ImGui samples the mouse once per frame.
    // The position is read before the first frame, while the pointer is still valid. Callers often
    // draw one more frame, as the release frame may have been partly drawn before the click took
    // effect.
    void click_text(std::string_view t, int button = 0) {
        const auto* d = text(t);
        ASSERT_NE(d, nullptr) << t;
        h.mouse_move(d->x + 3, d->y + 5);
        h.mouse_down(button);
        frame();
        h.mouse_up(button);
        frame();
    }
    void double_click_text(std::string_view t) {
        const auto* d = text(t);
        ASSERT_NE(d, nullptr) << t;
        // Coordinates are copied because the first click draws frames, after which d no longer
        // points at a valid text.
        const float x = d->x + 3, y = d->y + 5;
        h.click(x, y, [&] { body(); });
        h.click(x, y, [&] { body(); });
    }
    // Texts drawn in the last frame, top to bottom, among `wanted`.
    std::vector<std::string> order_of(const std::vector<std::string>& wanted) const {
        std::vector<std::pair<float, std::string>> found;
        for (const auto& t : h.texts())
            if (std::find(wanted.begin(), wanted.end(), t.text) != wanted.end())
                found.emplace_back(t.y, t.text);
        // Sorting by y makes the result independent of the order of the draw calls; texts at the
        // same height keep their drawing order.
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        std::vector<std::string> out;
        for (auto& f : found) out.push_back(f.second);
        return out;
    }

    tarsk_test::Harness h;
    std::unique_ptr<app::App> a;
};

TEST_F(ChannelPanelTest, WithoutARecordingOnlyTheInvitation) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    frame();
    EXPECT_TRUE(text("Canaux"));
    EXPECT_TRUE(text("Double-clic : ouvrir · Glisser sur une fenêtre : ajouter"));
    EXPECT_TRUE(text("Ouvrez un fichier pour lister les canaux."));
    // The sort button appears only when there is a recording to sort.
    EXPECT_FALSE(text("A\u2192Z"));
    // The inner scope takes over from the French one for the rest of the test, so the next frame
    // is drawn in English.
    sys::ScopedLanguage en(sys::Lang::En);
    frame();
    EXPECT_TRUE(text("Open a file to list the channels."));
}

TEST_F(ChannelPanelTest, OrderGroupsPinsAndSearch) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    a->session = four_channels();
    frame();
    // The pinned header is in the list from the start, so the first two checks also prove that it
    // is not drawn while nothing is pinned.
    const std::vector<std::string> rows{"Speed", "gps_lat", "GPS_alt", "acc_x", "\u00c9pingl\u00e9s  (1)"};
    EXPECT_EQ(order_of(rows), (std::vector<std::string>{"Speed", "gps_lat", "GPS_alt", "acc_x"}));
    click_text("A\u2192Z");
    EXPECT_TRUE(a->channel_sort_az);
    frame();
    EXPECT_EQ(order_of(rows), (std::vector<std::string>{"acc_x", "GPS_alt", "gps_lat", "Speed"}));
    EXPECT_EQ(order_of({"acc  (1)", "GPS  (1)", "gps  (1)", "Speed  (1)"}),
              (std::vector<std::string>{"acc  (1)", "GPS  (1)", "gps  (1)", "Speed  (1)"}));

    // The star left of a row pins it: it moves to the pinned section at the top.
    const auto* lat = text("gps_lat");
    ASSERT_NE(lat, nullptr);
    // That adds up to 6 + 64 + 14 + 24 = 108 pixels left of the name. A change to the widths or
    // spacing of the row has to be repeated here, or the click misses the star.
    const float star_x = lat->x - 6 - 64 - 14 - 3 * 8;  // star, rate cell and kind icon precede the name
    h.click(star_x, lat->y + 7, [&] { body(); });
    EXPECT_EQ(a->pins, (std::set<std::string>{"gps_lat"}));
    frame();
    EXPECT_EQ(order_of(rows),
              (std::vector<std::string>{"\u00c9pingl\u00e9s  (1)", "gps_lat", "acc_x", "GPS_alt", "Speed"}));
    // gps_lat was the only member of its group, so pinning it removes that header too.
    EXPECT_FALSE(text("gps  (1)"));

    // Folding a group hides its rows; the pinned header does not fold.
    click_text("acc  (1)");
    frame();
    EXPECT_EQ(a->collapsed_channel_groups, (std::set<std::string>{"acc"}));
    EXPECT_TRUE(text("acc  (1)"));
    EXPECT_FALSE(text("acc_x"));
    // The click goes to the pinned header; its row must still be drawn in the next frame.
    click_text("\u00c9pingl\u00e9s  (1)");
    frame();
    EXPECT_TRUE(text("gps_lat"));

    // The search applies at once; nothing found says so.
    a->channel_search = "LAT";
    frame();
    // The pinned header stays because its channel matches "LAT", while the headers without a match
    // are gone.
    EXPECT_EQ(order_of(rows), (std::vector<std::string>{"\u00c9pingl\u00e9s  (1)", "gps_lat"}));
    a->channel_search = "zzz";
    frame();
    EXPECT_TRUE(text("Aucun canal ne correspond."));
}

TEST_F(ChannelPanelTest, GlossaryTooltipIsShownAsPlainText) {
    a->session = four_channels();
    // Percent sequences would be read as format specifiers if the text were passed to ImGui as a
    // format string. The acc_x entry is blank and must behave like no entry.
    a->glossary = {{"Speed", "%s %n %% vitesse"}, {"acc_x", "   "}};
    frame();
    const auto* row = text("Speed");
    ASSERT_NE(row, nullptr);
    h.mouse_move(row->x + 3, row->y + 5);
    frame();
    frame();
    // This is the name ImGui gives its first tooltip window. The window object outlives the
    // tooltip, so finding it is not enough; LastFrameActive tells whether it was shown in the
    // current frame.
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->LastFrameActive, ImGui::GetFrameCount()) << "shown in the last frame";
    const auto* blank = text("acc_x");
    h.mouse_move(blank->x + 3, blank->y + 5);
    frame();
    frame();
    EXPECT_LT(ImGui::FindWindowByName("##Tooltip_00")->LastFrameActive, ImGui::GetFrameCount())
        << "a blank entry shows no tooltip";
}

TEST_F(ChannelPanelTest, LongNamesEndInAnEllipsisAndTooltipsFitOnTheScreen) {
    a->session = four_channels();
    // The name is 79 characters long, far wider than the pane.
    const std::string long_name = "GoPro:" + std::string(60, 'w') + "_acceleration";
    a->session->channels.push_back(chan(long_name.c_str()));
    std::string description;
    // 120 repetitions of 8 characters make 960, which cannot fit on one line of the screen.
    for (int i = 0; i < 120; ++i) description += "vitesse ";
    a->glossary = {{"Speed", description}};
    frame();
    EXPECT_FALSE(text(long_name));
    const tarsk::paint::DrawnText* cut = nullptr;
    // The shortened text is recognised by its start and its final ellipsis, so the test does not
    // depend on how many letters fit.
    for (const auto& t : h.texts())
        if (t.text.starts_with("GoPro:www") && t.text.ends_with("\u2026")) cut = &t;
    ASSERT_NE(cut, nullptr);
    // Hovering the cut name shows it whole (it has no description that would give a tooltip).
    h.mouse_move(cut->x + 3, cut->y + 5);
    frame();
    frame();
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->LastFrameActive, ImGui::GetFrameCount());

    // A long description wraps inside the screen (1200 px wide).
    const auto* row = text("Speed");
    ASSERT_NE(row, nullptr);
    h.mouse_move(row->x + 3, row->y + 5);
    frame();
    frame();
    tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->LastFrameActive, ImGui::GetFrameCount());
    EXPECT_GE(tip->Pos.x, 0.0f);
    EXPECT_LE(tip->Pos.x + tip->Size.x, 1200.0f);
    // A height above three font sizes can only come from wrapped text, as the description holds no
    // line breaks.
    EXPECT_GT(tip->Size.y, 3 * ImGui::GetFontSize()) << "on several lines";
}

TEST_F(ChannelPanelTest, RateAndUnitCells) {
    Recording r;
    // "fast" has no times of its own and takes its rate from this base: steps of 0.01 s give 100
    // Hz.
    r.time = {0.0, 0.01, 0.02, 0.03, 0.04};
    Channel fast = chan("fast", {1, 2, 3, 4, 5});
    // The unit travels with the calibration. Scale 1 and offset 0 leave the values as they are, so
    // only the unit text is added.
    fast.cal = ChannelCal{1.0, 0.0, "km/h"};
    Channel slow = chan("slow", {1, 2, 3});
    // Own times take precedence over the recording's: steps of 5 s give 1 / 5 = 0.20 Hz.
    slow.times = std::vector<double>{0.0, 5.0, 10.0};
    Channel single = chan("single", {1});
    // One sample has no interval to derive a rate from, so the cell shows the unit alone after its
    // two spaces.
    single.times = std::vector<double>{0.0};
    single.cal = ChannelCal{1.0, 0.0, "km/h"};
    r.channels = {fast, slow, single};
    a->session = r;
    sys::ScopedLanguage fr(sys::Lang::Fr);
    frame();
    EXPECT_TRUE(text("100 Hz  km/h"));
    EXPECT_TRUE(text("0.20 Hz")) << "a full stop in French too";
    EXPECT_TRUE(text("  km/h"));
}

TEST_F(ChannelPanelTest, ANarrowPaneDropsTheRateCellBeforeTheName) {
    a->session = four_channels();
    frame();
    ASSERT_TRUE(text("100 Hz"));
    ASSERT_TRUE(text("GPS_alt"));
    a->list_pane_width = 130.0f;
    frame();
    frame();
    EXPECT_FALSE(text("100 Hz"));
    EXPECT_TRUE(text("GPS_alt")) << "the name is whole, not an ellipsis";
}

TEST_F(ChannelPanelTest, DoubleClickOpensOneTimeWindow) {
    a->session = four_channels();
    frame();
    double_click_text("GPS_alt");
    ASSERT_EQ(a->windows.size(), 1u);
    // The number in the title is the id handed to the window, here 0; next_window_id then moves on
    // to 1.
    EXPECT_EQ(a->windows[0].title, "GPS_alt \u2014 #0");
    EXPECT_EQ(a->windows[0].kind, WindowKind::Time);
    ASSERT_EQ(a->windows[0].curves.size(), 1u);
    EXPECT_EQ(a->windows[0].curves[0].channel, 2u);
    EXPECT_EQ(a->next_window_id, 1u);
    // Idle frames after the double-click must not open the window a second time.
    frame();
    frame();
    EXPECT_EQ(a->windows.size(), 1u);
}

// The whole row past the pin is the double-click target: the rate cell, the kind icon and the
// room right of a short name open the channel as the name does.
TEST_F(ChannelPanelTest, ADoubleClickAnywhereOnTheRowOpensItsChannel) {
    // The pane is widened so that the point 150 pixels right of the name still lies on the row.
    a->list_pane_width = 300.0f;
    a->session = four_channels();
    frame();
    frame();
    const auto* name = text("acc_x");
    ASSERT_NE(name, nullptr);
    const tarsk::paint::DrawnText* rate = nullptr;
    // Each of the four rows draws "100 Hz", so the cell of acc_x is picked by height: its y must
    // be within 6 pixels of the name's.
    for (const auto& t : h.texts())
        if (t.text == "100 Hz" && std::abs(t.y - name->y) < 6) rate = &t;
    ASSERT_NE(rate, nullptr);
    ASSERT_LT(rate->x, name->x) << "the rate cell comes before the name";
    // The x positions are computed before the first click, because name and rate point into a text
    // list that the clicks rebuild.
    struct Case {
        const char* what;
        float x;
    } cases[] = {
        {"on the rate cell", rate->x + 3},
        {"between the rate cell and the name", name->x - 8},
        {"right of the name", name->x + 150},
    };
    const float y = name->y + 5;
    for (const Case& c : cases) {
        // Starting from no windows makes the count of 1 prove that this very double-click opened
        // one.
        a->windows.clear();
        h.click(c.x, y, [&] { body(); });
        h.click(c.x, y, [&] { body(); });
        ASSERT_EQ(a->windows.size(), 1u) << c.what;
        EXPECT_EQ(a->windows[0].curves.at(0).channel, 3u) << c.what;
        frame();
        frame();
    }
}

TEST_F(ChannelPanelTest, DraggingOntoAWindowAddsACurveOnce) {
    a->session = four_channels();
    // The target already shows channel 0, so dropping Speed on it tests the refusal of a
    // duplicate.
    plot_window::PlotWindow w(7, "table", {plot_window::Curve::make(0, {1, 2, 3, 255})}, YLayout{});
    w.kind = WindowKind::Table;
    a->windows.push_back(w);
    // Source and target have to be drawn in the same frame for ImGui to carry the drag from one to
    // the other. The target covers x from 600 to 1000 and y from 100 to 400.
    auto both = [&] {
        body();
        ImGui::SetNextWindowPos(ImVec2(600, 100));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("##target", nullptr, ImGuiWindowFlags_NoDecoration);
        plot_window::frame(a->windows[0], *a->session, a->cursor);
        ImGui::End();
    };
    auto drag = [&](std::string_view name) {
        h.frame(both);
        const auto* d = text(name);
        ASSERT_NE(d, nullptr);
        const float x = d->x, y = d->y;  // the text list is rebuilt by every frame
        h.mouse_move(x + 3, y + 5);
        h.mouse_down();
        h.frame(both);
        // The pointer travels in steps over several frames, as a hand would move it. The last step
        // is 660 pixels right of the start at y = 200, which is inside the target.
        for (int i = 1; i <= 6; ++i) {
            h.mouse_move(x + 3 + i * 110.0f, 200);
            h.frame(both);
        }
        // The drop is delivered in a frame drawn after the release; one more frame follows before
        // the curves are counted.
        h.mouse_up();
        h.frame(both);
        h.frame(both);
    };
    drag("Speed");  // already shown
    EXPECT_EQ(a->windows[0].curves.size(), 1u);
    drag("acc_x");
    ASSERT_EQ(a->windows[0].curves.size(), 2u);
    EXPECT_EQ(a->windows[0].curves[1].channel, 3u);
    drag("acc_x");
    EXPECT_EQ(a->windows[0].curves.size(), 2u);
}

TEST_F(ChannelPanelTest, LinearisationFromTheRowMenuRefreshesEveryPanel) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    a->session = four_channels();
    a->session->channels[3].values = {1, 2, 3, 4};
    // acc_x shown in the active panel and in a window of another panel, as an X curve there.
    plot_window::PlotWindow live(0, "live", {plot_window::Curve::make(3, {1, 1, 1, 255})}, YLayout{});
    plot_window::PlotWindow other(1, "other", {plot_window::Curve::make(0, {1, 1, 1, 255})}, YLayout{});
    other.kind = WindowKind::Xy;
    other.xy_x_curves = {plot_window::Curve::make(3, {2, 2, 2, 255})};
    // Refreshing fills the cached series before the windows are copied into the App, so a later
    // change of value shows that the edit rebuilt them.
    for (auto* w : {&live, &other}) {
        for (auto& c : w->curves) c.refresh(*a->session);
        for (auto& c : w->xy_x_curves) c.refresh(*a->session);
    }
    a->windows = {live};
    a->panels.push_back(app::Panel::named("Panneau 2"));
    a->panels[1].windows = {other};
    // Taken before any edit. The value stays equal only if the curve of channel 0 is not rebuilt.
    const auto untouched_generation = a->panels[1].windows[0].curves[0].generation;
    frame();

    click_text("acc_x", 1);  // the row's context menu
    frame();
    ASSERT_TRUE(text("Linéarisation…"));
    ASSERT_TRUE(text("Filtre du canal…"));
    EXPECT_FALSE(text("Modifier la formule…"));
    const auto* entry = text("Linéarisation…");
    // Hovering the entry is enough to open its submenu; the two frames give it time to appear.
    h.mouse_move(entry->x + 10, entry->y + 5);
    frame();
    frame();
    ASSERT_TRUE(text("affiché = pente × brut + offset"));
    // With no calibration the fields show the neutral slope 1 and offset 0, and the reset entry is
    // absent because there is nothing to remove.
    EXPECT_TRUE(text("1"));
    EXPECT_TRUE(text("0"));
    EXPECT_FALSE(text("Remettre en brut"));

    // Type a unit: the calibration is created with slope 1 and offset 0.
    const auto* unit = text("unité");
    ASSERT_NE(unit, nullptr);
    // The input field begins 56 pixels right of its label; 20 more land inside it.
    h.click(unit->x + 56 + 20, unit->y + 5, [&] { body(); });
    h.type_text("bar");
    frame();
    frame();
    ASSERT_TRUE(a->session->channels[3].cal);
    EXPECT_EQ(*a->session->channels[3].cal, (ChannelCal{1.0, 0.0, "bar"}));
    EXPECT_TRUE(text("Linéarisation ✔"));
    ASSERT_TRUE(text("Remettre en brut"));

    // The slope typed French-style: both windows show 2 × raw + offset.
    const auto* slope = text("pente");
    ASSERT_NE(slope, nullptr);
    h.click(slope->x + 56 + 20, slope->y + 5, [&] { body(); });
    frame();
    frame();
    // A comma is accepted as the decimal separator, so this is read as 2.5. The value is confirmed
    // with Enter below.
    h.type_text("2,5");
    frame();
    h.key_press(tarsk::input::Key::Enter);
    frame();
    frame();
    ASSERT_TRUE(a->session->channels[3].cal);
    EXPECT_EQ(a->session->channels[3].cal->scale, 2.5);
    ASSERT_TRUE(a->windows[0].curves[0].series);
    // The last raw value is 4, so the curve must hold 2.5 × 4 + 0 = 10. In the other panel, raw
    // value 2 gives 5.
    EXPECT_EQ(a->windows[0].curves[0].series->at(3), 10.0);
    ASSERT_TRUE(a->panels[1].windows[0].xy_x_curves[0].series);
    EXPECT_EQ(a->panels[1].windows[0].xy_x_curves[0].series->at(1), 5.0);
    EXPECT_EQ(a->panels[1].windows[0].curves[0].generation, untouched_generation)
        << "another channel's curve";

    click_text("Remettre en brut");
    EXPECT_FALSE(a->session->channels[3].cal);
    frame();
    EXPECT_FALSE(text("affiché = pente × brut + offset")) << "the reset closed the menu";
    EXPECT_EQ(a->windows[0].curves[0].values(*a->session)[3], 4.0);
}

TEST_F(ChannelPanelTest, EditsReachTheSelectedLapsViewAndItsCurves) {
    a->session = four_channels();
    // The view is a copy of the recording, so an edit has to be written to both. Its own values of
    // 7 tell the two apart.
    a->laps_view = a->session;
    a->laps_view->channels[1].values = {7, 7, 7, 7};
    plot_window::PlotWindow w(0, "w", {plot_window::Curve::make(1, {1, 1, 1, 255})}, YLayout{});
    a->windows = {w};
    app::ChannelEdit e;
    e.channel = 1;
    e.cal = ChannelCal{2.0, 0.0, ""};
    a->apply_channel_edits({e});
    ASSERT_TRUE(a->laps_view->channels[1].cal);
    ASSERT_TRUE(a->windows[0].curves[0].series);
    // 2 × 7 = 14 comes from the view; a curve rebuilt from the session would start at 2 × 1 = 2.
    EXPECT_EQ(a->windows[0].curves[0].series->front(), 14.0) << "curves follow the displayed recording";
}

TEST_F(ChannelPanelTest, FormulaEntryOnlyForFormulaChannels) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    a->session = four_channels();
    Channel f = chan("twice", {2, 4, 6, 8});
    f.formula = "Speed * 2";
    f.is_virtual = true;
    a->session->channels.push_back(f);
    frame();
    click_text("twice", 1);
    frame();
    ASSERT_TRUE(text("Modifier la formule…"));
    click_text("Modifier la formule…");
    EXPECT_TRUE(a->virtual_channel_form->open);
    // The form opens already filled with the channel's formula and name, so confirming it edits
    // that channel instead of starting from a blank one.
    EXPECT_EQ(a->virtual_channel_form->formula, "Speed * 2");
    EXPECT_EQ(a->virtual_channel_form->editing, "twice");
}

TEST_F(ChannelPanelTest, AnOpenMenuAndADragStayOnTheirChannelWhenTheListChanges) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    a->session = four_channels();
    Channel f = chan("twice", {2, 4, 6, 8});
    f.formula = "Speed * 2";
    f.is_virtual = true;
    a->session->channels.push_back(f);
    frame();
    // The menu of the last row; the search then leaves that channel alone on the first row.
    click_text("twice", 1);
    frame();
    ASSERT_TRUE(text("Modifier la formule…"));
    // Only "twice" contains a w, so its row jumps from fifth to first while the menu is open. A
    // menu tied to the row position would close or pass to another channel.
    a->channel_search = "w";
    frame();
    frame();
    ASSERT_TRUE(text("Modifier la formule…"));
    click_text("Modifier la formule…");
    EXPECT_EQ(a->virtual_channel_form->editing, "twice");

    // A drag begun on acc_x lands acc_x after the rows above it went away.
    a->channel_search.clear();
    a->virtual_channel_form->open = false;
    plot_window::PlotWindow w(7, "table", {}, YLayout{});
    w.kind = WindowKind::Table;
    a->windows.push_back(w);
    auto both = [&] {
        body();
        ImGui::SetNextWindowPos(ImVec2(600, 100));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("##target", nullptr, ImGuiWindowFlags_NoDecoration);
        plot_window::frame(a->windows[0], *a->session, a->cursor);
        ImGui::End();
    };
    h.frame(both);
    const auto* d = text("acc_x");
    ASSERT_NE(d, nullptr);
    const float x = d->x, y = d->y;
    h.mouse_move(x + 3, y + 5);
    h.mouse_down();
    h.frame(both);
    // A sideways move well past ImGui's drag threshold starts the drag before the list changes.
    h.mouse_move(x + 60, y + 5);
    h.frame(both);
    // Filtering in mid-drag removes the rows above acc_x and moves it up. The drop must still
    // deliver channel 3, the one picked up, and not whatever the old row position now holds.
    a->channel_search = "acc";
    for (int i = 1; i <= 6; ++i) {
        h.mouse_move(x + 3 + i * 110.0f, 200);
        h.frame(both);
    }
    h.mouse_up();
    h.frame(both);
    h.frame(both);
    ASSERT_EQ(a->windows[0].curves.size(), 1u);
    EXPECT_EQ(a->windows[0].curves[0].channel, 3u);
}

TEST_F(ChannelPanelTest, WindowCalibrationRequestsAreCollectedEachFrame) {
    a->session = four_channels();
    // Channel 2 starts with a calibration so that the reset request below has something to remove.
    a->session->channels[2].cal = ChannelCal{3.0, 0.0, "m"};
    plot_window::PlotWindow w0(0, "a", {plot_window::Curve::make(0, {1, 1, 1, 255})}, YLayout{});
    plot_window::PlotWindow w1(1, "b", {plot_window::Curve::make(2, {1, 1, 1, 255})}, YLayout{});
    plot_window::PlotWindow w2(2, "c", {}, YLayout{});
    for (auto* w : {&w0, &w1})
        for (auto& c : w->curves) c.refresh(*a->session);
    // A request pairs a channel index with the new calibration; an empty one asks for removal.
    w0.calibration_request = std::pair{std::size_t{0}, std::optional<ChannelCal>{ChannelCal{2.0, 1.0, "V"}}};
    w1.calibration_request = std::pair{std::size_t{2}, std::optional<ChannelCal>{}};  // reset
    // The index is out of range, so this request changes no channel, yet it must be cleared like
    // the other two.
    w2.calibration_request = std::pair{std::size_t{99}, std::optional<ChannelCal>{ChannelCal{}}};
    a->windows = {w0, w1, w2};
    // Through the frame's hand-over step.
    h.frame([&] { a->update(h.ctx()); });
    for (const auto& w : a->windows) EXPECT_FALSE(w.calibration_request) << "none left behind";
    ASSERT_TRUE(a->session->channels[0].cal);
    EXPECT_EQ(*a->session->channels[0].cal, (ChannelCal{2.0, 1.0, "V"}));
    EXPECT_FALSE(a->session->channels[2].cal);
    ASSERT_TRUE(a->windows[0].curves[0].series);
    // The first raw value is 1, so the rebuilt curve starts at 2 × 1 + 1 = 3.
    EXPECT_EQ(a->windows[0].curves[0].series->front(), 3.0) << "the curve is rebuilt";
    EXPECT_EQ(a->windows[1].curves[0].values(*a->session)[0], 1.0) << "back to raw";

    // Without a recording the requests are dropped, not kept for a later file.
    a->session.reset();
    // Nothing can be edited now, but a request left in place would be applied to whichever
    // recording is opened next.
    a->windows[0].calibration_request = std::pair{std::size_t{0}, std::optional<ChannelCal>{}};
    h.frame([&] { a->update(h.ctx()); });
    EXPECT_FALSE(a->windows[0].calibration_request);
}

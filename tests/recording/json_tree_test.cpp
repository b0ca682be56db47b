/*
 * Checks the JSON metadata view from text to screen: parsing into an ordered tree, deriving
 * labels, scalar texts and search matches from its nodes, drawing them with ImGui, and loading the
 * metadata of a save file. Children come as pairs of label and node pointer, which feed both the
 * matching and the drawing.
 */
#include "recording/json_tree.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/widgets/json_tree_ui.hpp"
#include "imgui.h"
#include "recording/qrn.hpp"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"

TEST(JsonTree, KeepsFileOrderAndPrintsIndented) {
    // The key "format" appears twice on purpose: a map would merge or reorder the entries, while
    // the tree must keep all three in place.
    auto t = meta_json_tree_from_str(R"({"format":"qrn","app_version":"1","format":2})");
    ASSERT_TRUE(t) << t.error();
    const auto kids = recording::json_tree::children(*t);
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(kids[0].first, "format");
    EXPECT_EQ(kids[1].first, "app_version");
    EXPECT_EQ(kids[2].first, "format");
    EXPECT_EQ(recording::json_tree::print_pretty(*meta_json_tree_from_str(R"({"x":[1,2]})"), 0),
              "{\n  \"x\": [\n    1,\n    2\n  ]\n}");
    EXPECT_EQ(recording::json_tree::print_pretty(*meta_json_tree_from_str(R"({"a":[],"b":{}})"), 0),
              "{\n  \"a\": [],\n  \"b\": {}\n}");
    auto trailing = meta_json_tree_from_str("{} {}");
    ASSERT_FALSE(trailing);
    EXPECT_NE(trailing.error().find("trailing characters"), std::string::npos);
    // The brackets balance, so this is valid JSON; it is refused for its nesting depth alone.
    EXPECT_FALSE(meta_json_tree_from_str(std::string(200, '[') + std::string(200, ']')));
}

TEST(JsonTree, LabelsScalarsFilterAndEpochs) {
    auto t = meta_json_tree_from_str(
        R"({"channels":[{"name":"speed"},{"name":"rpm","unit":"1/min"},{"unit":"bar"}],"epoch_utc":1714557600.25,"n":-3,"s":"a\"b"})");
    ASSERT_TRUE(t);
    const JsonTree& channels = *recording::json_tree::children(*t)[0].second;
    const auto labels = recording::json_tree::array_children(channels);
    ASSERT_EQ(labels.size(), 3u);
    // An array entry is labelled by its index plus its "name" member; the third has no name and
    // shows the bare index.
    EXPECT_EQ(labels[0].first, "0 \u00b7 speed");
    EXPECT_EQ(labels[1].first, "1 \u00b7 rpm");
    EXPECT_EQ(labels[2].first, "2");
    // Containers are summarised by their child count, in square brackets for arrays and braces for
    // objects.
    EXPECT_EQ(recording::json_tree::scalar_text(channels), "[3]");
    EXPECT_EQ(recording::json_tree::scalar_text(*t), "{4}");
    EXPECT_EQ(recording::json_tree::scalar_text(*recording::json_tree::children(*t)[2].second), "-3");
    EXPECT_EQ(recording::json_tree::scalar_text(*recording::json_tree::children(*t)[3].second), "\"a\\\"b\"");

    // query_of trims and lower-cases the typed text, and subtree_matches is given its result,
    // which is how "BAR" finds the value "bar" below.
    const std::string q = recording::json_tree::query_of("  RPM ");
    EXPECT_EQ(q, "rpm");
    EXPECT_TRUE(recording::json_tree::subtree_matches(channels, "channels", q));
    EXPECT_TRUE(recording::json_tree::subtree_matches(*labels[1].second, labels[1].first, q));
    EXPECT_FALSE(recording::json_tree::subtree_matches(*labels[0].second, labels[0].first, q));
    EXPECT_TRUE(recording::json_tree::subtree_matches(*labels[2].second, labels[2].first,
                                                      recording::json_tree::query_of("BAR")));
    // An empty query matches, so an unfiltered tree hides nothing.
    EXPECT_TRUE(recording::json_tree::subtree_matches(*labels[0].second, labels[0].first, ""));

    const JsonTree& epoch = *recording::json_tree::children(*t)[1].second;
    // The fraction .25 becomes 250 milliseconds. The key decides too: the same number under
    // "start" gives no text, nor does a value far beyond the calendar's range.
    EXPECT_EQ(recording::json_tree::epoch_text("epoch_utc", epoch), "2024-05-01 10:00:00.250 UTC");
    EXPECT_EQ(recording::json_tree::epoch_text("start", epoch), "");
    EXPECT_EQ(recording::json_tree::epoch_text("epoch", *meta_json_tree_from_str("1e300")), "");
}

TEST(JsonTree, SectionsStartOpenUpToTwelveChildren) {
    // The n members sit inside "k", so m0 is drawn only if that section starts open: it does with
    // 12 children, not with 13.
    auto object_of = [](int n) {
        std::string s = "{\"k\":{";
        for (int i = 0; i < n; ++i) {
            if (i) s += ',';
            s += "\"m";
            s += std::to_string(i);
            s += "\":";
            s += std::to_string(i);
        }
        return *meta_json_tree_from_str(s + "}}");
    };
    for (int n : {12, 13}) {
        const JsonTree t = object_of(n);
        tarsk_test::Harness h;
        h.frames(2, [&] {
            ImGui::Begin("meta");
            for (const auto& [label, child] : recording::json_tree::children(t))
                app::json_tree::show_node(label, *child, "", "meta_qrn0", 0);
            ImGui::End();
        });
        EXPECT_EQ(h.find_text("m0 :") != nullptr, n == 12) << n;
    }
}

TEST(JsonTree, MetadataViewOfASaveFile) {
    sys::ScopedLanguage en(sys::Lang::En);
    const auto dir =
        std::filesystem::temp_directory_path() / ("velkor-meta-view-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Recording r;
    r.source = "run.csv";
    r.time = {0, 1};
    Channel c;
    c.name = "speed";
    c.values = {1, 2};
    r.channels = {c};
    const std::string path = (dir / "a.qrn").string();
    ASSERT_TRUE(recording::qrn::save(path, r, LapConfig{}, {}, std::nullopt));
    recording::qrn::SaveMetaView view;
    recording::qrn::read_metadata_json(view, path);
    EXPECT_TRUE(view.open);
    // The extra parentheses are needed because the macro would otherwise split its argument at the
    // comma between the template arguments.
    ASSERT_TRUE((std::holds_alternative<std::pair<JsonTree, std::string>>(view.content)));
    EXPECT_NE(std::get<1>(view.content).second.find("\"speed\""), std::string::npos);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // read.
    std::ofstream(dir / "bad.qrn") << "nope";
    // Reusing the view shows that a failed read replaces the earlier tree with an error string and
    // still updates the path.
    recording::qrn::read_metadata_json(view, (dir / "bad.qrn").string());
    EXPECT_TRUE(std::holds_alternative<std::string>(view.content));
    EXPECT_EQ(view.path, (dir / "bad.qrn").string());
    std::filesystem::remove_all(dir);
}

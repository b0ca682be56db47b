#pragma once
// A save file's metadata as a generic tree: reading, printing, child labels and filtering.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/json_value.hpp"

using JsonTree = json::Value;

std::expected<JsonTree, std::string> meta_json_tree_from_str(std::string_view text);

namespace recording::json_tree {

// Indented JSON text, two spaces per level from `depth`; no final line break.
std::string print_pretty(const JsonTree& node, std::size_t depth);
// "null", "true", a number, a JSON string, "[N]" or "{N}".
std::string scalar_text(const JsonTree& node);
// The children with their labels: keys, or positions (with " · " and the item's "name").
std::vector<std::pair<std::string, const JsonTree*>> object_children(const JsonTree& node);
std::vector<std::pair<std::string, const JsonTree*>> array_children(const JsonTree& node);
std::vector<std::pair<std::string, const JsonTree*>> children(const JsonTree& node);
// Whether a label, lower-cased, holds a prepared query.
bool label_contains(std::string_view label, std::string_view query);
// The filter's query as typed: trimmed and lower-cased.
std::string query_of(std::string_view typed);
// Whether the node or something under it matches a prepared query (empty matches all).
bool subtree_matches(const JsonTree& node, std::string_view label, std::string_view query);
// The UTC text shown beside a number under a key starting with "epoch"
// ("%Y-%m-%d %H:%M:%S.mmm UTC"); empty otherwise or out of the calendar's range.
std::string epoch_text(std::string_view label, const JsonTree& node);

}  // namespace recording::json_tree

namespace recording::qrn {

struct SaveMetaView {
    std::string path;
    // Nothing loaded yet, the tree with its printed text, or an error text.
    std::variant<std::monostate, std::pair<JsonTree, std::string>, std::string> content;
    bool open = false;
    // The window's own settings, kept while it is closed.
    std::string filter;
    std::uint8_t view_mode = 0;  // 0 tree, 1 text
};

// Reads the metadata of a save file into the view and opens it.
void read_metadata_json(SaveMetaView& view, const std::string& path);

}  // namespace recording::qrn

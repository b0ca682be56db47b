#pragma once
// Drawing a metadata tree as collapsible sections and rows.
#include <string>
#include <string_view>

#include "recording/json_tree.hpp"

namespace app::json_tree {
// `query` is prepared with query_of(); `id` keeps each section's open state between frames.
void show_node(std::string_view label, const JsonTree& node, std::string_view query, const std::string& id,
               std::size_t depth);
void show_children(const JsonTree& node, std::string_view query, const std::string& id, std::size_t depth);
void show_scalar_row(std::string_view label, const JsonTree& node);
}  // namespace app::json_tree

#pragma once
// Channel names searched by a typed text and put in channel-name order.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace recording::data {

// True when the lower-cased `query` occurs in the Unicode lower case of names[index]; an empty
// query matches every name.
bool name_matches_query(std::string_view query, std::span<const std::string> names, std::size_t index);

// Channel-name order: Unicode lower-case forms compared byte by byte, a prefix first.
bool channel_name_less(std::string_view a, std::string_view b);

// Names containing the query (lower-cased here), sorted by channel_name_less.
std::vector<std::string> search_channels(std::string_view query, const std::vector<std::string>& names);

// Indices of the names holding the query (trimmed, lower-cased; empty matches all), in file
// order, or with `sort_az` sorted stably by their lower-cased names.
std::vector<std::size_t> search_channels(std::span<const std::string> names, std::string_view query,
                                         bool sort_az);

}  // namespace recording::data

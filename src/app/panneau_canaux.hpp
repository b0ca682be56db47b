#pragma once
// Channel panel: search and ordering of channel names.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// True when the lower-cased `query` occurs in the Unicode lower case of names[index]; an empty
// query matches every name.
bool name_matches_query(std::string_view query, const std::vector<std::string>& names, std::size_t index);

// Channel-name order: Unicode lower-case forms compared byte by byte, a prefix first.
bool channel_name_less(std::string_view a, std::string_view b);

// Names containing the query (lower-cased here), sorted by channel_name_less.
std::vector<std::string> search_channels(std::string_view query, const std::vector<std::string>& names);

}  // namespace app

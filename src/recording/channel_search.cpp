/*
 * Finds the channel names that contain a query, ignoring case, and returns them either as sorted
 * copies or as indices into the caller's list.
 */
#include "recording/channel_search.hpp"

#include <algorithm>
#include <utility>

#include "system/base.hpp"

namespace recording::data {

// Only the name is lowered, so the query must already be lower-case: "RPM" would not match even
// the name "RPM".
bool name_matches_query(std::string_view query, std::span<const std::string> names, std::size_t index) {
    if (query.empty()) return true;
    return sys::base::lower(names[index]).find(query) != std::string::npos;
}

bool channel_name_less(std::string_view a, std::string_view b) {
    return sys::base::lower(a) < sys::base::lower(b);
}

std::vector<std::string> search_channels(std::string_view query, const std::vector<std::string>& names) {
    const std::string q = sys::base::lower(query);
    std::vector<std::pair<std::string, std::string>> found;  // (lower-case key, name)
    for (std::size_t i = 0; i < names.size(); ++i)
        if (name_matches_query(q, names, i)) found.emplace_back(sys::base::lower(names[i]), names[i]);
    // Stable, so names differing only in case keep their input order.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

std::vector<std::size_t> search_channels(std::span<const std::string> names, std::string_view query,
                                         bool sort_az) {
    // The query is also trimmed here, unlike in the overload above; if nothing is left, every
    // index is kept.
    const std::string q = sys::base::lower(sys::base::trim(query));
    std::vector<std::string> lowered(names.size());
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Filled for every name, matching or not, because the sort looks keys up by original
        // index.
        lowered[i] = sys::base::lower(names[i]);
        if (q.empty() || lowered[i].find(q) != std::string::npos) out.push_back(i);
    }
    if (sort_az)
        std::stable_sort(out.begin(), out.end(),
                         [&](std::size_t a, std::size_t b) { return lowered[a] < lowered[b]; });
    return out;
}

}  // namespace recording::data

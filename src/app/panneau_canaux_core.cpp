/*
 * Channel names are compared through their lower-case forms. The search lowers its query once and
 * passes it to name_matches_query, which lowers just the name, so any other caller must lower the
 * query first.
 */
#include "app/panneau_canaux.hpp"

#include <algorithm>

#include "base.hpp"

namespace app {

bool name_matches_query(std::string_view query, const std::vector<std::string>& names, std::size_t index) {
    if (query.empty()) return true;
    return base::lower(names[index]).find(query) != std::string::npos;
}

bool channel_name_less(std::string_view a, std::string_view b) { return base::lower(a) < base::lower(b); }

std::vector<std::string> search_channels(std::string_view query, const std::vector<std::string>& names) {
    const std::string q = base::lower(query);
    std::vector<std::pair<std::string, std::string>> found;  // (lower-case key, name)
    for (std::size_t i = 0; i < names.size(); ++i)
        if (name_matches_query(q, names, i)) found.emplace_back(base::lower(names[i]), names[i]);
    // Names with equal keys, such as "RPM" and "rpm", keep their input order.
    std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

}  // namespace app

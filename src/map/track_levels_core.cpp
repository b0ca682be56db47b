#include <algorithm>
#include <cmath>
#include <limits>

#include "map/track_levels.hpp"

namespace map::window {

namespace {

// Squared distance from p to the segment [a, b].
double segment_distance2(const std::array<double, 2>& p, const std::array<double, 2>& a,
                         const std::array<double, 2>& b) {
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0.0 ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = p[0] - (a[0] + t * dx), ey = p[1] - (a[1] + t * dy);
    return ex * ex + ey * ey;
}

// The weights of the points strictly between the forced points a and b.
struct Span {
    std::uint32_t a, b;
    double cap;
};
void weigh_piece(const std::vector<std::array<double, 2>>& unit, std::uint32_t a, std::uint32_t b,
                 std::vector<double>& w, std::vector<Span>& stack) {
    stack.clear();
    stack.push_back({a, b, std::numeric_limits<double>::infinity()});
    while (!stack.empty()) {
        const Span s = stack.back();
        stack.pop_back();
        const std::size_t i = s.a, j = s.b;
        if (j < i + 2) continue;
        std::size_t far = i + 1;
        double best = -1.0;
        for (std::size_t k = i + 1; k < j; ++k) {
            const double d = segment_distance2(unit[k], unit[i], unit[j]);
            if (d > best) best = d, far = k;  // the first of equals
        }
        const double weight = std::min(std::sqrt(best), s.cap);
        w[far] = weight;
        stack.push_back({s.a, static_cast<std::uint32_t>(far), weight});
        stack.push_back({static_cast<std::uint32_t>(far), s.b, weight});
    }
}

}  // namespace

int level_of_zoom(double zoom) {
    if (!std::isfinite(zoom)) return kTrackLevels - 1;
    return std::clamp(static_cast<int>(std::ceil(zoom - 1e-9)), 0, kTrackLevels - 1);
}

double level_tolerance(int level) {
    return kLevelTolerancePx / (256.0 * std::exp2(static_cast<double>(level)));
}

std::vector<double> simplification_weights(const std::vector<std::array<double, 2>>& unit,
                                           const std::vector<std::uint32_t>& forced) {
    const std::size_t n = unit.size();
    std::vector<double> w(n, 0.0);
    if (n == 0) return w;
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<Span> stack;
    std::size_t next = 0;  // in `forced`
    std::uint32_t from = 0;
    w[0] = inf;
    while (from + 1 < n) {
        while (next < forced.size() && forced[next] <= from) ++next;
        std::uint32_t to =
            next < forced.size() && forced[next] < n ? forced[next] : static_cast<std::uint32_t>(n - 1);
        to = std::min<std::uint32_t>(to, from + static_cast<std::uint32_t>(kPieceMost));
        w[to] = inf;
        weigh_piece(unit, from, to, w, stack);
        from = to;
    }
    return w;
}

void TrackLevels::prepare(const std::vector<std::array<double, 2>>& unit, std::uint64_t gen,
                          std::vector<std::uint32_t> forced_points) {
    if (valid && generation == gen && count == unit.size() && forced == forced_points) return;
    weight = simplification_weights(unit, forced_points);
    forced = std::move(forced_points);
    generation = gen;
    count = unit.size();
    made.fill(false);
    valid = true;
}

const std::vector<std::uint32_t>& TrackLevels::level(int l) {
    l = std::clamp(l, 0, kTrackLevels - 1);
    std::vector<std::uint32_t>& out = lists[static_cast<std::size_t>(l)];
    if (made[static_cast<std::size_t>(l)]) return out;
    const double tol = level_tolerance(l);
    out.clear();
    for (std::size_t i = 0; i < weight.size(); ++i)
        if (weight[i] > tol) out.push_back(static_cast<std::uint32_t>(i));
    made[static_cast<std::size_t>(l)] = true;
    return out;
}

void cut_stretches(const std::vector<std::uint32_t>& level, const std::vector<std::array<double, 2>>& unit,
                   const std::vector<Stretch>& stretches, const UnitToScreen& to_screen,
                   std::array<float, 4> box, TrackCut& out) {
    std::vector<std::uint32_t> v;
    std::vector<std::array<float, 2>> p;
    std::vector<char> reach;
    auto cursor = level.begin();
    for (const Stretch& s : stretches) {
        if (s.last >= unit.size() || s.last <= s.first) continue;
        // The level's points of the stretch, its two ends among them.
        if (cursor == level.end() || (cursor != level.begin() && *(cursor - 1) > s.first))
            cursor = level.begin();
        cursor = std::lower_bound(cursor, level.end(), static_cast<std::uint32_t>(s.first));
        v.assign(1, static_cast<std::uint32_t>(s.first));
        auto it = cursor;
        if (it != level.end() && *it == s.first) ++it;
        for (; it != level.end() && *it < s.last; ++it) v.push_back(*it);
        v.push_back(static_cast<std::uint32_t>(s.last));
        p.resize(v.size());
        for (std::size_t k = 0; k < v.size(); ++k) p[k] = to_screen(unit[v[k]]);
        // Segment k joins points k and k + 1.
        const std::size_t segs = v.size() - 1;
        reach.assign(segs, 0);
        for (std::size_t k = 0; k < segs; ++k) {
            const auto& a = p[k];
            const auto& b = p[k + 1];
            reach[k] = !(std::max(a[0], b[0]) < box[0] || std::min(a[0], b[0]) > box[2] ||
                         std::max(a[1], b[1]) < box[1] || std::min(a[1], b[1]) > box[3]);
        }
        bool open = false;
        for (std::size_t k = 0; k < segs; ++k) {
            const bool drawn = reach[k] || (k > 0 && reach[k - 1]) || (k + 1 < segs && reach[k + 1]);
            if (drawn && !open) {
                out.starts.push_back(static_cast<std::uint32_t>(out.indices.size()));
                out.tags.push_back(s.tag);
                out.indices.push_back(v[k]);
                open = true;
            }
            if (drawn) out.indices.push_back(v[k + 1]);
            if (!drawn) open = false;
        }
    }
}

}  // namespace map::window

/*
 * Turns a track into what each zoom level needs: a weight for every point, the points a level
 * keeps, its segments hidden under later ones, and the polylines left after a cut to a box. The
 * weights are worked out once; a level is then a plain threshold over them, and its hidden
 * segments come from walking it backwards through a grid. TrackLevels keeps these results and has
 * to be prepared for the current track before a level is asked for. Levels, forced points and
 * stretches index the same point array, so each step must be given that array.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "map/track_levels.hpp"

namespace map::window {

namespace {

// Squared distance from p to the segment [a, b].
double segment_distance2(const std::array<double, 2>& p, const std::array<double, 2>& a,
                         const std::array<double, 2>& b) {
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double len2 = dx * dx + dy * dy;
    // t is where the foot of the perpendicular falls along the segment, 0 at a and 1 at b. When a
    // and b coincide it stays 0 and the distance is the one to a.
    double t = len2 > 0.0 ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2 : 0.0;
    // Clamped so that a point beyond an end is measured to that end. A track that runs past b and
    // comes back keeps its turning point, which the endless line would miss.
    t = std::clamp(t, 0.0, 1.0);
    const double ex = p[0] - (a[0] + t * dx), ey = p[1] - (a[1] + t * dy);
    return ex * ex + ey * ey;
}

// The weights of the points strictly between the forced points a and b.
struct Span {
    std::uint32_t a, b;
    // Upper bound for the weights inside: the weight of the point that split this span off,
    // infinite for a whole piece.
    double cap;
};
// Douglas–Peucker run to the end without a tolerance: the point farthest from the chord gets its
// distance as weight and splits the span in two. The explicit stack keeps lopsided splits from
// deepening the call stack, and belongs to the caller so that its memory serves the next piece.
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
        // A point can lie farther from its short chord than the point that split the span lay from
        // the long one. Uncapped, a level could keep it and drop the end of its own chord; with a
        // parent at 3 and a distance of 5 it gets 3.
        const double weight = std::min(std::sqrt(best), s.cap);
        w[far] = weight;
        stack.push_back({s.a, static_cast<std::uint32_t>(far), weight});
        stack.push_back({static_cast<std::uint32_t>(far), s.b, weight});
    }
}

// The cells of a grid of unit cells that the segment from a to b passes through, in order, handed
// to `visit` until it returns false; false then, and for a segment whose ends are not finite or
// that crosses more than `kMostCells`.
constexpr std::int64_t kMostCells = std::int64_t{1} << 22;
template <class Visit>
bool walk_cells(double ax, double ay, double bx, double by, Visit&& visit) {
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) return false;
    std::int64_t x = static_cast<std::int64_t>(std::floor(ax)), y = static_cast<std::int64_t>(std::floor(ay));
    const std::int64_t ex = static_cast<std::int64_t>(std::floor(bx)),
                       ey = static_cast<std::int64_t>(std::floor(by));
    // Each step crosses one cell border: from cell (0, 0) to (3, 2) there are 5 steps and 6
    // visited cells.
    const std::int64_t steps = std::abs(ex - x) + std::abs(ey - y);
    if (steps > kMostCells) return false;
    const double dx = bx - ax, dy = by - ay;
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double step_x = dx != 0 ? std::abs(1.0 / dx) : inf, step_y = dy != 0 ? std::abs(1.0 / dy) : inf;
    double tx = dx > 0   ? (static_cast<double>(x) + 1 - ax) / dx
                : dx < 0 ? (ax - static_cast<double>(x)) / -dx
                         : inf;
    double ty = dy > 0   ? (static_cast<double>(y) + 1 - ay) / dy
                : dy < 0 ? (ay - static_cast<double>(y)) / -dy
                         : inf;
    if (!visit(x, y)) return false;
    for (std::int64_t n = 0; n < steps; ++n) {
        // Towards the end cell on the axis whose border comes first (the other when that one is done).
        const bool along_x = y == ey || (x != ex && tx < ty);
        if (along_x)
            x += dx > 0 ? 1 : -1, tx += step_x;
        else
            y += dy > 0 ? 1 : -1, ty += step_y;
        if (!visit(x, y)) return false;
    }
    return true;
}

// Which kept segment (its index + 1) first passed through each cell, 0 for none; in tiles of
// 64 × 64 cells made as the track reaches them.
class CellOwners {
  public:
    std::uint32_t get(std::int64_t x, std::int64_t y) {
        const std::uint32_t* t = tile(x, y, false);
        return t ? t[offset(x, y)] : 0;
    }
    // The cells within `reach` of (x, y), those not yet claimed.
    void claim_around(std::int64_t x, std::int64_t y, std::int64_t reach, std::uint32_t owner) {
        if ((x & (kSide - 1)) >= reach && (x & (kSide - 1)) < kSide - reach && (y & (kSide - 1)) >= reach &&
            (y & (kSide - 1)) < kSide - reach) {
            std::uint32_t* t = tile(x, y, true);  // the block lies in one tile
            for (std::int64_t j = -reach; j <= reach; ++j)
                for (std::int64_t i = -reach; i <= reach; ++i) {
                    std::uint32_t& o = t[offset(x + i, y + j)];
                    // The first owner stays. Segments come last to first, so a cell belongs to the
                    // latest part of the track that claimed it.
                    if (o == 0) o = owner;
                }
            return;
        }
        for (std::int64_t j = -reach; j <= reach; ++j)
            for (std::int64_t i = -reach; i <= reach; ++i) {
                std::uint32_t& o = tile(x + i, y + j, true)[offset(x + i, y + j)];
                if (o == 0) o = owner;
            }
    }

  private:
    static constexpr int kShift = 6, kSide = 1 << kShift;
    static std::size_t offset(std::int64_t x, std::int64_t y) {
        // The mask also works for negative cells: x = -1 is column 63 of tile -1.
        return static_cast<std::size_t>((y & (kSide - 1)) * kSide + (x & (kSide - 1)));
    }
    std::uint32_t* tile(std::int64_t x, std::int64_t y, bool make) {
        const std::uint64_t key =
            static_cast<std::uint64_t>(x >> kShift) << 32 ^ static_cast<std::uint32_t>(y >> kShift);
        // Neighbouring cells mostly share a tile, so the last one found is tried before the map.
        // The pointer survives growth of tiles_, because moving an inner vector keeps its buffer.
        if (last_ && key == last_key_) return last_;
        const auto it = index_.find(key);
        std::size_t at;
        if (it != index_.end()) {
            at = it->second;
        } else {
            if (!make) return nullptr;
            at = tiles_.size();
            tiles_.emplace_back(static_cast<std::size_t>(kSide * kSide), 0u);
            index_.emplace(key, at);
        }
        last_key_ = key;
        return last_ = tiles_[at].data();
    }
    std::unordered_map<std::uint64_t, std::size_t> index_;
    std::vector<std::vector<std::uint32_t>> tiles_;
    std::uint64_t last_key_ = 0;
    std::uint32_t* last_ = nullptr;
};

}  // namespace

std::vector<char> hidden_segments(const std::vector<std::uint32_t>& level,
                                  const std::vector<std::array<double, 2>>& unit, double cell,
                                  double most_cells) {
    const std::size_t segs = level.size() < 2 ? 0 : level.size() - 1;
    // Owners are 32-bit, k + 1 for segment k with 0 for unclaimed, and k + 2 is compared too; the
    // segment count must leave room for that.
    if (!(cell > 0) || segs == 0 || segs >= std::numeric_limits<std::uint32_t>::max() - 2) return {};
    // What the walk costs, before walking.
    double cells = static_cast<double>(segs);
    for (std::size_t k = 0; k < segs && cells <= most_cells; ++k) {
        if (level[k + 1] >= unit.size()) continue;
        const auto& a = unit[level[k]];
        const auto& b = unit[level[k + 1]];
        cells += (std::abs(b[0] - a[0]) + std::abs(b[1] - a[1])) / cell;
    }
    if (!(cells <= most_cells)) return {};
    std::vector<char> hidden(segs, 0);
    CellOwners owners;
    for (std::size_t k = segs; k-- > 0;) {
        if (level[k + 1] >= unit.size()) continue;
        const auto& a = unit[level[k]];
        const auto& b = unit[level[k + 1]];
        const double ax = a[0] / cell, ay = a[1] / cell, bx = b[0] / cell, by = b[1] / cell;
        const auto self = static_cast<std::uint32_t>(k + 1), next = self + 1;
        const bool covered = walk_cells(ax, ay, bx, by, [&](std::int64_t x, std::int64_t y) {
            const std::uint32_t o = owners.get(x, y);
            // The next segment starts where this one ends and may have claimed the cells there.
            // Counting it would hide short segments of a bend under their own neighbour.
            return o != 0 && o != next;
        });
        if (covered) {
            hidden[k] = 1;
            continue;
        }
        // A second walk, once the segment is known to be kept: claiming during the test would let
        // it be covered by its own cells.
        walk_cells(ax, ay, bx, by, [&](std::int64_t x, std::int64_t y) {
            owners.claim_around(x, y, kCoverReach, self);
            return true;
        });
    }
    return hidden;
}

int level_of_zoom(double zoom) {
    if (!std::isfinite(zoom)) return kTrackLevels - 1;
    // Rounds up, so 14.3 draws level 15; the 1e-9 keeps a zoom of 14.0000000001 at level 14.
    return std::clamp(static_cast<int>(std::ceil(zoom - 1e-9)), 0, kTrackLevels - 1);
}

double level_tolerance(int level) {
    // The world is 256 pixels wide at level 0 and doubles with each level: 1/256 at level 0,
    // 1/1024 at level 2.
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
    // Each turn weighs one piece and starts the next at its end. With 2500 points and none forced
    // the pieces end at 1024, 2048 and 2499, and those points weigh infinity too.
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
    // The points themselves are not compared: a track changed in place with the same count needs a
    // new generation, or the old weights stay.
    if (valid && generation == gen && count == unit.size() && forced == forced_points) return;
    weight = simplification_weights(unit, forced_points);
    forced = std::move(forced_points);
    generation = gen;
    count = unit.size();
    made.fill(false);
    hidden_made.fill(false);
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

const std::vector<char>& TrackLevels::hidden(int l, const std::vector<std::array<double, 2>>& unit) {
    l = std::clamp(l, 0, kTrackLevels - 1);
    const auto at = static_cast<std::size_t>(l);
    if (!hidden_made[at]) {
        hidden_lists[at] =
            hidden_segments(level(l), unit, level_tolerance(l) / kLevelTolerancePx * kCoverCellPx);
        hidden_made[at] = true;
    }
    return hidden_lists[at];
}

void cut_stretches(const std::vector<std::uint32_t>& level, const std::vector<std::array<double, 2>>& unit,
                   const std::vector<Stretch>& stretches, const UnitToScreen& to_screen,
                   std::array<float, 4> box, TrackCut& out, const std::vector<char>& hidden) {
    std::vector<std::uint32_t> v;
    std::vector<std::size_t> at;  // the level's position of each of v, or npos
    std::vector<std::array<float, 2>> p;
    std::vector<char> reach;
    auto cursor = level.begin();
    for (const Stretch& s : stretches) {
        if (s.last >= unit.size() || s.last <= s.first) continue;
        // The level's points of the stretch, its two ends among them.
        if (cursor == level.end() || (cursor != level.begin() && *(cursor - 1) > s.first))
            cursor = level.begin();
        cursor = std::lower_bound(cursor, level.end(), static_cast<std::uint32_t>(s.first));
        constexpr std::size_t npos = static_cast<std::size_t>(-1);
        const auto position = [&](auto i) { return static_cast<std::size_t>(i - level.begin()); };
        // The stretch's ends go in whether or not the level holds them; npos marks an end that has
        // no position in the level.
        v.assign(1, static_cast<std::uint32_t>(s.first));
        auto it = cursor;
        at.assign(1, it != level.end() && *it == s.first ? position(it) : npos);
        if (it != level.end() && *it == s.first) ++it;
        for (; it != level.end() && *it < s.last; ++it) v.push_back(*it), at.push_back(position(it));
        v.push_back(static_cast<std::uint32_t>(s.last));
        at.push_back(it != level.end() && *it == s.last ? position(it) : npos);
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
            // Hidden marks apply to whole level segments. A piece cut short by a stretch end that
            // the level lacks has no mark of its own and is drawn.
            const bool hid = !hidden.empty() && at[k] != npos && at[k + 1] == at[k] + 1 &&
                             at[k] < hidden.size() && hidden[at[k]];
            const bool drawn =
                !hid && (reach[k] || (k > 0 && reach[k - 1]) || (k + 1 < segs && reach[k + 1]));
            if (drawn && !open) {
                // A gap closes the open polyline, and the next drawn segment pushes both its
                // points, so each polyline has at least two.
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

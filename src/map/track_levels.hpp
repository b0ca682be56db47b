#pragma once
// The GPS track as a view draws it: simplified once for every zoom level (a Douglas–Peucker pass
// whose every point's weight is kept, so that a level is the points weighing more than its
// tolerance), then cut to a box around the view. Window-free.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace map::window {

// Zoom levels 0 to 20; a view at zoom z draws level ⌈z⌉, whose tolerance is a pixel there
// (so less at z).
inline constexpr int kTrackLevels = 21;
inline constexpr double kLevelTolerancePx = 1.0;
int level_of_zoom(double zoom);
// A level's tolerance in Mercator units (the world is 1 wide).
double level_tolerance(int level);

// Every point's weight, in Mercator units: the distance to its segment at which the pass keeps
// it, capped by the weights of the points that split the stretches it lay in. The points of
// `forced` (ascending) and the track's two ends weigh +∞; the stretches between them are
// simplified apart, at most `kPieceMost` points at a time, so the pass costs little whatever the
// track's shape. The points weighing more than t are the pass's own output at tolerance t: every
// point lies within t of the segment between the two kept points around it.
inline constexpr std::size_t kPieceMost = 1024;
std::vector<double> simplification_weights(const std::vector<std::array<double, 2>>& unit,
                                           const std::vector<std::uint32_t>& forced);

// The segments of a level that earlier parts of the track hide under later ones: segment k
// (points level[k] to level[k + 1]) is hidden when every cell of a grid `cell` wide (in Mercator
// units) that it passes through is within `kCoverReach` cells of one that a kept segment drawn
// after it (not its next one) passes through. Walked from the last segment back, so the part drawn on top is
// the one kept; the kept segments pass through each cell of the track once, so what is drawn follows the
// track's pixels, not the number of laps lying over each other.
// The walk's cost is the track's length in cells, 4 times more a level: past `most_cells` (the
// segments' cells, Σ (|dx| + |dy|) / cell, and one a segment) none is hidden and the result is
// empty. Close levels, where that happens on a long track, show a small cut of it whose laps no
// longer lie within a pixel of each other, so drawing all of it costs little.
inline constexpr double kCoverCellPx = 0.5;  // a cell, in the level's pixels
inline constexpr int kCoverReach = 1;        // a kept segment covers the cells this near to its own
inline constexpr double kCoverMostCells = 262144;
std::vector<char> hidden_segments(const std::vector<std::uint32_t>& level,
                                  const std::vector<std::array<double, 2>>& unit, double cell,
                                  double most_cells = kCoverMostCells);

// The levels of one track, each made the first time it is asked for.
struct TrackLevels {
    std::vector<double> weight;
    std::array<std::vector<std::uint32_t>, kTrackLevels> lists;  // ascending point indices
    std::array<bool, kTrackLevels> made{};
    std::array<std::vector<char>, kTrackLevels> hidden_lists;  // by the level's segment
    std::array<bool, kTrackLevels> hidden_made{};
    // What the weights were made for.
    std::uint64_t generation = 0;
    std::size_t count = 0;
    std::vector<std::uint32_t> forced;
    bool valid = false;

    // Weighs the track again when it or its forced points changed.
    void prepare(const std::vector<std::array<double, 2>>& unit, std::uint64_t generation,
                 std::vector<std::uint32_t> forced);
    const std::vector<std::uint32_t>& level(int level);
    // The level's hidden segments (`hidden_segments` at a cell of `kCoverCellPx` of its pixels;
    // empty for none).
    const std::vector<char>& hidden(int level, const std::vector<std::array<double, 2>>& unit);
};

// A stretch of track points [first, last] drawn as one line, with the caller's tag (its colour).
struct Stretch {
    std::size_t first = 0, last = 0;
    int tag = 0;
};
// Screen = offset + unit × scale, for the Mercator units of a view.
struct UnitToScreen {
    double scale = 1.0, ox = 0.0, oy = 0.0;
    std::array<float, 2> operator()(const std::array<double, 2>& u) const {
        return {static_cast<float>(ox + u[0] * scale), static_cast<float>(oy + u[1] * scale)};
    }
};
// The polylines drawn: the points of polyline k are indices[starts[k], end(k)).
struct TrackCut {
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> starts;
    std::vector<int> tags;
    std::size_t size() const { return tags.size(); }
    std::size_t end(std::size_t k) const { return k + 1 < starts.size() ? starts[k + 1] : indices.size(); }
    void clear() { indices.clear(), starts.clear(), tags.clear(); }
};
// The level's points of each stretch (its two ends always), the segments that reach `box`
// (x0, y0, x1, y1 on the screen) kept with one more each side, so that every corner inside the
// box joins as in the whole line. The level's segments `hidden` marks (none when empty) are left
// out. Appended to `out`.
void cut_stretches(const std::vector<std::uint32_t>& level, const std::vector<std::array<double, 2>>& unit,
                   const std::vector<Stretch>& stretches, const UnitToScreen& to_screen,
                   std::array<float, 4> box, TrackCut& out, const std::vector<char>& hidden = {});

}  // namespace map::window

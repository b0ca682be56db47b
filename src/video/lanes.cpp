/*
 * Carries the decoding state of compared laps from one frame to the next and works out their
 * common timing and tile layout. `sync_lanes` comes first in a frame: it rebuilds the lanes from
 * the descriptors and sets the positions that `lane_frame_time`, `lane_finished` and `lane_label`
 * then read. The layout is separate and needs no lane: `choose_grid` picks the columns and rows,
 * and `tile_place` turns that grid into one picture's rectangle.
 */
#include "video/lanes.hpp"

#include <algorithm>
#include <cmath>

#include "system/lang.hpp"

namespace video::window {

// The strict comparison also refuses an empty segment and one with a NaN bound, so callers may
// clamp to the bounds or subtract them.
bool valid_segment(const std::optional<Segment>& s) {
    return s && s->second > s->first;
}

void sync_lanes(std::vector<VideoLane>& lanes, const std::vector<LaneDescriptor>& descriptors) {
    std::vector<VideoLane> old = std::move(lanes);
    lanes.clear();
    std::vector<std::optional<VideoLane>> slots(descriptors.size());
    // All keys are matched before any file is. In a single pass, a new descriptor early in the
    // list could take the player of a lane whose own key comes later, when both show the same
    // file.
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        auto it = std::find_if(old.begin(), old.end(),
                               [&](const VideoLane& l) { return l.key == descriptors[i].key; });
        if (it == old.end()) continue;
        slots[i] = std::move(*it);
        // A lane is taken out once used, so two descriptors with the same key or file cannot share
        // one player.
        old.erase(it);
    }
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        if (slots[i]) continue;
        const LaneDescriptor& d = descriptors[i];
        VideoLane n;
        n.link = d.link;
        n.key = d.key;
        auto it = std::find_if(old.begin(), old.end(), [&](const VideoLane& l) {
            return std::filesystem::path(l.link.path) == std::filesystem::path(d.link.path);
        });
        if (it != old.end()) {
            // Only the player and the state of its opening move over; segment, label, colour and
            // position come from the descriptor below. Lanes still in `old` at the end are
            // destroyed with their players.
            n.player = std::move(it->player);
            n.pending_open = std::move(it->pending_open);
            n.open_error = std::move(it->open_error);
            n.opened_path = std::move(it->opened_path);
            old.erase(it);
        }
        slots[i] = std::move(n);
    }
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        VideoLane& l = *slots[i];
        const LaneDescriptor& d = descriptors[i];
        // A key may come to stand for another file (a compared file taken out renumbers the
        // others): the lane follows the descriptor's video, reopened when its path changed.
        l.link = d.link;
        l.segment = d.segment;
        l.label = d.label;
        l.colour = d.colour;
        l.position =
            valid_segment(d.segment) ? std::clamp(d.wanted, d.segment->first, d.segment->second) : d.wanted;
        lanes.push_back(std::move(l));
    }
}

// Example: valid segments of 62.1 s and 64.8 s give 64.8, however long the videos are. Durations
// count only when no lane has a valid segment.
std::optional<double> lanes_length(const std::vector<VideoLane>& lanes) {
    std::optional<double> segment, duration;
    for (const VideoLane& l : lanes) {
        if (valid_segment(l.segment))
            segment = std::max(segment.value_or(0.0), l.segment->second - l.segment->first);
        if (l.player && l.player->duration_s > 0.0)
            duration = std::max(duration.value_or(0.0), l.player->duration_s);
    }
    return segment ? segment : duration;
}

std::optional<double> lane_frame_time(const std::vector<VideoLane>& lanes, double cursor) {
    // Example: a picture at 105.2 s in a lane at position 105.3 with the cursor at 5.3 has a shift
    // of 100, so the result is 5.2 s.
    for (const VideoLane& l : lanes)
        if (l.player && l.player->current()) return l.player->current()->time_s - (l.position - cursor);
    return std::nullopt;
}

// A failed opening counts as finished, and a valid segment decides alone, without the file's
// duration. The 0.05 s margin accepts a position that stops just short of the end.
bool lane_finished(const VideoLane& l) {
    if (l.open_error) return true;
    if (valid_segment(l.segment)) return l.position >= l.segment->second - 0.05;
    return l.player && l.player->duration_s > 0.0 && l.position >= l.player->duration_s - 0.05;
}

// Tries every column count and keeps the largest picture area. Two 16:9 lanes in 1600 × 900: one
// column leaves 434 points of height, so a width of about 772; two columns give a width of 800 and
// win.
Grid choose_grid(std::size_t lanes, float w, float h, float aspect) {
    Grid best;
    double best_score = -1.0;
    for (std::size_t c = 1; c <= std::max<std::size_t>(lanes, 1); ++c) {
        const std::size_t r = (lanes + c - 1) / c;
        const double by_width = w / static_cast<double>(c);
        const double by_height = (h / static_cast<double>(std::max<std::size_t>(r, 1)) - 16.0) * aspect;
        double width = by_height < by_width ? by_height : by_width;
        width = std::max(width, 0.0);
        const double score = width * width / aspect;
        // The first candidate is always taken, so `best` is set even when every area is zero; the
        // small margin keeps the fewer columns on a tie.
        if (c == 1 || score > best_score + 0.001) {
            best = {c, std::max<std::size_t>(r, 1)};
            best_score = score;
        }
    }
    return best;
}

TilePlace tile_place(const Grid& g, std::size_t lanes, std::size_t k, float w, float h, float aspect) {
    const float cw = w / static_cast<float>(g.columns), ch = h / static_cast<float>(g.rows);
    const float hp = std::max(ch - 16.0f, 16.0f);
    float ph = std::min(cw / aspect, hp);
    if (std::isnan(ph)) ph = cw / aspect;
    ph = std::max(ph, 0.01f);
    const float pw = aspect * ph;
    const std::size_t col = k % g.columns, row = k / g.columns;
    // Centres a last row that is not full: three lanes in a 2 × 2 grid leave one empty cell, so
    // that row moves right by half a cell. The unsigned subtraction needs `lanes` to be at most
    // columns × rows, which `choose_grid` ensures.
    const float shift = row + 1 == g.rows ? static_cast<float>(g.columns * g.rows - lanes) * cw / 2.0f : 0.0f;
    const float cx = static_cast<float>(col) * cw + shift, cy = static_cast<float>(row) * ch;
    return {cx + (cw - pw) / 2.0f, cy + 16.0f + hp / 2.0f - ph / 2.0f, pw, ph};
}

std::string lane_label(const VideoLane& lane, bool playing) {
    if (playing && lane_finished(lane)) return lane.label + " \u00b7 " + sys::tr("fin du tour", "end of lap");
    return lane.label;
}

}  // namespace video::window

#pragma once
// Compared laps side by side in the video window: one lane per lap with its own player, kept
// from frame to frame by key and then by file, and the grid of their tiles.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recording/video_link.hpp"
#include "system/lang.hpp"
#include "video/opening.hpp"
#include "video/player.hpp"

namespace video::window {

using Segment = std::pair<double, double>;  // a lap's start and end in its video's time

// The application's description of one compared lap with a video, every frame.
struct LaneDescriptor {
    VideoLink link;
    std::optional<Segment> segment;
    std::string key;
    std::string label;
    double wanted = 0.0;  // the video time to show now
    std::uint32_t colour = 0xffffffff;
};

struct VideoLane {
    VideoLink link;
    std::optional<Segment> segment;
    std::unique_ptr<video::player::VideoPlayer> player;
    std::optional<video::player::PendingOpen> pending_open;
    std::string key;
    std::string label;
    std::optional<sys::Bilingual> open_error;  // read in the language in force
    std::optional<std::filesystem::path> opened_path;
    double position = 0.0;
    std::uint32_t colour = 0xffffffff;
};

bool valid_segment(const std::optional<Segment>& s);
// Rebuilds `lanes` from the descriptors: a lane of the same key kept, else the decoding state of
// a lane of the same file moved over; the rest dropped. Every lane takes its descriptor's video.
void sync_lanes(std::vector<VideoLane>& lanes, const std::vector<LaneDescriptor>& descriptors);
// A lane at its lap's end (or failed), as the loop and the tile's mark see it.
bool lane_finished(const VideoLane& lane);
// With lanes the transport reads the compared laps' own time, the cursor's: the longest valid
// segment (else the longest duration of a lane's player), none without either.
std::optional<double> lanes_length(const std::vector<VideoLane>& lanes);
// The first lane's picture on the cursor's time: its time less the lane's shift from the cursor
// (position − cursor); none until a lane shows one.
std::optional<double> lane_frame_time(const std::vector<VideoLane>& lanes, double cursor);

// The columns and rows of the grid for `lanes` tiles of aspect `aspect` in an area w × h (16
// points above each picture for its label), and the picture size of a tile.
struct Grid {
    std::size_t columns = 1, rows = 1;
};
Grid choose_grid(std::size_t lanes, float w, float h, float aspect);
struct TilePlace {
    float x = 0, y = 0;  // picture's top-left corner, relative to the area
    float width = 0, height = 0;
};
// Where lane k's picture sits; the last row, when not full, centred.
TilePlace tile_place(const Grid& g, std::size_t lanes, std::size_t k, float w, float h, float aspect);
// "label", or "label · fin du tour" when playing and the lane is at its end.
std::string lane_label(const VideoLane& lane, bool playing);

}  // namespace video::window

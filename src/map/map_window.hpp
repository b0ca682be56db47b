#pragma once
// The GPS map window of a panel: its GPS track, the channels it shows, its colouring, the car at
// the cursor, the placement of gate and split lines, and the rules of the view (fit, follow,
// highlight). Window-free; the drawing is in map_view.
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/corners.hpp"
#include "map/slippy.hpp"
#include "map/track_levels.hpp"
#include "recording/data.hpp"
#include "records/circuits.hpp"
#include "records/layout_records.hpp"

namespace map::window {

using Rgba8 = std::array<std::uint8_t, 4>;
using LatLon = std::pair<double, double>;  // (latitude, longitude)
using LonLat = std::pair<double, double>;  // (longitude, latitude)

// The track of one latitude/longitude pair: the kept samples in both orders, their times and
// the colour channel's values on them (empty without a colour channel).
struct GpsTrack {
    std::vector<LonLat> points_lonlat;
    std::vector<LatLon> points_latlon;
    std::vector<double> times;
    std::vector<double> color_values;
    // latitude min, max, longitude min, max
    std::array<double, 4> bbox{INFINITY, -INFINITY, INFINITY, -INFINITY};
    bool empty() const { return points_lonlat.empty(); }
};

// A compared lap's car.
struct GhostCar {
    std::optional<double> heading;
    LatLon position{0.0, 0.0};
    Rgba8 color{255, 255, 255, 255};
};

// A compared lap's piece of track.
struct LapTrack {
    std::vector<LonLat> points;
    Rgba8 color{255, 255, 255, 255};
};

struct CarPose {
    double lat = 0.0;
    double lon = 0.0;
    std::optional<double> heading;
};

struct TrackPose {
    std::optional<LonLat> position;
    std::optional<double> heading;
};

// Screen points of the track for a view, thinned to points at least half a pixel apart (the
// indices kept, in order), computed again only when the view or the track changes.
struct ProjectedTrack {
    std::vector<std::array<double, 2>> unit;  // Web-Mercator x, y in [0, 1], per track generation
    std::uint64_t unit_generation = 0;
    std::size_t unit_count = 0;
    std::vector<std::array<float, 2>> points;  // every track point (NaN when not finite)
    std::vector<std::uint32_t> kept;           // indices drawn
    // What they were made for.
    double zoom = NAN, cx = NAN, cy = NAN;
    float x0 = NAN, y0 = NAN, w_ = NAN, h_ = NAN;
    std::uint64_t generation = 0;
    std::size_t count = 0;
};
// A stretch of track drawn in one colour level.
struct ColourRun {
    int level = 0;
    std::size_t first = 0, last = 0;  // inclusive point indices
};
// The main track as drawn (the toolkit's vertices and 16-bit indices, in pieces of fewer than
// 65 536 vertices), kept while the track, the zoom, the colouring, the highlight and the font
// atlas stay: a pan or a resize only moves it.
struct TrackGeometry {
    struct Vertex {
        float x, y, u, v;
        std::uint32_t colour;
    };
    struct Piece {
        std::uint32_t vtx_first = 0, vtx_count = 0, idx_first = 0, idx_count = 0;
    };
    std::vector<Vertex> vertices;  // as long as the longest made; the pieces say what is used
    std::vector<std::uint16_t> indices;
    std::vector<Piece> pieces;
    bool valid = false;
    // What it was made for.
    std::uint64_t generation = 0;
    std::size_t count = 0;
    double zoom = NAN;
    bool coloured = false;
    double lo = NAN, hi = NAN;
    std::optional<std::pair<std::size_t, std::size_t>> highlight;
    std::array<float, 2> white_uv{NAN, NAN};
    std::uintptr_t texture = 0;
    int flags = 0;
    float fringe = NAN;
    // Screen position of the world's origin in the view it was made in (x0 + w/2 − cx, y0 + h/2 − cy).
    double origin_x = NAN, origin_y = NAN;
    // The box the track was cut to, in world pixels (x0, y0, x1, y1): a view inside it moves the
    // kept vertices, one that leaves it has them made again.
    std::array<double, 4> box{NAN, NAN, NAN, NAN};
    // Counts the makings, for what the picture of the track is known by.
    std::uint64_t made = 0;
    // The colour runs, kept while the track and the colour range stay (a zoom does not change them).
    std::vector<ColourRun> runs;
    bool runs_valid = false;
    std::uint64_t runs_generation = 0;
    std::size_t runs_count = 0;
    double runs_lo = NAN, runs_hi = NAN;
};
class TileStore;

struct MapWindow {
    std::uint64_t id = 0;  // numbers each map: salts its widget ids
    bool open = true;
    std::string lat_channel;
    std::string lng_channel;
    bool auto_channels = true;                           // the position pair follows the best candidate
    std::optional<std::array<float, 4>> rect;            // as kept by the window
    std::optional<std::array<float, 4>> requested_rect;  // placement asked for the next drawing
    bool car = true;                                     // silhouette (else a dot)
    std::optional<std::string> slip_channel;
    double slip_sign = 1.0;
    std::optional<std::string> color_channel;
    bool color_auto = true;
    double color_lo = 0.0;
    double color_hi = 1.0;
    double data_lo = 0.0;
    double data_hi = 1.0;
    bool corners = false;
    CornerConfig corner_cfg;
    MapBackground background = MapBackground::Plan;

    // One-frame requests and view state.
    std::optional<std::array<float, 4>> pending_placement;  // x, y, content width, height
    bool maximize_request = false;
    bool fitted = false;
    bool follow_car = false;
    map::slippy::View view;

    // Two-click placement of a gate or a split line.
    bool gate_placing = false;
    bool split_placing = false;
    std::optional<LatLon> gate_first;
    std::optional<LatLon> split_first;
    std::optional<Seg> gate_done;
    std::optional<Seg> split_done;
    // A click on the map away from any placement: the cursor goes to this track sample's time.
    std::optional<double> clicked_time;

    GpsTrack track;           // without its colour values
    bool pair_found = false;  // both position channels exist (else the track is empty for that)
    std::optional<std::uint64_t> channels_seen;  // the channel list the position pair was picked on
    std::uint64_t track_generation = 0;          // counts rebuilds
    ProjectedTrack projected;                    // screen points of the last frame's view
    TrackGeometry geometry;                      // the main track as last drawn
    TrackLevels levels;                          // the track simplified for each zoom level
    std::vector<double> color_values;
    LonLat center{0.0, 0.0};

    // Handed over each frame by the application.
    std::optional<Seg> gate_line;
    std::vector<Seg> split_lines;
    std::vector<GhostCar> ghost_cars;
    std::vector<::CornerMarker> corner_markers;
    std::string corners_key;
    std::vector<LapTrack> compare_tracks;
    std::string compare_key;
    std::optional<std::pair<double, double>> time_span;

    // Tile sources, made on first use (each owns a download worker and its caches).
    std::shared_ptr<TileStore> osm_tiles;
    std::shared_ptr<TileStore> esri_tiles;

    void rebuild_track(const Recording& rec);
    void refresh_auto_channels(const Recording& rec);
    // After the channel list changed: a channel that left the recording leaves the map (the
    // position pair goes back to the automatic choice, the colour and the slip go) and the track is
    // rebuilt from the channels as they are now; the view is fitted again only for a new pair.
    void follow_channels(const Recording& rec);
    TrackPose track_pose(double cursor, const Recording& rec) const;
};

// ---- track ------------------------------------------------------------------------------

// A channel's values (calibrated when it has a unit) on the reference times.
std::vector<double> values_on_times(const Recording& rec, const Channel& c, const std::vector<double>& ref);
GpsTrack build_gps_track(const Recording& rec, const std::string& lat, const std::string& lng,
                         const std::optional<std::string>& color = std::nullopt);

// Index of the sample nearest to t on sorted times (a tie goes to the earlier); 0 for empty.
std::size_t nearest_index(const std::vector<double>& times, double t);

// Why a map shows no track (fewer than two fixes): no such position pair, or too few fixes on it.
// Empty when the track can be drawn.
std::string empty_track_text(const MapWindow& m);
// A map for the best position pair, or, without a usable one, a map without track (its channel
// menu picks another pair and `empty_track_text` says why).
MapWindow open_map(const Recording& rec, std::uint64_t id);

// A map on the named pair with every default.
MapWindow track_with_slip(const Recording& rec, std::uint64_t id, const std::string& lat,
                          const std::string& lng);
// A map for the automatically chosen pair; none without a usable pair.
std::optional<MapWindow> display_track_auto(const Recording& rec, std::uint64_t id);
// A map on the named pair; none when the pair gives fewer than two usable fixes.
std::optional<MapWindow> display_track(const Recording& rec, std::uint64_t id, const std::string& lat,
                                       const std::string& lng);

// The car straight from the channels (the best pair when a name is missing).
std::optional<CarPose> car_pose_at(const Recording& rec, const std::string& lat, const std::string& lng,
                                   const std::optional<std::pair<std::string, double>>& slip, double t);

// ---- view rules -------------------------------------------------------------------------

// The zoom that shows the box in a view of w × h pixels, within [2, 18]; none when the view is
// 1 px or less on a side. The centre is the box's middle.
struct Fit {
    LonLat center;
    double zoom;
};
enum class FitOutcome { Fitted, Wait, Skip };
FitOutcome fit_view(const std::array<double, 4>& bbox, float w, float h, Fit& out);

// Index range [first, end) of the track inside the time span; none when it covers the track.
std::optional<std::pair<std::size_t, std::size_t>> highlight_range(
    const std::vector<double>& times, const std::optional<std::pair<double, double>>& span);

// Escape during a placement, and a click on the map.
void cancel_placements(MapWindow& m);
void place_click(MapWindow& m, LatLon point);
// The banner texts of the placements under way, gate first.
struct Banner {
    std::string text;
    bool gate = true;
};
std::vector<Banner> placement_banners(bool gate_placing, bool gate_first, bool split_placing,
                                      bool split_first);

// The colour range the overlay uses (high > low).
std::pair<double, double> colour_range(const MapWindow& m);
// Whether the track is coloured, given the map and its compared tracks.
bool coloured(const MapWindow& m);

// ---- overlay rules ----------------------------------------------------------------------

Rgba8 ramp_colour(double t);
int colour_level(double value, double lo, double hi);
// Runs of one level along the values; a non-finite value breaks the line.
std::vector<ColourRun> colour_runs(const std::vector<double>& values, double lo, double hi);

// The dashes of the finish line from a to b, clipped to the view rectangle: (start, end) pairs
// of points; even dashes light, odd dashes dark.
struct Dash {
    std::array<float, 2> a, b;
    bool dark = false;
};
std::vector<Dash> finish_dashes(std::array<float, 2> a, std::array<float, 2> b, std::array<float, 4> clip);

// The car silhouette at a screen point: six outline vertices and the windscreen's two ends.
struct CarShape {
    std::array<std::array<float, 2>, 6> outline;
    std::array<std::array<float, 2>, 2> windscreen;
};
CarShape car_shape(std::array<float, 2> at, double heading);

// Nearest track sample (screen distance) to a screen point, within `radius` pixels.
std::optional<std::size_t> nearest_screen_point(const std::vector<std::array<float, 2>>& screen,
                                                std::array<float, 2> at, float radius);

void project_track(ProjectedTrack& out, const std::vector<LonLat>& lonlat, std::uint64_t generation,
                   const map::slippy::Projector& p);
// The track's Web-Mercator units, made once per track generation.
const std::vector<std::array<double, 2>>& track_units(ProjectedTrack& out, const std::vector<LonLat>& lonlat,
                                                      std::uint64_t generation);

// ---- thumbnail ----------------------------------------------------------------------------

std::vector<LatLon> decimate_points(const std::vector<LatLon>& points, std::size_t n);
// Screen points less than `step` px from the last one kept are dropped (the first and the last
// always stay): a car standing in the pits draws no knot of zero-length joins.
std::vector<std::array<float, 2>> thin_polyline(const std::vector<std::array<float, 2>>& pts, float step);

// ---- texts ------------------------------------------------------------------------------

const char* position_source_label(std::uint8_t kind);
std::string automatic_entry_text(const Recording& rec, const std::string& lat_channel);
const char* background_label(MapBackground b);
// A value of the colour legend: no decimal from 100 up, else two; its numbers localised.
std::string legend_value_text(double v);
// The legend's title: the channel and its trimmed unit in parentheses, the channel alone without one.
std::string legend_title(const std::string& channel, const std::string& unit);

// User-Agent of the tile downloads.
std::string user_agent();

}  // namespace map::window

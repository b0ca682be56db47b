/*
 * Keeps the thumbnail's track points and frame countdown in the caller's State, cheap enough to
 * run at each frame.
 */
#include "map/minimap.hpp"

namespace map::minimap {

void refresh_points(State& s, const Recording* rec, const std::string& lat, const std::string& lng) {
    if (!rec) return;
    auto key = std::tuple{rec->source, static_cast<std::uint64_t>(rec->time.size()), lat, lng};
    // The sample count is part of the key, so a recording that grows is decimated again.
    if (s.key == key) return;
    s.points = map::window::decimate_points(map::window::build_gps_track(*rec, lat, lng).points_latlon, 2000);
    s.key = std::move(key);
}

std::optional<int> frame_timer(State& s, bool transparent, Clock::time_point now) {
    if (!transparent || !s.frame_shown) return std::nullopt;
    if (!s.reveal_at) s.reveal_at = now;
    const auto left = std::chrono::milliseconds(1500) -
                      std::chrono::duration_cast<std::chrono::milliseconds>(now - *s.reveal_at);
    if (left.count() < 0) {
        s.frame_shown = false;
        return std::nullopt;
    }
    // At exactly 1500 ms, `left` is 0: the frame still shows and 1 comes back.
    return static_cast<int>(left.count()) + 1;
}

}  // namespace map::minimap

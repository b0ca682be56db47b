/*
 * Turns the view's numbers into short labels and the HUD's readings into speeds, offsets, angles
 * and opacities. The functions keep no state. Readings come from recorded channels first and from
 * motion derived from the track when those are missing.
 */
#include "scene3d/render_texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "recording/channel_at.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace scene3d::splat_window {

std::string time_label(double t) {
    const double s = std::max(std::isfinite(t) ? t : 0.0, 0.0);
    // Rounds to hundredths before splitting, so 59.999 s reads 01:00.00 and not 00:60.00.
    const auto cs = sys::base::saturating_cast<std::int64_t>(std::round(s * 100));
    const std::int64_t minutes = cs / 6000, rest = cs % 6000;
    return sys::i18n::localize_number_text(
        fmt::format("{:02}:{:05.2f}", minutes, static_cast<double>(rest) / 100.0));
}

std::string speed_text(double speed) {
    return "×" + sys::base::plain_number(speed);
}

std::string budget_text(std::size_t budget) {
    switch (budget) {
        case 100000:
            return "100 k";
        case 600000:
            return "600 k";
        case 1000000:
            return "1 M";
        case 0:
            return "tout";
        default:
            return "300 k";
    }
}

std::string scene_label(std::size_t positions, std::size_t file_count, std::size_t budget) {
    // A budget of 0 means no limit. With 450,000 positions from a file of 900,000, a budget of
    // 300,000 gives "300 k / 900 k".
    const std::size_t shown = budget != 0 && budget < positions ? budget : positions;
    return fmt::format("{} k / {} k", shown / 1000, file_count / 1000);
}

std::string mesh_label(std::size_t indices, std::size_t textures) {
    // Thousands only once they say more than the count.
    const std::size_t tris = indices / 3;
    if (tris < 10000) return fmt::format("{} tris — {} tex", tris, textures);
    return fmt::format("{} k tris — {} tex", tris / 1000, textures);
}

std::string fps_text(double fps) {
    return fmt::format(fmt::runtime(sys::tr("{:.0f} img/s", "{:.0f} fps")), std::isfinite(fps) ? fps : 0.0);
}

std::string rec_text(double seconds) {
    const auto s = sys::base::saturating_cast<std::int64_t>(std::floor(std::max(seconds, 0.0)));
    // Minutes do not roll over into hours: 3725 s reads "REC 62:05".
    return fmt::format("REC {:02}:{:02}", s / 60, s % 60);
}

std::string measured_text(double d) {
    return sys::i18n::localize_number_text(fmt::format("{} {:.2f} m — {}", sys::tr("mesuré :", "measured:"),
                                                       d, sys::tr("distance réelle :", "real distance:")));
}

double hud_speed_kmh(const Recording& rec, const ReplayTrack& track, double t) {
    std::optional<double> v = recording::value_at(rec, "gps_speed_kmh", t);
    if (!v) v = recording::value_at(rec, "fus_speed_kmh", t);
    // This channel is taken as m/s: 10 becomes 36 km/h. A recorded 0 counts as a value and ends
    // the search.
    if (!v)
        if (auto ms = recording::value_at(rec, "GPS_Speed", t)) v = *ms * 3.6;
    if (!v)
        if (auto m = track_motion_at(track, t)) v = m->speed * 3.6;
    return std::max(v.value_or(0.0), 0.0);
}

std::optional<std::array<double, 2>> hud_accel(const Recording& rec, const ReplayTrack& track, double t) {
    const auto lon = recording::value_at(rec, "fus_glon", t), lat = recording::value_at(rec, "fus_glat", t);
    // Both channels or neither, so the pair never mixes two sources.
    if (lon && lat) return std::array<double, 2>{*lon, *lat};
    if (auto m = track_motion_at(track, t)) return std::array<double, 2>{m->longitudinal, m->lateral};
    return std::nullopt;
}

std::array<double, 2> gg_offset(const std::array<double, 2>& a) {
    double x = 36 * a[1], y = -36 * a[0];
    const double len = std::hypot(x, y);
    // Shortens both components by one factor, keeping the direction: {2, 0} gives y = -72, pulled
    // back to -55.8. The test also rules out dividing by zero.
    if (len > 55.8) x *= 55.8 / len, y *= 55.8 / len;
    return {x, y};
}

std::uint8_t trail_alpha(int k) {
    // Fades from 90 at k = 0 through 45 at 8 to 0 from 16 on.
    const double a = std::min(255.0, std::max(0.0, 90.0 * (1.0 - k / 16.0)));
    return static_cast<std::uint8_t>(a);
}

double dial_angle_deg(double kmh) {
    // 0 km/h is 135 degrees, 120 is 270, and 240 or more stops at 405.
    return 135.0 + 270.0 * std::clamp(kmh / 240.0, 0.0, 1.0);
}

}  // namespace scene3d::splat_window

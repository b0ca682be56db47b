/*
 * Rules that work on recordings, laps, settings and folder entries without drawing anything. Most
 * take their input by const reference and return a fresh result, while append_status edits the
 * caller's status slot in place. Missing data gives an empty list, an empty optional, NaN or a
 * default value. The channel-based rules look a channel up first, then walk its samples.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "analysis/corners.hpp"
#include "analysis/gps_accel.hpp"
#include "app/regles.hpp"
#include "app/track/fenetre_circuits.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/lang.hpp"

namespace app {

void append_status(std::optional<std::string>& status, bool& warning, std::string text, bool warn) {
    // An empty slot takes the new message's flag outright, so a warning left from an earlier text
    // is dropped; a joined text keeps any warning it had.
    if (!status || status->empty()) {
        status = std::move(text);
        warning = warn;
        return;
    }
    *status += " \u00b7 ";
    *status += text;
    warning = warning || warn;
}

// Missing entries keep the default and surplus ones are ignored: {80, 20} gives {80, 300, 300,
// 300}.
std::array<float, 4> analyse_column_widths(const std::vector<float>& stored) {
    std::array<float, 4> out{300.0f, 300.0f, 300.0f, 300.0f};
    for (std::size_t i = 0; i < out.size() && i < stored.size(); ++i)
        if (std::isfinite(stored[i]) && stored[i] >= 60.0f) out[i] = stored[i];
    return out;
}

std::vector<Channel> alias_channels_for(const Recording& rec, const std::vector<AliasConfig>& aliases) {
    std::vector<Channel> made;
    for (const AliasConfig& a : aliases) {
        const std::string target(sys::base::trim(a.target));
        if (target.empty()) continue;
        if (recording::data::channel_index_exact(rec, target)) continue;
        // The recording is not changed here, so a name made by an earlier alias has to be looked
        // for in `made` as well; the first alias wins.
        if (std::any_of(made.begin(), made.end(), [&](const Channel& c) { return c.name == target; }))
            continue;
        // Candidates are tried in order and the first one present in the recording is used. With
        // scale 1.8 and offset 32, a sample of 100 becomes 212. An alias with no candidate present
        // makes no channel.
        for (const AliasCandidate& cand : a.candidates) {
            auto src = recording::data::channel_index_exact(rec, cand.channel);
            if (!src) continue;
            const Channel& s = rec.channels[*src];
            Channel c;
            c.name = target;
            c.values.reserve(s.values.size());
            for (double v : s.values) c.values.push_back(v * cand.scale + cand.offset);
            c.times = s.times;
            made.push_back(std::move(c));
            break;
        }
    }
    return made;
}

std::vector<double> lap_top_speeds(const Recording& rec, const std::vector<Lap>& laps) {
    if (laps.empty()) return {};
    std::optional<std::size_t> idx;
    for (const char* name : {"gps_speed_kmh", "fus_speed_kmh", "speed_kmh"})
        if ((idx = recording::data::channel_index(rec, name))) break;
    if (!idx) return {};
    const Channel& c = rec.channels[*idx];
    const std::vector<double>& t = rec.times_of(c);
    // Times and values may differ in length; only the indices both have are read.
    const std::size_t n = std::min(t.size(), c.values.size());
    std::vector<double> out;
    out.reserve(laps.size());
    for (const Lap& lap : laps) {
        // The binary searches need ascending times. Both lap ends are included, so a sample
        // exactly on a boundary counts for the two laps sharing it. Searching the end from `lo`
        // keeps `hi` from falling before it.
        auto lo = std::lower_bound(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n), lap.start);
        auto hi = std::upper_bound(lo, t.begin() + static_cast<std::ptrdiff_t>(n), lap.end);
        double best = std::numeric_limits<double>::quiet_NaN();
        for (auto it = lo; it != hi; ++it) {
            double v = c.values[static_cast<std::size_t>(it - t.begin())];
            if (c.cal) v = v * c.cal->scale + c.cal->offset;
            // Comparisons with NaN are false, so the isnan test is what lets the first finite
            // sample in.
            if (std::isfinite(v) && (std::isnan(best) || v > best)) best = v;
        }
        out.push_back(best);
    }
    return out;
}

std::optional<std::size_t> recognise_circuit(const Recording& rec,
                                             const records::circuits::Library& library) {
    auto pair = analysis::gps_accel::best_position_indices(rec);
    if (!pair) return std::nullopt;
    // Latitude and longitude logged on their own times are read at the same instants.
    const circuits_ui::PairedSeries s = circuits_ui::paired_on_common_time(rec, pair->first, pair->second);
    double sum_lat = 0.0, sum_lng = 0.0;
    std::size_t count = 0;
    for (const auto& [lat, lng] : s.values) {
        if (!std::isfinite(lat) || !std::isfinite(lng)) continue;
        // A pair of exact zeros is treated as no position; counting it would pull the mean towards
        // 0, 0.
        if (lat == 0.0 && lng == 0.0) continue;
        sum_lat += lat;
        sum_lng += lng;
        ++count;
    }
    if (count == 0) return std::nullopt;
    const double mlat = sum_lat / static_cast<double>(count), mlng = sum_lng / static_cast<double>(count);
    for (std::size_t i = 0; i < library.circuits.size(); ++i) {
        const auto& b = library.circuits[i].bbox;
        // The box is ordered lowest latitude, highest latitude, lowest longitude, highest
        // longitude, edges included. Where boxes overlap, library order decides.
        if (mlat >= b[0] && mlat <= b[1] && mlng >= b[2] && mlng <= b[3]) return i;
    }
    return std::nullopt;
}

std::string circuit_applied_text(std::string_view name, bool finish, std::size_t splits, bool georef) {
    using sys::tr;
    std::vector<std::string> parts;
    if (finish) parts.emplace_back(tr("ligne d'arrivée", "finish line"));
    if (splits > 0)
        parts.push_back(
            std::to_string(splits) + " " +
            (splits == 1 ? tr("ligne de split", "split line") : tr("lignes de split", "split lines")));
    if (georef) parts.emplace_back(tr("recalage de la trace", "track georeference"));
    std::string what;
    for (std::size_t i = 0; i < parts.size(); ++i) what += (i == 0 ? "" : ", ") + parts[i];
    const std::string n(name);
    // The format string depends on the language at run time, hence fmt::runtime; both translations
    // must keep the same placeholders in the same order.
    if (what.empty())
        return fmt::format(
            fmt::runtime(tr("Circuit reconnu : {}. Rien à appliquer (ni ligne d'arrivée ni split).",
                            "Circuit recognised: {}. Nothing to apply (no finish line or split).")),
            n);
    return fmt::format(
        fmt::runtime(tr("Circuit reconnu : {}. Appliqué : {}.", "Circuit recognised: {}. Applied: {}.")), n,
        what);
}

std::string proposed_save_name(const std::string& source) {
    const std::filesystem::path p(source);
    // Only the last extension goes: "run.a.csv" gives "run.a.qrn". A path ending in a separator
    // has no file name and falls back to "capture".
    std::string stem = p.filename().empty() ? std::string() : p.stem().string();
    if (stem.empty() || stem == "." || stem == ".." || !sys::base::valid_utf8(stem)) stem = "capture";
    return stem + ".qrn";
}

LapConfig kept_laps_config(const SegmentedRecording& seg) {
    LapConfig cfg;
    cfg.min_lap_s = 0.0;
    std::vector<SegmentSpan> spans = seg.spans;
    std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
    // Starts at 1 because the earliest span begins the recording and is not a join: offsets 0, 90
    // and 185 give cuts at 90 and 185.
    for (std::size_t i = 1; i < spans.size(); ++i) cfg.manual.push_back(spans[i].offset);
    return cfg;
}

std::vector<FolderEntry> list_folder(const std::string& folder, const std::vector<std::string>& extensions) {
    std::vector<FolderEntry> dirs, files;
    std::error_code ec;
    // Errors go to `ec` instead of being thrown: an unreadable folder gives an empty list, and a
    // failure midway keeps the entries read so far.
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || !sys::base::valid_utf8(name)) continue;
        // A separate error code, since `ec` ends the loop: an entry whose type cannot be read is
        // handled as a file.
        std::error_code tec;
        if (it->is_directory(tec)) {
            dirs.push_back({name, true});
            continue;
        }
        if (!extensions.empty()) {
            const std::string ext = it->path().extension().string();
            // The dot is removed and the case lowered, so ".CSV" is looked up as "csv";
            // `extensions` must hold lower-case names without a dot.
            const std::string lower = ext.empty() ? ext : sys::binio::ascii_lower(ext.substr(1));
            if (std::find(extensions.begin(), extensions.end(), lower) == extensions.end()) continue;
        }
        files.push_back({name, false});
    }
    auto by_name = [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; };
    std::sort(dirs.begin(), dirs.end(), by_name);
    std::sort(files.begin(), files.end(), by_name);
    dirs.insert(dirs.end(), files.begin(), files.end());
    return dirs;
}

}  // namespace app

namespace app::canaux_calcules {

// Integrates speed over time when a speed channel has at least two samples, else sums the
// distances between successive GPS points. Both results start at 0 and have one distance per time.
std::optional<std::pair<std::vector<double>, std::vector<double>>> compute_distance(const Recording& rec) {
    if (auto speed = analysis::corners::speed_channel_kmh(rec); speed && speed->times.size() >= 2) {
        std::vector<double> d(speed->times.size(), 0.0);
        for (std::size_t i = 1; i < d.size(); ++i) {
            const double dt = speed->times[i] - speed->times[i - 1];
            // Mean of the two speeds, turned from km/h into m/s: 36 then 72 km/h over 0.5 s is 15
            // m/s, so 7.5 m.
            const double v = 0.5 * (speed->kmh[i] + speed->kmh[i - 1]) / 3.6;
            // A step with no forward time or a non-finite speed adds nothing, otherwise one NaN
            // would spread to every later distance.
            d[i] = d[i - 1] + (dt > 0.0 && std::isfinite(v) ? v * dt : 0.0);
        }
        return std::pair{std::move(speed->times), std::move(d)};
    }
    auto [lat, lng] = analysis::gps_accel::best_position_channels(rec);
    TrackPoints track = analysis::laps::gps_track(rec, lat, lng);
    if (track.points.size() < 2) return std::nullopt;
    constexpr double R = 6371000.0, RAD = 3.14159265358979323846 / 180.0;
    std::vector<double> d(track.points.size(), 0.0);
    for (std::size_t i = 1; i < d.size(); ++i) {
        const auto [la0, lo0] = track.points[i - 1];
        const auto [la1, lo1] = track.points[i];
        const double dlat = (la1 - la0) * RAD, dlon = (lo1 - lo0) * RAD;
        // Haversine formula on a sphere of radius R metres: 0.001 degree of latitude is about
        // 111.2 m.
        const double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
                         std::cos(la0 * RAD) * std::cos(la1 * RAD) * std::sin(dlon / 2) * std::sin(dlon / 2);
        // Rounding can push the root just above 1, where asin returns NaN.
        d[i] = d[i - 1] + 2.0 * R * std::asin(std::min(1.0, std::sqrt(a)));
    }
    return std::pair{std::move(track.times), std::move(d)};
}

}  // namespace app::canaux_calcules

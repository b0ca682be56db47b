/*
 * Finds, adds, replaces and removes channels in a Recording by name, and derives a sample rate, a
 * default studio page and display-unit copies from it. Lookups return positions in `rec.channels`,
 * so an index must not be kept across a call that erases channels. The page builder goes through
 * the same lookups, which lets source-prefixed channels fill its gauges. Computed channels carry
 * `is_virtual`, and the replacing functions touch no others.
 */
#include "recording/data.hpp"

#include <algorithm>
#include <cmath>

#include "records/studio_pages.hpp"
#include "system/lang.hpp"

namespace recording::data {

std::optional<std::size_t> channel_index_exact(const Recording& rec, std::string_view name) {
    for (std::size_t i = 0; i < rec.channels.size(); ++i)
        if (rec.channels[i].name == name) return i;
    return std::nullopt;
}

std::optional<std::size_t> channel_index(const Recording& rec, std::string_view name) {
    if (auto i = channel_index_exact(rec, name)) return i;
    for (std::size_t i = 0; i < rec.channels.size(); ++i) {
        std::string_view n = rec.channels[i].name;
        // The strict size test keeps the subtraction from wrapping below zero. For "gps_speed_kmh"
        // in "GoPro:gps_speed_kmh", 19 - 13 - 1 = 5 is the colon's position.
        if (n.size() > name.size() && n.ends_with(name) && n[n.size() - name.size() - 1] == ':') return i;
    }
    return std::nullopt;
}

std::optional<std::string> channel_name_if_present(const Recording& rec, std::string_view name) {
    if (auto i = channel_index(rec, name)) return rec.channels[*i].name;
    return std::nullopt;
}

void upsert_channel(Recording& rec, std::string_view name, std::vector<double> values,
                    std::optional<std::vector<double>> times, std::string_view unit) {
    for (Channel& c : rec.channels) {
        // A channel read from a file keeps its data even under the same name. The computed one is
        // then appended after it, and lookups by that name still return the file's channel, being
        // first.
        if (c.is_virtual && c.name == name) {
            c.values = std::move(values);
            c.times = std::move(times);
            // An existing calibration wins over `unit`, so recomputing a channel does not reset
            // its scale or unit.
            if (!c.cal && !unit.empty()) c.cal = ChannelCal{1.0, 0.0, std::string(unit)};
            return;
        }
    }
    Channel c;
    c.name = std::string(name);
    c.values = std::move(values);
    c.times = std::move(times);
    if (!unit.empty()) c.cal = ChannelCal{1.0, 0.0, std::string(unit)};
    c.is_virtual = true;
    rec.channels.push_back(std::move(c));
}

void replace_fused_channels(Recording& rec, std::vector<Channel> channels) {
    // Erasing comes first, since the new channels may bear the same prefix and would be removed
    // too. File channels named "fused_" stay.
    std::erase_if(rec.channels,
                  [](const Channel& c) { return c.is_virtual && c.name.starts_with("fused_"); });
    for (Channel& c : channels) {
        c.is_virtual = true;
        rec.channels.push_back(std::move(c));
    }
}

// Compares exact names, without the source prefix rule, and removes file and computed channels
// alike.
void remove_channels_named(std::vector<Channel>& channels, const std::vector<std::string>& names) {
    std::erase_if(channels, [&](const Channel& c) {
        return std::find(names.begin(), names.end(), c.name) != names.end();
    });
}

double channel_rate_hz(const Recording& rec, const Channel& channel) {
    const std::vector<double>& t = rec.times_of(channel);
    const std::size_t n = t.size();
    if (n < 2) return 0.0;
    const std::size_t m = std::min<std::size_t>(n - 1, 129);
    // Centres the window of m steps among the n - 1 available. With n = 1000, m = 129 and s = 435,
    // so the last time read is t[564].
    const std::size_t s = (n - m - 1) / 2;
    double steps[129];
    std::size_t k = 0;
    for (std::size_t i = s; i < s + m; ++i) {
        double d = t[i + 1] - t[i];
        // Repeated or backward times are left out, so k may end below m, or at 0 when no step is
        // usable.
        if (d > 0) steps[k++] = d;  // NaN fails the test too
    }
    if (k == 0) return 0.0;
    std::sort(steps, steps + k);
    // With an even k this is the upper of the two middle steps. Steps 0.01, 0.01 and 0.5 give
    // 0.01, hence 100 Hz despite the gap.
    double step = steps[k / 2];
    return step > 0 ? 1.0 / step : 0.0;
}

namespace {

// Order in `names` is the preference. The result is the channel's full name, which may carry a
// source prefix that the candidate lacks.
std::optional<std::string> first_found(const Recording* rec, std::initializer_list<const char*> names) {
    if (!rec) return std::nullopt;
    for (const char* n : names)
        if (auto i = channel_index(*rec, n)) return rec->channels[*i].name;
    return std::nullopt;
}

}  // namespace

records::studio::MiseEnPage default_channels(const Recording* rec) {
    using namespace records::studio;
    MiseEnPage page;
    page.elements.push_back({{0.0f, 0.0f, 1.0f, 1.0f}, ContenuVideo{0.0f, 0.0f, 100.0f}});

    ContenuCompteur speed;
    // The speed gauge is placed even without a matching channel or recording, whereas the engine
    // speed gauge below needs a match.
    speed.canal = first_found(rec, {"gps_speed_kmh", "fus_speed_kmh", "speed_kmh", "GoPro:gps_speed_kmh"})
                      .value_or("gps_speed_kmh");
    speed.style = StyleCompteur::Analogique;
    speed.libelle = sys::tr("Vitesse", "Speed");
    speed.min = 0.0;
    speed.decimales = 0;
    page.elements.push_back({{0.02f, 0.6144445f, 0.2f, 0.35555556f}, speed});

    if (auto rpm = first_found(rec, {"rpm", "RPM", "engine_rpm", "nmot", "n_mot", "RPM_VIDEO"})) {
        ContenuCompteur c;
        c.canal = *rpm;
        c.style = StyleCompteur::Numerique;
        c.libelle = sys::tr("Régime", "Engine speed");
        c.decimales = 0;
        page.elements.push_back({{0.24f, 0.85f, 0.14f, 0.12f}, c});
    }

    ContenuGg gg{"gps_a_lat", "gps_a_long", 1.5};
    if (rec) {
        const std::pair<const char*, const char*> pairs[] = {
            {"fus_glat", "fus_glon"}, {"gps_a_lat", "gps_a_long"}, {"acc_y", "acc_x"}};
        for (auto [lat, lon] : pairs) {
            auto a = channel_index(*rec, lat);
            auto b = channel_index(*rec, lon);
            // Both axes must exist for a pair to be taken, so the two never mix sources from
            // different pairs. Without a full pair, the names set above remain.
            if (a && b) {
                gg.lateral = rec->channels[*a].name;
                gg.longitudinal = rec->channels[*b].name;
                break;
            }
        }
    }
    const float right = std::nextafter(0.78f, 1.0f);
    page.elements.push_back({{right, 0.6144445f, 0.2f, 0.35555556f}, gg});
    page.elements.push_back({{right, 0.03f, 0.2f, 0.35555556f}, ContenuPlan{}});
    return page;
}

}  // namespace recording::data

std::pair<std::vector<double>, std::vector<double>> Recording::copy_channel_series(const Recording& rec,
                                                                                   std::size_t index) {
    const Channel& c = rec.channels[index];
    std::vector<double> values = c.values;
    // Only the copy is scaled and the recording keeps its raw values. With scale 3.6 and offset 0,
    // a raw 10 comes out as 36, and NaN stays NaN.
    if (c.cal)
        for (double& v : values) v = v * c.cal->scale + c.cal->offset;
    return {rec.times_of(c), std::move(values)};
}

// Computed-channel commands of the Channels menu, the palette and the vehicle profile window.
// Each stores program-made channels (a second run replaces them) and never one that a channel
// of the file under the same name would hide: such a channel is left out and the message says so.
#include <fmt/format.h>

#include <algorithm>

#include "analysis/delta.hpp"
#include "analysis/gps_accel.hpp"
#include "analysis/vchan.hpp"
#include "analysis/vehicle.hpp"
#include "app/channels/regime_son.hpp"
#include "app/mod.hpp"
#include "app/regles.hpp"
#include "gnss/apply.hpp"
#include "system/base.hpp"

namespace app {

using sys::tr;

namespace {

// The text starts with a space so that it can follow another sentence; callers that show it alone
// trim it. No names give an empty text, so it can be appended without a test.
std::string kept_file_channels_text(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    std::string joined;
    for (const std::string& n : names) joined += (joined.empty() ? "" : ", ") + n;
    return fmt::format(fmt::runtime(tr(" Canaux du fichier gardés, non calculés : {}.",
                                       " File channels kept, not computed: {}.")),
                       joined);
}

// One computed channel to store.
struct Computed {
    std::string name;
    std::vector<double> values;
    // Without times of its own, the channel goes on the recording's common times.
    std::optional<std::vector<double>> times;
    std::string unit;
};

// Stores the channels the file does not already hold under their names; returns the names left
// out. The curves follow their channel names and the formulas are evaluated again.
std::vector<std::string> store_computed(App& app, std::vector<Computed> channels,
                                        const std::vector<std::string>& drop = {}) {
    // The whole batch goes through one change_channels call: old channels are dropped, new ones
    // stored and formulas evaluated before the change ends.
    std::vector<std::string> left_out;
    app.change_channels([&](Recording& rec) {
        // Computed channels that these replace; a file's channel of the name stays.
        std::erase_if(rec.channels, [&](const Channel& c) {
            // All three conditions are needed: a channel read from the file or one with a formula
            // stays, even when its name is listed in `drop`.
            return c.is_virtual && !c.formula && std::find(drop.begin(), drop.end(), c.name) != drop.end();
        });
        for (Computed& c : channels) {
            // Tested for each channel on its own, so one hidden name does not keep the rest of the
            // batch from being stored.
            if (computed_channel_hidden(rec, c.name)) {
                left_out.push_back(c.name);
                continue;
            }
            recording::data::upsert_channel(rec, c.name, std::move(c.values), std::move(c.times), c.unit);
        }
        // After the loop, so a formula can read any channel of the batch, whatever their order.
        analysis::vchan::eval_virtual_channels(rec);
        return true;
    });
    return left_out;
}

}  // namespace

// Tells the two refusals apart: no distance can be computed, or the file already has a channel of
// that name. In both cases the recording is left unchanged.
void App::add_distance_channel() {
    if (!session) return;
    auto d = canaux_calcules::compute_distance(*session);
    if (!d) {
        set_error(sys::in_both([] {
            return tr("Ni vitesse ni GPS : impossible de calculer la distance.",
                      "Neither speed nor GPS: cannot compute distance.");
        }));
        return;
    }
    // Checked beforehand, so store_computed has nothing to leave out and its return value can be
    // ignored.
    if (computed_channel_hidden(*session, "distance")) {
        set_error(sys::in_both([&] { return already_in_file_text("distance"); }));
        return;
    }
    // compute_distance gives the times first and the values second, while Computed takes the
    // values before the times, hence the crossed order.
    store_computed(*this, {{"distance", std::move(d->second), std::move(d->first), "m"}});
    set_status(sys::in_both([] {
        return tr("Canal « distance » ajouté (m). Axe X d'une fenêtre X/Y pour superposer par distance.",
                  "Channel \u201cdistance\u201d added (m). Use it as an X/Y window's X axis to overlay by "
                  "distance.");
    }));
    // Cleared by hand, as an earlier message may have left the warning set.
    status_warning = false;
}

// Each channel is built twice: one copy stays in rtk_channels, the other is stored in the
// recording.
void App::store_rtk_channels(std::vector<gnss::rtk::NewChannel> made) {
    if (!session) return;
    std::vector<Channel> kept;
    std::vector<Computed> channels;
    for (gnss::rtk::NewChannel& c : made) {
        Channel k;
        // Name, values and times are copied here because the originals are moved into `channels`
        // at the end of the loop body.
        k.name = c.name;
        k.values = c.values;
        k.times = c.times;
        k.is_virtual = true;
        // The unit is carried by a calibration record, which is created only when there is a unit
        // to hold.
        if (!c.unit.empty()) k.cal = ChannelCal{.unit = c.unit};
        kept.push_back(std::move(k));
        channels.push_back({std::move(c.name), std::move(c.values), std::move(c.times), std::move(c.unit)});
    }
    const std::vector<std::string> left_out = store_computed(*this, std::move(channels));
    // Keeps every channel made, including those left out of the recording because of the file's
    // own.
    rtk_channels = std::move(kept);
    // The status changes only when something was left out; a complete store is silent.
    if (!left_out.empty()) {
        set_status(
            sys::in_both([&] { return std::string(sys::base::trim(kept_file_channels_text(left_out))); }));
        status_warning = true;
    }
}

// Turns the sound's frequencies into the RPM_VIDEO channel, provided that the estimate is switched
// on and that both a sound result and a session exist.
void App::install_sound_rpm_channels() {
    if (!analyser.estimer_regime || !sound_result || !session) return;
    // Nothing to do when the channel exists and was made with the same cylindres. Going from 4 to
    // 6 computes it again from the frequencies already found, and so does a recording without the
    // channel.
    if (recording::data::channel_index_exact(*session, "RPM_VIDEO") && sound_installed == analyser.cylindres)
        return;
    const std::vector<std::string> left_out =
        store_computed(*this,
                       {{"RPM_VIDEO", regime_son::rpm_values(sound_result->frequencies, analyser.cylindres),
                         sound_result->times, "tr/min"}},
                       regime_son::older_sound_channels());
    // Noted even when the file's own channel was kept. That channel satisfies the test above, so
    // the message is not repeated until cylindres changes.
    sound_installed = analyser.cylindres;
    if (!left_out.empty()) {
        set_status(
            sys::in_both([&] { return std::string(sys::base::trim(kept_file_channels_text(left_out))); }));
        status_warning = true;
    }
}

void App::add_gps_acceleration_channels() {
    if (!session) return;
    std::optional<analysis::gps_accel::GpsAccelResult> acc = analysis::gps_accel::compute_gps_accel(*session);
    if (!acc) {
        set_error(sys::in_both([] {
            return tr("Trace GPS inexploitable : les accélérations GPS en dépendent.",
                      "Unusable GPS track: the GPS accelerations depend on it.");
        }));
        return;
    }
    // A lambda, so that the note is worded anew for each language of the message. It reads
    // acc->altitude_channel, which must therefore not be moved out before the status is set.
    auto slope_note = [&] {
        return acc->altitude_channel
                   ? fmt::format(fmt::runtime(tr("pente tirée de « {} »", "slope from \u201c{}\u201d")),
                                 *acc->altitude_channel)
                   : std::string(tr("sans altitude : pente nulle", "no altitude: zero slope"));
    };
    std::vector<Computed> channels;
    // The first two channels copy the times and the third moves them, so the move has to stay
    // last.
    channels.push_back({"gps_a_long", std::move(acc->a_long), acc->times, "g"});
    channels.push_back({"gps_a_lat", std::move(acc->a_lat), acc->times, "g"});
    channels.push_back({"gps_slope", std::move(acc->slope_pct), std::move(acc->times), "%"});
    // Refused only when all three names are taken by the file. With gps_slope alone taken, the two
    // accelerations are stored and the message names gps_slope as kept.
    if (std::all_of(channels.begin(), channels.end(),
                    [&](const Computed& c) { return computed_channel_hidden(*session, c.name); })) {
        set_error(sys::in_both([&] { return already_in_file_text("gps_a_long"); }));
        return;
    }
    const std::vector<std::string> kept = store_computed(*this, std::move(channels));
    // An error from an earlier attempt would otherwise stay beside the success message.
    error_text.reset();
    set_status(sys::in_both([&] {
        return fmt::format(fmt::runtime(tr(
                               "Canaux « gps_a_long », « gps_a_lat » (g) et « gps_slope » (%) calculés — {}.",
                               "Channels gps_a_long, gps_a_lat (g) and gps_slope (%) computed — {}.")),
                           slope_note()) +
               kept_file_channels_text(kept);
    }));
    status_warning = false;
}

// Both variants share the reference lap and the storing; they differ in how a sample is matched to
// the reference, by GPS position or by distance.
void App::add_delta_channels(bool by_gps_point) {
    if (!session) return;
    if (laps.empty()) {
        set_error(sys::in_both([] {
            return tr("Aucun tour : découpez d'abord (Séance → Laps).",
                      "No laps: split first (Session → Laps).");
        }));
        return;
    }
    // Dereferenced without a test, which relies on the check above that there is at least one lap.
    const std::size_t ref = *canaux_calcules::delta_reference_lap(laps, reference_lap);
    const auto dist = canaux_calcules::compute_distance(*session);
    // The spans point into `dist`, which must stay alive and unchanged while dist_view is in use.
    std::optional<std::pair<std::span<const double>, std::span<const double>>> dist_view;
    if (dist)
        dist_view = std::pair{std::span<const double>(dist->first), std::span<const double>(dist->second)};
    const analysis::delta::DeltaReference reference =
        analysis::delta::build_reference(*session, {laps[ref].start, laps[ref].end}, dist_view);
    const std::vector<analysis::delta::LapSpan> spans = analysis::delta::lap_spans(laps);
    const char* name = by_gps_point ? "delta_gps" : "delta_t";
    std::optional<analysis::delta::Series> series;
    // The GPS variant does not stop for want of a distance: the reference is built with an empty
    // dist_view.
    if (by_gps_point) {
        series = analysis::delta::compute_delta_gps(*session, spans, reference);
        if (!series) {
            set_error(sys::in_both([] {
                return tr(
                    "Pas de position GPS exploitable sur le tour de référence : écart par GPS impossible.",
                    "No usable GPS position on the reference lap: GPS-matched delta impossible.");
            }));
            return;
        }
    } else {
        // Without a distance the series stays empty and ends in the same message as a reference
        // lap that gives no result.
        if (dist) series = analysis::delta::compute_delta_t(spans, dist->first, dist->second, reference);
        if (!series) {
            set_error(sys::in_both([] {
                return tr("Ni vitesse ni GPS, ou tour de référence trop court : delta-temps impossible.",
                          "Neither speed nor GPS, or reference lap too short: delta-time impossible.");
            }));
            return;
        }
    }
    if (computed_channel_hidden(*session, name)) {
        set_error(sys::in_both([&] { return already_in_file_text(name); }));
        return;
    }
    // As with the distance, the series holds its times first and its values second.
    store_computed(*this, {{name, std::move(series->second), std::move(series->first), "s"}});
    error_text.reset();
    set_status(sys::in_both([&] {
        return by_gps_point
                   ? tr("Canal « delta_gps » ajouté (s) : écart au tour de référence apparié par position "
                        "GPS (positif "
                        "= plus lent).",
                        "Channel delta_gps added (s): delta vs reference lap matched by GPS position "
                        "(positive = "
                        "slower).")
                   : tr("Canal « delta_t » ajouté (s) : temps perdu/gagné vs tour de référence (positif = "
                        "plus lent).",
                        "Channel delta_t added (s): time lost/gained vs reference lap (positive = slower).");
    }));
    status_warning = false;
}

void App::add_vehicle_dynamics_channels() {
    // A copy of the profile, so the whole computation works from one set of values.
    const VehicleConfig profile = vehicle;
    if (!session) return;
    std::optional<analysis::vehicle::VehicleDynamicsResult> res =
        analysis::vehicle::compute_vehicle_channels(*session, profile);
    if (!res) {
        set_error(sys::in_both([] {
            return tr(
                "Trace GPS inexploitable : les canaux de dynamique en dépendent (courbure de la "
                "trajectoire).",
                "Unusable GPS track: the vehicle dynamics channels depend on it (trajectory curvature).");
        }));
        return;
    }
    // All the channels share these times, so each receives a copy while its values are moved.
    const std::optional<std::vector<double>> times = analysis::vehicle::gps_profile_times(*session);
    std::vector<Computed> channels;
    for (analysis::vehicle::VehicleChannel& c : res->channels)
        channels.push_back({c.name, std::move(c.values), times, c.unit});
    // Lists only the names that will be stored. It has to be built before store_computed takes the
    // channels away.
    std::string names;
    for (const Computed& c : channels)
        if (!computed_channel_hidden(*session, c.name)) names += (names.empty() ? "" : ", ") + c.name;
    // No name left means that the file holds them all. The test for an empty list comes first
    // because front() needs an element.
    if (!channels.empty() && names.empty()) {
        set_error(sys::in_both([&] { return already_in_file_text(channels.front().name); }));
        return;
    }
    // Taken before the move empties the list. With 6 channels of which 1 is kept from the file,
    // the message announces 5.
    const std::size_t total = channels.size();
    const std::vector<std::string> kept = store_computed(*this, std::move(channels));
    // The count, the names and the kept channels agree because names and store_computed use the
    // same test, computed_channel_hidden.
    set_status(sys::in_both([&] {
        return fmt::format(
                   fmt::runtime(tr("{} canaux de dynamique ajoutés ({}) — accélérations issues de : {}.",
                                   "{} vehicle dynamics channels added ({}) — accelerations from: {}.")),
                   total - kept.size(), names, analysis::vehicle::accel_source_label(res->source)) +
               kept_file_channels_text(kept);
    }));
    status_warning = false;
}

}  // namespace app

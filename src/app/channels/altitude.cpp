// Ground elevation of the GPS track: the download job and its "altitude" channel.
#include <fmt/format.h>

#include <cmath>

#include "analysis/channel_samples.hpp"
#include "analysis/gps_accel.hpp"
#include "app/app_jobs.hpp"
#include "app/mod.hpp"
#include "app/regles.hpp"
#include "system/jobs.hpp"

namespace app {

// Brings latitude, longitude and validity onto one time base and hands them to a job whose result
// poll_elevation_job collects. Starting again replaces the job held, so only the latest one is
// polled.
void App::start_elevation_fetch(std::size_t source) {
    if (!session) return;
    const Recording& rec = *session;
    const auto pair = analysis::gps_accel::best_position_indices(rec);
    if (!pair) {
        set_error(sys::in_both([] {
            return sys::tr("Canaux gps_lat / gps_lng absents.", "Channels gps_lat / gps_lng are missing.");
        }));
        return;
    }
    // Everything on the latitude channel's times: the longitude and the validity are brought onto them.
    const Channel& lat = rec.channels[pair->first];
    const Channel& lon = rec.channels[pair->second];
    const std::vector<double>& times = rec.times_of(lat);
    // Filled with NaN first, so the list always matches the times: 4 latitudes for 6 times leave
    // the last two unknown, and surplus values are not copied.
    std::vector<double> latitudes(times.size(), std::nan(""));
    std::copy_n(lat.values.begin(), std::min(lat.values.size(), times.size()), latitudes.begin());
    std::vector<double> longitudes = analysis::data::values_on_times(rec, lon, times);
    // Without a "gps_valid" channel every sample counts as valid.
    std::vector<bool> valid(times.size(), true);
    if (const auto v = recording::data::channel_index(rec, "gps_valid")) {
        const std::vector<double> flags = analysis::data::values_on_times(rec, rec.channels[*v], times, true);
        // A flag that is unknown at this time (NaN) counts as invalid, like zero. NaN needs its
        // own test, because NaN != 0.0 is true.
        for (std::size_t i = 0; i < valid.size(); ++i) valid[i] = !std::isnan(flags[i]) && flags[i] != 0.0;
    }
    error_text.reset();
    // A source above 2 is brought down to 2. The session's serial travels with the job, so the
    // result can be matched to its recording.
    elevation_job =
        ElevationJob{geodata::elevation::spawn_altitude_job(
                         static_cast<geodata::elevation::DemSource>(std::min<std::size_t>(source, 2)), times,
                         std::move(latitudes), std::move(longitudes), std::move(valid)),
                     session_serial};
}

bool App::elevation_running() const {
    return elevation_job.has_value();
}

// Returns true only while the job has nothing to deliver yet. A result, a failure or a dropped job
// all end it and return false.
bool App::poll_elevation_job() {
    if (!elevation_job) return false;
    auto polled = elevation_job->rx.try_recv();
    if (std::holds_alternative<sys::jobs::Empty>(polled)) return true;
    // Compared before the reset, which destroys the job that holds the serial. The polled message
    // is a value of its own and outlives it.
    const bool same_session = elevation_job->session_serial == session_serial;
    elevation_job.reset();
    auto* result = std::get_if<geodata::elevation::AltitudeResult>(&polled);
    // A result for a recording that is no longer open is dropped.
    if (!result || !same_session) return false;
    if (!*result) {
        set_error(
            sys::in_both([] { return sys::tr("Altitude :", "Elevation:"); }).append(result->error(), " "));
        return false;
    }
    // In this case the altitudes are still kept in elevation_values, though no channel is stored.
    if (session && computed_channel_hidden(*session, "altitude")) {
        // The file's own channel would hide the computed one in every lookup.
        elevation_values = std::move(**result);
        set_error(sys::in_both([&] { return already_in_file_text("altitude"); }));
        return false;
    }
    if (session) {
        const auto pair = analysis::gps_accel::best_position_indices(*session);
        const Channel* lat = pair ? &session->channels[pair->first] : nullptr;
        std::optional<std::vector<double>> own_times;
        // The latitude's own times are used only when their count equals that of the altitudes;
        // otherwise the channel goes on the recording's common times.
        if (lat && lat->times && lat->times->size() == (*result)->size()) own_times = *lat->times;
        // A copy, because the result itself is moved into elevation_values at the end.
        std::vector<double> values = **result;
        // The channel is as long as its time base.
        values.resize(own_times ? own_times->size() : session->time.size(), std::nan(""));
        // Counted before change_channels moves the values away. Samples without an altitude are
        // NaN and do not count as known.
        std::size_t known = 0;
        for (double v : values) known += std::isfinite(v) ? 1 : 0;
        change_channels([&](Recording& r) {
            recording::data::upsert_channel(r, "altitude", std::move(values), std::move(own_times), "");
            return true;
        });
        push_status(sys::in_both([&] {
                        return fmt::format(
                            fmt::runtime(sys::tr("Canal « altitude » ajouté : {} valeurs connues.",
                                                 "Channel “altitude” added: {} known values.")),
                            known);
                    }),
                    false);
    }
    elevation_values = std::move(**result);
    error_text.reset();
    return false;
}

}  // namespace app

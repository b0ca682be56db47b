// The engine speed from the video's sound track in the frame: the analysis started when its key
// changed (debounced), polled, its track moved onto the recording's time and installed as
// RPM_VIDEO, and the estimator window.
#include "app/channels/regime_son.hpp"

#include <algorithm>

#include "app/laps/barre_tours.hpp"
#include "app/mod.hpp"
#include "sound/spectre_son.hpp"
#include "sound/ui/spectre_son_window.hpp"
#include "tarsk.hpp"
#include "video/window.hpp"

namespace app {

namespace {

bool has_computed_rpm(const Recording& rec) {
    return std::any_of(rec.channels.begin(), rec.channels.end(),
                       [](const Channel& c) { return c.is_virtual && !c.formula && c.name == "RPM_VIDEO"; });
}

}  // namespace

void App::sound_step(ImGuiContext* ctx, std::chrono::steady_clock::time_point now) {
    using regime_son::KeyStep;
    // 1. Estimate off: the computed channel goes, the analysis is forgotten.
    if (!analyser.estimer_regime) {
        if (session && has_computed_rpm(*session))
            change_channels([](Recording& rec) {
                std::erase_if(rec.channels, [](const Channel& c) {
                    return c.is_virtual && !c.formula && c.name == "RPM_VIDEO";
                });
                return true;
            });
        sound_key.reset();
        sound_pending_key.reset();
        sound_result.reset();
        sound_installed.reset();
    } else if (video && session) {
        // 2. A new key starts an analysis once it stayed unchanged for the debounce.
        const std::string key = regime_son::analysis_key(video->light_path(), session->source, analyser);
        const bool missing = !recording::data::channel_index_exact(*session, "RPM_VIDEO");
        regime_son::Keys k{sound_key, sound_pending_key, sound_pending_since, sound_failed};
        const KeyStep step =
            regime_son::step_key(k, key, missing, sound_result.has_value(), sound_analysis->idle(), now);
        sound_key = k.key;
        sound_pending_key = k.pending_key;
        sound_pending_since = k.pending_since;
        sound_failed = k.failed;
        if (step == KeyStep::Wait)
            tarsk::request_repaint(ctx, static_cast<int>(regime_son::kDebounce.count()));
        if (step == KeyStep::Restart) {
            sound_result.reset();
            sound_installed.reset();
        }
        if (step == KeyStep::Restart || step == KeyStep::Rerun) sound_analysis->request();
    }
    // 3. Polling.
    if (sound_analysis->idle()) {
        install_sound_rpm_channels();
    } else {
        const std::optional<std::filesystem::path> source =
            video ? std::optional(video->light_path()) : std::nullopt;
        sound::spectre_son::Polled got =
            sound::spectre_son::start_analysis(*sound_analysis, analyser, source);
        if (auto* why = std::get_if<sys::Bilingual>(&got)) {
            status.reset();
            sound_failed = true;
            set_error(sys::in_both([&] { return regime_son::failure_text(why->now()); }));
        } else if (auto* track = std::get_if<sound::spectre_son::FrequencyTrack>(&got)) {
            if (video && session) {
                SoundResult r;
                r.times.reserve(track->times.size());
                for (double t : track->times) r.times.push_back(video->recording_time(t, session->epoch_utc));
                r.frequencies = std::move(track->frequencies);
                sound_result = std::move(r);
                sound_installed.reset();
                status.reset();
                install_sound_rpm_channels();
            }
        } else {
            status = regime_son::progress_text(sound_analysis->decoding_fraction());
            status_warning = false;
            tarsk::request_repaint(ctx, 100);
        }
    }
    // 4. The estimator window, at the video time of the cursor (or of the picture while the
    // video plays on its own clock).
    if (analyser.open) {
        std::optional<sound::spectre_son_ui::Source> source;
        if (video && session) {
            double t = video->position_s;
            if (!(video->playing && !video->linked))
                t = video->video_time(recording_time(display_axis(*this), cursor), session->epoch_utc);
            source = sound::spectre_son_ui::Source{video->light_path(), t};
        }
        sound::spectre_son_ui::show_window(*sound_analysis, analyser, ctx, source);
    }
}

}  // namespace app

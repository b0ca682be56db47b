/*
 * Takes an export from the button to the running job. request_export gathers the video, the
 * recording, the ticked laps and a renderer factory into one job and parks it in the state;
 * export_chosen later takes that job out and launches it with the chosen path; export_frame polls
 * it each frame. The parked job, s.waiting_export, is the link between the first two steps, so the
 * path may come at once or many frames later.
 */
#include "studio/ui/export_start.hpp"

#include <memory>
#include <utility>

#include "analysis/laps.hpp"
#include "media/discovery.hpp"
#include "recording/data.hpp"
#include "studio/export_job.hpp"
#include "studio/panel.hpp"
#include "studio/state.hpp"
#include "studio/ui/export_render.hpp"
#include "system/platform.hpp"
#include "system/refusal.hpp"
#include "video/window.hpp"

namespace studio::ui {

std::optional<std::pair<double, double>> ticked_span(std::span<const Lap> laps,
                                                     const std::set<std::size_t>& excluded) {
    std::optional<std::pair<double, double>> span;
    // The span covers everything between the outermost ticked laps, so an unticked lap in the
    // middle stays inside it: with laps of 0–90, 90–180 and 180–270 s and only the middle one
    // excluded, the result is 0–270.
    for (const Lap* l : studio::collect_not_excluded(laps, excluded)) {
        if (!span) span = std::pair{l->start, l->end};
        span->first = std::min(span->first, l->start);
        span->second = std::max(span->second, l->end);
    }
    if (span && !(span->first < span->second)) return std::nullopt;
    return span;
}

namespace {

std::expected<studio::exporter::ExportJob, sys::Bilingual> prepare(studio::StudioState& s,
                                                                   const video::window::VideoWindow* video,
                                                                   const Recording* session,
                                                                   std::span<const Lap> laps) {
    studio::exporter::StartInputs in;
    if (video) {
        in.video = video->link;
        in.view_rotation = video->level_rotation();
        in.video_duration = video->duration();
    }
    in.session = session;
    if (in.video) {
        // The shared context is made only when there is a video to export.
        if (auto ctx = make_export_context()) in.renderer = gl_renderer_factory(*ctx);
    }
    in.ffmpeg = media::ffmpeg_path();
    in.session_has_laps = !laps.empty();
    in.ticked_span = ticked_span(laps, s.excluded_laps);
    auto job = studio::exporter::prepare_job(s, in);
    if (job) return std::move(*job);
    // The callable repeats the preparation with the same state and inputs, so prepare_job may run
    // again after a refusal.
    return std::unexpected(sys::base::refusal_in_both(std::move(job.error()),
                                                      [&] { return studio::exporter::prepare_job(s, in); }));
}

}  // namespace

std::optional<sys::platform::DialogRequest> request_export(studio::StudioState& s,
                                                           const video::window::VideoWindow* video,
                                                           const Recording* session,
                                                           std::span<const Lap> laps) {
    // Dropped before the checks, so a refusal cannot leave an older job for export_chosen to
    // launch.
    s.waiting_export.reset();
    auto job = prepare(s, video, session, laps);
    if (!job) {
        s.export_message = studio::ExportMessage::refusal(std::move(job.error()));
        return std::nullopt;
    }
    // The request is built before the job is moved from.
    sys::platform::DialogRequest request = studio::exporter::save_request(*job);
    s.waiting_export = std::make_shared<studio::exporter::ExportJob>(std::move(*job));
    return request;
}

void export_chosen(studio::StudioState& s, const std::filesystem::path& output) {
    // Taken out of the state first, so a second call finds nothing and launches nothing.
    const std::shared_ptr<studio::exporter::ExportJob> job = std::exchange(s.waiting_export, nullptr);
    if (job) studio::exporter::launch(s, std::move(*job), output, studio::Clock::now());
}

bool export_frame(studio::StudioState& s) {
    const bool running = studio::exporter::poll(s);
    collect_export_contexts();
    return running;
}

}  // namespace studio::ui

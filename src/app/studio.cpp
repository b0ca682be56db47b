// The video studio in the frame: opened from the Tools menu and the palette, its data prepared
// every frame it is open, its window drawn, the studio file written once the layout has been
// still for a second or the window is closed.
#include <chrono>

#include "app/laps/barre_tours.hpp"
#include "app/mod.hpp"
#include "app/studio_frame.hpp"
#include "media/discovery.hpp"
#include "studio/canvas.hpp"
#include "studio/export_job.hpp"
#include "studio/overlay.hpp"
#include "studio/panel.hpp"
#include "studio/settings.hpp"
#include "studio/state.hpp"
#include "studio/ui/studio_window.hpp"
#include "tarsk.hpp"

namespace app {

void App::open_studio() {
    if (studio_open) return;
    studio::load_into(*studio, studio::settings_path(),
                      recording::data::default_channels(session ? &*session : nullptr));
    studio_open = true;
}

void App::studio_step(ImGuiContext* ctx) {
    poll_studio_export(ctx);
    const auto path = studio::settings_path();
    if (studio_open) {
        const Recording* rec = session ? &*session : nullptr;
        studio::follow_lap_count(*studio, laps.size());
        studio::SessionInfo info = studio::session_info(laps, studio->excluded_laps, video != nullptr);
        const std::optional<std::filesystem::path>& ffmpeg = media::ffmpeg_path();
        if (ffmpeg)
            if (const auto card = studio::exporter::card_encoders_here(*ffmpeg))
                info.card_encoder = card->nvenc || card->vaapi;
        studio::build_overlay_data(*studio, rec);

        // The recording time of the picture on show, else of the cursor.
        double t = rec ? recording_time(display_axis(*this), cursor) : cursor;
        if (video && rec)
            if (const auto* shown = video->shown(); shown && !shown->frames.empty())
                t = video->recording_time(shown->time_s, rec->epoch_utc);
        if (video && !studio_picture) studio_picture = std::make_shared<app::video_ui::StudioPicture>();

        const studio::Snapshot before = studio::snapshot(*studio);
        studio::ui::FrameInput in;
        in.recording = rec;
        in.video_360 = video && video->link.spherical;
        in.info = &info;
        if (video) {
            in.video.window = video.get();
            if (video_gpu && studio_picture)
                in.video.paint = [w = video.get(), gpu = video_gpu.get(), sp = studio_picture.get()](
                                     studio::ui::ImGuiPainter& p, const studio::Rect& r,
                                     video::window::Angle3 view, std::size_t ordinal) {
                    app::video_ui::show_studio_frame(*w, *gpu, *sp, p, r, view, ordinal);
                };
        }
        in.time = t;
        bool open = true;
        studio::ui::studio_window(*studio, in, open);
        studio_open = open;
        const auto now = studio::Clock::now();
        studio::after_frame(*studio, before, now, !open, path);
        // The save waits for the layout to be still: a frame is asked for when it is due.
        if (auto due = studio::save_due_in(*studio, now))
            tarsk::request_repaint(
                ctx, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*due).count()));
        if (std::exchange(studio->export_requested, false)) start_studio_export();
        if (open) {
            // The video keeps decoding for the studio's views, even without a pane.
            if (video) {
                std::vector<video::window::Angle3> views;
                for (const records::studio::Element& e : studio->elements)
                    if (const auto* v = std::get_if<records::studio::ContenuVideo>(&e.contenu))
                        views.push_back({v->lacet, v->tangage, v->champ});
                video->set_extra_views(std::move(views));
            }
            return;
        }
    }
    // Closed: no more studio views, the studio's picture is released and a change still pending
    // is written.
    if (video) video->set_extra_views(std::nullopt);
    if (studio_picture) {
        studio_picture->release();
        studio_picture.reset();
    }
    studio::while_closed(*studio, path);
}

}  // namespace app

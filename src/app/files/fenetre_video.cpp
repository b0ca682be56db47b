// The video window in the frame: the cursor handed to it on the recording's own time, its
// views as floating windows, the cursor written back on the display axis.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "app/laps/barre_tours.hpp"
#include "app/mod.hpp"
#include "imgui.h"
#include "system/base.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "video/engine.hpp"
#include "video/ui/pane.hpp"

namespace app {

void App::show_video(const VideoLink& link) {
    if (video && video->link == link) return;
    video = std::make_shared<video::window::VideoWindow>(link);
}

namespace {

// The selected-laps view's mapping alone: compare mode plays no part for the video.
TimeAxis view_axis(const App& app) {
    TimeAxis axis = display_axis(app);
    if (axis.view) {
        axis.compare_shift = 0.0;
        axis.distance.reset();
    } else {
        axis = TimeAxis{};
    }
    return axis;
}

}  // namespace

std::vector<video::window::LaneDescriptor> App::video_lanes() const {
    std::vector<video::window::LaneDescriptor> out;
    if (!session) return out;
    const std::string file = std::filesystem::path(session->source).filename().string();
    const std::string name = sys::base::valid_utf8(file) ? file : session->source;
    // Each source read where the windows read it: by time, or where a compared graph on a
    // distance axis puts it.
    for (const plot_window::CompareOverlay& o : compare_overlays()) {
        const CompareEntry& e = compare_list[o.entry];
        const ComparedFile* f = e.file ? &compare_files[*e.file] : nullptr;
        if (f ? !f->video : !video) continue;  // no video for that source
        video::window::LaneDescriptor d;
        d.link = f ? *f->video : video->link;
        d.label = f ? f->label : name;
        const std::optional<double> epoch = o.recording->epoch_utc;
        if (e.lap) {
            const std::span<const Lap> source_laps =
                f ? std::span<const Lap>(f->laps) : std::span<const Lap>(laps);
            d.label = fmt::format("{} \u00b7 {}", d.label,
                                  analysis::laps::lap_label(source_laps[*e.lap], source_laps.size()));
            d.segment = {{video_time_of(d.link, o.start, epoch), video_time_of(d.link, o.end, epoch)}};
        }
        d.wanted = video_time_of(d.link, o.map_time(cursor), epoch);
        d.key = fmt::format("{}:{}", e.file ? std::to_string(*e.file) : "-",
                            e.lap ? std::to_string(*e.lap) : "-");
        d.colour = std::uint32_t(o.colour[0]) << 24 | std::uint32_t(o.colour[1]) << 16 |
                   std::uint32_t(o.colour[2]) << 8 | o.colour[3];
        out.push_back(std::move(d));
    }
    return out;
}

void App::video_clock_step(ImGuiContext* ctx) {
    // The compared laps of other files get a window of their own while the recording has no
    // video; it goes when they do.
    std::vector<video::window::LaneDescriptor> lanes;
    if (compare_mode && session) lanes = video_lanes();
    if (video || lanes.empty())
        compare_video.reset();
    else if (!compare_video)
        compare_video = std::make_shared<video::window::VideoWindow>(VideoLink{});
    video::window::VideoWindow* const w = video ? video.get() : compare_video.get();
    if (!w) return;
    // Made here, whichever road brought the window (a link, a camera import, a layout).
    if (!video_gpu) video_gpu = std::make_shared<video::ui::Gpu>();
    const Recording* rec = session ? &*session : laps_view ? &*laps_view : nullptr;
    if (!rec) return;
    if (compare_mode && session)
        video::window::sync_lanes(w->lanes, lanes);
    else
        w->lanes.clear();
    const TimeAxis axis = view_axis(*this);
    double t = recording_time(axis, cursor);
    const double handed = t;
    // Called from the opening and decode threads: the event loop is woken, never the context.
    if (!w->repaint)
        w->repaint = [timed = w->frames_timed] {
            if (!timed->load()) tarsk::wake_event_loop();
        };
    // Playing over the ticked laps, the clock's instant of this frame is found first: one past a
    // shown lap's end is handed on as the next lap's start, so no picture of the gap is shown.
    const auto now = video::window::Clock::now();
    if (axis.view && w->playing && w->linked && w->last_tick && w->lanes.empty() &&
        std::abs(t - w->last_cursor) <= 1e-9) {
        const double step = std::chrono::duration<double>(now - *w->last_tick).count() * w->speed;
        const double ahead = t + step;
        bool playing = true;
        const double next = recording_time(axis, cursor_after_video(axis, ahead, cursor, playing));
        if (playing && next - ahead > 1e-9) t = next - step;
    }
    if (const auto shown = tarsk::last_present())
        w->last_present = video::window::PresentTimes{shown->built, shown->shown};
    else
        w->last_present.reset();
    const video::window::UpdateResult r = video::window::update(*w, *rec, t, now);
    if (r.repaint_now) tarsk::request_repaint(ctx, 0);
    if (r.later) tarsk::request_repaint(ctx, static_cast<int>(r.later->count()));
    if (r.at) tarsk::request_repaint_at(ctx, *r.at);
    if (std::abs(t - handed) > 1e-9) cursor = cursor_after_video(axis, t, cursor, w->playing);
}

void App::video_step() {
    video::window::VideoWindow* const w = video ? video.get() : compare_video.get();
    const Recording* rec = session ? &*session : laps_view ? &*laps_view : nullptr;
    if (!w || !rec || !video_gpu) return;
    const TimeAxis axis = view_axis(*this);
    std::vector<std::uint64_t> ids;
    for (const video::window::VideoView& v : w->views) ids.push_back(v.view_id);
    std::vector<std::uint64_t> closed;
    bool add = false;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const std::uint64_t id = ids[k];
        const video::window::VideoView* v = w->view(id);
        const std::string name = v ? video::window::view_name(v->yaw) : std::string();
        const std::string title =
            fmt::format("{} \u00b7 {}###video_view_{}", sys::tr("Vidéo", "Video"), name, id);
        // Each view a step down and right of the one before, never exactly over it.
        const float step = tarsk::pts(36) * static_cast<float>(k % 8);
        ImGui::SetNextWindowPos(
            ImVec2(vp->WorkPos.x + tarsk::pts(60) + step, vp->WorkPos.y + tarsk::pts(60) + step),
            ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(ImVec2(tarsk::pts(640), tarsk::pts(420)), ImGuiCond_FirstUseEver);
        bool open = true;
        if (ImGui::Begin(title.c_str(), &open)) {
            double vt = recording_time(axis, cursor);
            const double before = vt;
            const video::window::PaneAction a = video::ui::show_pane(*w, *video_gpu, *rec, vt, id);
            if (a == video::window::PaneAction::CloseView) open = false;
            if (a == video::window::PaneAction::OpenView) add = true;
            if (std::abs(vt - before) > 1e-9)
                move_cursor_next_frame(cursor_after_video(axis, vt, cursor, w->playing));
        }
        ImGui::End();
        if (!open) closed.push_back(id);
    }
    for (std::uint64_t id : closed)
        std::erase_if(w->views, [&](const video::window::VideoView& v) { return v.view_id == id; });
    if (add) w->push_view();
    // An engine chosen in a pane's engine panel is kept as the preference, as from the menu.
    if (const bool gst = video::decode::use_gstreamer_backend(); gst != use_gstreamer) {
        use_gstreamer = gst;
        if (!video::decode::engine_from_env()) persist_prefs();
    }
}

}  // namespace app

#include "video/window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "records/camera_views_json.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "video/engine.hpp"
#include "video/monitor.hpp"

namespace video::window {
namespace {

using sys::tr;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The first and last instants Play may start from: the time base's, else 0 and just under 1 s.
std::pair<double, double> play_span(const Recording& r) {
    if (r.time.size() >= 2 && r.time.back() > r.time.front()) return {r.time.front(), r.time.back() - 1e-9};
    return {0.0, 0.999999999};
}

// The opening of the window's video or of a lane's: dropped when its path changed, started
// when idle, polled; true when a player came this frame.
template <class Owner>
bool drive_opening(const VideoWindow& w, Owner& o, const std::filesystem::path& path, double start,
                   bool* started_now = nullptr, std::optional<video::player::PictureBox> box = std::nullopt) {
    if (o.opened_path && *o.opened_path != path) {
        o.player.reset();
        o.pending_open.reset();
        o.open_error.reset();
        o.opened_path.reset();
    }
    if (!o.player && !o.open_error && !o.pending_open) {
        auto started =
            w.opener ? w.opener(path, w.decode_cap, start, box)
                     : video::player::spawn_open_thread(path, w.decode_cap, w.repaint, 2, start, {}, box);
        if (!started) {
            o.open_error = std::move(started.error());
        } else {
            o.pending_open = std::move(*started);
            o.opened_path = path;
            if (started_now) *started_now = true;
        }
    }
    if (!o.pending_open) return false;
    auto result = video::player::poll_open_result(*o.pending_open);
    if (!result) return false;
    o.pending_open.reset();
    if (!*result) {
        o.open_error = std::move(result->error());
        return false;
    }
    o.player = std::move(**result);
    return true;
}

void sidecar_save(VideoWindow& w, Clock::time_point now, UpdateResult& out) {
    if (!w.saved_angles || w.views.empty()) return;
    Snapshot current = w.current_angles();
    if (current == *w.saved_angles) {
        w.pending_angles.reset();
        return;
    }
    if (w.pending_angles && w.pending_angles->second == current) {
        if (now - w.pending_angles->first >= std::chrono::milliseconds(1500)) {
            (void)write_sidecar(w.link.path, current);  // a failed write waits for the next change
            w.saved_angles = std::move(current);
            w.pending_angles.reset();
            return;
        }
    } else {
        w.pending_angles = {{now, std::move(current)}};
    }
    out.later = std::min(out.later.value_or(std::chrono::milliseconds(500)), std::chrono::milliseconds(500));
}

}  // namespace

float default_yaw(std::size_t views_before) {
    static constexpr float yaws[] = {0.0f, 90.0f, -90.0f, 180.0f};
    return yaws[std::min<std::size_t>(views_before, 3)];
}

float sanitize_fov(float fov) {
    if (std::isfinite(fov) && fov > 0.0f) return std::clamp(fov, 30.0f, 140.0f);
    return 100.0f;
}

OpenedEngine engine_in_force() {
    return {video::decode::use_gstreamer_backend(),
            static_cast<std::uint8_t>(video::player::accel_from_byte(video::player::ACCEL_FFMPEG.load()))};
}

std::optional<std::uint32_t> cap_ceiling(VideoQuality quality) {
    switch (quality) {
        case VideoQuality::Balanced:
            return 2048;
        case VideoQuality::Smooth:
            return std::nullopt;
        default:
            return 4096;
    }
}

std::uint32_t nominal_cap(VideoQuality quality) {
    switch (quality) {
        case VideoQuality::Balanced:
            return 2048;
        case VideoQuality::Smooth:
            return 1024;
        default:
            return 4096;
    }
}

double recording_end(const Recording& r) {
    if (r.time.size() >= 2 && r.time.back() > r.time.front()) return r.time.back();
    return 1.0;
}

VideoWindow::VideoWindow(VideoLink l, Clock::time_point now)
    : link(std::move(l)), created_at(now), fps_window_start(now) {
    views.push_back(VideoView{});
    load_views();
}

std::unique_ptr<VideoWindow> VideoWindow::from_config(const VideoConfig& c, Clock::time_point now) {
    std::error_code ec;
    if (c.path.empty() || !std::filesystem::is_regular_file(c.path, ec)) return nullptr;
    auto w = std::make_unique<VideoWindow>(VideoLink{c.epoch_utc, c.path, c.offset_s, c.spherical}, now);
    w->duration_s = c.duration_s;
    w->linked = c.linked;
    w->angle_locked = c.angle_locked;
    w->level = c.level.value_or(true);
    w->mount_deg = c.mount_deg.value_or(0.0f);
    w->quality = c.quality.value_or(VideoQuality::Auto);
    w->lane_detail = c.lane_detail.value_or(LaneDetail::Auto);
    w->decode_cap = nominal_cap(w->quality);
    w->views.clear();
    w->next_view_id = 0;
    for (const VideoViewConfig& v : c.views) {
        VideoView& n = w->push_view();
        n.yaw = v.yaw;
        n.pitch = v.pitch;
        n.fov = sanitize_fov(v.fov);
    }
    if (c.views.empty() && c.open) w->push_view();
    if (!w->views.empty())
        w->load_views();
    else
        w->saved_angles.reset();
    return w;
}

VideoConfig VideoWindow::to_config() const {
    VideoConfig c;
    c.path = link.path;
    c.spherical = link.spherical;
    c.offset_s = link.offset_s;
    c.epoch_utc = link.epoch_utc;
    c.open = !views.empty();
    for (const VideoView& v : views) c.views.push_back({v.yaw, v.pitch, v.fov});
    c.duration_s = duration_s;
    c.linked = linked;
    c.mount_deg = mount_deg;
    c.level = level;
    c.quality = quality;
    c.lane_detail = lane_detail;
    c.angle_locked = angle_locked;
    return c;
}

double VideoWindow::video_time(double t, std::optional<double> recording_epoch) const {
    return video_time_of(link, t, recording_epoch);
}

double VideoWindow::recording_time(double v, std::optional<double> recording_epoch) const {
    return recording_time_of(link, v, recording_epoch);
}

VideoView& VideoWindow::push_view() {
    VideoView v;
    v.view_id = next_view_id++;
    v.yaw = default_yaw(views.size());
    views.push_back(v);
    return views.back();
}

const VideoView* VideoWindow::view(std::uint64_t id) const {
    for (const VideoView& v : views)
        if (v.view_id == id) return &v;
    return nullptr;
}
VideoView* VideoWindow::view(std::uint64_t id) {
    return const_cast<VideoView*>(std::as_const(*this).view(id));
}

Snapshot VideoWindow::current_angles() const {
    Snapshot s;
    for (const VideoView& v : views) s.views.push_back({v.yaw, v.pitch, v.fov});
    s.mount_deg = mount_deg;
    return s;
}

void VideoWindow::load_views() {
    if (!link.spherical) {
        saved_angles.reset();
        return;
    }
    if (std::optional<Angles> a = read_sidecar(link.path)) {
        views.clear();
        next_view_id = 0;
        for (const Regard& r : a->vues) {
            VideoView& v = push_view();
            v.yaw = std::isfinite(r.lacet) ? r.lacet : 0.0f;
            v.pitch = std::isfinite(r.tangage) ? std::clamp(r.tangage, -90.0f, 90.0f) : 0.0f;
            v.fov = sanitize_fov(r.champ);
        }
        if (std::isfinite(a->montage_deg)) mount_deg = a->montage_deg;
    }
    saved_angles = current_angles();
}

std::optional<double> VideoWindow::duration() const {
    if (player && player->duration_s > 0.0) return player->duration_s;
    return duration_s;
}

const video::player::VideoPlayer::Shown* VideoWindow::shown() const {
    if (!player || !player->current()) return nullptr;
    return &*player->current();
}

std::filesystem::path VideoWindow::light_path() const {
    if (link.spherical)
        if (auto twin = video::player::find_lrv_twin(link.path)) return *twin;
    return link.path;
}

std::optional<video::v360::Quat> VideoWindow::levelling() const {
    std::optional<video::v360::V3> gravity;
    if (level && player) gravity = player->gravity.mean;
    return video::v360::level_rotation(mount_deg, gravity);
}

video::v360::Quat VideoWindow::level_rotation() const {
    if (!link.spherical) return {};
    return levelling().value_or(video::v360::Quat{});
}

void VideoWindow::set_extra_views(std::optional<std::vector<Angle3>> list) {
    extra_views = std::move(list);
}

void PictureAge::frame(Clock::time_point update_at, std::optional<PresentTimes> last_shown) {
    constexpr double kWeight = 1.0 / 32.0;
    const auto mix = [](double& mean, bool& known, double x) {
        mean = known ? mean + kWeight * (x - mean) : x;
        known = true;
    };
    const auto span = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    if (last_update_) {
        const double dt = span(*last_update_, update_at);
        // A frame longer than half a second is a stall, not the frame rate.
        if (dt > 0.0 && dt < 0.5) {
            bool sq_known = intervals_known_;
            mix(interval_sq_, sq_known, dt * dt);
            mix(interval_, intervals_known_, dt);
        }
        // Each frame shown once: from its building to its pixels.
        if (last_shown && last_shown->built != last_built_ && last_shown->shown >= last_shown->built) {
            mix(present_, present_known_, span(last_shown->built, last_shown->shown));
            last_built_ = last_shown->built;
        }
    }
    // The frame that drew a new picture was built after the update before it and by its own.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (last_shown && last_shown->built > it->after && last_shown->built <= it->update) {
            ages_.push_back(std::clamp(span(it->instant, last_shown->shown), 0.0, kMaxS));
            if (ages_.size() > kPictures) ages_.erase(ages_.begin());
            it = waiting_.erase(it);
        } else if ((last_shown && last_shown->built > it->update) || span(it->update, update_at) > 1.0) {
            it = waiting_.erase(it);  // shown unseen, or never
        } else {
            ++it;
        }
    }
    update_before_ = last_update_;
    last_update_ = update_at;
}

void PictureAge::drawn(double picture_s, double clock_s, double fps) {
    if (!std::isfinite(picture_s) || !std::isfinite(clock_s) || !last_update_) return;
    const double before = last_picture_s_;
    // Only a frame that follows one drawn with the clock moving tells when its picture was reached
    // (not the first after a start, a pause or a jump).
    const bool follows = update_before_ && last_drawn_update_ == update_before_ && std::isfinite(before);
    last_picture_s_ = picture_s;
    last_drawn_update_ = last_update_;
    if (!follows || std::abs(picture_s - before) <= 1e-9) return;
    // The instants of the pictures passed over since the last one drawn show with this one too.
    const double step = fps > 0.0 && picture_s > before ? 1.0 / fps : 0.0;
    double at = picture_s;
    for (int n = 0; n < 8; ++n, at -= step) {
        const double passed = std::clamp(clock_s - at, 0.0, kMaxS);
        const auto instant = *last_update_ - std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(passed));
        waiting_.push_back({*update_before_, *last_update_, instant});
        if (step <= 0.0 || at - step <= before + 1e-6) break;
    }
}

void PictureAge::pause() {
    last_update_.reset();
    update_before_.reset();
    waiting_.clear();
    last_picture_s_ = std::numeric_limits<double>::quiet_NaN();
    last_drawn_update_.reset();
}

double PictureAge::seconds() const {
    if (ages_.size() >= kFirstPictures) {
        std::vector<double> v = ages_;
        const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
        std::nth_element(v.begin(), mid, v.end());
        return *mid;
    }
    double age = present_known_ ? present_ : 0.0;
    if (intervals_known_ && interval_ > 0.0) age += interval_sq_ / (2.0 * interval_);
    return std::clamp(age, 0.0, kMaxS);
}

namespace {

// The sound follows the picture while it is on, with no compared laps and at least one view;
// it moves only while the clock may (`moving`), else it waits pre-rolled at the position.
void sound_step(VideoWindow& w, bool moving) {
    if (!w.sound_on || !w.lanes.empty() || w.views.empty() || w.link.path.empty()) {
        w.sound.reset();
        return;
    }
    if (!w.sound && !w.sound_error) {
        auto opened =
            w.sound_opener ? w.sound_opener(w.link.path) : sound::video_son::open_sound(w.link.path);
        if (opened)
            w.sound.emplace(std::move(*opened));
        else
            w.sound_error = opened.error();
    }
    if (!w.sound) return;
    // Playing, the sound keeps to when the picture shows, not to when it is drawn.
    const bool along = moving && std::abs(w.speed - 1.0) < 1e-6;
    sound::video_son::sync_sound(*w.sound, along,
                                 along ? w.position_s - w.picture_age.seconds() : w.position_s,
                                 w.picture_age.frame_s());
    if (w.sound->error) {
        w.sound_error = w.sound->error;
        w.sound.reset();
    }
}

}  // namespace

void VideoWindow::mark_views_stale() {
    for (VideoView& v : views) v.mark_stale();
}

void VideoWindow::set_decode_cap(std::uint32_t cap) {
    decode_cap = cap;
    player.reset();
    pending_open.reset();
    for (VideoLane& l : lanes) {
        l.player.reset();
        l.pending_open.reset();
    }
}

namespace {
// The next cap up: 2048 from below it, else 4096; when the quality allows it.
std::optional<std::uint32_t> cap_step_up(std::uint32_t cap, VideoQuality quality) {
    const std::uint32_t next = cap < 2048 ? 2048 : 4096;
    const std::optional<std::uint32_t> ceiling = cap_ceiling(quality);
    if (next > cap && ceiling && next <= *ceiling) return next;
    return std::nullopt;
}

// The width of the pictures decoded now, when known.
std::optional<std::uint32_t> decoded_width(const VideoWindow& w) {
    if (!w.player) return std::nullopt;
    if (w.player->output) return w.player->output->first;
    if (const auto* s = w.shown(); s && !s->frames.empty()) return s->frames.front().width;
    return std::nullopt;
}

// Whether decoding under `cap` gives other pictures than now: a picture decoded whole stays whole
// under any cap at least its width, a reduced one under the same or a smaller cap it fits.
bool cap_changes_pictures(const VideoWindow& w, std::uint32_t cap) {
    const std::optional<std::uint32_t> width = decoded_width(w);
    if (!width) return true;
    if (cap < *width) return true;
    return w.player->output && cap > w.decode_cap;
}

// The next cap down (2048, then 1024) that makes the decoded pictures smaller.
std::optional<std::uint32_t> lower_cap_that_counts(const VideoWindow& w) {
    for (const std::uint32_t cap : {2048u, 1024u})
        if (cap < w.decode_cap && cap_changes_pictures(w, cap)) return cap;
    return std::nullopt;
}

// A new cap; the decoder restarts only when its pictures change.
void change_cap(VideoWindow& w, std::uint32_t cap) {
    if (cap_changes_pictures(w, cap))
        w.set_decode_cap(cap);
    else
        w.decode_cap = cap;
}

}  // namespace

void VideoWindow::raise_decode_cap() {
    if (const auto next = cap_step_up(decode_cap, quality)) {
        change_cap(*this, *next);
        if (half_rate) {
            eased = true;
            return;
        }
    } else {
        half_rate = false;
    }
    eased = half_rate || decode_cap < nominal_cap(quality);
}

void VideoWindow::undo_easing(const EasingStep& step) {
    if (easing_count > 0) --easing_count;
    if (step.kind == EasingStep::Kind::CapReduced) {
        if (const auto next = cap_step_up(decode_cap, quality)) change_cap(*this, *next);
    } else {
        half_rate = false;
    }
    eased = half_rate || decode_cap < nominal_cap(quality);
}

void VideoWindow::ease_360_rendering() {
    const bool lane_360 =
        std::any_of(lanes.begin(), lanes.end(), [](const VideoLane& l) { return l.link.spherical; });
    if (!(lane_360 || (lanes.empty() && link.spherical))) return;
    if (user_override) return;
    if (angle_locked && !level) return;
    angle_locked = true;
    if (level) {
        level = false;
        mark_views_stale();
    }
}

namespace {

// The streams a view needs, by its angles, size and the window's levelling.
std::array<bool, 2> view_tracks(const VideoWindow& w, const VideoView& v) {
    return video::v360::tracks_for_view(*w.player->layout, v.yaw, v.pitch, v.fov, v.render_px[0],
                                        v.render_px[1], w.levelling());
}

}  // namespace

void update_wanted_tracks(VideoWindow& w, Clock::time_point now) {
    if (!w.player || !w.player->layout) return;
    std::array<bool, 2> candidate{false, false};
    const auto add = [&](const VideoView& v) {
        const std::array<bool, 2> t = w.tracks_for_view ? w.tracks_for_view(w, v) : view_tracks(w, v);
        candidate[0] = candidate[0] || t[0];
        candidate[1] = candidate[1] || t[1];
    };
    for (const VideoView& v : w.views) add(v);
    if (w.extra_views)
        for (const Angle3& a : *w.extra_views) {
            // The studio's views are judged at 1280 × 720.
            VideoView v;
            v.yaw = a[0], v.pitch = a[1], v.fov = a[2];
            v.render_px = {1280, 720};
            add(v);
        }
    if (!w.track_candidate || w.track_candidate->second != candidate) w.track_candidate = {{now, candidate}};
    if (candidate == w.wanted_tracks) return;
    const bool asks_more = (candidate[0] && !w.wanted_tracks[0]) || (candidate[1] && !w.wanted_tracks[1]);
    if (!asks_more && now - w.track_candidate->first < std::chrono::seconds(2)) return;
    w.wanted_tracks = candidate;
    const std::vector<std::uint8_t> mask{std::uint8_t(candidate[0]), std::uint8_t(candidate[1])};
    w.player->set_wanted_tracks(mask, now);
    for (VideoLane& l : w.lanes)
        if (l.player) l.player->set_wanted_tracks(mask, now);
}

void watch_lag(VideoWindow& w, double v, Clock::time_point now) {
    std::optional<double> d =
        w.player && w.player->duration_s > 0.0 ? std::optional(w.player->duration_s) : w.duration_s;
    // Standing at a jump or for the sound is no lag: judged afresh once the clock runs.
    if (!w.playing || !w.shown() || w.jump_since || w.sound_wait_since || (d && !(v < *d - 1.0))) {
        w.lag_watch.reset();
        return;
    }
    if (!w.lag_watch || v < w.lag_watch->second) {
        w.lag_watch = {{now, v}};
        return;
    }
    const double e = seconds(now - w.lag_watch->first);
    if (e < 3.0) return;
    const double v0 = w.lag_watch->second;
    const double target = w.player->fps * (w.half_rate ? 0.5 : 1.0) * w.speed;
    const float ratio =
        target > 0.0 && w.speed <= 1.01 ? static_cast<float>(std::min(w.shown_fps / target, 1.0)) : 1.0f;
    const bool lagging = v - v0 < e * w.speed * 0.8 || ratio < 0.85f;
    if (lagging && w.link.spherical) w.ease_360_rendering();
    if (w.quality == VideoQuality::Auto) {
        if (w.pending_easing) {
            const EasingStep step = *w.pending_easing;
            w.pending_easing.reset();
            if (ratio < w.ratio_at_easing + 0.05f) {
                w.undo_easing(step);
                w.settled = true;
            }
        } else if (lagging && !w.settled) {
            std::optional<EasingStep> step;
            if (!w.half_rate) {
                w.half_rate = true;
                step = EasingStep{EasingStep::Kind::HalfRate, 0};
            } else if (const auto cap = lower_cap_that_counts(w)) {
                step = EasingStep{EasingStep::Kind::CapReduced, *cap};
                w.set_decode_cap(*cap);
            }
            if (step) {
                w.pending_easing = step;
                ++w.easing_count;
                w.eased = true;
                w.ratio_at_easing = ratio;
            }
        } else if (!lagging && ratio >= 0.97f && w.eased && !w.settled && w.easing_count <= 1 &&
                   w.speed <= 1.01) {
            w.raise_decode_cap();
        }
    }
    w.lag_watch = {{now, v}};
}

std::optional<video::player::PictureBox> wanted_box(const VideoWindow& w) {
    if (w.link.spherical || w.extra_views || !w.lanes.empty()) return std::nullopt;
    video::player::PictureBox b;
    for (const VideoView& v : w.views) {
        b.width = std::max(b.width, v.picture_px[0]);
        b.height = std::max(b.height, v.picture_px[1]);
    }
    if (b.width == 0 || b.height == 0) return std::nullopt;
    return b;
}

namespace {

// Whether the pictures decoded for `box` would differ much from those decoded now.
bool size_far(const VideoWindow& w, const std::optional<video::player::PictureBox>& box) {
    const video::player::VideoPlayer& p = *w.player;
    if (p.coded_width == 0 || p.coded_height == 0) return true;
    const auto now = p.output.value_or(std::pair{p.coded_width, p.coded_height});
    const auto next = video::player::picture_size(p.coded_width, p.coded_height, p.layout, w.decode_cap, box)
                          .value_or(std::pair{p.coded_width, p.coded_height});
    const auto far = [](double a, double b) { return b > a * 1.1 || b < a * 0.75; };
    return far(now.first, next.first) || far(now.second, next.second);
}

}  // namespace

void follow_pane_size(VideoWindow& w, const std::optional<video::player::PictureBox>& box,
                      Clock::time_point now, UpdateResult& out) {
    // With lanes the video's own picture is not shown: left as it is.
    if (!w.lanes.empty() || box == w.opened_box || (!w.player && !w.pending_open)) {
        w.box_candidate.reset();
        return;
    }
    if (!w.player) {
        w.pending_open.reset();  // nothing on show yet: opened again for the new room at once
        return;
    }
    if (!size_far(w, box)) {
        w.box_candidate.reset();
        return;
    }
    constexpr auto kSteady = std::chrono::milliseconds(400);
    if (!w.box_candidate || w.box_candidate->second != box) w.box_candidate = {{now, box}};
    if (const auto since = now - w.box_candidate->first; since < kSteady) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(kSteady - since);
        out.later = out.later ? std::min(*out.later, left) : left;
        return;
    }
    // The picture on show stays in the pane until the reopened video sends its first.
    w.box_candidate.reset();
    w.player.reset();
    w.pending_open.reset();
}

std::vector<LaneProgress> lane_progress_snapshot(const VideoWindow& w) {
    std::vector<LaneProgress> out;
    for (const VideoLane& l : w.lanes)
        if (l.player && l.player->current()) out.push_back({l.key, l.position, l.player->current()->time_s});
    return out;
}

void watch_lane_lag(VideoWindow& w, Clock::time_point now) {
    if (!w.playing) {
        w.lane_progress.reset();
        return;
    }
    std::vector<LaneProgress> snap = lane_progress_snapshot(w);
    if (snap.empty()) {
        w.lane_progress.reset();
        return;
    }
    if (!w.lane_progress) {
        w.lane_progress = {{now, std::move(snap)}};
        return;
    }
    const double e = seconds(now - w.lane_progress->first);
    if (e < 3.0) return;
    for (const LaneProgress& n : snap) {
        const auto& old = w.lane_progress->second;
        auto o = std::find_if(old.begin(), old.end(), [&](const LaneProgress& p) { return p.key == n.key; });
        if (o == old.end()) continue;
        const double d_wanted = n.position - o->position, d_shown = n.shown_time - o->shown_time;
        if (d_shown < 0.8 * d_wanted && d_wanted >= e * w.speed * 0.5 && d_shown >= 0.0) {
            w.ease_360_rendering();
            break;
        }
    }
    w.lane_progress = {{now, std::move(snap)}};
}

namespace {

// A jump while playing stands the clock at the new place until the picture of that place is on
// show (the sound held there meanwhile); five seconds at most.
void follow_jumps(VideoWindow& w, double cursor, const std::optional<double>& epoch, Clock::time_point now) {
    if (w.playing && w.lanes.empty()) {
        bool jumped = std::exchange(w.jump_asked, false);
        if (w.linked && std::abs(cursor - w.last_cursor) > 1e-9) {
            w.position_s = w.video_time(cursor, epoch);
            jumped = true;
        }
        if (jumped) {
            w.jump_since = now;
            w.last_tick.reset();
            if (w.player) w.player->restart_rate();
        }
    } else {
        w.jump_asked = false;
        w.jump_since.reset();
    }
    if (w.jump_since) {
        const bool failed = !w.player || w.player->status().error.has_value();
        if (failed || w.player->shows(w.position_s) || now - *w.jump_since >= std::chrono::seconds(5)) {
            w.jump_since.reset();
            w.last_tick.reset();
        }
    }
}

// On Play, and after a jump, the clock stands until the sound waits at the picture's time, so
// both start together (a second at most).
bool waiting_for_sound(VideoWindow& w, Clock::time_point now) {
    bool sound_wait = false;
    if (w.playing && !w.last_tick && w.sound && w.sound_on &&
        (!sound::video_son::sound_ready(*w.sound, w.position_s) || !w.picture_age.known())) {
        if (!w.sound_wait_since) w.sound_wait_since = now;
        sound_wait = now - *w.sound_wait_since < std::chrono::seconds(1);
    }
    if (!sound_wait) w.sound_wait_since.reset();
    return sound_wait;
}

// Playing: the video time and the cursor move on by the time since the last frame, up to the end
// of the video or of the recording; compared laps loop.
void play_on(VideoWindow& w, const Recording& rec, double& cursor, const std::optional<double>& epoch,
             Clock::time_point now) {
    const double dt = w.last_tick ? seconds(now - *w.last_tick) * w.speed : 0.0;
    if (!w.linked) {
        w.position_s += dt;
        if (w.player && w.player->duration_s > 0.0 && w.position_s >= w.player->duration_s) {
            w.position_s = w.player->duration_s;
            w.playing = false;
        }
        cursor = w.recording_time(w.position_s, epoch);
    } else {
        if (std::abs(cursor - w.last_cursor) > 1e-9)
            w.position_s = w.video_time(cursor, epoch) + dt;
        else
            w.position_s += dt;
        cursor = w.recording_time(w.position_s, epoch);
        const double end = recording_end(rec);
        if (cursor >= end) {
            cursor = end;
            w.position_s = w.video_time(end, epoch);
            w.playing = false;
        }
    }
    // Compared laps loop: once playback stopped at its end or every lap has run out.
    if (!w.lanes.empty() && (!w.playing || std::all_of(w.lanes.begin(), w.lanes.end(), lane_finished))) {
        cursor = 0.0;
        w.position_s = w.video_time(0.0, epoch);
        w.playing = true;
        w.lane_progress.reset();
        for (VideoLane& l : w.lanes) l.position = l.segment ? l.segment->first : 0.0;
    }
    w.last_cursor = cursor;
    w.last_tick = now;
}

void run_clock(VideoWindow& w, const Recording& rec, double& cursor, const std::optional<double>& epoch,
               Clock::time_point now, UpdateResult& out) {
    follow_jumps(w, cursor, epoch, now);
    // Every frame while playing tells how late its picture shows; the sound starts once that is
    // known.
    if (w.playing)
        w.picture_age.frame(now, w.last_present);
    else
        w.picture_age.pause();
    const bool sound_wait = waiting_for_sound(w, now);
    if (w.jump_since) {
        cursor = w.recording_time(w.position_s, epoch);
        w.last_cursor = cursor;
        out.repaint_now = true;
    } else if (sound_wait) {
        out.repaint_now = true;
    } else if (w.playing) {
        play_on(w, rec, cursor, epoch, now);
        out.repaint_now = true;
    } else {
        w.last_tick.reset();
    }
    sound_step(w, w.playing && !w.jump_since && !sound_wait);
}

// Opening, of pictures that fit the pane; a 360° file is known by its own tracks and
// projection, whatever linked it.
void open_video(VideoWindow& w, double cursor, const std::optional<double>& epoch, Clock::time_point now,
                UpdateResult& out) {
    const std::optional<video::player::PictureBox> box = wanted_box(w);
    follow_pane_size(w, box, now, out);
    const double start = w.playing ? w.position_s : w.video_time(cursor, epoch);
    bool started = false;
    // A window hosting compared laps alone has no video of its own to open.
    const bool opened = !w.link.path.empty() && drive_opening(w, w, w.link.path, start, &started, box);
    if (started) {
        w.opened_engine = engine_in_force();
        w.opened_box = box;
    }
    if (opened) {
        w.duration_s = w.player->duration_s;
        ++w.players_opened;
        if (!w.link.spherical && (w.player->layout || w.player->lrv_360)) {
            w.link.spherical = true;
            w.load_views();
        }
    }
}

// Whether the video time `v` falls outside the video, and by how much.
void mark_outside_cursor(VideoWindow& w, double v) {
    w.outside_cursor = false;
    w.outside_by_s = 0.0;
    if (w.player && w.player->duration_s > 0.0) {
        const double d = w.player->duration_s;
        if (v < -0.5) {
            w.outside_cursor = true;
            w.outside_by_s = -v;
        } else {
            w.outside_by_s = v - d;
            w.outside_cursor = v - d > 0.5;
        }
    }
}

// The player moved to `v`; a stream that newly shows a picture at the same time makes the
// views stale.
void tick_player(VideoWindow& w, double v, Clock::time_point now) {
    if (w.player && w.lanes.empty()) w.player->tick(v, now);
    if (const auto* s = w.shown()) {
        const auto has = [&](std::size_t i) { return i < s->frames.size() && !s->frames[i].data.empty(); };
        const std::array<bool, 2> streams{has(0), has(1)};
        if (s->time_s == w.shown_streams_time &&
            ((streams[0] && !w.shown_streams[0]) || (streams[1] && !w.shown_streams[1])))
            w.mark_views_stale();
        w.shown_streams = streams;
        w.shown_streams_time = s->time_s;
    }
}

// Eased to every second picture of a film at `fps`: the one on show at video time `v` (one within
// the pictures' slack counts as reached).
double half_rate_picture(double v, double fps) {
    const double step = 2.0 / fps;
    return std::floor((v + video::decode::picture_slack(fps)) / step) * step;
}

// Playing on, the next frame is asked for when the clock reaches the next decoded picture (eased,
// the next of every second picture), so that each picture is drawn at its instant rather than up
// to a frame later (a tenth of a second at most, for the rest of the window); at once when it is
// due, none waits, or the clock stands.
void time_next_frame(VideoWindow& w, Clock::time_point now, UpdateResult& out) {
    constexpr double kLongestWaitS = 0.1, kAfterS = 0.0005;
    w.frames_timed->store(false);
    if (!out.repaint_now || !w.playing || w.last_tick != now || !w.lanes.empty() || !w.player ||
        !(w.speed > 0.0))
        return;
    std::optional<double> next = w.player->next_time();
    if (!next) return;
    const double slack = video::decode::picture_slack(w.player->fps);
    // Eased, every second picture only: the next of those, none of the frames between drawn.
    if (w.half_rate && w.player->fps > 0.0)
        next = std::max(*next, half_rate_picture(w.position_s, w.player->fps) + 2.0 / w.player->fps);
    const double wait = (*next - slack - w.position_s) / w.speed;
    if (!(wait > 0.0)) return;
    out.repaint_now = false;
    out.at = now + std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(wait > kLongestWaitS ? kLongestWaitS : wait + kAfterS));
    w.frames_timed->store(true);
}

// The interface's frame interval, the decoder's reservoir and the pictures shown per second.
void update_statistics(VideoWindow& w, Clock::time_point now) {
    if (w.last_ui_frame) {
        const float ms = static_cast<float>(seconds(now - *w.last_ui_frame) * 1000.0);
        if (ms < 500.0f)
            w.ui_interval_ema_ms = w.ui_interval_ema_ms > 0.0f ? 0.9f * w.ui_interval_ema_ms + 0.1f * ms : ms;
    }
    w.last_ui_frame = now;
    if (w.player) {
        const float n = static_cast<float>(w.player->reservoir_size());
        w.reservoir_ema = w.reservoir_ema > 0.0f ? 0.9f * w.reservoir_ema + 0.1f * n : n;
        if (const auto& c = w.player->current();
            c && (std::isnan(w.last_frame_time) || std::abs(c->time_s - w.last_frame_time) > 1e-9)) {
            w.last_frame_time = c->time_s;
            ++w.frames_shown;
        }
    }
    if (const double e = seconds(now - w.fps_window_start); e >= 1.0) {
        w.shown_fps = static_cast<float>(w.frames_shown / e);
        w.frames_shown = 0;
        w.fps_window_start = now;
    }
}

// The compared laps' players, each on its own lap.
void drive_lanes(VideoWindow& w, Clock::time_point now) {
    const std::vector<std::uint8_t> mask{std::uint8_t(w.wanted_tracks[0]), std::uint8_t(w.wanted_tracks[1])};
    for (VideoLane& l : w.lanes) {
        drive_opening(w, l, l.link.path, l.position);
        if (!l.player) continue;
        l.player->set_wanted_tracks(mask, now);
        l.player->tick(l.position, now);
    }
}

}  // namespace

UpdateResult update(VideoWindow& w, const Recording& rec, double& cursor, Clock::time_point now) {
    UpdateResult out;
    // 1. The decode monitor learns that a window is in use.
    video::monitor::video_window_alive();
    const std::optional<double> epoch = rec.epoch_utc;
    // 2. The clock.
    run_clock(w, rec, cursor, epoch, now, out);
    // 3. No pane left and no studio view: nothing to decode for.
    if (w.views.empty() && !w.extra_views) {
        w.player.reset();
        w.pending_open.reset();
        return out;
    }
    // 4. Another engine or acceleration chosen: everything reopens with it.
    if (w.opened_engine && *w.opened_engine != engine_in_force()) {
        w.opened_engine.reset();
        w.open_error.reset();
        w.opened_path.reset();
        w.set_decode_cap(w.decode_cap);
    }
    // 5. Opening.
    open_video(w, cursor, epoch, now, out);
    // 5. The video time to show.
    double v = w.position_s;
    if (!w.playing) {
        v = w.video_time(cursor, epoch);
        w.position_s = v;
        w.last_cursor = cursor;
    }
    // 6. Whether the cursor falls outside the video.
    mark_outside_cursor(w, v);
    update_wanted_tracks(w, now);
    // 7. Every second frame only, when eased and playing (one within the pictures' slack counts as
    // reached); paused, the picture that holds the cursor.
    if (w.playing && w.player && w.player->fps > 0.0 && w.half_rate && std::isfinite(v))
        v = half_rate_picture(v, w.player->fps);
    tick_player(w, v, now);
    // The picture this frame draws, for how late it shows after the clock reached it.
    if (w.playing && w.last_tick == now && std::abs(w.speed - 1.0) < 1e-6 && w.lanes.empty())
        if (const auto* s = w.shown()) w.picture_age.drawn(s->time_s, w.position_s, w.player->fps);
    time_next_frame(w, now, out);
    // 8. Statistics.
    update_statistics(w, now);
    watch_lag(w, v, now);
    // 9. The compared laps' players.
    drive_lanes(w, now);
    watch_lane_lag(w, now);
    // 10. The camera-view file, once the views have settled.
    sidecar_save(w, now, out);
    return out;
}

void apply_engine_choices(VideoWindow& w, VideoQuality quality, bool gstreamer, LaneDetail lane_detail) {
    if (quality != w.quality) {
        w.quality = quality;
        w.eased = false;
        w.easing_count = 0;
        w.lag_watch.reset();
        w.pending_easing.reset();
        w.set_decode_cap(nominal_cap(quality));
    }
    if (gstreamer != video::decode::use_gstreamer_backend()) {
        video::decode::ENGINE_FLAG = gstreamer ? 1 : 0;
        w.set_decode_cap(w.decode_cap);
    }
    w.lane_detail = lane_detail;
}

void toggle_play(VideoWindow& w, const Recording& rec, double& cursor) {
    if (!w.playing) {
        const auto [lo, hi] = play_span(rec);
        if (w.linked) {
            if (cursor >= hi) cursor = lo;
        } else if (w.player && w.player->duration_s > 0.0 && w.position_s >= w.player->duration_s - 1e-9) {
            w.position_s = 0.0;
            cursor = w.recording_time(0.0, rec.epoch_utc);
        }
    }
    w.playing = !w.playing;
    w.last_tick.reset();
}

void toggle_link(VideoWindow& w, const Recording& rec, double& cursor) {
    w.linked = !w.linked;
    if (w.linked) {
        cursor = w.recording_time(w.position_s, rec.epoch_utc);
        w.last_cursor = cursor;
    }
}

void seek_to(VideoWindow& w, const Recording& rec, double& cursor, double requested) {
    const double d = w.duration().value_or(0.0);
    const double p = std::clamp(requested, 0.0, std::max(d, 0.0));
    w.position_s = p;
    if (w.playing) w.jump_asked = true;
    cursor = w.recording_time(p, rec.epoch_utc);
    w.last_cursor = cursor;
}

std::string view_name(float yaw) {
    // Wrapped into [−180, 180) first, so −10° and 350° name the same side.
    double y = std::fmod(static_cast<double>(yaw) + 180.0, 360.0);
    if (y < 0.0) y += 360.0;
    y -= 180.0;
    if (!std::isfinite(y)) return sys::i18n::localize_number_text(fmt::format("{:.0f}°", yaw));
    auto near = [&](double a) {
        const double d = std::fmod(std::abs(y - a), 360.0);
        return d < 15.0 || 360.0 - d < 15.0;
    };
    if (near(0.0)) return tr("Avant", "Front");
    if (near(90.0)) return tr("Droite", "Right");
    if (near(-90.0)) return tr("Gauche", "Left");
    if (near(180.0)) return tr("Arrière", "Rear");
    return sys::i18n::localize_number_text(fmt::format("{:.0f}°", y));
}

std::string time_text(double t) {
    if (!std::isfinite(t)) return "\u2014";
    // Rounded to the tenth first, so 59.96 s reads 1:00.0.
    const double tenths = std::round(std::abs(t) * 10.0);
    const auto whole = sys::base::saturating_cast<std::int64_t>(tenths);
    const std::int64_t minutes = whole / 600;
    const double s = static_cast<double>(whole % 600) / 10.0;
    return fmt::format("{}{}:{:04.1f}", t < 0.0 && whole > 0 ? "\u2212" : "", minutes, s);
}

std::string seek_readout(double position, double length) {
    return sys::i18n::localize_number_text(fmt::format("{} / {}", time_text(position), time_text(length)));
}

std::string flat_equirectangular_note() {
    return tr("Vidéo 360° équirectangulaire : montrée à plat, sans vue orientable.",
              "Equirectangular 360° video: shown flat, without a turnable view.");
}

std::vector<std::string> cursor_outside_warning(double distance_s) {
    std::vector<std::string> lines;
    lines.push_back(
        fmt::format(fmt::runtime(tr("Le curseur tombe hors de la vidéo, de {} — l'image ne peut pas suivre.",
                                    "The cursor falls outside the video, by {} — the picture cannot "
                                    "follow.")),
                    sys::base::format_duration(distance_s)));
    const double hours = distance_s / 3600.0;
    if (std::abs(hours) >= 0.25)
        lines.push_back(fmt::format(
            fmt::runtime(
                tr("Écart d'environ {} h : une horloge est réglée sur l'heure locale. Fichier → Importer "
                   "vidéo… propose de la corriger.",
                   "About {} h apart: a clock is set to local time. File → Import video… offers to "
                   "correct it.")),
            sys::i18n::localize_number_text(fmt::format("{:.2f}", hours))));
    return lines;
}

std::string frame_time_text(double t) {
    return sys::i18n::localize_number_text(fmt::format("{:.2f} s", t));
}

std::string decoding_label(const std::optional<sys::Bilingual>& error) {
    return error ? error->now() : std::string(tr("Décodage…", "Decoding…"));
}

std::string playback_stopped_text(const std::filesystem::path& video, std::optional<double> last_s) {
    std::error_code ec;
    if (!std::filesystem::exists(video, ec) && !ec) {
        const std::string name = sys::binio::utf8_lossy(video.filename().string());
        return fmt::format(
            fmt::runtime(tr("Lecture arrêtée : le fichier vidéo « {} » n'est plus là (déplacé ou supprimé).",
                            "Playback stopped: the video file \u201c{}\u201d is gone (moved or deleted).")),
            name);
    }
    if (last_s && std::isfinite(*last_s))
        return fmt::format(
            fmt::runtime(tr("Lecture arrêtée à {} s : la suite du fichier vidéo est illisible (fichier "
                            "tronqué ou abîmé).",
                            "Playback stopped at {} s: the rest of the video file cannot be read (file "
                            "cut short or damaged).")),
            sys::i18n::localize_number_text(sys::base::fixed(*last_s, 2)));
    return tr("Lecture arrêtée : le fichier vidéo est illisible (fichier tronqué ou abîmé).",
              "Playback stopped: the video file cannot be read (file cut short or damaged).");
}

std::filesystem::path sidecar_path(const std::filesystem::path& video) {
    std::filesystem::path p = video;
    p += ".velkor.json";
    return p;
}

std::optional<Angles> read_sidecar(const std::filesystem::path& video) {
    auto text = sys::platform::read_file(sidecar_path(video), 1 << 20);
    if (!text) return std::nullopt;
    auto a = json::from_json<Angles>(*text);
    if (!a || a->vues.empty()) return std::nullopt;
    return std::move(*a);
}

std::expected<void, std::string> write_sidecar(const std::filesystem::path& video, const Snapshot& s) {
    Angles a;
    for (const Angle3& v : s.views) a.vues.push_back({v[0], v[1], v[2]});
    a.montage_deg = s.mount_deg;
    auto text = json::to_pretty_checked(a);
    if (!text) return std::unexpected(text.error());
    if (auto w = sys::platform::write_file_atomic(sidecar_path(video), *text); !w)
        return std::unexpected(w.error().now());
    return {};
}

}  // namespace video::window

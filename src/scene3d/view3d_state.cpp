/*
 * Drives the 3D view from one frame to the next and turns its state into screen shapes. play_step
 * moves the cursor; view_step refreshes the cached track, finds the car's pose, collects what
 * background workers have sent and starts new requests; build_scene then reads that state without
 * changing it and projects ground, grid, track, shadow, buildings and car. The workers share
 * nothing with the window but a receiver held in the state, and the time of each request serves
 * both to space out retries and to give up on a stalled worker. Scene coordinates are metres east,
 * north and up from the car.
 */
#include "scene3d/view3d_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <thread>

#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace scene3d {

namespace {

// Marks a missing value throughout the track code, where std::isfinite filters it out.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Starts `work` on a worker and returns the receiving end. An exception becomes a T holding an
// error, so T must be a std::expected with a Bilingual error, and poll sees a throw as an ordinary
// failed result.
template <class T, class Work>
sys::jobs::Receiver<T> detached(Work work) {
    // The worker gets its own sender: the job's stays whole for the error message of a throw.
    return sys::jobs::spawn<T>(
        [work = std::move(work)](sys::jobs::Sender<T>& tx) mutable { work(sys::jobs::Sender<T>(tx)); },
        [](sys::Bilingual failure) { return T(std::unexpected(std::move(failure))); });
}

// The pointer leads into rec.channels, so it holds only while the recording's channel list is left
// alone.
const Channel* exact(const Recording& rec, std::string_view name) {
    for (const Channel& c : rec.channels)
        if (c.name == name) return &c;
    return nullptr;
}

// The channel's times, cut to the samples that have a value.
std::span<const double> sample_times(const Recording& rec, const Channel& c) {
    std::span<const double> t = rec.times_of(c);
    // A channel with 10 times and 8 values gives 8 times. One without its own times gets the
    // recording's base uncut, which is why readers still check the index against values.
    return c.times ? t.first(std::min(t.size(), c.values.size())) : t;
}

// A channel's value for sample i of a track whose times are `base`: by index when the channel
// lies on those times, else at its own sample nearest to the time.
double value_on(const Recording& rec, const Channel& c, std::span<const double> base, bool same_base,
                std::size_t i) {
    std::size_t k = i;
    if (!same_base) {
        const std::span<const double> own = sample_times(rec, c);
        if (own.empty()) return NaN;
        k = recording::nearest_index(own, base[i]);
    }
    // The shared time base may be longer than the channel's values, so an index past their end
    // reads as missing.
    return k < c.values.size() ? c.values[k] : NaN;
}

// When this holds, rebuild_track_if_needed can use one index for both channels instead of
// searching for the nearest time at each sample.
bool same_times(const Recording& rec, const Channel& a, const Channel& b) {
    if (!a.times && !b.times) return true;
    return rec.times_of(a) == rec.times_of(b);
}

// Takes a result without blocking and drops the receiver once the exchange is over, which lets the
// request functions start another worker. Nothing is returned while the worker is still busy, nor
// when it broke off; the latter also fills `error`.
template <class T>
std::optional<T> poll(std::optional<sys::jobs::Receiver<T>>& rx, std::optional<Instant> requested_at,
                      Instant now, std::optional<sys::Bilingual>& error) {
    if (!rx) return std::nullopt;
    auto got = rx->try_recv();
    // Looked at before the stall limit, so a result that arrives late but is already there is
    // still used.
    if (auto* v = std::get_if<T>(&got)) {
        T out = std::move(*v);
        rx.reset();
        return out;
    }
    // A sender gone without a message and a worker silent for WORKER_STALL end alike: without this
    // the receiver would stay set and block new requests.
    if (std::holds_alternative<sys::jobs::Disconnected>(got) ||
        (requested_at && now - *requested_at >= WORKER_STALL)) {
        rx.reset();
        error = interrupted_text();
    }
    return std::nullopt;
}

// With no earlier request there is nothing to wait for, so resetting a request time allows an
// immediate retry.
bool waited(std::optional<Instant> since, Instant now, std::chrono::seconds delay) {
    return !since || now - *since >= delay;
}

// A key made of white space trims to nothing, so it counts as no key in key_set and in the choice
// of relief source.
std::string trimmed(std::string_view text) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Needs a vector of non-zero length, as it divides without a check; chase_camera passes one with a
// horizontal part of 5 m.
Vec3 normalised(const Vec3& v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / l, v[1] / l, v[2] / l};
}

// The horizontal unit part of a direction, or the fallback when it is nearly vertical.
std::array<double, 2> horizontal(const Vec3& v, std::array<double, 2> fallback) {
    const double l = std::hypot(v[0], v[1]);
    // Dividing by a length this small would give a meaningless heading, or NaN at zero.
    if (l < 1e-6) return fallback;
    return {v[0] / l, v[1] / l};
}

}  // namespace

// Binds the three download functions to background threads. The arguments are captured by value
// because the thread outlives the call. They sit in replaceable fields, and a request function
// whose field is empty does nothing.
Workers detached_workers() {
    Workers w;
    w.ground = [](double lat, double lon, int zoom, GroundSource source, std::string key) {
        return detached<GroundResult>([=, key = std::move(key)](sys::jobs::Sender<GroundResult> tx) {
            ground_tiles_thread(std::move(tx), lat, lon, zoom, source, key);
        });
    };
    w.relief = [](double lat, double lon, std::string key, bool has_key) {
        return detached<ReliefResult>([=, key = std::move(key)](sys::jobs::Sender<ReliefResult> tx) {
            relief_thread(std::move(tx), lat, lon, key, has_key);
        });
    };
    w.buildings = [](double lat, double lon) {
        return detached<BuildingsResult>(
            [=](sys::jobs::Sender<BuildingsResult> tx) { fetch_buildings(std::move(tx), lat, lon); });
    };
    return w;
}

// Treats the ground as flat around `ref`. A degree of longitude shrinks with the cosine of the
// reference latitude, so at 60° it counts for half a degree of latitude. The result is east then
// north, the reverse of the latitude-first input.
std::array<double, 2> offset_m(const LatLon& ref, const LatLon& p) {
    const double north = (p[0] - ref[0]) * std::numbers::pi / 180.0 * EARTH_R;
    const double east =
        (p[1] - ref[1]) * std::numbers::pi / 180.0 * EARTH_R * std::cos(ref[0] * std::numbers::pi / 180.0);
    return {east, north};
}

double distance_m(const LatLon& ref, const LatLon& p) {
    const auto [e, n] = offset_m(ref, p);
    return std::sqrt(e * e + n * n);
}

// Each candidate must have a last time strictly after its first, so the span returned has a
// positive length. A recording with a single sample falls through to the track's times, then to 0
// to 1.
std::pair<double, double> time_span(const Scene3dWindow& s, const Recording& rec) {
    if (!rec.time.empty() && rec.time.back() > rec.time.front()) return {rec.time.front(), rec.time.back()};
    if (!s.track_time.empty() && s.track_time.back() > s.track_time.front())
        return {s.track_time.front(), s.track_time.back()};
    return {0.0, 1.0};
}

// The heading falls back from the fused yaw to the GPS course; an angle with no value at this time
// becomes 0, so the car is drawn level and facing north when nothing is known. Degrees are kept
// for the text, radians for the geometry.
Attitude attitude_at(const Recording& rec, double t) {
    Attitude a;
    auto yaw = recording::value_at(rec, "fused_yaw", t);
    if (!yaw) yaw = recording::value_at(rec, "gps_course", t);
    a.yaw_deg = yaw.value_or(0.0);
    a.pitch_deg = recording::value_at(rec, "fused_pitch", t).value_or(0.0);
    a.roll_deg = recording::value_at(rec, "fused_roll", t).value_or(0.0);
    a.yaw = a.yaw_deg * (std::numbers::pi / 180);
    a.pitch = a.pitch_deg * (std::numbers::pi / 180);
    a.roll = a.roll_deg * (std::numbers::pi / 180);
    return a;
}

// World axes are east, north, up. With all angles 0 the result is forward (0, 1, 0), right (1, 0,
// 0), down (0, 0, −1). A yaw of 90° turns forward to east, a positive pitch raises the nose and a
// positive roll lowers the right side.
Axes attitude_axes(const Attitude& a) {
    const double sy = std::sin(a.yaw), cy = std::cos(a.yaw);
    const double sp = std::sin(a.pitch), cp = std::cos(a.pitch);
    const double sr = std::sin(a.roll), cr = std::cos(a.roll);
    return {Vec3{sy * cp, cy * cp, sp}, Vec3{sy * sp * sr + cy * cr, cy * sp * sr - sy * cr, -cp * sr},
            Vec3{sy * sp * cr - cy * sr, cy * sp * cr + sy * sr, -cp * cr}};
}

// Recomputes the smoothed GPS track only when its inputs look different, since it is called on
// each frame. Track times, latitudes and longitudes are kept at equal length, with NaN positions
// where a fix is not usable.
void rebuild_track_if_needed(Scene3dWindow& s, const Recording& rec) {
    const Channel* lat = exact(rec, "gps_lat");
    const Channel* lng = exact(rec, "gps_lng");
    const std::span<const double> times = lat ? sample_times(rec, *lat) : std::span<const double>(rec.time);
    const std::size_t n = times.size();
    // Another recording of the same length must not keep this one's track.
    const auto first_last = [](std::span<const double> v) {
        return v.empty() ? std::pair{NaN, NaN} : std::pair{v.front(), v.back()};
    };
    const auto [t0, t1] = first_last(times);
    const auto [l0, l1] = lat ? first_last(lat->values) : std::pair{NaN, NaN};
    const std::array<double, 4> fingerprint{t0, t1, l0, l1};
    // The fingerprint is compared as bytes because it can hold NaN: with == a recording without
    // latitudes would never match itself and would be rebuilt on each call. An empty track is
    // rebuilt anyway.
    if (n == s.track_samples && s.smoothing_ms == s.track_smoothing && !s.track_lat.empty() &&
        rec.source == s.track_recording &&
        std::memcmp(&fingerprint, &s.track_fingerprint, sizeof fingerprint) == 0)
        return;
    s.track_samples = n;
    s.track_smoothing = s.smoothing_ms;
    s.track_recording = rec.source;
    s.track_fingerprint = fingerprint;
    // These stand when either coordinate channel is missing: the times stay available to
    // time_span, and the NaN positions keep the track non-empty so the cache test can succeed.
    s.track_time.assign(times.begin(), times.end());
    s.track_lat.assign(n, NaN);
    s.track_lon.assign(n, NaN);
    if (!lat || !lng) return;
    s.track_time.clear();
    s.track_lat.clear();
    s.track_lon.clear();
    const Channel* valid = exact(rec, "gps_valid");
    const bool lng_same = same_times(rec, *lat, *lng);
    const bool valid_same = valid && same_times(rec, *lat, *valid);
    std::vector<double> la(n), lo(n);
    std::vector<char> ok(n);
    for (std::size_t i = 0; i < n; ++i) {
        la[i] = i < lat->values.size() ? lat->values[i] : NaN;
        lo[i] = value_on(rec, *lng, times, lng_same, i);
        const double v = valid ? value_on(rec, *valid, times, valid_same, i) : NaN;
        // A missing validity compares as NaN != 0, which is true, so a fix is refused only on an
        // explicit 0. Exactly (0, 0) is also refused, as a position that was never set.
        ok[i] = v != 0.0 && std::isfinite(la[i]) && std::isfinite(lo[i]) && !(la[i] == 0.0 && lo[i] == 0.0);
    }
    // Only the samples where the GPS has a position count: a GPS logged sparsely on a faster
    // time base leaves NaN between its fixes, which are no samples of it.
    const double h = s.smoothing_ms / 1000.0 * 0.5;
    // h is half the smoothing window: 2000 ms gives 1 s, so with fixes 1 s apart a point is the
    // mean of itself and its two neighbours, while 1000 ms leaves it as it is.
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(la[i]) || !std::isfinite(lo[i])) continue;
        s.track_time.push_back(times[i]);
        // A placeholder first, replaced below when the fix is usable. An unusable one stays NaN,
        // which breaks the drawn line there and keeps the three arrays in step.
        s.track_lat.push_back(NaN);
        s.track_lon.push_back(NaN);
        if (!ok[i]) continue;
        const double ti = times[i];
        double sum_la = 0, sum_lo = 0;
        std::size_t count = 0;
        // Walks back from i itself, and the test before the decrement stops the unsigned index at
        // 0. As sample i is usable and the smoothing is not negative, count is at least 1 before
        // the divisions. Both walks stop at the first time outside the window, so times must
        // ascend.
        for (std::size_t j = i + 1; j-- > 0 && times[j] >= ti - h;) {
            if (!ok[j]) continue;
            sum_la += la[j], sum_lo += lo[j], ++count;
        }
        for (std::size_t j = i + 1; j < n && times[j] <= ti + h; ++j) {
            if (!ok[j]) continue;
            sum_la += la[j], sum_lo += lo[j], ++count;
        }
        s.track_lat.back() = sum_la / static_cast<double>(count);
        s.track_lon.back() = sum_lo / static_cast<double>(count);
    }
}

// Prefers the smoothed track, so the car sits on the line that is drawn. Failing that it reads the
// channels at t, each coordinate falling back on its own from GPS to fused; without both there is
// no position.
std::optional<LatLon> position_at(const Scene3dWindow& s, const Recording& rec, double t) {
    const std::size_t i = recording::nearest_index(s.track_time, t);
    // The nearest sample may still be far away, in an outage or beyond the ends of the track, so
    // it counts only within SAMPLE_REACH_S.
    if (i < s.track_lat.size() && i < s.track_lon.size() && std::isfinite(s.track_lat[i]) &&
        std::isfinite(s.track_lon[i]) && std::abs(s.track_time[i] - t) < recording::SAMPLE_REACH_S)
        return LatLon{s.track_lat[i], s.track_lon[i]};
    auto lat = recording::value_at(rec, "gps_lat", t);
    if (!lat) lat = recording::value_at(rec, "fused_lat", t);
    auto lon = recording::value_at(rec, "gps_lng", t);
    if (!lon) lon = recording::value_at(rec, "fused_lon", t);
    if (!lat || !lon) return std::nullopt;
    return LatLon{*lat, *lon};
}

sys::Bilingual interrupted_text() {
    return {"tâche interrompue", "task interrupted"};
}

bool worker_running(const Scene3dWindow& s) {
    return s.ground_rx.has_value() || s.relief_rx.has_value() || s.buildings_rx.has_value();
}

// Replaces the ground picture when a new one has come. After a failure the old texture and its
// placing data stay together, so the view keeps its ground and shows the error beside it.
void collect_ground(Scene3dWindow& s, Instant now, const Upload& upload) {
    auto got = poll(s.ground_rx, s.ground_requested_at, now, s.ground_error);
    if (!got) return;
    if (!*got) {
        s.ground_error = std::move(got->error());
        return;
    }
    GroundImage& g = **got;
    const std::uint64_t texture = upload ? upload(g) : 0;
    // The old texture is released after the new one is made, and just when there is one, as 0
    // stands for none.
    if (s.ground_texture && s.release_texture) s.release_texture(s.ground_texture);
    s.ground_texture = texture;
    // Position, scale and zoom come from the picture and not from the current state, because the
    // car or the settings may have changed during the download.
    s.ground_origin = g.centre;
    s.ground_pixel = g.centre_px;
    s.ground_mpp = g.metres_per_pixel;
    s.ground_zoom = g.zoom;
    s.ground_kind = g.source;
    s.ground_error.reset();
}

// Asks for a new picture when there is none, when source or zoom differ, or when the car nears the
// edge. One request runs at a time, and starts are at least 5 s apart, which also spaces out
// retries after failures.
void request_ground(Scene3dWindow& s, const LatLon& car, Instant now) {
    if (s.ground_rx || !waited(s.ground_requested_at, now, std::chrono::seconds(5))) return;
    const double mpp = s.ground_mpp;
    // How far the car may go from the picture's origin while the 70 m patch still fits with 48
    // pixels to spare. At 0.5 m per pixel: 384 − 48 − 140 = 196 pixels, or 98 m. At 0.2 the sum is
    // negative, so the 30 m floor applies and requests do not follow one another at each step.
    const double reach = std::max(mpp * std::max(384.0 - 48.0 - 70.0 / mpp, 0.0), 30.0);
    const bool needed = s.ground_texture == 0 || s.ground_kind != s.ground_source ||
                        s.ground_zoom != s.zoom || distance_m(s.ground_origin, car) > reach;
    if (!needed || !s.workers.ground) return;
    s.ground_requested_at = now;
    s.ground_rx = s.workers.ground(car[0], car[1], s.zoom, s.ground_source, trimmed(s.maptiler_key));
}

void collect_relief(Scene3dWindow& s, Instant now) {
    // A changed key lifts the retry delay and clears the old error, so the next request can start
    // at once. The heights already held stay in use until others replace them.
    if (s.maptiler_key != s.relief_key) {
        s.relief_key = s.maptiler_key;
        s.relief_center.reset();
        s.relief_requested_at.reset();
        s.relief_error.reset();
    }
    // On failure the previous heightmap is kept, and the error is stored beside it.
    auto got = poll(s.relief_rx, s.relief_requested_at, now, s.relief_error);
    if (!got) return;
    if (*got) {
        s.heightmap = std::move(**got);
        s.relief_error.reset();
    } else {
        s.relief_error = std::move(got->error());
    }
}

// Decides from the kind of heights held. A key makes a plain grid outdated and its absence makes a
// mosaic outdated, so adding or removing a key switches source without clearing anything.
void request_relief(Scene3dWindow& s, const LatLon& car, Instant now) {
    const std::string k = trimmed(s.maptiler_key);
    bool needed = !s.heightmap;
    if (s.heightmap) {
        if (const auto* grid = std::get_if<geodata::terrain::ReliefGrid>(&s.heightmap->form)) {
            // With a half size of 220 m the grid is renewed beyond 121 m from its centre, before
            // the car reaches its edge.
            needed = !k.empty() || distance_m({grid->centre_latitude, grid->centre_longitude}, car) >
                                       0.55 * grid->half_size;
        } else if (const auto* mosaic = std::get_if<geodata::terrain::TileMosaic>(&s.heightmap->form)) {
            needed = k.empty() || mosaic->needs_reload(car[0], car[1]);
        }
    }
    if (!needed || s.relief_rx || !s.workers.relief) return;
    // Near the place of the last request a retry waits 20 s; more than 88 m away it may start
    // straight away, as the answer would differ.
    if (s.relief_center && distance_m(*s.relief_center, car) <= 88.0 && s.relief_requested_at &&
        !waited(s.relief_requested_at, now, std::chrono::seconds(20)))
        return;
    s.relief_center = car;
    s.relief_requested_at = now;
    s.relief_rx = s.workers.relief(car[0], car[1], k, !k.empty());
}

// A failed fetch leaves the earlier buildings in place, so they remain drawn until a later one
// succeeds.
void collect_buildings(Scene3dWindow& s, Instant now) {
    auto got = poll(s.buildings_rx, s.buildings_requested_at, now, s.buildings_error);
    if (!got) return;
    if (*got) {
        s.buildings = std::move(**got);
        s.buildings_error.reset();
    } else {
        s.buildings_error = std::move(got->error());
    }
}

void request_buildings(Scene3dWindow& s, const LatLon& car, Instant now) {
    // The centre is the one stored in the set, while the retry test below uses the place of the
    // last request, which may have failed.
    const bool needed =
        !s.buildings || distance_m({s.buildings->centre[0], s.buildings->centre[1]}, car) > 200.0;
    if (!needed || s.buildings_rx || !s.workers.buildings) return;
    // The same spacing as for relief, with 140 m as the distance that lifts the 20 s wait.
    if (s.buildings_center && distance_m(*s.buildings_center, car) <= 140.0 && s.buildings_requested_at &&
        !waited(s.buildings_requested_at, now, std::chrono::seconds(20)))
        return;
    s.buildings_center = car;
    s.buildings_requested_at = now;
    s.buildings_rx = s.workers.buildings(car[0], car[1]);
}

// Starting at the end goes back to the beginning; otherwise play_step would stop again at once.
void press_play(Scene3dWindow& s, double& cursor, double t_first, double t_last) {
    s.playing = !s.playing;
    if (s.playing && cursor >= t_last) cursor = t_first;
}

// Dropping the receiver means a picture still on its way for the old choice is never collected.
// Resetting the request time lifts the 5 s wait, so the new choice is asked for on the next
// view_step with a position.
void clear_ground(Scene3dWindow& s) {
    if (s.ground_texture && s.release_texture) s.release_texture(s.ground_texture);
    s.ground_texture = 0;
    s.ground_rx.reset();
    s.ground_error.reset();
    s.ground_requested_at.reset();
}

void select_ground_source(Scene3dWindow& s, GroundSource source) {
    if (source == s.ground_source) return;
    s.ground_source = source;
    clear_ground(s);
}

void select_zoom(Scene3dWindow& s, int zoom) {
    // Clamped before the comparison: asking for 25 while at 19 gives 19, so the picture is not
    // thrown away for nothing.
    zoom = std::clamp(zoom, 14, 19);
    if (zoom == s.zoom) return;
    s.zoom = zoom;
    clear_ground(s);
}

// Just the change from off to on clears the retry delay and the error; repeating `on` each frame
// must not, or failed requests would restart without a pause. Heights already held are kept.
void set_relief_on(Scene3dWindow& s, bool on) {
    const bool switched_on = on && !s.relief_on;
    s.relief_on = on;
    if (!switched_on) return;
    s.relief_center.reset();
    s.relief_requested_at.reset();
    s.relief_error.reset();
}

// Follows the same rule as set_relief_on: a fresh switch-on may ask at once.
void set_buildings_on(Scene3dWindow& s, bool on) {
    const bool switched_on = on && !s.buildings_on;
    s.buildings_on = on;
    if (!switched_on) return;
    s.buildings_center.reset();
    s.buildings_requested_at.reset();
    s.buildings_error.reset();
}

bool key_set(const Scene3dWindow& s) {
    return !trimmed(s.maptiler_key).empty();
}

// Advances by real time multiplied by the speed: 0.02 s at speed 2 moves the cursor by 0.04 s. At
// the end it settles on the last time exactly and stops playing.
void play_step(Scene3dWindow& s, const Recording& rec, double& cursor, double dt) {
    if (!s.playing) return;
    // Must come before time_span, which may fall back on the track's times.
    rebuild_track_if_needed(s, rec);
    const double t_last = time_span(s, rec).second;
    cursor += dt * s.speed;
    if (cursor >= t_last) {
        cursor = t_last;
        s.playing = false;
    }
}

// Runs once per frame, before build_scene, which takes the pose returned here. The track comes
// first, as both the time span and the position read it. Without a usable view or a position it
// returns early and leaves the workers and their results untouched.
Pose view_step(Scene3dWindow& s, const Recording& rec, double cursor, bool view_ok, Instant now,
               const Upload& upload) {
    rebuild_track_if_needed(s, rec);
    const auto [t_first, t_last] = time_span(s, rec);
    Pose pose;
    pose.t = std::clamp(cursor, t_first, t_last);
    // std::clamp lets NaN through, since its comparisons are all false, so that case is set by
    // hand.
    if (std::isnan(cursor)) pose.t = t_first;
    pose.attitude = attitude_at(rec, pose.t);
    pose.position = position_at(s, rec, pose.t);
    if (!view_ok || !pose.position) return pose;
    const LatLon car = *pose.position;
    // Collecting comes before requesting: it frees the receiver and updates the origin, so the
    // request is judged on the newest picture. Relief and buildings below keep the same order.
    collect_ground(s, now, upload);
    request_ground(s, car, now);
    if (s.relief_on) {
        collect_relief(s, now);
        request_relief(s, car, now);
    }
    if (s.buildings_on) {
        collect_buildings(s, now);
        request_buildings(s, car, now);
    }
    return pose;
}

// Puts the eye 5 m behind the car at cam_height and aims 0.8 m above its origin. Only the
// horizontal heading is used, so pitch and roll tilt the car and not the view.
brimo_proj::pinhole::Camera chase_camera(const Scene3dWindow& s, const Attitude& a, const Rect& view) {
    const Axes axes = attitude_axes(a);
    const auto f = horizontal(axes[0], {0.0, 1.0});
    const Vec3 eye{-5.0 * f[0], -5.0 * f[1], s.cam_height};
    const Vec3 d = normalised({-eye[0], -eye[1], 0.8 - eye[2]});
    const double hl = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    // Right is the level direction a quarter turn clockwise from the heading, and up is right ×
    // forward. Facing north, right is (1, 0, 0). hl cannot be zero because the eye is 5 m away
    // horizontally.
    const Vec3 r{d[1] / hl, -d[0] / hl, 0.0};
    const Vec3 u{r[1] * d[2] - r[2] * d[1], r[2] * d[0] - r[0] * d[2], r[0] * d[1] - r[1] * d[0]};
    brimo_proj::pinhole::Camera cam;
    cam.eye = eye;
    cam.forward = d;
    cam.right = r;
    cam.up = u;
    // The field of view is vertical: a view 600 pixels high at 90° gives 300 / tan 45° = 300.
    cam.focal = (static_cast<double>(view.max_y - view.min_y) / 2.0) /
                std::tan(s.fov_deg / 2.0 * std::numbers::pi / 180.0);
    cam.centre = {(view.min_x + view.max_x) * 0.5f, (view.min_y + view.max_y) * 0.5f};
    return cam;
}

// Heights are relative to the ground under the car. Unknown ones count as level with it, and the
// ±120 m limit keeps a stray height from stretching the scene.
double relief_height(const Scene3dWindow& s, double h_car, const LatLon& p) {
    if (!s.relief_on || !s.heightmap) return 0.0;
    const auto h = s.heightmap->height_at(p[0], p[1]);
    if (!h || !std::isfinite(*h)) return 0.0;
    return std::clamp(*h - h_car, -120.0, 120.0);
}

std::string elide_error(std::string text) {
    // Characters counted by their first bytes, so a stray byte of outside text cannot mislead.
    std::size_t chars = 0, cut = text.size();
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) continue;
        // Remembers where the 90th character begins. A text of 90 characters or fewer is returned
        // whole; a longer one keeps 89 and gains the ellipsis, making 90, and is never cut inside
        // a character.
        if (chars == 89) cut = pos;
        ++chars;
    }
    if (chars < 91) return text;
    text.resize(cut);
    return text + "…";
}

namespace {

// What is needed to place things around the car. It holds a reference to the window state, so it
// must not outlive the build_scene call that makes it. h_car has to be set before height is used.
struct Local {
    const Scene3dWindow& s;
    LatLon car;
    double h_car = 0;
    double cos_car = 1;

    // The reverse of offset_m around the car; the floor on the cosine avoids a division by zero at
    // the poles.
    LatLon geo(double e, double n) const {
        return {car[0] + n / EARTH_R * 180.0 / std::numbers::pi,
                car[1] + e / (EARTH_R * std::max(cos_car, 1e-9)) * 180.0 / std::numbers::pi};
    }
    double height(double e, double n) const { return relief_height(s, h_car, geo(e, n)); }
};

// Adds one wall per footprint edge and a flat roof for each nearby building. The caller must have
// checked that s.buildings is set.
void add_buildings(const Local& L, std::vector<SceneFace>& faces) {
    const BuildingSet& set = *L.s.buildings;
    const auto [eb, nb] = offset_m(set.centre, L.car);
    for (const Building& b : set.buildings) {
        if (b.footprint.empty()) continue;
        double ce = 0, cn = 0;
        for (const auto& p : b.footprint) ce += p[0], cn += p[1];
        // Footprints are in metres from the set's centre, so subtracting the car's offset makes
        // them relative to the car: a corner 30 m east, with the car 10 m east, lies at 20 m.
        ce = ce / static_cast<double>(b.footprint.size()) - eb;
        cn = cn / static_cast<double>(b.footprint.size()) - nb;
        if (std::sqrt(ce * ce + cn * cn) > 119.0) continue;
        // The ground height is read once, at the mean of the corners, so the base and roof of a
        // building stay level on a slope.
        const double base_h = L.height(ce, cn);
        const double top = base_h + b.height;
        const std::size_t m = b.footprint.size();
        SceneFace roof;
        roof.points.reserve(m);
        // The modulo closes the outline: with 4 corners, k = 3 joins the last corner to the first.
        // `solid` stays false on these faces, so the direction in which a footprint is listed does
        // not hide a wall.
        for (std::size_t k = 0; k < m; ++k) {
            const auto& p = b.footprint[k];
            const auto& q = b.footprint[(k + 1) % m];
            SceneFace wall;
            wall.points = {{p[0] - eb, p[1] - nb, base_h},
                           {q[0] - eb, q[1] - nb, base_h},
                           {q[0] - eb, q[1] - nb, top},
                           {p[0] - eb, p[1] - nb, top}};
            wall.color = {154, 161, 172, 255};
            wall.outline = true;
            faces.push_back(std::move(wall));
            roof.points.push_back({p[0] - eb, p[1] - nb, top});
        }
        roof.color = {113, 120, 132, 255};
        roof.outline = true;
        faces.push_back(std::move(roof));
    }
}

}  // namespace

// Builds the frame's shapes and texts from the state and the pose made by view_step. Without a
// position it sets no_position and leaves the rest empty.
SceneDraw build_scene(const Scene3dWindow& s, const Pose& pose, const Rect& view) {
    SceneDraw out;
    if (!pose.position) {
        out.no_position = true;
        return out;
    }
    const LatLon car = *pose.position;
    Local L{s, car};
    L.cos_car = std::cos(car[0] * std::numbers::pi / 180.0);
    if (s.relief_on && s.heightmap) {
        const auto h = s.heightmap->height_at(car[0], car[1]);
        // Stays 0 when the height under the car is unknown. It must be known before the first
        // L.height call, as the other heights are measured from it.
        L.h_car = h && std::isfinite(*h) ? *h : 0.0;
    }
    const brimo_proj::pinhole::Camera cam = chase_camera(s, pose.attitude, view);
    const auto project = [&](double e, double n, double z) {
        return brimo_proj::pinhole::project_point(cam, {e, n, z});
    };

    // Ground patch.
    if (s.ground_texture) {
        out.texture = s.ground_texture;
        const auto [e0, n0] = offset_m(s.ground_origin, car);
        struct LatticePoint {
            std::optional<brimo_proj::pinhole::Projected> at;
            Pt uv;
        };
        // 29 points a side, 5 m apart, cover −70 to 70 m and make 28 × 28 quads. Sharing the
        // points means each is projected once though up to four quads use it.
        std::vector<LatticePoint> lattice(29 * 29);
        for (int i = 0; i < 29; ++i)
            for (int j = 0; j < 29; ++j) {
                const double n = -70.0 + 5.0 * i, e = -70.0 + 5.0 * j;
                LatticePoint& p = lattice[i * 29 + j];
                p.at = project(e, n, L.height(e, n));
                // The car's offset from the picture's origin is added first, then metres become
                // pixels and a fraction of the side. With origin pixel 384, 0.5 m per pixel and a
                // point 10 m east of it, u is 404 / 768 ≈ 0.526. Rows run south, hence the minus
                // for north.
                p.uv = {static_cast<float>((s.ground_pixel[0] + (e0 + e) / s.ground_mpp) / GROUND_SIDE),
                        static_cast<float>((s.ground_pixel[1] - (n0 + n) / s.ground_mpp) / GROUND_SIDE)};
            }
        const auto inside = [](const Pt& uv) { return uv[0] >= 0 && uv[0] <= 1 && uv[1] >= 0 && uv[1] <= 1; };
        out.ground.reserve(28 * 28);
        for (int i = 0; i < 28; ++i)
            for (int j = 0; j < 28; ++j) {
                const LatticePoint* c[4] = {&lattice[i * 29 + j], &lattice[i * 29 + j + 1],
                                            &lattice[(i + 1) * 29 + j + 1], &lattice[(i + 1) * 29 + j]};
                // A quad is dropped whole if a corner has no projection or lies outside the
                // picture, so the texture is not stretched past its edge.
                if (!std::all_of(c, c + 4, [&](const LatticePoint* p) { return p->at && inside(p->uv); }))
                    continue;
                GroundQuad q;
                for (int k = 0; k < 4; ++k) {
                    q.pos[k] = {c[k]->at->x, c[k]->at->y};
                    q.uv[k] = c[k]->uv;
                }
                out.ground.push_back(q);
            }
    }

    // Grid.
    out.grid.reserve(30 * 28);
    // 15 lines in each direction, 10 m apart, cut into 28 pieces of 5 m so they follow the relief:
    // 840 segments at most. The 0.02 m lift keeps them just above the ground.
    for (int gi = 0; gi < 15; ++gi) {
        const double g = -70.0 + 10.0 * gi;
        for (const bool along_north : {true, false}) {
            std::optional<brimo_proj::pinhole::Projected> prev;
            for (int k = 0; k < 29; ++k) {
                const double v = -70.0 + 5.0 * k;
                const double e = along_north ? g : v, n = along_north ? v : g;
                const auto at = project(e, n, L.height(e, n) + 0.02);
                if (at && prev) out.grid.push_back({{prev->x, prev->y}, {at->x, at->y}});
                // Also stored when empty, so the line breaks at a point that cannot be projected
                // instead of bridging it.
                prev = at;
            }
        }
    }

    // Track.
    {
        std::optional<brimo_proj::pinhole::Projected> prev;
        const std::size_t n = std::min(s.track_lat.size(), s.track_lon.size());
        for (std::size_t i = 0; i < n; ++i) {
            const double la = s.track_lat[i], lo = s.track_lon[i];
            std::optional<brimo_proj::pinhole::Projected> at;
            if (std::isfinite(la) && std::isfinite(lo)) {
                const double north = (la - car[0]) * std::numbers::pi / 180.0 * EARTH_R;
                const double east = (lo - car[1]) * std::numbers::pi / 180.0 * EARTH_R * L.cos_car;
                // Points beyond 105 m either way are left out, which also bounds the work of
                // projecting a long track.
                if (std::abs(east) <= 105.0 && std::abs(north) <= 105.0)
                    at = project(east, north, relief_height(s, L.h_car, {la, lo}) + 0.12);
            }
            // A GPS outage breaks the line.
            const bool near_previous = i > 0 && i < s.track_time.size() &&
                                       s.track_time[i] - s.track_time[i - 1] < recording::SAMPLE_REACH_S;
            if (at && prev && near_previous) out.track.push_back({{prev->x, prev->y}, {at->x, at->y}});
            prev = at;
        }
    }

    // Shadow.
    const Axes axes = attitude_axes(pose.attitude);
    {
        // An ellipse of 4.5 × 2.1 m, a little larger than the 4.0 × 1.9 m car. Its axes are the
        // car's own, flattened to the ground, so it turns with the heading.
        const auto f = horizontal(axes[0], {0.0, 1.0});
        const auto r = horizontal(axes[1], {1.0, 0.0});
        out.shadow.reserve(20);
        for (int k = 0; k < 20; ++k) {
            const double a = 2.0 * std::numbers::pi * k / 20.0;
            const double ca = 2.25 * std::cos(a), sa = 1.05 * std::sin(a);
            const auto at = project(ca * f[0] + sa * r[0], ca * f[1] + sa * r[1], 0.02);
            // A polygon missing some of its points would have the wrong shape, so one failure
            // removes the whole shadow.
            if (!at) {
                out.shadow.clear();
                break;
            }
            out.shadow.push_back({at->x, at->y});
        }
    }

    // Faces.
    std::vector<SceneFace> faces;
    // Buildings and car go into a single list, since paint_order must sort them together for a
    // near wall to cover the car and the reverse.
    if (s.buildings_on && s.buildings) add_buildings(L, faces);
    for (SceneFace& f : build_car_mesh(axes)) faces.push_back(std::move(f));
    out.faces = paint_order(cam, faces);

    // Texts.
    out.info = sys::i18n::localize_number_text(fmt::format("yaw {:.0f}°  pitch {:.1f}°  roll {:.1f}°",
                                                           pose.attitude.yaw_deg, pose.attitude.pitch_deg,
                                                           pose.attitude.roll_deg));
    if (s.relief_on && s.heightmap)
        out.info += std::holds_alternative<geodata::terrain::ReliefGrid>(s.heightmap->form)
                        ? "   Open-Meteo ~90 m"
                        : "   MapTiler Terrain-RGB";
    if (s.relief_on && s.relief_rx) out.info += sys::tr("   relief en cours…", "   terrain loading…");
    if (s.buildings_on && s.buildings_rx)
        out.info += sys::tr("   immeubles en cours…", "   buildings loading…");
    const bool en = sys::is_english();
    // Adds the full text and its shortened form together, so both lists have the same length and
    // an index in one fits the other.
    const auto line = [&](const char* fr, const char* english, const sys::Bilingual& error) {
        out.error_details.push_back(en ? std::string(english) + " unavailable: " + error.now()
                                       : std::string(fr) + " indisponible : " + error.now());
        out.errors.push_back(elide_error(out.error_details.back()));
    };
    // Relief and building errors show while their layer is on; the ground has no such switch.
    if (s.relief_on && s.relief_error) line("relief", "terrain", *s.relief_error);
    if (s.buildings_on && s.buildings_error) line("immeubles", "buildings", *s.buildings_error);
    if (s.ground_error) line("texture sol", "ground texture", *s.ground_error);
    out.attribution = s.ground_source == GroundSource::Vector;
    return out;
}

}  // namespace scene3d

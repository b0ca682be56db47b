#include "sound/sound.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sound::video_son {

SoundPlayer& SoundPlayer::operator=(SoundPlayer&& o) noexcept {
    if (this != &o) {
        stop();
        error = std::move(o.error);
        pipeline = std::move(o.pipeline);
        cue_s = o.cue_s;
        starts_s = o.starts_s;
        stands_s = o.stands_s;
        start_lag_s = o.start_lag_s;
        strays = o.strays;
        least_stray_s = o.least_stray_s;
        lead_s = o.lead_s;
    }
    return *this;
}

SoundPlayer::~SoundPlayer() {
    stop();
}

void SoundPlayer::stop() {
    if (pipeline) pipeline->request(PlayState::Null);
    pipeline.reset();
}

bool valid_sink_name(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-'))
            return false;
    return true;
}

std::string default_sink() {
    if (const char* v = std::getenv("VELKOR_AUDIO_SINK"); v && valid_sink_name(v)) return v;
    return "autoaudiosink";
}

namespace {

// How far the sound may stray from the picture while both play before it is set right by a seek,
// and the stray below which it is left alone.
constexpr double kResyncS = 0.06, kFineS = 0.01;
// A paused sound is sought again only when the picture moved further than this from its place.
constexpr double kCueS = 0.004;
// Half a frame at 60 frames a second: how near a paused sound's place must be to the picture's for
// a Play to start, and the least time ahead a sound is started from.
constexpr double kStartEarlyS = 0.008;
// How far ahead of a moving picture the sound is sought, first and at most: the seek and its
// preroll take about that long.
constexpr double kFirstLeadS = 0.2, kMaxLeadS = 2.0;
// The longest a sink is waited for to begin after the instant it was timed to start at (a sound
// server idle before may have two seconds of silence queued), and the most its lag is taken in.
constexpr double kMaxStartLagS = 2.5, kMaxTakenLagS = 0.25;

double media_time(double t) {
    return std::isnan(t) ? 0.0 : std::max(t, 0.0);
}

std::int64_t nanoseconds(double t) {
    const double ns = std::round(t * 1e9);
    return ns >= 9.2e18 ? std::int64_t{9'200'000'000'000'000'000} : static_cast<std::int64_t>(ns);
}

void cue(SoundPlayer& player, double t) {
    player.pipeline->seek_ns(nanoseconds(t));
    player.cue_s = t;
}

}  // namespace

bool sound_ready(SoundPlayer& player, double video_time) {
    if (player.error || !player.pipeline) return true;
    const SoundPipeline::States s = player.pipeline->states();
    if (s.failed) return true;
    if (s.pending) return false;
    if (s.current == PlayState::Playing) return true;
    return s.current == PlayState::Paused && player.cue_s &&
           std::abs(*player.cue_s - media_time(video_time)) <= kStartEarlyS;
}

void sync_sound(SoundPlayer& player, bool playing, double video_time, double frame_s) {
    if (player.error || !player.pipeline) return;
    SoundPipeline& p = *player.pipeline;
    if (auto e = p.pop_error()) {
        player.error = std::move(*e);
        p.request(PlayState::Null);
        return;
    }
    const SoundPipeline::States s = p.states();
    if (s.failed || s.pending || (s.current != PlayState::Paused && s.current != PlayState::Playing)) return;
    const double t = media_time(video_time);
    if (!playing) {
        // Standing still, the sound waits pre-rolled at the picture's time.
        player.lead_s = kFirstLeadS;
        if (s.current == PlayState::Playing) {
            p.request(PlayState::Paused);
            player.cue_s.reset();
            player.starts_s.reset();
            player.stands_s.reset();
        } else if (!player.cue_s || std::abs(*player.cue_s - t) > kCueS) {
            cue(player, t);
        }
        return;
    }
    const double frame = std::isfinite(frame_s) && frame_s > 0.0 ? std::min(frame_s, 0.5) : 1.0 / 60.0;
    if (s.current == PlayState::Playing) {
        const std::optional<std::int64_t> pos = p.position_ns();
        if (pos) {
            const double at = static_cast<double>(*pos) / 1e9;
            // Timed to start: it stands where it was started until the sink begins, a sound server
            // some time after the instant it was timed to.
            if (player.starts_s && !player.stands_s) player.stands_s = at;
            const bool waiting = player.stands_s && std::abs(at - *player.stands_s) <= kCueS;
            if (waiting && *player.stands_s - t >= -kMaxStartLagS && *player.starts_s - t <= frame + kResyncS)
                return;
            const double stray = at - t;
            if (player.stands_s && !waiting) {
                player.starts_s.reset();
                player.stands_s.reset();
                player.strays = 0;
                // Begun within a quarter of a second: the next starts earlier by half its lateness
                // (a server's lag varies), and this one moved there at once, since started again it
                // would wait as long again. Later (a server idle until then): started again.
                if (std::abs(stray) <= kMaxTakenLagS) {
                    player.start_lag_s = std::clamp(player.start_lag_s - 0.5 * stray, 0.0, kMaxTakenLagS);
                    if (std::abs(stray) > kFineS && p.shift_ns(std::llround(stray * 1e9))) return;
                }
            }
            if (std::abs(stray) <= kResyncS) {
                if (waiting || std::abs(stray) <= kFineS) {
                    player.strays = 0;
                } else {
                    const bool same_side = player.strays > 0 && (stray > 0) == (player.least_stray_s > 0);
                    player.least_stray_s = same_side && std::abs(player.least_stray_s) < std::abs(stray)
                                               ? player.least_stray_s
                                               : stray;
                    player.strays = same_side ? player.strays + 1 : 1;
                    if (player.strays >= 3) {
                        p.shift_ns(std::llround(player.least_stray_s * 1e9));
                        player.strays = 0;
                    }
                }
                return;
            }
        }
        player.starts_s.reset();
        player.stands_s.reset();
        player.strays = 0;
        // Off the picture (a jump, or drift): paused and sought ahead, to start when the picture
        // gets there.
        p.request(PlayState::Paused);
        cue(player, t + player.lead_s);
        return;
    }
    // Paused while the picture moves: started as the picture reaches the sound's place. Never
    // sought yet (just opened): sought to the picture, which a Play holds until the sound waits.
    if (!player.cue_s) {
        cue(player, t);
        return;
    }
    if (*player.cue_s - t > player.lead_s + kResyncS) {
        cue(player, t + player.lead_s);
        return;
    }
    // Started within a frame of its place, timed to the instant the picture reaches it.
    if (*player.cue_s - t > std::max(kStartEarlyS, frame)) return;
    if (t - *player.cue_s > kResyncS) {
        // The picture passed it before the sound was ready: further ahead next time.
        player.lead_s = std::min(2.0 * player.lead_s, kMaxLeadS);
        cue(player, t + player.lead_s);
        return;
    }
    const double delay = *player.cue_s - t;
    player.starts_s = player.cue_s;
    player.stands_s.reset();
    player.cue_s.reset();
    p.play_in(static_cast<std::int64_t>(std::llround((delay - player.start_lag_s) * 1e9)));
}

}  // namespace sound::video_son

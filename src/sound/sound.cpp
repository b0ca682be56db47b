#include "sound/sound.hpp"

#include <cmath>
#include <cstdlib>

namespace video_son {

SoundPlayer& SoundPlayer::operator=(SoundPlayer&& o) noexcept {
    if (this != &o) {
        stop();
        error = std::move(o.error);
        pipeline = std::move(o.pipeline);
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
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

std::string default_sink() {
    if (const char* v = std::getenv("VELKOR_AUDIO_SINK"); v && valid_sink_name(v)) return v;
    return "autoaudiosink";
}

void sync_sound(SoundPlayer& player, bool playing, double video_time) {
    if (player.error || !player.pipeline) return;
    SoundPipeline& p = *player.pipeline;
    if (auto e = p.pop_error()) {
        player.error = std::move(*e);
        p.request(PlayState::Null);
        return;
    }
    const SoundPipeline::States s = p.states();
    if (s.failed || s.pending || (s.current != PlayState::Paused && s.current != PlayState::Playing)) return;
    if (playing) {
        const std::optional<std::int64_t> pos = p.position_ns();
        if (!pos || !(std::abs(static_cast<double>(*pos) / 1e9 - video_time) <= 0.25)) {
            const double t = std::isnan(video_time) ? 0.0 : std::max(video_time, 0.0);
            const double ns = std::round(t * 1e9);
            p.seek_ns(ns >= 9.2e18 ? std::int64_t{9'200'000'000'000'000'000} : static_cast<std::int64_t>(ns));
        }
        if (s.current != PlayState::Playing) p.request(PlayState::Playing);
    } else if (s.current == PlayState::Playing) {
        p.request(PlayState::Paused);
    }
}

}  // namespace video_son

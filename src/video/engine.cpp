/*
 * Parses and names the engine and acceleration preferences, and settles which engine holds. The
 * environment variable wins when it names an engine, otherwise the stored preference does. A
 * use_gstreamer_backend call made before set_engine_at_startup fills the unread flag from the
 * variable alone, without the preference. The acceleration setting does not touch the engine: it
 * reorders or replaces a list of decoding modes.
 */
#include "video/engine.hpp"

#include <algorithm>

#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/platform.hpp"

namespace video::decode {

std::atomic<std::uint8_t> ENGINE_FLAG{kEngineUnread};

std::optional<VideoEngine> parse_video_engine(std::string_view text) {
    const std::string t = sys::binio::ascii_lower(sys::base::trim(text));
    if (t == "ffmpeg") return VideoEngine::Ffmpeg;
    if (t == "gstreamer") return VideoEngine::GStreamer;
    return std::nullopt;
}

std::string_view engine_pref_name(VideoEngine engine) {
    return engine == VideoEngine::GStreamer ? "GStreamer" : "ffmpeg";
}

namespace {
std::optional<VideoEngine> env_engine() {
    const auto v = sys::platform::env("TRELVO_VIDEO");
    // A value that is not valid UTF-8 counts as no choice, just like an unknown engine name.
    if (!v || !sys::base::valid_utf8(*v)) return std::nullopt;
    return parse_video_engine(*v);
}
}  // namespace

bool engine_from_env() {
    return env_engine().has_value();
}

bool use_gstreamer_backend() {
    // Relaxed order is enough: the byte guards no other data, and two threads that both find it
    // unread store the same answer while the variable stays unchanged.
    std::uint8_t flag = ENGINE_FLAG.load(std::memory_order_relaxed);
    if (flag == kEngineUnread) {
        // Read as the start-up check reads it (trimmed), so the two never disagree.
        flag = env_engine() == VideoEngine::GStreamer ? 1 : 0;
        ENGINE_FLAG.store(flag, std::memory_order_relaxed);
    }
    return flag == 1;
}

void set_engine_at_startup(const std::optional<std::string>& moteur_video) {
    if (engine_from_env()) {
        ENGINE_FLAG.store(kEngineUnread, std::memory_order_relaxed);
        return;
    }
    const bool gst = moteur_video && parse_video_engine(*moteur_video) == VideoEngine::GStreamer;
    ENGINE_FLAG.store(gst ? 1 : 0, std::memory_order_relaxed);
}

}  // namespace video::decode

namespace video::player {

std::atomic<std::uint8_t> ACCEL_FFMPEG{0};

std::optional<AccelFfmpeg> parse_accel_ffmpeg(std::string_view text) {
    // Case counts here, unlike for the engine name: " auto " is accepted, "Auto" is not.
    const std::string_view t = sys::base::trim(text);
    if (t == "auto") return AccelFfmpeg::Auto;
    if (t == "carte") return AccelFfmpeg::Carte;
    if (t == "processeur") return AccelFfmpeg::Processeur;
    return std::nullopt;
}

std::string_view accel_pref_name(AccelFfmpeg accel) {
    switch (accel) {
        case AccelFfmpeg::Carte:
            return "carte";
        case AccelFfmpeg::Processeur:
            return "processeur";
        default:
            return "auto";
    }
}

AccelFfmpeg accel_from_byte(std::uint8_t value) {
    return value > 2 ? AccelFfmpeg::Auto : static_cast<AccelFfmpeg>(value);
}

std::vector<DecodeMode> apply_accel_setting(AccelFfmpeg accel, std::vector<DecodeMode> modes) {
    switch (accel) {
        case AccelFfmpeg::Carte:
            // Erasing before inserting leaves a single entry: {Cpu, Direct3d11} becomes
            // {Direct3d11, Cpu}, and a list without Direct3d11 gains it.
            std::erase(modes, DecodeMode::Direct3d11);
            modes.insert(modes.begin(), DecodeMode::Direct3d11);
            return modes;
        case AccelFfmpeg::Processeur:
            return {DecodeMode::Cpu};
        default:
            return modes;
    }
}

void forget_remembered_mode(RememberedModes& table, std::string_view key) {
    std::erase_if(table, [&](const auto& pair) { return pair.first == key; });
}

}  // namespace video::player

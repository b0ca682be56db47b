#pragma once
// The two process-wide video settings: which engine decodes video, and how ffmpeg may use the
// graphics card. Single bytes read by the video threads without a lock.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "video/decode.hpp"

namespace video::decode {

enum class VideoEngine : std::uint8_t { Ffmpeg = 0, GStreamer = 1 };
// Trimmed, ASCII case ignored: "ffmpeg" or "gstreamer".
std::optional<VideoEngine> parse_video_engine(std::string_view text);
// "ffmpeg" or "GStreamer", as the preference stores it.
std::string_view engine_pref_name(VideoEngine engine);

// 255 not read yet, 0 ffmpeg, 1 GStreamer (any other value reads as ffmpeg).
inline constexpr std::uint8_t kEngineUnread = 255;
extern std::atomic<std::uint8_t> ENGINE_FLAG;

// Whether TRELVO_VIDEO names an engine (then it decides, and engine changes are not stored).
bool engine_from_env();
// The flag's engine; an unread flag is first taken from TRELVO_VIDEO.
bool use_gstreamer_backend();
// The flag at start-up: left unread when the variable names an engine, else the preference's
// engine (ffmpeg when absent or not recognised).
void set_engine_at_startup(const std::optional<std::string>& moteur_video);

}  // namespace video::decode

namespace video::player {

using video::decode::DecodeMode;

enum class AccelFfmpeg : std::uint8_t { Auto = 0, Carte = 1, Processeur = 2 };
// Trimmed, then exactly "auto", "carte" or "processeur".
std::optional<AccelFfmpeg> parse_accel_ffmpeg(std::string_view text);
std::string_view accel_pref_name(AccelFfmpeg accel);
// A stored byte: above 2 reads as automatic.
AccelFfmpeg accel_from_byte(std::uint8_t value);

// Holds an AccelFfmpeg number; 0 at start.
extern std::atomic<std::uint8_t> ACCEL_FFMPEG;

// Auto keeps the list; Carte puts one Direct3D 11 entry first and drops the others; Processeur
// leaves the processor alone.
std::vector<DecodeMode> apply_accel_setting(AccelFfmpeg accel, std::vector<DecodeMode> modes);

using RememberedModes = std::vector<std::pair<std::string, std::string>>;
// Removes every pair whose key is `key` byte for byte; the others keep their order.
void forget_remembered_mode(RememberedModes& table, std::string_view key);

}  // namespace video::player

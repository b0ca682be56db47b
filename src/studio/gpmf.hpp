#pragma once
// The telemetry track of an exported video: GPMF device blocks holding the chosen session
// channels, merged into the camera's own samples or standing alone, and the one-track MP4 file
// that carries them to ffmpeg.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace studio::gpmf {

using Bytes = std::vector<std::uint8_t>;

// One session channel on the export's time line.
struct GpmfChannel {
    std::string name;
    std::string unit;           // may be empty
    std::vector<double> times;  // seconds from the export start, ascending
    std::vector<float> values;  // as many as times
};

// One sample of the track: its payload and its duration in track units.
struct GpmfSample {
    Bytes payload;
    std::uint32_t duration = 0;
};

// The first 255 characters, printable ASCII kept and every other character (a whole UTF-8
// sequence) written as one '_'.
std::string sanitize_text(std::string_view text);

// One item: key, type, structure size, repeat, the data and zero padding to 4 bytes.
void klv_item(Bytes& out, std::string_view key, std::uint8_t type, std::uint8_t struct_size,
              std::uint16_t repeat, std::span<const std::uint8_t> data);

// The value key of the channel at `position` in the list: "QR00" … "QR99", then "QR00" again.
std::string value_key(std::size_t position);

// The device blocks of the window [t0, t1) seconds, or none when no channel has a sample in it.
// Every sample of the window is written; a channel whose samples would outgrow a container's
// 16-bit repeat continues in further streams, and the streams in further "DEVC" blocks. Each
// channel's counter grows by the samples written.
std::optional<Bytes> write_klv(std::span<const GpmfChannel> channels, double t0, double t1,
                               std::int64_t stmp_offset_us, std::vector<std::uint32_t>& counters);

// `count` one-second samples (duration 1000) for a source without telemetry; an empty "DEVC"
// where a second holds nothing.
std::vector<GpmfSample> synthetic_samples(std::span<const GpmfChannel> channels, std::size_t count,
                                          std::vector<std::uint32_t>& counters);

// Lowers every STMP value of the payload by `us` (never below 0).
void rebase_stmp(std::span<std::uint8_t> payload, std::uint64_t us);
// The first STMP value of the payload.
std::optional<std::uint64_t> first_stmp(std::span<const std::uint8_t> payload);

Bytes mp4_box(std::string_view type, std::span<const std::uint8_t> payload);
Bytes mp4_full_box(std::string_view type, std::uint32_t flags, std::span<const std::uint8_t> payload);

// The whole file in memory: ftyp, mdat, moov with one 'gpmd' track. Fails with a text when the
// file would pass 4 GiB (its sample offsets are 32-bit).
std::expected<Bytes, std::string> mp4_bytes(std::span<const GpmfSample> samples, std::uint32_t timescale);
// Writes that file at `path` (created or replaced); the error is the system's text.
std::expected<void, std::string> write_mp4(const std::filesystem::path& path,
                                           std::span<const GpmfSample> samples, std::uint32_t timescale);

}  // namespace studio::gpmf

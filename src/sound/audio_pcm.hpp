#pragma once
// A video's first sound track decoded to 16-bit mono PCM at 22 050 Hz on a worker, with progress
// reports, and windows of samples cut around chosen times.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "system/jobs.hpp"
#include "system/lang.hpp"

namespace sound::audio_pcm {

inline constexpr std::uint32_t kRate = 22050;

struct Pcm {
    std::filesystem::path path;
    std::vector<std::int16_t> samples;
    double start_s = 0.0;  // media time of the first sample
    std::uint32_t rate = kRate;

    // The n samples centred on media time t, scaled to [−1, 1); none when the window leaves the
    // track.
    std::optional<std::vector<double>> window_at(double t, std::size_t n) const;
    // The same into `out` (its size is n); false when the window leaves the track.
    bool window_into(double t, std::span<double> out) const;
};

struct Progress {
    float fraction = 0.0f;
};
struct Done {
    Pcm pcm;
};
struct Failed {
    sys::Bilingual text;
};
using PcmMessage = std::variant<Progress, Done, Failed>;

// Appends little-endian signed 16-bit samples; a trailing odd byte is dropped.
void append_s16le(std::vector<std::int16_t>& samples, std::span<const std::uint8_t> bytes);

// Progress reports in steps of at least 2 % of the track.
struct ProgressGate {
    float last = 0.0f;  // the last fraction reported, unclamped
    // The fraction to report once `samples` are decoded of a track of `duration_s`, if any.
    std::optional<float> step(std::size_t samples, double duration_s);
};

// Decodes the whole first sound track of a video, every sample to its end, by an ffmpeg child
// (found once per process) writing the samples to a pipe; room is reserved from the track's
// duration in the file's own tables. `progress` gets Progress messages.
// A failure in both languages.
std::expected<Pcm, sys::Bilingual> decode_pcm(const std::filesystem::path& path,
                                              const sys::jobs::Sender<PcmMessage>& progress);

// "pas de son dans cette vidéo" / "no sound in this video".
std::string no_sound_text();

}  // namespace sound::audio_pcm

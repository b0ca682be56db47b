#pragma once
// The studio export's rules without side effects: the portion exported, the tags shifted by its
// start, the sizes and bit rates, the encoders of this machine, the ffmpeg argument vectors, the
// telemetry channels, and the checks made before an export starts.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brimo-video/video.hpp"
#include "recording/data.hpp"
#include "studio/gpmf.hpp"
#include "studio/settings.hpp"

namespace studio::exporter {

// The "-r" text of a source rate: the nominal rate within 0.05 %, else six decimals.
std::string frame_rate_text(double fps);

// The trimmed value of the first "name : value" line of ffmpeg's description.
std::optional<std::string> find_probe_tag(std::string_view text, std::string_view name);

// "hh:mm:ss:ff" (or ";ff", drop-frame) moved on by `start_s` at `fps`; none when the value is not
// four integers.
std::optional<std::string> shift_timecode(std::string_view value, double fps, double start_s);

// An RFC 3339 creation date moved on by `start_s`, as "%Y-%m-%dT%H:%M:%S.ffffffZ"; none when it
// does not read.
std::optional<std::string> shift_creation_time(std::string_view value, double start_s);

// "-b:v" "BM" "-maxrate" "MM" "-bufsize" "2BM", M = 3B / 2 rounded down.
std::vector<std::string> bitrate_args(std::uint32_t mbps);

// The size the source is decoded at: a flat source wider than the output is scaled to its width
// (even height); a spherical one, or one not wider, keeps its size (none).
std::optional<std::pair<std::uint32_t, std::uint32_t>> decode_size(bool spherical, std::uint32_t source_w,
                                                                   std::uint32_t source_h,
                                                                   std::uint32_t out_w);

// The exported portion in video seconds and its planned frames: the copied streams start at
// `start`, the pictures at the source frame `first_frame`, the first at or after it, whose time is
// `frame_start`.
struct Portion {
    double start = 0.0, end = 0.0;
    std::uint64_t first_frame = 0;
    double frame_start = 0.0;
    std::uint64_t frames = 0;
    double duration() const { return end - start; }
};
// The requested range clamped to the video, its start moved back to the telemetry sample that
// starts at or before it; the frames those that show before the end, from the first at or after
// the start; the empty-portion text when nothing remains.
std::expected<Portion, std::string> portion(double requested_start, double requested_end,
                                            double video_duration, double fps,
                                            std::span<const double> telemetry_starts);

// The hardware encoders a "carte" export may use here: Linux has no Media Foundation, so the
// card's encoder is VA-API or NVENC when ffmpeg has it and the device is present.
struct CardEncoders {
    bool vaapi = false;
    std::string vaapi_device;  // render node, "/dev/dri/renderD128"
    bool nvenc = false;
};
// What ffmpeg's "-encoders" list and the device files say.
CardEncoders card_encoders_from(std::string_view encoders_list, bool nvidia_device, std::string vaapi_device);

// The encoder's options: global ones (before the inputs) and the video codec's.
struct EncoderChoice {
    std::vector<std::string> global;
    std::vector<std::string> codec;
    std::string filter;  // after the colour conversion, before the encoder (the card's upload)
};
// "processeur": libx264 / libx265. "carte": NVENC, else VA-API, else the software encoder.
EncoderChoice encoder_choice(Codec codec, Encodeur encodeur, const CardEncoders& card);

// ffmpeg's path form for an input or output: "file:" and the absolute path.
std::string ffmpeg_path(const std::filesystem::path& p);

std::vector<std::string> probe_args(const std::filesystem::path& ffmpeg, const std::filesystem::path& source);

// The copy of the source's sound and telemetry cut to the portion, into a QuickTime file.
std::vector<std::string> copy_args(const std::filesystem::path& ffmpeg, const std::filesystem::path& source,
                                   double start_s, double duration_s, bool has_sound,
                                   std::optional<std::size_t> telemetry_track,
                                   const std::filesystem::path& out);

struct EncoderPlan {
    std::filesystem::path ffmpeg;
    std::uint32_t width = 0, height = 0;
    std::string rate;
    std::optional<std::filesystem::path> data_input;  // the copied sound and telemetry
    // Seconds from the copy's start to the film's first frame: the copied sound is moved back by
    // as much, on its own times, so that it plays with the pictures it was recorded with.
    double data_lead = 0.0;
    std::optional<std::filesystem::path> gpmf_input;  // the telemetry track file
    EncoderChoice encoder;
    std::uint32_t mbps = 0;
    std::optional<std::string> timecode, creation_time;
    brimo_video::Colour colour;  // the source's: the output is limited range with its matrix and tags
    std::filesystem::path output;
};
// RGBA frames on standard input, the copied streams mapped in, the encoder and the tags.
std::vector<std::string> encoder_args(const EncoderPlan& plan);

// The chosen channels on the export's time line: samples with 0 ≤ t + shift < duration, in
// displayed units; names that find nothing, or keep no sample, are left out.
std::vector<gpmf::GpmfChannel> gpmf_channels(const Recording* rec, std::span<const std::string> names,
                                             double shift_s, double duration_s);

// Whether two paths name one file: the same file when both exist, else the same resolved path
// (so a link or ".." never lets an export replace its source).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// What the export start checks, in order.
struct StartFacts {
    bool has_video = false;
    bool has_gpu = false;
    bool has_ffmpeg = false;
    bool laps_chosen = false;  // plage "tours" and the session has laps
    bool lap_ticked = false;   // at least one of them ticked
};
// The first refusal's text, or none when the export may go on to the save dialog.
std::optional<std::string> start_refusal(const StartFacts& f);
// The export of the whole video: 0 to the largest finite double.
std::pair<double, double> whole_video();
// The ticked laps' span [start, end] in session seconds turned into video seconds.
std::pair<double, double> laps_to_video(std::pair<double, double> span, double video_offset,
                                        std::optional<double> session_epoch,
                                        std::optional<double> video_epoch);
// "<stem>_studio.mp4" ("video" without a stem).
std::string suggested_name(const std::filesystem::path& source);
// The output chosen over the source itself.
std::string replaces_source_text();

}  // namespace studio::exporter

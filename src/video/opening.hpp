#pragma once
// Opening a video off the UI thread: ffmpeg checked, the file probed, the decoded size chosen,
// the cube-map layout fitted to it, the camera's gravity and DISP payloads read, the decode
// thread started and a ready player handed back. Also the low-resolution twin of a camera file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brimo-gpmf/gpmf.hpp"
#include "brimo-proj/eac.hpp"
#include "brimo-video/video.hpp"
#include "system/jobs.hpp"
#include "system/lang.hpp"
#include "video/decode_thread.hpp"
#include "video/player.hpp"

namespace video::player {

// The player, or why the opening failed, in both languages.
using OpenResult = std::expected<std::unique_ptr<VideoPlayer>, sys::Bilingual>;
// What the window keeps while an opening runs; dropping it stops the player it would get.
struct PendingOpen {
    sys::jobs::Receiver<OpenResult> result;
    bool done = false;
};

// What the opening reads from the process, replaceable by tests.
struct OpenHooks {
    std::function<std::optional<std::filesystem::path>()> ffmpeg;  // empty: the process's ffmpeg
    DecodeHooks decode;
};

// The room a pane gives a flat picture, in pixels.
struct PictureBox {
    std::uint32_t width = 0, height = 0;
    friend bool operator==(const PictureBox&, const PictureBox&) = default;
};

// Starts the opening thread on `path`. `engine` 0 ffmpeg, 1 GStreamer, 2 the process's choice;
// `start` the video time to begin at; `max_width` the widest decoded picture wanted; `box` the
// pane's room, which a flat video's pictures are decoded to fit.
std::expected<PendingOpen, sys::Bilingual> spawn_open_thread(const std::filesystem::path& path,
                                                             std::uint32_t max_width, Repaint repaint,
                                                             std::uint8_t engine, double start,
                                                             OpenHooks hooks = {},
                                                             std::optional<PictureBox> box = std::nullopt);
// Never waits: nothing yet, or the one result (then nothing for ever).
std::optional<OpenResult> poll_open_result(PendingOpen& pending);
// The thread body: sends one result, then calls `repaint`.
void open_thread(sys::jobs::Sender<OpenResult> result, std::filesystem::path path, std::uint32_t max_width,
                 Repaint repaint, std::uint8_t engine, double start, OpenHooks hooks,
                 std::optional<PictureBox> box);

// The camera's light twin: a regular file of the same stem (case counts) with the extension
// "lrv" (any case) in the video's folder, else in one of its sub-folders named "lrv" (any case).
std::optional<std::filesystem::path> find_lrv_twin(const std::filesystem::path& video);
std::optional<std::filesystem::path> find_twin_in_folder(std::string_view stem,
                                                         const std::filesystem::path& folder);

GravityTrack gravity_track(const brimo_gpmf::GpmfTelemetry& telemetry);

// Divisors d in 1…8, increasing, that split W and H into even sizes (and the layout's face size,
// pitch and left offset exactly).
std::vector<std::uint32_t> scale_divisors(std::uint32_t width, std::uint32_t height,
                                          const std::optional<brimo_proj::eac::EacLayout>& layout);
// The first divisor whose width fits `max_width`, else the largest; nothing for the coded size.
OutputScale decoded_size(std::uint32_t width, std::uint32_t height,
                         const std::optional<brimo_proj::eac::EacLayout>& layout, std::uint32_t max_width);
// `decoded_size`'s picture shrunk to fit `box` with its aspect kept (each side rounded up to even,
// at least 16), for a flat video; unchanged when it fits already, or with a layout or no box.
// Nothing means the coded size.
OutputScale picture_size(std::uint32_t width, std::uint32_t height,
                         const std::optional<brimo_proj::eac::EacLayout>& layout, std::uint32_t max_width,
                         std::optional<PictureBox> box);

struct FittedLayout {
    std::optional<brimo_proj::eac::EacLayout> layout;
    float face_scale = 1.0f;
};
// The layout rebuilt for reduced pictures when it divides exactly, else the probe's unchanged.
FittedLayout fit_layout(const std::optional<brimo_proj::eac::EacLayout>& layout, const OutputScale& output);

// Extension "mp4", "mov", "lrv" or "360", ASCII case ignored.
bool has_telemetry_extension(const std::filesystem::path& path);
// The camera's light 360° preview: an "lrv" file of one track, about twice as wide as high.
bool is_lrv_360(const std::filesystem::path& path, std::size_t tracks, std::uint32_t width,
                std::uint32_t height);
// The start clamped into the video (a duration of 0 or less clamps only at 0).
double start_time(double duration_s, double start);
// Why the probe refused a file, in the interface's language.
std::string probe_error_text(const brimo_video::VideoError& error);

}  // namespace video::player

#pragma once
// The decode thread of one open video: the decoding modes tried in order until one delivers a
// picture, the mode that worked remembered per kind of video in `acceleration.txt`, then frame
// sets paired across the file's tracks and sent to the player, restarted on its seeks.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "system/jobs.hpp"
#include "video/decode.hpp"
#include "video/engine.hpp"
#include "video/player.hpp"

namespace video::player {

struct DecodeArgs {
    std::filesystem::path ffmpeg;
    std::filesystem::path video;
    std::vector<std::uint64_t> streams;  // container stream index of each video track, file order
    std::string codec;
    std::uint32_t width = 0, height = 0;  // as shown
    bool quarter_turned = false;          // the display matrix turns the coded picture a quarter
    double fps = 0.0;
    OutputScale output;
    std::uint8_t engine = 0;  // 0 ffmpeg, 1 GStreamer
    std::uint8_t bit_depth = 8;
    brimo_video::Colour colour;  // the source's, stamped on every picture
    // Presentation times of the pictures a decoder can start from, increasing; empty when any can.
    std::vector<double> sync_times;
    video::decode::PictureTimes picture_times;  // each picture's own time, off the rate's grid
};

// One track's decoder, an ffmpeg child or a GStreamer pipeline behind one face.
class TrackDecoder {
  public:
    virtual ~TrackDecoder() = default;
    // A picture, nothing yet (or the clean end: `ended()` then), or the decoder's error text.
    virtual video::decode::Polled try_next_frame() = 0;
    virtual bool ended() const = 0;
};
using TrackDecoderPtr = std::unique_ptr<TrackDecoder>;
// Starts the decoder of track position `track` in `mode` from `start_s`.
using StartTrack = std::function<std::expected<TrackDecoderPtr, sys::Bilingual>(
    const DecodeArgs&, DecodeMode, std::size_t track, double start_s)>;
// The program's decoders: ffmpeg for modes 3 to 6, GStreamer for 0 to 2.
std::expected<TrackDecoderPtr, sys::Bilingual> start_real_track(const DecodeArgs& args, DecodeMode mode,
                                                                std::size_t track, double start_s);

// ---- remembered modes ----

// "{codec} {W}x{H}/{N} {depth}b"; "=" and control characters of the codec text become "_".
std::string video_key(std::string_view codec, std::uint32_t width, std::uint32_t height, std::size_t tracks,
                      std::uint8_t bit_depth);
std::string video_key(const DecodeArgs& args);
// "ffmpeg | {key}" or "GStreamer | {key}".
std::string full_key(bool gstreamer, std::string_view video_key);

// The pairs of a file's text, in its order: lines split at their first "=", keys holding " | ",
// both sides trimmed.
RememberedModes parse_remembered_modes(std::string_view text);
std::string remembered_modes_text(const RememberedModes& table);

// The table of remembered modes behind its own lock, read from its file on first use and written
// whole (temporary file, rename) on every change; without a file it lives in memory only.
class RememberedModeTable {
  public:
    explicit RememberedModeTable(std::optional<std::filesystem::path> file);
    // The name of the first pair of that full key.
    std::optional<std::string> lookup(std::string_view full_key);
    // Records the working mode; nothing is written when it is already the remembered one.
    void update(std::string_view full_key, std::string_view mode_name);
    RememberedModes pairs();

  private:
    void load();
    std::mutex m_;
    std::optional<std::filesystem::path> file_;
    bool loaded_ = false;
    RememberedModes table_;
};
// $XDG_CACHE_HOME/Velkor/acceleration.txt (this user's cache folder, 0700); nothing when that
// folder cannot be made.
std::optional<std::filesystem::path> acceleration_file_path();
// The table of the process, on acceleration_file_path().
RememberedModeTable& process_remembered_modes();
std::optional<std::string> remembered_mode(bool gstreamer, std::string_view video_key);

// The first mode of that display name moved to the front, the others in their order.
std::vector<DecodeMode> decode_mode_order(std::vector<DecodeMode> modes,
                                          const std::optional<std::string>& name);
std::vector<DecodeMode> decode_mode_candidates(const DecodeArgs& args, RememberedModeTable& table,
                                               AccelFfmpeg accel);
// With the process's table and ffmpeg acceleration preference.
std::vector<DecodeMode> decode_mode_candidates(const DecodeArgs& args);

// ---- decoders of one mode ----

struct DecoderSet {
    std::vector<TrackDecoderPtr> decoders;
    std::vector<std::size_t> positions;  // track position of each decoder
    std::vector<std::optional<VideoFrame>> pending;
    std::size_t track_count = 0;
    bool all_ended() const;
};
// One decoder per wanted track (a track beyond the mask is wanted); the first failure stops the
// ones started and is the result.
std::expected<DecoderSet, sys::Bilingual> start_decoder(const DecodeArgs& args, DecodeMode mode,
                                                        double start_s,
                                                        const std::vector<std::uint8_t>& wanted,
                                                        const StartTrack& start_track = start_real_track);
// The next picture of every decoder as one set, nothing yet while one is missing, or an error.
std::variant<FrameSet, video::decode::NothingYet, sys::Bilingual> poll_frame(DecoderSet& set);

// What the thread reads from outside, replaceable by tests.
struct DecodeHooks {
    StartTrack start_track;                      // empty: start_real_track
    std::function<Clock::time_point()> now;      // empty: the steady clock
    std::function<void(Clock::duration)> sleep;  // empty: this thread sleeps
    Clock::duration trial_deadline = std::chrono::seconds(20);
    RememberedModeTable* remembered = nullptr;  // null: the process's table
    std::optional<AccelFfmpeg> accel;           // none: the process's preference
};

// The thread body (named "velkor-video" by its starter).
void decode_thread(FrameSender frames, sys::jobs::Receiver<DecodeCommand> commands, DecodeArgs args,
                   Repaint repaint, SharedStatus status, double start_s, DecodeHooks hooks = {});

}  // namespace video::player

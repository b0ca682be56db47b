#pragma once
// The UI thread's handle on one opened video: the frame sets its decode thread sends, the one on
// show, and when to restart the decoder elsewhere so the wanted time stays covered. Also the
// processor conversion of an NV12 picture to RGBA.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "brimo-gpmf/gpmf.hpp"
#include "brimo-proj/eac.hpp"
#include "system/jobs.hpp"
#include "system/lang.hpp"
#include "video/decode.hpp"

namespace video::player {

using video::decode::DecodeMode;
using video::decode::VideoFrame;
using Clock = std::chrono::steady_clock;
// The decoded picture size: a reduced width and height, or nothing for the coded size.
using OutputScale = video::decode::OutputSize;

// One picture per video track of the file, in track order; a track not decoded holds an empty
// frame (no bytes, 0×0) with the time and index of the set's first decoded picture.
using FrameSet = std::vector<VideoFrame>;
struct FrameMessage {
    FrameSet frames;
    std::uint64_t generation = 0;
};
inline constexpr std::size_t kFrameChannelCapacity = 8;

// The frame channel from a decode thread to its player: at most `capacity` messages wait in it,
// and its one sender never waits (it tries, and keeps the message while the channel is full).
using FrameSender = sys::jobs::BoundedSender<FrameMessage>;
using FrameReceiver = sys::jobs::BoundedReceiver<FrameMessage>;
inline std::pair<FrameSender, FrameReceiver> frame_channel(std::size_t capacity = kFrameChannelCapacity) {
    return sys::jobs::bounded_channel<FrameMessage>(capacity);
}

struct StartCommand {
    std::vector<std::uint8_t> wanted;  // one byte per video track, 1 = decode it
    double start_s = 0.0;
    std::uint64_t generation = 0;
};
struct StopCommand {};
using DecodeCommand = std::variant<StartCommand, StopCommand>;

struct DecodeStatus {
    std::optional<sys::Bilingual> error;  // read in the language in force
    std::optional<std::string> mode;      // display name of the working mode
    bool active = false;                  // a mode delivered its first picture (never reset)
};
// The status shared by a decode thread and its player, locked only to copy or write it.
class StatusSlot {
  public:
    DecodeStatus read() const;
    void write(DecodeStatus status);
    void set_error(sys::Bilingual text);

  private:
    mutable std::mutex m_;
    DecodeStatus status_;
};
using SharedStatus = std::shared_ptr<StatusSlot>;
// Replaces the slot's error text.
void set_status(StatusSlot& slot, sys::Bilingual text);

// Asks the GUI toolkit for another frame; callable from any thread (empty: nothing to wake).
using Repaint = std::function<void()>;

struct GravityTrack {
    std::vector<double> times;
    std::vector<std::array<float, 3>> vectors;
    std::optional<std::array<float, 3>> mean;  // unit length
};

// Where the last picture of a video of that duration begins (the end itself without a rate; the
// last own time when the pictures have theirs).
double last_picture_start(double duration_s, double fps, const video::decode::PictureTimes& times = {});

class VideoPlayer {
  public:
    struct Channels {
        FrameReceiver frames;
        sys::jobs::Sender<DecodeCommand> commands;
        SharedStatus status;
        std::thread decode_thread;
    };
    // The state right after opening at `t0`: waiting for the first frame set of generation 0.
    VideoPlayer(Channels channels, std::size_t track_count, double t0, double duration_s,
                Clock::time_point now = Clock::now());
    // Sends stop, drops what is queued and lets the decode thread end on its own.
    ~VideoPlayer();
    VideoPlayer(const VideoPlayer&) = delete;
    VideoPlayer& operator=(const VideoPlayer&) = delete;

    // Takes what the decoder sent, picks the set to show for wanted time `t` and sends a seek when
    // the decoder must restart elsewhere. Never waits.
    void tick(double t, Clock::time_point now);
    void tick(double t) { tick(t, Clock::now()); }
    // The tracks to decode; a mask asking for nothing means all of them.
    void set_wanted_tracks(const std::vector<std::uint8_t>& requested, Clock::time_point now);
    void set_wanted_tracks(const std::vector<std::uint8_t>& requested) {
        set_wanted_tracks(requested, Clock::now());
    }
    DecodeStatus status() const;
    // The wanted time jumped while playing: the picture is picked as when standing still (no
    // lead, the first picture of a seek shown at once) until the time moves on again.
    void restart_rate();
    // Whether the picture on show is the one of `t` (a time at or past the end: the last one),
    // give or take a picture, with no seek on its way.
    bool shows(double t) const;
    // The start of the last picture: where a time at or past the end is sought.
    double last_start() const;

    struct Shown {
        FrameSet frames;
        double time_s = 0.0;
    };
    const std::optional<Shown>& current() const { return current_; }
    const std::vector<std::uint8_t>& wanted() const { return wanted_; }
    std::uint64_t generation() const { return generation_; }
    std::optional<double> pending_seek() const { return pending_seek_; }
    std::optional<double> awaiting() const { return awaiting_; }
    double rate_ema() const { return rate_ema_; }
    double latency_ema() const { return latency_ema_; }
    std::uint64_t skipped() const { return skipped_; }
    std::size_t reservoir_size() const { return reservoir_.size(); }
    // The time of the next decoded picture waiting to be shown, none while none waits.
    std::optional<double> next_time() const {
        return reservoir_.empty() ? std::nullopt : std::optional<double>(reservoir_.front().time_s);
    }

    // Set once by the opening thread, carried for the window, the views and the stitching.
    double duration_s = 0.0;
    double fps = 0.0;
    video::decode::PictureTimes picture_times;  // each picture's own time, off the rate's grid
    std::optional<brimo_proj::eac::EacLayout> layout;
    std::vector<brimo_gpmf::TimedPayload> gpmf_payloads;
    GravityTrack gravity;
    OutputScale output;
    std::uint32_t coded_width = 0, coded_height = 0;  // the file's picture, before any scaling
    float face_scale = 1.0f;
    bool lrv_360 = false;
    bool equirectangular_flat = false;  // a 360° picture the views cannot turn, shown as it is

  private:
    static constexpr std::size_t kReservoir = 8;
    void pull(double t, Clock::time_point now);
    bool seek_needed(double t, Clock::time_point now) const;

    FrameReceiver frames_;
    sys::jobs::Sender<DecodeCommand> commands_;
    SharedStatus status_;
    std::thread thread_;

    std::vector<std::uint8_t> wanted_;
    std::deque<Shown> reservoir_;
    std::optional<Shown> current_;
    std::uint64_t generation_ = 0;
    std::optional<double> pending_seek_;
    std::optional<double> awaiting_;
    Clock::time_point last_seek_sent_;
    std::optional<Clock::time_point> seek_started_;
    double seek_position_ = 0.0;
    double rate_at_seek_ = 0.0;
    std::optional<std::pair<double, Clock::time_point>> last_tick_;
    double rate_ema_ = 0.0;
    double latency_ema_ = 1.0;
    std::uint64_t skipped_ = 0;
    bool jumped_ = false;  // a jump's picture not on show yet
};

// RGBA bytes (w × h × 4, rows top to bottom) of an NV12 picture, in its own range and matrix. A buffer
// shorter than w·h + ⌊w·h/2⌋ gives an opaque white picture; a pixel whose chroma pair lies past
// the buffer is drawn from its luma alone.
std::vector<std::uint8_t> nv12_to_rgba(const VideoFrame& frame);

}  // namespace video::player

#pragma once
// The recorder of the 3D Render view: frames captured by the view go through a bounded queue to
// a worker that converts them to I420, encodes them with OpenH264 and writes an MP4 file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "system/jobs.hpp"
#include "system/lang.hpp"

namespace scene3d::recorder {

using Clock = std::chrono::steady_clock;

struct RecordedFrame {
    std::vector<std::uint8_t> pixels;     // RGB, top row first, width × 3 bytes a row
    std::uint32_t width = 0, height = 0;  // even
    Clock::time_point captured_at{};
};

struct I420 {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> planes;  // Y (stride width), then U and V (stride width / 2)
    std::span<std::uint8_t> y() { return {planes.data(), luma()}; }
    std::span<std::uint8_t> u() { return {planes.data() + luma(), luma() / 4}; }
    std::span<std::uint8_t> v() { return {planes.data() + luma() + luma() / 4, luma() / 4}; }
    std::span<const std::uint8_t> y() const { return {planes.data(), luma()}; }
    std::span<const std::uint8_t> u() const { return {planes.data() + luma(), luma() / 4}; }
    std::span<const std::uint8_t> v() const { return {planes.data() + luma() + luma() / 4, luma() / 4}; }

  private:
    std::size_t luma() const {
        return std::min<std::size_t>(std::size_t{width} * height, planes.size() * 2 / 3);
    }
};
// BT.601 limited range (the one conversion of brimo-video), rounded to nearest; chroma from the
// mean of each 2 × 2 block.
I420 rgb_to_i420(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height);

// The NAL units of an Annex B stream (start codes 00 00 01 and 00 00 00 01), empty ones kept.
std::vector<std::span<const std::uint8_t>> split_annexb(std::span<const std::uint8_t> stream);
inline int nal_type(std::span<const std::uint8_t> nal) {
    return nal.empty() ? -1 : nal[0] & 0x1F;
}

// The sample of one access unit: every NAL but SPS and PPS, each with a 4-byte length; whether
// it holds an IDR slice.
struct Sample {
    std::vector<std::uint8_t> bytes;
    bool sync = false;
};
Sample access_unit_sample(std::span<const std::span<const std::uint8_t>> nals);

// The encoder's target: about 0.1 bit a pixel at the frame rate, within [300 kbit/s, 20 Mbit/s].
int bit_rate_for(std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate);

// What a finished recording wrote and what it could not.
struct Outcome {
    std::uint64_t written = 0;  // samples in the file
    std::uint64_t skipped = 0;  // frames the encoder gave no picture for
    std::uint64_t refused = 0;  // frames too small, of another size or malformed
};
// A failure is kept in both languages, read in the one in force when shown.
using Result = std::expected<Outcome, sys::Bilingual>;

// Consumes frames until the channel closes; the file is written to a temporary sibling renamed
// over `path` once finished (removed on failure). Samples are stamped from capture times.
Result run(sys::jobs::BoundedReceiver<RecordedFrame>& frames, const std::filesystem::path& path,
           std::uint32_t frame_rate);

// Frames the queue holds before the view's sends are dropped.
inline constexpr std::size_t kQueueFrames = 12;

struct RecorderHandle {
    RecorderHandle() = default;
    RecorderHandle(RecorderHandle&&) = default;
    RecorderHandle& operator=(RecorderHandle&&) = default;
    // A handle dropped while its worker runs finishes the file first.
    ~RecorderHandle() {
        frames.reset();
        if (worker && worker->joinable()) worker->join();
    }
    std::optional<sys::jobs::BoundedSender<RecordedFrame>> frames;
    Clock::time_point started_at{};
    std::optional<Clock::time_point> last_frame_at;
    std::optional<std::thread> worker;
    std::shared_ptr<Result> result;  // written by the worker before it ends
    std::uint64_t frames_sent = 0;
    std::uint64_t frames_dropped = 0;           // the queue was full
    std::uint64_t film_frames = 0;              // frames rendered for the film so far
    std::optional<RecordedFrame> film_pending;  // a film frame the full queue has not taken yet
    std::uint32_t frame_rate = 30;
    std::optional<std::string> start_error;  // the worker could not be started
};

RecorderHandle start_recording_thread(const std::filesystem::path& path, std::uint32_t frame_rate);
// Sends a frame without waiting; a full queue drops it (counted). False once the worker is gone.
bool send_frame(RecorderHandle& h, RecordedFrame frame);

// The film: frame k is stamped k / frame_rate after the start, whatever the time it took to
// render. A film frame is due when the queue has room and the film is not ahead of the clock
// (a slow renderer makes a film longer to record, never shorter or uneven).
Clock::time_point film_stamp(const RecorderHandle& h, std::uint64_t k);
// Hands the waiting film frame over when the queue has room; then whether the next is due.
bool film_frame_due(RecorderHandle& h, Clock::time_point now);
// The film's next frame: sent, or kept until the queue has room (never dropped). False once the
// worker is gone.
bool send_film_frame(RecorderHandle& h, RecordedFrame frame);
// Seconds of film recorded.
double film_seconds(const RecorderHandle& h);
// Closes the queue and waits for the worker: "déjà arrêté" / "already stopped" the second time.
Result stop_recording_thread(RecorderHandle& h);
// The same on a thread of its own: the window keeps drawing while the queue drains.
sys::jobs::Receiver<Result> stop_recording_async(RecorderHandle h);

// "{} images enregistrées" with what was lost, if anything.
std::string outcome_text(const Outcome& o, std::uint64_t dropped);

}  // namespace scene3d::recorder

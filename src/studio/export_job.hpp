#pragma once
// The studio export on a worker: the source described and cut to the portion, its sound and
// telemetry copied, the chosen channels added to the telemetry track, and every frame decoded,
// drawn with its overlays by a renderer and written to an ffmpeg encoder. The output is encoded
// beside the chosen file and renamed over it only when everything went well.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "brimo-video/video.hpp"
#include "recording/data.hpp"
#include "records/studio_pages.hpp"
#include "studio/export_args.hpp"
#include "studio/settings.hpp"
#include "studio/state.hpp"
#include "system/jobs.hpp"
#include "video/decode.hpp"
#include "video/v360/video360_gpu.hpp"

namespace studio::exporter {

// What a renderer draws from, for the whole export.
struct RenderSetup {
    std::uint32_t width = 0, height = 0;
    records::studio::MiseEnPage layout;
    OverlayData overlay;
    std::shared_ptr<const Recording> session;
    // A 360° source: the cube map's geometry and the rotation every view starts from.
    std::optional<video::v360_gpu::Video360Globals> spherical;
    video::v360::Quat rotation;
    // The output's matrix: the frames go to the encoder as limited-range yuv420p in it.
    brimo_video::Matrix matrix = brimo_video::Matrix::Bt709;
};

// Draws frames of the output size: the layout's video views and overlays on black.
class FrameRenderer {
  public:
    virtual ~FrameRenderer() = default;
    // Draws one frame: `video` holds the source's decoded NV12 pictures, rows top to bottom (one
    // for a flat source, one per stream of a 360° source; none: the views stay black), and the
    // overlays at `overlay_time` (recording seconds).
    virtual std::expected<void, std::string> draw(const std::vector<video::decode::VideoFrame>& video,
                                                  double overlay_time) = 0;
    // The drawn frame's pixels, width × height × 4 bytes, rows top to bottom; an error text when
    // they cannot be read back.
    virtual std::expected<void, std::string> read_back(std::vector<std::uint8_t>& rgba) = 0;
    // The drawn frame as the encoder takes it: limited-range yuv420p in the setup's matrix (luma,
    // then the Cb and Cr planes at half size), its read-back started. Frames come back in order
    // from `take`; at most `depth()` of them wait beyond the one being taken. Here: the frame read
    // back whole and converted on the processor.
    virtual std::expected<void, std::string> submit();
    virtual std::expected<void, std::string> take(std::vector<std::uint8_t>& yuv);
    virtual std::size_t depth() const { return 0; }

  protected:
    explicit FrameRenderer(const RenderSetup& setup)
        : out_w_(setup.width), out_h_(setup.height), matrix_(setup.matrix) {}

  private:
    std::uint32_t out_w_, out_h_;
    brimo_video::Matrix matrix_;
    std::vector<std::uint8_t> rgba_;
    std::vector<std::vector<std::uint8_t>> ready_;  // converted, not yet taken
};
// Made on the export thread, once the encoder and the decoder run.
using RendererFactory =
    std::function<std::expected<std::unique_ptr<FrameRenderer>, std::string>(const RenderSetup& setup)>;

// Seconds spent per step, summed over the frames (for measurements).
// `decode`, `render` (drawing), `submit` (turning the frame into the encoder's bytes and starting
// its read-back) and `read_back` (waiting for a frame's bytes) are the frame loop's; `write` is the
// writer thread's time in the pipe, which overlaps them, and `stall` the loop's wait for room in
// the writer's queue.
struct Timings {
    double decode = 0, render = 0, submit = 0, read_back = 0, write = 0, stall = 0;
    std::uint64_t frames = 0;
};

struct ExportJob {
    std::optional<double> video_epoch;  // UTC seconds of the video's first frame
    std::filesystem::path source;
    double video_offset = 0.0;  // session time + offset (+ epoch difference) = video time
    // An immutable snapshot of the channels the export reads (none without a session).
    std::shared_ptr<const Recording> session;
    std::filesystem::path ffmpeg;
    std::filesystem::path output;
    records::studio::MiseEnPage layout;
    OverlayData overlay;
    std::vector<std::string> gpmf_channels;
    ReglagesExport settings;
    std::pair<double, double> range = whole_video();  // video seconds
    // The rotation a 360° video's views start from (the video window's levelling), read when the
    // export starts.
    video::v360::Quat view_rotation;
    RendererFactory renderer;
    // The card encoders of this machine; found by asking ffmpeg when absent.
    std::optional<CardEncoders> card;
    Timings* timings = nullptr;  // filled when given (the caller keeps it alive)
};

struct Progress {
    std::uint64_t done = 0, total = 0;
};
using Result = std::expected<std::filesystem::path, sys::Bilingual>;  // failures in both languages
struct Finished {
    Result result;
    std::optional<sys::Bilingual>
        note;  // told with the success: the encoder that ran instead of the chosen one
};
using ExportMessage = std::variant<Progress, Finished>;

// What the starter keeps: the messages and the cancel flag.
struct ExportHandle {
    sys::jobs::Receiver<ExportMessage> messages;
    std::shared_ptr<std::atomic<bool>> cancel;
};

// Starts the export on a thread of its own; exactly one Finished message ends it. A receiver
// that is dropped stops the export as a cancel does.
ExportHandle spawn(ExportJob job);
// The export itself, on the calling thread; Progress messages on the way.
Result run(const ExportJob& job, const sys::jobs::Sender<ExportMessage>& messages,
           const std::atomic<bool>& cancel);

// A copy of the channels the export reads (the overlays', the map's position pair and the
// telemetry list), shared and never changed: the export does not copy the whole recording.
std::shared_ptr<const Recording> session_snapshot(const Recording& rec,
                                                  const records::studio::MiseEnPage& layout,
                                                  const OverlayData& overlay,
                                                  const std::vector<std::string>& gpmf);

// What the card encoders are on this machine (asks ffmpeg for its list).
CardEncoders probe_card_encoders(const std::filesystem::path& ffmpeg);
// The same asked once per process on a thread of its own; none while it asks.
std::optional<CardEncoders> card_encoders_here(const std::filesystem::path& ffmpeg);

}  // namespace studio::exporter

namespace studio::exporter {

// The studio keeps the running export: its task, progress (0, 0), start time; the message cleared.
void keep_started(StudioState& s, ExportHandle handle, Clock::time_point now);
// Drains the running export's messages without waiting: progress is copied, the end becomes the
// studio's message ("Exporté : …" or the error) and the task is dropped. True while one runs.
bool poll(StudioState& s);

}  // namespace studio::exporter

#include "recording/video_link.hpp"
#include "system/platform.hpp"

namespace studio::exporter {

// What the application knows when the export button is pressed.
struct StartInputs {
    std::optional<VideoLink> video;   // the video window's link, none without one
    video::v360::Quat view_rotation;  // the video window's levelling of a 360° video
    const Recording* session = nullptr;
    RendererFactory renderer;  // empty when the GPU is unavailable
    std::optional<std::filesystem::path> ffmpeg;
    bool session_has_laps = false;
    std::optional<std::pair<double, double>> ticked_span;  // session seconds, none when no lap is ticked
    std::optional<double> video_duration;                  // seconds, once the video window knows it
};
// The checks in order, then the job without its output; the refusal's text otherwise.
std::expected<ExportJob, std::string> prepare_job(const StudioState& s, const StartInputs& in);
// The save dialog of the job: "Exporter la vidéo du studio", "MP4", in the video's folder,
// "<stem>_studio.mp4".
sys::platform::DialogRequest save_request(const ExportJob& job);
// With the chosen output: refused (the studio's message) when it is the source, else started.
void launch(StudioState& s, ExportJob job, const std::filesystem::path& output, Clock::time_point now);

}  // namespace studio::exporter

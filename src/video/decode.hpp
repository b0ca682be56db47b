#pragma once
// Decoded pictures, the decoding modes, and one video track decoded into NV12 pictures by an
// ffmpeg child that writes raw frames to its standard output.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "brimo-video/video.hpp"
#include "system/jobs.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

namespace video::decode {

// One decoded picture, NV12 with rows packed: width × height luma bytes, then ⌈height/2⌉ rows of
// ⌈width/2⌉ interleaved U, V pairs.
// Picture bytes: a resize leaves them unset, for the decoder writes every one of them.
struct PictureAllocator : std::allocator<std::uint8_t> {
    template <class U>
    struct rebind {
        using other =
            std::conditional_t<std::is_same_v<U, std::uint8_t>, PictureAllocator, std::allocator<U>>;
    };
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        if constexpr (sizeof...(A) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using PictureBytes = std::vector<std::uint8_t, PictureAllocator>;

struct VideoFrame {
    PictureBytes data;
    double time_s = 0.0;      // on the video's own time line
    std::uint64_t index = 0;  // 0-based, among this decoder's pictures
    std::uint32_t width = 0, height = 0;
    brimo_video::Colour colour;  // how its bytes turn into colour
};

// Bytes of a packed NV12 picture of that size.
inline std::size_t nv12_frame_bytes(std::uint32_t width, std::uint32_t height) {
    return brimo_video::nv12::Frame::bytes_needed(width, height);
}
// Largest side a decoder accepts; larger sizes come from a damaged or hostile file.
inline constexpr std::uint32_t kMaxFrameSide = 16384;

// The pictures' own presentation times (s, increasing) of a film whose pictures stand off its
// rate's grid; null or empty for a film on it.
using PictureTimes = std::shared_ptr<const std::vector<double>>;
inline bool own_times(const PictureTimes& times) {
    return times && !times->empty();
}

// The time of picture `index` of a stream at `fps` from `start_s` (1/30 s apart without a rate).
double frame_time(double start_s, std::uint64_t index, double fps);
// The same counted among the pictures' own times when there are some: the first is the one at or
// after the start, the ones past the last a rate's step apart.
double frame_time(double start_s, std::uint64_t index, double fps, const PictureTimes& times);
// A hundredth of a picture at `fps` (a microsecond without a rate): how far before a picture's
// time a time still counts as that picture's, for a rate read as a count over a duration and
// times written with six decimals.
double picture_slack(double fps);
// The grid time of the picture on show at `t`, the one that began at or before it (`t` itself
// without a rate).
double picture_start(double t, double fps);
// The same among the pictures' own times when there are some (the first picture before them).
double picture_start(double t, double fps, const PictureTimes& times);

enum class DecodeMode : std::uint8_t {
    GstDirect3d12 = 0,
    GstDirect3d11 = 1,
    GstCpu = 2,
    Direct3d11 = 3,
    Nvdec = 4,
    Qsv = 5,
    Cpu = 6,
};
// "GStreamer · Direct3D 12" … "processeur": the words a working mode is remembered under.
std::string_view display_name(DecodeMode mode);
bool is_gstreamer(DecodeMode mode);

using OutputSize = brimo_video::OutputSize;

// The ffmpeg video filter of a mode: the transfer from the card and the scaling where the pictures
// are, ending in NV12 of the source's range (ffmpeg would otherwise squeeze a full-range picture).
std::string ffmpeg_filter_chain(DecodeMode mode, const OutputSize& output, std::uint8_t bit_depth,
                                bool full_range = false);

struct FfmpegRequest {
    std::filesystem::path ffmpeg;
    std::filesystem::path video;
    std::uint64_t stream = 0;  // the track's position among the file's tracks
    DecodeMode mode = DecodeMode::Cpu;
    OutputSize output;
    std::uint32_t width = 0, height = 0;  // of the source
    std::uint8_t bit_depth = 8;
    double fps = 0.0;  // 0 or less when unknown
    // Each picture's own time for a film off its rate's grid: the pictures then come as they
    // are, none repeated or dropped to a rate, stamped with their times.
    PictureTimes picture_times;
    double start_s = 0.0;
    // The presentation time of a picture the decoder can start from, at or before the start: the
    // decoding begins there and the pictures before the start are dropped by time. None: ffmpeg's
    // own seek to the start.
    std::optional<double> decode_from_s;
    brimo_video::Colour colour;  // the source's; full-range pictures stay full range
    std::size_t capacity = 8;
};

// The child's arguments (the program first). The video is handed over as "file:" and its absolute
// path with only the file protocol allowed, so no path can name another protocol or an option.
std::vector<std::string> ffmpeg_decode_args(const FfmpegRequest& request);

// The picture size the frames come in: the output size when given, else the source's; an error
// text for a side of 0 or above kMaxFrameSide.
std::expected<std::pair<std::uint32_t, std::uint32_t>, sys::Bilingual> frame_size(
    const FfmpegRequest& request);

struct EndOfStream {};
struct NothingYet {};
// A decoder's failure, in both languages (ffmpeg's own messages read the same in both).
using Next = std::variant<VideoFrame, EndOfStream, sys::Bilingual>;
using Polled = std::variant<VideoFrame, NothingYet, sys::Bilingual>;

class FfmpegDecoder {
  public:
    FfmpegDecoder(FfmpegDecoder&&) noexcept;
    FfmpegDecoder& operator=(FfmpegDecoder&&) noexcept;
    // Kills the child, reaps it and ends both reader threads before returning.
    ~FfmpegDecoder();

    // Waits at most `timeout` for a picture; after the last one, ffmpeg's own error text (or the
    // text of a failing exit) or the end of the stream.
    Next next_frame(std::chrono::milliseconds timeout);
    // The same without waiting: NothingYet while the stream runs or its outcome is not yet known.
    Polled try_next_frame();
    bool finished() const { return finished_; }
    int pid() const;

  private:
    friend std::expected<FfmpegDecoder, sys::Bilingual> spawn_ffmpeg_decoder(const FfmpegRequest&);
    struct Shared;
    FfmpegDecoder() = default;
    // The outcome once the channel is closed: nothing for a clean end, else the error text;
    // absent while ffmpeg's end is not known yet.
    std::optional<std::optional<sys::Bilingual>> outcome();
    void stop();

    std::optional<sys::platform::Child> child_;
    sys::jobs::BoundedReceiver<VideoFrame> frames_;
    std::shared_ptr<Shared> shared_;
    std::thread out_reader_, err_reader_;
    bool finished_ = false;
};

// Starts ffmpeg on the request; "ffmpeg n'a pas pu démarrer : …" / "ffmpeg could not start: …"
// when it cannot start.
std::expected<FfmpegDecoder, sys::Bilingual> spawn_ffmpeg_decoder(const FfmpegRequest& request);

// Whether the child of `mode` writes planar 4:2:0 (Y, U, V planes) rather than NV12.
bool planar_output(DecodeMode mode);

// Cuts the byte stream into frames of the given size, stamped n / fps + start (1/30 s apart
// without a rate; with pictures' own times, each with its own from the one at the start), and sends them as
// NV12 until the stream ends or the receiver is gone; with `planar`, the stream's chroma comes as two planes
// and is interleaved.
void read_raw_frames(int fd, std::uint32_t width, std::uint32_t height, double fps, double start_s,
                     sys::jobs::BoundedSender<VideoFrame>& frames, const brimo_video::Colour& colour = {},
                     bool planar = false, const PictureTimes& times = {});

}  // namespace video::decode

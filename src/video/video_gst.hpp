#pragma once
// GStreamer's video decoder of its three modes, and the headless decoding self-test.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "media/gst_start.hpp"
#include "system/jobs.hpp"
#include "video/decode.hpp"

namespace video::gst {

using video::decode::DecodeMode;
using video::decode::OutputSize;
using video::decode::VideoFrame;

enum class Codec : std::uint8_t { H264, H265 };
// The decoding chain after the demuxer, in launch syntax, ending in packed NV12 as the picture is
// shown (turned as its stream's orientation says, as ffmpeg turns it) and scaled to the output
// size when one is given; a card scales before the turn, to the output's sides turned back when
// the picture is `quarter_turned`.
std::string decode_branch_description(Codec codec, DecodeMode mode, const OutputSize& output,
                                      bool quarter_turned = false);

// How the pictures are shown: turned a quarter by the display matrix, and at their own times
// when they stand off the rate's grid.
struct Showing {
    bool quarter_turned = false;
    video::decode::PictureTimes picture_times;
};

class GstDecoder;
// Decodes video track `track` (0 the file's first video track) of an MP4/MOV file in a GStreamer
// mode (0, 1 or 2) from `start_s`, upright as shown. A picture's time is the stream time of its
// time stamp, else its place from the start among the pictures' own times or at the stream's rate
// (never the start for all of them).
std::expected<GstDecoder, sys::Bilingual> open_decoder(const std::filesystem::path& path, unsigned track,
                                                       DecodeMode mode, const OutputSize& output,
                                                       double start_s, std::size_t capacity,
                                                       const Showing& showing = {});

class GstDecoder {
  public:
    GstDecoder(GstDecoder&&) noexcept;
    GstDecoder& operator=(GstDecoder&&) noexcept;
    // Stops the pipeline and ends the frame thread before returning.
    ~GstDecoder();

    // A picture, nothing (none ready yet, or the end: `ended()` then), or the pipeline's error
    // once the stream is over. Never waits.
    video::decode::Polled try_next_frame();
    bool ended() const { return ended_; }

  private:
    friend std::expected<GstDecoder, sys::Bilingual> open_decoder(const std::filesystem::path&, unsigned,
                                                                  DecodeMode, const OutputSize&, double,
                                                                  std::size_t, const Showing&);
    GstDecoder() = default;
    void stop();

    sys::jobs::BoundedReceiver<VideoFrame> frames_;
    GstElement* pipeline_ = nullptr;
    std::shared_ptr<media::gst::ErrorSlot> error_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread puller_;
    bool ended_ = false;
};

// The names among `names` that GStreamer's registry has no element factory for.
std::vector<std::string> missing_elements(const std::vector<std::string>& names);

struct SelfTestResult {
    int status = 1;  // 0 when one mode delivered a picture
    std::string report;
    std::filesystem::path report_path;  // empty when the report could not be written
};
// Tries each GStreamer mode on the video's first picture from 1 s; writes the report as
// "Velkor-essai-video.txt" in this user's cache folder.
SelfTestResult self_test(const std::string& video);

}  // namespace video::gst

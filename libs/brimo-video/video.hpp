#pragma once
// What a video holds for playback (tracks, codec, sizes, timing, bit depth, the 360° cube-map
// layout) and colour sampling of decoded NV12 pictures.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brimo-mp4/movie.hpp"
#include "brimo-proj/eac.hpp"

namespace brimo_video {

// How a video's YCbCr bytes turn into colour: the range and the matrix, with the code points
// (ISO/IEC 23091-2) an export is tagged with.
enum class Matrix : std::uint8_t { Bt601, Bt709, Bt2020 };
struct Colour {
    bool full_range = false;
    Matrix matrix = Matrix::Bt709;
    std::uint8_t primaries = 1, transfer = 1, matrix_code = 1;
    friend bool operator==(const Colour&, const Colour&) = default;
};
// The tags as players read them: no range means limited; no known matrix means BT.709 for HD
// (wider than 1024 or taller than 576), BT.601 for SD; primaries and transfer follow the matrix
// when untold.
Colour colour_from(const std::optional<brimo_mp4::ColourTags>& tags, std::uint32_t width,
                   std::uint32_t height);
// The one conversion: rows of coefficients of (y, cb, cr, 1), the planes' values divided by 255,
// giving R, G, B in [0, 1] before clamping.
using YuvRows = std::array<std::array<float, 4>, 3>;
const YuvRows& yuv_rows(const Colour& c);
// Bytes (0 to 255) to colour in [0, 1], clamped.
std::array<float, 3> yuv_to_rgb(const Colour& c, float y, float cb, float cr);

// A picture's sides as shown: a quarter turn swaps them (and turns shown sides back into coded ones).
inline std::pair<std::uint32_t, std::uint32_t> shown_sides(std::uint32_t width, std::uint32_t height,
                                                           bool quarter_turned) {
    return quarter_turned ? std::pair{height, width} : std::pair{width, height};
}

struct VideoInfo {
    std::string path;
    std::vector<std::size_t> streams;
    std::string codec;
    // The picture as shown: a display matrix turning it a quarter swaps the coded sides, as ffmpeg's
    // decoding turns it upright.
    std::uint32_t width = 0, height = 0, out_width = 0, out_height = 0;
    bool quarter_turned = false;
    // A 360° picture in the equirectangular projection, by its spherical projection box or the
    // camera's description.
    bool equirectangular = false;
    double fps = 30.0, duration_s = 0.0;
    std::uint8_t bit_depth = 8;
    Colour colour;
    std::optional<brimo_proj::eac::EacLayout> eac;
    // Presentation times (s) of the first track's pictures a decoder can start from, increasing;
    // empty when every picture is one.
    std::vector<double> sync_times;
    // Presentation times (s) of the first track's pictures, increasing, when they stand off the
    // rate's grid by more than a tenth of a picture (a variable-rate film); empty when on it.
    std::vector<double> picture_times;
};

struct VideoError {
    enum class Kind : std::uint8_t { Ffmpeg, NoVideoTrack, Mp4 };
    Kind kind = Kind::Mp4;
    std::string ffmpeg;
    std::size_t index = 0;
    brimo_mp4::Mp4Error mp4;
    std::string text() const;
};

using OutputSize = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
std::expected<VideoInfo, VideoError> probe(const std::string& path, OutputSize requested = std::nullopt);
std::expected<VideoInfo, VideoError> probe_for_export(const std::filesystem::path& path,
                                                      OutputSize requested = std::nullopt);
// The probe of a movie already read.
std::expected<VideoInfo, VideoError> probe_movie(const brimo_mp4::Mp4Movie& movie, std::string path,
                                                 OutputSize requested);

namespace nv12 {

// A decoded picture: w × h luma bytes, then ⌈w/2⌉ × ⌈h/2⌉ interleaved U, V pairs.
struct Frame {
    std::uint32_t width = 0, height = 0;
    std::string_view data;
    Colour colour{};
    // Bytes a w × h picture needs.
    static std::size_t bytes_needed(std::uint32_t w, std::uint32_t h);
    // Whether the data holds the whole picture; the samplers give black otherwise.
    bool usable() const;
};

float luma_at(const Frame& f, std::int64_t x, std::int64_t y);
std::pair<float, float> chroma_at(const Frame& f, std::int64_t x, std::int64_t y);
std::array<float, 3> sample_bilinear(const Frame& f, float x, float y);
std::array<float, 3> sample_frame_or_first(const std::vector<Frame>& frames, std::size_t i, float x, float y);

}  // namespace nv12

}  // namespace brimo_video

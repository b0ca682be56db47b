#include <algorithm>
#include <cmath>

#include "brimo-gpmf/gpmf.hpp"
#include "brimo-video/video.hpp"

namespace brimo_video {

std::string VideoError::text() const {
    switch (kind) {
        case Kind::Ffmpeg: return "ffmpeg failed: " + ffmpeg;
        case Kind::NoVideoTrack: return "no video track at index " + std::to_string(index);
        case Kind::Mp4: return mp4.text();
    }
    return {};
}

std::expected<VideoInfo, VideoError> probe_movie(const brimo_mp4::Mp4Movie& movie, std::string path, OutputSize requested) {
    std::vector<std::size_t> video;
    for (std::size_t i = 0; i < movie.tracks.size(); ++i)
        if (movie.tracks[i].handler == brimo_mp4::HandlerKind::Video && movie.tracks[i].width != 0) video.push_back(i);
    if (video.empty()) return std::unexpected(VideoError{VideoError::Kind::NoVideoTrack, {}, 0, {}});
    const brimo_mp4::Mp4Track& t = movie.tracks[video[0]];
    VideoInfo v;
    v.path = std::move(path);
    v.width = t.width, v.height = t.height;
    v.codec = t.codec.text();
    v.bit_depth = t.bit_depth().value_or(8);
    if (t.timescale == 0) {
        v.duration_s = 0, v.fps = 30;
    } else {
        v.duration_s = static_cast<double>(t.duration) / t.timescale;
        v.fps = v.duration_s > 0 ? static_cast<double>(t.samples.size()) / v.duration_s : 30;
    }
    v.streams = {video[0]};
    // A 360 pair: two equal streams and a projection whose faces fit the picture.
    std::optional<std::uint64_t> face, margin;
    if (video.size() >= 2 && movie.tracks[video[1]].width == t.width && movie.tracks[video[1]].height == t.height &&
        movie.udta.gpmf) {
        const auto cam = brimo_gpmf::gopro::camera_info(*movie.udta.gpmf);
        if (cam.video) {
            const std::uint64_t a = cam.video->pmod[0], b = cam.video->pmod[1];
            if (b >= 2 * a && b - 2 * a != 0) {
                const std::uint64_t f = b - 2 * a;
                if (f <= t.height && 3 * f <= UINT32_MAX && 3 * f <= t.width && (t.width - 3 * f) % 2 == 0)
                    face = f, margin = (t.width - 3 * f) / 2;
            }
        }
    }
    const auto [ow, oh] = requested.value_or(std::pair{t.width, t.height});
    if (face) {
        brimo_proj::eac::EacLayout l;
        l.faces = brimo_proj::eac::face_table();
        v.streams = {video[0], video[1]};
        if (ow == t.width && oh == t.height) {
            l.frame_width = t.width, l.frame_height = t.height;
            l.face_size = l.face_pitch = static_cast<std::uint32_t>(*face);
            l.first_x = static_cast<std::uint32_t>(*margin);
        } else {
            const bool ok = ow != 0 && oh != 0 && t.width % ow == 0 && t.width / ow == t.height / oh &&
                            t.height % oh == 0 && *face % (t.width / ow) == 0 && *margin % (t.width / ow) == 0 &&
                            *face / (t.width / ow) <= oh && 3 * (*face / (t.width / ow)) + 2 * (*margin / (t.width / ow)) == ow;
            if (!ok)
                return std::unexpected(VideoError{VideoError::Kind::Ffmpeg,
                                                  "cannot scale the " + std::to_string(t.width) + "x" + std::to_string(t.height) +
                                                      " projection to " + std::to_string(ow) + "x" + std::to_string(oh) +
                                                      " without splitting a pixel",
                                                  0,
                                                  {}});
            const std::uint64_t k = t.width / ow;
            l.frame_width = ow, l.frame_height = oh;
            l.face_size = l.face_pitch = static_cast<std::uint32_t>(*face / k);
            l.first_x = static_cast<std::uint32_t>(*margin / k);
        }
        v.eac = l;
    }
    v.out_width = ow, v.out_height = oh;
    return v;
}

std::expected<VideoInfo, VideoError> probe(const std::string& path, OutputSize requested) {
    auto movie = brimo_mp4::open(path);
    if (!movie) return std::unexpected(VideoError{VideoError::Kind::Mp4, {}, 0, movie.error()});
    return probe_movie(*movie, path, requested);
}

std::expected<VideoInfo, VideoError> probe_for_export(const std::filesystem::path& path, OutputSize requested) {
    return probe(path.string(), requested);
}

namespace nv12 {

std::size_t Frame::bytes_needed(std::uint32_t w, std::uint32_t h) {
    return std::size_t{w} * h + 2 * (std::size_t{(w + 1) / 2} * ((h + 1) / 2));
}

bool Frame::usable() const {
    return width > 0 && height > 0 && data.size() >= bytes_needed(width, height);
}

float luma_at(const Frame& f, std::int64_t x, std::int64_t y) {
    if (!f.usable()) return 0;
    x = std::clamp<std::int64_t>(x, 0, f.width - 1);
    y = std::clamp<std::int64_t>(y, 0, f.height - 1);
    return static_cast<unsigned char>(f.data[static_cast<std::size_t>(y) * f.width + static_cast<std::size_t>(x)]);
}

std::pair<float, float> chroma_at(const Frame& f, std::int64_t x, std::int64_t y) {
    if (!f.usable()) return {128, 128};
    const std::int64_t cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
    x = std::clamp<std::int64_t>(x, 0, cw - 1);
    y = std::clamp<std::int64_t>(y, 0, ch - 1);
    const std::size_t at = std::size_t{f.width} * f.height + 2 * static_cast<std::size_t>(y * cw + x);
    return {static_cast<unsigned char>(f.data[at]), static_cast<unsigned char>(f.data[at + 1])};
}

namespace {

std::int64_t corner(float v) {
    if (std::isnan(v)) return 0;
    if (v <= -9.2e18f) return INT64_MIN;
    if (v >= 9.2e18f) return INT64_MAX;
    return static_cast<std::int64_t>(v);
}

template <class F>
float bilinear(float x, float y, F&& at) {
    const float fx0 = std::floor(x), fy0 = std::floor(y), tx = x - fx0, ty = y - fy0;
    const std::int64_t x0 = corner(fx0), y0 = corner(fy0);
    const std::int64_t x1 = x0 == INT64_MAX ? x0 : x0 + 1, y1 = y0 == INT64_MAX ? y0 : y0 + 1;
    const float top = at(x0, y0) + tx * (at(x1, y0) - at(x0, y0));
    const float bottom = at(x0, y1) + tx * (at(x1, y1) - at(x0, y1));
    return top + ty * (bottom - top);
}

}  // namespace

std::array<float, 3> sample_bilinear(const Frame& f, float x, float y) {
    if (!f.usable()) return {0, 0, 0};
    const float Y = bilinear(x - 0.5f, y - 0.5f, [&](std::int64_t i, std::int64_t j) { return luma_at(f, i, j); });
    const float cx = 0.5f * x - 0.5f, cy = 0.5f * y - 0.5f;
    const float U = bilinear(cx, cy, [&](std::int64_t i, std::int64_t j) { return chroma_at(f, i, j).first; });
    const float V = bilinear(cx, cy, [&](std::int64_t i, std::int64_t j) { return chroma_at(f, i, j).second; });
    const float u = U - 128, v = V - 128;
    const auto c = [](float x) { return std::clamp(x / 255.0f, 0.0f, 1.0f); };
    return {c(Y + 1.5748f * v), c(Y - 0.1873f * u - 0.4681f * v), c(Y + 1.8556f * u)};
}

std::array<float, 3> sample_frame_or_first(const std::vector<Frame>& frames, std::size_t i, float x, float y) {
    if (frames.empty()) return {0, 0, 0};
    return sample_bilinear(frames[i < frames.size() ? i : 0], x, y);
}

}  // namespace nv12

}  // namespace brimo_video

/*
 * Describes the picture of a parsed MP4 movie and does the pixel arithmetic between YCbCr and RGB.
 * probe opens a path and hands the movie to probe_movie, which gathers size, rate, colour, sync
 * times and, for a two-stream 360 recording, the face layout, with track_looks and off_grid_times
 * as its helpers. The colour it settles on later picks the rows of coefficients: yuv_rows serves
 * the samplers of NV12 frames, and rgb_rows serves both the plain RGB conversion and the overlay
 * blend. Both coefficient tables are built once, on first use, and are only read after that.
 * Nothing else is kept between calls, so the conversions need no set order.
 */
#include "brimo-video/video.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "brimo-gpmf/gpmf.hpp"
#include "brimo-video/yuv420p.hpp"

namespace brimo_video {

std::string VideoError::text() const {
    switch (kind) {
        case Kind::Ffmpeg:
            return "ffmpeg failed: " + ffmpeg;
        case Kind::NoVideoTrack:
            return "no video track at index " + std::to_string(index);
        case Kind::Mp4:
            return mp4.text();
    }
    return {};
}

// Tags win where they name a known matrix, and otherwise the picture size decides. An untagged
// 1920x1080 picture becomes BT.709 with code 1, and an untagged 720x576 one BT.601 with code 6.
// Without a range tag the picture counts as limited range.
Colour colour_from(const std::optional<brimo_mp4::ColourTags>& tags, std::uint32_t width,
                   std::uint32_t height) {
    Colour c;
    c.full_range = tags && tags->full_range.value_or(false);
    const bool hd = width > 1024 || height > 576;
    // 2 is the standard code for "unspecified". It matches none of the cases below, so it ends at
    // the size rule, as do 0 and the codes not handled here.
    const std::uint8_t m = tags ? tags->matrix : 2;
    // 1 BT.709; 5 and 6 BT.601 (470 BG, 170 M); 9 BT.2020 non-constant luminance.
    if (m == 1)
        c.matrix = Matrix::Bt709, c.matrix_code = 1;
    else if (m == 5 || m == 6)
        c.matrix = Matrix::Bt601, c.matrix_code = m;
    else if (m == 9)
        c.matrix = Matrix::Bt2020, c.matrix_code = 9;
    else if (hd)
        c.matrix = Matrix::Bt709, c.matrix_code = 1;
    else
        c.matrix = Matrix::Bt601, c.matrix_code = 6;
    // The standard uses the same numbers 1, 6 and 9 for these matrices and their matching
    // primaries, so one value can stand in for both. A BT.601 matrix tagged 5 still assumes 6
    // here.
    const std::uint8_t assumed = c.matrix == Matrix::Bt709 ? 1 : c.matrix == Matrix::Bt2020 ? 9 : 6;
    // 0 (reserved) and 2 (unspecified) say nothing about the primaries, so they are treated like a
    // missing tag.
    c.primaries = tags && tags->primaries != 2 && tags->primaries != 0 ? tags->primaries : assumed;
    // BT.2020 needs its own number here: 9 names its matrix and primaries, but as a transfer code
    // it means a logarithmic curve. 14 is the BT.2020 10-bit curve.
    const std::uint8_t assumed_transfer = c.matrix == Matrix::Bt2020 ? 14 : assumed;
    c.transfer = tags && tags->transfer != 2 && tags->transfer != 0 ? tags->transfer : assumed_transfer;
    return c;
}

namespace {

// The matrix's red and blue weights of luma.
std::pair<double, double> luma_weights(Matrix m) {
    return m == Matrix::Bt601    ? std::pair{0.299, 0.114}
           : m == Matrix::Bt2020 ? std::pair{0.2627, 0.0593}
                                 : std::pair{0.2126, 0.0722};
}

// Builds the rows for R, G and B in that order, each holding the factors of y, cb and cr and then
// a constant. In limited range y = 16/255 comes out as 0 and y = 235/255 as 1.
YuvRows make_rows(Matrix m, bool full) {
    const auto [kr, kb] = luma_weights(m);
    const double kg = 1.0 - kr - kb;
    // Y' = ay·y + by, Pb = ac·cb + bc (Pr alike), the planes' values in [0, 1].
    const double ay = full ? 1.0 : 255.0 / 219.0, by = full ? 0.0 : -16.0 / 219.0;
    // The offset cancels the neutral chroma value 128 in both ranges: 128/255 · 255/224 − 128/224
    // = 0, so grey stays grey.
    const double ac = full ? 1.0 : 255.0 / 224.0, bc = full ? -128.0 / 255.0 : -128.0 / 224.0;
    // The green factors follow from solving the luma equation for G. For BT.601 this gives rv =
    // 1.402, bu = 1.772, gu ≈ −0.344 and gv ≈ −0.714.
    const double rv = 2 * (1 - kr), bu = 2 * (1 - kb), gu = -bu * kb / kg, gv = -rv * kr / kg;
    const auto row = [&](double u, double v) {
        return std::array<float, 4>{static_cast<float>(ay), static_cast<float>(u * ac),
                                    static_cast<float>(v * ac), static_cast<float>(by + (u + v) * bc)};
    };
    return {row(0, rv), row(gu, gv), row(bu, 0)};
}

}  // namespace

// The index is twice the matrix's numeric value, plus one for full range, so the order of the
// table must follow the values of Matrix. A new matrix needs its limited and full entries added as
// a pair.
const YuvRows& yuv_rows(const Colour& c) {
    static const std::array<YuvRows, 6> table = {
        make_rows(Matrix::Bt601, false), make_rows(Matrix::Bt601, true),   make_rows(Matrix::Bt709, false),
        make_rows(Matrix::Bt709, true),  make_rows(Matrix::Bt2020, false), make_rows(Matrix::Bt2020, true)};
    return table[static_cast<std::size_t>(c.matrix) * 2 + (c.full_range ? 1 : 0)];
}

// The rows take RGB in [0, 1] and give Y, Cb and Cr on the limited-range byte scale. The luma
// factors add up to 219, so white gives 219 + 16 = 235. The factors of each chroma row add up to
// 0, so greys give 128.
const RgbRows& rgb_rows(Matrix m) {
    static const std::array<RgbRows, 3> table = [] {
        std::array<RgbRows, 3> t{};
        for (Matrix k : {Matrix::Bt601, Matrix::Bt709, Matrix::Bt2020}) {
            const auto [kr, kb] = luma_weights(k);
            const double kg = 1.0 - kr - kb;
            // Y' = kr R + kg G + kb B; Pb = (B − Y') / (2 (1 − kb)); Pr = (R − Y') / (2 (1 − kr)).
            const double sb = 224.0 / (2 * (1 - kb)), sr = 224.0 / (2 * (1 - kr));
            const auto f = [](double v) { return static_cast<float>(v); };
            t[static_cast<std::size_t>(k)] = {{{f(219 * kr), f(219 * kg), f(219 * kb), 16.0f},
                                               {f(-kr * sb), f(-kg * sb), f((1 - kb) * sb), 128.0f},
                                               {f((1 - kr) * sr), f(-kg * sr), f(-kb * sr), 128.0f}}};
        }
        return t;
    }();
    return table[static_cast<std::size_t>(m)];
}

// The alpha byte is stepped over and has no effect on the result.
void rgba_to_yuv420p(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h, Matrix m,
                     std::vector<std::uint8_t>& out) {
    rgb_to_yuv420p(rgba, w, h, 4, m, out);
}

// Writes the Y plane, then Cb, then Cr, in limited range. Chroma sides are rounded down, so an odd
// last column or row has luma but adds nothing to chroma: 5x3 gives 15 + 2 · 2 · 1 = 19 bytes.
void rgb_to_yuv420p(std::span<const std::uint8_t> pixels, std::uint32_t w, std::uint32_t h,
                    std::uint32_t pixel_bytes, Matrix m, std::vector<std::uint8_t>& out) {
    const std::size_t n = std::size_t{w} * h, cw = w / 2, ch = h / 2, s = pixel_bytes;
    out.assign(n + 2 * cw * ch, 0);
    // With too few bytes per pixel or too short an input, the output keeps its full size and stays
    // all zero. The caller gets no other sign of it.
    if (s < 3 || pixels.size() < n * s) return;
    const RgbRows& k = rgb_rows(m);
    const auto byte = [](float v) {
        return static_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f));
    };
    const auto apply = [&](std::size_t row, float r, float g, float b) {
        return k[row][0] * r + k[row][1] * g + k[row][2] * b + k[row][3];
    };
    for (std::size_t i = 0; i < n; ++i)
        out[i] =
            byte(apply(0, pixels[s * i] / 255.0f, pixels[s * i + 1] / 255.0f, pixels[s * i + 2] / 255.0f));
    std::uint8_t* cb = out.data() + n;
    std::uint8_t* cr = cb + cw * ch;
    for (std::size_t j = 0; j < ch; ++j)
        for (std::size_t i = 0; i < cw; ++i) {
            float sum[3] = {0, 0, 0};
            for (std::size_t dy = 0; dy < 2; ++dy)
                for (std::size_t dx = 0; dx < 2; ++dx) {
                    const std::uint8_t* p = &pixels[((2 * j + dy) * w + 2 * i + dx) * s];
                    for (int c = 0; c < 3; ++c) sum[c] += p[c];
                }
            // Divides by four for the mean of the block and by 255 to reach the [0, 1] scale the
            // rows expect.
            for (float& v : sum) v /= 4.0f * 255.0f;
            cb[j * cw + i] = byte(apply(1, sum[0], sum[1], sum[2]));
            cr[j * cw + i] = byte(apply(2, sum[0], sum[1], sum[2]));
        }
}

// Converts the picture rows from row0 up to but not including row1, then blends the overlay inside
// the boxes. Only the luma and chroma rows of that band are written, so calls on bands that don't
// overlap touch no common output byte. The buffers and their offsets always refer to the whole
// picture, not to the band. On false nothing has been written.
bool overlay_nv12_to_yuv420p(std::span<const std::uint8_t> nv12, std::span<const std::uint8_t> overlay,
                             std::uint32_t w, std::uint32_t h, const Colour& colour,
                             std::span<const PixelBox> boxes, std::span<std::uint8_t> out, std::uint32_t row0,
                             std::uint32_t row1) {
    const std::size_t n = std::size_t{w} * h, cw = w / 2, ch = h / 2;
    // Sides and band bounds must be even because a 2x2 block shares one chroma sample. An odd
    // bound would split a block between two bands.
    if (w % 2 || h % 2 || row0 % 2 || row1 % 2 || row1 > h || nv12.size() < n + 2 * cw * ch ||
        overlay.size() < n * 4 || out.size() < n + 2 * cw * ch)
        return false;
    const std::size_t r0 = row0, r1 = row1, c0 = r0 / 2, c1 = r1 / 2;
    // The picture's own samples in limited range.
    std::array<std::uint8_t, 256> luma{}, chroma{};
    // Full range is squeezed so that luma 0 and 255 become 16 and 235, and chroma 0 and 255 become
    // 16 and 240, with 128 unchanged. The blend reads through the same tables, so blended and
    // untouched pixels agree.
    for (int v = 0; v < 256; ++v) {
        luma[v] = colour.full_range ? static_cast<std::uint8_t>(std::floor(16.0 + v * 219.0 / 255.0 + 0.5))
                                    : static_cast<std::uint8_t>(v);
        chroma[v] = colour.full_range
                        ? static_cast<std::uint8_t>(std::floor(128.0 + (v - 128) * 224.0 / 255.0 + 0.5))
                        : static_cast<std::uint8_t>(v);
    }
    const std::uint8_t* y_in = nv12.data();
    const std::uint8_t* uv_in = y_in + n;
    std::uint8_t* y_out = out.data();
    std::uint8_t* cb_out = y_out + n;
    std::uint8_t* cr_out = cb_out + cw * ch;
    if (colour.full_range)
        for (std::size_t i = r0 * w; i < r1 * w; ++i) y_out[i] = luma[y_in[i]];
    else
        std::copy(y_in + r0 * w, y_in + r1 * w, y_out + r0 * w);
    // NV12 stores Cb and Cr as interleaved pairs, while the output wants two planes. The whole
    // band is filled before the blend, which skips transparent pixels and relies on the picture
    // already being there.
    for (std::size_t i = c0 * cw; i < c1 * cw; ++i)
        cb_out[i] = chroma[uv_in[2 * i]], cr_out[i] = chroma[uv_in[2 * i + 1]];
    // The conversion is affine, so the overlay blends in YCbCr: out = K·o + offset + (1 − a)(in − offset),
    // o the premultiplied colour. In fixed point, 16 fraction bits: K per colour byte, and 1 − a.
    constexpr int one = 1 << 16;
    // Dividing by 255 lets the factors multiply colour bytes directly. For BT.601 the red share of
    // luma is 219 · 0.299 / 255 · 65536 ≈ 16829. The constant column is left out, since 16 and 128
    // are added back after the shift. The sums fit in 32 bits: even four kept pixels at chroma
    // −128 reach only about 33.5 million.
    const RgbRows& k = rgb_rows(colour.matrix);
    std::array<std::array<std::int32_t, 3>, 3> kq{};
    for (std::size_t row = 0; row < 3; ++row)
        for (std::size_t c = 0; c < 3; ++c)
            kq[row][c] = static_cast<std::int32_t>(std::lround(k[row][c] / 255.0 * one));
    std::array<std::int32_t, 256> keep{};
    for (int a = 0; a < 256; ++a)
        keep[a] = static_cast<std::int32_t>(std::lround((255 - a) * double{one} / 255.0));
    const auto byte = [](std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    for (const PixelBox& b : boxes) {
        // Boxes are widened to whole 2x2 blocks, with x1 and y1 exclusive. x0 = 3 and x1 = 7 give
        // blocks 1 to 3, which are pixels 2 to 7.
        const std::size_t i0 = std::min<std::size_t>(b.x0 / 2, cw),
                          i1 = std::min<std::size_t>((b.x1 + 1) / 2, cw);
        // Clamping to the band's chroma rows leaves an empty loop for a box wholly outside the
        // band.
        const std::size_t j0 = std::clamp<std::size_t>(b.y0 / 2, c0, c1),
                          j1 = std::clamp<std::size_t>((b.y1 + 1) / 2, c0, c1);
        for (std::size_t j = j0; j < j1; ++j)
            for (std::size_t i = i0; i < i1; ++i) {
                const std::size_t p[4] = {2 * j * w + 2 * i, 2 * j * w + 2 * i + 1, (2 * j + 1) * w + 2 * i,
                                          (2 * j + 1) * w + 2 * i + 1};
                const std::uint8_t* o[4] = {&overlay[p[0] * 4], &overlay[p[1] * 4], &overlay[p[2] * 4],
                                            &overlay[p[3] * 4]};
                // A block with no alpha in any of its four pixels keeps the picture already
                // written.
                if ((o[0][3] | o[1][3] | o[2][3] | o[3][3]) == 0) continue;
                std::int32_t r = 0, g = 0, bl = 0, kept = 0;
                for (int q = 0; q < 4; ++q) {
                    const std::uint8_t* v = o[q];
                    // These are sums over four pixels, not means. A transparent pixel still adds
                    // its full 65536 to kept, so the picture keeps its due share of the block's
                    // chroma.
                    r += v[0], g += v[1], bl += v[2], kept += keep[v[3]];
                    if (v[3] == 0) continue;
                    // From the input: boxes may overlap, and a block laid twice stays as laid once.
                    const std::int32_t y = luma[y_in[p[q]]];
                    const std::int32_t sum =
                        kq[0][0] * v[0] + kq[0][1] * v[1] + kq[0][2] * v[2] + keep[v[3]] * (y - 16);
                    // Adding half of one before the shift rounds to nearest. Opaque white sums to
                    // about 219 · 65536 with nothing kept, which gives 235.
                    y_out[p[q]] = byte(16 + ((sum + one / 2) >> 16));
                }
                // Chroma: the block's mean overlay and the mean of what it keeps of the picture.
                const std::int32_t cb = chroma[uv_in[(j * cw + i) * 2]] - 128,
                                   cr = chroma[uv_in[(j * cw + i) * 2 + 1]] - 128;
                const std::int32_t sb = kq[1][0] * r + kq[1][1] * g + kq[1][2] * bl + kept * cb;
                const std::int32_t sr = kq[2][0] * r + kq[2][1] * g + kq[2][2] * bl + kept * cr;
                // The shift is 18 rather than 16 because the sums cover four pixels: two more bits
                // take the mean, and 2 · one is half of 2^18 for rounding.
                cb_out[j * cw + i] = byte(128 + ((sb + 2 * one) >> 18));
                cr_out[j * cw + i] = byte(128 + ((sr + 2 * one) >> 18));
            }
    }
    return true;
}

// Takes y, cb and cr on the byte scale and returns RGB in [0, 1]. Values outside the RGB cube,
// which valid YCbCr triples can give, are clipped.
std::array<float, 3> yuv_to_rgb(const Colour& c, float y, float cb, float cr) {
    const YuvRows& m = yuv_rows(c);
    y /= 255.0f, cb /= 255.0f, cr /= 255.0f;
    std::array<float, 3> out{};
    for (std::size_t i = 0; i < 3; ++i)
        out[i] = std::clamp(m[i][0] * y + m[i][1] * cb + m[i][2] * cr + m[i][3], 0.0f, 1.0f);
    return out;
}

namespace {

// The caller must make sure four bytes exist at the offset. The 64-bit result lets the magnitude
// of −2^31 be taken without overflow.
std::int64_t be_signed32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return static_cast<std::int32_t>(v);
}

// What the track of that id says of its showing, read from the movie box again: whether its
// display matrix ('tkhd': a, b at the matrix's start, c, d in its second row, 16.16 fixed point)
// turns the picture a quarter, shown with its sides swapped, and whether its sample entry holds
// a spherical projection box ('sv3d' › 'proj') that is equirectangular ('equi').
struct TrackLooks {
    bool quarter_turned = false, equirectangular = false;
};

// Both answers stay false when there is no reader, no movie box or no track with this id.
TrackLooks track_looks(const brimo_mp4::Mp4Movie& movie, std::uint32_t track_id) {
    TrackLooks looks;
    if (!movie.reader) return looks;
    auto moov = brimo_mp4::find_moov(*movie.reader);
    if (!moov) return looks;
    namespace boxes = brimo_mp4::boxes;
    boxes::BoxIter it(moov->first);
    while (auto box = it.next()) {
        if (box->type.view() != "trak") continue;
        auto tkhd = boxes::find_child(box->payload, "tkhd");
        if (!tkhd || tkhd->size() < 4) continue;
        const bool v1 = static_cast<unsigned char>((*tkhd)[0]) == 1;
        // Version 1 of the header stores its times and duration in 64 bits, which moves the track
        // id from byte 12 to 20 and the matrix from 40 to 52.
        const std::size_t id_at = v1 ? 20 : 12, matrix_at = v1 ? 52 : 40;
        if (tkhd->size() < id_at + 4 || static_cast<std::uint32_t>(be_signed32(*tkhd, id_at)) != track_id)
            continue;
        // The matrix is nine 32-bit words, 36 bytes. A header too short for it leaves the turn
        // false, but the projection is still looked for.
        if (tkhd->size() >= matrix_at + 36) {
            const std::int64_t a = be_signed32(*tkhd, matrix_at), b = be_signed32(*tkhd, matrix_at + 4);
            const std::int64_t c = be_signed32(*tkhd, matrix_at + 12), d = be_signed32(*tkhd, matrix_at + 16);
            // A quarter turn has its weight off the diagonal, such as a = d = 0, b = 1, c = −1. A
            // half turn (a = d = −1) doesn't count, as it leaves the sides as they are.
            looks.quarter_turned = std::llabs(b) > std::llabs(a) && std::llabs(c) > std::llabs(d);
        }
        // The first sample entry's boxes follow its 78 bytes of picture description.
        auto stsd = boxes::find_path(box->payload, {"mdia", "minf", "stbl", "stsd"});
        // Skips four bytes of version and flags and four of entry count. Only the first sample
        // entry is examined.
        if (stsd && stsd->size() > 8) {
            boxes::BoxIter entries(stsd->substr(8));
            if (auto entry = entries.next(); entry && entry->payload.size() > 78)
                if (auto sv3d = boxes::find_child(entry->payload.substr(78), "sv3d"))
                    if (auto proj = boxes::find_child(*sv3d, "proj"))
                        looks.equirectangular = boxes::find_child(*proj, "equi").has_value();
        }
        return looks;
    }
    return looks;
}

// The pictures' presentation times when they stand off the grid of `fps` by more than a tenth of
// a picture, else nothing.
std::vector<double> off_grid_times(const brimo_mp4::Mp4Track& t, double fps) {
    std::vector<double> times;
    if (t.timescale == 0 || !(fps > 0) || t.samples.size() < 2) return times;
    times.reserve(t.samples.size());
    // Samples are listed in decode order, so times are computed with the composition offset and
    // then sorted. The edit's start is subtracted in signed arithmetic, as a picture before it has
    // a negative time.
    for (const brimo_mp4::Mp4Sample& s : t.samples)
        times.push_back(
            static_cast<double>(static_cast<std::int64_t>(s.time) + s.composition - t.edit_media_time) /
            t.timescale);
    std::sort(times.begin(), times.end());
    // Measured from the first picture, so a constant start offset doesn't count as off the grid.
    // At 30 pictures a second the tolerance is about 3.3 ms. The times returned still include the
    // offset.
    for (std::size_t n = 0; n < times.size(); ++n)
        if (std::abs(times[n] - times.front() - static_cast<double>(n) / fps) > 0.1 / fps) return times;
    return {};
}

}  // namespace

// Describes the first video track with a nonzero width. A second such track matters only when the
// two form a 360 pair. It fails when there is no such track, or when a 360 picture can't be scaled
// exactly to the requested size.
std::expected<VideoInfo, VideoError> probe_movie(const brimo_mp4::Mp4Movie& movie, std::string path,
                                                 OutputSize requested) {
    std::vector<std::size_t> video;
    for (std::size_t i = 0; i < movie.tracks.size(); ++i)
        if (movie.tracks[i].handler == brimo_mp4::HandlerKind::Video && movie.tracks[i].width != 0)
            video.push_back(i);
    if (video.empty()) return std::unexpected(VideoError{VideoError::Kind::NoVideoTrack, {}, 0, {}});
    const brimo_mp4::Mp4Track& t = movie.tracks[video[0]];
    VideoInfo v;
    v.path = std::move(path);
    const TrackLooks looks = track_looks(movie, t.track_id);
    v.quarter_turned = looks.quarter_turned;
    v.equirectangular = looks.equirectangular;
    // The camera's own metadata is consulted only when the track's boxes don't already say the
    // picture is equirectangular.
    if (!v.equirectangular && movie.udta.gpmf) {
        const auto cam = brimo_gpmf::gopro::camera_info(*movie.udta.gpmf);
        v.equirectangular = cam.video && cam.video->projection == brimo_gpmf::ProjectionKind::Equirectangular;
    }
    std::tie(v.width, v.height) = shown_sides(t.width, t.height, v.quarter_turned);
    v.codec = t.codec.text();
    v.bit_depth = t.bit_depth().value_or(8);
    // The size rule gets the coded sides, so a turn can't change the matrix: 720x576 is BT.601,
    // while the same picture as 576x720 would count as BT.709.
    v.colour = colour_from(t.colour(), t.width, t.height);
    if (t.timescale == 0) {
        v.duration_s = 0, v.fps = 30;
    } else {
        v.duration_s = static_cast<double>(t.duration) / t.timescale;
        // The rate of the samples the file holds over their own span: a copy cut short lists
        // fewer samples than the declared duration covers.
        const double span =
            t.samples.empty()
                ? 0.0
                : static_cast<double>(t.samples.back().time + t.samples.back().duration) / t.timescale;
        // With 300 samples spanning 10 s under a declared duration of 20 s, this gives 30 rather
        // than 15.
        v.fps = span > 0           ? static_cast<double>(t.samples.size()) / span
                : v.duration_s > 0 ? static_cast<double>(t.samples.size()) / v.duration_s
                                   : 30;
    }
    // Streams are positions in the movie's track list, not track ids.
    v.streams = {video[0]};
    // When all samples are sync samples the list stays empty, so an empty list doesn't mean there
    // is nowhere to start decoding.
    if (t.timescale != 0 &&
        std::any_of(t.samples.begin(), t.samples.end(), [](const auto& s) { return !s.sync; }))
        for (const brimo_mp4::Mp4Sample& s : t.samples)
            if (s.sync)
                v.sync_times.push_back(static_cast<double>(static_cast<std::int64_t>(s.time) + s.composition -
                                                           t.edit_media_time) /
                                       t.timescale);
    std::sort(v.sync_times.begin(), v.sync_times.end());
    v.picture_times = off_grid_times(t, v.fps);
    // A 360 pair: two equal streams and a projection whose faces fit the picture.
    std::optional<std::uint64_t> face, margin;
    if (!v.quarter_turned && video.size() >= 2 && movie.tracks[video[1]].width == t.width &&
        movie.tracks[video[1]].height == t.height && movie.udta.gpmf) {
        const auto cam = brimo_gpmf::gopro::camera_info(*movie.udta.gpmf);
        if (cam.video) {
            const std::uint64_t a = cam.video->pmod[0], b = cam.video->pmod[1];
            // The first test keeps the unsigned subtraction from wrapping, and the second rules
            // out a face of size zero.
            if (b >= 2 * a && b - 2 * a != 0) {
                const std::uint64_t f = b - 2 * a;
                // Three faces side by side must fit the width with equal margins left and right.
                // With a = 32, b = 1408 and a 4096x1344 picture, f = 1344 and margin = (4096 −
                // 4032) / 2 = 32. Checking f against the height first keeps 3 · f from
                // overflowing.
                if (f <= t.height && 3 * f <= UINT32_MAX && 3 * f <= t.width && (t.width - 3 * f) % 2 == 0)
                    face = f, margin = (t.width - 3 * f) / 2;
            }
        }
    }
    const auto [ow, oh] = requested.value_or(std::pair{v.width, v.height});
    if (face) {
        brimo_proj::eac::EacLayout l;
        l.faces = brimo_proj::eac::face_table();
        v.streams = {video[0], video[1]};
        if (ow == t.width && oh == t.height) {
            l.frame_width = t.width, l.frame_height = t.height;
            l.face_size = l.face_pitch = static_cast<std::uint32_t>(*face);
            l.first_x = static_cast<std::uint32_t>(*margin);
        } else {
            // The size must shrink by one whole factor that also divides the face and the margin.
            // 4096x1344 to 2048x672 has factor 2, face 672 and margin 16, and 3 · 672 + 2 · 16 =
            // 2048. The order matters: the zero tests guard the divisions, and a requested width
            // above the track's fails the first remainder test, so the factor is never 0 as a
            // divisor.
            const bool ok = ow != 0 && oh != 0 && t.width % ow == 0 && t.width / ow == t.height / oh &&
                            t.height % oh == 0 && *face % (t.width / ow) == 0 &&
                            *margin % (t.width / ow) == 0 && *face / (t.width / ow) <= oh &&
                            3 * (*face / (t.width / ow)) + 2 * (*margin / (t.width / ow)) == ow;
            if (!ok)
                return std::unexpected(VideoError{VideoError::Kind::Ffmpeg,
                                                  "cannot scale the " + std::to_string(t.width) + "x" +
                                                      std::to_string(t.height) + " projection to " +
                                                      std::to_string(ow) + "x" + std::to_string(oh) +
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

std::expected<VideoInfo, VideoError> probe_for_export(const std::filesystem::path& path,
                                                      OutputSize requested) {
    return probe(path.string(), requested);
}

namespace nv12 {

// Chroma sides are rounded up here, unlike in the planar output above: 5x3 needs 15 + 2 · 3 · 2 =
// 27 bytes.
std::size_t Frame::bytes_needed(std::uint32_t w, std::uint32_t h) {
    return std::size_t{w} * h + 2 * (std::size_t{(w + 1) / 2} * ((h + 1) / 2));
}

// The samplers test this first. After it, clamping the coordinates is enough to keep their reads
// inside the data.
bool Frame::usable() const {
    return width > 0 && height > 0 && data.size() >= bytes_needed(width, height);
}

// Coordinates outside the picture take the nearest edge pixel, so interpolation at the border
// needs no special case.
float luma_at(const Frame& f, std::int64_t x, std::int64_t y) {
    if (!f.usable()) return 0;
    x = std::clamp<std::int64_t>(x, 0, f.width - 1);
    y = std::clamp<std::int64_t>(y, 0, f.height - 1);
    return static_cast<unsigned char>(
        f.data[static_cast<std::size_t>(y) * f.width + static_cast<std::size_t>(x)]);
}

// Coordinates count chroma samples, not pixels. An unusable frame gives 128, the neutral value.
std::pair<float, float> chroma_at(const Frame& f, std::int64_t x, std::int64_t y) {
    if (!f.usable()) return {128, 128};
    const std::int64_t cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
    x = std::clamp<std::int64_t>(x, 0, cw - 1);
    y = std::clamp<std::int64_t>(y, 0, ch - 1);
    const std::size_t at = std::size_t{f.width} * f.height + 2 * static_cast<std::size_t>(y * cw + x);
    return {static_cast<unsigned char>(f.data[at]), static_cast<unsigned char>(f.data[at + 1])};
}

namespace {

// Casting NaN or an out-of-range float to an integer is undefined, so those cases are settled
// first. The limit lies just below 2^63, about 9.22e18.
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
    // At the largest integer the neighbour is the corner itself, since adding one would overflow.
    const std::int64_t x1 = x0 == INT64_MAX ? x0 : x0 + 1, y1 = y0 == INT64_MAX ? y0 : y0 + 1;
    const float top = at(x0, y0) + tx * (at(x1, y0) - at(x0, y0));
    const float bottom = at(x0, y1) + tx * (at(x1, y1) - at(x0, y1));
    return top + ty * (bottom - top);
}

}  // namespace

// Positions are in pixels with centres at halves, so x = 0.5 hits luma column 0 exactly. Chroma is
// taken as centred in its 2x2 block: x = 1, the middle of the first two pixels, maps to chroma
// column 0.
std::array<float, 3> sample_bilinear(const Frame& f, float x, float y) {
    if (!f.usable()) return {0, 0, 0};
    const float Y =
        bilinear(x - 0.5f, y - 0.5f, [&](std::int64_t i, std::int64_t j) { return luma_at(f, i, j); });
    const float cx = 0.5f * x - 0.5f, cy = 0.5f * y - 0.5f;
    const float U =
        bilinear(cx, cy, [&](std::int64_t i, std::int64_t j) { return chroma_at(f, i, j).first; });
    const float V =
        bilinear(cx, cy, [&](std::int64_t i, std::int64_t j) { return chroma_at(f, i, j).second; });
    return yuv_to_rgb(f.colour, Y, U, V);
}

// An index past the end falls back to the first frame, and an empty list gives black.
std::array<float, 3> sample_frame_or_first(const std::vector<Frame>& frames, std::size_t i, float x,
                                           float y) {
    if (frames.empty()) return {0, 0, 0};
    return sample_bilinear(frames[i < frames.size() ? i : 0], x, y);
}

}  // namespace nv12

}  // namespace brimo_video

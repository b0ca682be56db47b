/*
 * Finds where the lens seam runs in four cube faces by correlating luma, then hides it by shifting
 * picture columns near it. The estimate comes first: estimate_seam_offsets scores candidate
 * columns face by face, and combine_estimates settles the faces on one SeamParams. Sampling then
 * reads that result through the pointer in SeamCorrection, so the SeamParams has to outlive it.
 * Both stages turn a direction into a pixel shift through heading_bin and disparity_px, and no
 * state is kept between calls.
 */
#include "video/v360/stitch.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace video::stitch {

namespace {

constexpr float kOverlap = 18.75f / 90.0f;  // of a face's width
constexpr int kRows = 96, kProbe = 24;
constexpr std::size_t kMinPairs = 200;
// A variance per sample: each strip needs a standard deviation of at least 2 in luma to be scored.
constexpr double kVarianceFloor = 4.0;
constexpr float kScoreThreshold = 0.55f, kTolerance = 0.01f;

bool same(const std::optional<float>& a, const std::optional<float>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || *a == *b;
}

float disparity_px(std::string_view disparity, const V3& d, float scale) {
    if (disparity.empty()) return 0;
    // The cast through unsigned char keeps bytes from 128 up positive where char is signed. A byte
    // of 40 at scale 0.5 gives a shift of 20 decoded pixels.
    return static_cast<float>(static_cast<unsigned char>(disparity[heading_bin(d, disparity.size())])) *
           scale;
}

// The seam column of one face, or none.
std::optional<float> estimate_face(const EacLayout& l, const brimo_video::nv12::Frame& frame,
                                   const video::v360::EacFace& f, std::string_view disparity, float scale) {
    // Each column x within 9% of the face width around the middle is scored by how well the strip
    // ending at x matches the strip shifted right by the disparity. For a 1020-pixel face the
    // strip is 30 pixels wide, read at 24 points 1.25 apart, and x runs from about 418 to 602.
    const float S = static_cast<float>(l.face_size);
    const float step = std::max(S / 34, 8.0f), sub = step / kProbe;
    const float lo = S / 2 - 0.09f * S, hi = S / 2 + 0.09f * S;
    const float fx0 = video::v360::face_corner(l, f)[0];
    const float rs = std::max(static_cast<float>(frame.height) / kRows, 1.0f);
    std::vector<std::pair<float, float>> scores;
    for (float x = lo; x <= hi; x += 1.0f) {
        const float X = x + fx0;
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        std::size_t n = 0;
        for (int i = 0; i < kRows; ++i) {
            const float y = (static_cast<float>(i) + 0.5f) * rs;
            const auto dir = brimo_proj::eac::pixel_to_direction(l, f.stream, X, y);
            if (!dir) continue;
            const float off = disparity_px(disparity, *dir, scale);
            // The negated test drops a NaN too. With a shift of a pixel or less the two strips
            // nearly coincide and would correlate at whatever column.
            if (!(off > 1)) continue;
            const auto row = static_cast<std::int64_t>(y);
            for (int k = 0; k < kProbe; ++k) {
                const float xa = (X - step) + static_cast<float>(k) * sub, xb = xa + off;
                // Both taps must stay within this face, since the columns beyond it do not
                // continue its picture.
                if (xa < fx0 || xb >= fx0 + S) continue;
                const double a = brimo_video::nv12::luma_at(frame, static_cast<std::int64_t>(xa), row);
                const double b = brimo_video::nv12::luma_at(frame, static_cast<std::int64_t>(xb), row);
                sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
                ++n;
            }
        }
        if (n < kMinPairs) continue;
        const double N = static_cast<double>(n);
        // Sums of squared deviations, not yet divided by the count, which is why the floor below
        // is multiplied by N.
        const double va = saa - sa * sa / N, vb = sbb - sb * sb / N;
        if (va >= kVarianceFloor * N && vb >= kVarianceFloor * N)
            scores.emplace_back(x, static_cast<float>((sab - sa * sb / N) / std::sqrt(va * vb)));
    }
    // No column had enough pairs and contrast, so the face stays without an estimate.
    if (scores.empty()) return std::nullopt;
    float best = -std::numeric_limits<float>::infinity();
    for (const auto& [x, s] : scores)
        if (s > best) best = s;
    if (!(best > kScoreThreshold)) return std::nullopt;
    // Columns within 0.01 of the best score count as ties, and the rightmost of them is taken.
    const std::vector<float> near = candidates_near_best(scores, best);
    return *std::max_element(near.begin(), near.end());
}

}  // namespace

bool SeamParams::is_set() const {
    return std::any_of(at.begin(), at.end(), [](const auto& v) { return v.has_value(); });
}

bool operator==(const SeamParams& a, const SeamParams& b) {
    for (std::size_t i = 0; i < a.at.size(); ++i)
        if (!same(a.at[i], b.at[i])) return false;
    return true;
}

std::size_t heading_bin(const V3& d, std::size_t n) {
    if (n == 0) return 0;
    // Direction (0, 1, 0) has heading 45° and (1, 0, 0) has −45°, which wraps to 315°; with 360
    // bins these are bins 45 and 315.
    double h = std::atan2(-d[0], d[1]) * 57.29578 + 45;
    h = std::fmod(h, 360.0);
    if (h < 0) h += 360;
    // Rounded to 1e-4°, so that a direction on an axis falls in the bin its heading starts.
    h = std::round(h * 1e4) / 1e4;
    const double b = h / 360 * static_cast<double>(n);
    // A NaN heading lands in bin 0. The minimum below is needed because rounding can lift
    // 359.99999° to 360°, one past the last bin.
    if (!(b >= 0)) return 0;
    return std::min(static_cast<std::size_t>(b), n - 1);
}

std::vector<float> valid_face_offsets(const std::vector<std::uint8_t>& faces, const SeamParams& seams,
                                      float reference) {
    std::vector<float> out;
    for (std::uint8_t f : faces)
        if (f < seams.at.size() && seams.at[f]) out.push_back(*seams.at[f] - reference);
    return out;
}

std::vector<float> candidates_near_best(const std::vector<std::pair<float, float>>& scores, float best) {
    std::vector<float> out;
    for (const auto& [x, s] : scores)
        if (s >= best - kTolerance) out.push_back(x);
    return out;
}

SeamParams combine_estimates(const SeamParams& estimates, float face_size) {
    std::vector<float> offsets = valid_face_offsets(
        std::vector<std::uint8_t>(kSeamFaces.begin(), kSeamFaces.end()), estimates, face_size / 2);
    // A median needs at least two faces; with fewer, the input is passed on and the other faces
    // remain unset.
    if (offsets.size() < 2) return estimates;
    std::sort(offsets.begin(), offsets.end());
    const std::size_t k = offsets.size();
    // For a 1000-pixel face with estimates 490, 510 and 530 the offsets are −10, 10 and 30, so all
    // four faces get 510, including the one that had none.
    const float median = k % 2 ? offsets[k / 2] : (offsets[k / 2 - 1] + offsets[k / 2]) / 2;
    SeamParams out;
    for (std::uint8_t f : kSeamFaces) out.at[f] = median + face_size / 2;
    return out;
}

SeamParams estimate_seam_offsets(const EacLayout& l, const Frames& frames, std::string_view disparity,
                                 float scale) {
    SeamParams found;
    for (std::uint8_t id : kSeamFaces) {
        const auto& f = l.face(id);
        if (f.stream >= frames.size() || frames[f.stream].width == 0 || !frames[f.stream].usable()) continue;
        found.at[id] = estimate_face(l, frames[f.stream], f, disparity, scale);
    }
    return combine_estimates(found, static_cast<float>(l.face_size));
}

Colour sample_with_seam_blend(const EacLayout& l, const Frames& frames, const V3& d,
                              const SeamCorrection& c) {
    const brimo_proj::eac::FaceHit hit = brimo_proj::eac::direction_to_face_uv(l, d);
    if (hit.face == 255) return {0, 0, 0};
    int hint = -1;
    // The range test must precede the array access, as the seams cover six faces.
    if (!c.seams || hit.face >= 6 || !c.seams->at[hit.face])
        return video::v360::sample_direction(l, frames, d, hint);
    const float v = *c.seams->at[hit.face];
    const float x0 = video::v360::face_corner(l, l.face(hit.face))[0];
    const float lx = hit.u - x0;
    const float off = disparity_px(c.disparity, d, c.scale);
    // The band is at least one pixel wide, so the division by it below holds even at zero
    // disparity.
    const float half = off / 2, band = std::max(half, 1.0f), W = static_cast<float>(l.face_size) * kOverlap;
    const float dd = lx - (v - half);
    if (dd < -band || dd >= W) return video::v360::sample_direction(l, frames, d, hint);
    // The shift is full at the start of the warp and fades to none after W columns. With a
    // 960-pixel face, v = 500 and off = 12, the warp starts at column 494, which reads 506; column
    // 594 is shifted by 6, and from 694 on there is no shift.
    if (dd >= 0)
        return video::v360::sample_nv12_bilinear(frames, hit.stream, hit.u + off * (1 - dd / W), hit.v);
    // Left of the warp the plain and the fully shifted pictures are cross-faded, so the result
    // joins the warp without a step: in the same example t is 0 at column 488, 0.5 at 491 and
    // nears 1 at 494.
    const float t = (dd + band) / band;
    const Colour c1 = video::v360::sample_nv12_bilinear(frames, hit.stream, hit.u, hit.v);
    const Colour c2 = video::v360::sample_nv12_bilinear(frames, hit.stream, hit.u + off, hit.v);
    return {c1[0] + t * (c2[0] - c1[0]), c1[1] + t * (c2[1] - c1[1]), c1[2] + t * (c2[2] - c1[2])};
}

}  // namespace video::stitch

/*
 * Turns view angles into rays, and rays into colours read from the cube map's NV12 streams. A
 * view's orientation comes from level_rotation and view_orientation; view_rays then gives a ray
 * for each pixel, aim_direction finds its face and stream pixel, and sample_direction reads the
 * colour. Near a face edge, sample_direction takes texels from the adjoining face and uses
 * edge_colour to even out the brightness of both. The face hint is the only state carried from one
 * ray to the next, and the caller owns it. The preview projection and the choice of streams are
 * separate entry points over the same rays.
 */
#include "video/v360/video360.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace video::v360 {

namespace {

constexpr float kFourOverPi = 1.2732395f, kQuarterPi = 0.78539816f;

float dot(const V3& a, const V3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

using brimo_proj::normalised;

// The arctangent as the face aim takes it: an odd polynomial on [−1, 1], the library beyond.
float face_atan(float t) {
    // The negated test also sends a NaN to the library. At t = 1 the polynomial gives 0.78541,
    // within about 0.00002 of a quarter of π, so a face edge maps to 1 almost exactly.
    if (!(std::fabs(t) <= 1.0f)) return std::atan(t);
    const float t2 = t * t;
    return t * (0.999866f + t2 * (-0.3302995f + t2 * (0.180141f + t2 * (-0.085133f + t2 * 0.0208351f))));
}

// The direction of face coordinates (u, v) in [−1, 1].
V3 face_direction(const EacFace& f, float u, float v) {
    // Equi-angular coordinates are proportional to the angle: u = 1 is 45° from the face's centre,
    // where the tangent is 1. Values past ±1 continue the face's plane beyond its edge, which
    // tap_texel relies on. The result is not of unit length.
    const float tu = std::tan(u * kQuarterPi), tv = std::tan(v * kQuarterPi);
    return {f.forward[0] + f.right[0] * tu + f.down[0] * tv, f.forward[1] + f.right[1] * tu + f.down[1] * tv,
            f.forward[2] + f.right[2] * tu + f.down[2] * tv};
}

const brimo_video::nv12::Frame* frame_at(const Frames& frames, std::size_t i) {
    if (frames.empty()) return nullptr;
    // An index past the end falls back to the first picture, so a single-stream set still gives an
    // image.
    const auto& f = frames[i < frames.size() ? i : 0];
    return f.usable() ? &f : nullptr;
}

// Bilinear sampling of a usable picture, reading the planes directly when no tap needs clamping.
Colour sample_frame(const brimo_video::nv12::Frame& f, float x, float y) {
    // Pixel centres lie at half coordinates, and chroma has half the resolution. For x = 10, luma
    // is mixed evenly from columns 9 and 10, and chroma position 4.5 evenly from samples 4 and 5.
    const float lx = x - 0.5f, ly = y - 0.5f, cx = 0.5f * x - 0.5f, cy = 0.5f * y - 0.5f;
    const float flx = std::floor(lx), fly = std::floor(ly), fcx = std::floor(cx), fcy = std::floor(cy);
    const float w = static_cast<float>(f.width), h = static_cast<float>(f.height);
    const std::uint32_t cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
    // The direct reads below have no bounds checks of their own, so each tap of both planes must
    // be proven inside here. A NaN position fails the test too and goes to the library's sampler.
    if (!(flx >= 0 && fly >= 0 && flx + 1 < w && fly + 1 < h && fcx >= 0 && fcy >= 0 &&
          fcx + 1 < static_cast<float>(cw) && fcy + 1 < static_cast<float>(ch)))
        return brimo_video::nv12::sample_bilinear(f, x, y);
    const auto* bytes = reinterpret_cast<const unsigned char*>(f.data.data());
    const std::size_t stride = f.width;
    const unsigned char* l = bytes + static_cast<std::size_t>(fly) * stride + static_cast<std::size_t>(flx);
    const float tx = lx - flx, ty = ly - fly;
    const float a = l[0], b = l[1], c = l[stride], d = l[stride + 1];
    const float top = a + tx * (b - a), bottom = c + tx * (d - c);
    const float Y = top + ty * (bottom - top);
    // Chroma follows luma with no row padding, as interleaved pairs: neighbouring samples are two
    // bytes apart, and a row holds 2·cw bytes, which for an odd width is one more than a luma row.
    const unsigned char* p =
        bytes + stride * f.height + 2 * (static_cast<std::size_t>(fcy) * cw + static_cast<std::size_t>(fcx));
    const std::size_t crow = 2 * std::size_t{cw};
    const float sx = cx - fcx, sy = cy - fcy;
    const auto plane = [&](int k) {
        const float a0 = p[k], b0 = p[2 + k], c0 = p[crow + k], d0 = p[crow + 2 + k];
        const float t0 = a0 + sx * (b0 - a0), b1 = c0 + sx * (d0 - c0);
        return t0 + sy * (b1 - t0);
    };
    return brimo_video::yuv_to_rgb(f.colour, Y, plane(0), plane(1));
}

Colour sample_track(const Frames& frames, std::uint32_t track, float x, float y) {
    const auto* f = frame_at(frames, track);
    return f ? sample_frame(*f, x, y) : Colour{0, 0, 0};
}

// A texel near a face read across its edge: inside the face its centre, outside the face
// extended past its edge onto the neighbour that carries that direction.
Colour tap_texel(const EacLayout& l, const Frames& frames, const EacFace& f, float x0, float y0, float tx,
                 float ty) {
    const float S = static_cast<float>(l.face_size);
    if (tx >= x0 && tx < x0 + S && ty >= y0 && ty < y0 + S)
        return sample_track(frames, f.stream, tx + 0.5f, ty + 0.5f);
    // The texel's centre in this face's coordinates, beyond ±1 here. The direction it stands for
    // is then looked up afresh, with no hint, to find the face that really holds it.
    const float eu = ((tx + 0.5f) - x0) / S * 2 - 1, ev = ((ty + 0.5f) - y0) / S * 2 - 1;
    int hint = -1;
    const auto aim = aim_direction(l, face_direction(f, eu, ev), hint);
    if (!aim) return {0, 0, 0};
    return sample_track(frames, l.faces[static_cast<std::size_t>(aim->face)].stream, aim->px, aim->py);
}

}  // namespace

// The views point into the decoder's buffers, so `frames` must outlive the result and stay
// unchanged while it is in use.
Frames frames_of(const std::vector<video::decode::VideoFrame>& frames) {
    Frames out;
    out.reserve(frames.size());
    for (const auto& f : frames)
        out.push_back({f.width, f.height,
                       std::string_view(reinterpret_cast<const char*>(f.data.data()), f.data.size()),
                       f.colour});
    return out;
}

std::array<std::uint32_t, 2> output_size(std::uint32_t width, std::uint32_t height) {
    const double w0 = std::max(width, kMinOutSide), h0 = std::max(height, kMinOutSide);
    // The 1.0 keeps small requests from being enlarged. A request of 4000 × 2000 gives factors
    // 0.32 and 0.36, hence 1280 × 640; 4000 × 16 would shrink to 5 rows and is raised to 16,
    // giving up the aspect.
    const double s = std::min({kMaxOutWidth / w0, kMaxOutHeight / h0, 1.0});
    const auto side = [](double v) {
        const double r = std::clamp(std::round(v), 0.0, 4294967295.0);
        return std::max(static_cast<std::uint32_t>(r), kMinOutSide);
    };
    return {side(w0 * s), side(h0 * s)};
}

std::optional<Quat> level_rotation(float mount_deg, std::optional<V3> gravity) {
    const float m = mount_deg * kDegree;
    const Quat M{std::cos(m / 2), 0, 0, std::sin(m / 2)};
    if (gravity) {
        // The conjugate is the inverse of a unit quaternion, so gravity is taken back out of the
        // mount roll before it is compared with the y axis.
        const Quat inverse{M.w, -M.x, -M.y, -M.z};
        V3 g = inverse.rotate(*gravity);
        if (dot(g, g) > 0) g = normalised(g);
        // The length test turns away a zero gravity, which was left unnormalised. The other bound
        // turns away gravity more than about 150° from +y, since the turn between nearly opposite
        // vectors has no stable axis. Both cases fall through to the mount roll alone.
        if (std::sqrt(dot(g, g)) >= 0.5f && g[1] >= -0.87f) return M * brimo_proj::quat_from_to({0, 1, 0}, g);
    }
    if (std::fabs(mount_deg) < 0.001f) return std::nullopt;
    return M;
}

Quat view_orientation(float yaw, float pitch, const std::optional<Quat>& level) {
    const Quat v = brimo_proj::quat_from_yaw_pitch_roll(yaw * kDegree, pitch * kDegree, 0);
    // The level rotation stands on the left, so yaw and pitch act first and the levelled frame is
    // applied to their result.
    return level ? *level * v : v;
}

ViewRays view_rays(const Quat& q, float fov_deg, std::uint32_t width, std::uint32_t height) {
    // The field of view is horizontal; the vertical one follows from the aspect, with the same
    // step of 2t/w per pixel both ways. At 90° and 1280 × 720, t is 1 and the picture spans ±1
    // across and ±0.5625 up and down.
    const float t = std::tan(fov_deg * kDegree * 0.5f);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // The ray through the centre of the top-left pixel. Up is +y, so the row step is negative.
    // Rotating these three vectors once lets each pixel's ray be a plain sum; the rays are not
    // normalised.
    const V3 first{(2 * 0.5f / w - 1) * t, (1 - 2 * 0.5f / h) * t * h / w, 1};
    return {q.rotate(first), q.rotate({2 * t / w, 0, 0}), q.rotate({0, -2 * t / w, 0})};
}

std::array<float, 2> face_corner(const EacLayout& l, const EacFace& f) {
    return {static_cast<float>(l.first_x + l.face_pitch * f.slot), static_cast<float>(l.face_top())};
}

std::optional<FaceAim> aim_direction(const EacLayout& l, const V3& d, int& hint) {
    int k = -1;
    float tu = 0, tv = 0;
    // Neighbouring rays mostly hit the same face, so the hinted face is accepted without a search
    // when the ray falls strictly inside it. A ray exactly on an edge goes to the search, so the
    // hint does not decide between the faces.
    if (hint >= 0 && hint < 6) {
        const EacFace& f = l.faces[static_cast<std::size_t>(hint)];
        const float fw = dot(d, f.forward);
        if (fw > 0) {
            tu = dot(d, f.right) / fw, tv = dot(d, f.down) / fw;
            if (tu > -1 && tu < 1 && tv > -1 && tv < 1) k = hint;
        }
    }
    if (k < 0) {
        float best = -std::numeric_limits<float>::infinity();
        int found = -1;
        for (int i = 0; i < 6; ++i) {
            const float p = dot(d, l.faces[static_cast<std::size_t>(i)].forward);
            // The face whose forward axis is closest to the ray wins; on a tie, the later index.
            if (p >= best) best = p, found = i;
        }
        // A zero or NaN direction ends here, before `found` could be used as an index while still
        // −1. The hint is left as it was.
        if (!(best > 0)) return std::nullopt;
        k = hint = found;
        const EacFace& f = l.faces[static_cast<std::size_t>(k)];
        tu = dot(d, f.right) / best, tv = dot(d, f.down) / best;
    }
    const EacFace& f = l.faces[static_cast<std::size_t>(k)];
    FaceAim a;
    a.face = k;
    a.eu = face_atan(tu) * kFourOverPi, a.ev = face_atan(tv) * kFourOverPi;
    const auto [x0, y0] = face_corner(l, f);
    const float S = static_cast<float>(l.face_size);
    a.x0 = x0, a.y0 = y0;
    // Maps [−1, 1] onto the face's pixels: for a 1000-pixel face, eu = 0 lies 500 pixels from the
    // corner and eu = 0.5 lies 750.
    a.px = x0 + S * (a.eu + 1) / 2, a.py = y0 + S * (a.ev + 1) / 2;
    return a;
}

Colour sample_nv12_bilinear(const Frames& frames, std::size_t index, float x, float y) {
    const auto* f = frame_at(frames, index);
    return f ? sample_frame(*f, x, y) : Colour{0, 0, 0};
}

std::optional<EdgeValue> edge_colour(const EacLayout& l, const Frames& frames, const EacFace& f,
                                     const V3& d) {
    const float fw = dot(d, f.forward);
    // A direction behind the face or almost at right angles to its axis has no usable projection.
    if (!(fw > 0.0001f)) return std::nullopt;
    const float eu = face_atan(dot(d, f.right) / fw) * kFourOverPi,
                ev = face_atan(dot(d, f.down) / fw) * kFourOverPi;
    if (std::isnan(eu) || std::isnan(ev)) return std::nullopt;
    // The coordinate of larger size tells which edge the direction is nearest to. Ties go to u, as
    // in sample_direction, so both pick the same edge.
    const bool along_v = std::fabs(eu) < std::fabs(ev);
    const float s = (along_v ? ev : eu) < 0 ? -1.0f : 1.0f;
    const float S = static_cast<float>(l.face_size), half = S / 2;
    const auto [x0, y0] = face_corner(l, f);
    Colour c[2];
    for (int k = 0; k < 2; ++k) {
        // The centres of the outermost texel and the one next to it, half a texel and one and a
        // half texels in from the edge.
        const float e = s * (1 - (0.5f + k) / half);
        const float u = along_v ? eu : e, v = along_v ? e : ev;
        const V3 p = normalised(face_direction(f, u, v));
        const float pf = dot(p, f.forward);
        if (!(pf > 0.0001f)) return std::nullopt;
        const float pu = face_atan(dot(p, f.right) / pf) * kFourOverPi,
                    pv = face_atan(dot(p, f.down) / pf) * kFourOverPi;
        // Near a corner the point can slide off the end of the edge; without a value the caller
        // leaves the colour uncorrected.
        if (!(pu >= -1 && pu <= 1 && pv >= -1 && pv <= 1)) return std::nullopt;
        c[k] = sample_track(frames, f.stream, pu * half + x0 + half, pv * half + y0 + half);
    }
    EdgeValue out;
    for (int i = 0; i < 3; ++i) {
        // Continues the line through the two texels by half a texel to the edge: 0.5 outside and
        // 0.4 inside give 0.55, with a spread of 0.1.
        out.value[i] = 1.5f * c[0][i] - 0.5f * c[1][i];
        out.spread[i] = std::fabs(c[0][i] - c[1][i]);
    }
    return out;
}

Colour sample_direction(const EacLayout& l, const Frames& frames, const V3& d, int& hint) {
    const auto aim = aim_direction(l, d, hint);
    if (!aim) return {0, 0, 0};
    const EacFace& f = l.faces[static_cast<std::size_t>(aim->face)];
    // The distance to the nearest edge. A face spans 2 units, so the band of 0.03 is 15 pixels of
    // a 1000-pixel face, and most rays leave at the next line with a single read.
    const float m = 1 - std::max(std::fabs(aim->eu), std::fabs(aim->ev));
    if (m >= kEdgeBand) return sample_track(frames, f.stream, aim->px, aim->py);
    const float S = static_cast<float>(l.face_size);
    const float ix = std::floor(aim->px - 0.5f), iy = std::floor(aim->py - 0.5f);
    const auto inside = [&](float x, float y) {
        return x >= aim->x0 && x < aim->x0 + S && y >= aim->y0 && y < aim->y0 + S;
    };
    Colour sample;
    // Bilinear taps outside the face would pick up whatever the stream stores beside it, which
    // need not be the adjoining part of the scene. Only when a tap falls outside are the four
    // fetched one by one through tap_texel.
    if (inside(ix, iy) && inside(ix + 1, iy) && inside(ix, iy + 1) && inside(ix + 1, iy + 1)) {
        sample = sample_track(frames, f.stream, aim->px, aim->py);
    } else {
        const float wx = aim->px - 0.5f - ix, wy = aim->py - 0.5f - iy;
        const Colour a = tap_texel(l, frames, f, aim->x0, aim->y0, ix, iy);
        const Colour b = tap_texel(l, frames, f, aim->x0, aim->y0, ix + 1, iy);
        const Colour c = tap_texel(l, frames, f, aim->x0, aim->y0, ix, iy + 1);
        const Colour e = tap_texel(l, frames, f, aim->x0, aim->y0, ix + 1, iy + 1);
        for (int i = 0; i < 3; ++i) {
            const float top = a[i] + wx * (b[i] - a[i]), bottom = c[i] + wx * (e[i] - c[i]);
            sample[i] = top + wy * (bottom - top);
        }
    }
    // The colours of both faces meet half-way at the edge, fading out over the band.
    const bool on_u = std::fabs(aim->ev) <= std::fabs(aim->eu);
    const float cc = on_u ? aim->eu : aim->ev, s = cc < 0 ? -1.0f : 1.0f;
    const V3& axis = on_u ? f.right : f.down;
    // The outward direction across the nearest edge; the adjoining face is the one whose forward
    // axis points that way.
    const V3 n{s * axis[0], s * axis[1], s * axis[2]};
    int nb = -1;
    float best = 0;
    for (int i = 0; i < 6; ++i) {
        const EacFace& g = l.faces[static_cast<std::size_t>(i)];
        if (g.face == f.face) continue;
        const float p = dot(g.forward, n);
        if (nb < 0 || p >= best) nb = i, best = p;
    }
    // The 0.9 demands a face that really lies across this edge, and a face marked 255 is passed
    // over. The colour then stays as sampled.
    if (nb < 0 || l.faces[static_cast<std::size_t>(nb)].face == 255 || !(best > 0.9f)) return sample;
    // Half a texel inside the edge, as a texel is 2/S units wide. Both faces are measured along
    // this one direction, so their difference is of the same spot.
    const float edge = s * (1 - 1 / S);
    const V3 e = normalised(face_direction(f, on_u ? edge : aim->eu, on_u ? aim->ev : edge));
    const auto A = edge_colour(l, frames, f, e);
    const auto B = edge_colour(l, frames, l.faces[static_cast<std::size_t>(nb)], e);
    if (!A || !B) return sample;
    // The weight is 0.5 on the edge, where each face covers half the gap, and 0 at the band's
    // inner limit, where the early return takes over without a visible step.
    const float w = (1 - m / kEdgeBand) * 0.5f;
    for (int i = 0; i < 3; ++i) {
        const float diff = B->value[i] - A->value[i];
        // Only the part of the gap beyond the picture's own variation is corrected, which spares
        // real detail on the edge. With A = 0.40, B = 0.50 and spreads of 0.02, the excess is
        // 0.08, so on the edge this face rises by 0.04.
        const float excess = std::fabs(diff) - (A->spread[i] + B->spread[i]) / 2;
        const float corr = excess > 0 ? std::copysign(excess * w, diff) : 0.0f;
        sample[i] = std::clamp(sample[i] + corr, 0.0f, 1.0f);
    }
    return sample;
}

std::array<float, 2> lrv_pixel(const V3& ray, float W, float H) {
    V3 d = ray;
    float cx = H / 2;
    // Rays to the rear are turned half-way round the y axis, so one lens formula serves both
    // halves; the rear lens is centred H/2 from the right border.
    if (d[2] < 0) d = {-d[0], d[1], -d[2]}, cx = W - H / 2;
    d = normalised(d);
    const float theta = std::acos(std::clamp(d[2], -1.0f, 1.0f));
    // The distance from the lens centre grows in proportion to the angle off its axis: a ray at
    // 90° lands 0.493·H out, just inside the half-height. On the axis itself the bearing is
    // undefined, so 1 and 0 stand in and theta places the ray at the centre.
    const float r = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    float cs = 1, sn = 0;
    if (r > 1e-9f) cs = d[0] / r, sn = d[1] / r;
    return {cx + cs * theta * kLrvFocal * H, H / 2 - sn * theta * kLrvFocal * H};
}

std::array<bool, 2> tracks_for_view(const EacLayout& l, float yaw, float pitch, float fov,
                                    std::uint32_t width, std::uint32_t height,
                                    const std::optional<Quat>& level) {
    const auto [w, h] = output_size(width, height);
    // Uses the picture size the view is fitted to, so the aspect matches. The clamp keeps the
    // tangent in view_rays finite and positive.
    const ViewRays rays =
        view_rays(view_orientation(yaw, pitch, level), std::clamp(fov + 10, 1.0f, 179.0f), w, h);
    std::array<bool, 2> need{false, false};
    for (int r = 0; r <= 12; ++r)
        for (int c = 0; c <= 12; ++c) {
            // Grid points are far apart, so each starts a fresh search.
            int hint = -1;
            const auto aim = aim_direction(l,
                                           rays.at(static_cast<float>(c) * static_cast<float>(w - 1) / 12,
                                                   static_cast<float>(r) * static_cast<float>(h - 1) / 12),
                                           hint);
            if (!aim) continue;
            const std::uint32_t track = l.faces[static_cast<std::size_t>(aim->face)].stream;
            if (track < 2) need[track] = true;
        }
    // With no probe hitting either stream, both are requested rather than leaving the view without
    // a picture.
    if (!need[0] && !need[1]) return {true, true};
    return need;
}

}  // namespace video::v360

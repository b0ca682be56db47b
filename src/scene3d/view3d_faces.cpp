/*
 * Builds the replayed car from flat polygons, and turns scene faces into shaded screen polygons in
 * painting order. The car is modelled on its own axes, with x towards the headlights, y sideways
 * and heights as negative z, then scaled and turned by build_car_mesh. oriented_face winds each
 * car polygon so that its normal points outward, and shade_face depends on that to drop solid
 * faces turned away from the eye. paint_order ties these together: it computes normals, gets
 * colours, projects the points and sorts the farthest first, which stands in for a depth buffer.
 */
#include "scene3d/view3d_faces.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace scene3d {

namespace {

Vec3 sub(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Vec3& a) {
    return std::sqrt(dot(a, a));
}

// The mean of the vertices. An empty span would divide zero by zero, so callers pass at least
// three points.
Vec3 centroid(std::span<const Vec3> points) {
    Vec3 c{0, 0, 0};
    for (const Vec3& p : points)
        for (int k = 0; k < 3; ++k) c[k] += p[k];
    const double n = static_cast<double>(points.size());
    return {c[0] / n, c[1] / n, c[2] / n};
}

constexpr Colour BODY{216, 51, 48, 255};
constexpr Colour GLASS{40, 51, 68, 255};
constexpr Colour HEADLIGHT{242, 238, 210, 255};
constexpr Colour TAIL_LIGHT{142, 24, 24, 255};
constexpr Colour TRIM{29, 32, 38, 255};
constexpr Colour TYRE{21, 23, 27, 255};
constexpr Colour RIM{156, 164, 174, 255};

// A point inside the hull from which body panels are turned away. Moved outside, it would make
// some panels face inward and vanish in shade_face.
constexpr Vec3 BODY_REF{-0.05, 0.0, -0.72};

// A cross-section of the car: x is its place along the length, h the height of its top, w the
// half-width of the lower side and u the half-width at the top edge. Neighbours in STATIONS are
// joined into sections, so the list must stay ordered from front to back.
struct Station {
    double x, h, w, u;
};
constexpr Station STATIONS[8] = {
    {2.05, 0.52, 0.82, 0.78}, {1.8, 0.7, 0.88, 0.84}, {0.95, 0.82, 0.9, 0.86},  {0.42, 1.32, 0.9, 0.7},
    {-0.62, 1.36, 0.9, 0.7},  {-1.3, 1.0, 0.9, 0.8},  {-1.88, 0.94, 0.86, 0.8}, {-2.05, 0.54, 0.82, 0.76},
};
struct Skin {
    Colour colour;
    float specular;
};
// Entry i covers the top between stations i and i + 1, hence one entry fewer than there are
// stations.
constexpr Skin SECTION_TOPS[7] = {{BODY, 0.55f},  {BODY, 0.55f}, {GLASS, 0.9f}, {BODY, 0.6f},
                                  {GLASS, 0.85f}, {BODY, 0.55f}, {BODY, 0.5f}};

void body(std::vector<SceneFace>& out) {
    for (int i = 0; i < 7; ++i) {
        const Station& a = STATIONS[i];
        const Station& b = STATIONS[i + 1];
        out.push_back(
            oriented_face({{a.x, -a.u, -a.h}, {a.x, a.u, -a.h}, {b.x, b.u, -b.h}, {b.x, -b.u, -b.h}},
                          BODY_REF, SECTION_TOPS[i].colour, SECTION_TOPS[i].specular));
        // One vertex list serves both sides: mirroring y reverses the winding, and oriented_face
        // puts it right.
        for (const double s : {-1.0, 1.0}) {
            // Where both stations rise above 0.84, the side is split at height 0.82 into a body
            // panel and a window. This holds for the three sections from x = 0.42 back to -1.88;
            // the section from 0.95 to 0.42 starts at 0.82 and so gets one plain panel.
            if (a.h > 0.84 && b.h > 0.84) {
                out.push_back(oriented_face({{a.x, s * a.w, -0.16},
                                             {b.x, s * b.w, -0.16},
                                             {b.x, s * b.w, -0.82},
                                             {a.x, s * a.w, -0.82}},
                                            BODY_REF, BODY, 0.55f));
                out.push_back(oriented_face({{a.x, s * a.w, -0.82},
                                             {b.x, s * b.w, -0.82},
                                             {b.x, s * b.u, -b.h},
                                             {a.x, s * a.u, -a.h}},
                                            BODY_REF, GLASS, 0.85f));
            } else {
                out.push_back(oriented_face({{a.x, s * a.w, -0.16},
                                             {b.x, s * b.w, -0.16},
                                             {b.x, s * b.u, -b.h},
                                             {a.x, s * a.u, -a.h}},
                                            BODY_REF, BODY, 0.55f));
            }
        }
    }
}

// Closes the hull at both ends. The corners repeat the first and last entries of STATIONS, so a
// change there has to be made here as well or gaps appear.
void ends_and_lights(std::vector<SceneFace>& out) {
    out.push_back(
        oriented_face({{2.05, -0.82, -0.16}, {2.05, 0.82, -0.16}, {2.05, 0.78, -0.52}, {2.05, -0.78, -0.52}},
                      BODY_REF, BODY, 0.55f));
    out.push_back(oriented_face(
        {{-2.05, -0.82, -0.16}, {-2.05, 0.82, -0.16}, {-2.05, 0.76, -0.54}, {-2.05, -0.76, -0.54}}, BODY_REF,
        BODY, 0.5f));
    struct Light {
        double x, y_out, y_in, z_low, z_high;
        Colour colour;
        float specular;
    };
    // The lamps stand 0.01 beyond the end panels at ±2.05, so they do not share a plane with them.
    // Heights are positive here and negated when the faces are built.
    constexpr Light LIGHTS[4] = {
        {2.06, -0.62, -0.3, 0.36, 0.47, HEADLIGHT, 0.9f},
        {-2.06, -0.66, -0.34, 0.4, 0.5, TAIL_LIGHT, 0.7f},
        {2.06, 0.62, 0.3, 0.36, 0.47, HEADLIGHT, 0.9f},
        {-2.06, 0.66, 0.34, 0.4, 0.5, TAIL_LIGHT, 0.7f},
    };
    for (const Light& l : LIGHTS)
        out.push_back(oriented_face({{l.x, l.y_out, -l.z_low},
                                     {l.x, l.y_in, -l.z_low},
                                     {l.x, l.y_in, -l.z_high},
                                     {l.x, l.y_out, -l.z_high}},
                                    BODY_REF, l.colour, l.specular));
}

void append(std::vector<SceneFace>& out, std::vector<SceneFace> faces) {
    for (SceneFace& f : faces) out.push_back(std::move(f));
}

// The two posts run from height 0.94, that of the station at x = -1.88, up to 1.05, where the
// underside of the wing lies.
void mirrors_wing_posts(std::vector<SceneFace>& out) {
    for (const double s : {-1.0, 1.0})
        append(out, box_faces({0.62, 0.9 * s - 0.05, -1.0}, {0.78, 0.9 * s + 0.05, -0.92}, 0.4f));
    append(out, box_faces({-2.14, -0.82, -1.12}, {-1.92, 0.82, -1.05}, 0.5f));
    for (const double s : {-1.0, 1.0})
        append(out, box_faces({-2.02, 0.62 * s - 0.03, -1.05}, {-1.94, 0.62 * s + 0.03, -0.94}, 0.3f));
}

void wheels(std::vector<SceneFace>& out) {
    constexpr double CENTRES[4][2] = {{1.3325, 0.8}, {1.3325, -0.8}, {-1.3325, 0.8}, {-1.3325, -0.8}};
    for (const auto& c : CENTRES) {
        const double cx = c[0], cy = c[1];
        const double s = cy >= 0 ? 1.0 : -1.0;
        const Vec3 centre{cx, cy, -0.31};
        std::vector<Vec3> outer, inner, rim;
        for (int k = 0; k < 12; ++k) {
            const double th = k * 30.0 * std::numbers::pi / 180.0;
            outer.push_back({cx + 0.31 * std::cos(th), cy + 0.12 * s, -0.31 + 0.31 * std::sin(th)});
            inner.push_back({cx + 0.31 * std::cos(th), cy - 0.12 * s, -0.31 + 0.31 * std::sin(th)});
            rim.push_back({cx + 0.1798 * std::cos(th), cy + 0.132 * s, -0.31 + 0.1798 * std::sin(th)});
        }
        for (int k = 0; k < 12; ++k) {
            // Wraps from the last vertex to the first, which closes the tread.
            const int n = (k + 1) % 12;
            out.push_back(oriented_face({inner[k], inner[n], outer[n], outer[k]}, centre, TYRE, 0.15f));
        }
        out.push_back(oriented_face(outer, centre, TYRE, 0.15f));
        out.push_back(oriented_face(inner, centre, TYRE, 0.15f));
        out.push_back(oriented_face(rim, centre, RIM, 0.6f));
    }
}

std::uint8_t channel_of(float v) {
    // Written as a negation so that NaN also gives 0. Converting a float outside the byte's range
    // would be undefined behaviour, hence both guards.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v);  // truncated toward zero
}

}  // namespace

// Takes the normal of the first three points and reverses the order if it leans towards the
// reference, which must lie on the inner side. The polygon should be flat and its first three
// points not in line, since a zero normal leaves the order untouched.
SceneFace oriented_face(std::vector<Vec3> points, const Vec3& reference, Colour color, float specular) {
    if (points.size() >= 3) {
        const Vec3 n = cross(sub(points[1], points[0]), sub(points[2], points[0]));
        if (dot(sub(centroid(points), reference), n) < 0) std::reverse(points.begin(), points.end());
    }
    return SceneFace{std::move(points), color, specular, true, false};
}

// The corners may be any two opposite ones, as winding is settled against the middle. For a box
// from 0 to 1, the z = 0 quad starts with normal +z, its centroid lies 0.5 below the middle, the
// dot product is negative, and the quad is reversed to face -z.
std::vector<SceneFace> box_faces(const Vec3& c0, const Vec3& c1, float specular) {
    const double x0 = c0[0], y0 = c0[1], z0 = c0[2], x1 = c1[0], y1 = c1[1], z1 = c1[2];
    const Vec3 mid{(x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2};
    const std::vector<Vec3> quads[6] = {
        {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}},
        {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}},
        {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}},
        {{x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}},
        {{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}},
        {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}},
    };
    std::vector<SceneFace> out;
    out.reserve(6);
    for (const auto& q : quads) out.push_back(oriented_face(q, mid, TRIM, specular));
    return out;
}

std::vector<SceneFace> build_car_mesh(const Axes& axes) {
    std::vector<SceneFace> out;
    out.reserve(CAR_FACES);
    body(out);
    ends_and_lights(out);
    mirrors_wing_posts(out);
    wheels(out);
    // Brings the model to its final size: the half-length 2.05 becomes 2.0 and the half-width 0.9
    // becomes 0.95. Heights are not scaled, so the wheels still touch z = 0.
    constexpr double SX = 0.9756097560975611, SY = 1.0555555555555556;
    const Vec3 &c0 = axes[0], &c1 = axes[1], &c2 = axes[2];
    for (SceneFace& f : out)
        for (Vec3& p : f.points) {
            const double x = p[0] * SX, y = p[1] * SY, z = p[2];
            // A sum of the three axes weighted by the local coordinates, without translation, so
            // the car stays around the origin. The axes must form a right-handed set: a mirrored
            // one would turn the normals inward and cull the visible faces.
            p = {x * c0[0] + y * c1[0] + z * c2[0], x * c0[1] + y * c1[1] + z * c2[1],
                 x * c0[2] + y * c1[2] + z * c2[2]};
        }
    return out;
}

// Expects n to be of unit length. Solid faces get one-sided light and a highlight, or nullopt when
// they show their back; the others are lit the same from both sides and are not culled. The
// result's alpha is 255 whatever the face's own is.
std::optional<Colour> shade_face(const SceneFace& face, const Vec3& n, const Vec3& c, const Vec3& eye) {
    const double d = dot(n, LIGHT);
    Colour out{0, 0, 0, 255};
    if (face.solid) {
        Vec3 v = sub(eye, c);
        const double len = norm(v);
        if (len > 0) v = {v[0] / len, v[1] / len, v[2] / len};
        // Also rejects a face seen exactly edge-on, and one whose centroid coincides with the eye,
        // where v stays zero.
        if (dot(n, v) <= 0) return std::nullopt;
        // Brightness runs from 0.42 for a face turned from the light up to 1. With d = 0.5, k is
        // 0.71 and a channel of 216 becomes 153.
        const float k = static_cast<float>(std::min(std::max(d, 0.0) * 0.58 + 0.42, 1.0));
        // The halfway direction between eye and light; the closer the normal is to it, the
        // stronger the highlight, and the power of 24 keeps the spot small.
        Vec3 h{v[0] + LIGHT[0], v[1] + LIGHT[1], v[2] + LIGHT[2]};
        const double hl = norm(h);
        if (hl > 0) h = {h[0] / hl, h[1] / hl, h[2] / hl};
        const double s = std::pow(std::max(dot(n, h), 0.0), 24.0);
        const float m = std::clamp(static_cast<float>(s) * face.specular * 0.8f, 0.0f, 1.0f);
        for (int i = 0; i < 3; ++i) {
            const float x = static_cast<float>(channel_of(static_cast<float>(face.color[i]) * k));
            // Moves the lit channel towards white by the share m. At full highlight with specular
            // 0.55, m is 0.44, so 153 becomes 197.
            out[i] = channel_of((255.0f - x) * m + x);
        }
    } else {
        // The absolute value makes both sides equal: d = 0.5 and d = -0.5 both give 0.775.
        const float k = static_cast<float>(std::min(std::abs(d) * 0.45 + 0.55, 1.0));
        for (int i = 0; i < 3; ++i) out[i] = channel_of(static_cast<float>(face.color[i]) * k);
    }
    return out;
}

std::vector<PaintedFace> paint_order(const brimo_proj::pinhole::Camera& camera,
                                     std::span<const SceneFace> faces) {
    std::vector<PaintedFace> kept;
    kept.reserve(faces.size());
    for (const SceneFace& f : faces) {
        if (f.points.size() < 3) continue;
        Vec3 n = cross(sub(f.points[1], f.points[0]), sub(f.points[2], f.points[0]));
        const double len = norm(n);
        // Drops faces with no usable normal before the division; the negated test catches NaN as
        // well.
        if (!(len >= 1e-12)) continue;
        n = {n[0] / len, n[1] / len, n[2] / len};
        // Shading comes before projection, so faces that are turned away cost no projection work.
        const auto colour = shade_face(f, n, centroid(f.points), camera.eye);
        if (!colour) continue;
        PaintedFace p;
        p.points.reserve(f.points.size());
        double depth = 0;
        bool all = true;
        for (const Vec3& q : f.points) {
            const auto s = brimo_proj::pinhole::project_point(camera, q);
            // One point that cannot be projected discards the whole face, since polygons are not
            // clipped here.
            if (!s) {
                all = false;
                break;
            }
            p.points.push_back({s->x, s->y});
            depth += s->depth;
        }
        if (!all) continue;
        // The mean depth of the vertices stands for the whole face in the sort, so large faces
        // that overlap in depth are ordered only approximately.
        p.depth = depth / static_cast<double>(f.points.size());
        p.color = *colour;
        p.outline = f.outline;
        kept.push_back(std::move(p));
    }
    // Farthest first, so nearer faces cover them. Being stable, the sort keeps faces of equal
    // depth in their input order, and they do not swap from one frame to the next.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const PaintedFace& a, const PaintedFace& b) { return a.depth > b.depth; });
    return kept;
}

}  // namespace scene3d

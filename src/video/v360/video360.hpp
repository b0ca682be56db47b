#pragma once
// The geometry and sampling of 360° views: the levelling rotation, the rays of a view, where a ray
// falls in the cube map, NV12 sampling with matched colours across cube-face edges, the light
// fisheye preview's projection and which streams a view needs.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "brimo-proj/eac.hpp"
#include "brimo-video/video.hpp"
#include "video/decode.hpp"

namespace video::v360 {

using brimo_proj::Quat;
using brimo_proj::eac::EacFace;
using brimo_proj::eac::EacLayout;
using V3 = brimo_proj::Vec3;
using Colour = std::array<float, 3>;  // red, green, blue in [0, 1]
// One NV12 picture per stream, viewed over the decoder's bytes.
using Frames = std::vector<brimo_video::nv12::Frame>;

inline constexpr float kDegree = 0.017453292f;
inline constexpr float kLrvFocal = 0.314f;  // focal length of the preview's lenses, per picture height
inline constexpr float kEdgeBand = 0.03f;   // equi-angular units, a face spans 2
inline constexpr std::uint32_t kMaxOutWidth = 1280, kMaxOutHeight = 720, kMinOutSide = 16;

// Views over the frame set's pictures (no copy).
Frames frames_of(const std::vector<video::decode::VideoFrame>& frames);

// The picture size for a request: at least 16 × 16, fitted inside 1280 × 720 keeping the aspect.
std::array<std::uint32_t, 2> output_size(std::uint32_t width, std::uint32_t height);

// The mount roll, levelled by the camera's gravity when it is given and usable; none when there
// is nothing to correct.
std::optional<Quat> level_rotation(float mount_deg, std::optional<V3> gravity);
// The rotation of a view: L ⊗ V, with V from yaw and pitch in degrees.
Quat view_orientation(float yaw, float pitch, const std::optional<Quat>& level);

// The rays of a w × h picture: pixel (c, r) looks along origin + c·column + r·row.
struct ViewRays {
    V3 origin{}, column{}, row{};
    V3 at(float c, float r) const {
        return {origin[0] + c * column[0] + r * row[0], origin[1] + c * column[1] + r * row[1],
                origin[2] + c * column[2] + r * row[2]};
    }
};
ViewRays view_rays(const Quat& orientation, float fov_deg, std::uint32_t width, std::uint32_t height);

// Where a direction falls: the face (index in the layout), its equi-angular coordinates and the
// stream pixel position.
struct FaceAim {
    int face = 0;
    float eu = 0, ev = 0, px = 0, py = 0, x0 = 0, y0 = 0;
};
// `hint` is the face tried first (−1 for none); set to the face found after a search.
std::optional<FaceAim> aim_direction(const EacLayout& layout, const V3& d, int& hint);

// A face's top-left corner in its stream.
std::array<float, 2> face_corner(const EacLayout& layout, const EacFace& face);

// Bilinear colour at a stream pixel position; a stream beyond the list samples the first one, an
// empty list or a picture whose bytes do not hold its size gives black.
Colour sample_nv12_bilinear(const Frames& frames, std::size_t index, float x, float y);

// The colour seen in a direction (any length), colours matched across face edges.
Colour sample_direction(const EacLayout& layout, const Frames& frames, const V3& d, int& hint);

// A face's colour extrapolated to its edge at a direction, and how much it varies there.
struct EdgeValue {
    Colour value{}, spread{};
};
std::optional<EdgeValue> edge_colour(const EacLayout& layout, const Frames& frames, const EacFace& face,
                                     const V3& d);

// The stream-0 pixel of the light preview (two fisheye lenses side by side) a ray looks at.
std::array<float, 2> lrv_pixel(const V3& ray, float width, float height);

// Which of the two streams a view needs (a view widened by 10°, probed on a 13 × 13 grid).
std::array<bool, 2> tracks_for_view(const EacLayout& layout, float yaw, float pitch, float fov,
                                    std::uint32_t width, std::uint32_t height,
                                    const std::optional<Quat>& level);

}  // namespace video::v360

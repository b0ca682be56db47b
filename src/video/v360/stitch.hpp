#pragma once
// The lens seam of a two-lens 360° camera in its cube map: where the seam lies in each of the four
// faces it crosses (estimated once from the recorded disparity), and the sampling that warps the
// picture near the seam by the disparity at that heading so that both halves meet.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "video/v360/video360.hpp"

namespace video::stitch {

using video::v360::Colour;
using video::v360::EacLayout;
using video::v360::Frames;
using video::v360::V3;

// The seam's column within each face (by face id), from the face's left edge.
struct SeamParams {
    std::array<std::optional<float>, 6> at{};
    bool is_set() const;
    // Values compared as numbers: a NaN equals nothing.
    friend bool operator==(const SeamParams& a, const SeamParams& b);
};

// What the blend needs for one picture: the seams, one disparity sample (byte i for heading bin
// i) and the decoded face size over the camera's.
struct SeamCorrection {
    const SeamParams* seams = nullptr;
    std::string_view disparity;
    float scale = 1.0f;
};

// The four faces the seam crosses, in the order they are estimated.
inline constexpr std::array<std::uint8_t, 4> kSeamFaces{0, 2, 5, 3};

// The heading bin of a normalised direction among `n` bins.
std::size_t heading_bin(const V3& d, std::size_t n);

SeamParams estimate_seam_offsets(const EacLayout& layout, const Frames& frames, std::string_view disparity,
                                 float scale);
Colour sample_with_seam_blend(const EacLayout& layout, const Frames& frames, const V3& d,
                              const SeamCorrection& c);

// value − reference of every listed face that has a value, in list order.
std::vector<float> valid_face_offsets(const std::vector<std::uint8_t>& faces, const SeamParams& seams,
                                      float reference);
// The x of every (x, score) pair scoring at least best − 0.01, in list order.
std::vector<float> candidates_near_best(const std::vector<std::pair<float, float>>& scores, float best);
// All four seam faces at the median of the faces' offsets from the middle, or the one estimate alone.
SeamParams combine_estimates(const SeamParams& estimates, float face_size);

}  // namespace video::stitch

#pragma once
// Gaussian-splat scenes: the binary little-endian 3DGS PLY and the 32-byte .splat records read
// into centres, colours and covariances, thinned to a budget.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scene3d::splat {

struct SplatScene {
    std::filesystem::path path;
    std::vector<std::array<float, 3>> positions;
    // Upper triangle of the 3×3 covariance: xx, xy, xz, yy, yz, zz.
    std::vector<std::array<float, 6>> covariances;
    // R, G, B, A (opacity, 255 = opaque).
    std::vector<std::array<std::uint8_t, 4>> colours;
    std::size_t file_count = 0;  // gaussians in the file before thinning
    std::size_t dropped = 0;     // kept by thinning but left out for a number that is not finite

    std::size_t size() const { return positions.size(); }
};

// The loader thread's budget of kept gaussians.
inline constexpr std::size_t kLoaderBudget = 2'500'000;

// Reads a .ply (3DGS, binary little-endian) or .splat file, keeping every k-th gaussian so that
// at most `budget` remain (0: all); gaussians with a number that is not finite are left out and
// counted. The error is a complete message in the interface language.
// Raising `cancel` ends the load early with the cancelled text.
std::expected<SplatScene, std::string> load_splat_file(const std::filesystem::path& path, std::size_t budget,
                                                       const std::atomic<bool>* cancel = nullptr);

// "Chargement annulé." / "Load cancelled.": what a load stopped by its cancel flag returns.
std::string load_cancelled_text();

// Position of the first property named exactly `name`.
std::optional<std::size_t> ply_property_index(const std::vector<std::string>& names, std::string_view name);

// Σ = R·S·Sᵀ·Rᵀ of a rotation (component 0 scalar, normalised here; all zero: no rotation) and
// three scales, in double precision, rounded to floats.
std::array<float, 6> gaussian_covariance(const std::array<float, 4>& rotation,
                                         const std::array<float, 3>& scales);

// A·Σ·Aᵀ with A stored column by column.
std::array<float, 6> transform_covariance(const std::array<double, 9>& a, const std::array<float, 6>& cov);

// Thinning step: max(1, ⌈n / budget⌉), 1 for a budget of 0; and the number of gaussians kept.
std::size_t thinning_stride(std::size_t n, std::size_t budget);
inline std::size_t kept_count(std::size_t n, std::size_t stride) {
    return n / stride + (n % stride != 0);
}

// Colour byte of a zeroth-order spherical-harmonic coefficient, alpha byte of an opacity before
// the logistic, rotation component of a .splat byte. A non-finite coefficient or opacity gives 0.
std::uint8_t sh_colour_byte(float f_dc);
std::uint8_t opacity_byte(float opacity);
inline float rotation_from_byte(std::uint8_t b) {
    return (static_cast<float>(b) - 128.0f) * 0.0078125f;
}

}  // namespace scene3d::splat

#pragma once
// What the 3D view's tests share: web hosts pointed at the fake server for the test's length,
// and PNG tiles of one colour.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scoped_env.hpp"

namespace view3d_test {

// Every host setting the 3D view reads, set to `base` while the object lives.
struct Hosts {
    static constexpr const char* NAMES[] = {"VELKOR_OSM_TILES", "VELKOR_ESRI_TILES", "VELKOR_MAPTILER_URL",
                                            "VELKOR_OPEN_METEO_URL", "VELKOR_OVERPASS_URL"};
    test_support::ScopedEnv env;
    explicit Hosts(const std::string& base) {
        for (const char* n : NAMES) env.set(n, base);
    }
};

// A PNG of w × h pixels of one colour.
std::string png(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// A square PNG checkered in cells of `cell` pixels of two colours (red, green, blue).
std::string png_checker(int side, int cell, std::array<std::uint8_t, 3> a, std::array<std::uint8_t, 3> b);

}  // namespace view3d_test

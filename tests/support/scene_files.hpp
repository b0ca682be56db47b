#pragma once
// Splat and mesh files written byte by byte for the 3D scene tests and benchmarks.
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace scene_files {

// The 17 properties of a 3DGS vertex without higher-order terms, in the usual order.
inline const std::vector<std::string> kGaussianProps = {
    "x",       "y",       "z",       "nx",      "ny",    "nz",    "f_dc_0", "f_dc_1", "f_dc_2",
    "opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2",  "rot_3"};

inline std::string ply_header(std::uint64_t count, const std::vector<std::string>& props = kGaussianProps,
                              const std::string& eol = "\n") {
    std::string h = "ply" + eol + "format binary_little_endian 1.0" + eol + "comment made by a test" + eol;
    h += "element vertex " + std::to_string(count) + eol;
    for (const auto& p : props) h += "property float " + p + eol;
    h += "end_header" + eol;
    return h;
}

inline void put_floats(std::string& out, const std::vector<float>& v) {
    const std::size_t at = out.size();
    out.resize(at + v.size() * 4);
    std::memcpy(out.data() + at, v.data(), v.size() * 4);
}

// One 3DGS vertex in the order of kGaussianProps.
struct Gaussian {
    std::array<float, 3> p{};
    std::array<float, 3> dc{};
    float opacity = 0;
    std::array<float, 3> log_scale{};
    std::array<float, 4> rot{1, 0, 0, 0};
    std::vector<float> floats() const {
        return {
            p[0],         p[1],         p[2],         0,      0,      1,      dc[0], dc[1], dc[2], opacity,
            log_scale[0], log_scale[1], log_scale[2], rot[0], rot[1], rot[2], rot[3]};
    }
};

inline std::string ply_file(const std::vector<Gaussian>& gs) {
    std::string out = ply_header(gs.size());
    for (const auto& g : gs) put_floats(out, g.floats());
    return out;
}

// A .splat record: centre, linear scales, colour bytes, rotation bytes.
inline std::string splat_record(std::array<float, 3> p, std::array<float, 3> s,
                                std::array<std::uint8_t, 4> rgba, std::array<std::uint8_t, 4> rot) {
    std::string r;
    put_floats(r, {p[0], p[1], p[2], s[0], s[1], s[2]});
    r.append(reinterpret_cast<const char*>(rgba.data()), 4);
    r.append(reinterpret_cast<const char*>(rot.data()), 4);
    return r;
}

// A 3DGS PLY of `n` gaussians along x written in slices, never held whole.
inline void write_big_ply(const std::filesystem::path& path, std::size_t n) {
    std::ofstream f(path, std::ios::binary);
    const std::string h = ply_header(n);
    f.write(h.data(), static_cast<std::streamsize>(h.size()));
    std::string block;
    for (std::size_t i = 0; i < n; ++i) {
        Gaussian g;
        g.p = {static_cast<float>(i % 1000), static_cast<float>(i / 1000), 0.5f};
        g.dc = {0.1f, 0.2f, 0.3f};
        g.opacity = static_cast<float>(i % 7) - 3.0f;
        g.log_scale = {-2.0f, -2.5f, -3.0f};
        g.rot = {1, 0.1f * static_cast<float>(i % 5), 0, 0};
        put_floats(block, g.floats());
        if (block.size() >= (1u << 20)) {
            f.write(block.data(), static_cast<std::streamsize>(block.size()));
            block.clear();
        }
    }
    f.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// The process's peak resident size in KiB, and its reset to the current size (Linux), so that
// the growth of one step can be measured.
inline long peak_kib() {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}
inline void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A solid-colour PNG of w × h (8-bit RGB, unfiltered rows, compressed with zlib).
std::string solid_png(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb);

// An OBJ of `materials` quads side by side, each in its own object with its own material and a
// `tex` × `tex` texture, written into `folder` as "scene.obj", "scene.mtl" and "tex_K.png".
std::filesystem::path write_material_obj(const std::filesystem::path& folder, int materials,
                                         std::uint32_t tex);

}  // namespace scene_files

// OBJ meshes: vertices, parts and normals, material images and their limits.
#include "scene3d/mesh.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>

#include "format_builders.hpp"
#include "support/sanitizer.hpp"
#include "support/scene_files.hpp"
#include "support/texts_now.hpp"
#include "system/lang.hpp"

namespace {

using scene3d::mesh::load_obj;

std::vector<std::uint8_t> px(std::initializer_list<int> v) {
    return std::vector<std::uint8_t>(v.begin(), v.end());
}

TEST(ObjMesh, ObjectsGiveOneVertexListWithParts) {
    fmtb::TempDir dir;
    // A quad (4 vertices, 6 indices) then a triangle; points and lines are not triangles.
    const std::string obj =
        "o quad\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0.25 0.75\nvt 1 0\nvt 1 1\nvt 0 1\n"
        "f 1/1 2/2 3/3 4/4\np 1\nl 1 2\n"
        "o tri\nv 0 0 5\nv 2 0 5\nv 0 4 5\nf 5 6 7\n"
        "o empty\nv 9 9 9\n";
    auto m = load_obj(dir.write("two.obj", obj));
    ASSERT_TRUE(m) << m.error();
    // A vertex that no face uses belongs to no object: the last one adds nothing.
    ASSERT_EQ(m->vertices.size(), 7u);
    // The quad cut along its diagonal from the first corner, corners numbered in file order.
    EXPECT_EQ(m->indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6}));
    ASSERT_EQ(m->parts.size(), 2u);
    EXPECT_EQ(m->parts[0].first, 0u);
    EXPECT_EQ(m->parts[0].count, 6u);
    EXPECT_EQ(m->parts[1].first, 6u);
    EXPECT_EQ(m->parts[1].count, 3u);
    // No material library: one grey image that every part uses.
    ASSERT_EQ(m->textures.size(), 1u);
    EXPECT_EQ(m->textures[0].pixels, px({170, 170, 170, 255}));
    EXPECT_EQ(m->parts[0].material, 0u);
    EXPECT_EQ(m->parts[1].material, 0u);
    // uv = (u, 1 − v); the triangle without coordinates gets (0, 0).
    EXPECT_EQ(m->vertices[0].uv, (std::array<float, 2>{0.25f, 0.25f}));
    EXPECT_EQ(m->vertices[5].uv, (std::array<float, 2>{0, 0}));
    EXPECT_EQ(m->centre, (std::array<float, 3>{1, 2, 2.5f}));
    EXPECT_EQ(m->path, dir.path / "two.obj");
}

TEST(ObjMesh, NormalsFromTheFileOrFromTheFaces) {
    fmtb::TempDir dir;
    // A unit right triangle, counter-clockwise in z = 0, and a vertex shared by two coplanar
    // triangles of different areas in y = 0.
    const std::string obj =
        "o a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"
        "o b\nv 0 0 0\nv 1 0 0\nv 0 0 1\nv -5 0 0\nf 4 5 6\nf 4 6 7\n"
        "o c\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 3\nf 8//1 9//1 10//1\n";
    auto m = load_obj(dir.write("n.obj", obj));
    ASSERT_TRUE(m) << m.error();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m->vertices[i].normal, (std::array<float, 3>{0, 0, 1})) << i;
    for (int i = 3; i < 7; ++i) {
        const auto& n = m->vertices[i].normal;
        EXPECT_NEAR(n[0], 0, 1e-6) << i;
        EXPECT_NEAR(n[1], -1, 1e-6) << i;
        EXPECT_NEAR(n[2], 0, 1e-6) << i;
    }
    // The file's normal is kept as written, not normalised.
    EXPECT_EQ(m->vertices[7].normal, (std::array<float, 3>{0, 0, 3}));
}

TEST(ObjMesh, MaterialImagesAndTheirFallbacks) {
    fmtb::TempDir dir;
    dir.write("red.png", scene_files::solid_png(2, 1, {200, 10, 20}));
    dir.write("nopx.png", "\x89PNG\r\n\x1a\n broken");
    // The header of a 20000 × 20000 picture: beyond the decoding limit, never decoded.
    std::string huge = scene_files::solid_png(1, 1, {1, 2, 3});
    huge.replace(16, 8, std::string("\x00\x00\x4e\x20\x00\x00\x4e\x20", 8));
    dir.write("huge.png", huge);
    // Image data declared 2^28 bytes long in a file of 70: refused before the decoder makes room.
    std::string claims = scene_files::solid_png(1, 1, {1, 2, 3});
    claims.replace(33, 4, std::string("\x10\x00\x00\x00", 4));
    dir.write("claims.png", claims);
    std::filesystem::create_directories(dir.path / "dir.png");
    ASSERT_EQ(::mkfifo((dir.path / "fifo.png").c_str(), 0600), 0);
    const std::string mtl =
        "newmtl over\nKd 1.2 0.5 -0.1\n"
        "newmtl none\n"
        "newmtl tex\nKd 0 0 1\nmap_Kd red.png\n"
        "newmtl missing\nKd 0 1 0\nmap_Kd nothere.png\n"
        "newmtl broken\nmap_Kd nopx.png\n"
        "newmtl url\nKd 1 1 1\nmap_Kd http://example.invalid/red.png\n"
        "newmtl folder\nKd 0 0 0\nmap_Kd dir.png\n"
        "newmtl fifo\nKd 0 0 0\nmap_Kd fifo.png\n"
        "newmtl big\nKd 0.5 0.5 0.5\nmap_Kd huge.png\n"
        "newmtl claims\nKd 0 0.5 1\nmap_Kd claims.png\n";
    dir.write("m.mtl", mtl);
    std::string obj = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (const char* name :
         {"over", "none", "tex", "missing", "broken", "url", "folder", "fifo", "big", "claims"})
        obj += std::string("o ") + name + "\nusemtl " + name + "\nf 1 2 3\n";
    obj += "o nomat\nusemtl unknown\nf 1 2 3\n";
    auto m = load_obj(dir.write("m.obj", obj));
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->textures.size(), 10u);
    EXPECT_EQ(m->textures[0].pixels, px({255, 127, 0, 255}));
    EXPECT_EQ(m->textures[1].pixels, px({178, 178, 178, 255}));
    EXPECT_EQ(m->textures[2].width, 2u);
    EXPECT_EQ(m->textures[2].height, 1u);
    EXPECT_EQ(m->textures[2].pixels, px({200, 10, 20, 255, 200, 10, 20, 255}));
    EXPECT_EQ(m->textures[3].pixels, px({0, 255, 0, 255}));
    EXPECT_EQ(m->textures[4].pixels, px({178, 178, 178, 255}));
    EXPECT_EQ(m->textures[5].pixels, px({255, 255, 255, 255}));
    EXPECT_EQ(m->textures[6].pixels, px({0, 0, 0, 255}));
    EXPECT_EQ(m->textures[7].pixels, px({0, 0, 0, 255}));
    EXPECT_EQ(m->textures[8].pixels, px({127, 127, 127, 255}));
    EXPECT_EQ(m->textures[9].pixels, px({0, 127, 255, 255}));
    ASSERT_EQ(m->parts.size(), 11u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(m->parts[i].material, i);
    EXPECT_EQ(m->parts[10].material, 9u);  // no known material: the last image
}

TEST(ObjMesh, TextureSizesAreCapped) {
    struct Case {
        std::uint32_t w, h, cw, ch;
    };
    const Case cases[] = {{16384, 4096, 8192, 2048}, {20000, 1, 8192, 1},    {8192, 8192, 8192, 8192},
                          {8193, 3, 8192, 2},        {100, 30000, 27, 8192}, {1, 1, 1, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(scene3d::mesh::capped_texture_size(c.w, c.h), std::pair(c.cw, c.ch)) << c.w << "x" << c.h;
    // Through the decoder and the resizer.
    fmtb::TempDir dir;
    dir.write("wide.png", scene_files::solid_png(16384, 4096, {30, 60, 90}));
    dir.write("m.mtl", "newmtl w\nmap_Kd wide.png\n");
    auto m = load_obj(dir.write("m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl w\nf 1 2 3\n"));
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->textures.size(), 1u);
    EXPECT_EQ(m->textures[0].width, 8192u);
    EXPECT_EQ(m->textures[0].height, 2048u);
    EXPECT_EQ(m->textures[0].pixels.size(), 8192u * 2048 * 4);
    const std::size_t mid = (1024 * 8192 + 4096) * 4;
    EXPECT_EQ(std::vector<std::uint8_t>(m->textures[0].pixels.begin() + mid,
                                        m->textures[0].pixels.begin() + mid + 4),
              px({30, 60, 90, 255}));
}

TEST(ObjMesh, FailuresAndUnsafeLibraries) {
    fmtb::TempDir dir;
    {
        sys::ScopedLanguage l(sys::Lang::Fr);
        auto r = load_obj(dir.write("v.obj", "v 0 0 0\nv 1 0 0\n"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "OBJ : aucun triangle.");
    }
    sys::ScopedLanguage l(sys::Lang::En);
    auto r = load_obj(dir.write("v.obj", "v 0 0 0\nv 1 0 0\nl 1 2\n"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "OBJ: no triangle.");
    // A folder, a FIFO, a missing file: refused without waiting.
    std::filesystem::create_directories(dir.path / "folder.obj");
    ASSERT_EQ(::mkfifo((dir.path / "pipe.obj").c_str(), 0600), 0);
    for (const char* name : {"folder.obj", "pipe.obj", "absent.obj"}) {
        auto f = load_obj(dir.path / name);
        ASSERT_FALSE(f) << name;
        EXPECT_TRUE(f.error().starts_with("OBJ : ")) << f.error();
    }
    // A library that is a FIFO, or a URL: loaded without materials.
    ASSERT_EQ(::mkfifo((dir.path / "pipe.mtl").c_str(), 0600), 0);
    for (const char* lib : {"pipe.mtl", "https://example.invalid/x.mtl", "absent.mtl"}) {
        auto m = load_obj(dir.write(
            "lib.obj", std::string("mtllib ") + lib + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 1 2 3\n"));
        ASSERT_TRUE(m) << lib << ": " << m.error();
        ASSERT_EQ(m->textures.size(), 1u);
        EXPECT_EQ(m->textures[0].pixels, px({170, 170, 170, 255}));
    }
    // Damaged text never crashes the loader.
    const std::string seed =
        "mtllib m.mtl\no a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nusemtl x\nf 1/1/1 2/1/1 3/1/1\n";
    fmtb::for_each_damaged(seed, 3, 40, [&](const std::string& bytes) {
        auto d = load_obj(dir.write("d.obj", bytes));
        if (d) {
            EXPECT_FALSE(d->textures.empty());
            for (std::uint32_t i : d->indices) EXPECT_LT(i, d->vertices.size());
        }
    });
}

TEST(ObjMesh, LimitsOnLibrariesAndTextureMemory) {
    fmtb::TempDir dir;
    const auto obj = scene_files::write_material_obj(dir.path, 3, 64);
    // Room for two 64 × 64 images and their GPU copies: the third keeps its diffuse colour.
    scene3d::mesh::ObjLimits limits;
    limits.texture_bytes = 2 * 2 * 64 * 64 * 4 + 100;
    auto m = load_obj(obj, limits);
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->textures.size(), 3u);
    EXPECT_EQ(m->textures[1].width, 64u);
    EXPECT_EQ(m->textures[2].width, 1u);
    EXPECT_EQ(m->textures[2].pixels, px({127, 127, 127, 255}));
    // Past the decoding limit (read from the header): the diffuse colour, for every texture.
    limits = {};
    limits.decoded_pixels = 64 * 64 - 1;
    m = load_obj(obj, limits);
    ASSERT_TRUE(m);
    for (const auto& t : m->textures) EXPECT_EQ(t.width, 1u);
    // A library beyond its cap is not read: no materials.
    limits = {};
    limits.mtl_bytes = 16;
    m = load_obj(obj, limits);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->textures.size(), 1u);
    EXPECT_EQ(m->textures[0].pixels, px({170, 170, 170, 255}));
}

TEST(ObjMesh, TwentyMaterialSceneLoadsWithBoundedMemory) {
    fmtb::TempDir dir;
    const auto obj = scene_files::write_material_obj(dir.path / "scene", 20, 1024);
    scene_files::reset_peak();
    const long before = scene_files::peak_kib();
    auto m = load_obj(obj);
    const long grown_mib = (scene_files::peak_kib() - before) >> 10;
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->textures.size(), 20u);
    ASSERT_EQ(m->parts.size(), 20u);
    for (std::size_t k = 0; k < 20; ++k) {
        EXPECT_EQ(m->parts[k].material, k);
        EXPECT_EQ(m->parts[k].count, 6u);
        EXPECT_EQ(m->textures[k].width, 1024u);
        EXPECT_EQ(m->textures[k].pixels[0], 10 * k);
    }
    EXPECT_EQ(m->vertices.size(), 80u);
    // The 20 images of 4 MiB kept, one being decoded, and little else.
    if (!test_support::kSanitized) {
        EXPECT_LE(grown_mib, 80 + 4 + 24) << "peak growth in MiB";
    }
}

// A file of more triangles than a model may hold is refused from its bytes, before the loader
// allocates a face: the answer comes at once with little memory; one at the bound loads. A face of
// n corners makes n − 2 triangles.
TEST(ObjMesh, AFileOfMoreTrianglesThanAModelHoldsIsRefusedFromItsBytes) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    fmtb::TempDir dir;
    const auto write = [&](const char* name, std::uint64_t triangles, bool quads) {
        std::string text = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
        const std::string face = quads ? "f 1 2 3 4\n" : "\tf 1 2 3\r\n";
        const std::uint64_t faces = quads ? triangles / 2 : triangles;
        text.reserve(text.size() + faces * face.size());
        for (std::uint64_t k = 0; k < faces; ++k) text += face;
        std::ofstream(dir.path / name, std::ios::binary) << text;
        return dir.path / name;
    };
    const std::uint64_t over = scene3d::mesh::kMaxTriangles + 2;
    for (const bool quads : {false, true}) {
        const auto obj = write(quads ? "quads.obj" : "triangles.obj", over, quads);
        scene_files::reset_peak();
        const long before = scene_files::peak_kib();
        auto m = load_obj(obj);
        const long grown_mib = (scene_files::peak_kib() - before) >> 10;
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error(), fmt::format("OBJ : {} triangles, au-delà des {} qu'un modèle peut tenir.", over,
                                         scene3d::mesh::kMaxTriangles));
        if (!test_support::kSanitized) {
            EXPECT_LE(grown_mib, 16) << "peak growth in MiB";
        }
    }
    auto small = load_obj(write("small.obj", 1000, true));
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(small->indices.size(), 3000u);
}

// A model's names lead only into its own folder: `..`, absolute names and links out are skipped
// with a note, whatever they name (a readable file, a FIFO); names that stay inside still load.
TEST(ObjMesh, NamesOutsideTheModelsFolderAreSkipped) {
    fmtb::TempDir dir;
    dir.write("outside/red.png", scene_files::solid_png(1, 1, {200, 10, 20}));
    dir.write("outside/outside.mtl", "newmtl a\nKd 1 0 0\n");
    ASSERT_EQ(::mkfifo((dir.path / "outside" / "pipe.png").c_str(), 0600), 0);
    dir.write("model/sub/ok.png", scene_files::solid_png(1, 1, {30, 60, 90}));
    std::filesystem::create_symlink("../outside/red.png", dir.path / "model" / "out_link.png");
    std::filesystem::create_symlink("sub/ok.png", dir.path / "model" / "in_link.png");
    const std::string red = (dir.path / "outside" / "red.png").string();
    const std::string pipe = (dir.path / "outside" / "pipe.png").string();
    dir.write("model/m.mtl",
              "newmtl up\nKd 0 0 1\nmap_Kd ../outside/red.png\n"
              "newmtl absolute\nKd 0 1 0\nmap_Kd " +
                  red +
                  "\n"
                  "newmtl link\nKd 1 1 0\nmap_Kd out_link.png\n"
                  "newmtl fifo\nKd 0 1 1\nmap_Kd " +
                  pipe +
                  "\n"
                  "newmtl inside\nKd 0 0 0\nmap_Kd sub/../sub/ok.png\n"
                  "newmtl inside_link\nKd 0 0 0\nmap_Kd in_link.png\n");
    sys::ScopedLanguage l(sys::Lang::Fr);
    std::string obj = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (const char* name : {"up", "absolute", "link", "fifo", "inside", "inside_link"})
        obj += std::string("o ") + name + "\nusemtl " + name + "\nf 1 2 3\n";
    auto m = load_obj(dir.write("model/m.obj", obj));
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->textures.size(), 5u) << "the file inside, named twice, is decoded once";
    EXPECT_EQ(m->textures[0].pixels, px({0, 0, 255, 255})) << "../ outside: the diffuse colour";
    EXPECT_EQ(m->textures[1].pixels, px({0, 255, 0, 255})) << "absolute name";
    EXPECT_EQ(m->textures[2].pixels, px({255, 255, 0, 255})) << "link out of the folder";
    EXPECT_EQ(m->textures[3].pixels, px({0, 255, 255, 255})) << "FIFO outside";
    EXPECT_EQ(m->textures[4].pixels, px({30, 60, 90, 255})) << "inside after resolving ..";
    ASSERT_EQ(m->parts.size(), 6u);
    EXPECT_EQ(m->parts[5].material, 4u) << "link inside the folder";
    EXPECT_EQ(test_support::texts_now(m->notes),
              (std::vector<std::string>{"texture hors du dossier du modèle ignorée : ../outside/red.png",
                                        "texture hors du dossier du modèle ignorée : " + red,
                                        "texture hors du dossier du modèle ignorée : out_link.png",
                                        "texture hors du dossier du modèle ignorée : " + pipe}));
    // A material library outside: the model loads without it, in English too.
    sys::ScopedLanguage en(sys::Lang::En);
    auto lib = load_obj(dir.write(
        "model/lib.obj", "mtllib ../outside/outside.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 1 2 3\n"));
    ASSERT_TRUE(lib) << lib.error();
    ASSERT_EQ(lib->textures.size(), 1u);
    EXPECT_EQ(lib->textures[0].pixels, px({170, 170, 170, 255})) << "the outside library's red is not read";
    EXPECT_EQ(lib->notes, (std::vector<sys::Bilingual>{
                              {"texture hors du dossier du modèle ignorée : ../outside/outside.mtl",
                               "texture outside the model's folder skipped: ../outside/outside.mtl"}}));
}

// Twice the signed area of each triangle in the z = 0 plane.
std::vector<double> doubled_areas(const scene3d::mesh::MeshModel& m) {
    std::vector<double> out;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const auto& a = m.vertices[m.indices[t]].position;
        const auto& b = m.vertices[m.indices[t + 1]].position;
        const auto& c = m.vertices[m.indices[t + 2]].position;
        out.push_back((static_cast<double>(b[0]) - a[0]) * (static_cast<double>(c[1]) - a[1]) -
                      (static_cast<double>(b[1]) - a[1]) * (static_cast<double>(c[0]) - a[0]));
    }
    return out;
}

TEST(ObjMesh, PolygonsCutIntoTrianglesThatCoverThem) {
    fmtb::TempDir dir;
    // A U of area 3 × 3 − 1 × 2 = 7, counter-clockwise; a fan from its first corner would fold over.
    auto u = load_obj(dir.write("u.obj",
                                "v 0 0 0\nv 3 0 0\nv 3 3 0\nv 2 3 0\nv 2 1 0\nv 1 1 0\nv 1 3 0\nv 0 3 0\n"
                                "f 1 2 3 4 5 6 7 8\n"));
    ASSERT_TRUE(u) << u.error();
    const auto areas = doubled_areas(*u);
    ASSERT_EQ(areas.size(), 6u);
    double total = 0;
    for (double a : areas) {
        EXPECT_GT(a, 0);
        total += a;
    }
    EXPECT_NEAR(total / 2, 7, 1e-9);
    // One face of 200 000 corners on a circle of radius 100: 199 998 triangles covering π r²
    // (less the polygon's shortfall, ~1e-8 of it), read in linear time.
    constexpr int n = 200'000;
    std::string big;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * i / n;
        big += fmt::format("v {:.6f} {:.6f} 0\n", 100 * std::cos(a), 100 * std::sin(a));
    }
    big += "f";
    for (int i = 1; i <= n; ++i) big += " " + std::to_string(i);
    big += "\n";
    const auto path = dir.write("big.obj", big);
    const auto t0 = std::chrono::steady_clock::now();
    auto m = load_obj(path);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(m) << m.error();
    EXPECT_LT(s, 30.0) << "a hang";
    EXPECT_EQ(m->indices.size(), 3u * (n - 2));
    double big_total = 0;
    for (double a : doubled_areas(*m)) big_total += a;
    EXPECT_NEAR(big_total / 2, std::numbers::pi * 100 * 100, 1e-3);
}

// The words nan and inf, in any coordinate, are no number: the vertex is dropped and counted,
// and its face left out, as for a value beyond the float range.
TEST(ObjMesh, NanAndInfWordsAreDroppedAndCounted) {
    fmtb::TempDir dir;
    for (const char* word : {"nan", "NaN", "-nan", "inf", "-inf", "+Infinity", "INF"}) {
        for (int k = 0; k < 3; ++k) {
            std::string xyz[3] = {"1", "1", "1"};
            xyz[k] = word;
            SCOPED_TRACE(std::string(word) + " at " + std::to_string(k));
            auto m = load_obj(dir.write("w.obj", "v 0 0 0\nv 2 0 0\nv 0 2 0\nv " + xyz[0] + " " + xyz[1] +
                                                     " " + xyz[2] + "\nf 1 2 3\nf 1 2 4\n"));
            ASSERT_TRUE(m) << m.error();
            EXPECT_EQ(m->dropped_vertices, 1u);
            EXPECT_EQ(m->indices.size(), 3u);
        }
    }
}

TEST(ObjMesh, VerticesNotFiniteLeaveTheirFacesOut) {
    fmtb::TempDir dir;
    // The second and third triangles use a vertex beyond the float range (1e308, -1e39).
    auto m = load_obj(dir.write("inf.obj",
                                "v 0 0 0\nv 2 0 0\nv 0 2 0\nv inf -inf 1e308\nv -1e39 0 0\n"
                                "f 1 2 3\nf 1 2 4\nf 5 1 2\n"));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->dropped_vertices, 2u);
    EXPECT_EQ(m->indices.size(), 3u);
    EXPECT_EQ(m->centre, (std::array<float, 3>{1, 1, 0}));
    for (const auto& v : m->vertices)
        for (float c : v.position) EXPECT_TRUE(std::isfinite(c));
    // Nothing finite left: no triangle.
    sys::ScopedLanguage l(sys::Lang::En);
    auto none = load_obj(dir.write("none.obj", "v 0 0 0\nv 1 0 0\nv 0 1e39 0\nf 1 2 3\n"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "OBJ: no triangle.");
}

TEST(ObjMesh, ARaisedCancelEndsTheLoad) {
    fmtb::TempDir dir;
    std::atomic<bool> cancel{true};
    sys::ScopedLanguage l(sys::Lang::En);
    auto r = load_obj(dir.write("t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"), {}, &cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Load cancelled.");
}

TEST(ObjMesh, ATextureNamedByManyMaterialsIsDecodedOnce) {
    fmtb::TempDir dir;
    // 300 materials naming one 1024² image, two spellings of its name, and one other image.
    const std::string png = scene_files::solid_png(1024, 1024, {10, 20, 30});
    std::ofstream(dir.path / "one.png", std::ios::binary) << png;
    std::ofstream(dir.path / "two.png", std::ios::binary) << scene_files::solid_png(4, 4, {200, 0, 0});
    std::string obj = "mtllib m.mtl\n", mtl;
    for (int k = 0; k < 301; ++k) {
        const std::string name = k == 300 ? "two.png" : k % 2 ? "./one.png" : "one.png";
        mtl += "newmtl m" + std::to_string(k) + "\nmap_Kd " + name + "\n";
        const float x = 2.0f * static_cast<float>(k);
        obj +=
            fmt::format("o p{}\nv {} 0 0\nv {} 0 0\nv {} 1 0\nusemtl m{}\nf -3 -2 -1\n", k, x, x + 1, x, k);
    }
    std::ofstream(dir.path / "m.mtl", std::ios::binary) << mtl;
    const auto path = dir.write("many.obj", obj);
    scene_files::reset_peak();
    const long before = scene_files::peak_kib();
    auto m = load_obj(path);
    const long grown_mib = (scene_files::peak_kib() - before) >> 10;
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->textures.size(), 2u);
    EXPECT_EQ(m->textures[0].width, 1024u);
    EXPECT_EQ(m->textures[0].pixels[0], 10);
    EXPECT_EQ(m->textures[1].pixels[0], 200);
    ASSERT_EQ(m->parts.size(), 301u);
    for (std::size_t k = 0; k < 300; ++k) EXPECT_EQ(m->parts[k].material, 0u) << k;
    EXPECT_EQ(m->parts[300].material, 1u);
    // One 4 MiB image kept (and one being decoded), not 300 of them.
    if (!test_support::kSanitized) {
        EXPECT_LE(grown_mib, 4 + 4 + 24) << "peak growth in MiB";
    }
}

}  // namespace

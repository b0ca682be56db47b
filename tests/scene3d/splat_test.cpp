// Splat scene files: the .splat records and the 3DGS PLY, their errors in both languages,
// thinning and the covariance helpers.
#include "scene3d/splat.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "format_builders.hpp"
#include "support/sanitizer.hpp"
#include "support/scene_files.hpp"
#include "system/lang.hpp"

namespace {

using namespace scene_files;
using scene3d::splat::load_splat_file;

struct Both {
    std::string fr, en;
};

// The error of loading `path` in French and in English.
Both errors_of(const std::string& path, std::size_t budget = 0) {
    Both b;
    {
        sys::ScopedLanguage l(sys::Lang::Fr);
        auto r = load_splat_file(path, budget);
        b.fr = r ? "(loaded)" : r.error();
    }
    {
        sys::ScopedLanguage l(sys::Lang::En);
        auto r = load_splat_file(path, budget);
        b.en = r ? "(loaded)" : r.error();
    }
    return b;
}

// The six terms are xx, xy, xz, yy, yz, zz, and the tolerance is absolute.
void expect_cov_near(const std::array<float, 6>& a, const std::array<float, 6>& b, float tol = 1e-5f) {
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(a[i], b[i], tol) << "term " << i;
}

TEST(SplatFile, ExtensionsDecideTheReaderInAnyCaseAfterTheFileIsRead) {
    fmtb::TempDir dir;
    const std::string rec = splat_record({1, 2, 3}, {1, 1, 1}, {10, 20, 30, 40}, {128, 128, 128, 128});
    const std::string ply = ply_file({Gaussian{}});
    for (const char* name : {"a.splat", "b.Splat", "c.SPLAT"}) {
        auto r = load_splat_file(dir.write(name, rec), 0);
        ASSERT_TRUE(r) << name << ": " << r.error();
        EXPECT_EQ(r->size(), 1u);
        EXPECT_EQ(r->path.filename(), name);
    }
    for (const char* name : {"d.ply", "e.PLY", "f.Ply"})
        EXPECT_TRUE(load_splat_file(dir.write(name, ply), 0)) << name;
    // The contents are a valid PLY, so the name alone causes the refusal. In g.ply.bak the last
    // extension counts, and by the rules of std::filesystem .ply is a file name without an
    // extension.
    for (const char* name : {"g.ply.bak", "noext", ".ply", "h.obj"}) {
        const Both e = errors_of(dir.write(name, ply));
        EXPECT_EQ(e.fr, "Format non géré (attendu : .ply 3DGS ou .splat).") << name;
        EXPECT_EQ(e.en, "Unsupported format (expected a 3DGS .ply or a .splat).") << name;
    }
    // Read first: a missing file, a folder or a FIFO is an open failure whatever its name.
    const Both missing = errors_of((dir.path / "absent.txt").string());
    EXPECT_TRUE(missing.fr.starts_with("Ouverture impossible : ")) << missing.fr;
    EXPECT_TRUE(missing.en.starts_with("Cannot open file: ")) << missing.en;
    std::filesystem::create_directories(dir.path / "folder.ply");
    EXPECT_TRUE(errors_of((dir.path / "folder.ply").string()).en.starts_with("Cannot open file: "));
    const auto fifo = dir.path / "pipe.splat";
    // The FIFO has no writer, and a plain open for reading would block until one came. The loader
    // has to find out the file type without such an open, or this test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(errors_of(fifo.string()).en, "Cannot open file: not a regular file");
}

TEST(SplatFile, SplatRecordsDecodeCentreColourRotationAndScales) {
    fmtb::TempDir dir;
    // A record is 32 bytes: centre and scales as three floats each, then four colour and four
    // rotation bytes. A rotation byte b stands for (b − 128)/128, so 128 is 0 and 255 is 127/128.
    // The second record has w = z = 0.992, which normalises to a quarter turn: the squared scales
    // 1, 4, 1 come out as 4, 1, 1.
    const std::string two = splat_record({1, 2, 3}, {2, 3, 4}, {255, 0, 7, 9}, {128, 128, 128, 128}) +
                            splat_record({-1, 0, 5}, {1, 2, 1}, {1, 2, 3, 4}, {255, 128, 128, 255});
    auto r = load_splat_file(dir.write("two.splat", two), 0);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ(r->file_count, 2u);
    EXPECT_EQ(r->positions[0], (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(r->colours[0], (std::array<std::uint8_t, 4>{255, 0, 7, 9}));
    // All-zero rotation: no rotation, Σ = diag(s²).
    expect_cov_near(r->covariances[0], {4, 0, 0, 9, 0, 16});
    // (w, z) equal: 90° about z, so the x and y scales swap.
    expect_cov_near(r->covariances[1], {4, 0, 0, 1, 0, 1}, 1e-3f);
    EXPECT_EQ(scene3d::splat::rotation_from_byte(128), 0.0f);
    EXPECT_EQ(scene3d::splat::rotation_from_byte(0), -1.0f);
    EXPECT_EQ(scene3d::splat::rotation_from_byte(255), 0.9921875f);

    // An empty file is refused too, although 0 is a multiple of 32; 63 and 65 lie on either side
    // of two whole records.
    for (std::size_t bytes : {0u, 63u, 65u}) {
        const Both e =
            errors_of(dir.write("bad" + std::to_string(bytes) + ".splat", std::string(bytes, '\1')));
        EXPECT_EQ(e.fr, "Fichier .splat invalide (taille non multiple de 32).") << bytes;
        EXPECT_EQ(e.en, "Invalid .splat file (size not a multiple of 32).") << bytes;
    }
}

TEST(SplatFile, PlyColourAndOpacityBytes) {
    struct Case {
        float value;
        std::uint8_t colour, alpha;
    };
    const float inf = INFINITY;
    // Colour is 255·(0.5 + 0.2821·v), clamped and cut to a byte: 0 gives 127.5 and 1 gives 199.4.
    // Alpha is 255/(1 + e^−v): 1 gives 186.4, and 10 gives 254.99, hence 254. Infinities give 0
    // like NaN, not the end of the range they point to.
    const Case cases[] = {{0, 127, 127}, {10, 255, 254}, {-10, 0, 0},  {1, 199, 186},
                          {NAN, 0, 0},   {inf, 0, 0},    {-inf, 0, 0}, {1e30f, 255, 255}};
    for (const Case& c : cases) {
        EXPECT_EQ(scene3d::splat::sh_colour_byte(c.value), c.colour) << c.value;
        EXPECT_EQ(scene3d::splat::opacity_byte(c.value), c.alpha) << c.value;
    }
    // The same bytes through a file, with scales from their logarithms.
    fmtb::TempDir dir;
    Gaussian g;
    g.p = {1.5f, -2, 3};
    g.dc = {0, 10, -10};
    g.opacity = 0;
    // The file holds logarithms: the scales are 2, 1 and 0.5, so the variances are 4, 1 and 0.25.
    g.log_scale = {std::log(2.0f), 0, std::log(0.5f)};
    g.rot = {2, 0, 0, 0};  // unnormalised identity
    auto r = load_splat_file(dir.write("one.ply", ply_file({g})), 0);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->positions[0], (std::array<float, 3>{1.5f, -2, 3}));
    EXPECT_EQ(r->colours[0], (std::array<std::uint8_t, 4>{127, 255, 0, 127}));
    expect_cov_near(r->covariances[0], {4, 0, 0, 1, 0, 0.25f});
}

TEST(SplatFile, PlyHeaderAndBodyErrorsInBothLanguages) {
    fmtb::TempDir dir;
    const std::string body(17 * 4, '\0');
    // One property less is enough for the rotation to count as missing; in the same way no_scale
    // below lacks scale_2 alone.
    std::vector<std::string> no_rot(kGaussianProps.begin(), kGaussianProps.end() - 1);
    std::vector<std::string> no_dc = {"x",       "y",     "z",     "opacity", "scale_0", "scale_1",
                                      "scale_2", "rot_0", "rot_1", "rot_2",   "rot_3"};
    std::vector<std::string> no_scale = {"x",      "y",       "z",       "f_dc_0",  "f_dc_1",
                                         "f_dc_2", "opacity", "scale_0", "scale_1", "rot_0",
                                         "rot_1",  "rot_2",   "rot_3"};
    // This header does have its end_header, but behind a comment of 65,536 characters. The search
    // gives up before reaching it, so the error is the same as for a header without an end.
    const std::string far_end =
        "ply\nformat binary_little_endian 1.0\ncomment " + std::string(65536, 'x') + "\nend_header\n";
    struct Case {
        std::string name, bytes, fr, en;
    };
    // The case "huge" asks for 2^64 vertices, one more than 64 bits can hold. The case "truncated"
    // claims two records, 136 bytes, and has 135. The case "overflow" claims 2^62 records: 68·2^62
    // is 17·2^64, which wraps to exactly 0 in 64 bits, so an unchecked product would find the data
    // long enough.
    const std::vector<Case> cases = {
        {"short", "ply\nend_he", "PLY : en-tête sans end_header.", "PLY: header has no end_header."},
        {"far", far_end, "PLY : en-tête sans end_header.", "PLY: header has no end_header."},
        {"nolf", "ply\nformat binary_little_endian 1.0\nend_header", "PLY : en-tête tronqué.",
         "PLY: truncated header."},
        {"notply", "plx\nformat binary_little_endian 1.0\nend_header\n", "Pas un fichier PLY.",
         "Not a PLY file."},
        {"ascii", "ply\nformat ascii 1.0\nelement vertex 1\nend_header\n",
         "PLY : seul le binaire little-endian est géré.", "PLY: only little-endian binary is supported."},
        {"bigend", "ply\nformat binary_big_endian 1.0\nend_header\n",
         "PLY : seul le binaire little-endian est géré.", "PLY: only little-endian binary is supported."},
        {"minus", "ply\nformat binary_little_endian 1.0\nelement vertex -5\nend_header\n",
         "PLY : nombre de sommets.", "PLY: vertex count."},
        {"huge", "ply\nformat binary_little_endian 1.0\nelement vertex 18446744073709551616\nend_header\n",
         "PLY : nombre de sommets.", "PLY: vertex count."},
        {"double", "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty double x\nend_header\n",
         "PLY : propriété x de type double (float attendu).",
         "PLY: property x of type double (float expected)."},
        // The earlier line decides between the count and the type.
        {"type_first",
         "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty uchar red\nelement vertex "
         "-1\nend_header\n",
         "PLY : propriété red de type uchar (float attendu).",
         "PLY: property red of type uchar (float expected)."},
        // No vertex, a second vertex element, a list inside the vertex record.
        {"zero", ply_header(0), "PLY : nombre de sommets.", "PLY: vertex count."},
        {"twice",
         "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\nelement vertex "
         "1\nend_header\n",
         "PLY : nombre de sommets.", "PLY: vertex count."},
        {"list",
         "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\nproperty list uchar "
         "float y\nend_header\n",
         "PLY : propriété y de type list (float attendu).", "PLY: property y of type list (float expected)."},
        {"noxyz", "ply\nformat binary_little_endian 1.0\nelement face 1\nproperty float x\nend_header\n",
         "PLY : propriétés x/y/z absentes.", "PLY: x/y/z properties missing."},
        {"nodc", ply_header(1, no_dc) + body, "PLY : pas un modèle 3DGS (f_dc_* absents).",
         "PLY: not a 3DGS model (f_dc_* missing)."},
        {"noscale", ply_header(1, no_scale) + body, "PLY : opacité/échelles absentes.",
         "PLY: opacity/scales missing."},
        {"norot", ply_header(1, no_rot) + body, "PLY : rotation absente.", "PLY: rotation missing."},
        {"truncated", ply_header(2) + body + std::string(67, '\0'), "PLY : données tronquées.",
         "PLY: truncated data."},
        // 68 × count beyond 64 bits counts as larger than any file.
        {"overflow", ply_header(std::uint64_t{1} << 62) + body, "PLY : données tronquées.",
         "PLY: truncated data."},
    };
    for (const Case& c : cases) {
        const Both e = errors_of(dir.write(c.name + ".ply", c.bytes));
        EXPECT_EQ(e.fr, c.fr) << c.name;
        EXPECT_EQ(e.en, c.en) << c.name;
    }
}

TEST(SplatFile, PlyHeaderFormsThatAreAccepted) {
    fmtb::TempDir dir;
    Gaussian g;
    g.p = {7, 8, 9};
    const std::string rec = ply_file({g}).substr(ply_header(1).size());
    // CRLF lines: the data starts after the line feed.
    auto crlf = load_splat_file(dir.write("crlf.ply", ply_header(1, kGaussianProps, "\r\n") + rec), 0);
    ASSERT_TRUE(crlf) << crlf.error();
    // Data taken one byte early, from the line feed itself, would shift every float of the record,
    // so checking the centre is enough.
    EXPECT_EQ(crlf->positions[0], (std::array<float, 3>{7, 8, 9}));
    // "+1" is a count; a double in a later face element and list properties are ignored; unknown
    // vertex properties only widen the record.
    std::vector<std::string> wide = {"f_rest_0"};
    // An unknown property stands before x as well as after the last known one, so x is at byte 4
    // of a 76-byte record. A reader with fixed offsets would take the 99 for x.
    wide.insert(wide.end(), kGaussianProps.begin(), kGaussianProps.end());
    wide.push_back("f_rest_1");
    std::string h = ply_header(1, wide);
    h.replace(h.find("element vertex 1"), 16, "element vertex +1");
    h.insert(h.find("end_header"),
             "element face 3\nproperty double x\nproperty list uchar int vertex_indices\n");
    std::string bytes = h;
    put_floats(bytes, {99});
    bytes += rec;
    // The 98 still belongs to the record, as f_rest_1; the 12 bytes after it lie past the one
    // vertex the header claims.
    put_floats(bytes, {98, 1, 2, 3});  // past the vertex records: ignored
    auto wide_r = load_splat_file(dir.write("wide.ply", bytes), 0);
    ASSERT_TRUE(wide_r) << wide_r.error();
    EXPECT_EQ(wide_r->positions[0], (std::array<float, 3>{7, 8, 9}));
}

TEST(SplatFile, GaussiansWithNumbersNotFiniteAreLeftOutAndCounted) {
    fmtb::TempDir dir;
    const float inf = INFINITY, nan = NAN;
    std::vector<Gaussian> gs(7);
    // Here x holds the gaussian's index, so the positions show which ones survive: 0, and the 7
    // added at the end. Each of the six between has one bad number, in its centre, scale,
    // rotation, colour or opacity, and one is enough to drop it.
    for (int i = 0; i < 7; ++i) gs[i].p = {static_cast<float>(i), 0, 0};
    gs[1].p[1] = nan;
    gs[2].p[2] = -inf;
    gs[3].log_scale[0] = 200;  // e^200 overflows a float
    gs[4].rot[2] = nan;
    gs[5].dc[1] = inf;
    gs[6].opacity = nan;
    gs.push_back(Gaussian{.p = {7, 0, 0}});
    auto r = load_splat_file(dir.write("some.ply", ply_file(gs)), 0);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ(r->file_count, 8u);
    EXPECT_EQ(r->dropped, 6u);
    EXPECT_EQ(r->positions[0], (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(r->positions[1], (std::array<float, 3>{7, 0, 0}));
    EXPECT_EQ(r->colours.size(), 2u);
    EXPECT_EQ(r->covariances.size(), 2u);
    // .splat: a centre or a scale not finite.
    const std::string ok = splat_record({1, 2, 3}, {1, 1, 1}, {1, 2, 3, 4}, {255, 128, 128, 128});
    // The good record lies between two bad ones, so a reader that stopped at the first bad one
    // would return nothing.
    const std::string recs = splat_record({inf, 0, 0}, {1, 1, 1}, {1, 2, 3, 4}, {255, 128, 128, 128}) + ok +
                             splat_record({0, 0, 0}, {1, nan, 1}, {1, 2, 3, 4}, {255, 128, 128, 128});
    auto sp = load_splat_file(dir.write("some.splat", recs), 0);
    ASSERT_TRUE(sp) << sp.error();
    ASSERT_EQ(sp->size(), 1u);
    EXPECT_EQ(sp->dropped, 2u);
    EXPECT_EQ(sp->positions[0], (std::array<float, 3>{1, 2, 3}));
    // Nothing left: refused rather than an empty view.
    const Both none = errors_of(dir.write("none.ply", ply_file({gs[1], gs[3]})));
    EXPECT_EQ(none.fr, "Aucune gaussienne aux valeurs finies dans le fichier.");
    EXPECT_EQ(none.en, "No gaussian with finite values in the file.");
}

TEST(SplatFile, ThinningKeepsEveryKthGaussian) {
    struct Case {
        std::size_t n, budget, stride, kept;
    };
    // The stride is n/budget rounded up, and the count kept is n/stride rounded up. 5,000,001 over
    // 2,500,000 gives stride 3 and 1,666,667 kept, so a single gaussian over twice the budget
    // takes the result well below it. A budget of 0 means no limit, and an empty scene still gets
    // stride 1.
    const Case cases[] = {{5'000'001, 2'500'000, 3, 1'666'667},
                          {5'000'000, 2'500'000, 2, 2'500'000},
                          {10, 0, 1, 10},
                          {10, 4, 3, 4},
                          {10, 100, 1, 10},
                          {0, 5, 1, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(scene3d::splat::thinning_stride(c.n, c.budget), c.stride) << c.n << "/" << c.budget;
        EXPECT_EQ(scene3d::splat::kept_count(c.n, c.stride), c.kept) << c.n << "/" << c.budget;
    }
    fmtb::TempDir dir;
    std::vector<Gaussian> gs(10);
    std::string rec;
    for (int i = 0; i < 10; ++i) {
        gs[i].p = {static_cast<float>(i), 0, 0};
        rec += splat_record({static_cast<float>(i), 0, 0}, {1, 1, 1}, {0, 0, 0, 255}, {255, 128, 128, 128});
    }
    // Both readers get the same ten centres. A budget of 4 gives stride 3, so gaussians 0, 3, 6
    // and 9 remain, while file_count still tells the 10 in the file.
    for (const std::string& name : {std::string("ten.ply"), std::string("ten.splat")}) {
        auto r = load_splat_file(dir.write(name, name.ends_with("ply") ? ply_file(gs) : rec), 4);
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->size(), 4u) << name;
        EXPECT_EQ(r->file_count, 10u);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(r->positions[k][0], 3.0f * k) << name;
    }
}

TEST(SplatCovariance, RotationScaleAndTransform) {
    const std::array<float, 4> q{0.3f, -0.5f, 0.7f, 0.1f};
    const std::array<float, 3> s{0.5f, 2, 3};
    // An unnormalised quaternion gives its normalised form's covariance.
    const float n = std::sqrt(0.09f + 0.25f + 0.49f + 0.01f);
    expect_cov_near(scene3d::splat::gaussian_covariance({q[0] * 7, q[1] * 7, q[2] * 7, q[3] * 7}, s),
                    scene3d::splat::gaussian_covariance({q[0] / n, q[1] / n, q[2] / n, q[3] / n}, s));
    // Unit scales: the identity whatever the rotation (zero rotation included).
    for (auto r : {q, std::array<float, 4>{0, 0, 0, 0}, std::array<float, 4>{0, 1, 0, 0}})
        expect_cov_near(scene3d::splat::gaussian_covariance(r, {1, 1, 1}), {1, 0, 0, 1, 0, 1});
    // Σ(q, s) = R·diag(s²)·Rᵀ: the rotation of q as a matrix, applied by transform_covariance.
    const double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
    // Listed column by column, as transform_covariance takes it. Listed by rows it would be the
    // transpose, which is the opposite rotation, and the comparison below would fail.
    const std::array<double, 9> rot_cols = {
        w * w + x * x - y * y - z * z, 2 * (x * y + w * z),           2 * (x * z - w * y),
        2 * (x * y - w * z),           w * w - x * x + y * y - z * z, 2 * (y * z + w * x),
        2 * (x * z + w * y),           2 * (y * z - w * x),           w * w - x * x - y * y + z * z};
    // The squared scales 0.25, 4 and 9, turned by the matrix, have to match what
    // gaussian_covariance gets from q directly. This ties the two functions to one convention for
    // the quaternion and the matrix.
    expect_cov_near(scene3d::splat::transform_covariance(rot_cols, {0.25f, 0, 0, 4, 0, 9}),
                    scene3d::splat::gaussian_covariance(q, s), 1e-4f);
    // A scale of 2 along x: xx × 4, xy and xz × 2.
    expect_cov_near(
        scene3d::splat::transform_covariance({2, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0.5f, 0.25f, 1, 0.125f, 1}),
        {4, 1, 0.5f, 1, 0.125f, 1});
}

TEST(SplatFile, DamagedFilesGiveAnErrorOrAScene) {
    fmtb::TempDir dir;
    std::vector<Gaussian> gs(5);
    for (int i = 0; i < 5; ++i) gs[i].p = {static_cast<float>(i), 1, 2};
    int loaded = 0, refused = 0;
    // A damaged copy may load or be refused. What is required is that a scene's arrays have equal
    // lengths and that a refusal has a text.
    fmtb::for_each_damaged(ply_file(gs), 7, 60, [&](const std::string& bytes) {
        auto r = load_splat_file(dir.write("d.ply", bytes), 0);
        if (r) {
            ++loaded;
            EXPECT_EQ(r->positions.size(), r->colours.size());
            EXPECT_EQ(r->positions.size(), r->covariances.size());
        } else {
            ++refused;
            EXPECT_FALSE(r.error().empty());
        }
    });
    // Both outcomes have to occur, or one of the branches above would have checked nothing.
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0);
}

TEST(SplatFile, MillionGaussianPlyLoadsWithBoundedMemory) {
    fmtb::TempDir dir;
    const auto path = dir.path / "million.ply";
    constexpr std::size_t n = 1'000'000;
    write_big_ply(path, n);
    const auto file_mib = static_cast<long>(std::filesystem::file_size(path) >> 20);
    EXPECT_EQ(file_mib, 64);  // 68 bytes a gaussian
    // The peak is reset after the file is written, so that writing it doesn't count. The value
    // read next is the base for the growth and has to be taken before the load.
    reset_peak();
    const long before = peak_kib();
    auto r = load_splat_file(path, scene3d::splat::kLoaderBudget);
    const long grown_mib = (peak_kib() - before) >> 10;
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), n);
    // In this file x is i mod 1000 and y is i / 1000, so gaussian 123,456 has 456 and 123.
    EXPECT_EQ(r->positions[123'456], (std::array<float, 3>{456, 123, 0.5f}));
    EXPECT_EQ(r->colours[5][3], 224);  // 255 / (1 + e^−2) = 224.6
    // The file once, the 40 bytes a gaussian of the scene, and little else.
    const long scene_mib = static_cast<long>(n * 40 >> 20);
    // The 40 bytes are 12 for the centre, 24 for the covariance and 4 for the colour, 38 MiB in
    // all, so the limit is 64 + 38 + 24 = 126 MiB. A second copy of the file in memory would
    // exceed it. Sanitizers use extra memory of their own, so the limit isn't checked under them.
    if (!test_support::kSanitized) {
        EXPECT_LE(grown_mib, file_mib + scene_mib + 24) << "peak growth in MiB";
    }
    // Thinned to a quarter, the scene shrinks accordingly.
    auto quarter = load_splat_file(path, n / 4);
    ASSERT_TRUE(quarter);
    EXPECT_EQ(quarter->size(), n / 4);
    // The stride is 4, so the second gaussian kept is number 4 of the file, with x = 4.
    EXPECT_EQ(quarter->positions[1][0], 4.0f);
}

}  // namespace

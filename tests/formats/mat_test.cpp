/*
 * Checks the MAT reader from raw bytes to recording: read_mat_file gives variables with times and
 * values, mat_to_session turns them into a Recording, and open_mat_file and read_mat_zip start
 * from a path. Two stored exports, and a zip around one of them, must give the same channels, so
 * one helper checks them. Smaller files are assembled in memory by `matrix` and `mat_file`, which
 * lets a test choose the shape, the number type or the flaw. Tests that compare error texts set
 * English first.
 */
#include "formats/mat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "format_builders.hpp"
#include "source_paths.hpp"
#include "system/lang.hpp"

namespace {

using sys::Lang;
using sys::ScopedLanguage;

// A file that cannot be opened gives an empty string and no error, so a caller that needs the real
// bytes must check the size, as ScipyFilesPlainAndCompressed does.
std::string fixture(const char* name) {
    std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/tests/fixtures/mat/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pointer leads into r.channels and holds only while that vector is left unchanged. Null when
// no channel has the name; the first match when several share it.
const Channel* find(const Recording& r, std::string_view name) {
    for (const Channel& c : r.channels)
        if (c.name == name) return &c;
    return nullptr;
}

// Both files hold the same variables; the second one compresses each of them.
void check_export(const Recording& r) {
    std::vector<std::string> names;
    for (const Channel& c : r.channels) names.push_back(c.name);
    // Comparing the whole list also fixes the order of the channels and shows that no other
    // variable became one.
    EXPECT_EQ(names, (std::vector<std::string>{"Speed", "Jitter", "Complex", "Single", "Rpm"}));
    const Channel* speed = find(r, "Speed");
    ASSERT_TRUE(speed);
    ASSERT_EQ(speed->values.size(), 1000u);
    EXPECT_EQ((*speed->times)[0], 0.0);
    // 1000 samples 0.01 s apart end at 9.99 s, so sample 100 lies at 1 s, where the value is
    // sin(1.0) × 100.
    EXPECT_NEAR((*speed->times)[999], 9.99, 1e-9);
    EXPECT_NEAR(speed->values[100], std::sin(1.0) * 100.0, 1e-12);
    EXPECT_FALSE(speed->cal);
    const Channel* jitter = find(r, "Jitter");
    EXPECT_EQ(jitter->values, (std::vector<double>{1, 2, 6}));
    EXPECT_EQ(*jitter->times, (std::vector<double>{0.5, 1, 2}));
    EXPECT_EQ(find(r, "Complex")->values[9], 9.0);
    EXPECT_EQ(find(r, "Single")->values[4], 5.5);
    const Channel* rpm = find(r, "Rpm");
    ASSERT_EQ(rpm->values.size(), 100u);
    EXPECT_EQ((*rpm->times)[0], 15.0);
    EXPECT_EQ(rpm->values[99], 990.0);
    // The recording ends with its latest sample: Rpm starts at 15 s, and 99 steps of one second
    // lead to 114 s.
    EXPECT_DOUBLE_EQ(r.time[1], 114.0);
    EXPECT_FALSE(r.epoch_hint_utc);
    EXPECT_TRUE(r.notes.empty());
}

TEST(MatReader, ScipyFilesPlainAndCompressed) {
    for (const char* name : {"export_v5.mat", "export_v7.mat"}) {
        SCOPED_TRACE(name);
        const std::string bytes = fixture(name);
        ASSERT_GT(bytes.size(), 1000u);
        auto vars = formats::mat::read_mat_file(bytes);
        ASSERT_TRUE(vars) << vars.error();
        auto r = formats::mat::mat_to_session("x.mat", std::move(*vars));
        ASSERT_TRUE(r) << r.error();
        check_export(*r);
    }
    const auto path = std::string(VELKOR_SOURCE_DIR) + "/tests/fixtures/mat/export_v7.mat";
    auto r = formats::mat::open_mat_file(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->source, path);
}

TEST(MatReader, MatInsideZip) {
    ScopedLanguage en(Lang::En);
    fmtb::TempDir dir;
    // The good member has its extension in capitals and stands beside a text file and an
    // unreadable .mat. Neither neighbour may add a channel or a note, which check_export would
    // catch.
    const std::string zip = fmtb::make_zip(
        {{"notes.txt", "hello"}, {"Export.MAT", fixture("export_v5.mat"), 8}, {"other.mat", "broken"}});
    const std::string path = dir.write("run.zip", zip);
    auto r = formats::mat::read_mat_zip(path);
    ASSERT_TRUE(r) << r.error();
    check_export(*r);
    EXPECT_EQ(r->source, path);
    EXPECT_EQ(formats::mat::read_mat_zip(dir.write("n.zip", fmtb::make_zip({{"a.txt", "x"}}))).error(),
              "No readable .mat file in this zip.");
    EXPECT_EQ(formats::mat::read_mat_zip(dir.write("bad.zip", "garbage")).error(),
              "No readable .mat file in this zip.");
    // When the only .mat fails, its own error comes through in place of the general one: 50 bytes
    // are fewer than the 128 of a MAT header.
    EXPECT_EQ(
        formats::mat::read_mat_zip(dir.write("m.zip", fmtb::make_zip({{"a.mat", std::string(50, 'x')}})))
            .error(),
        "Truncated MAT file.");
    EXPECT_TRUE(formats::mat::read_mat_zip((dir.path / "none.zip").string())
                    .error()
                    .starts_with("Cannot open file: "));
}

// A miMATRIX element: flags (class), dimensions, name (small form when ≤ 4 bytes), real part.
std::string matrix(std::uint8_t cls, std::vector<std::int32_t> dims, std::string name, std::uint32_t type,
                   std::string data) {
    fmtb::Bytes m;
    // Each part starts on a multiple of 8 bytes: a 7-byte name after its 8-byte tag ends at 15 and
    // is filled up to 16.
    auto pad = [&] { m.ensure((m.size() + 7) / 8 * 8); };
    m.u32(0, 6).u32(4, 8).u8(8, cls);
    std::size_t p = 16;
    m.u32(p, 5).u32(p + 4, static_cast<std::uint32_t>(4 * dims.size()));
    for (std::size_t i = 0; i < dims.size(); ++i) m.put(p + 8 + 4 * i, dims[i]);
    pad();
    p = m.size();
    if (name.size() <= 4) {
        // The small form packs length and type into one word and the text into the next: “Rows”
        // gives 4 << 16 | 1. A shorter name still takes the full 8 bytes.
        m.u32(p, static_cast<std::uint32_t>(name.size() << 16 | 1)).str(p + 4, name);
        m.ensure(p + 8);
    } else {
        m.u32(p, 1).u32(p + 4, static_cast<std::uint32_t>(name.size())).str(p + 8, name);
        pad();
    }
    p = m.size();
    // The tag carries the length before padding, so the filling bytes do not count as samples.
    m.u32(p, type).u32(p + 4, static_cast<std::uint32_t>(data.size())).str(p + 8, data);
    pad();
    fmtb::Bytes e(8);
    // The outer length is taken after the last padding, so the next element in the file starts on
    // a multiple of 8.
    e.u32(0, 14).u32(4, static_cast<std::uint32_t>(m.size()));
    return e.b + m.b;
}

std::string mat_file(const std::vector<std::string>& elements) {
    std::string h(128, ' ');
    h[126] = 'I';
    h[127] = 'M';
    for (const auto& e : elements) h += e;
    return h;
}

std::string doubles(std::vector<double> v) {
    return fmtb::sar_bytes(v);
}

TEST(MatReader, ShapesTypesAndErrors) {
    ScopedLanguage en(Lang::En);
    EXPECT_EQ(formats::mat::read_mat_file(std::string(127, 'x')).error(), "Truncated MAT file.");
    EXPECT_EQ(formats::mat::read_mat_file(mat_file({})).error(), "No usable channel in the MAT file.");
    std::string be = mat_file({});
    be[126] = 'M';
    be[127] = 'I';
    EXPECT_EQ(formats::mat::read_mat_file(be).error(), "Unrecognised MAT file (not little-endian v5).");

    // Values are listed column by column, as MAT stores them: here the rows are 1 2 3 and 10 20
    // 30, and the first row is the time.
    const std::string rows = matrix(6, {2, 3}, "Rows", 9, doubles({1, 10, 2, 20, 3, 30}));
    const std::string sq = matrix(6, {2, 2}, "Square", 9, doubles({1, 2, 5, 6}));
    const std::string i8 = matrix(8, {2, 2}, "SmallInts", 1, std::string("\x01\x02\xFF\xFE", 4));
    // The explicit length 7 keeps the two NULs in the name; the reader must strip them and the
    // leading spaces.
    const std::string pad = matrix(6, {1, 2}, std::string("  Pad\0\0", 7), 9, doubles({4, 5}));
    const std::string i64 = matrix(14, {1, 2}, "I64", 12, std::string(16, '\0'));
    const std::string chr = matrix(4, {1, 2}, "Chr", 4, "a\0b\0");
    const std::string blank = matrix(6, {1, 2}, " \0", 9, doubles({1, 2}));
    // Seven variables go in and four come out: the last three are dropped without failing the
    // file.
    auto vars = formats::mat::read_mat_file(mat_file({rows, sq, i8, pad, i64, chr, blank}));
    ASSERT_TRUE(vars) << vars.error();
    ASSERT_EQ(vars->size(), 4u);
    EXPECT_EQ((*vars)[0].times, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ((*vars)[0].values, (std::vector<double>{10, 20, 30}));
    EXPECT_EQ((*vars)[1].times, (std::vector<double>{1, 2}));  // 2 × 2 splits by columns
    EXPECT_EQ((*vars)[1].values, (std::vector<double>{5, 6}));
    EXPECT_EQ((*vars)[2].values, (std::vector<double>{-1, -2}));
    EXPECT_EQ((*vars)[3].name, "Pad");

    std::vector<formats::mat::MatVariable> nan_first{{"A", {NAN, 1}, {1, 2}}};
    EXPECT_EQ(formats::mat::mat_to_session("x", nan_first).error(),
              "No time-stamped sample in the MAT file.");
    // A damaged element stops the walk, keeping what came before.
    std::string cut = mat_file({rows, sq});
    // Three missing bytes leave Square's data shorter than its tag says, so Rows alone is kept.
    cut.resize(cut.size() - 3);
    EXPECT_EQ(formats::mat::read_mat_file(cut)->size(), 1u);
}

TEST(MatReader, SurvivesDamagedFiles) {
    for (const char* name : {"export_v5.mat", "export_v7.mat"}) {
        const std::string seed = fixture(name);
        // A damaged file may be refused or loaded; what loads must still pair each value with a
        // time.
        fmtb::for_each_damaged(seed, 9, 150, [](const std::string& s) {
            auto vars = formats::mat::read_mat_file(s);
            if (!vars) return;
            for (const auto& v : *vars) EXPECT_EQ(v.times.size(), v.values.size());
            auto r = formats::mat::mat_to_session("f.mat", std::move(*vars));
            if (r) {
                for (const Channel& c : r->channels) EXPECT_EQ(c.values.size(), c.times->size());
            }
        });
    }
}

}  // namespace

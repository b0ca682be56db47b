/*
 * Builds zip archives in memory with make_zip, then reads them back through the central directory,
 * one member at a time, or by walking the local headers alone. Intact archives must give back the
 * exact bytes. Altered ones must give an error or a result that stays within the declared sizes.
 * Error texts are compared in a fixed language, so a ScopedLanguage has to be alive before the
 * call that makes the text.
 */
#include "formats/zip.hpp"

#include <gtest/gtest.h>

#include "format_builders.hpp"
#include "formats/wintax.hpp"
#include "system/lang.hpp"

namespace {

using fmtb::make_zip;
using fmtb::ZipMember;
using sys::Lang;
using sys::ScopedLanguage;

TEST(ZipReader, DirectoryErrorsAndLimits) {
    ScopedLanguage en(Lang::En);
    // An end record without a comment takes 22 bytes, so 21 is the longest input that length alone
    // rules out. The 200 bytes below are long enough and fail in the search for the signature
    // instead.
    EXPECT_EQ(formats::zip::read_central_directory(std::string(21, '\0')).error(),
              "File too short to be a zip.");
    EXPECT_EQ(formats::zip::read_central_directory(std::string(200, 'a')).error(),
              "Invalid zip (end of central directory not found).");
    // 22 bytes holding only an empty end record.
    auto empty = formats::zip::read_central_directory(make_zip({}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    {
        // The inner language holds for this block only. The English text expected at the end of
        // the test relies on the outer one coming back.
        ScopedLanguage fr(Lang::Fr);
        EXPECT_EQ(formats::zip::read_central_directory("PK").error(), "Fichier trop court pour un zip.");
    }
    // A directory header whose name runs past the end.
    std::string z = make_zip({{"abc.txt", "hello"}});
    const std::size_t cd = z.find("PK\x01\x02");
    // Byte 28 of a directory header is the low byte of the name length. 0xFF turns 7 into 255,
    // while the 46-byte header, the name and the 22-byte end record make only 75 bytes.
    z[cd + 28] = static_cast<char>(0xFF);
    EXPECT_EQ(formats::zip::read_central_directory(z).error(), "Truncated zip (central directory).");
}

TEST(ZipReader, EndRecordBehindLongCommentAndFakeSignature) {
    // The comment length is a 16-bit field, so 65,535 is its maximum. The end record then starts
    // 65,557 bytes before the end, the farthest back the search must reach.
    std::string comment(65535, 'c');
    auto dir = formats::zip::read_central_directory(make_zip({{"a.txt", "A"}}, comment));
    ASSERT_TRUE(dir);
    ASSERT_EQ(dir->size(), 1u);
    EXPECT_EQ((*dir)[0].name, "a.txt");

    // A comment that itself holds an empty end record after the real one: the later one wins.
    std::string fake = std::string(10, 'x') + make_zip({});
    auto dir2 = formats::zip::read_central_directory(make_zip({{"a.txt", "A"}}, fake));
    ASSERT_TRUE(dir2);
    EXPECT_TRUE(dir2->empty());
}

TEST(ZipReader, ShortDirectoryKeepsWhatWasRead) {
    std::string z = make_zip({{"1", "a"}, {"2", "b"}, {"3", "c"}}, {}, 10);
    auto dir = formats::zip::read_central_directory(z);
    ASSERT_TRUE(dir);
    // The call succeeds with the three entries that are there instead of reporting an error.
    EXPECT_EQ(dir->size(), 3u);
}

TEST(ZipReader, MembersStoredAndDeflated) {
    std::string big;
    // Gives 124,125 characters of varied text, well past deflate's 32 KB window.
    for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7) + ",";
    // The third value of a member is its compression method: 0 is stored, 8 is deflate, and 12 is
    // one the reader refuses by number.
    const std::string z = make_zip({{"stored.bin", "plain bytes"},
                                    {"deflated.txt", big, 8},
                                    {"empty", ""},
                                    {"extra.txt", "far", 0, 300, 2},
                                    {"weird", "x", 12},
                                    {"Dir\\RunLapHeader.XML", "<x/>"}});
    // The result has two layers: the outer one holds an error, the inner one is empty when no
    // member has that name.
    EXPECT_EQ(formats::zip::open_member(z, "stored.bin").value().value(), "plain bytes");
    EXPECT_EQ(formats::zip::open_member(z, "deflated.txt").value().value(), big);
    EXPECT_EQ(formats::zip::open_member(z, "empty").value().value(), "");
    EXPECT_EQ(formats::zip::open_member(z, "extra.txt").value().value(), "far");
    // Names match by exact case here, and a missing name is a successful call with an empty inner
    // value.
    EXPECT_FALSE(formats::zip::open_member(z, "STORED.BIN").value().has_value());
    {
        ScopedLanguage en(Lang::En);
        EXPECT_EQ(formats::zip::open_member(z, "weird").error(), "Unsupported zip compression method (12).");
    }
    auto dir = formats::zip::read_central_directory(z).value();
    // This lookup ignores case and takes a slash for a backslash, so it finds the member stored as
    // Dir\RunLapHeader.XML.
    EXPECT_EQ(formats::wintax::read_member_any_separator(dir, z, "dir/runlapheader.xml").value(), "<x/>");
    EXPECT_FALSE(formats::wintax::read_member_any_separator(dir, z, "nothing.xml").has_value());
    EXPECT_TRUE(formats::wintax::zip_has_run_lap_header(z));
    EXPECT_FALSE(formats::wintax::zip_has_run_lap_header("not a zip"));
}

TEST(ZipReader, BombAndBrokenStreamsAreRefused) {
    ScopedLanguage en(Lang::En);
    // 4 MB of zeros declared as 1000 bytes: inflation stops at the declared size.
    const std::string zeros(4 << 20, '\0');
    const std::string bomb = make_zip({{"bomb", zeros, 8, 0, 0, 1000}});
    auto r = formats::zip::open_member(bomb, "bomb");
    ASSERT_FALSE(r);
    // Only the start of the text is fixed; what follows the member's name is left open.
    EXPECT_TRUE(r.error().starts_with("Failed to inflate “bomb”: ")) << r.error();

    // Deflated bytes flipped into garbage.
    std::string z = make_zip({{"data", std::string(5000, 'q'), 8}});
    const std::size_t at = z.find("data") + 4;
    // The first match of the name lies in the local header, and the compressed bytes follow it. A
    // first byte of 0xFF announces block type 3, which deflate reserves, so the stream is already
    // invalid at its first block.
    for (std::size_t i = at; i < at + 10; ++i) z[i] = static_cast<char>(0xFF);
    auto bad = formats::zip::open_member(z, "data");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Failed to inflate “data”: ")) << bad.error();

    // Local header moved away.
    std::string moved = make_zip({{"m", "abc"}});
    // The first local header starts at byte 0. The directory stays intact, so the member is still
    // found and the failure comes from its local header.
    moved[0] = 'X';
    EXPECT_EQ(formats::zip::open_member(moved, "m").error(), "Corrupt zip (local header of “m”).");
}

TEST(ZipReader, SurvivesDamagedArchives) {
    const std::string seed =
        make_zip({{"a.txt", "alpha"}, {"b.bin", std::string(3000, 'b'), 8}, {"c", "gamma"}});
    fmtb::for_each_damaged(seed, 7, 300, [](const std::string& s) {
        auto dir = formats::zip::read_central_directory(s);
        // A refused directory is a valid outcome for a damaged copy; the test is about the calls
        // returning and the sizes below.
        if (!dir) return;
        for (const auto& e : *dir) {
            auto m = formats::zip::read_member(s, e);
            if (m) {
                // Damage can change either size field, so the larger of the two is the bound,
                // whether the member is stored or deflated.
                EXPECT_LE(m->size(), std::max<std::size_t>(e.uncompressed_size, e.compressed_size));
            }
        }
    });
}

}  // namespace

namespace {

TEST(ZipReader, CopyCutBeforeItsDirectoryGivesItsWholeMembers) {
    // Stored, deflated and stored again, the last two with their sizes in a descriptor after the
    // data; the stored one holds a descriptor's signature that is not its end.
    std::vector<ZipMember> members = {{"plain.txt", std::string(3000, 'p')},
                                      {"packed.bin", std::string(40000, 'q') + "tail", 8},
                                      {"fake.bin", "ab PK\x07\x08 xxxxxxxxxxxxxxxx cd", 0}};
    members[1].descriptor = members[2].descriptor = true;
    // Where each member ends: where the directory of the archive of the members up to it begins.
    std::vector<std::size_t> ends;
    for (std::size_t k = 1; k <= members.size(); ++k) {
        const std::string part = make_zip({members.begin(), members.begin() + static_cast<long>(k)});
        // Without a comment, the directory's offset is at bytes 16 to 19 of the 22-byte end
        // record, so its low bytes are 6 and 5 from the end. Two are enough while the members take
        // less than 64 KB: 3039 is read as 0xDF | 0x0B << 8.
        ends.push_back(static_cast<unsigned char>(part[part.size() - 6]) |
                       static_cast<std::size_t>(static_cast<unsigned char>(part[part.size() - 5])) << 8);
    }
    const std::string whole = make_zip(members);
    // The cuts fall one byte short of each end and exactly on it, then 10 bytes into the second
    // member's header and 30 bytes into the directory.
    for (std::size_t cut :
         {ends[0] - 1, ends[0], ends[0] + 10, ends[1] - 1, ends[1], ends[2] - 1, ends[2], ends[2] + 30}) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
        const std::string copy = whole.substr(0, cut);
        std::vector<formats::zip::ZipEntry> got;
        auto end = formats::zip::for_each_local_entry(copy, [&](formats::zip::ZipEntry&& e) {
            got.push_back(std::move(e));
            return true;
        });
        ASSERT_TRUE(end) << end.error();
        // Counts the members that end at or before the cut: a cut at ends[1] - 1 gives 1, a cut at
        // ends[1] gives 2.
        std::size_t held = 0;
        while (held < ends.size() && ends[held] <= cut) ++held;
        ASSERT_EQ(got.size(), held);
        for (std::size_t k = 0; k < held; ++k) {
            EXPECT_EQ(got[k].name, members[k].name);
            auto data = formats::zip::read_member(copy, got[k]);
            ASSERT_TRUE(data) << data.error();
            EXPECT_EQ(*data, members[k].data);
        }
        // Cut inside the directory: every member whole, nothing cut.
        EXPECT_EQ(end->cut, cut <= ends[2]);
        // The cut member's name is expected only once its header is surely complete: 30 fixed
        // bytes plus at most 10 of name make 40. At ends[0] + 10 the name is not there yet, so it
        // is not checked.
        const bool inside = held < ends.size() && cut > (held == 0 ? 0 : ends[held - 1]) + 40;
        if (inside) {
            EXPECT_EQ(end->cut_member, members[held].name);
        }
    }
}

}  // namespace

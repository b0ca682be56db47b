// gzip and Compact RINEX restored to RINEX observation text.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "format_builders.hpp"
#include "gnss/rinex.hpp"
#include "support/scene_files.hpp"
#include "system/lang.hpp"

namespace {

using gnss::rinex::CrxDiffState;
using sys::Lang;
using sys::ScopedLanguage;

// Pads the content to 60 columns, because the label of a header line is read from there.
std::string header(std::string_view content, std::string_view label) {
    return fmt::format("{:<60}{}\n", content, label);
}

const std::string kV1Head = header("1.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE") +
                            header("RNX2CRX ver.4.0.7", "CRINEX PROG / DATE");
const std::string kV3Head = header("3.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE") +
                            header("RNX2CRX ver.4.0.7", "CRINEX PROG / DATE");

// The seven codes are listed whatever count is given, so a test can declare fewer types than are
// named, or none at all.
std::string v1_header(int types) {
    return header("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
           header(fmt::format("{:6}    C1    P2    L1    L2    S1    S2    D1", types),
                  "# / TYPES OF OBSERV") +
           header("", "END OF HEADER");
}

// Each converter takes one version only and names the other in its error. A first line without a
// readable version counts as v0, and a type count of zero gives the same error as a blank one.
TEST(GnssCrx, OpeningErrorsInBothLanguages) {
    struct Case {
        std::string text;
        bool v1;
        const char* fr;
        const char* en;
    };
    const std::vector<Case> cases = {
        {"", true, "CRINEX vide.", "Empty CRINEX."},
        {"", false, "CRINEX vide.", "Empty CRINEX."},
        {"hello\n", true, "Pas un fichier Compact RINEX.", "Not a Compact RINEX file."},
        {kV3Head, true, "Compact RINEX v3 non géré ici (v1 attendu).",
         "Compact RINEX v3 unsupported here (v1 expected)."},
        {kV1Head, false, "Compact RINEX v1 non géré (v3 attendu).",
         "Compact RINEX v1 unsupported (v3 expected)."},
        {"abcdCOMPACT RINEX\n", false, "Compact RINEX v0 non géré (v3 attendu).",
         "Compact RINEX v0 unsupported (v3 expected)."},
        {kV1Head + v1_header(0), true, "En-tête RINEX v2 sans « # / TYPES OF OBSERV ».",
         "RINEX v2 header without “# / TYPES OF OBSERV”."},
        {kV1Head + header("", "# / TYPES OF OBSERV"), true, "En-tête RINEX v2 sans « # / TYPES OF OBSERV ».",
         "RINEX v2 header without “# / TYPES OF OBSERV”."},
    };
    // Each case runs in both languages because the error is a plain string, made in the language
    // set at the time of the call.
    for (const Case& c : cases) {
        for (const Lang lang : {Lang::Fr, Lang::En}) {
            ScopedLanguage l(lang);
            const auto r = c.v1 ? gnss::rinex::crx1_to_rinex2(c.text) : gnss::rinex::crx3_to_rinex3(c.text);
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error(), lang == Lang::En ? c.en : c.fr) << c.text;
        }
    }
}

TEST(GnssCrx, DecodeNumberChains) {
    CrxDiffState s;
    EXPECT_EQ(gnss::rinex::crx_decode_number(s, "5"), std::nullopt);  // never initialised
    std::vector<std::optional<std::int64_t>> got;
    // The order is 3 but builds up one step per value. 5 is a first difference, giving 105; 1 is a
    // second one, so the step becomes 6 and gives 111; 0 is a third one, step 7, 118; 2 raises the
    // second difference to 3 and the step to 10, giving 128.
    for (const char* f : {"3&100", "5", "1", "0", "2"}) got.push_back(gnss::rinex::crx_decode_number(s, f));
    EXPECT_EQ(got, (std::vector<std::optional<std::int64_t>>{100, 105, 111, 118, 128}));

    struct Order {
        const char* field;
        unsigned order;
    };
    // The order is held between 1 and 9, so 0 becomes 1 and 15 becomes 9. A missing or unreadable
    // order falls back to 3, and spaces around either part are ignored.
    for (const Order o :
         {Order{"&7", 3}, Order{"0&7", 1}, Order{"15&7", 9}, Order{"x&7", 3}, Order{" 2 & 7 ", 2}}) {
        CrxDiffState t;
        EXPECT_EQ(gnss::rinex::crx_decode_number(t, o.field), 7) << o.field;
        EXPECT_EQ(t.order, o.order) << o.field;
        EXPECT_EQ(t.diffs.size(), o.order + 1);
    }
    // A bad initial value or difference leaves the chain as it was.
    CrxDiffState u;
    ASSERT_EQ(gnss::rinex::crx_decode_number(u, "1&10"), 10);
    EXPECT_EQ(gnss::rinex::crx_decode_number(u, "3&"), std::nullopt);
    EXPECT_EQ(gnss::rinex::crx_decode_number(u, "3&abc"), std::nullopt);
    EXPECT_EQ(gnss::rinex::crx_decode_number(u, "1x"), std::nullopt);
    EXPECT_EQ(gnss::rinex::crx_decode_number(u, "+"), std::nullopt);
    EXPECT_EQ(gnss::rinex::crx_decode_number(u, "   "), std::nullopt);
    // 10 - 4 = 6 shows that none of the five bad fields above touched the chain, not even those
    // that looked like a new start.
    EXPECT_EQ(gnss::rinex::crx_decode_number(u, "-4"), 6);
    // Sums wrap in two's complement.
    CrxDiffState w;
    ASSERT_EQ(gnss::rinex::crx_decode_number(w, "1&9223372036854775807"), INT64_MAX);
    EXPECT_EQ(gnss::rinex::crx_decode_number(w, "1"), INT64_MIN);
}

TEST(GnssCrx, TextDifferences) {
    // Position by position: a space keeps A and C, x replaces B, "&" blanks D, and E lies past the
    // end of the difference and stays.
    EXPECT_EQ(gnss::rinex::crx_update_text_line("ABCDE", " x &"), "AxC E");
    // A difference longer than the line extends it, with blanks in the gap.
    EXPECT_EQ(gnss::rinex::crx_update_text_line("AB", "   z"), "AB z");
    EXPECT_EQ(gnss::rinex::crx_update_text_line("ABC", ""), "ABC");
    EXPECT_EQ(gnss::rinex::crx_update_text_line("é1", " 2"), "é2");  // characters, not bytes
}

// These sizes are chosen so that both kinds of record overflow: 14 identifiers pass the 12 of an
// epoch line, and 7 types pass the 5 values of a data line.
TEST(GnssCrx, Version1EpochLayoutAndValues) {
    // 14 satellites, 7 types: 12 identifiers on the first line, 2 on a continuation.
    std::string ids;
    for (int i = 1; i <= 14; ++i) ids += fmt::format("G{:02}", i);
    std::string text = kV1Head + v1_header(7);
    text += "&24  2 14  0  0  0.0000000  0 14" + ids + "\n";
    text += "\n";  // clock offset
    // Fields are split at single spaces, so the four in a row after "3&5" stand for three missing
    // types and the last value belongs to the seventh. The other satellites have no values, yet
    // each still takes its line.
    for (int i = 1; i <= 14; ++i) text += i == 1 ? "3&100 3&-5 3&5    3&1\n" : "\n";
    // Second epoch: a text difference of the seconds, one difference on the first satellite.
    text += "                 3\n\n5 1 0    1\n";
    for (int i = 2; i <= 14; ++i) text += "\n";
    const auto r = gnss::rinex::crx1_to_rinex2(text);
    ASSERT_TRUE(r) << r.error();
    const std::string head = v1_header(7);
    ASSERT_EQ(r->substr(0, head.size()), head);  // the first two lines are not copied
    std::string want = " 24  2 14  0  0  0.0000000  0 14G01G02G03G04G05G06G07G08G09G10G11G12\n" +
                       std::string(32, ' ') + "G13G14\n";
    // The seventh value is the second field of the second line: 16 columns of empty field, then
    // the number right-aligned in 14, so its last digit is the 30th character.
    want += "         0.100          -0.005           0.005\n" + std::string(25, ' ') + "0.001\n";
    // Seven types take two lines per satellite, so one without values still leaves two empty
    // lines.
    for (int i = 2; i <= 14; ++i) want += "\n\n";
    want += " 24  2 14  0  0  3.0000000  0 14G01G02G03G04G05G06G07G08G09G10G11G12\n" + std::string(32, ' ') +
            "G13G14\n";
    want += "         0.105          -0.004           0.005\n" + std::string(25, ' ') + "0.002\n";
    for (int i = 2; i <= 14; ++i) want += "\n\n";
    EXPECT_EQ(r->substr(head.size()), want);
}

TEST(GnssCrx, Version1SpecialEventsAndEmptyEpochs) {
    std::string text = kV1Head + v1_header(2);
    text += "&24  2 14  0  0  0.0000000  0  0\n\n";       // count 0: nothing written
    // The clock line follows the epoch line even for an event. It has to be consumed before the
    // two records are copied, or it would be taken for the first of them.
    text += "&24  2 14  0  0 30.0000000  4  2\nclock\n";  // event: two lines copied
    text += "     COMMENT ONE                                            COMMENT\n";
    text += "     COMMENT TWO                                            COMMENT\n";
    // An event of count 0 still writes its epoch line, with the "&" turned into a blank, unlike
    // the normal epoch of count 0 at the start, which leaves no trace.
    text += "&short line\n\n";  // shorter than 29 bytes: a special event of count 0
    const auto r = gnss::rinex::crx1_to_rinex2(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->substr(v1_header(2).size()),
              " 24  2 14  0  0 30.0000000  4  2\n"
              "     COMMENT ONE                                            COMMENT\n"
              "     COMMENT TWO                                            COMMENT\n"
              " short line\n");
}

TEST(GnssCrx, Version3SatellitesSystemsAndLineEnds) {
    const std::string rinex_header =
        header("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
        header("G    3 C1C C2W L1C", "SYS / # / OBS TYPES") + header("E    1 C1C", "SYS / # / OBS TYPES") +
        header("", "END OF HEADER");
    std::string text = kV3Head + rinex_header;
    // The satellite list sits at the end of the compact epoch line only. The restored line is cut
    // before it, and each identifier opens its own data line instead.
    text += "> 2024 02 14 00 00  0.0000000  0  3      G05E11R02\n\n";
    text += "3&20000000123  3&-7\n";  // second type blank, the rest follows
    text += "1&1 junk after the fields\n";
    text += "3&9\n";  // a system without types: identifier alone, the line still consumed
    text += "> 2024 02 14 00 00 30.0000000     1      G05\n\n";  // blank flag: a normal epoch
    // 5 is a difference for the second type, which was blank in the first epoch and so has no
    // chain to add to: it stays blank. The others give 20000000123 + 1 and -7 + 2.
    text += "1 5 2\n";
    const auto lf = gnss::rinex::crx3_to_rinex3(text);
    ASSERT_TRUE(lf) << lf.error();
    EXPECT_EQ(lf->substr(rinex_header.size()),
              "> 2024 02 14 00 00  0.0000000  0  3\n"
              "G05  20000000.123                          -0.007\n"
              "E11         0.001\n"
              "R02\n"
              "> 2024 02 14 00 00 30.0000000     1\n"
              "G05  20000000.124                          -0.005\n");
    // Every line end becomes CR LF, and the result must equal the one from plain LF, so no CR may
    // reach the values or the identifiers.
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(gnss::rinex::crx3_to_rinex3(crlf), lf);
}

TEST(GnssCrx, Version3WithoutTypeLinesAndCutInput) {
    const std::string rinex_header =
        header("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
        header("", "END OF HEADER");
    // The epoch announces two satellites but only one data line follows. Both identifiers are
    // still written, without values because the header declares no types.
    const auto r = gnss::rinex::crx3_to_rinex3(kV3Head + rinex_header +
                                               "> 2024 02 14 00 00  0.0000000  0  2      G01G02\n\n3&5\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->substr(rinex_header.size()), "> 2024 02 14 00 00  0.0000000  0  2\nG01\nG02\n");
    // An event record whose copy runs out stops quietly.
    const auto cut =
        gnss::rinex::crx3_to_rinex3(kV3Head + rinex_header + "> 2024 02 14 00 00  0.0000000  4  5\n\nONE\n");
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(cut->substr(rinex_header.size()), "> 2024 02 14 00 00  0.0000000  4  5\nONE\n");
}

TEST(GnssCrx, GunzipMembersErrorsAndCap) {
    const std::string a = fmtb::gzip("hello "), b = fmtb::gzip("world");
    // gzip allows several members one after the other; the output is their contents joined in
    // order.
    const std::string both = a + b;
    const auto r =
        gnss::rinex::gunzip(std::span(reinterpret_cast<const std::uint8_t*>(both.data()), both.size()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(std::string(r->begin(), r->end()), "hello world");

    const std::string junk = "not gzip at all";
    const auto bad =
        gnss::rinex::gunzip(std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("gzip : ")) << bad.error();
    // The prefix "gzip : " is 7 characters long, so this asks for some explanation after it.
    EXPECT_GT(bad.error().size(), 7u);

    // The trailer is 8 bytes, a checksum and a length. Cutting 4 removes the length only: the data
    // is complete, and the file is refused all the same.
    const std::string cut = a.substr(0, a.size() - 4);
    EXPECT_FALSE(
        gnss::rinex::gunzip(std::span(reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size())));

    const std::string big = fmtb::gzip(std::string(100000, 'x'));
    const auto capped =
        gnss::rinex::gunzip(std::span(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()), 50000);
    ASSERT_FALSE(capped);
    EXPECT_TRUE(capped.error().starts_with("gzip : ")) << capped.error();
    // Exactly the cap is taken.
    const auto at_cap =
        gnss::rinex::gunzip(std::span(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()), 100000);
    ASSERT_TRUE(at_cap) << at_cap.error();
    EXPECT_EQ(*at_cap, std::string(100000, 'x'));

    // A trailer announcing 2 GiB refuses nothing by itself (a cut file ends in bytes that are no
    // trailer): the stream decodes, and the length check of the decoder fails.
    sys::ScopedLanguage l(sys::Lang::En);
    std::string lying = big;
    const std::uint32_t two_gib = 0x80000000u;
    // The length is stored low byte first in the last four bytes, so they become 00 00 00 80.
    for (int k = 0; k < 4; ++k) lying[lying.size() - 4 + k] = static_cast<char>((two_gib >> (8 * k)) & 0xFF);
    const auto refused =
        gnss::rinex::gunzip(std::span(reinterpret_cast<const std::uint8_t*>(lying.data()), lying.size()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "gzip : incorrect length check");
}

// The span only borrows the string's bytes, so the string must live for as long as the span is in
// use.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// A file cut anywhere inside its stream is said to be cut, at once, whatever its last four bytes
// would announce as a length.
TEST(GnssCrx, GunzipCutFileIsTruncated) {
    std::string text;
    // Changing numbers over 40000 lines of 34 characters, about 1.36 MB, leave a compressed stream
    // long enough for the cut points below to fall at quite different places in it.
    for (int i = 0; i < 40000; ++i)
        text += fmt::format("G{:02} {:14.3f} {:14.3f}\n", i % 32, i * 1.37e3, i * -7.1e2);
    const std::string gz = fmtb::gzip(text);
    for (const double part : {0.3, 0.5, 0.7, 0.9, 0.999}) {
        SCOPED_TRACE(part);
        const std::string cut = gz.substr(0, static_cast<std::size_t>(static_cast<double>(gz.size()) * part));
        {
            sys::ScopedLanguage en(sys::Lang::En);
            EXPECT_EQ(gnss::rinex::gunzip(bytes_of(cut)).error(), "Truncated gzip file.");
        }
        sys::ScopedLanguage fr(sys::Lang::Fr);
        EXPECT_EQ(gnss::rinex::gunzip(bytes_of(cut)).error(), "Fichier gzip tronqué.");
    }
    // The whole file still reads, and a file cut inside its trailer is cut too.
    EXPECT_EQ(gnss::rinex::gunzip(bytes_of(gz)).value(), text);
    // Three bytes short of the end lies inside the 8-byte trailer.
    sys::ScopedLanguage en(sys::Lang::En);
    EXPECT_EQ(gnss::rinex::gunzip(bytes_of(gz.substr(0, gz.size() - 3))).error(), "Truncated gzip file.");
}

// A bomb within the cap (a thousand members of a mebibyte of zeros each) stops when its caller
// cancels, and at the caller's bound.
TEST(GnssCrx, GunzipBombIsCancelledOrBounded) {
    sys::ScopedLanguage en(sys::Lang::En);
    const std::string member = fmtb::gzip(std::string(std::size_t{1} << 20, '\0'));
    std::string bomb;
    for (int i = 0; i < 1000; ++i) bomb += member;
    // Keeps the premise honest: 1000 MiB of output must come from less than 4 MiB of input, which
    // is what lets so small a file run for so long.
    ASSERT_LT(bomb.size(), std::size_t{4} << 20);

    // With the flag already set the call has to give up instead of decoding the whole bomb.
    std::atomic<bool> cancel = true;
    EXPECT_EQ(gnss::rinex::gunzip(bytes_of(bomb), gnss::rinex::kMaxGunzipBytes, &cancel).error(),
              "Cancelled.");
    cancel = false;
    std::expected<std::string, std::string> late;
    std::thread worker(
        [&] { late = gnss::rinex::gunzip(bytes_of(bomb), gnss::rinex::kMaxGunzipBytes, &cancel); });
    // The pause lets the worker get into the decoding, so that this time the flag changes while it
    // runs. It is atomic because both threads use it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel = true;
    // late is written by the worker and may be read only after the join.
    worker.join();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "Cancelled.");

    // The caller's own bound replaces the default one, and the message states it in bytes:
    // 67108864.
    EXPECT_EQ(gnss::rinex::gunzip(bytes_of(bomb), std::size_t{64} << 20).error(),
              fmt::format("gzip : decompressed > {}", std::size_t{64} << 20));
}

// Under a cap of 48 MiB: a bomb of four times the cap is refused before its output is kept, and
// a file of two members just within the cap is held once, at its size. The peaks are the growth
// of the process's resident peak during the call.
TEST(GnssCrx, GunzipHoldsItsOutputOnceWithinTheCap) {
    sys::ScopedLanguage en(sys::Lang::En);
    constexpr std::size_t kCap = std::size_t{48} << 20, kMiB = std::size_t{1} << 20;
    const std::string bomb = fmtb::gzip(std::string(4 * kCap, '\0'));
    const std::string two = fmtb::gzip(std::string(40 * kMiB, 'a')) + fmtb::gzip(std::string(6 * kMiB, 'b'));
    const auto peak_mib = [&](const std::string& gz, std::expected<std::string, std::string>& out) {
        // Memory freed by earlier work could otherwise be reused without raising the peak and hide
        // what the call takes. It is handed back to the system first, then the peak is reset and
        // read as the base.
        malloc_trim(0);
        scene_files::reset_peak();
        const long base = scene_files::peak_kib();
        out = gnss::rinex::gunzip(bytes_of(gz), kCap);
        return static_cast<double>(scene_files::peak_kib() - base) / 1024.0;
    };
    std::expected<std::string, std::string> refused, whole;
    const double bomb_peak = peak_mib(bomb, refused);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), fmt::format("gzip : decompressed > {}", kCap));
    // Drops the first result so that nothing of it is held while the second call is measured.
    refused = {};
    const double whole_peak = peak_mib(two, whole);
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_EQ(whole->size(), 46 * kMiB);
    // The first b right after 40 MiB of a shows that the second member was appended where the
    // first one ended.
    EXPECT_EQ(whole->find('b'), 40 * kMiB);
    RecordProperty("bomb_peak_mib", fmt::format("{:.1f}", bomb_peak));
    RecordProperty("two_members_peak_mib", fmt::format("{:.1f}", whole_peak));
    EXPECT_LE(bomb_peak, 48 * 1.1) << "bomb";
    // Ten percent is left for buffers, a limit of 50.6 MiB. Holding the 46 MiB output twice, even
    // for a moment while a buffer grows, would reach about 92 MiB and fail.
    EXPECT_LE(whole_peak, 46 * 1.1) << "two members";
}

}  // namespace

// A count of types beyond the types the header lists is held to the list: each type costs a
// 16-byte field on every satellite, so a six-digit count would turn a few bytes into megabytes.
TEST(GnssCrx, DeclaredTypeCountHeldToTheListedTypes) {
    const std::string v1_head =
        header("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
        header("999999    C1    L1", "# / TYPES OF OBSERV") + header("", "END OF HEADER");
    // Two types are listed, so the satellite gets a single data line. Taking the count of 999999
    // at its word would give it 200000 lines, five values to each.
    const auto v1 = gnss::rinex::crx1_to_rinex2(kV1Head + v1_head +
                                                "&24  2 14  0  0  0.0000000  0  1G01\n\n3&100 3&-5\n");
    ASSERT_TRUE(v1) << v1.error();
    EXPECT_EQ(v1->substr(v1_head.size()),
              " 24  2 14  0  0  0.0000000  0  1G01\n         0.100          -0.005\n");

    const std::string v3_head = header("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
                                header("G  999 C1C L1C", "SYS / # / OBS TYPES") + header("", "END OF HEADER");
    // Version 3 keeps all the types of a satellite on one line, so here an unchecked count would
    // show as a very wide line of 999 fields.
    const auto v3 = gnss::rinex::crx3_to_rinex3(
        kV3Head + v3_head + "> 2024 02 14 00 00  0.0000000  0  1      G05\n\n3&100 3&-5\n");
    ASSERT_TRUE(v3) << v3.error();
    EXPECT_EQ(v3->substr(v3_head.size()),
              "> 2024 02 14 00 00  0.0000000  0  1\nG05         0.100          -0.005\n");
}

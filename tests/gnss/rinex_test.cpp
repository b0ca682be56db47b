// The RINEX observation and navigation readers.
#include "gnss/rinex.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "gnss/gnss_fixture.hpp"
#include "gnss/observations.hpp"
#include "system/lang.hpp"

namespace {

using gnss_test::header_line;
using sys::Lang;
using sys::ScopedLanguage;

// Finite bounds far beyond any date, so a test that passes −kAll and kAll loses no epoch to the
// time window.
constexpr double kAll = 1e300;

// RINEX 2 fits nine types on a header line. A longer list goes on in `more`, a second line under
// the same label with its count left blank, as the 11-type test needs. The count at the start of
// `types` covers both lines.
std::string v2_header(std::string_view types, std::string_view more = {}) {
    return header_line("     2.11           OBSERVATION DATA    M (MIXED)", "RINEX VERSION / TYPE") +
           header_line(types, "# / TYPES OF OBSERV") +
           (more.empty() ? std::string() : header_line(more, "# / TYPES OF OBSERV")) +
           header_line("", "END OF HEADER");
}

// The GLONASS line comes first and always offers C1C, so a reader that mixed up the systems would
// find a C1 code even when `gps_types` has none. The case with only L1C and C2W for GPS depends on
// this.
std::string v3_header(std::string_view gps_types) {
    return header_line("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
           header_line("R    2 C1C C2C", "SYS / # / OBS TYPES") +
           header_line(gps_types, "SYS / # / OBS TYPES") + header_line("", "END OF HEADER");
}

// One observation field is 16 characters: the value on 14 with three decimals, then two flag
// columns left blank. Zero stands for a missing observation and gives 16 spaces, which keeps the
// fields after it in their columns.
std::string obs(double v) {
    return v == 0 ? std::string(16, ' ') : fmt::format("{:14.3f}  ", v);
}

// Each text must fail with the exact message in both languages. The cases go from bytes that are
// no RINEX, through headers without a usable code, to broken epoch lines.
TEST(GnssObservations, HeaderErrorsInBothLanguages) {
    struct Case {
        std::string text;
        const char* fr;
        const char* en;
    };
    // Bytes that are no RINEX at all: nothing, binary, one endless line.
    std::string binary;
    // 37 is odd, so the sequence runs through all 256 byte values before it repeats: 16 rounds in
    // 4096 bytes. NUL, line feeds and bytes above 127 all occur.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
    const char* not_rinex_fr = "pas un fichier RINEX d'observation";
    const char* not_rinex_en = "not a RINEX observation file";
    // A header without a version line gets the v2 message, so a missing version is handled as
    // version 2. The navigation header has neither types nor an end line, yet its file type is
    // what gets reported. Epoch fields are read from left to right and the first missing one is
    // named: a line that stops after the day fails on the hour, and a bare ">" on the year.
    const std::vector<Case> cases = {
        {"", not_rinex_fr, not_rinex_en},
        {binary, not_rinex_fr, not_rinex_en},
        {std::string(10 << 20, 'x'), not_rinex_fr, not_rinex_en},
        {header_line("", "END OF HEADER"), "Aucun code C1/P1 dans l'en-tête RINEX v2.",
         "No C1/P1 code in the RINEX v2 header."},
        {header_line("     3.04           N: GNSS NAV DATA", "RINEX VERSION / TYPE"),
         "Fichier RINEX de type « N » (observations attendues).",
         "RINEX file of type “N” (observations expected)."},
        {v2_header("     2    L1    L2"), "Aucun code C1/P1 dans l'en-tête RINEX v2.",
         "No C1/P1 code in the RINEX v2 header."},
        {v3_header("G    2 L1C C2W"), "Aucun code C1 GPS dans l'en-tête RINEX.",
         "No GPS C1 code in the RINEX header."},
        {v3_header("G    1 C1C") + "> 2024 02 14\n", "époque : heure", "epoch: hour"},
        {v3_header("G    1 C1C") + ">\n", "époque : année", "epoch: year"},
        {v3_header("G    1 C1C") + "> 2024 02 14 00 00 x\n", "époque : seconde", "epoch: second"},
        {v3_header("G    1 C1C") + "> 2024 02 30 00 00  0.0  4  1\nX\n", "époque : date invalide",
         "epoch: invalid date"},
    };
    for (const Case& c : cases) {
        for (const Lang lang : {Lang::Fr, Lang::En}) {
            ScopedLanguage l(lang);
            // The read must run inside the language scope, because the error is compared as
            // finished text.
            const auto r = gnss::rinex::read_observations(c.text, -kAll, kAll);
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error(), lang == Lang::En ? c.en : c.fr);
        }
    }
    ScopedLanguage l(Lang::En);
    // The message for an impossible date is also available by itself and must match what the
    // reader gives for 30 February above.
    EXPECT_EQ(gnss::rinex::invalid_date_error(), "epoch: invalid date");
}

// One v2 epoch of 25 satellites is built by hand, followed by events and an epoch outside the
// window. Only the first epoch may come back, with every GPS satellite that has a usable first
// code.
TEST(GnssObservations, Rinex2CodesContinuationsEventsAndWindow) {
    // 11 types: 3 lines per satellite; P1 preferred over C1 per satellite.
    std::string text =
        v2_header("    11    C1    L1    L2    P2    P1    S1    S2    D1    D2", "          C2    L5");
    // Every identifier must be exactly three characters, since the list is cut by position below.
    // Numbers 3, 4 and 5 try a GLONASS satellite, a blank system letter and a number padded with a
    // space.
    std::string ids;
    for (int i = 1; i <= 25; ++i)
        ids += i == 3 ? "R03" : i == 4 ? " 4 " : i == 5 ? "G 5" : fmt::format("G{:02}", i);
    // An epoch line holds 12 identifiers, hence 36 characters, after 32 columns of date, flag and
    // count. The 25 satellites therefore take three lines of 12, 12 and 1, and the continuation
    // lines are indented by the same 32 columns.
    text += " 24  2 14 10  0  0.0000000  0 25" + ids.substr(0, 36) + "\n";
    text += std::string(32, ' ') + ids.substr(36, 36) + "\n";
    text += std::string(32, ' ') + ids.substr(72) + "\n";
    for (int i = 1; i <= 25; ++i) {
        // The hundreds tell the code and the units the satellite: 20000105 would be P1 of
        // satellite 5. A wrong column or a wrong fallback then shows in the value itself.
        // Satellite 2 has no P1 and satellite 7 no P2.
        const double c1 = 20000000.0 + i, p1 = i == 2 ? 0.0 : 20000100.0 + i,
                     p2 = i == 7 ? 0.0 : 20000200.0 + i;
        // The two empty lines still belong to this satellite. Without them the reader would take
        // the lines of satellite 7 as the rest of satellite 6.
        if (i == 6) {  // neither P1 nor C1: left out
            text += obs(0) + obs(1.0) + obs(2.0) + obs(p2) + "\n\n\n";
            continue;
        }
        // The fields follow the header order, C1 L1 L2 P2 P1, five to a line. C2 is the tenth
        // type, so it closes the second line, and L5 stands alone on the third.
        text += obs(c1) + obs(1.0) + obs(2.0) + obs(p2) + obs(p1) + "\n";
        text += obs(0) + obs(0) + obs(0) + obs(0) + (i == 7 ? obs(20000300.0) : obs(0)) + "\n";
        text += obs(0) + "\n";
    }
    // An event with a blank flag, then one with flag 4: their counted lines are skipped.
    text += " 24  2 14 10  0 15.0000000     2\nONE\nTWO\n";
    // The line counted by the flag 4 event looks like an epoch at 25 s, inside the window, so only
    // honouring the count keeps it from being read as one.
    text += " 24  2 14 10  0 20.0000000  4  1\n 24  2 14 10  0 25.0000000  0  1G01\n";
    // An out-of-window epoch, and a year of 79 (2079) and short seconds.
    text += " 24  2 14 11  0  0.0000000  0  1G01\n" + obs(1) + obs(0) + obs(0) + obs(0) + obs(2) + "\n\n\n";
    const double t0 = gnss_test::seconds_of(2024, 2, 14, 10);
    // The window of 60 s from t0 shuts out the epoch at 11:00, an hour later.
    const auto r = gnss::rinex::read_observations(text, t0, t0 + 60);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->epochs.size(), 1u);
    const auto& sats = r->epochs[0].sats;
    EXPECT_EQ(r->epochs[0].t, t0);
    std::vector<int> prns;
    for (const auto& s : sats) prns.push_back(s.prn);
    std::vector<int> want;
    // Satellite 3 is GLONASS and 6 has no first code, which leaves 23 in file order. The three
    // lines of satellite 3 must still be consumed, or all later satellites would shift.
    for (int i = 1; i <= 25; ++i)
        if (i != 3 && i != 6) want.push_back(i);
    EXPECT_EQ(prns, want);
    EXPECT_EQ(sats[0].c1, 20000101.0);  // P1
    EXPECT_EQ(sats[1].c1, 20000002.0);  // P1 blank: C1
    EXPECT_EQ(sats[1].p2, 20000202.0);
    // With satellite 3 gone the list starts 1, 2, 4, 5, so index 3 holds satellite 5.
    EXPECT_EQ(sats[3].prn, 5);  // "G 5"
    EXPECT_EQ(sats[2].prn, 4);  // blank system byte
    const auto seven = std::find_if(sats.begin(), sats.end(), [](const auto& s) { return s.prn == 7; });
    EXPECT_EQ(seven->p2, 20000300.0);  // P2 blank: C2 on the second line
}

TEST(GnssObservations, Rinex2YearsAndShortLines) {
    // Five types fill exactly one line per satellite, so each record below needs a single data
    // line.
    const std::string head = v2_header("     5    C1    P2    L1    L2    S1");
    // Returns the time of the first epoch, or NaN if there is none. NaN equals nothing, so a lost
    // epoch fails the comparison instead of crashing the test.
    const auto one = [&](std::string epoch) {
        const auto r = gnss::rinex::read_observations(
            head + epoch + "\n" + obs(21000000.0) + obs(21000001.0) + "\n", -kAll, kAll);
        EXPECT_TRUE(r);
        return r && !r->epochs.empty() ? r->epochs[0].t : NAN;
    };
    // Two-digit years turn over at 80: 79 is read as 2079 and 80 as 1980.
    EXPECT_EQ(one(" 79  1  1  0  0  0.0000000  0  1G01"), gnss_test::seconds_of(2079, 1, 1));
    EXPECT_EQ(one(" 80  1  1  0  0  0.0000000  0  1G01"), gnss_test::seconds_of(1980, 1, 1));
    EXPECT_EQ(one(" 24  2 14  1  2 30.5000000  0  1G01"), gnss_test::seconds_of(2024, 2, 14, 1, 2, 30.5));
    // An impossible date is skipped, not fatal.
    const auto bad = gnss::rinex::read_observations(
        head + " 24  2 30  0  0  0.0000000  0  1G01\n" + obs(1.0) + "\n", -kAll, kAll);
    // This differs from version 3, where the same 30 February makes the whole read fail with
    // "epoch: invalid date".
    ASSERT_TRUE(bad);
    EXPECT_TRUE(bad->epochs.empty());
    // A field past the trimmed line end is read up to it; one starting at the end is absent.
    const auto cut = gnss::rinex::read_observations(
        head + " 24  2 14  0  0  0.0000000  0  1G01\n    21000000.5\n", -kAll, kAll);
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->epochs.size(), 1u);
    // The data line is 14 characters long. C1 ends right there, while the P2 field would start at
    // offset 16 and so has no value.
    EXPECT_EQ(cut->epochs[0].sats[0].c1, 21000000.5);
    EXPECT_FALSE(cut->epochs[0].sats[0].p2);
}

TEST(GnssObservations, Rinex3PreferenceSystemsEventsAndCounts) {
    // C1W is listed before C1C, so taking the first C1 column would give 20000001 for G01 rather
    // than the preferred 20000002.
    std::string text = v3_header("G    3 C1W C1C C2W");
    text += "> 2024 02 14 10 00  0.0000000  0  4\n";
    text += "G01" + obs(20000001.0) + obs(20000002.0) + obs(20000003.0) + "\n";
    // Number 0 is no GPS satellite and R05 belongs to GLONASS. Both count towards the four lines
    // of the epoch but are left out of the result.
    text += "G00" + obs(1.0) + obs(1.0) + "\n";
    text += "R05" + obs(1.0) + obs(1.0) + "\n";
    // The line ends after two fields, with C1C blank: the first code falls back to C1W and the
    // second stays empty.
    text += "G 9" + obs(20000009.0) + obs(0) + "\n";
    // Event records, one without a date: their lines are skipped.
    text +=
        ">                              4  1\n                                                            "
        "COMMENT\n";
    // The line after this flag 3 event looks like a normal G01 record and must be skipped by its
    // count, otherwise an epoch at 10 s would appear.
    text += "> 2024 02 14 10 00 10.0000000  3  1\nG01" + obs(5) + obs(5) + "\n";
    // The count is trusted: a short epoch swallows the next epoch line.
    text += "> 2024 02 14 10 00 30.0000000  0  2\nG02" + obs(20000000.0) + "\n";
    // This epoch line is used up as the second satellite of the epoch at 30 s. The G03 line is
    // then left without an epoch and passed over, and reading resumes at the next ">" line.
    text += "> 2024 02 14 10 01  0.0000000  0  1\nG03" + obs(20000000.0) + "\n";
    text += "> 2024 02 14 10 01 30.0000000  0  1\nG04" + obs(20000000.0) + "\n";
    const double t0 = gnss_test::seconds_of(2024, 2, 14, 10);
    const auto r = gnss::rinex::read_observations(text, t0, t0 + 90);
    ASSERT_TRUE(r) << r.error();
    // The epochs left are those at 0, 30 and 90 s. The one at 60 s was swallowed.
    ASSERT_EQ(r->epochs.size(), 3u);
    EXPECT_EQ(r->epochs[0].t, t0);
    ASSERT_EQ(r->epochs[0].sats.size(), 2u);
    EXPECT_EQ(r->epochs[0].sats[0].c1, 20000002.0);  // C1C before C1W
    EXPECT_EQ(r->epochs[0].sats[0].p2, 20000003.0);
    EXPECT_EQ(r->epochs[0].sats[1].prn, 9);
    EXPECT_EQ(r->epochs[0].sats[1].c1, 20000009.0);
    EXPECT_FALSE(r->epochs[0].sats[1].p2);
    EXPECT_EQ(r->epochs[1].sats[0].prn, 2);
    EXPECT_EQ(r->epochs[2].t, t0 + 90);  // the window's end is kept
    EXPECT_EQ(r->epochs[2].sats[0].prn, 4);
}

TEST(GnssObservations, ApproximatePositionAndSeveralTexts) {
    // Builds a complete file with the given position and a single epoch holding only G01, so the
    // number of epochs equals the number of texts read.
    const auto text = [](std::string_view xyz, double second) {
        return header_line("     3.04           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
               header_line(xyz, "APPROX POSITION XYZ") + header_line("G    1 C1C", "SYS / # / OBS TYPES") +
               header_line("", "END OF HEADER") + fmt::format("> 2024 02 14 10 00 {:10.7f}  0  1\n", second) +
               "G01" + obs(20000000.0) + "\n";
    };
    std::vector<gnss::rinex::ObsEpoch> epochs;
    std::optional<std::array<double, 3>> approx;
    // Three texts go into one list. The first has an all-zero position, the second a real one, and
    // the third another that comes too late.
    ASSERT_TRUE(gnss::rtk::read_observation_files(
        {text("        0.0000        0.0000        0.0000", 0),
         text("  4000000.0000   400000.0000  4900000.0000", 0), text("  1.0 2.0 3.0", 30)},
        -kAll, kAll, epochs, approx));
    ASSERT_TRUE(approx);  // 0 0 0 is no position
    // The first usable position wins: 1 2 3 from the third text does not replace it.
    EXPECT_EQ(*approx, (std::array<double, 3>{4000000.0, 400000.0, 4900000.0}));
    ASSERT_EQ(epochs.size(), 3u);
    EXPECT_EQ(epochs[0].t, epochs[1].t);  // duplicates kept in text order
    // The first failing text stops the call; earlier epochs stay.
    const auto r = gnss::rtk::read_observation_files({text("1 2 3", 0), "", text("1 2 3", 0)}, -kAll, kAll,
                                                     epochs, approx);
    EXPECT_FALSE(r);
    // Three epochs from the first call plus one from the text before the empty one. Had reading
    // gone on after the failure there would be five.
    EXPECT_EQ(epochs.size(), 4u);
}

TEST(GnssObservations, SmallParsers) {
    // A token that is no number gives nullopt but is still consumed, so the call after "x" goes on
    // to +7. At the end of the text the result is nullopt as well, so a caller cannot tell the two
    // apart.
    gnss::rinex::TokenReader t("  12 -3 x +7 ");
    EXPECT_EQ(gnss::rinex::next_int(t), 12);
    EXPECT_EQ(gnss::rinex::next_int(t), -3);
    EXPECT_EQ(gnss::rinex::next_int(t), std::nullopt);
    EXPECT_EQ(gnss::rinex::next_int(t), 7);
    EXPECT_EQ(gnss::rinex::next_int(t), std::nullopt);
    EXPECT_EQ(gnss::rinex::int_field(" 42 ", 0, 4), 42);
    EXPECT_EQ(gnss::rinex::int_field(" 42", 0, 4), std::nullopt);  // past the end
    // "é" takes two bytes in UTF-8, so offset 1 falls inside it.
    EXPECT_EQ(gnss::rinex::int_field("é42", 1, 3), std::nullopt);  // splits a character
    EXPECT_EQ(gnss::rinex::int_field("    ", 0, 4), std::nullopt);
    const std::vector<std::string_view> types = {"C2W", "C1W", "C1C", "C1W"};
    const std::vector<std::string_view> wanted = {"C1C", "C1W", "C1P"};
    // The result follows the order of `wanted` and holds indexes into `types`: C1C is at 2, C1W at
    // 1 (the first of its two places), and the absent C1P adds nothing.
    EXPECT_EQ(gnss::rinex::code_positions(wanted, types), (std::vector<std::size_t>{2, 1}));
}

// One valid GPS record is taken apart and copied under other satellite numbers, each copy with at
// most one field changed. The numbers that survive show which changes the reader accepts.
TEST(GnssNavigation, RecordsSystemsSanityAndOrder) {
    const double toe = gnss_test::seconds_of(2024, 2, 14, 10);
    gnss::rinex::EphemerisMap map = gnss_test::constellation(toe, 0);
    std::string good = gnss_test::rinex3_nav({{1, map[1]}});
    // 14 is the length of "END OF HEADER" with its line feed, so `body` is where the first record
    // begins.
    const std::size_t body = good.find("END OF HEADER\n") + 14;
    const std::string record = good.substr(body);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < record.size();) {
        const std::size_t nl = record.find('\n', at);
        lines.push_back(record.substr(at, nl - at));
        at = nl + 1;
    }
    // A GPS record is one clock line and seven orbit lines. The edits below address lines by index
    // and rely on this.
    ASSERT_EQ(lines.size(), 8u);
    const auto join = [](const std::vector<std::string>& l) {
        std::string s;
        for (const auto& x : l) s += x + "\n";
        return s;
    };
    // Returns a copy of the record with the first three characters replaced by `first` and, if
    // `field` is given, number k of a line overwritten. Numbers are 19 characters wide after a
    // margin of 4, so k = 3 starts at column 61. A replacement must also be 19 characters, or the
    // numbers after it would move.
    const auto with = [&](std::string first, std::size_t line = 0, std::size_t k = 0,
                          std::string field = "") {
        auto l = lines;
        l[0] = first.empty() ? l[0] : first + l[0].substr(3);
        if (!field.empty()) l[line].replace(4 + 19 * k, 19, field);
        return join(l);
    };
    std::string text = good.substr(0, body);
    // GLONASS with a fourth orbit line (3.05): three taken, the fourth skipped as blank-led.
    text += "R01 2024 02 14 10 00 00" + gnss_test::nav_number(0) + "\n    1\n    2\n    3\n    4\n";
    text += with("G05");
    text += with("G00");
    // A sign is parsed as part of the number: −1 is out of range and dropped, while +7 is
    // satellite 7.
    text += with("G-1");
    text += with("G+7");
    text += with("G08", 6, 1, gnss_test::nav_number(1.0));    // unhealthy
    text += with("G09", 6, 1, "-0.000000000000E+00");         // −0 is healthy
    text += with("G10", 2, 3, gnss_test::nav_number(999.0));  // orbit too small
    text += with("G11", 3, 0, std::string(19, ' '));          // no seconds of week
    text += with("G12", 0, 3, std::string(19, ' '));          // blank clock term: dropped too
    std::string d = with("G13");
    // Only the first exponent of this form is changed, so one record mixes both spellings.
    d.replace(d.find("E-0"), 1, "D");  // a Fortran exponent
    text += d;
    text += with("G14", 2, 1, " 2.000000000000d-03");
    text += with("G05");  // the same record twice
    // Six lines, the clock line and five orbit lines, so the record lacks its last two when the
    // text ends.
    const std::vector<std::string> five(lines.begin(), lines.begin() + 6);
    text += join(five).replace(0, 3, "G20");  // cut short at the end
    const auto r = gnss::rinex::read_navigation(text);
    ASSERT_TRUE(r) << r.error();
    std::vector<int> prns;
    for (const auto& [prn, list] : *r) prns.push_back(prn);
    // Sorted so that the test does not depend on the order in which the map is walked.
    std::sort(prns.begin(), prns.end());
    EXPECT_EQ(prns, (std::vector<int>{5, 7, 9, 13, 14}));
    // Both copies of the repeated record are kept; the reader does not remove duplicates.
    EXPECT_EQ(r->at(5).size(), 2u);
    EXPECT_EQ(r->at(5)[0].toe, toe);
    EXPECT_EQ(r->at(5)[0].toc, toe);
    EXPECT_DOUBLE_EQ(r->at(14)[0].e, 0.002);
    EXPECT_EQ(r->at(13)[0].af0, r->at(5)[0].af0);
}

TEST(GnssNavigation, VersionAndEmptyErrors) {
    for (const Lang lang : {Lang::Fr, Lang::En}) {
        ScopedLanguage l(lang);
        const auto old = gnss::rinex::read_navigation(
            header_line("     2.11           N: GPS NAV DATA", "RINEX VERSION / TYPE"));
        ASSERT_FALSE(old);
        EXPECT_EQ(old.error(), "Navigation RINEX v2.11 (v3 attendue).");
        const auto two =
            gnss::rinex::read_navigation(header_line("     2              N", "RINEX VERSION / TYPE"));
        // The version is quoted as the header writes it, so a bare 2 does not become 2.00.
        EXPECT_EQ(two.error(), "Navigation RINEX v2 (v3 attendue).");
        // A correct version 3 header without any record is an error too, not an empty map.
        const auto none =
            gnss::rinex::read_navigation(header_line("     3.04           N", "RINEX VERSION / TYPE"));
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error(), lang == Lang::En
                                    ? "No sane GPS ephemeris in the navigation file."
                                    : "Aucune éphéméride GPS saine dans le fichier de navigation.");
    }
    // A field beyond the end of the line is NaN rather than zero, so a missing number cannot pass
    // for a real one.
    EXPECT_TRUE(std::isnan(gnss::rinex::nav_field("G01", 1)));
    EXPECT_EQ(gnss::rinex::nav_field("    1.5d+01", 0), 15.0);
}

}  // namespace

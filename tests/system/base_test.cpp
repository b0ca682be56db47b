/*
 * Pins down the basic helpers for numbers, dates, text, system errors and file reading by
 * comparing them with fixed expected values. Most cases sit at an edge: signed zero, NaN, values
 * out of range, leap days, times before 1970, broken UTF-8. The error texts depend on the language
 * in force, so that test switches it with scoped objects. The last test writes a real file and
 * also reads one from /proc, so it needs Linux.
 */
#include "system/base.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "format_builders.hpp"
#include "system/binio.hpp"
#include "system/lang.hpp"

// No exponent appears, whether the number is large (1e16) or small (1e-7), and negative zero keeps
// its sign.
TEST(Base, PlainNumberTable) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1"},          {0.1, "0.1"},        {1e16, "10000000000000000"},
        {1e-7, "0.0000001"}, {-2.5, "-2.5"},      {123.456, "123.456"},
        {0.0, "0"},          {-0.0, "-0"},        {std::nan(""), "NaN"},
        {INFINITY, "inf"},   {-INFINITY, "-inf"}, {1714557600.0, "1714557600"},
    };
    for (auto [v, want] : cases) EXPECT_EQ(sys::base::plain_number(v), want) << v;
    // Widened to double, 0.1f would print as 0.10000000149011612; the short form needs the digits
    // chosen at float precision.
    EXPECT_EQ(sys::base::plain_number(0.1f), "0.1");
}

TEST(Base, FixedDecimals) {
    EXPECT_EQ(sys::base::fixed(12.5, 3), "12.500");
    // 0.25 is exact in binary, so this is a true tie, and it goes to the even digit 2.
    EXPECT_EQ(sys::base::fixed(0.25, 1), "0.2");  // ties follow the binary value
    EXPECT_EQ(sys::base::fixed(std::nan(""), 2), "NaN");
}

// Fractions are cut towards zero, values out of range stop at the nearest limit and NaN becomes 0.
// A plain static_cast is undefined for the out-of-range and NaN cases.
TEST(Base, SaturatingCast) {
    EXPECT_EQ(sys::base::saturating_cast<int>(2.9), 2);
    EXPECT_EQ(sys::base::saturating_cast<int>(-2.9), -2);
    EXPECT_EQ(sys::base::saturating_cast<std::uint8_t>(300.0), 255);
    EXPECT_EQ(sys::base::saturating_cast<std::uint8_t>(-1.0), 0);
    EXPECT_EQ(sys::base::saturating_cast<std::int64_t>(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(sys::base::saturating_cast<int>(std::nan("")), 0);
}

TEST(Base, ParseF64Strict) {
    EXPECT_EQ(sys::base::parse_f64("1e3"), 1000.0);
    EXPECT_EQ(sys::base::parse_f64("+3"), 3.0);
    EXPECT_EQ(sys::base::parse_f64("-.5"), -0.5);
    EXPECT_TRUE(std::isinf(*sys::base::parse_f64("Infinity")));
    EXPECT_TRUE(std::isnan(*sys::base::parse_f64("NaN")));
    // The whole text must be a number. strtod would skip the leading space and accept the
    // hexadecimal and "nan(1)" forms, so these cases rule out a bare call to it.
    for (const char* bad : {"", " 1", "1 ", "1,5", "abc", "1e", "+-1", "nan(1)", "0x10"})
        EXPECT_FALSE(sys::base::parse_f64(bad)) << bad;
}

TEST(Base, CivilDatesRoundTripAcrossLeapYearsAndNegativeTimes) {
    EXPECT_EQ(sys::base::days_from_civil(1970, 1, 1), 0);
    // 30 years of 365 days make 10950, the leap days of 1972 to 1996 add 7, and January and
    // February 2000 add 31 + 29: 11017.
    EXPECT_EQ(sys::base::days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(sys::base::days_from_civil(1969, 12, 31), -1);
    // Covers about 2190 years on either side of 1970. Steps of 997 days land on varying months and
    // days without trying every date.
    for (std::int64_t d = -800000; d <= 800000; d += 997) {
        auto c = sys::base::civil_from_days(d);
        EXPECT_EQ(sys::base::days_from_civil(c.year, c.month, c.day), d);
    }
    EXPECT_EQ(sys::base::format_utc(1714557600.0), "2024-05-01 10:00:00");
    EXPECT_EQ(sys::base::format_utc(951782400.0), "2000-02-29 00:00:00");
    // The seconds round down, not towards zero: -1.5 is second -2 plus .500, hence 58.500 and not
    // 59.500.
    EXPECT_EQ(sys::base::format_utc(-1.5, 3), "1969-12-31 23:59:58.500");
    EXPECT_EQ(sys::base::parse_utc_micros("2024-02-29 12:00:00.5"), (1709208000LL * 1000000) + 500000);
    // 2023 is no leap year, so the day is refused rather than carried over to 1 March.
    EXPECT_FALSE(sys::base::parse_utc_micros("2023-02-29 12:00:00"));
    // The seventh decimal is cut, not rounded: .1234567 gives 123456 microseconds.
    EXPECT_EQ(sys::base::parse_utc_micros("2024-05-01 10:00:00.1234567"), 1714557600LL * 1000000 + 123456);
}

TEST(Base, Utf8AndLowerCase) {
    std::size_t bad = 0;
    // Characters of two, three and four bytes.
    EXPECT_TRUE(sys::base::valid_utf8("é€😀"));
    // The text stops inside a two-byte character. `bad` receives the offset of the byte that
    // starts it, 2, after the valid "ab".
    EXPECT_FALSE(sys::base::valid_utf8("ab\xC3", &bad));
    EXPECT_EQ(bad, 2u);
    EXPECT_FALSE(sys::base::valid_utf8("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(sys::base::valid_utf8("\xC0\xAF"));      // overlong
    EXPECT_EQ(sys::base::lower("ÉTÉ ΣΑ GPS"), "été σα gps");
    // Trimming goes beyond ASCII: a no-break space in front and an em space behind are removed
    // too.
    EXPECT_EQ(sys::base::trim("\u00a0 x \u2003"), "x");
}

// The common file failures read in the interface's language; the rest keep the system's text.
TEST(Base, ErrnoTextsInBothLanguages) {
    struct Case {
        int err;
        const char* fr;
        const char* en;
    } cases[] = {
        {ENOENT, "Aucun fichier ou dossier de ce nom", "No such file or directory"},
        {EACCES, "Permission refusée", "Permission denied"},
        {EISDIR, "C'est un dossier", "Is a directory"},
        {ENOTDIR, "Un élément du chemin n'est pas un dossier", "Not a directory"},
        {ENAMETOOLONG, "Nom de fichier trop long", "File name too long"},
        {ELOOP, "Trop de niveaux de liens symboliques", "Too many levels of symbolic links"},
        {EMFILE, "Trop de fichiers ouverts", "Too many open files"},
        {ENOSPC, "Plus de place sur le disque", "No space left on device"},
        {EROFS, "Système de fichiers en lecture seule", "Read-only file system"},
        {EIO, "Erreur d'entrée-sortie", "Input/output error"},
    };
    for (const Case& c : cases) {
        {
            sys::ScopedLanguage fr(sys::Lang::Fr);
            EXPECT_EQ(sys::base::errno_text(c.err), c.fr) << c.err;
        }
        sys::ScopedLanguage en(sys::Lang::En);
        EXPECT_EQ(sys::base::errno_text(c.err), c.en) << c.err;
    }
    sys::ScopedLanguage fr(sys::Lang::Fr);
    // EXDEV is not in the table above, so the system's own text is expected even with French in
    // force.
    EXPECT_EQ(sys::base::errno_text(EXDEV), std::strerror(EXDEV));
    // As the readers word an open failure.
    EXPECT_EQ(sys::binio::open_failure(ENOENT), "Ouverture impossible : Aucun fichier ou dossier de ce nom");
}

TEST(Binio, WholeFilesAndZeroedSampleVectors) {
    // A file larger than a buffer mapped at once, one the system sizes as 0, and a head.
    std::string bytes(3 << 20, '\0');
    // i * 7 alone repeats every 256 bytes, which would make all 4096-byte pages alike. Adding the
    // page number makes neighbours differ (page 0 starts with 0, page 1 with 1), so a shifted or
    // swapped page shows up.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    const fmtb::TempDir temp;
    const std::string path = temp.write("whole.bin", bytes);
    auto whole = sys::binio::read_file(path);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(*whole == bytes);
    EXPECT_EQ(sys::binio::read_head(path, 10), bytes.substr(0, 10));
    // A reader that relied on the reported size would return nothing here; finding VmHWM shows
    // that the content was really read.
    auto status = sys::binio::read_file("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("VmHWM:"), std::string::npos);

    const auto zeros = sys::binio::zeroed_samples(300'000);
    ASSERT_EQ(zeros.size(), 300'000u);
    // -0.0 == 0.0 holds, so the sign bit is tested as well.
    EXPECT_TRUE(
        std::all_of(zeros.begin(), zeros.end(), [](double v) { return v == 0.0 && !std::signbit(v); }));
    std::vector<double> v{1.5, -2.0};
    // Appends 200'000 zeros after the 2 values present, giving 200'002, with room for at least
    // 500'000 in all. The values already there must survive the growth.
    sys::binio::append_zeroed(v, 200'000, 500'000);
    ASSERT_EQ(v.size(), 200'002u);
    EXPECT_GE(v.capacity(), 500'000u);
    EXPECT_EQ(v[0], 1.5);
    EXPECT_EQ(v[1], -2.0);
    EXPECT_TRUE(std::all_of(v.begin() + 2, v.end(), [](double x) { return x == 0.0; }));
}

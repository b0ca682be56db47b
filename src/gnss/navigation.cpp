// GPS broadcast ephemerides of RINEX 3 navigation files.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "gnss/rinex.hpp"
#include "gnss/series.hpp"
#include "gnss/text.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

namespace gnss::rinex {

// Turns RINEX 3 navigation text into lists of GPS ephemerides keyed by satellite number.
// read_navigation checks the header, then cuts the body into records of one epoch line plus its
// orbit lines, and gps_record decodes the GPS ones through nav_field. An absent or unreadable
// value travels as NaN, so gps_record can read all terms first and refuse the record afterwards.
// Sorting by toe comes last, once the lists are complete.
double nav_field(std::string_view line, std::size_t k) {
    const std::size_t start = 4 + 19 * k;
    if (line.size() < start) return NAN;
    const auto s = text::slice_cut(line, start, start + 19);
    if (!s) return NAN;
    char buffer[32];
    std::size_t n = 0;
    for (char c : *s) {
        if (n == sizeof buffer) return NAN;
        // "1.5D-04" becomes "1.5E-04" before parsing.
        buffer[n++] = c == 'D' || c == 'd' ? 'E' : c;
    }
    return text::parse_decimal(text::trim(std::string_view(buffer, n))).value_or(NAN);
}

// Records with equal toe keep the order in which they were read.
void sort_by_toe(std::vector<GpsEphemeris>& list) {
    std::stable_sort(list.begin(), list.end(), [](const GpsEphemeris& a, const GpsEphemeris& b) {
        return gnss::rtk::total_less(a.toe, b.toe);
    });
}

namespace {

constexpr double kGpsEpoch = 315964800.0;
constexpr double kWeek = 604800.0;

// The caller must pass at least seven lines, since record[0] to record[6] are indexed without a
// check. Any unreadable, unhealthy or implausible content yields nullopt, which drops this one
// record and not the file.
std::optional<GpsEphemeris> gps_record(std::span<const std::string_view> record) {
    const std::string_view first = record[0];
    const auto number = text::slice(first, 1, 3);
    const auto prn = number ? text::parse_unsigned(text::trim(*number)) : std::nullopt;
    if (!prn || *prn == 0 || *prn > 255) return std::nullopt;
    const auto when = text::slice(first, 3, 23);
    if (!when) return std::nullopt;
    TokenReader tokens(*when);
    std::int64_t f[6];
    for (std::int64_t& v : f) {
        const auto r = next_int(tokens);
        if (!r) return std::nullopt;
        v = *r;
    }
    if (f[0] < INT32_MIN || f[0] > INT32_MAX) return std::nullopt;
    const auto days = text::valid_days(f[0], f[1], f[2]);
    if (!days) return std::nullopt;
    const double hour = static_cast<double>(static_cast<std::uint32_t>(f[3]));
    const double minute = static_cast<double>(static_cast<std::uint32_t>(f[4]));
    GpsEphemeris e{};
    // Same scale as toe, without leap seconds: day 19057 at 02:00:00 gives 19057 * 86400 + 7200 =
    // 1646532000.
    e.toc =
        static_cast<double>(f[5]) + (minute * 60.0 + (hour * 3600.0 + static_cast<double>(*days) * 86400.0));
    // On the epoch line the date runs up to byte 23, exactly where slot 1 starts (4 + 19), so the
    // clock terms begin at k = 1. Orbit lines use slot 0 as well.
    const auto field = [&](std::size_t line, std::size_t k) { return nav_field(record[line], k); };
    e.af0 = field(0, 1), e.af1 = field(0, 2), e.af2 = field(0, 3);
    e.crs = field(1, 1), e.delta_n = field(1, 2), e.m0 = field(1, 3);
    e.cuc = field(2, 0), e.e = field(2, 1), e.cus = field(2, 2), e.sqrt_a = field(2, 3);
    const double sow = field(3, 0);
    e.cic = field(3, 1), e.omega0 = field(3, 2), e.cis = field(3, 3);
    e.i0 = field(4, 0), e.crc = field(4, 1), e.omega = field(4, 2), e.omega_dot = field(4, 3);
    e.idot = field(5, 0);
    const double week = field(5, 2);
    e.health = field(6, 1);
    if (!std::isfinite(sow) || !std::isfinite(week)) return std::nullopt;
    // Week 2200 with 0 seconds of week gives 2200 * 604800 + 315964800 = 1646524800.
    e.toe = sow + week * kWeek + kGpsEpoch;
    // Written as a negated comparison so that NaN fails too; the health test below relies on the
    // same form, so a missing health value also drops the record.
    if (!(e.sqrt_a > 1000.0) || !std::isfinite(e.sqrt_a)) return std::nullopt;
    if (!(e.health == 0.0)) return std::nullopt;
    // One unreadable orbit or clock term would spoil every epoch that picks this record.
    for (double v : {e.toc, e.af0, e.af1, e.af2, e.crs, e.delta_n, e.m0, e.cuc, e.e, e.cus, e.toe, e.cic,
                     e.omega0, e.cis, e.i0, e.crc, e.omega, e.omega_dot, e.idot})
        if (!std::isfinite(v)) return std::nullopt;
    return e;
}

}  // namespace

std::expected<EphemerisMap, std::string> read_navigation(std::string_view text) {
    text::LineCursor lines(text);
    const auto header = text::walk_header(
        lines, [](std::string_view line, std::string_view label) -> std::optional<std::string> {
            if (label != "RINEX VERSION / TYPE") return std::nullopt;
            const double version = text::header_version(line);
            if (version < 3.0)
                return fmt::format("Navigation RINEX v{} (v3 attendue).", sys::base::plain_number(version));
            return std::nullopt;
        });
    if (!header) return std::unexpected(header.error());
    EphemerisMap map;
    std::array<std::string_view, 8> record;
    while (!lines.done()) {
        const std::string_view line = lines.take();
        if (line.empty() || line.size() < 23) continue;
        std::size_t at = 0;
        const char32_t c = sys::base::valid_utf8(line.substr(0, std::min<std::size_t>(4, line.size())))
                               ? sys::base::decode_utf8(line, at)
                               : U'\uFFFD';
        // A leading blank marks an orbit line without its epoch line, such as one left over after
        // a record longer than assumed below.
        if (c == U' ') continue;
        // The number of lines must be right for skipped systems too, or the next record would
        // start in the wrong place.
        const std::size_t orbit_lines = c == U'R' || c == U'S' ? 3 : 7;
        record[0] = line;
        std::size_t taken = 0;
        while (taken < orbit_lines && !lines.done()) record[++taken] = lines.take();
        // The array is reused between records, so when the text ends early its last slots still
        // hold lines of an earlier record; the count of lines taken reveals that.
        if (c != U'G' || taken != 7) continue;
        if (auto e = gps_record(record)) {
            // gps_record has already parsed this same slice and bounded it to 1..255, so the
            // dereferences and the narrowing cast hold.
            const auto prn =
                static_cast<std::uint8_t>(*text::parse_unsigned(text::trim(*text::slice(line, 1, 3))));
            map[prn].push_back(*e);
        }
    }
    if (map.empty())
        return std::unexpected(
            std::string(sys::tr("Aucune éphéméride GPS saine dans le fichier de navigation.",
                                "No sane GPS ephemeris in the navigation file.")));
    for (auto& [prn, list] : map) sort_by_toe(list);
    return map;
}

}  // namespace gnss::rinex

#pragma once
// RINEX observation and navigation files as the base-station archives deliver them: gzip,
// Compact RINEX 1.0 and 3.0, the observation reader (RINEX 2 and 3, GPS codes) and the GPS
// broadcast ephemerides of RINEX 3 navigation files. Every failure is a text in the current
// interface language.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gnss::rinex {

// --- gzip and Compact RINEX ---

inline constexpr std::size_t kMaxGunzipBytes = std::size_t{1} << 30;

// The decompressed bytes of a gzip file (every member), at most `max_out` bytes, held in a buffer
// allocated once at their size (a file that inflates past `max_out` is refused before any of it
// is kept); "gzip : {}", "Fichier gzip tronqué." when the file ends inside a member. A set
// `cancel` ends the decoding within one 32 KiB piece ("Annulé.").
std::expected<std::string, std::string> gunzip(std::span<const std::uint8_t> bytes,
                                               std::size_t max_out = kMaxGunzipBytes,
                                               const std::atomic<bool>* cancel = nullptr);

// One difference chain of the compact format.
struct CrxDiffState {
    std::vector<std::int64_t> diffs;
    unsigned order = 0;
    std::int64_t value = 0;
    unsigned count = 0;
    bool initialised = false;
};

// One field against its chain: an initialisation "N&value", a difference, or blank (none).
std::optional<std::int64_t> crx_decode_number(CrxDiffState& state, std::string_view field);
// The text difference of an epoch line: spaces keep, "&" blanks, anything else replaces.
std::string crx_update_text_line(std::string_view previous, std::string_view diff);

std::expected<std::string, std::string> crx1_to_rinex2(std::string_view text);
std::expected<std::string, std::string> crx3_to_rinex3(std::string_view text);

// --- observations ---

struct SatObs {
    double c1 = 0.0;  // m
    std::uint8_t prn = 0;
    std::optional<double> p2;  // m
};

struct ObsEpoch {
    std::vector<SatObs> sats;
    double t = 0.0;  // seconds since 1970 on the file's time scale (GPS), no leap seconds
};

struct ObsFile {
    std::optional<std::array<double, 3>> approx_position;  // ECEF m
    std::vector<ObsEpoch> epochs;
    std::uint64_t lost_epochs = 0;  // RINEX 2 epochs whose lines did not read
};

// The GPS epochs with t_lo ≤ t ≤ t_hi.
std::expected<ObsFile, std::string> read_observations(std::string_view text, double t_lo, double t_hi);

// The next white-space token as a signed 64-bit integer (consumed either way).
class TokenReader;
std::optional<std::int64_t> next_int(TokenReader& tokens);
// Bytes [start, end) trimmed as a signed integer.
std::optional<std::int64_t> int_field(std::string_view line, std::size_t start, std::size_t end);
// Positions in `types` of the wanted codes that it holds, in the wanted order.
std::vector<std::size_t> code_positions(std::span<const std::string_view> wanted,
                                        std::span<const std::string_view> types);
std::string invalid_date_error();

class TokenReader {
  public:
    explicit TokenReader(std::string_view s) : s_(s) {}
    std::optional<std::string_view> next();

  private:
    std::string_view s_;
};

// --- navigation ---

struct GpsEphemeris {
    double toc, af0, af1, af2;
    double crs, delta_n, m0;
    double cuc, e, cus, sqrt_a;
    double toe;
    double cic, omega0, cis;
    double i0, crc, omega, omega_dot;
    double idot;
    double health;
};

using EphemerisMap = std::unordered_map<std::uint8_t, std::vector<GpsEphemeris>>;

std::expected<EphemerisMap, std::string> read_navigation(std::string_view text);
// Value field k (19 columns from byte 4 + 19k) of a navigation line; NaN when absent.
double nav_field(std::string_view line, std::size_t k);

// Stable ascending sort under the IEEE total order of the key.
void sort_by_toe(std::vector<GpsEphemeris>& list);

}  // namespace gnss::rinex

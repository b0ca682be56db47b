// The RINEX 2 and 3 observation reader: GPS code pseudoranges of the epochs inside a window.
#include "gnss/observations.hpp"

#include <fmt/format.h>

#include <cmath>

#include "gnss/rinex.hpp"
#include "gnss/text.hpp"
#include "system/lang.hpp"

namespace gnss::rinex {

using text::slice;
using text::slice_cut;
using text::trim;

// Reads RINEX 2 or 3 observation text into epochs of GPS code pseudoranges inside a time window.
// read_observations collects the observation types from the header, turns the preferred codes into
// field positions, and hands the line cursor to the body reader for that version. Both body
// readers must consume exactly the lines an epoch owns, even when they discard it, because the
// cursor is their only record of position. Damage is handled differently: the RINEX 2 reader
// counts a lost epoch and resynchronises, while the RINEX 3 reader fails the whole text on a bad
// date. read_observation_files joins several texts into one list.
std::optional<std::int64_t> next_int(TokenReader& tokens) {
    const auto token = tokens.next();
    if (!token) return std::nullopt;
    return text::parse_signed(*token);
}

// A range the line does not have and text that is not a number both give nullopt, so callers need
// a single test.
std::optional<std::int64_t> int_field(std::string_view line, std::size_t start, std::size_t end) {
    const auto s = slice(line, start, end);
    if (!s) return std::nullopt;
    return text::parse_signed(trim(*s));
}

// With wanted C2W before C2L and types {C2L, C1C, C2W} the result is {2, 0}: preference decides
// the order, not the header. A code listed twice in the header counts at its first place, and an
// absent one adds nothing.
std::vector<std::size_t> code_positions(std::span<const std::string_view> wanted,
                                        std::span<const std::string_view> types) {
    std::vector<std::size_t> out;
    for (const std::string_view code : wanted) {
        for (std::size_t p = 0; p < types.size(); ++p) {
            if (types[p] == code) {
                out.push_back(p);
                break;
            }
        }
    }
    return out;
}

std::string invalid_date_error() {
    return sys::tr("époque : date invalide", "epoch: invalid date");
}

namespace {

// Order is preference in these four lists: satellite() tries the positions in this order and keeps
// the first value present, so reordering them changes which pseudorange is used.
constexpr std::string_view kV2First[] = {"P1", "C1"};
constexpr std::string_view kV2Second[] = {"P2", "C2"};
constexpr std::string_view kV3First[] = {"C1C", "C1W", "C1P", "C1X"};
constexpr std::string_view kV3Second[] = {"C2W", "C2P", "C2L", "C2X", "C2S", "C2C"};

// Both ends belong to the window; a NaN time or bound is outside.
bool inside(double t, double lo, double hi) {
    return lo <= t && t <= hi;
}

// Leap seconds are not applied: day 19057 at 02:00:30 gives 1646524800 + 7200 + 30 = 1646532030.
double epoch_time(std::int64_t days, double hour, double minute, double seconds) {
    return static_cast<double>(days * 86400) + hour * 3600.0 + minute * 60.0 + seconds;
}

// The value of one observation field: present when it starts inside the line and reads as a
// non-zero decimal.
std::optional<double> field_value(std::string_view line, std::size_t start) {
    if (start >= line.size()) return std::nullopt;
    // A field is 16 columns wide but only the first 14 hold the value; the two flag columns after
    // it must stay out of the number.
    const auto s = slice_cut(line, start, start + 14);
    if (!s) return std::nullopt;
    const auto v = text::parse_decimal(trim(*s));
    if (!v || *v == 0.0) return std::nullopt;
    return v;
}

// c1 from the first present first-frequency code, p2 likewise; none without a c1.
template <class FieldAt>
std::optional<SatObs> satellite(std::uint8_t prn, const std::vector<std::size_t>& first,
                                const std::vector<std::size_t>& second, FieldAt field_at) {
    std::optional<double> c1;
    // The assignment is the condition: it is true when a value is present, and the loop stops at
    // the first one.
    for (std::size_t p : first)
        if ((c1 = field_at(p))) break;
    if (!c1) return std::nullopt;
    SatObs s{.c1 = *c1, .prn = prn};
    // The choice is made per satellite and epoch, so a blank preferred code falls back to the
    // next. When none is present p2 stays empty and the satellite is still kept.
    for (std::size_t p : second)
        if ((s.p2 = field_at(p))) break;
    return s;
}

// Accepts a blank-padded number, " 5" as 5; the limit keeps the cast from wrapping.
std::optional<std::uint8_t> prn_of(std::string_view digits) {
    const auto n = text::parse_unsigned(trim(digits));
    if (!n || *n > 255) return std::nullopt;
    return static_cast<std::uint8_t>(*n);
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// The layout of a RINEX 2 epoch line, " yy mm dd hh mm ss.sssssss  f nnn" and its satellites:
// blanks between the date fields, a digit flag, a count. Observation and continuation lines carry
// digits or blanks where these are, so after a damaged epoch line the next line of this layout is
// the next epoch.
bool epoch_layout(std::string_view line) {
    // The length test comes first because the fixed positions below, up to byte 31, are read
    // without further checks.
    if (line.size() < 32 || line[0] != ' ' || line[26] != ' ' || line[27] != ' ') return false;
    const char flag = line[28];
    if (flag < '0' || flag > '6') return false;
    const auto count = text::parse_unsigned(trim(line.substr(29, 3)));
    if (!count) return false;
    if (flag >= '2' && flag <= '5' && trim(line.substr(0, 26)).empty())
        return true;  // an event without a date
    if (!digit(line[1]) || !digit(line[2])) return false;
    // Each position is the blank before a two-column field: for the month at 3, byte 4 may be a
    // blank or a digit and byte 5 must be a digit, so both " 3" and "12" pass.
    for (std::size_t at : {3, 6, 9, 12})
        if (line[at] != ' ' || !digit(line[at + 2]) || !(digit(line[at + 1]) || line[at + 1] == ' '))
            return false;
    return text::parse_decimal(trim(line.substr(15, 11))).has_value();
}

// Works through the body epoch by epoch, appending to file.epochs those in the window that have a
// usable satellite. Here `first` and `second` must hold positions below n_types, since they index
// into the lines of a satellite.
void read_v2_body(text::LineCursor& lines, std::size_t n_types, const std::vector<std::size_t>& first,
                  const std::vector<std::size_t>& second, double t_lo, double t_hi, ObsFile& file) {
    // Five values fit on a line, rounded up: 7 types need (7 + 4) / 5 = 2 lines.
    const std::size_t lines_per_sat = (n_types + 4) / 5;
    std::vector<std::string_view> record(lines_per_sat);
    std::string sat_list;
    std::uint64_t lost = 0;
    // After a line that should have been an epoch line and did not read, the lines up to the
    // next line of an epoch's layout belong to the damaged epoch.
    bool lost_track = false;
    while (!lines.done()) {
        const std::string_view line = lines.take();
        if (lost_track) {
            if (!epoch_layout(line)) continue;
            // No `continue` here: the line that ended the search is itself an epoch line and is
            // parsed below.
            lost_track = false;
        }
        // A short line has flag 9; a flag byte that splits a character does not read.
        const std::string_view flag_text = slice(line, 28, 29).value_or(line.size() < 29 ? "9" : "?");
        const auto flag = text::parse_signed(trim(flag_text));
        const auto count_field = slice(line, 29, 32);
        const auto count = count_field ? text::parse_unsigned(trim(*count_field)) : std::nullopt;
        // A count or a flag that does not read: how many lines the epoch holds is unknown.
        if (!count || (!flag && !trim(flag_text).empty())) {
            // Blank lines are passed over without counting as a lost epoch or starting a search.
            if (!trim(line).empty()) ++lost, lost_track = true;
            continue;
        }
        // Here the count is taken as a number of lines to step over, not of satellites. A blank
        // flag takes this path as well.
        if (!flag || *flag >= 2) {
            lines.skip(*count);
            continue;
        }
        // An epoch line lists 12 satellites: 13 need (13 + 11) / 12 - 1 = 1 further line, 24 still
        // 1, and 25 need 2. The test against 12 also keeps a count of 0 from wrapping below zero.
        const std::uint64_t continuation = *count > 12 ? (*count + 11) / 12 - 1 : 0;
        const auto year = int_field(line, 1, 3), month = int_field(line, 4, 6), day = int_field(line, 7, 9),
                   hour = int_field(line, 10, 12), minute = int_field(line, 13, 15);
        // Two-digit years pivot at 80: 79 is 2079 and 80 is 1980.
        const std::int64_t full_year = !year ? 0 : *year < 80 ? 2000 + *year : 1900 + *year;
        const auto days = year && month && day ? text::valid_days(full_year, *month, *day) : std::nullopt;
        // Blank seconds are 0; seconds that do not read would put the epoch at another time.
        const auto seconds_field = slice(line, 15, 26);
        const std::string_view seconds_text = trim(seconds_field.value_or("?"));
        const auto seconds_read =
            seconds_text.empty() ? std::optional<double>(0.0) : text::parse_decimal(seconds_text);
        if (!days || !hour || !minute || !seconds_read) {
            // The count still tells how many lines the epoch holds: step over them all.
            ++lost;
            // The continued satellite list precedes the observations, so it is stepped over first.
            lines.skip(continuation);
            for (std::uint64_t k = 0; k < *count && !lines.done(); ++k) lines.skip(lines_per_sat);
            continue;
        }
        const double seconds = *seconds_read;
        // Bytes 32 to 67 hold 12 entries of three characters. Continuation lines use the same
        // columns, so entry k starts at 3 * k in the joined list; entry 12 starts at 36, the first
        // of the second line.
        sat_list.assign(slice_cut(line, 32, 68).value_or(""));
        for (std::uint64_t c = 0; c < continuation && !lines.done(); ++c)
            sat_list.append(slice_cut(lines.take(), 32, 68).value_or(""));
        const double t = epoch_time(*days, static_cast<double>(*hour), static_cast<double>(*minute), seconds);
        // Decided only after the satellite list is consumed, so that the cursor stands at the
        // first observation line either way.
        const bool keep = inside(t, t_lo, t_hi);
        ObsEpoch epoch{.t = t};
        for (std::uint64_t k = 0; k < *count && !lines.done(); ++k) {
            if (!keep) {
                lines.skip(lines_per_sat);
                continue;
            }
            // All lines of the satellite are taken before any of the tests below, so that a
            // `continue` leaves the cursor at the next satellite.
            for (std::string_view& l : record) l = lines.take();
            const std::size_t at = 3 * static_cast<std::size_t>(k);
            if (at + 3 > sat_list.size()) continue;
            const char system = sat_list[at];
            // RINEX 2 allows a blank system letter, which means GPS.
            if (system != 'G' && system != ' ') continue;
            const auto prn = prn_of(std::string_view(sat_list).substr(at + 1, 2));
            if (!prn) continue;
            // Type 7 is on the second line, record[1], at byte 16 * 2 = 32.
            const auto field_at = [&](std::size_t p) { return field_value(record[p / 5], 16 * (p % 5)); };
            if (auto s = satellite(*prn, first, second, field_at)) epoch.sats.push_back(*s);
        }
        // An epoch without a usable GPS satellite is dropped and is not counted as lost.
        if (!epoch.sats.empty()) file.epochs.push_back(std::move(epoch));
    }
    file.lost_epochs = lost;
}

// Every epoch starts with '>', so lines left over from a wrong count are passed over until the
// next marker. An unreadable date on anything but an event ends the reading with an error; epochs
// appended before it stay in `epochs`.
std::expected<void, std::string> read_v3_body(text::LineCursor& lines, const std::vector<std::size_t>& first,
                                              const std::vector<std::size_t>& second, double t_lo,
                                              double t_hi, std::vector<ObsEpoch>& epochs) {
    while (!lines.done()) {
        const std::string_view line = lines.take();
        if (line.empty() || line[0] != '>') continue;
        // An event record may leave its date blank: its fixed columns still give flag and count.
        const auto event_without_date = [&]() -> bool {
            const auto f = slice(line, 31, 32);
            const auto flag = f ? text::parse_unsigned(trim(*f)) : std::nullopt;
            // Returns before the cursor moves, so the caller can still report the date error.
            if (!flag || *flag < 2) return false;
            const auto c = slice_cut(line, 32, 35);
            // With an unreadable count nothing is skipped; the search for the next '>' passes over
            // the event's lines instead.
            lines.skip(c ? text::parse_unsigned(trim(*c)).value_or(0) : 0);
            return true;
        };
        TokenReader tokens(line.substr(1));
        // Left uninitialised: the loop below fills all five values or clears `dated`, and they are
        // used only when `dated` holds.
        std::int64_t date[5];
        static const char* const kFr[] = {"époque : année", "époque : mois", "époque : jour",
                                          "époque : heure", "époque : minute"};
        static const char* const kEn[] = {"epoch: year", "epoch: month", "epoch: day", "epoch: hour",
                                          "epoch: minute"};
        bool dated = true;
        std::string failure;
        for (int k = 0; k < 5 && dated; ++k) {
            const auto v = next_int(tokens);
            if (!v) {
                dated = false;
                failure = sys::tr(kFr[k], kEn[k]);
            } else {
                date[k] = *v;
            }
        }
        double seconds = 0.0;
        if (dated) {
            const auto s = tokens.next();
            const auto v = s ? text::parse_decimal(*s) : std::nullopt;
            if (!v) {
                dated = false;
                failure = sys::tr("époque : seconde", "epoch: second");
            } else {
                seconds = *v;
            }
        }
        if (!dated) {
            // Tokens ignore columns, so an event with a blank date, flag 4 and count 2 reads as
            // year 4, month 2 and then fails on the day. Only the fixed columns tell it from a
            // damaged epoch, which is why this is tried before giving up.
            if (event_without_date()) continue;
            return std::unexpected(failure);
        }
        std::uint64_t flag = 0, count = 0;
        // A missing or unreadable flag or count becomes 0. With a count of 0 no satellite is read,
        // the epoch stays empty and is not stored, and its satellite lines are passed over as
        // lines without '>'.
        if (const auto f = tokens.next()) flag = text::parse_unsigned(*f).value_or(0);
        if (const auto c = tokens.next()) count = text::parse_unsigned(*c).value_or(0);
        // Checked before the flag, so an event carrying an impossible date also fails the text.
        const auto days = text::valid_days(date[0], date[1], date[2]);
        if (!days) return std::unexpected(invalid_date_error());
        if (flag >= 2) {
            lines.skip(count);
            continue;
        }
        const double t =
            epoch_time(*days, static_cast<double>(date[3]), static_cast<double>(date[4]), seconds);
        if (!inside(t, t_lo, t_hi)) {
            // Each satellite has one line in RINEX 3, so the count is also the number of lines to
            // skip.
            lines.skip(count);
            continue;
        }
        ObsEpoch epoch{.t = t};
        for (std::uint64_t s = 0; s < count && !lines.done(); ++s) {
            const std::string_view sat = lines.take();
            // Other systems are ignored, but their lines are already taken and counted.
            if (sat.empty() || sat[0] != 'G') continue;
            const auto digits = slice(sat, 1, 3);
            const auto prn = digits ? prn_of(*digits) : std::nullopt;
            if (!prn || *prn == 0) continue;
            // The values follow the three-character satellite id on the same line: type 2 starts
            // at 16 * 2 + 3 = 35. A line that ends early simply lacks its last values.
            const auto field_at = [&](std::size_t p) { return field_value(sat, 16 * p + 3); };
            if (auto o = satellite(*prn, first, second, field_at)) epoch.sats.push_back(*o);
        }
        if (!epoch.sats.empty()) epochs.push_back(std::move(epoch));
    }
    return {};
}

// Appending keeps the types in file order across continuation lines, which matters because an
// index in this list is the field position in the body. The entries are views, so the header text
// must outlive the list.
void append_tokens(std::vector<std::string_view>& list, std::optional<std::string_view> part) {
    if (!part) return;
    TokenReader tokens(*part);
    while (const auto t = tokens.next()) list.push_back(*t);
}

}  // namespace

// The header is read completely before the body, since field positions depend on all of its type
// lines. Without a version line `version` stays 0 and the text is read as RINEX 2.
std::expected<ObsFile, std::string> read_observations(std::string_view text, double t_lo, double t_hi) {
    text::LineCursor lines(text);
    ObsFile file;
    bool rinex_label = false;
    double version = 0.0;
    std::vector<std::string_view> obs_types, gps_obs_types;
    // Carries over from one type line to the next whether the list being read belongs to GPS.
    bool previous_taken = false;
    const auto header = text::walk_header(
        lines, [&](std::string_view line, std::string_view label) -> std::optional<std::string> {
            if (label == "RINEX VERSION / TYPE" || label == "APPROX POSITION XYZ" ||
                label == "# / TYPES OF OBSERV" || label == "SYS / # / OBS TYPES")
                rinex_label = true;
            if (label == "RINEX VERSION / TYPE") {
                version = text::header_version(line);
                const std::string_view type = slice(line, 20, 21).value_or("");
                if (type != "O") {
                    return fmt::format(
                        fmt::runtime(sys::tr("Fichier RINEX de type « {} » (observations attendues).",
                                             "RINEX file of type “{}” (observations expected).")),
                        type);
                }
            } else if (label == "APPROX POSITION XYZ") {
                // Header content ends at column 60, where the label starts.
                TokenReader tokens(slice_cut(line, 0, 60).value_or(""));
                std::array<double, 3> xyz{};
                bool ok = true;
                for (double& c : xyz) {
                    const auto t = tokens.next();
                    const auto v = t ? text::parse_decimal(*t) : std::nullopt;
                    if (!v) {
                        ok = false;
                        break;
                    }
                    c = *v;
                }
                // A position of 0 0 0 is how receivers write that they have none.
                if (ok && !(xyz[0] == 0.0 && xyz[1] == 0.0 && xyz[2] == 0.0)) file.approx_position = xyz;
            } else if (label == "# / TYPES OF OBSERV") {
                // The first six columns hold the number of types, which must not enter the list as
                // a code.
                append_tokens(obs_types, slice_cut(line, 6, 60));
            } else if (label == "SYS / # / OBS TYPES") {
                // A line starting with G opens the GPS list and a blank start continues the list
                // above it. Another system's letter clears the flag, so its continuation lines are
                // not taken for GPS codes.
                previous_taken = !line.empty() && (line[0] == 'G' || (line[0] == ' ' && previous_taken));
                if (previous_taken) append_tokens(gps_obs_types, slice_cut(line, 7, 60));
            }
            return std::nullopt;
        });
    if (!header) return std::unexpected(header.error());
    // Binary bytes, one endless line or nothing at all: none of a header's labels was met.
    if (!rinex_label && !*header)
        return std::unexpected(
            std::string(sys::tr("pas un fichier RINEX d'observation", "not a RINEX observation file")));
    if (version >= 3.0) {
        const auto first = code_positions(kV3First, gps_obs_types);
        const auto second = code_positions(kV3Second, gps_obs_types);
        // Without a first-frequency code satellite() could never return anything, so this is
        // reported instead of an empty result. Second-frequency codes are optional.
        if (first.empty())
            return std::unexpected(std::string(
                sys::tr("Aucun code C1 GPS dans l'en-tête RINEX.", "No GPS C1 code in the RINEX header.")));
        if (auto r = read_v3_body(lines, first, second, t_lo, t_hi, file.epochs); !r)
            return std::unexpected(r.error());
    } else {
        const auto first = code_positions(kV2First, obs_types);
        const auto second = code_positions(kV2Second, obs_types);
        if (first.empty())
            return std::unexpected(std::string(sys::tr("Aucun code C1/P1 dans l'en-tête RINEX v2.",
                                                       "No C1/P1 code in the RINEX v2 header.")));
        // The count of all types is passed, not just of the wanted ones, because it sets how many
        // lines each satellite takes.
        read_v2_body(lines, obs_types.size(), first, second, t_lo, t_hi, file);
    }
    return file;
}

}  // namespace gnss::rinex

namespace gnss::rtk {

// On an error the epochs and position taken from earlier texts remain in the caller's variables.
// Epochs are neither sorted nor checked for duplicates, so the order of the texts decides the
// order of the list.
std::expected<std::uint64_t, std::string> read_observation_files(
    std::vector<std::string> texts, double t_lo, double t_hi, std::vector<gnss::rinex::ObsEpoch>& epochs,
    std::optional<std::array<double, 3>>& approx_position) {
    std::uint64_t lost = 0;
    for (const std::string& text : texts) {
        auto file = gnss::rinex::read_observations(text, t_lo, t_hi);
        if (!file) return std::unexpected(std::move(file.error()));
        // Runs for each text until one supplies a position; a value the caller already set is
        // kept.
        if (!approx_position) approx_position = file->approx_position;
        lost += file->lost_epochs;
        // Moves the satellite lists out of `file`, which is discarded after this step.
        epochs.insert(epochs.end(), std::make_move_iterator(file->epochs.begin()),
                      std::make_move_iterator(file->epochs.end()));
    }
    return lost;
}

}  // namespace gnss::rtk

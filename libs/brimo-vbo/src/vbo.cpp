/*
 * Reads a text log of bracketed sections into one channel of numbers per named column, then
 * derives row times, position fixes, lap lines and a link to video files. Loading is done by open,
 * which caps the size, makes the text valid UTF-8 and passes it to parse. There the lines are
 * split into sections, the shape of the table is checked before its channels are allocated, and
 * the derived steps run last. These find a channel by the position of its name in names, and fixes
 * need the relative times made before them. Sections are views, so the text must live until parse
 * returns.
 */
#include "brimo-vbo/vbo.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace brimo_vbo {

namespace {

// Length of the white-space character at `i` (Unicode White_Space), 0 when it is none.
std::size_t space_at(std::string_view s, std::size_t i) {
    // The caller must keep i below s.size().
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 9 && c <= 13)) return 1;
    // Bytes 0x80 to 0xBF only continue a character, so a call from the middle of one gives 0. The
    // backward search in trim depends on this.
    if (c < 0xC2) return 0;
    // Past the end a byte reads as 0, which fits no sequence, so a character cut short is no
    // space.
    const auto at = [&](std::size_t k) {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
    };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
    if (c == 0xE2 && at(1) == 0x80 &&
        ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
        return 3;
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
    return 0;
}

std::string_view trim(std::string_view s) {
    std::size_t a = 0;
    while (a < s.size())
        if (std::size_t n = space_at(s, a))
            a += n;
        else
            break;
    std::size_t b = s.size();
    while (b > a) {
        // Look back for a space character ending at b (at most 3 bytes).
        std::size_t n = 0;
        // The length must equal the distance to b. Otherwise the space in "a b", found at k = 2
        // with length 1, would take the b away with it. The bound b - a keeps the search out of
        // what was trimmed at the front.
        for (std::size_t k = 1; k <= 3 && k <= b - a && !n; ++k)
            if (space_at(s, b - k) == k) n = k;
        if (!n) break;
        b -= n;
    }
    return s.substr(a, b - a);
}

// Passes f each stretch between spaces, in order, as a view into s. Several spaces count as one
// and f never gets an empty word. Nothing is stored, so words can be counted before any memory is
// spent on them.
template <class F>
void for_each_word(std::string_view s, F&& f) {
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size())
            if (std::size_t n = space_at(s, i))
                i += n;
            else
                break;
        const std::size_t start = i;
        while (i < s.size() && !space_at(s, i)) ++i;
        if (i > start) f(s.substr(start, i - start));
    }
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    for_each_word(s, [&](std::string_view w) { out.push_back(w); });
    return out;
}

// Changes A to Z alone, which leaves the bytes of multi-byte UTF-8 characters intact.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Folds case as lower does, but without making copies; letters outside A to Z must match exactly.
bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The whole of t must be a number, so 12km gives none. from_chars also accepts inf and nan, which
// is why users of the values still test them with isfinite.
std::optional<double> number(std::string_view t) {
    if (t.empty()) return std::nullopt;
    bool neg = false;
    // from_chars takes no leading plus, so the sign is removed here and put back at the end. A
    // second sign is refused, since from_chars would accept the minus in +-5.
    if (t[0] == '+' || t[0] == '-') {
        neg = t[0] == '-';
        t.remove_prefix(1);
        if (t.empty() || t[0] == '+' || t[0] == '-') return std::nullopt;
    }
    double v;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
        if (r.ec == std::errc::result_out_of_range && r.ptr == t.data() + t.size()) {
            // Beyond the double range: strtod's answer (±inf or a subnormal/zero).
            std::string copy(t);
            // strtod needs a terminating zero, which a view does not promise, hence the copy;
            // 1e999 becomes infinity.
            v = std::strtod(copy.c_str(), nullptr);
        } else {
            return std::nullopt;
        }
    }
    return neg ? -v : v;
}

double value_or_nan(std::string_view t) {
    return number(t).value_or(std::nan(""));
}

// The views point into the text given to split_sections and are valid only while it lives. Section
// names are kept in lower case.
struct Lines {
    std::string_view first;  // line 0 as stored
    bool has_first = false;
    std::map<std::string, std::vector<std::string_view>> sections;
};

// Blank lines are dropped, and lines ahead of the first heading go into no section. A heading that
// occurs twice gathers the lines of both places under one name.
Lines split_sections(std::string_view text) {
    Lines out;
    std::vector<std::string_view>* current = nullptr;
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string_view line =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        // Recorded before the tests for blank lines and headings, so it may be either; parse
        // decides whether to keep it.
        if (first) {
            out.first = line;
            out.has_first = true;
            first = false;
        }
        const std::string_view t = trim(line);
        if (t.empty()) continue;
        // " [Data] " opens the section "data". Spaces inside the brackets stay part of the name.
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            current = &out.sections[lower(t.substr(1, t.size() - 2))];
            continue;
        }
        // Stored untrimmed, because parse compares the end of the last row with the end of the
        // text to see whether a line break followed.
        if (current) current->push_back(line);
    }
    return out;
}

// Null means that the heading never occurred; a heading with nothing under it gives an empty list.
const std::vector<std::string_view>* section(const Lines& l, const std::string& name) {
    auto it = l.sections.find(name);
    return it == l.sections.end() ? nullptr : &it->second;
}

// The first of several equal names wins, and a match for a is preferred to one for b wherever the
// two stand.
std::optional<std::size_t> column(const std::vector<std::string_view>& names, std::string_view a,
                                  std::string_view b = {}) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (iequal(names[i], a)) return i;
    if (!b.empty())
        for (std::size_t i = 0; i < names.size(); ++i)
            if (iequal(names[i], b)) return i;
    return std::nullopt;
}

// Accepts a name that stays inside one folder: both kinds of slash, the dot entries, a zero byte
// and the empty name are refused.
bool bare_name(std::string_view s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
           s.find('\\') == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

}  // namespace

std::string VboError::text() const {
    switch (kind) {
        case Kind::Io:
            return io;
        case Kind::NoDataSection:
            return "no [data] section: this is not a VBO log";
        case Kind::NoColumnNames:
            return "no [column names] or [header] section to name the columns";
        case Kind::NoUsableRows:
            return "the [data] section holds no usable rows";
        case Kind::TooLarge:
            return "the log is too large to read";
        case Kind::ShortRows:
            return "the [data] rows hold far fewer values than the columns named";
        case Kind::TooManyColumns:
            return "the log names " + std::to_string(columns) + " columns, more than the " +
                   std::to_string(kMaxColumns) + " read";
    }
    return {};
}

// A fallback for columns that the log's own units do not cover; case is ignored and an unlisted
// name gives an empty unit.
std::string guess_unit(std::string_view name) {
    const std::string n = lower(name);
    if (n == "lat" || n == "long" || n == "heading") return "\u00B0";
    if (n == "time" || n == "tsample" || n == "sampleperiod") return "s";
    if (n == "avitime") return "ms";
    if (n == "height") return "m";
    if (n == "velocity") return "km/h";
    if (n == "vert-vel") return "m/s";
    return {};
}

std::optional<VboLapLine> parse_lap_line(std::string_view line) {
    std::string_view fields = line, label;
    if (const std::size_t n = line.find("\u00AC"); n != std::string_view::npos) {
        // The ¬ sign takes two bytes in UTF-8, hence n + 2.
        label = trim(line.substr(n + 2));
        fields = line.substr(0, n);
    }
    const auto toks = words(fields);
    if (toks.empty()) return std::nullopt;
    std::vector<double> m;
    // The first word is taken as the name and skipped. Later words that are not numbers are left
    // out without holding a place, so m counts numbers, not words.
    for (std::size_t i = 1; i < toks.size(); ++i)
        if (auto v = number(toks[i])) m.push_back(*v);
    if (m.size() < 4) return std::nullopt;
    VboLapLine l;
    // Each point is stored longitude first, in minutes, with the sign of longitude reversed: 60
    // and 3120 become longitude -1 and latitude 52 in degrees.
    l.lat1 = m[1] / 60, l.lon1 = m[0] / -60, l.lat2 = m[3] / 60, l.lon2 = m[2] / -60;
    l.name = std::string(label.empty() ? toks[0] : label);
    return l;
}

namespace {

// The time of day of each row, from the "time" column (hhmmss.ss, a day added at each midnight)
// or else from the sample period, and the times from the first row.
void read_time_base(VboLog& log, const std::vector<std::string_view>& names, std::size_t rows) {
    log.time_of_day.resize(rows);
    if (auto tc = column(names, "time")) {
        double day = 0;
        std::optional<double> prev;
        for (std::size_t i = 0; i < rows; ++i) {
            const double v = log.channels[*tc].values[i];
            if (!std::isfinite(v)) {
                log.time_of_day[i] = std::nan("");
                continue;
            }
            // The digits pack hours, minutes and seconds: 123456.5 splits into 12, 34 and 56.5,
            // which makes 45296.5 seconds.
            const double h = std::floor(v / 10000), m = std::floor((v - 10000 * h) / 100),
                         s = v - 10000 * h - 100 * m;
            const double secs = 3600 * h + 60 * m + s;
            // prev already includes the days added so far, so day must be in the comparison too.
            // The second of slack lets small backward jitter pass: 86399.9 followed by 0 adds a
            // day, 50 followed by 49.5 does not.
            if (prev && std::isfinite(*prev) && *prev - 1 > day + secs) day += 86400;
            log.time_of_day[i] = secs + day;
            prev = log.time_of_day[i];
        }
    } else {
        // The period used when there is no tsample column, or when its first value is not a
        // positive finite number.
        double p = 0.1;
        if (auto ts = column(names, "tsample")) {
            // Row 0 exists because parse refuses a table without rows. Its period is used for the
            // whole log.
            const double v = log.channels[*ts].values[0];
            if (v > 0 && std::isfinite(v)) p = v;
        }
        for (std::size_t i = 0; i < rows; ++i) log.time_of_day[i] = static_cast<double>(i) * p;
    }
    log.rel_time.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) log.rel_time[i] = log.time_of_day[i] - log.time_of_day[0];
}

// Each column's name, long name (its [header] line) and unit.
void name_channels(VboLog& log, const std::vector<std::string_view>& names,
                   const std::vector<std::string_view>& header, const std::vector<std::string_view>& units) {
    const std::size_t cols = names.size();
    // A units list shorter than the columns belongs to the last ones: with 5 columns and 2 units,
    // columns 3 and 4 take units 0 and 1, and the first three are guessed from their names.
    const std::size_t n_units = units.size();
    for (std::size_t k = 0; k < cols; ++k) {
        VboChannel& c = log.channels[k];
        c.name = std::string(names[k]);
        c.long_name = std::string(header.size() >= k + 1 ? header[k] : names[k]);
        // Set whatever the units list says, in agreement with the division by 1000 in
        // read_video_link.
        if (iequal(c.name, "avitime"))
            c.unit = "ms";
        else if (n_units >= cols)
            c.unit = std::string(trim(units[k]));
        else if (k >= cols - n_units)
            c.unit = std::string(trim(units[k - (cols - n_units)]));
        else
            c.unit = guess_unit(c.name);
    }
}

// A fix per row when the log has a position.
void read_fixes(VboLog& log, const std::vector<std::string_view>& names, std::size_t rows) {
    const auto lat = column(names, "lat", "latitude"), lon = column(names, "long", "longitude");
    // Both columns are needed; with one alone fixes stays empty.
    if (lat && lon) {
        const auto vel = column(names, "velocity"), height = column(names, "height"),
                   vv = column(names, "vert-vel");
        const auto sats = column(names, "sats", "satellites");
        log.fixes.reserve(rows);
        for (std::size_t i = 0; i < rows; ++i) {
            GpsFix f;
            f.t = log.rel_time[i];
            // The same minutes and reversed longitude as in the lap lines: 3120 gives latitude 52.
            f.lat = log.channels[*lat].values[i] / 60;
            f.lon = log.channels[*lon].values[i] / -60;
            f.alt = height ? log.channels[*height].values[i] : std::nan("");
            const double v = vel ? log.channels[*vel].values[i] : std::nan("");
            // An unknown speed counts as 0, while an unknown height stays NaN. The division turns
            // km/h into m/s: 36 gives 10.
            f.speed_2d = std::isfinite(v) ? v / 3.6 : 0.0;
            const double w = vv ? log.channels[*vv].values[i] : std::nan("");
            // Horizontal and vertical speed are combined as sides of a right angle, so 3 and 4
            // give 5; without a vertical speed the result equals speed_2d.
            f.speed_3d = std::sqrt(f.speed_2d * f.speed_2d + (std::isfinite(w) ? w * w : 0.0));
            const double s = sats ? log.channels[*sats].values[i] : std::nan("");
            // Four satellites or more count as a 3D fix. Without a satellite column s is NaN and
            // the result is 0.
            f.fix = std::isfinite(s) && s >= 4 ? 3 : 0;
            log.fixes.push_back(f);
        }
    }
}

// The [avi] section's video files and each row's time in them.
void read_video_link(VboLog& log, const Lines& l, const std::vector<std::string_view>& names,
                     std::size_t rows) {
    const auto avitime = column(names, "avitime");
    // The link needs a non-empty [avi] section and an avitime column; if either is missing,
    // log.avi stays unset and the video methods return nothing.
    if (const auto* avi = section(l, "avi"); avi && !avi->empty() && avitime) {
        VboVideoLink v;
        v.prefix = std::string(trim((*avi)[0]));
        if (avi->size() > 1) {
            // Leading dots are removed because video_file_names writes its own: .mp4 becomes mp4.
            std::string_view e = trim((*avi)[1]);
            while (!e.empty() && e.front() == '.') e.remove_prefix(1);
            v.extension = std::string(e);
        } else {
            v.extension = "avi";
        }
        const auto index = column(names, "avifileindex");
        v.file_index.reserve(rows);
        v.avitime_s.reserve(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            // File 1 is assumed when the index column is missing or the cell is not finite.
            std::uint32_t fi = 1;
            if (index) {
                const double x = log.channels[*index].values[r];
                // The value is clamped before the cast, since converting a double outside the
                // range of the integer type is undefined: -1 becomes 0, and 2.9 is cut to 2.
                if (std::isfinite(x))
                    fi = static_cast<std::uint32_t>(std::clamp(std::trunc(x), 0.0, 4294967295.0));
            }
            v.file_index.push_back(fi);
            // Milliseconds to seconds; a missing time stays NaN, and video_offset skips such rows.
            v.avitime_s.push_back(log.channels[*avitime].values[r] / 1000);
        }
        log.avi = std::move(v);
    }
}

}  // namespace

std::expected<VboLog, VboError> parse(std::string_view text, std::string path) {
    const Lines l = split_sections(text);
    VboLog log;
    log.path = std::move(path);
    if (l.has_first) {
        const std::string_view t = trim(l.first);
        if (!t.empty() && t.front() != '[') log.first_line = std::string(t);
    }
    const auto* data = section(l, "data");
    if (!data) return std::unexpected(VboError{VboError::Kind::NoDataSection, {}});
    const auto* column_line = section(l, "column names");
    const auto* header_lines = section(l, "header");
    // Counted before anything is made for them.
    std::size_t named = 0;
    // Column names come from the words of the first [column names] line. Failing that, each
    // [header] line names one column, and such a name may contain spaces.
    if (column_line && !column_line->empty())
        for_each_word(column_line->front(), [&](std::string_view) { ++named; });
    else if (header_lines)
        named = header_lines->size();
    if (named > kMaxColumns) return std::unexpected(VboError{VboError::Kind::TooManyColumns, {}, named});
    std::vector<std::string_view> header;
    if (header_lines)
        for (std::string_view s : *header_lines) header.push_back(trim(s));
    std::vector<std::string_view> names;
    if (column_line && !column_line->empty())
        names = words(column_line->front());
    else
        names = header;
    if (names.empty()) return std::unexpected(VboError{VboError::Kind::NoColumnNames, {}});
    std::vector<std::string_view> units;
    if (const auto* u = section(l, "channel units")) units = *u;
    if (data->empty()) return std::unexpected(VboError{VboError::Kind::NoUsableRows, {}});
    // The last row of a file cut short, with no line break after it and fewer values than the
    // columns named, is left out.
    const std::string_view last = data->back();
    std::size_t last_words = 0;
    for_each_word(last, [&](std::string_view) { ++last_words; });
    // last still points into text, so equal end pointers mean that nothing followed it. A short
    // last row with a line break after it counts as whole and is filled up with NaN.
    log.last_row_cut = last.data() + last.size() == text.data() + text.size() && last_words < names.size();
    if (log.last_row_cut && data->size() == 1)
        return std::unexpected(VboError{VboError::Kind::NoUsableRows, {}});
    const std::size_t rows = data->size() - (log.last_row_cut ? 1 : 0), cols = names.size();
    // Short rows are padded, so memory grows with rows times columns and not with the text: 1000
    // rows of one value under 1000 names would make 1000000 cells. The product is taken in double,
    // which cannot wrap.
    if (static_cast<double>(rows) * static_cast<double>(cols) >
        static_cast<double>(kCellsPerByte * text.size() + kFreeCells))
        return std::unexpected(VboError{VboError::Kind::ShortRows, {}});

    log.channels.resize(cols);
    for (auto& c : log.channels) c.values.reserve(rows);
    // Each pass adds exactly one value to each channel. The other steps depend on this when they
    // index values by row without a check.
    for (std::size_t r = 0; r < rows; ++r) {
        const std::string_view row = (*data)[r];
        std::size_t k = 0;
        for_each_word(row, [&](std::string_view tok) {
            // Values beyond the named columns are dropped.
            if (k < cols) log.channels[k].values.push_back(value_or_nan(tok));
            ++k;
        });
        for (; k < cols; ++k) log.channels[k].values.push_back(std::nan(""));
    }

    read_time_base(log, names, rows);
    name_channels(log, names, header, units);
    read_fixes(log, names, rows);
    if (const auto* laps = section(l, "laptiming"))
        for (std::string_view line : *laps)
            if (auto lap = parse_lap_line(line)) log.lap_lines.push_back(std::move(*lap));
    read_video_link(log, l, names, rows);
    if (const auto* c = section(l, "comments"))
        for (std::string_view s : *c) log.comments.emplace_back(s);
    return log;
}

// Gives one name per distinct file index, in the order in which the rows first use them: prefix
// run, index 2 and extension mp4 make run0002.mp4.
std::vector<std::string> VboLog::video_file_names() const {
    std::vector<std::string> out;
    if (!avi) return out;
    std::vector<std::uint32_t> seen;
    for (std::uint32_t i : avi->file_index) {
        if (std::find(seen.begin(), seen.end(), i) != seen.end()) continue;
        seen.push_back(i);
        char num[16];
        // Four digits is a minimum width; the largest index has 10 digits, which num holds with
        // its terminating zero.
        std::snprintf(num, sizeof num, "%04u", i);
        out.push_back(avi->prefix + num + "." + avi->extension);
    }
    return out;
}

// Looks for the first named file alone, in the log's own folder. The prefix is checked with a
// digit added, as a number always follows it, so an empty prefix passes.
std::optional<std::filesystem::path> VboLog::video_path() const {
    if (!avi) return std::nullopt;
    // The log names files beside itself: a prefix or extension reaching elsewhere is not followed.
    if (!bare_name(avi->prefix + "0") || (!avi->extension.empty() && !bare_name(avi->extension)))
        return std::nullopt;
    const auto names = video_file_names();
    if (names.empty()) return std::nullopt;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A log path without a folder part, such as log.vbo, gives no result.
    if (folder.empty()) return std::nullopt;
    const std::filesystem::path p = folder / names.front();
    std::error_code ec;
    // The error_code form turns a missing file or a failed lookup into no result where the other
    // form would throw.
    if (!bare_name(names.front()) || !std::filesystem::is_regular_file(p, ec)) return std::nullopt;
    return p;
}

// The seconds to add to a row's relative time to find its place in the video, taken from the first
// row with a usable time: 12.5 in the video at relative time 2 gives 10.5.
std::optional<double> VboLog::video_offset() const {
    if (!avi) return std::nullopt;
    const std::size_t n = std::min(avi->avitime_s.size(), rel_time.size());
    for (std::size_t r = 0; r < n; ++r)
        if (std::isfinite(avi->avitime_s[r])) return avi->avitime_s[r] - rel_time[r];
    return std::nullopt;
}

std::expected<VboLog, VboError> open(const std::filesystem::path& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (ec) return std::unexpected(VboError{VboError::Kind::Io, ec.message()});
    if (std::filesystem::is_directory(st))
        return std::unexpected(VboError{VboError::Kind::Io, std::strerror(EISDIR)});
    // Tested before fopen, because opening a pipe for reading can block until something writes to
    // it.
    if (!std::filesystem::is_regular_file(st))
        return std::unexpected(VboError{VboError::Kind::Io, "not a regular file"});
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::unexpected(VboError{VboError::Kind::Io, std::strerror(errno)});
    std::string bytes;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    // Refused before the buffer is sized, so a huge file costs no memory.
    if (!ec && size > kMaxFileBytes) {
        std::fclose(f);
        return std::unexpected(VboError{VboError::Kind::TooLarge, {}});
    }
    // When the size cannot be had, this reads nothing and the loop below takes the whole file.
    bytes.resize(ec ? 0 : static_cast<std::size_t>(size));
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    // Drops the unfilled end of the buffer if fewer bytes arrived than the size promised.
    bytes.resize(got);
    // A file that grew while being read: the rest, up to the cap.
    char chunk[65536];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, f)) {
        if (bytes.size() + n > kMaxFileBytes) {
            std::fclose(f);
            return std::unexpected(VboError{VboError::Kind::TooLarge, {}});
        }
        bytes.append(chunk, n);
    }
    const bool failed = std::ferror(f);
    // Saved before fclose, which may overwrite errno.
    const int err = errno;
    std::fclose(f);
    if (failed) return std::unexpected(VboError{VboError::Kind::Io, std::strerror(err)});
    // The space characters and the ¬ sign are matched as UTF-8 byte sequences, so text that is not
    // valid UTF-8 is converted before parsing.
    if (brimo_mp4::valid_utf8(bytes)) return parse(bytes, path.string());
    return parse(brimo_mp4::utf8_lossy(bytes), path.string());
}

}  // namespace brimo_vbo

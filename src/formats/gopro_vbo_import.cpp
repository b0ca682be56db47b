/*
 * Turns GoPro telemetry and VBOX logs into recordings with a link to their video. Both importers
 * build named channels, look for a UTC time for the recording's zero, and make repeated names
 * distinct at the end. GoPro channels carry their own times, since their streams run at different
 * rates, while VBOX channels have none and follow the recording's time base. That UTC anchor goes
 * into the recording, the video link and the "gps_unix" channel alike, so a clock correction has
 * to move all three together. The last functions place a GoPro file's channels on another
 * session's timeline and merge them into it.
 */
#include "formats/gopro_vbo_import.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "brimo-vbo/vbo.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/lang.hpp"

namespace formats::gopro_vbo_import {

namespace {

// A path need not be valid UTF-8; messages and the recording's source use this form, while opening
// a file needs the raw path.
std::string shown(const std::string& path) {
    return sys::binio::utf8_lossy(path);
}

// One template per language, chosen now.
template <class... A>
std::string message(const char* fr, const char* en, const A&... args) {
    // The template is picked at run time, so the compiler cannot check it against the arguments:
    // both languages must use placeholders that fit the same argument list.
    return fmt::format(fmt::runtime(sys::is_english() ? en : fr), args...);
}

std::string lowered_extension(const std::string& path) {
    const std::string ext = std::filesystem::path(path).extension().string();
    // The extension comes with its dot, so fewer than two bytes means there is nothing after it.
    if (ext.size() < 2 || !sys::base::valid_utf8(ext)) return {};
    return sys::binio::ascii_lower(ext.substr(1));
}

// Names element `i` of a stream with `e` elements; `i` must be below `e`, as it indexes the
// letters. A single element needs no suffix, "accl" with three gives "accl_x", "accl_y", "accl_z",
// and shapes without letters of their own fall back to "_c0", "_c1" and so on.
std::string element_suffix(const std::string& key, std::size_t e, std::size_t i) {
    if (e == 1) return {};
    if (e == 3 && key == "wrgb") return std::string("_") + "rgb"[i];
    if (e == 3) return std::string("_") + "xyz"[i];
    if (e == 4 && (key == "cori" || key == "iori")) return std::string("_") + "wxyz"[i];
    return "_c" + std::to_string(i);
}

}  // namespace

bool is_telemetry_extension(const std::string& e) {
    return e == "mp4" || e == "mov" || e == "360" || e == "lrv" || e == "vbo";
}

Channel new_channel(std::string name, std::vector<double> values, std::vector<double> times,
                    const std::string& unit) {
    Channel c;
    c.name = std::move(name);
    // An empty `times` still leaves the optional set, holding an empty vector. A channel meant to
    // follow the recording's time base must have it reset or overwritten afterwards.
    c.values = std::move(values);
    c.times = std::move(times);
    const std::string u(sys::base::trim(unit));
    // The unit travels in the calibration, with 1.0 and 0.0 before it; a blank unit leaves the
    // channel without one.
    if (!u.empty()) c.cal = ChannelCal{1.0, 0.0, u};
    return c;
}

void rename_repeated(std::vector<Channel>& channels) {
    // All names are gathered before any renaming, so a new name cannot take one that a later
    // channel already bears. For "a", "a", "a_2", "a" the result is "a", "a_3", "a_2", "a_4".
    std::unordered_set<std::string> taken;
    for (const Channel& c : channels) taken.insert(c.name);
    std::unordered_set<std::string> seen;
    // The next suffix to try for each repeated name: each one tried is either given or taken by
    // another channel's name, so the whole renaming is linear in the channels.
    std::unordered_map<std::string, std::size_t> next;
    for (Channel& c : channels) {
        if (seen.insert(c.name).second) continue;
        std::size_t& k = next.try_emplace(c.name, 2).first->second;
        for (;; ++k) {
            std::string candidate = c.name + "_" + std::to_string(k);
            if (!taken.count(candidate)) {
                taken.insert(candidate);
                seen.insert(candidate);
                c.name = std::move(candidate);
                // Moves past the number just given, so the next repeat of this name does not test
                // it again.
                ++k;
                break;
            }
        }
    }
}

Recording build_recording(const std::string& path, std::vector<Channel> channels, bool anchor_known,
                          double utc0) {
    Recording r;
    r.source = shown(path);
    if (anchor_known) r.epoch_utc = utc0;
    // NaN stands for "nothing found yet". The negated comparisons below are true against NaN, so
    // the first real time is taken; written as a < start, they would never accept one.
    double start = std::nan(""), end = std::nan("");
    for (const Channel& c : channels) {
        if (!c.times || c.times->empty()) continue;
        // Only the first and last times are looked at, which relies on each channel's times being
        // in ascending order.
        const double a = c.times->front(), b = c.times->back();
        if (!std::isnan(a) && !(start <= a)) start = a;
        if (!std::isnan(b) && !(end >= b)) end = b;
    }
    // A lone sample, or no usable time at all, gives no positive span. The tiny range that
    // replaces it keeps the end after the start.
    if (std::isfinite(start) && std::isfinite(end) && end > start)
        r.time = {start, end};
    else
        r.time = {0.0, 0.000001};
    r.channels = std::move(channels);
    // Must come after the channels are in place, since it edits their names there.
    rename_repeated(r.channels);
    return r;
}

// Gives one value per fix, in order, so columns taken from the same fixes line up with one
// another.
std::vector<double> collect_fix_field(const std::vector<brimo_gpmf::GpsFix>& fixes, FixField field) {
    std::vector<double> out;
    out.reserve(fixes.size());
    for (const auto& f : fixes) switch (field) {
            case FixField::T:
                out.push_back(f.t);
                break;
            case FixField::Lat:
                out.push_back(f.lat);
                break;
            case FixField::Lon:
                out.push_back(f.lon);
                break;
            case FixField::Alt:
                out.push_back(f.alt);
                break;
            case FixField::SpeedKmh:
                // Metres per second to km/h: 10 becomes 36.
                out.push_back(f.speed_2d * 3.6);
                break;
            case FixField::Valid:
                // The same bound that import_gopro_telemetry uses to decide whether the fixes are
                // worth keeping.
                out.push_back(f.fix > 1 ? 1.0 : 0.0);
                break;
        }
    return out;
}

std::vector<double> add_scalar(const std::vector<double>& v, double x) {
    std::vector<double> out(v);
    for (double& d : out) d += x;
    return out;
}

namespace {

// The five GPS channels both importers make, on the fixes' times or (`shared_times`) on the
// recording's time base.
void add_fix_channels(std::vector<Channel>& out, const std::vector<brimo_gpmf::GpsFix>& fixes,
                      bool shared_times = false) {
    // Left unset for shared times; assigning it below then clears the empty vector that
    // new_channel put in.
    std::optional<std::vector<double>> t;
    if (!shared_times) t = collect_fix_field(fixes, FixField::T);
    const auto add = [&](const char* name, FixField field, const char* unit) {
        Channel c = new_channel(name, collect_fix_field(fixes, field), {}, unit);
        c.times = t;
        out.push_back(std::move(c));
    };
    add("gps_lat", FixField::Lat, "\u00B0");
    add("gps_lng", FixField::Lon, "\u00B0");
    add("gps_alt", FixField::Alt, "m");
    add("gps_speed_kmh", FixField::SpeedKmh, "km/h");
    add("gps_valid", FixField::Valid, "");
}

// A reader's system text (the C library's, in English) in the interface's language.
std::string system_text(const std::string& detail) {
    if (detail == "not a regular file") return sys::tr("pas un fichier ordinaire", "not a regular file");
    if (detail == "unexpected end of file")
        return sys::tr("fin de fichier inattendue", "unexpected end of file");
    // Only the text is at hand, so the error number is recovered by comparing it with the C
    // library's text for each number from 1 to 133. A text that matches none is returned
    // untouched.
    for (int e = 1; e < 134; ++e)
        if (detail == std::strerror(e)) return sys::base::errno_text(e);
    return detail;
}

// The telemetry reader's error in the interface's language.
std::string gpmf_error_text(const brimo_gpmf::GpmfError& e) {
    using K = brimo_mp4::Mp4Error::Kind;
    // The reader's own text is already English, so just the other language needs the cases below.
    if (sys::current_language() == sys::Lang::En) return e.text();
    if (e.kind == brimo_gpmf::GpmfError::Kind::NoGpmdTrack)
        return "aucune piste de télémétrie GPMF (« gpmd ») dans ce fichier";
    const brimo_mp4::Mp4Error& m = e.mp4;
    const std::string box = m.type.text(), at = std::to_string(m.offset);
    switch (m.kind) {
        case K::Io:
            return "erreur de lecture : " + system_text(m.detail);
        case K::NotMp4:
            return "pas un fichier MP4/MOV";
        case K::NoMoov:
            return "aucune boîte « moov » trouvée";
        case K::InvalidBoxSize:
            return "la boîte « " + box + " » à la position " + at + " déclare une taille invalide " +
                   std::to_string(m.size);
        case K::TruncatedBox:
            return "la boîte « " + box + " » à la position " + at + " est tronquée";
        case K::InconsistentSampleTable:
            return "table d'échantillons incohérente : " + m.detail;
    }
    return e.text();
}

}  // namespace

// Builds GPS channels from the fixes, then one channel per element of the other streams. Fails
// when the file cannot be read or yields no channel; a truncated file succeeds with what was read
// and a note.
ImportOutcome import_gopro_telemetry(const std::string& path) {
    auto tel = brimo_gpmf::open(path);
    if (!tel)
        return std::unexpected(message("Télémétrie GoPro illisible dans « {} » : {}",
                                       "Unreadable GoPro telemetry in \u201c{}\u201d: {}", shown(path),
                                       gpmf_error_text(tel.error())));
    std::vector<Channel> channels;
    bool anchor = false;
    double utc0 = 0.0;
    const auto fixes = tel->gps_fixes();
    // Without a single fix of level 2 or more, no GPS channel is made and the recording has no UTC
    // anchor; the other streams are still imported.
    if (fixes && std::any_of(fixes->begin(), fixes->end(), [](const auto& f) { return f.fix >= 2; })) {
        // An origin of zero or less counts as unknown.
        if (const auto origin = brimo_gpmf::utc_origin(*fixes); origin && *origin > 0) {
            utc0 = *origin;
            anchor = true;
        }
        add_fix_channels(channels, *fixes);
        std::vector<double> dop;
        for (const auto& f : *fixes) dop.push_back(f.dop);
        const std::vector<double> t = collect_fix_field(*fixes, FixField::T);
        channels.push_back(new_channel("gps_dop", std::move(dop), t, ""));
        if (anchor) {
            std::vector<double> day;
            for (double x : t) {
                const double u = x + utc0;
                // Seconds since midnight UTC: an instant 3600 s into a day gives 3600 whatever the
                // day. The floor keeps the result from going negative, and a non-finite time
                // becomes NaN.
                day.push_back(std::isfinite(u) ? u - std::floor(u / 86400) * 86400 : std::nan(""));
            }
            channels.push_back(new_channel("gps_utc", std::move(day), t, "s"));
            channels.push_back(new_channel("gps_unix", add_scalar(t, utc0), t, "s"));
        }
    }
    for (const brimo_gpmf::GpmfStream& s : tel->streams) {
        const std::string key = sys::binio::ascii_lower(s.key.text());
        // The raw GPS streams are left out even when the fixes gave no channels above.
        if (key == "gps9" || key == "gps5" || s.elements == 0 || s.times.empty()) continue;
        const std::string stream_name(sys::base::trim(s.name));
        // A stream whose key starts with "qr" is named after its own title. All its elements then
        // get the same name, and build_recording separates them with "_2", "_3".
        const bool own = key.rfind("qr", 0) == 0 && !stream_name.empty();
        for (std::size_t i = 0; i < s.elements; ++i) {
            std::vector<double> col = s.column(i);
            // A column that does not match the times one for one is dropped, so every sample kept
            // has its time.
            if (col.size() != s.times.size()) continue;
            std::string name = own ? "QRN_" + stream_name : key + element_suffix(key, s.elements, i);
            // A single unit applies to all elements; otherwise units go by position, and an
            // element beyond the list has none.
            const std::string unit = s.units.size() == 1  ? s.units[0]
                                     : i < s.units.size() ? s.units[i]
                                                          : std::string();
            channels.push_back(new_channel(std::move(name), std::move(col), s.times, unit));
        }
    }
    if (channels.empty())
        return std::unexpected(message("Aucune télémétrie exploitable dans « {} ».",
                                       "No usable telemetry in \u201c{}\u201d.", shown(path)));
    ImportedTelemetry out;
    out.recording = build_recording(path, std::move(channels), anchor, utc0);
    if (tel->truncated)
        out.recording.notes.push_back(sys::in_both([&] {
            return sys::tr(
                "Fichier tronqué : la télémétrie s'arrête où le fichier finit ; ce qui a été lu est gardé.",
                "Truncated file: the telemetry stops where the file ends; what was read is kept.");
        }));
    VideoLink link;
    if (anchor) link.epoch_utc = utc0;
    // The raw path, not the display form, so the link still names the file on disk.
    link.path = path;
    link.spherical = tel->camera && tel->camera->a360;
    out.video = std::move(link);
    return out;
}

// Takes the day from the date word, adds the first row's time of day, and uses the clock word just
// to settle which side of midnight that row is on. A missing or impossible date gives none; a
// missing or unreadable clock leaves the result as the date alone gives it.
std::optional<double> vbox_anchor(const std::string& first_line, double first_tod) {
    // Words between runs of Unicode white space.
    std::vector<std::string_view> words;
    const std::string_view line(first_line);
    std::size_t word = std::string_view::npos;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t at = i;
        sys::base::decode_utf8(line, i);
        // A character that trimming removes entirely is white space. Decoding whole characters
        // keeps multi-byte spaces from being split.
        const bool space = sys::base::trim(line.substr(at, i - at)).empty();
        if (space && word != std::string_view::npos)
            words.push_back(line.substr(word, at - word)), word = std::string_view::npos;
        if (!space && word == std::string_view::npos) word = at;
    }
    if (word != std::string_view::npos) words.push_back(line.substr(word));
    const auto find_word = [&](char sep) -> std::optional<std::string_view> {
        // Exactly two separators and a leading digit pick out words such as 14/03/2024 or
        // 10:20:30. Words are never empty here, so w[0] exists.
        for (std::string_view w : words)
            if (std::count(w.begin(), w.end(), sep) == 2 && w[0] >= '0' && w[0] <= '9') return w;
        return std::nullopt;
    };
    const auto date = find_word('/');
    if (!date) return std::nullopt;
    std::uint32_t parts[3];
    std::size_t start = 0;
    for (int k = 0; k < 3; ++k) {
        const std::size_t slash = date->find('/', start);
        std::string_view p = sys::base::trim(
            date->substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        // On the third part no slash is left and this wraps round to 0, but the loop ends before
        // `start` is used again.
        start = slash + 1;
        if (!p.empty() && p[0] == '+') p.remove_prefix(1);
        // Ten digits at most keeps stoull from overflowing; the next test then rejects what does
        // not fit in 32 bits.
        if (p.empty() || p.size() > 10 ||
            !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const std::uint64_t v = std::stoull(std::string(p));
        if (v > UINT32_MAX) return std::nullopt;
        parts[k] = static_cast<std::uint32_t>(v);
    }
    const auto [a, b, c] = parts;
    std::uint32_t day = a, month = b;
    // Day first unless that is impossible: 05/03 is 5 March, while 03/14 can only be 14 March.
    if (a <= 12 && b > 12) month = a, day = b;
    if (day < 1 || day > 31 || month < 1 || month > 12) return std::nullopt;
    // Two-digit years are of this century: 24 becomes 2024.
    const std::int64_t year = c > 99 ? c : c + 2000;
    // The date must exist: the day lies before the first of the next month.
    const std::int64_t days = sys::base::days_from_civil(year, month, day);
    const std::int64_t next = month == 12 ? sys::base::days_from_civil(year + 1, 1, 1)
                                          : sys::base::days_from_civil(year, month + 1, 1);
    // 31 April would count as the same day as 1 May, which is not before the first of May, so it
    // is refused. This covers leap years without a table of month lengths.
    if (days >= next) return std::nullopt;
    if (!std::isfinite(first_tod)) return std::nullopt;
    double anchor = static_cast<double>(days) * 86400 + first_tod;
    if (const auto clock = find_word(':')) {
        double hms[3];
        bool ok = true;
        std::size_t s = 0;
        for (int k = 0; k < 3 && ok; ++k) {
            const std::size_t colon = clock->find(':', s);
            const std::string p(sys::base::trim(
                clock->substr(s, colon == std::string_view::npos ? std::string_view::npos : colon - s)));
            s = colon + 1;
            char* end = nullptr;
            hms[k] = p.empty() ? 0 : std::strtod(p.c_str(), &end);
            // The whole part must be consumed as a number. One bad part ends the loop and leaves
            // the clock out of account.
            ok = !p.empty() && end == p.c_str() + p.size();
        }
        if (ok) {
            const double d = hms[0] * 3600 + hms[1] * 60 + hms[2] - first_tod;
            // More than half a day apart means midnight lies between the two. A clock of 23:59:50
            // (86390 s) with a first row at 5 s differs by 86385, so the row belongs to the next
            // day; the mirrored case goes back a day.
            if (d > 43200) anchor += 86400;
            if (d < -43200) anchor -= 86400;
        }
    }
    return anchor;
}

// Fails on an unreadable log, on fewer than two rows, and when no column is usable. It fills the
// recording itself instead of calling build_recording, because the time base here is the whole row
// axis, not just its two ends.
ImportOutcome import_vbox_log(const std::string& path) {
    auto log = brimo_vbo::open(path);
    if (!log && log.error().kind == brimo_vbo::VboError::Kind::TooManyColumns)
        return std::unexpected(
            message("Journal VBOX refusé « {} » : il nomme {} colonnes, au-delà des {} lues.",
                    "VBOX log refused \u201c{}\u201d: it names {} columns, more than the {} read.",
                    shown(path), log.error().columns, brimo_vbo::kMaxColumns));
    if (!log)
        return std::unexpected(message(
            "Journal VBOX illisible « {} » : {}", "Unreadable VBOX log \u201c{}\u201d: {}", shown(path),
            log.error().kind == brimo_vbo::VboError::Kind::Io ? system_text(log.error().io)
                                                              : log.error().text()));
    const std::size_t rows = log->rel_time.size();
    if (rows < 2)
        return std::unexpected(
            message("Journal VBOX vide « {} ».", "Empty VBOX log \u201c{}\u201d.", shown(path)));
    // Every column has a value (NaN where a row misses it) on every row: all share the log's
    // time axis, the recording's time base.
    std::vector<Channel> channels;
    const auto on_rows = [&](std::string name, std::vector<double> values, const std::string& unit) {
        Channel c = new_channel(std::move(name), std::move(values), {}, unit);
        // new_channel leaves an empty set of times; clearing it is what ties the channel to the
        // recording's time base.
        c.times.reset();
        channels.push_back(std::move(c));
    };
    // Fixes are used only when there is one for each row, as these channels have no times of their
    // own.
    if (log->fixes.size() == rows) {
        add_fix_channels(channels, log->fixes, true);
        log->fixes = {};
    }
    // Must be computed before the next line moves the times of day away.
    const auto anchor = vbox_anchor(log->first_line, log->time_of_day.front());
    if (log->time_of_day.size() == rows) on_rows("gps_utc", std::move(log->time_of_day), "s");
    static constexpr std::array<std::string_view, 10> used = {
        "lat",      "long", "latitude", "longitude", "height",
        "velocity", "time", "sats",     "avitime",   "avifileindex"};
    for (brimo_vbo::VboChannel& c : log->channels) {
        std::string name = sys::binio::ascii_lower(c.name);
        // Names are compared in lower case. The listed columns do not become channels of their
        // own, and a column of another length has no place on the shared axis.
        if (std::ranges::find(used, name) != used.end() || c.values.size() != rows) continue;
        on_rows(std::move(name), std::move(c.values), c.unit);
    }
    if (channels.empty())
        return std::unexpected(message("Aucun canal exploitable dans « {} ».",
                                       "No usable channel in \u201c{}\u201d.", shown(path)));
    // Reads the row times, so it has to run before they are moved into the recording below.
    if (anchor) on_rows("gps_unix", add_scalar(log->rel_time, *anchor), "s");
    ImportedTelemetry out;
    if (auto video = log->video_path()) {
        VideoLink link;
        // Stays empty when the log gives no date; the video is linked all the same.
        link.epoch_utc = anchor;
        link.path = video->string();
        link.offset_s = log->video_offset().value_or(0.0);
        out.video = std::move(link);
    }
    Recording& r = out.recording;
    r.source = shown(path);
    if (log->last_row_cut)
        r.notes.push_back(sys::in_both([&] {
            return message(
                "Journal VBOX tronqué : sa dernière ligne, coupée, est laissée de côté ({} lignes lues).",
                "Truncated VBOX log: its last row, cut short, is left out ({} rows read).", rows);
        }));
    if (anchor) r.epoch_utc = *anchor;
    r.time = std::move(log->rel_time);
    r.channels = std::move(channels);
    rename_repeated(r.channels);
    return out;
}

ImportOutcome import_telemetry_file(const std::string& path) {
    if (lowered_extension(path) == "vbo") return import_vbox_log(path);
    return import_gopro_telemetry(path);
}

// Hours may be negative or fractional: 5.5 adds 19800 s. Channel times count from the origin and
// so stay as they are, and "gps_utc" is not moved either.
void shift_recording_clock(Recording& rec, double hours) {
    const double x = hours * 3600;
    if (!std::isfinite(x)) return;
    if (rec.epoch_utc) *rec.epoch_utc += x;
    for (Channel& c : rec.channels)
        if (c.name == "gps_unix") {
            for (double& v : c.values) v += x;
            // One match is enough, because the importers leave no two channels with the same name.
            break;
        }
}

void shift_clock_hours(ImportedTelemetry& import, double hours) {
    const double x = hours * 3600;
    // Tests the product, so a finite number of hours that overflows is ignored too. It is repeated
    // here because the video epoch is changed outside the call below.
    if (!std::isfinite(x)) return;
    shift_recording_clock(import.recording, hours);
    if (import.video && import.video->epoch_utc) *import.video->epoch_utc += x;
}

// Reads the linked file again and moves its samples onto the session's timeline. An import error
// is passed on unchanged.
std::expected<std::vector<Channel>, std::string> add_gopro_channels(const VideoLink& link,
                                                                    std::optional<double> session_epoch) {
    auto imported = import_gopro_telemetry(link.path);
    if (!imported) return std::unexpected(std::move(imported.error()));
    // With an offset of 2 s, a link epoch of 1000 and a session epoch of 940, the shift is -2 + 60
    // = 58, so the sample at 0 lands at 58. If either epoch is unknown, the offset alone counts.
    // The epoch is the link's, not the one just read, so a corrected clock is respected.
    const double shift =
        -link.offset_s + (link.epoch_utc && session_epoch ? *link.epoch_utc - *session_epoch : 0.0);
    std::vector<Channel> out;
    for (Channel& c : imported->recording.channels) {
        // Without times of its own a channel cannot be shifted, so it is left out.
        if (!c.times) continue;
        // The prefix keeps these apart from the session's own channels, such as its "gps_lat".
        c.name = "GoPro:" + c.name;
        for (double& t : *c.times) t += shift;
        out.push_back(std::move(c));
    }
    return out;
}

// A replaced channel keeps its place in the list but takes everything else from the new one, times
// and unit included. Appended channels are searched too, so of two incoming channels with one name
// the later wins, though both are counted. Merging the same set twice therefore adds nothing the
// second time.
std::size_t merge_channels_by_name(Recording& rec, std::vector<Channel> channels) {
    const std::size_t n = channels.size();
    for (Channel& c : channels) {
        auto it = std::find_if(rec.channels.begin(), rec.channels.end(),
                               [&](const Channel& x) { return x.name == c.name; });
        if (it != rec.channels.end())
            *it = std::move(c);
        else
            rec.channels.push_back(std::move(c));
    }
    return n;
}

}  // namespace formats::gopro_vbo_import

/*
 * Reads a MoTeC .ld log into a recording. parse_motec_ld checks the header, has read_channel_chain
 * collect the linked channel records, then passes each record with samples to decode_channel,
 * which scales them and builds their times from the rate. A sample budget and the latest end time
 * are shared by these calls. Channels whose data runs past the end of the file are left out with a
 * note, while other faults in a record end the import. Duplicate names are numbered last, and
 * header_time_utc turns the header's date and time into the start hint.
 */
#include "formats/motec.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "formats/left_out.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/lang.hpp"

namespace formats::motec {

namespace {

using sys::binio::fits;
using sys::binio::le16;
using sys::binio::le16_or0;
using sys::binio::le32;

// Length of the part of a channel record that is read. The helpers that take a record view use
// fixed offsets up to 101 with no checks of their own, so the view must be this long.
constexpr std::size_t kRecord = 104;

// Says only how the bits are to be read; the width comes from Record::size, and decode_channel
// accepts just certain pairs of the two.
enum class Kind : std::uint8_t { Int, Float, Unknown };

// One channel record as stored. `data` is an offset from the start of the file, `count` is in
// samples, `size` in bytes per sample and `rate` in samples per second. `type` keeps the raw code
// that `kind` was derived from, for the error text.
struct Record {
    std::uint32_t offset = 0;
    std::uint32_t data = 0;
    std::uint32_t count = 0;
    std::uint16_t size = 0;
    std::uint16_t rate = 0;
    std::int16_t shift = 0, mul = 0, scale = 0, decimals = 0;
    std::uint16_t type = 0;
    Kind kind = Kind::Unknown;
    std::string name;
    std::string unit;
};

std::string hex(std::uint64_t v) {
    return fmt::format("0x{:x}", v);
}

// Sample type: byte 101 when it holds 1 (signed integer) or 3 (float); else the u16 at 18 of
// the other common layout, whose codes 0, 3 and 5 mean a signed integer and 7 a float.
Kind sample_kind(std::string_view r, std::uint16_t& code) {
    const auto t101 = static_cast<unsigned char>(r[101]);
    if (t101 == 1 || t101 == 3) {
        code = t101;
        return t101 == 1 ? Kind::Int : Kind::Float;
    }
    // `code` is set on both paths, even for a type that is not known, because decode_channel
    // quotes it in its error.
    code = le16(r, 18);
    if (code == 0 || code == 3 || code == 5) return Kind::Int;
    if (code == 7) return Kind::Float;
    return Kind::Unknown;
}

// The unit: 16 bytes at 64 in the layout typed at byte 101; in the public layout, whose short name
// fills 64 to 71 (with or without a NUL), 12 bytes at 72.
std::string unit_of(std::string_view r) {
    // This test must match the one in sample_kind, so that type and unit are read by the same
    // layout.
    const auto t101 = static_cast<unsigned char>(r[101]);
    if (t101 == 1 || t101 == 3) return sys::binio::latin1_to_utf8(sys::binio::until_nul(r.substr(64, 16)));
    return sys::binio::latin1_to_utf8(sys::binio::until_nul(r.substr(72, 12)));
}

// Digits only, 1 to `max_digits` of them.
std::optional<unsigned> number(std::string_view s, std::size_t max_digits) {
    // The length limit also prevents overflow: callers ask for at most 4 digits. Signs and spaces
    // are refused, while fewer digits than the limit are fine, so "7" gives 7.
    if (s.empty() || s.size() > max_digits) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

// Succeeds only with exactly two separators and writes `out` only then. Parts may be empty, as in
// "1//2020"; number() turns those away later.
bool split3(std::string_view s, char sep, std::string_view out[3]) {
    const std::size_t a = s.find(sep);
    if (a == std::string_view::npos) return false;
    const std::size_t b = s.find(sep, a + 1);
    if (b == std::string_view::npos || s.find(sep, b + 1) != std::string_view::npos) return false;
    out[0] = s.substr(0, a);
    out[1] = s.substr(a + 1, b - a - 1);
    out[2] = s.substr(b + 1);
    return true;
}

std::optional<std::int64_t> civil_days(std::string_view date, bool day_first) {
    std::string_view f[3];
    if (!split3(date, '/', f)) return std::nullopt;
    // `day_first` only swaps the first two fields; the year is always the third. The month is
    // checked before days_in_month is asked about it.
    auto d = number(f[day_first ? 0 : 1], 2), m = number(f[day_first ? 1 : 0], 2), y = number(f[2], 4);
    if (!d || !m || !y || *m < 1 || *m > 12 || *d < 1 || *d > sys::base::days_in_month(*y, *m))
        return std::nullopt;
    return sys::base::days_from_civil(*y, *m, *d);
}

}  // namespace

std::optional<double> header_time_utc(std::string_view date, std::string_view time) {
    // Day first is tried before month first, so an ambiguous date is read day first: "03/04/2020"
    // is 3 April. "02/13/2020" fails that way, as there is no month 13, and is then read as 13
    // February.
    auto days = civil_days(date, true);
    if (!days) days = civil_days(date, false);
    if (!days) return std::nullopt;
    std::string_view f[3];
    if (!split3(time, ':', f)) return std::nullopt;
    auto h = number(f[0], 2), mi = number(f[1], 2), s = number(f[2], 2);
    if (!h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    // Days since 1970 plus the time of day: "02/01/1970" with "01:02:03" gives 86400 + 3600 + 120
    // + 3 = 90123.
    return static_cast<double>(*days * 86400 + *h * 3600 + *mi * 60 + *s);
}

namespace {

// A full name field: the whole name may follow the record, up to the next record or 4200 bytes.
void read_long_name(std::string_view b, std::uint32_t cur, std::uint32_t next, std::uint32_t data_area,
                    Record& rec) {
    const std::size_t n = b.size();
    const std::string_view r = b.substr(cur, kRecord);
    const std::uint64_t from = std::uint64_t{cur} + kRecord;
    std::uint64_t to = std::uint64_t{cur} + 4200;
    // The search window ends at the next record when that lies ahead and inside the file, else at
    // the sample data area, so it does not run into another record. With `cur` 1000 and `next`
    // 1400 it covers bytes 1104 to 1400. The limit of 4200 counts from the record's start, which
    // leaves at most 4096 bytes after it.
    const std::uint64_t limit = next > cur && next < n ? next : data_area;
    to = std::min(to, limit);
    // The window must have room for the 32 bytes searched for. Testing this first also keeps `to -
    // from` from wrapping when the next record starts too close.
    if (to <= n && to >= from + 32) {
        const std::string_view window = b.substr(from, to - from);
        // The full name is recognised by starting with the same 32 bytes as the field. It is taken
        // up to its NUL if that comes within 256 bytes; otherwise the name already in `rec` stays.
        const std::size_t at = window.find(r.substr(32, 32));
        if (at != std::string_view::npos) {
            const std::size_t z = window.find('\0', at);
            if (z != std::string_view::npos && z - at <= 256)
                rec.name = sys::binio::latin1_to_utf8(window.substr(at, z - at));
        }
    }
}

// The channel records, following the chain from the header's first pointer.
std::expected<std::vector<Record>, std::string> read_channel_chain(std::string_view b, bool en) {
    // On success the list holds at least one record, as the loop only ends normally after adding
    // one. A single bad link fails the whole read, since the records after it cannot be reached
    // reliably.
    const std::size_t n = b.size();
    const std::uint32_t data_area = le32(b, 12);
    std::vector<Record> records;
    std::uint32_t prev = 0;
    std::uint32_t cur = le32(b, 8);
    while (true) {
        if (!fits(n, cur, kRecord))
            return std::unexpected(
                en ? fmt::format("Channel record lies outside the file (offset {}).", hex(cur))
                   : fmt::format("Enregistrement de canal hors du fichier (offset {}).", hex(cur)));
        const std::string_view r = b.substr(cur, kRecord);
        // Each record must point back to the one it was reached from. `prev` starts at 0, so the
        // first record must hold a zero back-pointer.
        if (le32(r, 0) != prev)
            return std::unexpected(
                en ? fmt::format("Inconsistent channel chain at {} (back-pointer {}, expected {}).", hex(cur),
                                 hex(le32(r, 0)), hex(prev))
                   : fmt::format("Chaînage des canaux incohérent à {} (retour {}, attendu {}).", hex(cur),
                                 hex(le32(r, 0)), hex(prev)));
        const std::uint32_t next = le32(r, 4);
        Record rec;
        rec.offset = cur;
        rec.data = le32(r, 8);
        rec.count = le32(r, 12);
        rec.size = le16(r, 20);
        rec.rate = le16(r, 22);
        rec.shift = static_cast<std::int16_t>(le16(r, 24));
        rec.mul = static_cast<std::int16_t>(le16(r, 26));
        rec.scale = static_cast<std::int16_t>(le16(r, 28));
        rec.decimals = static_cast<std::int16_t>(le16(r, 30));
        rec.kind = sample_kind(r, rec.type);
        const std::string_view raw_name = sys::binio::until_nul(r.substr(32, 32));
        rec.name = sys::binio::latin1_to_utf8(raw_name);
        if (rec.name.size() == 32) read_long_name(b, cur, next, data_area, rec);
        rec.unit = unit_of(r);
        records.push_back(std::move(rec));
        // Zero marks the end of the chain. It has to be tested before the check below, which would
        // report it as a link that does not advance.
        if (next == 0) break;
        // Offsets must strictly increase, which rules out loops in the chain and guarantees that
        // the walk ends.
        if (next <= cur)
            return std::unexpected(
                en ? fmt::format("Channel chain does not advance at {} (next {}).", hex(cur), hex(next))
                   : fmt::format("Chaînage des canaux non croissant à {} (suivant {}).", hex(cur),
                                 hex(next)));
        prev = cur;
        cur = next;
    }
    return records;
}

// One record's samples, checked against the file and the sample budget, then scaled; its last
// time raises `end`.
std::expected<Channel, std::string> decode_channel(std::string_view b, const Record& r, bool en,
                                                   std::uint64_t& budget, double& end) {
    using sys::tr;
    // Expects `r.count` to be at least 1, which the caller ensures: the end time is worked out
    // from `count - 1`, which would wrap at 0. The budget is charged only once all checks have
    // passed.
    const std::size_t n = b.size();
    if (r.rate == 0)
        return std::unexpected(en ? fmt::format("Channel “{}”: zero sample rate.", r.name)
                                  : fmt::format("Canal « {} » : cadence nulle.", r.name));
    // Widened to 64 bits before multiplying, as a 32-bit count times a 16-bit size can pass 32
    // bits. The loops below rely on this bound and do not check their reads.
    const std::uint64_t data_end = std::uint64_t{r.data} + std::uint64_t{r.count} * r.size;
    if (data_end > n)
        return std::unexpected(en ? fmt::format("Channel “{}”: data lies outside the file (expected end {}).",
                                                r.name, hex(data_end))
                                  : fmt::format("Canal « {} » : données hors du fichier (fin attendue {}).",
                                                r.name, hex(data_end)));
    // Only these three pairs of width and kind can be decoded; anything else is refused, such as
    // an 8-byte float or a 2-byte one.
    const bool i16 = r.size == 2 && r.kind == Kind::Int;
    const bool i32 = r.size == 4 && r.kind == Kind::Int;
    const bool f32 = r.size == 4 && r.kind == Kind::Float;
    if (!i16 && !i32 && !f32)
        return std::unexpected(
            en ? fmt::format("Channel “{}”: unknown sample type (size {}, type {}).", r.name, r.size, r.type)
               : fmt::format("Canal « {} » : type d'échantillon inconnu (taille {}, type {}).", r.name,
                             r.size, r.type));
    if (r.scale == 0)
        return std::unexpected(en ? fmt::format("Channel “{}”: zero scale factor.", r.name)
                                  : fmt::format("Canal « {} » : facteur d'échelle nul.", r.name));
    if (r.count > budget)
        return std::unexpected(
            std::string(tr("Données MoTeC incohérentes : plus d'échantillons que d'octets dans le fichier.",
                           "Inconsistent MoTeC data: more samples than bytes in the file.")));
    budget -= r.count;

    Channel ch;
    ch.name = r.name;
    // `decimals` moves the decimal point and `scale` divides; shift is added next and `mul`
    // applied last. With decimals 1, scale 2, shift -5 and mul 3, a raw 300 becomes 300 * 0.05 =
    // 15, then (15 - 5) * 3 = 30.
    const double factor = std::pow(10.0, -static_cast<double>(r.decimals)) / static_cast<double>(r.scale);
    const double shift = r.shift, mul = r.mul;
    const std::size_t count = r.count;
    ch.values = sys::binio::zeroed_samples(count);
    // The data offset comes from the file and need not be aligned, hence the memcpy in each loop.
    const char* src = b.data() + r.data;
    double* dst = ch.values.data();
    if (i16) {
        for (std::size_t k = 0; k < count; ++k) {
            std::int16_t v;
            std::memcpy(&v, src + 2 * k, 2);
            dst[k] = (v * factor + shift) * mul;
        }
    } else if (i32) {
        for (std::size_t k = 0; k < count; ++k) {
            std::int32_t v;
            std::memcpy(&v, src + 4 * k, 4);
            dst[k] = (v * factor + shift) * mul;
        }
    } else {
        for (std::size_t k = 0; k < count; ++k) {
            float v;
            std::memcpy(&v, src + 4 * k, 4);
            dst[k] = (static_cast<double>(v) * factor + shift) * mul;
        }
    }
    std::vector<double> t = sys::binio::zeroed_samples(count);
    const double rate = r.rate;
    // Samples carry no stored times, so each channel starts at 0 and steps by 1 / rate. At a rate
    // of 50, 101 samples run from 0 to 2.0 seconds.
    for (std::size_t k = 0; k < count; ++k) t[k] = static_cast<double>(k) / rate;
    ch.times = std::move(t);
    // The values are already scaled, so this is set only to carry the unit; a channel without a
    // unit is left as it is.
    if (!r.unit.empty()) ch.cal = ChannelCal{1.0, 0.0, r.unit};
    end = std::max(end, static_cast<double>(count - 1) / rate);
    return ch;
}

// A name met again becomes "name (k)", with a note.
void rename_duplicates(Recording& out) {
    // Counts how often each stored name was met. The first channel keeps its name, so three called
    // "RPM" become "RPM", "RPM (2)" and "RPM (3)".
    std::map<std::string, unsigned> seen;
    for (Channel& ch : out.channels) {
        const unsigned k = ++seen[ch.name];
        if (k < 2) continue;
        const std::string renamed = fmt::format("{} ({})", ch.name, k);
        out.notes.push_back(sys::in_both([&] {
            return sys::is_english()
                       ? fmt::format("Two channels named “{0}”: the duplicate becomes “{0} ({1})”.", ch.name,
                                     k)
                       : fmt::format("Deux canaux nommés « {0} » : le doublon devient « {0} ({1}) ».",
                                     ch.name, k);
        }));
        // Assigned only after the note is made, because the note quotes the old name.
        ch.name = renamed;
    }
}

}  // namespace

ImportResult parse_motec_ld(std::string_view b, const std::string& path) {
    using sys::tr;
    const bool en = sys::is_english();
    const std::size_t n = b.size();
    // The length test comes first so that the reads after it stay in bounds. The first record must
    // lie past 104 bytes or more and before the data area, and the data area must start within the
    // file.
    if (n < 16 || le32(b, 0) != 64 || le32(b, 8) < kRecord || le32(b, 8) >= le32(b, 12) || le32(b, 12) > n)
        return std::unexpected(std::string(tr("Pas un fichier MoTeC .ld (marqueur ou pointeurs invalides).",
                                              "Not a MoTeC .ld file (bad marker or pointers).")));
    auto records = read_channel_chain(b, en);
    if (!records) return std::unexpected(std::move(records.error()));
    if (records->empty())
        return std::unexpected(
            std::string(tr("Aucun canal dans ce fichier MoTeC.", "No channel in this MoTeC file.")));

    Recording out;
    out.source = path;
    // A declared count of 0 is taken as not given. The comparison uses all records in the chain,
    // including those without samples that are skipped below.
    const std::uint16_t declared = le16_or0(b, 86);
    if (declared != 0 && declared != records->size())
        out.notes.push_back(sys::in_both([&] {
            return sys::is_english()
                       ? fmt::format("Header declares {} channels, {} read — the file may be damaged.",
                                     declared, records->size())
                       : fmt::format("L'en-tête annonce {} canaux, {} lus — fichier possiblement altéré.",
                                     declared, records->size());
        }));

    // Records may share sample data; decoding more samples than the file has bytes would only
    // multiply the same bytes in memory.
    std::uint64_t budget = n;
    // Raised by decode_channel to the latest sample time of the channels kept, and used for the
    // recording's range at the end.
    double end = 0.0;
    // A file cut short keeps the channels whose data it holds whole.
    std::vector<std::string> cut;
    for (const Record& r : *records) {
        if (r.count == 0) continue;
        // The rate is tested here so that a zero rate goes on to decode_channel and is reported as
        // such, not listed as cut data. Otherwise this is the same bound that decode_channel
        // checks.
        if (r.rate != 0 && std::uint64_t{r.data} + std::uint64_t{r.count} * r.size > n) {
            cut.push_back(r.name);
            continue;
        }
        auto ch = decode_channel(b, r, en, budget, end);
        if (!ch) return std::unexpected(std::move(ch.error()));
        out.channels.push_back(std::move(*ch));
    }
    // Run after the loop so that only channels actually kept are counted; an empty or cut record
    // does not cause a later one to be numbered.
    rename_duplicates(out);
    if (!cut.empty()) {
        sys::Bilingual note = sys::in_both([&] {
            return sys::is_english()
                       ? fmt::format(
                             "Truncated MoTeC file: the data of {} channel(s) runs past the end of the file; "
                             "left out: {}.",
                             cut.size(), formats::left_out::name_list(cut))
                       : fmt::format(
                             "Fichier MoTeC tronqué : les données de {} canal(aux) dépassent la fin du "
                             "fichier ; laissés de côté : {}.",
                             cut.size(), formats::left_out::name_list(cut));
        });
        // When the cut left no channel at all, the note's text is the better error, as it names
        // the channels lost.
        if (out.channels.empty()) return std::unexpected(note.now());
        out.notes.push_back(std::move(note));
    }
    if (out.channels.empty())
        return std::unexpected(std::string(
            tr("Aucun canal exploitable dans ce fichier MoTeC.", "No usable channel in this MoTeC file.")));

    // 142 is the end of the time field, 126 + 16. A shorter file, or a date or time that cannot be
    // parsed, gives no start hint but does not fail the import.
    if (n >= 142) {
        const std::string date = sys::binio::latin1_to_utf8(sys::binio::until_nul(b.substr(94, 16)));
        const std::string time = sys::binio::latin1_to_utf8(sys::binio::until_nul(b.substr(126, 16)));
        out.epoch_hint_utc = header_time_utc(date, time);
    }
    // The small floor keeps the range from being empty when each channel has just one sample, at
    // time 0.
    out.time = {0.0, std::max(end, 1e-6)};
    return out;
}

ImportResult read_motec_ld(const std::string& path) {
    auto bytes = sys::binio::read_file(path);
    if (!bytes) return std::unexpected(sys::binio::open_failure(bytes.error()));
    return parse_motec_ld(*bytes, path);
}

}  // namespace formats::motec

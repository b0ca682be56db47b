/*
 * Reads WinTAX runs given as a folder, a zip archive or a lone segment file. The run header lists
 * the laps; they become segments, ordered by Abs and placed on one time axis, and read_dltable
 * appends their channels to a shared ChannelAccumulator. build_recording then moves the result
 * into a Recording. Segments must be read in that order, because a channel's series grows at its
 * end while the sample budget and memory pool are drawn down. An archive cut before its directory
 * takes the same path, with the list of its whole members in place of the directory.
 */
#include "formats/wintax.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/lang.hpp"

namespace formats::wintax {

namespace {

using sys::binio::be16;
using sys::binio::be32;
using sys::binio::fits;

constexpr std::string_view kHeader = "RunLapHeader.xml";
constexpr std::string_view kSegmentFile = "cableData.ztx";
// A run's XML texts are a few kilobytes.
constexpr std::uint64_t kMaxXmlBytes = std::uint64_t{16} << 20;

std::string no_header_text() {
    return sys::tr("Aucun RunLapHeader.xml : ce n'est pas un run WinTAX.",
                   "No RunLapHeader.xml found: this is not a WinTAX run.");
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A relative name that stays inside the folder it is joined to.
bool stays_inside(std::string_view rel) {
    if (rel.empty() || rel.find('\0') != std::string_view::npos) return false;
    const std::filesystem::path p(rel);
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
    for (const auto& part : p)
        if (part == "..") return false;
    return true;
}

// Text after "Lap_" up to the next '_', as an unsigned 32-bit decimal with an optional '+'.
std::optional<std::uint32_t> abs_from_name(std::string_view name) {
    if (!name.starts_with("Lap_")) return std::nullopt;
    std::string_view t = name.substr(4);
    t = t.substr(0, t.find('_'));
    if (t.starts_with('+')) t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so v is below 2^32 before it is multiplied and the 64-bit sum
        // can't wrap.
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::string rate_text(double v) {
    return sys::base::fixed(v, 4);
}

}  // namespace

// The index stores positions rather than addresses because adding a series may move the others.
// For the same reason a returned reference should not be kept across a later call.
ChannelAccumulator::Series& ChannelAccumulator::get(const std::string& name) {
    auto [it, added] = index.try_emplace(name, channels.size());
    if (added) channels.push_back(Series{name, {}, {}});
    return channels[it->second];
}

// Searches for the tags as text instead of building an XML tree. A lap is taken when both its tags
// are present; its fields are Name elements directly followed by a Data element, kept in file
// order.
std::vector<LapBlock> scan_lap_blocks(std::string_view text) {
    std::vector<LapBlock> blocks;
    std::size_t pos = 0;
    while (true) {
        const std::size_t s = text.find("<Lap>", pos);
        if (s == std::string_view::npos) break;
        const std::size_t e = text.find("</Lap>", s + 5);
        if (e == std::string_view::npos) break;
        const std::string_view block = text.substr(s + 5, e - s - 5);
        pos = e + 6;
        LapBlock lb;
        std::unordered_set<std::string_view> keys;  // the first value of a field wins
        std::size_t fp = 0;
        while (true) {
            const std::size_t a = block.find("<Name>", fp);
            if (a == std::string_view::npos) break;
            const std::size_t b = block.find("</Name>", a + 6);
            if (b == std::string_view::npos) break;
            const std::string_view key = block.substr(a + 6, b - a - 6);
            std::size_t c = b + 7;
            while (c < block.size() && is_space(block[c])) ++c;
            fp = c;
            // A name not followed by Data is passed over, and the search resumes right after it.
            if (!block.substr(c).starts_with("<Data")) continue;
            const std::size_t g = block.find('>', c + 5);
            if (g == std::string_view::npos) break;
            std::optional<std::string_view> value;
            // The text between the tag name and its end tells an empty element from an opening
            // one: for a self-closed Data it ends with a slash, and the field is recorded with an
            // empty value.
            if (sys::base::trim(block.substr(c + 5, g - c - 5)).ends_with('/')) {
                value = std::string_view();
                fp = g + 1;
            } else {
                const std::size_t h = block.find("</Data>", g + 1);
                if (h == std::string_view::npos) {
                    // Without a closing tag the value is unknown; the field isn't recorded, but
                    // reading goes on after the opening tag.
                    fp = g + 1;
                } else {
                    value = sys::base::trim(block.substr(g + 1, h - g - 1));
                    fp = h + 7;
                }
            }
            if (!value) continue;
            if (keys.insert(key).second) lb.fields.emplace_back(std::string(key), std::string(*value));
        }
        const std::size_t p = block.find("<Path>");
        if (p != std::string_view::npos) {
            const std::size_t q = block.find("</Path>", p + 6);
            if (q != std::string_view::npos)
                lb.path = std::string(sys::base::trim(block.substr(p + 6, q - p - 6)));
        }
        blocks.push_back(std::move(lb));
    }
    return blocks;
}

// The first field with this key decides. If its text isn't a finite number the answer is none, the
// same as for an absent field, so callers need a single fallback.
std::optional<double> lap_field_f64(const LapFields& fields, std::string_view key) {
    for (const auto& [k, v] : fields) {
        if (k != key) continue;
        auto d = sys::base::parse_f64(sys::base::trim(v));
        if (d && std::isfinite(*d)) return d;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> read_member_any_separator(const std::vector<formats::zip::ZipEntry>& entries,
                                                     const formats::zip::Archive& archive,
                                                     std::string_view suffix) {
    for (const formats::zip::ZipEntry& e : entries) {
        // Entry names are brought to lower case with forward slashes, so the suffix must be given
        // in that form.
        std::string norm = e.name;
        std::replace(norm.begin(), norm.end(), '\\', '/');
        norm = sys::binio::ascii_lower(norm);
        if (!norm.ends_with(suffix)) continue;
        auto m = formats::zip::read_member(archive, e, kMaxXmlBytes);
        // The first entry that matches is final: when it can't be read or isn't UTF-8, no later
        // match is tried.
        if (!m || !sys::base::valid_utf8(*m)) return std::nullopt;
        return std::move(*m);
    }
    return std::nullopt;
}

bool zip_has_run_lap_header(const formats::zip::Archive& archive) {
    bool found = false;
    auto visit = [&](formats::zip::ZipEntry&& e) {
        // Returning false stops the walk at the first header, leaving found true. found is
        // rewritten for each entry, so it reflects the last one visited.
        found = sys::binio::ascii_iends_with(e.name, kHeader);
        return !found;
    };
    auto walked = formats::zip::for_each_entry(archive, visit);
    // A copy cut before its directory is a run when its whole members hold the header.
    if (!walked && formats::zip::begins_as_zip(archive))
        return formats::zip::for_each_local_entry(archive, visit) && found;
    return walked && found;
}

namespace {

// Each entry of the run archive in order, from its directory or, for a copy cut before it, from
// the members it holds whole, until `visit` returns false.
std::expected<void, std::string> for_each_run_entry(
    const RunArchive& a, const std::function<bool(formats::zip::ZipEntry&&)>& visit) {
    if (!a.whole) return formats::zip::for_each_entry(a.archive, visit);
    // Entries are copied because visit takes them over, while the list is walked again for later
    // lookups.
    for (formats::zip::ZipEntry e : *a.whole)
        if (!visit(std::move(e))) break;
    return {};
}

}  // namespace

// Three outcomes are kept apart: an error when reading fails, an empty optional when the member
// does not exist, and its bytes otherwise. Callers word the missing case themselves.
std::expected<std::optional<std::string>, std::string> open_segment_member(const RunSource& source,
                                                                           std::string_view rel) {
    if (const auto* a = std::get_if<RunArchive>(&source)) {
        const std::string name = a->prefix + std::string(rel);
        std::optional<formats::zip::ZipEntry> found;
        auto walked = for_each_run_entry(*a, [&](formats::zip::ZipEntry&& e) {
            if (e.name != name) return true;
            found = std::move(e);
            return false;
        });
        if (!walked) return std::unexpected(std::move(walked.error()));
        if (!found) return std::optional<std::string>();
        auto m = formats::zip::read_member(a->archive, *found);
        if (!m) return std::unexpected(std::move(m.error()));
        return std::optional<std::string>(std::move(*m));
    }
    const auto& folder = std::get<RunFolder>(source).folder;
    // A name that would leave the folder is answered as a missing file.
    if (!stays_inside(rel)) return std::optional<std::string>();
    const std::filesystem::path joined = folder / std::filesystem::path(rel);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(joined, ec)) return std::optional<std::string>();
    auto bytes = sys::binio::read_file(joined);
    if (!bytes)
        return std::unexpected(fmt::format("{} : {}", joined.string(), sys::base::errno_text(bytes.error())));
    return std::optional<std::string>(std::move(*bytes));
}

// Returns the error text, or nothing on success. Samples are placed from offset onwards in the
// run's time. On an error acc may already hold part of the segment; both callers then give up the
// whole run.
std::optional<std::string> read_dltable(std::string_view seg, const WintaxSegment& segment, double offset,
                                        ChannelAccumulator& acc) {
    using sys::tr;
    const bool en = sys::is_english();
    auto dir = formats::zip::read_central_directory(seg);
    if (!dir) return std::move(dir.error());
    // The keys are views of names held by dir, which must not change while the map is used. The
    // first of several entries with one name is kept.
    std::unordered_map<std::string_view, std::size_t> by_name;
    for (std::size_t i = 0; i < dir->size(); ++i) by_name.try_emplace((*dir)[i].name, i);

    auto dl_it = by_name.find("dltable.t04");
    if (dl_it == by_name.end())
        return en ? fmt::format("{}: dltable.t04 missing.", segment.name)
                  : fmt::format("{} : dltable.t04 absent.", segment.name);
    auto dl = formats::zip::read_member(seg, (*dir)[dl_it->second]);
    if (!dl) return std::move(dl.error());
    const std::string_view t = *dl;
    const std::string truncated = tr("dltable.t04 : en-tête tronqué.", "dltable.t04: truncated header.");
    if (t.size() < 8) return truncated;
    // The header is 8 bytes, with the section count at 2 and the table's size at 4. Section
    // records of 12 bytes follow: size at +0, offset at +4, id at +8. They are checked to lie in
    // the table before the search for id 4 reads them unchecked.
    const std::uint16_t sections = be16(t, 2);
    for (std::size_t k = 0; k < sections; ++k)
        if (!fits(t.size(), 8 + 12 * k, 10)) return truncated;
    const std::uint32_t declared = be32(t, 4);
    if (declared != t.size())
        return en ? fmt::format("dltable.t04: declared size {} ≠ actual size {} — unrecognised file.",
                                declared, t.size())
                  : fmt::format("dltable.t04 : taille déclarée {} ≠ taille réelle {} — fichier non reconnu.",
                                declared, t.size());
    std::optional<std::size_t> sec;
    for (std::size_t k = 0; k < sections && !sec; ++k)
        if (be16(t, 16 + 12 * k) == 4) sec = k;
    if (!sec)
        return std::string(tr("dltable.t04 : section des voies (id 4) absente.",
                              "dltable.t04: channel section (id 4) not found."));
    const std::uint32_t sec_size = be32(t, 8 + 12 * *sec);
    const std::uint32_t sec_off = be32(t, 12 + 12 * *sec);
    if (!fits(t.size(), sec_off, sec_size))
        return std::string(tr("dltable.t04 : section des voies hors du fichier.",
                              "dltable.t04: channel section lies outside the file."));
    if (sec_size % 24 != 0)
        return en ? fmt::format("dltable.t04: channel section is {} B, not a multiple of 24.", sec_size)
                  : fmt::format("dltable.t04 : section des voies de {} o, non multiple de 24.", sec_size);

    // A counter that doesn't advance counts as zero frames instead of wrapping round.
    const std::uint32_t frames = segment.free_count_end > segment.free_count_start
                                     ? segment.free_count_end - segment.free_count_start
                                     : 0;
    double frame_rate = 20.0;
    // 1800 frames over a CronoTime of 90.3 s give 19.93, rounded to 20 per second. With no frames
    // or no time the rate stays 20.
    if (frames > 0 && segment.crono_time > 0)
        frame_rate = std::max(std::round(frames / segment.crono_time), 1.0);
    // With one frame added, 1800 frames at 20 per second make 90.05 s. A channel's sample count is
    // divided by this duration below.
    const double seconds = (static_cast<double>(frames) + 1.0) / frame_rate;

    // Handed to member_view for each channel in turn, so a view it returned must not be used after
    // the next call.
    std::string scratch;
    // A channel listed twice in one table would lay the same samples twice over the same span.
    std::unordered_map<std::string, bool> listed;
    for (std::size_t i = 0; i < sec_size / 24; ++i) {
        const std::string_view raw = sys::binio::until_nul(t.substr(sec_off + 24 * i, 16));
        const std::string name(sys::base::trim(sys::binio::utf8_lossy(raw)));
        const std::string member = name + ".sar";
        auto it = by_name.find(member);
        // Marked as seen when its member exists, so a name declared without one still reaches the
        // error below.
        if (it != by_name.end() && !listed.try_emplace(name, true).second) continue;
        if (it == by_name.end())
            return en ? fmt::format("{}: channel “{}” declared in dltable.t04 but {} is missing.",
                                    segment.name, name, member)
                      : fmt::format("{} : voie « {} » déclarée dans dltable.t04 sans fichier {}.",
                                    segment.name, name, member);
        const formats::zip::ZipEntry& entry = (*dir)[it->second];
        // Fewer than 8 bytes can't hold one sample; the channel is passed over without an error,
        // unlike one whose member is missing.
        if (entry.uncompressed_size < 8) continue;
        auto data =
            formats::zip::member_view(seg, entry, scratch, sys::binio::bytes_for_samples(acc.budget, 8));
        if (!data) return std::move(data.error());
        if (data->size() < 8) continue;
        const std::size_t n = data->size() / 8;
        if (seconds <= 0)
            return en ? fmt::format("Channel “{}”: segment duration is zero.", name)
                      : fmt::format("Voie « {} » : durée de segment nulle.", name);
        // The rate is deduced from the sample count: 9005 samples over 90.05 s are 100 Hz.
        const double deduced = static_cast<double>(n) / seconds;
        const double r = std::round(deduced);
        if (r < 1)
            return en ? fmt::format("Channel “{}”: deduced rate {} Hz — below 1 Hz, unsupported.", name,
                                    rate_text(deduced))
                      : fmt::format("Voie « {} » : cadence déduite {} Hz — sous le hertz, non gérée.", name,
                                    rate_text(deduced));
        // The tolerance is 1 % of the rate and at least 0.05 Hz: 100.4 is taken as 100, while 1.1
        // is refused, being 0.1 away from 1.
        if (std::abs(deduced - r) > std::max(0.01 * r, 0.05))
            return en ? fmt::format(
                            "Channel “{}”: deduced rate {} Hz is not an integer — the segment duration is "
                            "probably wrong.",
                            name, rate_text(deduced))
                      : fmt::format(
                            "Voie « {} » : cadence déduite {} Hz, non entière — durée de segment "
                            "probablement "
                            "fausse.",
                            name, rate_text(deduced));
        const double rate = sys::base::saturating_cast<std::uint32_t>(r);
        // Cuts the series at CronoTime, where the next segment begins. With 9005 samples at 100 Hz
        // and 90 s, 9000 are kept; the other 5 would overlap the following segment.
        const std::size_t kept = std::min<std::uint64_t>(
            n, sys::base::saturating_cast<std::uint64_t>(std::round(segment.crono_time * rate)));
        if (kept > acc.budget)
            return en ? fmt::format("{}: channel “{}” holds more samples than the run's size allows.",
                                    segment.name, name)
                      : fmt::format(
                            "{} : la voie « {} » a plus d'échantillons que la taille du run ne "
                            "le permet.",
                            segment.name, name);
        acc.budget -= kept;
        auto& series = acc.get(name);
        const std::size_t base_len = series.values.size();
        // Room for the segments still to come, when the run's size allows, so that a channel's
        // vectors are not copied at each segment.
        std::size_t capacity = 0;
        // Room is asked for when the vector is too short for this segment. On the first one, 9000
        // samples at 100 Hz with 180 s still to come take 18000 from the pool and ask for 27000.
        // An empty pool means no extra room, not an error.
        if (series.values.capacity() < base_len + kept) {
            const auto ahead = std::min<std::uint64_t>(
                acc.reserve_pool,
                sys::base::saturating_cast<std::uint64_t>(std::round(acc.seconds_after * rate)));
            acc.reserve_pool -= ahead;
            capacity = base_len + kept + static_cast<std::size_t>(ahead);
        }
        sys::binio::append_zeroed(series.times, kept, capacity);
        sys::binio::append_zeroed(series.values, kept, capacity);
        // Taken after the appends, which may have moved the storage.
        double* tv = series.times.data() + base_len;
        double* vv = series.values.data() + base_len;
        const char* src = data->data();
        for (std::size_t k = 0; k < kept; ++k) {
            // Computed from k rather than by adding up steps, so rounding errors don't build up
            // over a long segment.
            tv[k] = offset + static_cast<double>(k) / rate;
            std::memcpy(vv + k, src + 8 * k, 8);
        }
    }
    return std::nullopt;
}

// Empties acc: the series are moved, not copied. The end is held at 1 µs or more, so the time
// range has a length even for a run that ends at 0.
ImportResult build_recording(const std::string& path, ChannelAccumulator&& acc, double end_time,
                             std::optional<double> utc_hint, std::vector<sys::Bilingual> notes) {
    if (acc.channels.empty())
        return std::unexpected(std::string(
            sys::tr("Aucune voie exploitable dans ce run WinTAX.", "No usable channel in this WinTAX run.")));
    Recording rec;
    rec.epoch_hint_utc = utc_hint;
    rec.source = path;
    rec.time = {0.0, std::max(end_time, 1e-6)};
    rec.channels.reserve(acc.channels.size());
    for (auto& s : acc.channels) {
        Channel ch;
        ch.name = std::move(s.name);
        ch.values = std::move(s.values);
        ch.times = std::move(s.times);
        rec.channels.push_back(std::move(ch));
    }
    rec.notes = std::move(notes);
    return rec;
}

// Reads a segment file on its own, without the run header. Its index.seu supplies the frame
// counter, and the duration follows from 20 frames per second: 1800 frames make 90 s. No clock
// time is read here, so none is passed on.
ImportResult parse_wintax_ztx(std::string_view bytes, const std::string& path) {
    auto idx = formats::zip::open_member(bytes, "index.seu");
    if (!idx) return std::unexpected(std::move(idx.error()));
    if (!*idx)
        return std::unexpected(std::string(
            sys::tr("index.seu absent du cableData.ztx.", "index.seu missing from cableData.ztx.")));
    const std::string& seu = **idx;
    // A start not below the end is refused, which keeps the subtraction further down positive.
    if (seu.size() < 12 || sys::binio::le32(seu, 4) >= sys::binio::le32(seu, 8))
        return std::unexpected(std::string(
            sys::tr("index.seu : compteur de trames illisible.", "index.seu: unreadable frame counter.")));
    WintaxSegment seg;
    const std::string file_name = std::filesystem::path(path).filename().string();
    // This name appears in error texts. A file name that isn't valid UTF-8 is replaced by the
    // usual segment name.
    seg.name = !file_name.empty() && sys::base::valid_utf8(file_name) ? file_name : std::string(kSegmentFile);
    seg.free_count_start = sys::binio::le32(seu, 4);
    seg.free_count_end = sys::binio::le32(seu, 8);
    seg.crono_time = static_cast<double>(seg.free_count_end - seg.free_count_start) / 20.0;
    seg.lap = 1;
    seg.present = true;
    ChannelAccumulator acc;
    acc.budget = sys::binio::sample_budget(bytes.size());
    if (auto err = read_dltable(bytes, seg, 0.0, acc)) return std::unexpected(std::move(*err));
    return build_recording(path, std::move(acc), seg.crono_time, std::nullopt, {});
}

ImportResult read_wintax_run(const std::string& path) {
    // With an error code the check doesn't throw. A path that can't be examined goes on to
    // read_file, which reports the failure.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return read_wintax_laps(RunFolder{path}, path);
    auto bytes = sys::binio::read_file(path);
    if (!bytes) return std::unexpected(sys::binio::open_failure(bytes.error()));
    return parse_wintax_ztx(*bytes, path);
}

namespace {

sys::Bilingual cut_run_note(const formats::zip::LocalWalkEnd& end, std::size_t whole) {
    return sys::in_both([&] {
        if (sys::is_english()) {
            // Three places are told apart: the cut fell in the directory, inside a member whose
            // name is known, or where no such name is available.
            const std::string where = !end.cut ? std::string("inside the central directory")
                                      : end.cut_member
                                          ? fmt::format("inside the member “{}”", *end.cut_member)
                                          : std::string("inside the next member's header, or just before it");
            return fmt::format(
                "Truncated zip: its end, the central directory, is missing; the copy ends {}. "
                "The {} member(s) whole before the cut are read; the rest is left out.",
                where, whole);
        }
        const std::string where = !end.cut ? std::string("dans le répertoire central")
                                  : end.cut_member
                                      ? fmt::format("dans le membre « {} »", *end.cut_member)
                                      : std::string("dans l'en-tête du membre suivant, ou juste avant");
        return fmt::format(
            "Zip tronqué : sa fin, le répertoire central, manque ; la copie s'arrête {}. "
            "Les {} membre(s) entier(s) avant la coupure sont lus ; le reste est laissé de côté.",
            where, whole);
    });
}

// A run archive cut before its directory: the segments among the members it holds whole are read,
// with a note that says where it ends; `cut_text` is the refusal when none can be.
ImportResult read_cut_run(const formats::zip::Archive& archive, const std::string& path,
                          std::string cut_text) {
    // Shared because the RunArchive keeps the list for later walks while its size is still needed
    // here for the note.
    auto whole = std::make_shared<std::vector<formats::zip::ZipEntry>>();
    auto end = formats::zip::for_each_local_entry(archive, [&](formats::zip::ZipEntry&& e) {
        whole->push_back(std::move(e));
        return true;
    });
    if (!end) return std::unexpected(std::move(cut_text));
    const auto header = std::find_if(whole->begin(), whole->end(), [](const formats::zip::ZipEntry& e) {
        return sys::binio::ascii_iends_with(e.name, kHeader);
    });
    if (header == whole->end()) return std::unexpected(std::move(cut_text));
    // What precedes the header's name is the run's folder: “run7/RunLapHeader.xml” gives “run7/”.
    // Segment paths are joined to it.
    const std::string prefix = header->name.substr(0, header->name.size() - kHeader.size());
    auto rec = read_wintax_laps(RunArchive{archive, prefix, whole}, path);
    // Both reasons are given: that the archive is cut, and why what remains could not be read.
    if (!rec) return std::unexpected(fmt::format("{} {}", cut_text, rec.error()));
    // Placed first, so it comes before the notes on missing segments that the cut may have caused.
    rec->notes.insert(rec->notes.begin(), cut_run_note(*end, whole->size()));
    return rec;
}

}  // namespace

// Finds the run header, which fixes the folder prefix, then reads the laps. A failed walk over an
// archive that begins as a zip is taken as a cut copy; its error text is handed on as the refusal
// in case nothing can be recovered.
ImportResult read_wintax_zip(const formats::zip::Archive& archive, const std::string& path) {
    std::optional<std::string> header;
    auto walked = formats::zip::for_each_entry(archive, [&](formats::zip::ZipEntry&& e) {
        if (!sys::binio::ascii_iends_with(e.name, kHeader)) return true;
        header = std::move(e.name);
        return false;
    });
    if (!walked && formats::zip::begins_as_zip(archive))
        return read_cut_run(archive, path, std::move(walked.error()));
    if (!walked) return std::unexpected(std::move(walked.error()));
    if (!header) return std::unexpected(no_header_text());
    return read_wintax_laps(RunArchive{archive, header->substr(0, header->size() - kHeader.size()), nullptr},
                            path);
}

namespace {

// One <Lap> block of the run header as a segment; `built` segments come before it.
std::expected<WintaxSegment, std::string> segment_of_block(const LapBlock& b, std::size_t built_count,
                                                           bool en) {
    // Path, CronoTime and the two frame counters are required; the rest has fallbacks.
    WintaxSegment s;
    const std::string no_path = sys::tr("RunLapHeader.xml : bloc <Lap> sans <Path>.",
                                        "RunLapHeader.xml: <Lap> block without <Path>.");
    if (!b.path || b.path->empty()) return std::unexpected(no_path);
    std::string p = *b.path;
    // “Lap_3\cableData.ztx” and the form with a forward slash both give the folder “Lap_3”, which
    // names the segment.
    std::replace(p.begin(), p.end(), '\\', '/');
    const std::size_t slash = p.find('/');
    if (slash == std::string::npos) return std::unexpected(no_path);
    s.name = p.substr(0, slash);
    const auto crono = lap_field_f64(b.fields, "CronoTime");
    if (!crono || !(*crono > 0))
        return std::unexpected(
            en ? fmt::format("RunLapHeader.xml: segment “{}” has no usable CronoTime.", s.name)
               : fmt::format("RunLapHeader.xml : segment « {} » sans CronoTime exploitable.", s.name));
    s.crono_time = *crono;
    const auto fcs = lap_field_f64(b.fields, "AbsFreeCountStart");
    const auto fce = lap_field_f64(b.fields, "AbsFreeCountEnd");
    if (!fcs || !fce)
        return std::unexpected(
            en ? fmt::format("RunLapHeader.xml: segment “{}” has no frame counter (AbsFreeCount*).", s.name)
               : fmt::format("RunLapHeader.xml : segment « {} » sans compteur de trames (AbsFreeCount*).",
                             s.name));
    s.free_count_start = sys::base::saturating_cast<std::uint32_t>(*fcs);
    s.free_count_end = sys::base::saturating_cast<std::uint32_t>(*fce);
    // Held one below the maximum so that built + 1 can't wrap to 0.
    const auto built = static_cast<std::uint32_t>(std::min<std::size_t>(built_count, UINT32_MAX - 1));
    // Abs orders the segments. Without the field it comes from the folder name, and failing that
    // from the number of blocks already built, so the header's own order is followed.
    if (auto a = lap_field_f64(b.fields, "Abs"))
        s.abs = sys::base::saturating_cast<std::uint32_t>(*a);
    else
        s.abs = abs_from_name(s.name).value_or(built);
    if (auto l = lap_field_f64(b.fields, "Lap"))
        s.lap = sys::base::saturating_cast<std::uint32_t>(*l);
    else
        s.lap = built + 1;
    for (const auto& [k, v] : b.fields)
        if (k == "LapMarker") {
            s.lap_marker = v;
            break;
        }
    s.start_time = lap_field_f64(b.fields, "StartTime").value_or(0.0);
    s.start_time_ns = lap_field_f64(b.fields, "StartTimeNs").value_or(0.0);
    s.lap_size = sys::base::saturating_cast<std::uint64_t>(lap_field_f64(b.fields, "LapSize").value_or(0.0));
    return s;
}

// The segments the run header declares, in the order of their Abs, each name once.
std::expected<std::vector<WintaxSegment>, std::string> declared_segments(const std::string& text, bool en) {
    std::vector<WintaxSegment> segments;
    // One unusable block refuses the whole header, since a lap of unknown length would shift those
    // after it.
    for (const LapBlock& b : scan_lap_blocks(text)) {
        auto s = segment_of_block(b, segments.size(), en);
        if (!s) return std::unexpected(std::move(s.error()));
        segments.push_back(std::move(*s));
    }
    if (segments.empty())
        return std::unexpected(std::string(
            sys::tr("RunLapHeader.xml : aucun segment déclaré.", "RunLapHeader.xml: no segment declared.")));
    // Equal Abs values keep the header's order. Sorting comes before removing repeats, so the
    // survivor is the one with the lowest Abs.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& a, const auto& b) { return a.abs < b.abs; });
    // A segment named by several laps is read once, where it first comes: reading it again would
    // only lay the same samples over again.
    std::unordered_set<std::string> seen;
    std::erase_if(segments, [&](const WintaxSegment& s) { return !seen.insert(s.name).second; });
    return segments;
}

// The archive's segment entries, its directory read once: the first entry of each name, as
// formats::zip::open_member finds. Empty for a folder.
std::expected<std::unordered_map<std::string, formats::zip::ZipEntry>, std::string> segment_entries(
    const RunSource& source) {
    std::unordered_map<std::string, formats::zip::ZipEntry> entries;
    if (const auto* a = std::get_if<RunArchive>(&source)) {
        auto walked = for_each_run_entry(*a, [&](formats::zip::ZipEntry&& e) {
            if (e.name.ends_with(kSegmentFile)) entries.try_emplace(e.name, std::move(e));
            return true;
        });
        if (!walked) return std::unexpected(std::move(walked.error()));
    }
    return entries;
}

// Where each segment starts in the run and whether it is there; the run's total seconds and, in
// a folder, the bytes of the segments present.
struct SegmentLayout {
    std::vector<double> offsets;
    std::vector<double> after;  // seconds of the present segments after each one
    double total = 0.0;
    std::uint64_t run_bytes = 0;
};

SegmentLayout lay_out_segments(const RunSource& source,
                               const std::unordered_map<std::string, formats::zip::ZipEntry>& entries,
                               std::vector<WintaxSegment>& segments) {
    SegmentLayout l;
    for (WintaxSegment& s : segments) {
        const std::string rel = s.name + "/" + std::string(kSegmentFile);
        if (const auto* a = std::get_if<RunArchive>(&source)) {
            // Also marks the caller's segments as present or not, which the reading loop relies
            // on.
            s.present = entries.contains(a->prefix + rel);
        } else {
            std::error_code ec;
            const auto file = std::get<RunFolder>(source).folder / std::filesystem::path(rel);
            s.present = stays_inside(rel) && std::filesystem::is_regular_file(file, ec);
            if (s.present) l.run_bytes += std::filesystem::file_size(file, ec);
        }
        // A missing segment still takes its time, so the later ones stay in place. Durations of
        // 90, 80 and 100 s give offsets 0, 90 and 170 and a total of 270.
        l.offsets.push_back(l.total);
        l.total += s.crono_time;
    }
    // Filled from the back, one element longer than the segments so that the last has a successor.
    // With the middle one of those three missing, the values are 100, 100, 0 and the closing 0.
    l.after.assign(segments.size() + 1, 0.0);
    for (std::size_t i = segments.size(); i-- > 0;)
        l.after[i] = l.after[i + 1] +
                     (i + 1 < segments.size() && segments[i + 1].present ? segments[i + 1].crono_time : 0.0);
    return l;
}

sys::Bilingual missing_segment_note(const WintaxSegment& s, double total) {
    const std::string marker = s.lap_marker.empty() ? std::string() : fmt::format(", « {} »", s.lap_marker);
    const std::string secs = sys::base::fixed(s.crono_time, 3);
    const std::string mb = sys::base::fixed(static_cast<double>(s.lap_size) / 1048576.0, 1);
    // The share is by time, not size: 80 s missing of 270 make 29.6 %.
    const std::string pct = sys::base::fixed(total > 0 ? s.crono_time * 100.0 / total : 0.0, 1);
    return sys::in_both([&] {
        return sys::is_english()
                   ? fmt::format(
                         "Segment missing from the archive: {} (segment {}, Abs {}{}) — {} s and {} MB "
                         "missing, i.e. {}% of the run.",
                         s.name, s.lap, s.abs, marker, secs, mb, pct)
                   : fmt::format(
                         "Segment absent de l'archive : {} (segment {}, Abs {}{}) — {} s et {} Mo "
                         "manquants, soit {} % du run.",
                         s.name, s.lap, s.abs, marker, secs, mb, pct);
    });
}

}  // namespace

ImportResult read_wintax_laps(const RunSource& source, const std::string& path) {
    const bool en = sys::is_english();
    auto header = open_segment_member(source, kHeader);
    if (!header) return std::unexpected(std::move(header.error()));
    if (!*header) return std::unexpected(no_header_text());
    const std::string text = sys::binio::utf8_lossy(**header);
    auto declared = declared_segments(text, en);
    if (!declared) return std::unexpected(std::move(declared.error()));
    std::vector<WintaxSegment>& segments = *declared;
    auto listed = segment_entries(source);
    if (!listed) return std::unexpected(std::move(listed.error()));
    const std::unordered_map<std::string, formats::zip::ZipEntry>& entries = *listed;
    const SegmentLayout layout = lay_out_segments(source, entries, segments);

    ChannelAccumulator acc;
    const auto* archive = std::get_if<RunArchive>(&source);
    // An archive's budget comes from its whole size. A folder starts at 0 and gains the budget of
    // each segment file as it is read.
    acc.budget = archive ? sys::binio::sample_budget(archive->archive.size()) : 0;
    // Room set aside ahead, for all channels together, of at most one sample per byte of the run:
    // compressed runs hold more, and what is set aside but never filled is never touched.
    acc.reserve_pool = archive ? archive->archive.size() : layout.run_bytes;
    std::vector<sys::Bilingual> notes;
    // Covers the segments that were read, so a missing one at the end doesn't lengthen the
    // recording.
    double end = 0.0;
    std::optional<double> hint;
    bool first_present = true;
    std::string segment_scratch;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const WintaxSegment& s = segments[i];
        if (!s.present) {
            notes.push_back(missing_segment_note(s, layout.total));
            continue;
        }
        const std::string rel = s.name + "/" + std::string(kSegmentFile);
        // A segment stored in the run archive is read where it lies.
        std::string_view seg_bytes;
        // Declared outside the branch because seg_bytes points into it during read_dltable.
        std::expected<std::optional<std::string>, std::string> bytes;
        if (archive) {
            // Doesn't throw: present was set by looking up this same key.
            const formats::zip::ZipEntry& e = entries.at(archive->prefix + rel);
            auto m = formats::zip::member_view(archive->archive, e, segment_scratch,
                                               sys::binio::bytes_for_samples(acc.budget, 1u << 20));
            if (!m) return std::unexpected(std::move(m.error()));
            seg_bytes = *m;
        } else {
            bytes = open_segment_member(source, rel);
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            // Reached when the file found by lay_out_segments is no longer there.
            if (!*bytes)
                return std::unexpected(en ? fmt::format("{}/{} is unreadable.", s.name, kSegmentFile)
                                          : fmt::format("{}/{} illisible.", s.name, kSegmentFile));
            acc.budget += sys::binio::sample_budget((*bytes)->size());
            seg_bytes = **bytes;
        }
        // Must be set before read_dltable, which sizes its reserves from it.
        acc.seconds_after = layout.after[i];
        if (auto err = read_dltable(seg_bytes, s, layout.offsets[i], acc))
            return std::unexpected(std::move(*err));
        end = std::max(end, layout.offsets[i] + s.crono_time);
        // The hint is the clock time of the run's zero. If the first segment read lies 90 s in and
        // starts at 1000 s, it is 910. Later segments aren't asked, even when this one has no
        // start time.
        if (first_present) {
            first_present = false;
            if (s.start_time > 0) hint = s.start_time + s.start_time_ns * 1e-9 - layout.offsets[i];
        }
    }
    return build_recording(path, std::move(acc), end, hint, std::move(notes));
}

}  // namespace formats::wintax

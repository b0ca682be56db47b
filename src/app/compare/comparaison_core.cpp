/*
 * Turns a list of compared laps and whole files into overlays, delta channels and alignment
 * offsets. Entries hold only indexes, which source_recording, source_laps and entry_span check
 * against Sources at each lookup, so an entry whose file or lap is gone gives nothing.
 * delta_reference picks a lap of the list, and compute_comparison_deltas measures the target
 * recordings against such a lap and writes "distance", "delta_t" and "delta_gps" into them.
 * remove_comparison_deltas takes the deltas out again and puts back the plain distance. Recorded
 * channels win over computed ones of the same name throughout.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>

#include "analysis/align.hpp"
#include "analysis/delta.hpp"
#include "analysis/vchan.hpp"
#include "app/compare/comparaison.hpp"
#include "app/regles.hpp"
#include "plot_window/mod.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace app::comparaison {

namespace {

// Marks the absence of a value: samples outside the laps in rebase_per_lap, and bounds that cannot
// be resolved in compare_key_text.
constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();

// The candidate with the smallest duration; the earlier one on ties or NaN.
template <class It>
It fastest(It first, It last) {
    // Callers dereference the result, so the range must not be empty.
    It best = first;
    for (It it = first; it != last; ++it)
        if (it->lap.end - it->lap.start < best->lap.end - best->lap.start) best = it;
    return best;
}

}  // namespace

std::string file_label(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    // A path ending in a separator, such as "runs/", has an empty filename; the label is then the
    // path as given.
    return name.empty() || !sys::base::valid_utf8(name) ? path : name;
}

// Adds the entry for `key`, or removes it when the list already holds it. `drag` is an index into
// the list and has to follow a removal: with drag at 3, removing entry 1 moves it to 2, and
// removing entry 3 itself ends the drag.
void toggle_compared(std::vector<CompareEntry>& list, std::size_t& counter, const CompareKey& key,
                     std::span<const tarsk::Rgba> colours, std::optional<std::size_t>& drag) {
    auto it = std::find_if(list.begin(), list.end(), [&](const CompareEntry& e) { return e.key() == key; });
    if (it != list.end()) {
        const auto i = static_cast<std::size_t>(it - list.begin());
        list.erase(it);
        if (drag && *drag == i)
            drag.reset();
        else if (drag && *drag > i)
            --*drag;
        return;
    }
    CompareEntry e;
    e.file = key.file;
    e.lap = key.lap;
    // Colours cycle through the first eight at most: with ten colours, counter 9 takes colour 1.
    // The counter goes up on additions and never down on removals, so the cycle moves on instead
    // of handing out the last colour again. The empty test also keeps the modulo away from zero.
    if (!colours.empty()) e.colour = colours[counter % std::min<std::size_t>(colours.size(), 8)];
    ++counter;
    list.push_back(e);
}

// Finds a lap of the current recording only. A whole-file entry has no lap and never equals an
// index. The pointer goes into the list, so adding or removing entries invalidates it.
const CompareEntry* compared_lap(const std::vector<CompareEntry>& list, std::size_t lap) {
    for (const CompareEntry& e : list)
        if (!e.file && e.lap == lap) return &e;
    return nullptr;
}

// No file means the current recording, which may itself be null; an index past the compared files
// gives null as well.
const Recording* source_recording(const Sources& s, std::optional<std::size_t> file) {
    if (!file) return s.current;
    return *file < s.files.size() ? &s.files[*file].recording : nullptr;
}

// An unknown file gives an empty span, so a caller's test of a lap index against size() covers the
// missing file too.
std::span<const Lap> source_laps(const Sources& s, std::optional<std::size_t> file) {
    if (!file) return s.current_laps;
    return *file < s.files.size() ? std::span<const Lap>(s.files[*file].laps) : std::span<const Lap>();
}

// Gives the lap's bounds, or the first and last time of the recording for a whole-file entry. The
// times are those of the recording itself: the entry's offset is not applied here.
std::optional<std::pair<double, double>> entry_span(const Sources& s, const CompareEntry& e) {
    const Recording* rec = source_recording(s, e.file);
    if (!rec) return std::nullopt;
    if (e.lap) {
        const auto laps = source_laps(s, e.file);
        if (*e.lap >= laps.size()) return std::nullopt;
        return std::pair{laps[*e.lap].start, laps[*e.lap].end};
    }
    // front() and back() are undefined on an empty vector, so a recording without samples has no
    // span.
    if (rec->time.empty()) return std::nullopt;
    return std::pair{rec->time.front(), rec->time.back()};
}

// Gathers the laps that can still be found, then chooses by mode. With laps of 95.2 s, 61.0 s and
// 93.8 s in list order, where the second is not a whole lap, First gives 95.2 and Fastest gives
// 93.8. Chosen looks for the exact key and, without a match, takes the shortest candidate before
// any whole-lap filtering.
std::optional<DeltaRef> delta_reference(const std::vector<CompareEntry>& list, DeltaRefMode mode,
                                        const std::optional<CompareKey>& chosen, const Sources& s) {
    struct Candidate {
        std::size_t entry;
        Lap lap;
        std::size_t count;
        CompareKey key;
    };
    std::vector<Candidate> all;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const CompareEntry& e = list[i];
        // Whole-file entries have no lap to measure against and cannot be the reference.
        if (!e.lap || !source_recording(s, e.file)) continue;
        const auto laps = source_laps(s, e.file);
        // The lap count of the source is kept with the candidate because is_whole_lap needs it,
        // and candidates may come from different files.
        if (*e.lap < laps.size()) all.push_back({i, laps[*e.lap], laps.size(), e.key()});
    }
    if (all.empty()) return std::nullopt;
    auto answer = [](const Candidate& c) { return DeltaRef{c.entry, c.lap}; };
    if (mode == DeltaRefMode::Chosen) {
        if (chosen)
            for (const Candidate& c : all)
                if (c.key == *chosen) return answer(c);
        return answer(*fastest(all.begin(), all.end()));
    }
    std::vector<Candidate> kept;
    for (const Candidate& c : all)
        if (analysis::laps::is_whole_lap(c.lap, c.count)) kept.push_back(c);
    // With no whole lap at all, every candidate is accepted again; `kept` is then never empty,
    // which front() and fastest() rely on.
    if (kept.empty()) kept = all;
    if (mode == DeltaRefMode::First) return answer(kept.front());
    return answer(*fastest(kept.begin(), kept.end()));
}

// Makes one overlay for each entry that still resolves. The overlays point to the recordings
// instead of copying them, so they must be rebuilt before a recording goes away.
std::vector<plot_window::CompareOverlay> build_overlays(bool enabled, const std::vector<CompareEntry>& list,
                                                        std::optional<std::size_t> selected,
                                                        std::optional<std::size_t> reference,
                                                        const Sources& s) {
    std::vector<plot_window::CompareOverlay> out;
    if (!enabled) return out;
    for (std::size_t k = 0; k < list.size(); ++k) {
        const CompareEntry& e = list[k];
        const Recording* rec = source_recording(s, e.file);
        const auto span = entry_span(s, e);
        if (!rec || !span) continue;
        plot_window::CompareOverlay o;
        // The position in the list is stored because skipped entries make the overlay's own
        // position differ: if entry 0 is skipped, the first overlay carries entry 1.
        o.entry = k;
        // The recording and span were both found, so the file index here and the lap index below
        // are known to be in range.
        o.label = e.file ? s.files[*e.file].label : s.current_label;
        if (e.lap) {
            const auto laps = source_laps(s, e.file);
            o.label += " \u00b7 " + analysis::laps::lap_label(laps[*e.lap], laps.size());
        }
        o.recording = rec;
        o.start = span->first;
        o.end = span->second;
        o.offset = e.offset;
        o.colour = {e.colour.r, e.colour.g, e.colour.b, e.colour.a};
        // An empty optional equals no index, so without a selection or a reference these flags
        // stay false.
        o.selected = selected == k;
        o.reference = reference == k;
        out.push_back(std::move(o));
    }
    return out;
}

// Sums up the mode, the entries and their lap bounds in a text that can be compared with an
// earlier one. Mode Fastest with lap 2 of the current recording from 10 to 71.5 gives
// "0|:2:10.000:71.500"; adding file 1 as a whole appends "|1::nan:nan". Offsets and colours are
// left out, so changing them does not change the text.
std::string compare_key_text(bool compare_mode, DeltaRefMode mode, const std::vector<CompareEntry>& list,
                             const Sources& s) {
    // An active comparison starts with the mode's digit, so the empty text cannot be mistaken for
    // one with an empty list.
    if (!compare_mode) return {};
    std::string key = std::to_string(static_cast<int>(mode));
    for (const CompareEntry& e : list) {
        double a = nan_v, b = nan_v;
        if (e.lap) {
            const auto laps = source_laps(s, e.file);
            if (*e.lap < laps.size() && source_recording(s, e.file))
                a = laps[*e.lap].start, b = laps[*e.lap].end;
        }
        key += fmt::format("|{}:{}:{:.3f}:{:.3f}", e.file ? std::to_string(*e.file) : std::string(),
                           e.lap ? std::to_string(*e.lap) : std::string(), a, b);
    }
    return key;
}

// Makes the values start from zero in each lap by subtracting the value interpolated at the lap's
// start: with 1200 at the start, a sample of 1350 becomes 150. Samples outside the laps stay NaN.
// Both bounds are inclusive, so a sample shared by two adjoining laps takes the base of the one
// later in `laps`.
std::pair<std::vector<double>, std::vector<double>> rebase_per_lap(std::span<const double> times,
                                                                   std::span<const double> values,
                                                                   std::span<const Lap> laps) {
    const std::size_t n = std::min(times.size(), values.size());
    std::vector<double> out(n, nan_v);
    for (const Lap& lap : laps) {
        const double q[] = {lap.start};
        const double base = analysis::vchan::resample_linear(times.first(n), values.first(n), q)[0];
        // Without a finite value at the start there is nothing to subtract, and the lap writes no
        // samples.
        if (!std::isfinite(base)) continue;
        for (std::size_t i = 0; i < n; ++i)
            if (lap.start <= times[i] && times[i] <= lap.end && std::isfinite(values[i]))
                out[i] = values[i] - base;
    }
    return {std::vector<double>(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(n)),
            std::move(out)};
}

// Only a channel flagged virtual is removed; a recorded channel that happens to have the same name
// stays.
bool remove_generated_channel(Recording& rec, std::string_view name) {
    return std::erase_if(rec.channels, [&](const Channel& c) { return c.is_virtual && c.name == name; }) > 0;
}

// Writes a computed channel unless a recorded one already has the name. In that case the recording
// is left as it is, the name goes to `refused` and the result is false.
bool store_computed(Recording& rec, std::string_view name, std::vector<double> values,
                    std::optional<std::vector<double>> times, std::string_view unit, Refused& refused) {
    for (const Channel& c : rec.channels)
        if (c.name == name && !c.is_virtual) {
            // Several targets may refuse the same name; it is listed once.
            if (std::find(refused.begin(), refused.end(), name) == refused.end()) refused.emplace_back(name);
            return false;
        }
    recording::data::upsert_channel(rec, name, std::move(values), std::move(times), unit);
    return true;
}

Refused compute_comparison_deltas(std::span<DeltaTarget> targets, const Recording& reference,
                                  const Lap& lap) {
    Refused refused;
    const auto ref_distance = canaux_calcules::compute_distance(reference);
    // These spans look into the vectors of ref_distance, which must stay alive and unchanged until
    // the reference is built.
    std::optional<std::pair<std::span<const double>, std::span<const double>>> d;
    if (ref_distance)
        d = std::pair{std::span<const double>(ref_distance->first),
                      std::span<const double>(ref_distance->second)};
    const analysis::delta::DeltaReference ref =
        analysis::delta::build_reference(reference, {lap.start, lap.end}, d);
    for (DeltaTarget& t : targets) {
        // A target without a recording is skipped; the others are still computed.
        if (!t.recording) continue;
        Recording& rec = *t.recording;
        const auto distance = canaux_calcules::compute_distance(rec);
        if (distance) {
            // Only the stored channel is rebased. `distance` itself is left intact because
            // compute_delta_t below works on the unrebased values.
            auto [times, values] = rebase_per_lap(distance->first, distance->second, t.laps);
            store_computed(rec, "distance", std::move(values), std::move(times), "m", refused);
        }
        const std::vector<analysis::delta::LapSpan> spans = analysis::delta::lap_spans(t.compared);
        // delta_t needs a distance in the target, while delta_gps is computed from the recording
        // itself and is tried even without one.
        if (distance)
            if (auto dt = analysis::delta::compute_delta_t(spans, distance->first, distance->second, ref))
                store_computed(rec, "delta_t", std::move(dt->second), std::move(dt->first), "s", refused);
        if (auto dg = analysis::delta::compute_delta_gps(rec, spans, ref))
            store_computed(rec, "delta_gps", std::move(dg->second), std::move(dg->first), "s", refused);
    }
    return refused;
}

// Puts back a distance that is not rebased per lap and removes both deltas from each recording.
// The result concerns the first recording alone: it is true when that one lost a delta, and false
// when it is null.
bool remove_comparison_deltas(std::span<Recording*> recordings) {
    bool first_lost = false;
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        Recording* rec = recordings[i];
        if (!rec) continue;
        Refused ignored;
        if (auto d = canaux_calcules::compute_distance(*rec))
            store_computed(*rec, "distance", std::move(d->second), std::move(d->first), "m", ignored);
        bool lost = remove_generated_channel(*rec, "delta_t");
        // The removal stands on the left of || so that it runs even when delta_t was already
        // removed; the other way round, delta_gps would stay.
        lost = remove_generated_channel(*rec, "delta_gps") || lost;
        if (i == 0) first_lost = lost;
    }
    return first_lost;
}

// Gives a newly added recording the formulas, calibrations and filters of the current one, then
// turns the settings into plain values. The steps depend on each other: formula channels must
// exist before settings are copied by name, and evaluation must fill them before the last loop
// calibrates and filters their values.
void prepare_compared_recording(Recording& added, const Recording& current) {
    auto find = [](const Recording& r, std::string_view name) -> const Channel* {
        for (const Channel& c : r.channels)
            if (c.name == name) return &c;
        return nullptr;
    };
    for (const Channel& c : current.channels) {
        // A channel the added recording already has keeps its own data; a formula never replaces
        // it.
        if (!c.formula || find(added, c.name)) continue;
        Channel f;
        f.name = c.name;
        f.formula = c.formula;
        added.channels.push_back(std::move(f));
    }
    for (Channel& c : added.channels)
        if (const Channel* same = find(current, c.name)) {
            // The current recording's settings replace those of the file even when they are empty,
            // so both recordings are treated alike.
            c.cal = same->cal;
            c.filter = same->filter;
        }
    analysis::vchan::eval_virtual_channels(added);
    for (Channel& c : added.channels) {
        if (c.cal) {
            // With scale 2 and offset -1, a raw 3 becomes 5. The calibration is then cleared,
            // since applying it again to the new values would give 9.
            for (double& v : c.values) v = c.cal->scale * v + c.cal->offset;
            c.cal.reset();
        }
        // The filter runs after the calibration and so sees calibrated values; it is reset for the
        // same reason.
        if (!c.filter.is_none()) {
            c.values = c.filter.apply(added.times_of(c), c.values);
            c.filter = dsp::Filter{};
        }
    }
}

std::string metadata_summary(const formats::filemeta::FileMeta& m) {
    std::string out;
    // The separator goes in only once something has been written, so empty fields leave no stray
    // dots at the start or between two values.
    for (const std::string* v : {&m.car, &m.track, &m.driver, &m.run, &m.date})
        if (!v->empty()) out += (out.empty() ? "" : "  \u00b7  ") + *v;
    return out;
}

std::string metadata_tooltip(const formats::filemeta::FileMeta& m) {
    const std::pair<const char*, const std::string*> rows[] = {
        {"Format", &m.format},
        {sys::tr("Pilote", "Driver"), &m.driver},
        {"Run", &m.run},
        {sys::tr("Piste", "Track"), &m.track},
        {sys::tr("Voiture", "Car"), &m.car},
        {"Date", &m.date},
    };
    std::string out;
    for (const auto& [label, value] : rows)
        if (!value->empty()) out += (out.empty() ? "" : "\n") + std::string(label) + " : " + *value;
    return out;
}

std::string lap_tick_text(const Lap& lap, std::size_t lap_count) {
    return sys::i18n::localize_number_text(
        fmt::format("{}  ({:.1f} s)", analysis::laps::lap_label(lap, lap_count), lap.end - lap.start));
}

// The set removes duplicates when a channel is drawn in several windows, and returns the names in
// alphabetical order.
std::vector<std::string> displayed_time_channels(std::span<const plot_window::PlotWindow> windows,
                                                 const Recording& rec) {
    std::set<std::string> names;
    for (const plot_window::PlotWindow& w : windows) {
        if (w.kind != WindowKind::Time) continue;
        // A curve may hold an index beyond this recording's channels; it is skipped, not read.
        for (const plot_window::Curve& c : w.curves)
            if (c.channel < rec.channels.size()) names.insert(rec.channels[c.channel].name);
    }
    return {names.begin(), names.end()};
}

// Looks for the time offset that best lays entry `i` over entry 0, using the named channels that
// both recordings have. It returns the offset without storing it in the entry.
std::expected<double, AlignError> align_entry(const std::vector<CompareEntry>& list, std::size_t i,
                                              const Sources& s, std::span<const std::string> names) {
    if (!s.current || names.empty()) return std::unexpected(AlignError::NoChannel);
    // Entry 0 is the reference and cannot be aligned to itself.
    if (i == 0 || i >= list.size()) return std::unexpected(AlignError::NotFound);
    const CompareEntry &ref = list[0], &other = list[i];
    const Recording* ref_rec = source_recording(s, ref.file);
    const Recording* other_rec = source_recording(s, other.file);
    const auto ref_span = entry_span(s, ref), other_span = entry_span(s, other);
    if (!ref_rec || !other_rec || !ref_span || !other_span) return std::unexpected(AlignError::NotFound);
    auto exact = [](const Recording& r, const std::string& name) -> const Channel* {
        for (const Channel& c : r.channels)
            if (c.name == name) return &c;
        return nullptr;
    };
    std::vector<analysis::align::SeriesPair> pairs;
    for (const std::string& name : names) {
        const Channel* a = exact(*ref_rec, name);
        const Channel* b = exact(*other_rec, name);
        if (!a || !b) continue;
        pairs.push_back({ref_rec->times_of(*a), a->values, other_rec->times_of(*b), b->values});
    }
    if (pairs.empty()) return std::unexpected(AlignError::NotFound);
    const double ref_len = ref_span->second - ref_span->first;
    const double other_len = other_span->second - other_span->first;
    // The search reaches half of the shorter span: 90 s against 80 s gives 40 s.
    double half = 0.5 * std::min(ref_len, other_len);
    if (std::isnan(std::min(ref_len, other_len))) half = 0.5 * ref_len;
    // The reference may already be shifted, so its start is passed with its own offset taken off:
    // a start of 100 with an offset of 2 is passed as 98.
    const auto x = analysis::align::best_time_offset(pairs, ref_span->first - ref.offset, ref_len,
                                                     other_span->first, half);
    if (!x) return std::unexpected(AlignError::NoOverlap);
    return *x;
}

// The switch has no default, which lets a compiler warn when an enumerator is added without a
// text. NoOverlap leaves through the last return, so every path gives a text.
const char* align_error_text(AlignError e) {
    switch (e) {
        case AlignError::NoChannel:
            return sys::tr("Recalage : aucun canal affiché dans une fenêtre temps.",
                           "Align: no channel displayed in a time window.");
        case AlignError::NotFound:
            return sys::tr("Recalage : canaux affichés introuvables dans les deux sélections.",
                           "Align: displayed channels not found in both selections.");
        case AlignError::NoOverlap:
            break;
    }
    return sys::tr("Recalage : recouvrement insuffisant", "Align: not enough overlap");
}

}  // namespace app::comparaison

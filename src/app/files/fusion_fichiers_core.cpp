/*
 * Merges recordings into one whose channels each carry their own times, and measures how far apart
 * two recordings lie in UTC. A merge runs in stages: prefixes are made distinct, the earliest
 * usable UTC origin is chosen, a plan of names and offsets is drawn up, shifted time arrays are
 * built on worker threads, and only then are channel data moved out of the inputs. That order lets
 * a refused allocation for the copies return an error while the callers' channels are still whole.
 * The plan holds pointers into the inputs, so their vectors must stay in place until the last
 * stage ends.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "app/files/fusion_fichiers.hpp"
#include "app/menus/barre_etat.hpp"
#include "formats/dispatch.hpp"
#include "system/big_alloc.hpp"
#include "system/file_bytes.hpp"
#include "system/lang.hpp"

namespace app::fusion_fichiers {

using sys::tr;

namespace {

// A NaN or infinite origin counts as no clock, so it can neither become the common origin nor
// spread into the offsets.
std::optional<double> usable_origin(const Recording& rec) {
    if (rec.epoch_utc && std::isfinite(*rec.epoch_utc)) return rec.epoch_utc;
    return std::nullopt;
}

// "%Y-%m-%d %H:%M:%S UTC" of whole seconds, "" outside years 0 to 9999.
std::string origin_text(double k) {
    const double whole = std::trunc(k);
    // The negated comparison also turns away NaN, and the bound keeps huge values from reaching
    // the calendar conversion; the exact limit is the year check below.
    if (!(std::abs(whole) < 4e11)) return {};
    const sys::base::UtcTime u = sys::base::utc_from_unix(whole);
    if (u.year < 0 || u.year > 9999) return {};
    return sys::base::format_utc(whole) + " UTC";
}

}  // namespace

bool is_vbo_name(const std::string& path) {
    // A path without an extension compares unequal, since an empty optional never equals one
    // holding a value.
    return formats::file_extension(path) == std::optional<std::string>("vbo");
}

std::string stem_prefix(const std::string& path, std::string_view fallback) {
    const std::string stem = std::filesystem::path(path).stem().string();
    // The fallback goes through source_prefix as well, so whichever text is used has no ':' that
    // could be mistaken for the separator before a channel name: "logs/run:1.vbo" gives "run_1".
    if (stem.empty() || !sys::base::valid_utf8(stem)) return source_prefix(fallback);
    return source_prefix(stem);
}

std::string shown_file_name(const std::string& path, std::string_view fallback) {
    const std::string name = std::filesystem::path(path).filename().string();
    // A path ending in a separator has an empty file name and so takes the fallback; unlike a
    // prefix, the name keeps its extension and any ':'.
    return name.empty() || !sys::base::valid_utf8(name) ? std::string(fallback) : name;
}

MergeSource merge_source(Recording rec, const std::string& path, const std::string& name,
                         std::string_view fallback) {
    MergeSource s;
    s.file_name = name;
    s.prefix = stem_prefix(path, fallback);
    s.recording = std::move(rec);
    return s;
}

namespace {

// Prefixes: the k-th input with the same text becomes "text (k)", and so does one whose names an
// earlier merge already gave to channels of the base.
void settle_prefixes(std::vector<MergeInput>& inputs) {
    // Counts how often each cleaned prefix text was tried, while `names` holds the full channel
    // names already taken.
    std::map<std::string, std::size_t> seen;
    std::set<std::string> names;
    for (const Channel& c : inputs.front().recording.channels) names.insert(c.name);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        MergeInput& in = inputs[i];
        const std::string p = source_prefix(in.prefix);
        // The base is exempt because its channels keep their names without a prefix.
        const auto clashes = [&](const std::string& prefix) {
            if (i == 0) return false;
            for (const Channel& c : in.recording.channels)
                if (names.contains(prefix + ":" + c.name)) return true;
            return false;
        };
        // Two inputs "a" become "a" and "a (2)". If the base already holds "a:speed" from an
        // earlier merge, a new "a" with a speed channel skips 1 and also gets "a (2)".
        std::size_t k = ++seen[p];
        while (clashes(k == 1 ? p : fmt::format("{} ({})", p, k))) k = ++seen[p];
        in.prefix = k == 1 ? p : fmt::format("{} ({})", p, k);
        // Recording the names just given protects later inputs too: a file really called "a (2)"
        // that shares a channel name with the renamed one becomes "a (2) (2)".
        if (i > 0)
            for (const Channel& c : in.recording.channels) names.insert(in.prefix + ":" + c.name);
    }
}

// Names, notes and where each merged channel's times come from, in input order.
struct Planned {
    std::size_t input;
    // Points into the input's channel vector, as `times` points to either the channel's own times
    // or the recording's shared ones; both need the inputs left unresized.
    Channel* channel;
    std::string name;
    const std::vector<double>* times;
    std::size_t pairs;
    double offset;
    bool reuse_own_times;  // its own times, already on the common timeline: moved, not copied
    std::vector<double> copied;
};

std::vector<Planned> plan_channels(std::vector<MergeInput>& inputs, std::optional<double> origin,
                                   std::vector<sys::Bilingual>& notes) {
    std::vector<Planned> plan;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        MergeInput& in = inputs[i];
        const std::optional<double> own = usable_origin(in.recording);
        double o = in.offset_s;
        if (origin && own) {
            // The clocks override the manual offset, and as the origin is the earliest the result
            // is never negative: origins 1000 and 1012.5 give offsets 0 and 12.5.
            o = *own - *origin;
        } else if (origin) {
            notes.push_back(sys::in_both([&] {
                return fmt::format(
                    fmt::runtime(tr(
                        "« {} » n'a pas d'horloge UTC : placée à {:+.3f} s du début (réglable).",
                        "\u201c{}\u201d has no UTC clock: placed at {:+.3f} s from the start (adjustable).")),
                    in.prefix, o);
            }));
        }
        for (Channel& c : in.recording.channels) {
            std::string name = i == 0 ? c.name : in.prefix + ":" + c.name;
            // A channel without its own times follows the recording's time base, which several
            // channels may share; that is why such times are copied and never moved.
            const std::vector<double>& src = c.times ? *c.times : in.recording.time;
            const std::size_t n = std::min(src.size(), c.values.size());
            if (src.size() != c.values.size())
                notes.push_back(sys::in_both([&] {
                    return fmt::format(
                        fmt::runtime(tr("« {} » : {} valeurs pour {} temps, {} paires gardées.",
                                        "\u201c{}\u201d: {} values for {} times, {} pairs kept.")),
                        name, c.values.size(), src.size(), n);
                }));
            plan.push_back({i, &c, std::move(name), &src, n, o, c.times && o == 0.0, {}});
        }
    }
    return plan;
}

// The shifted copies, the bulk of the work: their storage asked for here (in huge pages where the
// system grants them), filled on worker threads. The inputs are untouched until every copy is
// made, so a refused allocation (false) leaves them whole.
bool make_shifted_copies(std::vector<Planned>& plan) {
    std::vector<Planned*> copies;
    try {
        const sys::platform::OwnMappings own_mappings;
        std::vector<std::pair<const void*, std::size_t>> buffers;
        for (Planned& p : plan) {
            // Channels with no pairs need no storage; their empty `copied` vector later becomes
            // their times.
            if (p.reuse_own_times || p.pairs == 0) continue;
            // Reserving without filling leaves the first write to the workers, and the buffer
            // addresses stay valid because the plan no longer grows.
            p.copied.reserve(p.pairs);
            copies.push_back(&p);
            buffers.emplace_back(p.copied.data(), p.pairs * sizeof(double));
        }
        sys::platform::advise_huge_pages(std::move(buffers));
    } catch (const std::bad_alloc&) {
        return false;
    }
    sys::base::run_tasks(
        copies.size(), std::max(std::thread::hardware_concurrency(), 1u), [&](std::size_t k) {
            Planned& p = *copies[k];
            sys::platform::populate_for_write(p.copied.data(), p.pairs * sizeof(double));
            // Within the capacity reserved: no allocation.
            p.copied.assign(p.times->begin(), p.times->begin() + static_cast<std::ptrdiff_t>(p.pairs));
            // A zero offset still reaches this point for channels on the shared time base, which
            // need a copy but no shift.
            if (p.offset != 0.0)
                for (double& x : p.copied) x += p.offset;
        });

    return true;
}

// The planned channels moved into the merged recording, whose time span covers them all.
void take_channels(std::vector<Planned>& plan, Recording& m) {
    double first = std::numeric_limits<double>::infinity();
    double last = -std::numeric_limits<double>::infinity();
    for (Planned& p : plan) {
        Channel& c = *p.channel;
        Channel& merged = m.channels.emplace_back();
        merged.name = std::move(p.name);
        if (p.reuse_own_times) {
            merged.times = std::move(*c.times);
            // Resizing here and for the values only ever shrinks, as the pair count is the smaller
            // of the two sizes.
            merged.times->resize(p.pairs);
        } else {
            merged.times = std::move(p.copied);
        }
        c.values.resize(p.pairs);
        // Only the first and last times are read, so the span relies on times in ascending order;
        // empty channels are skipped because front() needs an element.
        if (p.pairs > 0) {
            first = std::min(first, merged.times->front());
            last = std::max(last, merged.times->back());
        }
        merged.values = std::move(c.values);
        merged.cal = std::move(c.cal);
        merged.filter = c.filter;
        // The base's own formula and computed channels stay what they are.
        if (p.input == 0) {
            merged.formula = std::move(c.formula);
            merged.is_virtual = c.is_virtual;
        }
    }
    // Without a single pair both bounds are still infinite, and a tiny non-empty span starting at
    // 0 is used instead.
    if (std::isfinite(first) && std::isfinite(last)) {
        m.time[0] = first;
        m.time[1] = last;
    } else {
        m.time[0] = 0.0;
        m.time[1] = 0.000001;
    }
}

}  // namespace

std::expected<Merged, sys::Bilingual> merge_sources(std::vector<MergeInput>&& inputs) {
    if (inputs.empty())
        return std::unexpected(sys::Bilingual{"Aucune source à fusionner.", "No source to merge."});
    // Refused before anything is taken from the inputs, so the caller keeps them.
    if (std::all_of(inputs.begin(), inputs.end(),
                    [](const MergeInput& in) { return in.recording.channels.empty(); }))
        return std::unexpected(
            sys::Bilingual{"Les sources ne contiennent aucun canal.", "The sources contain no channel."});
    settle_prefixes(inputs);
    std::optional<double> origin;
    for (const MergeInput& in : inputs)
        if (auto u = usable_origin(in.recording); u && (!origin || *u < *origin)) origin = u;

    Merged out;
    std::vector<Planned> plan = plan_channels(inputs, origin, out.notes);
    if (!make_shifted_copies(plan))
        return std::unexpected(
            sys::Bilingual{"Fusion impossible : mémoire insuffisante.", "Cannot merge: out of memory."});

    // Everything that allocates is made before the inputs are taken, so that from here on
    // nothing can fail half-way.
    if (origin)
        out.notes.push_back(sys::in_both([&] {
            return fmt::format(fmt::runtime(tr("Origine commune (UTC la plus ancienne) : {}.",
                                               "Common origin (earliest UTC): {}.")),
                               origin_text(*origin));
        }));
    else
        out.notes.push_back(sys::in_both([&] {
            return tr("Aucune horloge UTC commune : fichiers alignés au départ (décalages manuels).",
                      "No common UTC clock: files aligned at the start (manual offsets).");
        }));
    Recording& m = out.recording;
    m.epoch_utc = origin;
    m.source = fmt::format("{} + {} source(s)", inputs.front().prefix, inputs.size() - 1);
    // Two entries are enough, since every merged channel has its own times and this base only
    // gives the overall span.
    m.time.resize(2);
    // With the room reserved, take_channels appends without reallocating, so nothing can throw
    // while channels are being moved.
    m.channels.reserve(plan.size());
    take_channels(plan, m);
    // The time bases were copied per channel: the inputs are released here.
    for (MergeInput& in : inputs) in.recording.channels.clear(), in.recording.time.clear();
    return out;
}

std::optional<UtcGap> utc_gap(std::optional<double> base_origin, std::optional<double> source_origin) {
    if (!base_origin || !source_origin) return std::nullopt;
    UtcGap g;
    g.gap_s = *source_origin - *base_origin;
    if (std::isfinite(g.gap_s)) {
        // A gap of 3605 s rounds to 3600, is 5 s off, and offers -1 h, the sign that brings the
        // source back to the base. A gap of 450 s rounds to 900 but is 450 s off, so nothing is
        // offered.
        const double b = std::round(g.gap_s / 900.0) * 900.0;
        if (std::abs(b) >= 900.0 && std::abs(g.gap_s - b) <= 180.0) g.correction_h = -b / 3600.0;
    }
    return g;
}

std::string signed_hours(double h) {
    // Negative zero also equals 0.0, so it is shown as "+0" too.
    if (h == 0.0) return "+0";
    const std::string t = sys::base::plain_number(h);
    return t.starts_with('-') ? t : "+" + t;
}

std::optional<DisjointImport> disjoint_check(const Recording& session, const Recording& imported,
                                             const std::string& path) {
    auto span = [](const Recording& r) -> std::optional<std::pair<double, double>> {
        if (!r.epoch_utc || !std::isfinite(*r.epoch_utc) || r.time.empty()) return std::nullopt;
        // Written as a negation so that NaN bounds are refused along with reversed ones.
        if (!(r.time.front() <= r.time.back())) return std::nullopt;
        return std::pair{r.time.front() + *r.epoch_utc, r.time.back() + *r.epoch_utc};
    };
    const auto a = span(session);
    const auto b = span(imported);
    if (!a || !b) return std::nullopt;
    // Negative when the spans are apart, with the size of the hole between them: 1000 to 1600
    // against 4600 to 5200 gives -3000, hence a gap of 3000 s. Touching spans give 0 and are still
    // reported.
    const double overlap = std::min(a->second, b->second) - std::max(a->first, b->first);
    if (overlap > 0) return std::nullopt;
    DisjointImport d;
    d.session_span = *a;
    d.video_span = *b;
    d.session_name = source_file_name(session.source);
    d.video_name = shown_file_name(path, "source");
    d.gap_s = -overlap;
    // Measured between the two starts, not across the hole, and rounded to quarter hours whatever
    // the remainder: starts 3600 s apart give 4 quarters, so -1 h.
    d.suggested_hours = -std::round((b->first - a->first) / 900.0) / 4.0;
    if (d.suggested_hours == 0.0) d.suggested_hours = 0.0;  // no "-0"
    d.is_vbox = is_vbo_name(path);
    d.remember_offset = d.is_vbox;
    return d;
}

}  // namespace app::fusion_fichiers

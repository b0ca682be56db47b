/*
 * Builds what the reports show without drawing anything: report_sources turns the compare
 * overlays, the window's laps or the whole recording into one list of spans. reference_source then
 * picks the span to measure against, and zoom_for carries a stretch of a source back to the
 * graphs' X axis. The sources borrow pointers to their recordings, so those must outlive the list.
 * The text helpers localise as their last step, after tests on the plain digits. The two functions
 * at the end pass the visible range of a drawn time graph on to the other windows, so they depend
 * on the drawn flag being set first.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <tuple>

#include "analysis/gps_accel.hpp"
#include "plot_window/reports/rapports.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace plot_window::rapports {

ReportLaps report_laps(std::span<const Lap> laps, const Recording& rec) {
    ReportLaps out;
    if (!laps.empty()) {
        out.laps.assign(laps.begin(), laps.end());
        return out;
    }
    // A single sample, or a time base that ends where it began, has no duration and so gives no
    // lap.
    if (!rec.time.empty() && rec.time.back() > rec.time.front()) {
        out.laps.push_back(Lap{1, rec.time.front(), rec.time.back(), false});
        out.whole_file = true;
    }
    return out;
}

std::string lap_text(const Lap& lap, std::span<const Lap> laps) {
    return analysis::laps::lap_name(lap, laps.size());
}

// The three cases are tried in order and each returns at once, so overlays hide the window's laps.
// Outside compare mode the offset stays none and the fingerprint stays 0.
std::vector<ReportSource> report_sources(std::span<const Lap> laps, const Recording& rec, double cursor,
                                         std::span<const ReportOverlay> overlays, bool include_best,
                                         Rgba8 highlight, Rgba8 plain) {
    std::vector<ReportSource> out;
    if (!overlays.empty()) {
        for (const ReportOverlay& o : overlays) {
            // An overlay without a recording stands for the current one; name and fingerprint are
            // both read from the recording chosen here.
            const Recording* r = o.recording ? o.recording : &rec;
            out.push_back({r->source, o.label, o.start, o.end, o.colour, r, o.offset, o.reference,
                           position_data(*r).data});
        }
        return out;
    }
    if (!laps.empty()) {
        std::size_t current = 0;
        // Both ends count as inside, so the break matters on a shared line: with laps 0–60 and
        // 60–118, a cursor at 60 selects the first.
        for (std::size_t i = 0; i < laps.size(); ++i)
            if (laps[i].start <= cursor && cursor <= laps[i].end) {
                current = i;
                break;
            }
        out.push_back({rec.source, lap_text(laps[current], laps), laps[current].start, laps[current].end,
                       highlight, &rec});
        const std::optional<std::size_t> best =
            include_best ? analysis::laps::fastest_lap(laps, current) : std::nullopt;
        if (best) {
            // The lap under the cursor is measured against the best one: its loss reads as a loss.
            const Lap& b = laps[*best];
            // Marked as the reference, so reference_source prefers it although it comes second in
            // the list.
            out.push_back({rec.source, lap_text(b, laps) + " (" + sys::tr("meilleur", "best") + ")", b.start,
                           b.end, plain, &rec, std::nullopt, true});
        }
        return out;
    }
    if (!rec.time.empty() && rec.time.front() < rec.time.back())
        out.push_back(
            {rec.source, sys::tr("Fichier", "File"), rec.time.front(), rec.time.back(), highlight, &rec});
    return out;
}

// The initialiser is positional: its order must follow the fields of ReportOverlay. The overlay's
// `selected` becomes `highlight`.
std::vector<ReportOverlay> report_overlays(std::span<const CompareOverlay> overlays) {
    std::vector<ReportOverlay> out;
    out.reserve(overlays.size());
    for (const CompareOverlay& o : overlays)
        out.push_back({o.label,
                       o.recording,
                       o.start,
                       o.end,
                       {o.colour[0], o.colour[1], o.colour[2], o.colour[3]},
                       o.selected,
                       o.offset,
                       o.reference});
    return out;
}

// One pass: a usable reference ends the search wherever it stands, while the first usable source
// is only remembered as the fallback. With current at 0 and best at 1 as reference, the result is
// 1, or 0 when the best is not usable.
std::optional<std::size_t> reference_source(std::span<const ReportSource> sources,
                                            const std::function<bool(std::size_t)>& usable) {
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!usable(i)) continue;
        if (sources[i].reference) return i;
        if (!first) first = i;
    }
    return first;
}

std::optional<std::pair<double, double>> zoom_for(const ReportSource& source, const Recording& current,
                                                  double start, double end) {
    if (!std::isfinite(start) || !std::isfinite(end) || !(start < end)) return std::nullopt;
    if (source.offset) {
        // Example: a corner from 130 to 135 in a lap starting at 120, with offset 5, lands on 15
        // to 20.
        const double a = start - source.start + *source.offset, b = end - source.start + *source.offset;
        // Checked again after the shift, since a non-finite offset or rounding can spoil a span
        // that was valid before.
        if (!std::isfinite(a) || !std::isfinite(b) || !(a < b)) return std::nullopt;
        return std::pair{a, b};
    }
    // Compared by address: an equal copy of the recording does not count as the current one.
    if (source.recording != &current) return std::nullopt;
    return std::pair{start, end};
}

std::string channel_label(const Recording& rec, std::size_t channel) {
    if (channel >= rec.channels.size()) return {};
    const Channel& c = rec.channels[channel];
    std::string out = c.name;
    // The unit belongs to the calibration, so a channel without one shows its bare name.
    if (c.cal) {
        const std::string_view unit = sys::base::trim(c.cal->unit);
        if (!unit.empty()) out += " [" + std::string(unit) + "]";
    }
    return out;
}

std::string number_cell(double v, int decimals) {
    if (!std::isfinite(v)) return "—";
    return sys::i18n::localize_number_text(sys::base::fixed(v, decimals));
}

std::string signed_cell(double v) {
    if (!std::isfinite(v)) return "—";
    // Example: −0.0004 is written "-0.000", loses its minus and then gains a plus. Localising
    // comes last because the test looks for a point as the decimal mark.
    std::string s = sys::base::fixed(v, 3);
    // The sign follows the written digits: a value that rounds to zero reads +0.000.
    if (s.front() == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    if (s.front() != '-') s.insert(0, "+");
    return sys::i18n::localize_number_text(std::move(s));
}

// Example: 0 to 250 gives r = 2.5 and no decimals; 0 to 5 gives r = 0.05, whose log10 floors to
// −2, hence two decimals. The negated comparison also sends NaN to 0.
int range_decimals(double low, double high) {
    const double r = (high - low) / 100.0;
    if (!(r < 1.0)) return 0;
    // A flat or reversed range has no usable logarithm, so it takes the maximum.
    if (!(r > 0.0)) return 6;
    return static_cast<int>(std::clamp(-std::floor(std::log10(r)), 0.0, 6.0));
}

// All four bytes are scaled, the alpha included. Example: 201 × 0.5 = 100.5 gives 101. The clamp
// must precede the cast, as a double outside the byte's range has no defined conversion.
Rgba8 faded(Rgba8 c, double k) {
    Rgba8 out{};
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(std::clamp(std::trunc(c[i] * k + 0.5), 0.0, 255.0));
    return out;
}

std::uint64_t data_fingerprint(const Recording& rec, std::span<const std::string_view> channels) {
    // Each word is mixed in by XOR and then a multiplication, so the order of the folds counts as
    // well as their values.
    std::uint64_t h = 14695981039346656037ull;
    auto fold = [&h](std::uint64_t w) { h = (h ^ w) * 1099511628211ull; };
    auto fold_series = [&](const std::vector<double>& v) {
        fold(v.size());
        if (v.empty()) return;
        constexpr std::size_t probes = 64;
        // Reads 65 evenly spread positions, first and last included, so the cost stays the same
        // for long recordings. Series shorter than that repeat some indices, which does no harm.
        for (std::size_t k = 0; k <= probes; ++k)
            fold(std::bit_cast<std::uint64_t>(v[(v.size() - 1) * k / probes]));
    };
    fold_series(rec.time);
    for (std::string_view name : channels) {
        const auto i = recording::data::channel_index(rec, name);
        if (!i) {
            // A missing channel leaves a fixed mark, so its later appearance changes the result.
            fold(0x9E3779B97F4A7C15ull);
            continue;
        }
        const Channel& c = rec.channels[*i];
        // The index is folded too: the same data moved to another channel position counts as a
        // change.
        fold(*i);
        fold_series(c.values);
        if (c.times) fold_series(*c.times);
        if (c.cal) {
            fold(std::bit_cast<std::uint64_t>(c.cal->scale));
            fold(std::bit_cast<std::uint64_t>(c.cal->offset));
        }
    }
    return h;
}

PositionData position_data(const Recording& rec) {
    PositionData p;
    std::tie(p.lat, p.lng) = analysis::gps_accel::best_position_channels(rec);
    // The views point into the strings of `p`, which must be filled before this line and left
    // alone until the fingerprint is done.
    const std::string_view names[] = {p.lat,   p.lng,         "gps_speed_kmh", "fus_speed_kmh",
                                      "speed", "fused_speed", "Speed"};
    p.data = data_fingerprint(rec, names);
    return p;
}

}  // namespace plot_window::rapports

namespace plot_window {

std::optional<std::pair<double, double>> linked_visible_range(std::span<const PlotWindow> windows) {
    for (const PlotWindow& w : windows)
        if (w.kind == WindowKind::Time && !w.fx3d && w.linked && w.drawn) {
            const auto r = w.visible_times();
            // An empty range does not end the search; the next linked window is tried.
            if (r.first < r.second) return r;
        }
    return std::nullopt;
}

void hand_over_followed_period(std::span<PlotWindow> windows) {
    // Taken once before the loop, so all windows get the same period. With no range found, none is
    // assigned and an older period is cleared.
    const auto range = linked_visible_range(windows);
    for (PlotWindow& w : windows)
        if (w.kind != WindowKind::Time || w.fx3d) w.followed_period = range;
}

}  // namespace plot_window

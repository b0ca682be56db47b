/*
 * Holds the list work behind lap splitting: merging new cuts into the manual ones, erasing and
 * joining laps, collecting what the plot windows posted, and wording the split window. The edits
 * act directly on the caller's vectors, and laps, markers and ticked indices have to change
 * together because they are tied by position. Collecting requests also clears them, so each is
 * handed over once. The text functions format numbers with a point, then localise them for French.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/laps/decoupe.hpp"
#include "plot_window/mod.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace app::decoupe {

namespace {

std::string localized(std::string text, bool english) {
    return english ? text : sys::i18n::localize_number_text(std::move(text));
}

// Numbers follow list position, so this runs after each removal; the other fields of a lap, such
// as `is_lap0`, are left alone.
void renumber(std::vector<Lap>& laps) {
    for (std::size_t k = 0; k < laps.size(); ++k) laps[k].number = k + 1;
}

// Removes lap index `gone` from the ticked list and moves the later indices down by one.
void untick(std::vector<std::size_t>& ticked, std::size_t gone) {
    // Removal comes before the shift: with ticks 0, 2, 3 and lap 2 gone, the result is 0, 2.
    // Shifting first would turn 3 into 2 and then remove it as well.
    std::erase(ticked, gone);
    for (std::size_t& t : ticked)
        if (t > gone) --t;
}

}  // namespace

bool add_cuts(std::vector<double>& manual, std::span<const double> cuts) {
    const std::vector<double> before = manual;
    for (double c : cuts)
        if (std::isfinite(c)) manual.push_back(c);
    // Also clears non-finite values already in `manual`; a NaN would break the ordering std::sort
    // requires.
    std::erase_if(manual, [](double c) { return !std::isfinite(c); });
    std::sort(manual.begin(), manual.end());
    std::vector<double> kept;
    kept.reserve(manual.size());
    // Distance is measured from the last cut kept, not from the last one seen: cuts at 0, 0.6 and
    // 1.2 µs keep 0 and 1.2.
    for (double c : manual)
        if (kept.empty() || c - kept.back() >= same_cut_s) kept.push_back(c);
    manual = std::move(kept);
    // Compared with the initial copy, so adding a cut that is already there returns false, while a
    // mere reordering of `manual` returns true.
    return manual != before;
}

std::optional<std::size_t> list_best_lap(std::span<const Lap> laps) {
    return analysis::laps::fastest_lap(laps);
}

// The neighbours keep their bounds, so erasing a middle lap leaves a gap in time.
bool erase_lap(LapList list, std::size_t i) {
    if (i >= list.laps.size()) return false;
    list.laps.erase(list.laps.begin() + static_cast<std::ptrdiff_t>(i));
    // The marker list may be shorter than the lap list, hence its own bounds test.
    if (i < list.markers.size()) list.markers.erase(list.markers.begin() + static_cast<std::ptrdiff_t>(i));
    untick(list.ticked, i);
    renumber(list.laps);
    return true;
}

bool merge_with_next(LapList list, std::size_t i) {
    // The second test catches the largest index, for which i + 1 wraps to 0 and would pass the
    // first one.
    if (i + 1 >= list.laps.size() || i + 1 == 0) return false;
    // Lap i keeps its start, marker and tick, and takes the end of the next: 10 to 20 and 20 to 35
    // become 10 to 35. Any gap between the two is absorbed.
    list.laps[i].end = list.laps[i + 1].end;
    list.laps.erase(list.laps.begin() + static_cast<std::ptrdiff_t>(i + 1));
    if (i + 1 < list.markers.size())
        list.markers.erase(list.markers.begin() + static_cast<std::ptrdiff_t>(i + 1));
    untick(list.ticked, i + 1);
    renumber(list.laps);
    return true;
}

PaneRequests take_pane_requests(std::vector<plot_window::PlotWindow>& windows) {
    PaneRequests out;
    for (plot_window::PlotWindow& w : windows) {
        if (w.cut_request) out.cuts.push_back(*w.cut_request);
        // Shifts from several windows add up. A non-finite one is skipped here but still cleared
        // below; cuts are passed on unfiltered, and `add_cuts` drops the non-finite ones.
        if (w.time_shift_request && std::isfinite(*w.time_shift_request))
            out.time_shift += *w.time_shift_request;
        w.cut_request.reset();
        w.time_shift_request.reset();
    }
    return out;
}

std::optional<std::pair<double, double>> take_zoom_request(std::vector<plot_window::PlotWindow>& windows) {
    std::optional<std::pair<double, double>> last;
    for (plot_window::PlotWindow& w : windows) {
        // Later windows in the vector override earlier ones.
        if (w.zoom_request) last = w.zoom_request;
        w.zoom_request.reset();
    }
    return last;
}

std::string cut_at_cursor_text(double cursor, bool english) {
    return fmt::format("{} (t = {} s)", english ? "Cut at cursor" : "Couper au curseur",
                       localized(fmt::format("{:.3f}", cursor), english));
}

std::string dropped_trigger_text(std::size_t count, double min_lap_s, bool english) {
    // Only the number is localised, before it enters the sentence, so the sentence's own
    // punctuation stays as written.
    const std::string m = localized(fmt::format("{:.1f}", min_lap_s), english);
    return english ? fmt::format(
                         "{} trigger crossing(s) dropped: within {} s of the previous cut or of the start "
                         "(minimum lap time).",
                         count, m)
                   : fmt::format(
                         "{} franchissement(s) du trigger ignoré(s) : à moins de {} s de la coupe "
                         "précédente ou du début (durée minimale d'un lap).",
                         count, m);
}

std::string cut_chip_text(double cut, bool english) {
    return localized(fmt::format("{:.2f}", cut), english) + " s \u00d7";
}

std::string gate_points_text(const GateConfig& g, bool english) {
    // French uses the comma as decimal mark, so a semicolon separates the coordinates there.
    const char* sep = english ? ", " : " ; ";
    auto n = [&](double v) { return localized(fmt::format("{:.6f}", v), english); };
    return "(" + n(g.a.first) + sep + n(g.a.second) + ") \u2014 (" + n(g.b.first) + sep + n(g.b.second) + ")";
}

std::string lap0_text(std::span<const Lap> laps, bool english) {
    // Only the first lap is examined; a lap 0 elsewhere in the list gives the warning.
    if (!laps.empty() && laps.front().is_lap0) {
        const Lap& l = laps.front();
        const std::string d = localized(fmt::format("{:.3f}", l.end - l.start), english);
        const std::string s = localized(fmt::format("{:.3f}", l.start), english);
        return english ? fmt::format("Lap 0 measured: {} s, start at {} s.", d, s)
                       : fmt::format("Tour 0 mesuré : {} s, départ à {} s.", d, s);
    }
    return english ? "No standing start found before the first line — the first lap stays \u201cOUT\u201d."
                   : "Aucun départ arrêté trouvé avant la première ligne — le premier tour reste « OUT ».";
}

std::string lap_row_text(const Lap& lap, std::size_t lap_count, bool english) {
    // The whole row is localised at once, label included. The bounds are padded to eight
    // characters, which keeps columns aligned up to 9999.999 s.
    return localized(
        fmt::format("{}  {:8.3f}\u2192{:8.3f} ({:.3f}s)", analysis::laps::lap_label(lap, lap_count),
                    lap.start, lap.end, lap.end - lap.start),
        english);
}

std::string confirm_question(std::size_t count, bool english) {
    return english ? fmt::format("Apply {} cut(s) to the file?", count)
                   : fmt::format("Appliquer {} coupe(s) au fichier ?", count);
}

std::string pending_cut_text(double cut, bool english) {
    return "\u2022 " + localized(fmt::format("{:.3f}", cut), english) + " s";
}

}  // namespace app::decoupe

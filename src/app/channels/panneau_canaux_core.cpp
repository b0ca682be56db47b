/*
 * Turns search results into the lines of the channel tree, builds the rows' texts and carries
 * channel edits through a recording to the curves that show it. Nothing is drawn here. Channels
 * are passed around as indices into the recording's list, while pins and folded groups are kept as
 * text. For edits the order matters: values are written, formula channels are evaluated again, and
 * the resulting set of touched indices then decides which curves are refreshed.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <utility>

#include "analysis/vchan.hpp"
#include "app/channels/panneau_canaux.hpp"
#include "plot_window/mod.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

namespace app {

// "Wheel_FL" gives "Wheel", and "Speed" is its own group. A name starting with a separator gives
// an empty key. The result points into `name`, so the caller's text must outlive it.
std::string_view channel_group_key(std::string_view name) {
    const std::size_t cut = name.find_first_of(" ._");
    return cut == std::string_view::npos ? name : name.substr(0, cut);
}

std::vector<std::size_t> pinned_matches(std::span<const std::size_t> matches, const Recording& rec,
                                        const std::set<std::string>& pins) {
    std::vector<std::size_t> out;
    if (pins.empty()) return out;
    for (std::size_t i : matches)
        if (i < rec.channels.size() && pins.contains(rec.channels[i].name)) out.push_back(i);
    return out;
}

// For Wheel_FL, Speed and Wheel_FR with no pins, the result is the Wheel header with count 2, its
// two rows, then the Speed header with count 1 and its row. If Speed is pinned it moves to the
// first section and its group disappears.
std::vector<ChannelTreeEntry> channel_tree_entries(std::span<const std::size_t> matches, const Recording& rec,
                                                   const std::set<std::string>& pins,
                                                   const std::set<std::string>& collapsed) {
    std::vector<ChannelTreeEntry> out;
    const std::vector<std::size_t> pinned = pinned_matches(matches, rec, pins);
    if (!pinned.empty()) {
        out.push_back(ChannelTreeEntry::header(std::string(pinned_group_key), pinned.size(), false));
        for (std::size_t i : pinned) out.push_back(ChannelTreeEntry::row(i));
    }
    // Groups in order of their first member; members keep display order.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> groups;
    // Maps a key to its position in `groups`, which keeps the order of appearance that a map alone
    // would lose. The transparent comparison allows a lookup by string_view without building a
    // string.
    std::map<std::string, std::size_t, std::less<>> group_of;
    for (std::size_t i : matches) {
        if (i >= rec.channels.size()) continue;
        const std::string& name = rec.channels[i].name;
        if (pins.contains(name)) continue;
        const std::string_view key = channel_group_key(name);
        auto it = group_of.find(key);
        if (it == group_of.end()) {
            // The size is read before the new group is appended, so it is exactly the position
            // that group will get.
            it = group_of.emplace(std::string(key), groups.size()).first;
            groups.emplace_back(std::string(key), std::vector<std::size_t>{});
        }
        groups[it->second].second.push_back(i);
    }
    for (auto& [key, members] : groups) {
        // A folded group keeps its header and full count; only its rows are left out.
        const bool folded = collapsed.contains(key);
        out.push_back(ChannelTreeEntry::header(key, members.size(), folded));
        if (!folded)
            for (std::size_t i : members) out.push_back(ChannelTreeEntry::row(i));
    }
    return out;
}

std::string channel_header_text(const ChannelTreeEntry& header) {
    if (header.key == pinned_group_key)
        return fmt::format("{}  ({})", sys::tr("Épinglés", "Pinned"), header.count);
    return fmt::format("{}  ({})", header.key, header.count);
}

// 99.6 gives "100 Hz" and 0.5 gives "0.50 Hz". Zero, negative, infinite and NaN rates give an
// empty text.
std::string channel_rate_text(double rate_hz) {
    if (!std::isfinite(rate_hz) || rate_hz <= 0.0) return {};
    if (rate_hz >= 1.0) return fmt::format("{:.0f} Hz", std::round(rate_hz));
    return fmt::format("{:.2f} Hz", rate_hz);
}

std::string channel_rate_unit_text(double rate_hz, std::string_view unit) {
    std::string out = channel_rate_text(rate_hz);
    if (!unit.empty()) {
        out += "  ";
        out += unit;
    }
    return out;
}

// The formula is tested first, so a virtual channel that has one shows the formula icon.
std::string_view channel_kind_icon(const Channel& channel) {
    if (channel.formula) return "square-function";
    if (channel.is_virtual) return "sigma";
    return "chart-line";
}

std::optional<std::string> channel_tooltip(const std::map<std::string, std::string>& glossary,
                                           const std::string& name) {
    auto it = glossary.find(name);
    // Trimming only serves to detect a blank entry; the text is returned with its own spacing.
    if (it == glossary.end() || sys::base::trim(it->second).empty()) return std::nullopt;
    return it->second;
}

std::unordered_set<std::size_t> apply_channel_edits_to(Recording& rec, std::span<const ChannelEdit> edits) {
    std::unordered_set<std::size_t> touched;
    if (edits.empty()) return touched;
    for (const ChannelEdit& e : edits) {
        if (e.channel >= rec.channels.size()) continue;
        Channel& c = rec.channels[e.channel];
        // The outer optional says whether to touch the calibration, the inner one what to store,
        // so an empty inner value clears it.
        if (e.cal) c.cal = *e.cal;
        if (e.filter) c.filter = *e.filter;
        touched.insert(e.channel);
    }
    // Evaluated after all edits are in, so formulas see the final values. Their indices join the
    // set because their curves need a refresh as well.
    for (std::size_t i : analysis::vchan::eval_virtual_channels(rec)) touched.insert(i);
    return touched;
}

std::vector<ChannelEdit> take_calibration_requests(std::vector<plot_window::PlotWindow>& windows) {
    std::vector<ChannelEdit> edits;
    for (plot_window::PlotWindow& w : windows) {
        // Reading and clearing in one step ensures that a request is handed over once and not
        // again on the next frame.
        auto request = std::exchange(w.calibration_request, std::nullopt);
        if (!request) continue;
        ChannelEdit e;
        e.channel = request->first;
        e.cal = std::move(request->second);
        edits.push_back(std::move(e));
    }
    return edits;
}

// The indices in `touched` must belong to `rec`, since each matching curve is reloaded from it.
// Curves in the two lists are counted separately.
std::size_t refresh_touched_curves(std::vector<plot_window::PlotWindow>& windows, const Recording& rec,
                                   const std::unordered_set<std::size_t>& touched) {
    std::size_t n = 0;
    if (touched.empty()) return n;
    for (plot_window::PlotWindow& w : windows) {
        for (plot_window::Curve& c : w.curves)
            if (touched.contains(c.channel)) c.refresh(rec), ++n;
        for (plot_window::Curve& c : w.xy_x_curves)
            if (touched.contains(c.channel)) c.refresh(rec), ++n;
    }
    return n;
}

}  // namespace app

#pragma once
// Channel panel: search and ordering of channel names, the entries of the channel tree, the row
// texts and the channel edits queued from the rows' menus.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dsp/dsp.hpp"
#include "recording/channel_search.hpp"
#include "recording/data.hpp"

namespace plot_window {
struct PlotWindow;
}

namespace app {

struct App;

using recording::data::channel_name_less;
using recording::data::name_matches_query;
using recording::data::search_channels;

// Header key of the pinned section.
inline constexpr std::string_view pinned_group_key = "\u2605";

// The group of a channel: its name up to the first space, full stop or underscore.
std::string_view channel_group_key(std::string_view name);

// One line of the channel tree: a group header or a channel row.
struct ChannelTreeEntry {
    enum class Kind : std::uint8_t { Header, Row };
    Kind kind = Kind::Row;
    std::string key;          // header: group key (pinned_group_key for the pinned section)
    std::size_t count = 0;    // header: members
    bool collapsed = false;   // header
    std::size_t channel = 0;  // row: index into the recording's channels

    static ChannelTreeEntry header(std::string key, std::size_t count, bool collapsed) {
        ChannelTreeEntry e;
        e.kind = Kind::Header;
        e.key = std::move(key);
        e.count = count;
        e.collapsed = collapsed;
        return e;
    }
    static ChannelTreeEntry row(std::size_t channel) {
        ChannelTreeEntry e;
        e.channel = channel;
        return e;
    }
    friend bool operator==(const ChannelTreeEntry&, const ChannelTreeEntry&) = default;
};

// The matching indices whose channel name is pinned, in the same order.
std::vector<std::size_t> pinned_matches(std::span<const std::size_t> matches, const Recording& rec,
                                        const std::set<std::string>& pins);

// The pinned section first, then one group per name prefix in order of first appearance.
std::vector<ChannelTreeEntry> channel_tree_entries(std::span<const std::size_t> matches, const Recording& rec,
                                                   const std::set<std::string>& pins,
                                                   const std::set<std::string>& collapsed);

// Header text: "Épinglés  (n)" for the pinned section, else "<key>  (n)".
std::string channel_header_text(const ChannelTreeEntry& header);

// "100 Hz" (rounded) from 1 Hz up, "0.50 Hz" below, nothing at 0 or when unknown; the decimal
// point stays a full stop in every language.
std::string channel_rate_text(double rate_hz);
// The rate text, then two spaces and the unit when the unit is not empty.
std::string channel_rate_unit_text(double rate_hz, std::string_view unit);
// "square-function" for a formula channel, "sigma" for one the program made, else "chart-line".
std::string_view channel_kind_icon(const Channel& channel);
// The glossary text to show as a row's tooltip, when not blank.
std::optional<std::string> channel_tooltip(const std::map<std::string, std::string>& glossary,
                                           const std::string& name);

// A change of one channel's calibration and/or filter. `cal` present and empty removes the
// calibration.
struct ChannelEdit {
    std::size_t channel = 0;
    std::optional<std::optional<ChannelCal>> cal;
    std::optional<dsp::Filter> filter;
};

// Writes the edits into `rec` (an index outside the channel list is dropped), recomputes the
// formula channels and returns the edited and recomputed channel indices; an empty list
// changes nothing and returns nothing.
std::unordered_set<std::size_t> apply_channel_edits_to(Recording& rec, std::span<const ChannelEdit> edits);

// Takes the calibration asked by each window's own editor (leaving none behind), in window
// order, as channel edits.
std::vector<ChannelEdit> take_calibration_requests(std::vector<plot_window::PlotWindow>& windows);

// Refreshes, in list order, every curve and X curve of the windows whose channel was touched.
// Returns the number of curves refreshed.
std::size_t refresh_touched_curves(std::vector<plot_window::PlotWindow>& windows, const Recording& rec,
                                   const std::unordered_set<std::size_t>& touched);

}  // namespace app

namespace app::panneau_canaux {

// The left side panel "trelvo_list_pane" holding the channel panel.
void list_pane(App& app, float default_width);
// The panel's content, with its requests applied after the tree.
void channel_panel(App& app);
// The frame's hand-over: the active panel's windows' calibration requests, applied to the
// recording (dropped without one).
void collect_window_calibrations(App& app);

}  // namespace app::panneau_canaux

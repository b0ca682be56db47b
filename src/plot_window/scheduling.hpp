#pragma once
// Per-frame display decimation of the time windows, the window openers and the channel-name search
// predicate: free functions over the application state they need, passed in explicitly.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plot_window/mod.hpp"
#include "recording/channel_search.hpp"

namespace plot_window {

// The open windows whose decimation is stale for `rec`, in list order.
std::vector<plot_window::PlotWindow*> stale_plot_windows(std::vector<plot_window::PlotWindow>& windows,
                                                         const Recording& rec);

struct DecimationStepReport {
    std::size_t windows = 0;  // windows recomputed
    std::size_t threads = 0;  // worker threads started
};
// Refreshes every stale decimation before drawing: nothing in compare mode or without a recording
// (the ticked-laps view first, else the session); one stale window inline, several on scoped
// threads (one per window, at most one per processor), all joined before returning.
DecimationStepReport display_decimation_step(std::vector<plot_window::PlotWindow>& windows,
                                             const Recording* laps_view, const Recording* session,
                                             bool compare_mode);

using recording::data::name_matches_query;

}  // namespace plot_window

namespace plot_window::ouverture {

// What an opener needs of the application state.
struct OpenContext {
    const Recording* recording = nullptr;  // none: openers do nothing
    std::vector<plot_window::PlotWindow>& windows;
    std::uint64_t& next_window_id;
    std::span<const plot_window::Rgba8> series_colors;  // the palette's series colours, in order
};

// "<base> — #<id>".
std::string window_title(std::string_view base, std::uint64_t id);
// A stored title as shown in the current language: a title made from one of the windows' own
// names, in either language, takes that name in the language of the frame; any other is kept.
std::string shown_title(std::string_view title);

// An empty window of `kind` (Time, Xy, Table, Histogram, Psd, Rainfall, Xyz; Gg with acc_y and
// acc_x when both exist) with the title of its kind.
void open_window(OpenContext ctx, WindowKind kind);
void open_time_window(OpenContext ctx);
void open_xy_window(OpenContext ctx);
void open_gg_window(OpenContext ctx);
// A time graph of one channel with a fixed Y range over the channel's full range; an index
// outside the recording opens nothing.
void open_time_graph_for(OpenContext ctx, std::size_t channel);

}  // namespace plot_window::ouverture

#pragma once
// The main menu bar: its seven menus, the raw/compare selector and the lap strip. Every entry acts
// on the application in the frame in which it is chosen.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/laps.hpp"
#include "app/laps/selecteur_tours.hpp"
#include "tarsk.hpp"

struct ImGuiContext;

namespace app {
struct App;
}

namespace app::barre_menus {

enum class VideoEngine : std::uint8_t { Ffmpeg, GStreamer };

// The top panel "trelvo_menu_bar": works out whether a recording (and a position pair) is there,
// then draws the bar.
void menu_bar_panel(App& app);
void main_menu_bar(App& app, bool has_session, bool has_position);

// A plain entry: the framework's menu item, greyed and unclickable when `enabled` is false.
tarsk::Response menu_entry(bool enabled, std::string_view icon, std::string_view label);

void file_menu(App& app, bool has_session);
void session_menu(bool has_session, App& app);
struct ChannelsMenuInputs {
    bool has_session;
    App& app;
    bool has_position;
};
void channels_menu(ChannelsMenuInputs in);
void elevation_entry(App& app, bool has_position);
void elevation_source_menu(App& app);
void tools_menu(App& app);
void display_menu(App& app, bool has_session);
void theme_menu(App& app);
void language_menu(App& app);
void interface_scale_menu(App& app);
void video_engine_menu(App& app, std::span<const VideoEngine> engines);
void windows_menu(bool enabled, App& app);
void instruments_menu(bool enabled, App& app);
void engine_speed_menu(App& app);
tarsk::Response thumbnail_entry(bool enabled, bool open);
void help_menu(App& app);

// Two or more options side by side in a thin rounded frame, the current one filled; true when
// another option was picked (stored into `value`).
bool themed_frame(std::string_view salt, std::uint8_t& value, std::span<const std::string_view> options);

// What the bar does with the picker's results: the marker first, then the pick, the rebuilt
// selected-laps view and the zoom onto it (or onto the whole recording).
void apply_lap_pick(App& app, std::optional<std::uint64_t> picked, MarkerChoice marker);
// Every time graph of the active panel shows [start, end] when end > start (the range shown
// before goes on its undo list); the cursor moves to start.
void zoom_time_windows(App& app, double start, double end);

// The windows the menus open that are drawn in the frame's first and second dialog groups.
void first_dialogs(App& app, ImGuiContext* ctx);
void second_dialogs(App& app, ImGuiContext* ctx);

}  // namespace app::barre_menus

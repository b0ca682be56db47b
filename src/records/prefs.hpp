#pragma once
// The preference file and the layout file: their records, paths, reading and writing.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/channel_records.hpp"
#include "records/fusion_config.hpp"
#include "records/lap_config.hpp"
#include "records/layout_records.hpp"
#include "records/prefs_enums.hpp"
#include "records/vehicle_config.hpp"
#include "system/lang.hpp"
#include "theme.hpp"

namespace records::prefs {
// The appearance of a preference file that has none.
inline tarsk::Settings default_appearance() {
    tarsk::Settings s;
    s.theme = tarsk::ThemeChoice::Night;
    return s;
}
}  // namespace records::prefs

struct Prefs {
    tarsk::Settings appearance = records::prefs::default_appearance();
    std::optional<std::string> theme;  // legacy theme name, read only
    sys::Lang lang = sys::Lang::Fr;
    std::optional<std::string> last_file;
    double vbo_utc_offset_h = 0.0;
    bool hide_about_on_startup = false;
    std::optional<Lap0Config> lap0;
    std::vector<float> analyse_colonnes;
    std::optional<std::string> moteur_video;
    std::optional<std::string> accel_ffmpeg;
};

struct LayoutConfig {
    std::vector<TabConfig> tabs;
    std::uint64_t active_tab = 0;
    LayoutMode mode = LayoutMode::Tiles;
    sys::Lang lang = sys::Lang::Fr;
    std::optional<std::string> theme;  // legacy theme name, read only
    std::optional<FusionConfig> fusion;
    std::optional<VehicleConfig> vehicle;
    std::optional<VideoConfig> video;
    std::vector<ChannelCalConfig> channel_cals;
    std::vector<ChannelFilterConfig> channel_filters;
    std::vector<VirtualChannelConfig> virtual_channels;
    std::string maptiler_key;
    LapConfig laps;
    bool channel_sort_az = false;
    std::optional<MinimapConfig> minimap;
    std::optional<AnalyseurConfig> analyseur_son;
    std::vector<std::string> pins;
    std::vector<AliasConfig> aliases;
    std::vector<GlossaryEntry> glossary;
    std::vector<WindowConfig> windows;
    bool map_open = false;

    // The compact form (no white space) appended to `out`; a non-finite number is written as its
    // field's default, so it always succeeds.
    bool serialize_compact(std::string& out) const;
};

std::expected<Prefs, std::string> prefs_from_json(std::string_view text);
std::expected<LayoutConfig, std::string> layout_config_from_json(std::string_view text);

namespace records::prefs {

std::filesystem::path prefs_path();
std::filesystem::path layout_path();

// Takes the legacy theme name out and, when the appearance is still a default one, turns it
// into the appearance's theme.
void migrate_theme(Prefs& p);

// The preference file, else the layout file's language and legacy theme, else the defaults.
Prefs load_settings();
std::optional<LayoutConfig> load_layout(const std::filesystem::path& path);
// The same with the reason when the file cannot be read or parsed.
std::expected<LayoutConfig, std::string> read_layout(const std::filesystem::path& path);

// The layout file as the installation of a recording reads it. A file that exists but cannot be
// read or parsed is moved aside, so that the next auto-save does not replace it.
struct LayoutFileRead {
    std::optional<LayoutConfig> layout;
    bool unreadable = false;
    std::optional<std::filesystem::path> kept_as;  // where an unreadable file now is
};
LayoutFileRead read_layout_keeping_bad(const std::filesystem::path& path);
// Renames `path` to "<name>.illisible-<n>" with the first n from 1 whose name is free; an earlier
// kept-aside file is never replaced.
std::expected<std::filesystem::path, std::string> keep_aside(const std::filesystem::path& path);

// Pretty JSON in the record's key order.
std::string prefs_text(const Prefs& p);
std::string layout_text(const LayoutConfig& l);

// Both files are replaced whole (temporary file then rename), readable by their owner only.
std::expected<void, sys::Bilingual> save_prefs(const Prefs& p);
// The same on a worker (the caller does not wait on the disk), the text and path taken now; of
// texts waiting for the same file only the last is written. Reading the preferences, or saving
// them at once, waits for the writes under way.
void save_prefs_in_background(const Prefs& p);
// Returns once every preference write handed to the worker is done.
void wait_for_prefs_writes();
// The failure of a background write, once for a run of failures (a success starts a new run);
// none otherwise. The worker wakes the window when one happens.
std::optional<sys::Bilingual> take_prefs_write_failure();
std::expected<void, sys::Bilingual> save_layout(const LayoutConfig& l, const std::filesystem::path& path);
std::expected<void, sys::Bilingual> write_layout_text(std::string_view text,
                                                      const std::filesystem::path& path);

}  // namespace records::prefs

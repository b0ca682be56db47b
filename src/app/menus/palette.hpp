#pragma once
// What the command palette lists (actions, zoom commands, laps, files, channels) and what each
// chosen entry does.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "theme.hpp"
#include "widgets/command_palette.hpp"

struct ImGuiContext;

namespace app {
struct App;
}

namespace app::palette {

enum class ActionKind : std::uint8_t {
    OpenFile,
    BrowseFolder,
    DownloadF1,
    ImportVideo,
    CloseSession,
    MergeFiles,
    SaveQrn,
    QrnMetadata,
    FolderAnalysis,
    VideoStudio,
    GpsMap,
    TimeGraph,
    XyGraph,
    Circuits,
    LapSplitting,
    DistanceChannel,
    GpsAccelerations,
    EngineSpeedFromSound,
    EngineSpeedEstimator,
    DeltaTrace,
    DeltaByGpsPoint,
    VehicleProfile,
    VehicleDynamics,
    CompareMode,
    Theme,
    Zoom,
    Lap,
    File,
    Channel,
};

struct PaletteAction {
    ActionKind kind = ActionKind::OpenFile;
    std::size_t channel = 0;
    double lap_start = 0.0;
    std::optional<std::size_t> file;  // a compared file; none: the current recording
    tarsk::ThemeChoice theme = tarsk::ThemeChoice::Night;
    std::string zoom_command;
};

// Entry i of `commands` belongs to action i; every entry's id is its position.
struct PaletteEntries {
    std::vector<tarsk::PaletteCommand> commands;
    std::vector<PaletteAction> actions;
};
PaletteEntries build_entries(const App& app);

// The secondary text of a channel entry: rate and unit, trimmed.
std::string channel_secondary(double rate_hz, const std::string& unit);

void dispatch(App& app, const PaletteAction& action);

// The frame's palette step: Ctrl+K toggles it; while open the entries are built and a choice runs.
void command_palette(App& app, ImGuiContext* ctx);

}  // namespace app::palette

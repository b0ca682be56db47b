#pragma once
// The application state: the current recording and what is derived from it, the panels, the
// preference values, the messages and the state of every tool.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "about.hpp"
#include "app/compare/compare_key.hpp"
#include "app/held.hpp"
#include "dsp/dsp.hpp"
#include "formats/filemeta.hpp"
#include "formats/road.hpp"
#include "recording/data.hpp"
#include "recording/qrn_meta.hpp"
#include "records/channel_records.hpp"
#include "records/circuits.hpp"
#include "records/fusion_config.hpp"
#include "records/lap_config.hpp"
#include "records/layout_records.hpp"
#include "records/prefs_enums.hpp"
#include "records/vehicle_config.hpp"
#include "system/lang.hpp"
#include "theme.hpp"

// The subsystems the App holds, declared only: a file that reads one includes its header.
struct ImGuiContext;
struct Lap;
struct LayoutConfig;
struct Prefs;
struct VideoLink;

namespace folder::analyse_dossier {
struct FolderAnalysisState;
struct VideoChoice;
}  // namespace folder::analyse_dossier
namespace fusion {
class Runner;
}
namespace fusion::window {
struct PanelState;
}
namespace formats::gopro_vbo_import {
struct ImportedTelemetry;
}
namespace map::window {
struct MapWindow;
}
namespace map::minimap {
struct State;
}
namespace sys::platform {
struct DialogRequest;
}
namespace plot_window {
struct CompareOverlay;
struct PlotWindow;
}  // namespace plot_window
namespace recording::qrn {
struct LinkedVideoFound;
struct LinkedVideoMissing;
struct LinkedVideoNone;
using LinkedVideo = std::variant<LinkedVideoFound, LinkedVideoMissing, LinkedVideoNone>;
struct SaveMetaView;
}  // namespace recording::qrn
namespace gnss::rtk {
struct NewChannel;
}
namespace gnss::rtk_window {
struct RtkWindowState;
}
namespace scene3d {
struct Scene3dWindow;
}
namespace sound::spectre_son {
struct Analyser;
}
namespace scene3d::splat_window {
struct SplatWindow;
}
namespace studio {
struct StudioState;
}
namespace tarsk {
struct CommandPaletteState;
struct NativeWindowDescriptor;
}  // namespace tarsk
namespace app::vchan {
struct VirtualChannelForm;
}
namespace video::window {
struct LaneDescriptor;
struct VideoWindow;
}  // namespace video::window

namespace video::ui {
struct Gpu;
}

namespace app::video_ui {
struct StudioPicture;
}

namespace app {

namespace choix_fichier {
using OpenRoad = formats::Road;
}

// What a tile of the central area shows: a plot window by id, the map, or a video view by id.
struct Pane {
    enum class Kind : std::uint8_t { Plot, Map, Video };
    Kind kind = Kind::Plot;
    std::uint64_t id = 0;  // 0 for the map
    static Pane plot(std::uint64_t id) { return {Kind::Plot, id}; }
    static Pane map() { return {Kind::Map, 0}; }
    static Pane video(std::uint64_t id) { return {Kind::Video, id}; }
    friend bool operator==(const Pane&, const Pane&) = default;
};

// What the user asked a path for (ChooserPurpose): one purpose per request, never told apart
// by the title.
enum class ChooserPurpose {
    Open,
    ImportVideo,
    MergeSource,
    SaveQrn,
    StudioExport,
    SaveLayout,
    LoadLayout,
    Compare,
    BrowseFolder,
    AnalyseFolder,
    Render3d,
    GlossaryExport,
    GlossaryImport
};

// The tabs of the main window (app/panel.hpp), a file read and its reading (app/lecture.hpp), the
// program's own file chooser (app/file_chooser.hpp).
struct Panel;
struct OpenedFile;
struct SaveExtras;
struct ChannelEdit;       // app/channels/panneau_canaux.hpp
struct WindowCurveNames;  // app/disposition.hpp
struct ComparedFile;      // app/compare/comparaison.hpp
struct CompareEntry;
struct CompareRequests;
struct DeltaRef;
namespace comparaison {
struct Sources;
}
namespace analyse_dossier {
struct BrowseRow;  // app/files/parcourir.hpp
}
namespace f1_dialogue {
struct F1DialogState;  // app/files/f1_dialogue.hpp
}
namespace fusion_fichiers {
struct DisjointImport;  // app/files/fusion_fichiers.hpp
struct MergeSource;
}  // namespace fusion_fichiers
struct PendingOpen;
struct FileChooser;
// A reader's refusal in both languages.
using OpenOutcome = std::expected<OpenedFile, sys::Bilingual>;

struct App {
    // --- current recording and what is derived from it ---
    std::optional<Recording> session;
    formats::filemeta::FileMeta file_meta;
    std::optional<Recording> laps_view;
    std::vector<Lap> laps_view_laps;                    // the ticked laps end to end on the view's time
    std::vector<std::vector<double>> laps_view_splits;  // their split times
    LapConfig lap_config;
    std::vector<Lap> laps;
    std::vector<std::vector<double>> lap_split_times;
    std::vector<double> lap_top_speeds;
    std::vector<std::size_t> selected_laps;
    std::vector<std::uint8_t> lap_markers;
    bool laps_frozen = false;
    bool laps_edited = false;
    std::vector<std::string> alias_channels;
    double cursor = 0.0;
    // A cursor moved by a pane while the frame is drawn: the frame goes on showing the instant it
    // began with in every pane, and the next one (asked for at once) starts at the new instant.
    std::optional<double> cursor_next;
    void move_cursor_next_frame(double t);
    void take_cursor_next();  // at a frame's start, before anything reads the cursor
    // Draws a pane that may move the cursor: it sees this frame's, its move waits for the next.
    void at_frame_cursor(const std::function<void(double&)>& draw);
    std::optional<FusionConfig> fusion;
    VehicleConfig vehicle;
    std::vector<AliasConfig> aliases;
    std::vector<Seg> circuit_splits;  // split lines of the applied circuit
    // The recording's video as a save stores it (read from the save, or chosen or imported
    // since), written again by every save.
    std::optional<recording::qrn::VideoLien> video_link;
    // The video window of the recording's video, and the GL objects of its panes.
    std::shared_ptr<video::window::VideoWindow> video;
    // While the recording has no video: a window of no video of its own for the compared laps of
    // other files that have one.
    std::shared_ptr<video::window::VideoWindow> compare_video;
    std::shared_ptr<video::ui::Gpu> video_gpu;
    // The video studio: its state for the whole run, whether its window is open, and the picture
    // its video elements show.
    Held<studio::StudioState> studio;
    bool studio_open = false;
    std::shared_ptr<app::video_ui::StudioPicture> studio_picture;
    // Each channel's calibration and filter as its reader, or the command that added it, gave
    // them, by name.
    std::map<std::string, std::pair<std::optional<ChannelCal>, dsp::Filter>> read_channel_settings;

    // --- workspace ---
    std::vector<Panel> panels;
    std::size_t active_panel = 0;
    std::vector<plot_window::PlotWindow> windows;  // live windows of the active panel
    HeldOpt<map::window::MapWindow> map;           // live map of the active panel
    std::uint64_t next_window_id = 0;
    LayoutMode layout_mode = LayoutMode::Tiles;
    std::optional<std::size_t> renaming_panel;
    std::optional<std::size_t> closing_panel;  // a panel with windows, waiting for the close confirmation
    std::string rename_buffer;
    bool rename_focus_pending = false;
    std::string last_layout_text;     // empty: nothing written since the last install
    std::string pending_layout_text;  // a changed layout waiting for the next write slot
    std::optional<std::chrono::steady_clock::time_point> last_layout_write;  // last attempt
    bool layout_write_failed = false;  // the last attempt failed: told once, tried again slowly
    // The layout write running on a worker, with its text; the App waits for it when it goes.
    struct LayoutWrite;  // app/app_jobs.hpp
    std::unique_ptr<LayoutWrite> layout_write;
    // Writes the layout file; the worker calls a copy of it with copies of the text and path.
    using LayoutWriter =
        std::function<std::expected<void, sys::Bilingual>(std::string_view, const std::filesystem::path&)>;
    LayoutWriter layout_writer;  // records::prefs::write_layout_text
    // When the frame's auto-save snapshot is taken (see App::update).
    struct LayoutWatch {
        bool quiet = false;            // only hovering since the last snapshot
        std::uint8_t frames_left = 0;  // frames still checked after input
        float display_w = 0, display_h = 0;
        std::uint64_t snapshots = 0;  // snapshots taken so far
    } layout_watch;

    // --- central area, lap bar and cutting mode ---
    std::size_t view_preset = 0;
    std::optional<Pane> focused_pane;
    std::optional<Pane> maximized_pane;
    bool show_lap_bar = true;
    std::size_t lap_bar_selection = 0;
    std::optional<std::size_t> reference_lap;
    bool cut_mode = false;
    bool cut_confirm = false;
    std::vector<double> pending_cuts;
    bool compare_mode = false;

    // --- preference values ---
    tarsk::Settings appearance;  // records::prefs::default_appearance()
    sys::Lang lang = sys::Lang::Fr;
    std::optional<std::string> last_file;
    double vbo_utc_offset_h = 0.0;
    tarsk::AboutState about;
    std::array<float, 4> analyse_colonnes{300.0f, 300.0f, 300.0f, 300.0f};
    bool use_gstreamer = false;
    std::uint8_t ffmpeg_accel = 0;
    std::uint8_t applied_theme_index = 255;

    // --- layout values ---
    std::string maptiler_key;  // read from and written to its own file, never to a layout
    bool show_maptiler_key = false;
    bool maptiler_key_writable = true;  // false: the key path holds something unreadable
    bool maptiler_key_unsaved = false;  // typed in its field, written when the field is left
    std::set<std::string> pins;
    std::map<std::string, std::string> glossary;
    MinimapConfig minimap;
    Held<map::minimap::State> thumbnail;  // the thumbnail's drawing state
    bool channel_sort_az = false;
    AnalyseurConfig analyser;

    // --- engine speed from the sound track ---
    Held<sound::spectre_son::Analyser> sound_analysis;
    std::optional<std::string> sound_key;          // the analysed key
    std::optional<std::string> sound_pending_key;  // a new key waiting out the debounce
    std::chrono::steady_clock::time_point sound_pending_since{};
    bool sound_failed = false;
    struct SoundResult {
        std::vector<double> times;        // recording seconds
        std::vector<double> frequencies;  // Hz
    };
    std::optional<SoundResult> sound_result;
    std::optional<std::uint32_t> sound_installed;  // cylinders RPM_VIDEO was built with
    // The analysis started, polled and installed, and the estimator window.
    void sound_step(ImGuiContext* ctx,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // RPM_VIDEO from the held result, when missing or built for another cylinder count.
    void install_sound_rpm_channels();  // canaux_calcules

    // --- messages ---
    std::optional<std::string> error_text;  // in the language in force
    // What `error_text` was made from, in both languages, as `status_both` for `status`.
    std::optional<sys::Bilingual> error_both;
    std::optional<std::string> status;  // in the language in force
    // What `status` was made from, in both languages; a status written otherwise reads the same
    // in both.
    std::optional<sys::Bilingual> status_both;
    bool status_warning = false;
    HeldOpt<PendingOpen> pending_open;

    // --- ground elevation ---
    // The running download, tagged with the session it started for.
    struct ElevationJob;  // app/app_jobs.hpp
    HeldOpt<ElevationJob> elevation_job;
    std::optional<std::vector<double>> elevation_values;  // the last list received
    std::uint64_t session_serial = 0;                     // changes with every install and close
    std::uint64_t channels_serial = 0;  // changes whenever the shown recording's channel list may have
    // Installs the download's result once it arrives; true while it is still running.
    bool poll_elevation_job();
    // The fusion dock of the frame, a run it asks for on a worker, and the channels of the
    // latest run put in place of the earlier fusion channels.
    void fusion_step(ImGuiContext* ctx);
    void request_fusion();
    bool poll_fusion();
    void install_fused_channels(std::vector<Channel> channels);

    // --- libraries and tools ---
    records::circuits::Library circuits;
    bool circuits_writable = true;  // false: circuits.json could not be read nor kept aside
    // The warnings of the start (the preferences' and circuits.json's), said again beside the
    // first file installed, whose install starts the status afresh.
    std::vector<sys::Bilingual> start_notes;
    GeoTransform track_georef;  // placement of a pos_x/pos_y trace on the map
    Held<tarsk::CommandPaletteState> palette;
    HeldOpt<FileChooser> chooser;
    // The folder the last chooser or file dialog ended in, where the next one starts.
    std::filesystem::path last_chosen_folder;
    void note_chosen_path(const sys::platform::DialogRequest& request, const std::filesystem::path& chosen);
    // Whether the chooser or the replace question still asks a path for `purpose`.
    bool asking_path_for(ChooserPurpose purpose) const;
    // A save path naming a file that exists, waiting for "Remplacer" or "Annuler".
    struct ReplaceQuestion {
        ChooserPurpose purpose;
        std::filesystem::path path;
        sys::Bilingual text;  // read in the language in force
    };
    std::optional<ReplaceQuestion> replace_question;

    // --- menus: the open flags and fields of the windows the menus and the palette open ---
    bool folder_browser_open = false;
    std::optional<std::filesystem::path> folder_browser_dir;
    std::vector<analyse_dossier::BrowseRow> browse_rows;  // the last listing, kept while closed
    bool f1_dialog_open = false;
    Held<f1_dialogue::F1DialogState> f1_dialog;
    bool merge_dialog_open = false;
    std::vector<fusion_fichiers::MergeSource> merge_list;  // files waiting for the merge
    std::optional<std::uint64_t> merge_unsaved;            // the `session_serial` of a merge not saved yet
    HeldOpt<fusion_fichiers::DisjointImport> disjoint_import;  // a file sharing no instant
    Held<recording::qrn::SaveMetaView> qrn_metadata_view;
    bool folder_analysis_open = false;
    Held<::folder::analyse_dossier::FolderAnalysisState> analyse;
    // The videos a folder analysis linked to the save file just opened, waiting for a choice.
    HeldOpt<::folder::analyse_dossier::VideoChoice> pending_video_choice;
    // The same choice for a compared file (its place in `compare_files`) paired with several.
    HeldOpt<std::pair<std::size_t, ::folder::analyse_dossier::VideoChoice>> pending_compare_video_choice;
    bool close_confirm_open = false;
    bool close_reset_layout = false;
    // Quitting while the studio export runs: the question, then, once "Quitter" is answered, the
    // export stopped before the program ends (when that began).
    bool quit_question_open = false;
    std::optional<std::chrono::steady_clock::time_point> quit_stopping_since;
    bool laps_panel_open = false;
    bool circuits_open = false;
    std::string circuit_name;
    bool vehicle_profile_open = false;
    Held<fusion::window::PanelState> fusion_panel;  // the fusion dock
    Held<fusion::Runner> fusion_runner;
    std::uint64_t fusion_session_serial = 0;  // the recording the running fusion reads
    // The GPS alignment window's state (opened by its menu entry), and the channels of the last
    // correction applied.
    Held<gnss::rtk_window::RtkWindowState> rtk_state;
    std::optional<std::vector<Channel>> rtk_channels;
    bool georef_window_open = false;
    Held<app::vchan::VirtualChannelForm> virtual_channel_form;
    bool aliases_open = false;
    bool glossary_open = false;
    std::string glossary_search;                        // not saved
    Held<scene3d::splat_window::SplatWindow> render3d;  // the 3D Render window, open or not
    Held<scene3d::Scene3dWindow> view3d;                // the 3D view, opened from the Windows menu

    // --- records: layout file state and the thumbnail placement asked by a layout ---
    bool layout_autosave_suspended = false;  // an unreadable layout file could not be kept aside
    std::array<float, 4> minimap_requested_rect{0.0f, 0.0f, 220.0f, 160.0f};  // x0, y0, x1, y1
    std::uint64_t minimap_placements = 0;

    // --- channel panel, lap bar and compare list ---
    std::string channel_search;                      // not saved
    std::set<std::string> collapsed_channel_groups;  // not saved
    float list_pane_width = 220.0f;                  // points
    float lap_bar_height = 0.0f;                     // points the lap bar took in the last frame
    std::uint8_t sector_mode = 0;                    // 0 split to split, 1 start to split
    std::uint8_t lap_order = 0;                      // 0 lap order, 1 fastest first, 2 slowest first
    std::vector<CompareEntry> compare_list;
    std::size_t compare_colour_next = 0;
    // Compare mode: the added files, the delta reference, the entry that mouse drags shift (also
    // the one highlighted), the key of the last delta computation and a file being read.
    std::vector<ComparedFile> compare_files;
    DeltaRefMode delta_ref_mode = DeltaRefMode::Fastest;
    std::optional<CompareKey> chosen_delta_ref;
    std::optional<std::size_t> offset_drag;
    std::string compare_key;
    float compare_panel_width = 260.0f;  // points, at least 96; not saved
    struct PendingCompare;               // app/app_jobs.hpp
    HeldOpt<PendingCompare> pending_compare;

    // --- workspace UI: central area, floating windows, tile panes ---
    std::optional<std::array<float, 4>> central_rect;  // min x, min y, max x, max y of the last usable frame
    std::uint8_t arrange_countdown = 0;                // frames left of the grid arrangement
    std::vector<std::uint64_t> video_views;            // views of the video window, by id
    std::uint64_t next_view_id = 0;
    std::vector<Pane> visible_panes;                // panes drawn in the last frame, in tile order
    std::optional<std::array<float, 4>> map_place;  // floating map: position and size asked for
    std::map<std::uint64_t, std::array<float, 2>> drag_free_pos;  // where dragged windows would be unsnapped

    // Reads the preferences and opens the command-line path, else the remembered last file.
    explicit App(std::optional<std::filesystem::path> path = std::nullopt);
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    ~App();

    void push_status(sys::Bilingual text, bool warning);
    void push_status(std::string text, bool warning);  // the same in both languages
    // The status set to a text made in both languages.
    void set_status(sys::Bilingual text);
    // The error set to a text made in both languages.
    void set_error(sys::Bilingual text);
    // The status and the error read again in the language in force, once a frame.
    void status_follows_language();
    // The status emptied, but for the start's warnings while they are held (`start_notes`).
    void restart_status();
    // Writes `maptiler_key` to its file; a failure goes to the status line.
    void store_maptiler_key();
    void persist_prefs();
    Prefs build_prefs() const;

    // Opening and installing a recording.
    void open_file_dialog();
    // Reads `path` on a worker (start_background_open): returns at once.
    void open_path(std::filesystem::path path);
    // Reads `path` on a worker for `road`, in place of one still being read; the status bar shows
    // its progress until `poll_pending_open` hands it to the road.
    void start_background_open(std::filesystem::path path,
                               choix_fichier::OpenRoad road = choix_fichier::OpenRoad::Open);
    // Takes the worker's answer once it came; true while it still runs.
    bool poll_pending_open();
    // Stops the read running, if any: the current recording stays as it was.
    void cancel_pending_open();
    void finish_open(const std::filesystem::path& path, OpenOutcome outcome);
    // Shows what was found of a save file's own video.
    void open_linked_video(const recording::qrn::LinkedVideo& linked);
    // After an open: the videos a folder analysis linked to the file wait for a choice
    // (`pending_video_choice`); without a link file, the save's own video is opened as before.
    void offer_linked_videos(const std::filesystem::path& path, const OpenedFile& opened);
    // Opens a linked video and adds its telemetry to the recording as "GoPro:…" channels.
    void open_video_with_telemetry(const VideoLink& link);
    // "N canaux de la GoPro (GoPro:…)" in the status bar.
    void push_camera_channels_status(std::size_t added);
    // A refused allocation half-way keeps the current recording and workspace whole and says so
    // in `error_text`.
    void install_session(Recording rec, const SaveExtras* extras = nullptr);
    void install_taken(Recording rec, const SaveExtras* extras);  // the install itself
    void compute_laps();
    // The position pair the laps and their sectors are cut on: the live map's, else the best one.
    std::pair<std::string, std::string> lap_position_channels() const;
    void apply_aliases();
    void use_circuit(std::size_t index);
    void rebuild_selected_laps_view();

    // The compact-save command, and its write once the path is chosen.
    void save_qrn_dialog();
    void save_qrn_to(const std::filesystem::path& target);
    // The file dialog of the system, else the program's own chooser; true when a path came back.
    std::optional<std::filesystem::path> ask_path(const sys::platform::DialogRequest& request,
                                                  ChooserPurpose purpose);

    // Panels: the active panel's content moves between the panel record and `windows`/`map`.
    void stash_active_panel();
    void activate_panel(std::size_t index);
    // Closes the current recording; with `reset_layout` the panels become one empty panel.
    void close_session(bool reset_layout);
    // One empty panel "Panneau 1" and no window; window ids start again at 0.
    void reset_panels();

    // Layout snapshot, application and auto-save.
    LayoutConfig layout_config() const;
    void apply_layout(const LayoutConfig& layout);
    // Hands the layout to a worker when its text changed, at most twice a second; a change met
    // sooner, or while a write runs, waits in `pending_layout_text` (the newest wins). A failed
    // write is told once in the status bar and tried again every 5 s until it succeeds. Returns
    // the milliseconds until the waiting text may be written; a write's end wakes the loop.
    std::optional<int> auto_save_layout(
        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // Waits for the worker's layout write, if one runs, and takes its answer.
    void wait_for_layout_write();
    // Writes a waiting layout text at once, after the worker's write (the window is closing).
    void flush_layout();
    // One write of the layout file on this thread; a failure is told in the status bar once until
    // a write succeeds.
    bool write_layout_text(std::string text);
    // Keeps a write's outcome: the text as written, or the failure told once.
    bool note_layout_write(std::expected<void, sys::Bilingual> written, std::string text);
    // The worker's answer once it came; true when one was taken.
    bool take_layout_write(bool wait);

    // The user guide of the current language, written into the private folder and opened.
    void open_user_guide();

    // Curves that carry a series colour of palette `from` take the same series of palette `to`.
    void remap_curve_colours(std::uint8_t from, std::uint8_t to);

    // The program's own file chooser, while one is asked for.
    void file_chooser_window();
    void replace_question_window();
    // A path chosen for `purpose` goes its road; `ask_before_replacing` puts a save over an existing file
    // to the replace question instead (true when it did).
    void take_chosen_path(ChooserPurpose purpose, const std::filesystem::path& chosen);
    bool ask_before_replacing(ChooserPurpose purpose, const sys::platform::DialogRequest& request,
                              const std::filesystem::path& chosen);

    // --- menus: services the menus and the palette call ---
    // The folder browser: asks for a folder, then lists it.
    void browse_folder();
    void list_browse_folder(const std::filesystem::path& folder);
    // Asks for a folder (the last analysed one, else the recording's) and scans it.
    void start_folder_analysis();
    bool folder_analysis_started() const;  // a folder has been analysed or is being analysed
    // Tools by owning module.
    void import_video_dialog();  // video
    // The telemetry of a camera video or a VBOX log, read on the worker (start_background_open),
    // then by finish_video_import: the session, a merge source of the open one, or the "no
    // instant in common" prompt (or its failure said).
    void import_video_file(const std::filesystem::path& path);                         // video
    void finish_video_import(const std::filesystem::path& path, OpenOutcome outcome);  // video
    // Makes an import the session, or lists it for the merge when a session is open.
    void install_video_session(formats::gopro_vbo_import::ImportedTelemetry import,
                               const std::string& name);  // video
    bool has_video_window() const;                        // video
    // Opens the video window on `link`, replacing the one open.
    void show_video(const VideoLink& link);
    // The video window's clock against the cursor, at the frame's start: the cursor every pane
    // of the frame shows.
    void video_clock_step(ImGuiContext* ctx);
    // A floating window per view, on that cursor.
    void video_step();
    // In compare mode, one lane per compared lap or file that has a video, in list order.
    std::vector<video::window::LaneDescriptor> video_lanes() const;
    void start_meetings_load();     // f1_dialogue
    bool f1_meetings_idle() const;  // f1_dialogue: no list held, none loading
    void add_distance_channel();    // canaux_calcules
    // The GPS alignment's channels written into the session and kept as the last correction.
    void store_rtk_channels(std::vector<gnss::rtk::NewChannel> made);  // canaux_calcules
    void add_gps_acceleration_channels();                              // canaux_calcules
    void add_delta_channels(bool by_gps_point);                        // canaux_calcules
    void add_vehicle_dynamics_channels();                              // canaux_calcules
    // Reads the studio file and opens the studio window (nothing when it is open already).
    void open_studio();  // studio
    // The studio's frame: the export's messages, then while the window is open its data, the
    // window and the save of the studio file; the extra views released once it is closed.
    void studio_step(ImGuiContext* ctx);  // studio
    // The export of the studio's layout, raised by the export bar, and its messages.
    void start_studio_export();                            // studio_export
    void poll_studio_export(ImGuiContext* ctx);            // studio_export
    void start_elevation_fetch(std::size_t source);        // altitude
    bool elevation_running() const;                        // altitude
    std::vector<std::string> compared_file_names() const;  // comparaison
    // Compare mode (comparaison).
    // What the entries point into.
    comparaison::Sources compare_sources() const;
    // Ticks or unticks a file or a lap.
    void toggle_compared(const CompareKey& key);
    std::optional<DeltaRef> delta_reference() const;
    // The overlays the windows draw this frame; empty outside compare mode.
    std::vector<plot_window::CompareOverlay> compare_overlays() const;
    // The first open window that places the cursor at a distance (a compared graph on a distance
    // axis), if any.
    const plot_window::PlotWindow* distance_graph() const;
    // "+ Add a file…": the file dialog, then the read on a worker.
    void add_compared_file_dialog();
    // A recording joins the compare list (prepared against the current one, with its distance).
    void add_compared_file(ComparedFile f);
    void start_compare_add(std::filesystem::path path);
    // Takes the worker's answer once it came; true while it still runs.
    bool poll_compare_add();
    // Adds a read file (prepared like the current recording), or shows the reader's error.
    void finish_compare_add(const std::filesystem::path& path, OpenOutcome outcome);
    // The deltas follow the compare list: recomputed when its key changed.
    void compare_refresh();
    void clear_comparison_deltas();
    // The panel's requests, in their order, then the alignments.
    void apply_compare_requests(CompareRequests req);
    void align_compared(std::size_t entry);
    // "Show the deltas": a time window on delta_t and delta_gps.
    void open_delta_window();
    // Takes compared file i out: its entries go, later files' entries follow their file.
    void remove_compared_file(std::size_t i);
    // The compare state emptied (a new recording or the session closed).
    void reset_comparison();
    // The path of the current recording when it was read from a compact save.
    std::optional<std::filesystem::path> current_qrn_file() const;
    // Asks for a compact save and shows its metadata.
    void open_qrn_metadata_dialog();
    // The GPS map of the active panel, when none is open and the recording has a track.
    void open_gps_map();
    // "Circuits…": opens the window, naming the circuit after the file's track when blank.
    void open_circuits_window();

    // Records: curves re-matched by channel name around a change of the channel list. Every
    // operation that removes, renames or reorders channels goes through change_channels (the
    // change returns whether it changed anything, e.g. a channel editor's result), or records
    // the names before and calls rematch_curves after. A channel a change adds keeps the
    // settings it came with in `read_channel_settings`.
    void rematch_curves(const std::vector<WindowCurveNames>& live,
                        const std::vector<std::vector<WindowCurveNames>>& panel_names);
    bool change_channels(const std::function<bool(Recording&)>& change);
    // The Display menu's layout file commands, once the path is chosen; a failure goes to
    // `error_text`.
    void save_layout_to(const std::filesystem::path& target);
    void load_layout_from(const std::filesystem::path& source);
    // Writes the current layout at once when it changed (the recording is about to be replaced).
    void save_layout_now();

    // Channel edits written into the recording (and the selected-laps view); every curve showing
    // an edited or formula channel is rebuilt, in the live windows and in every panel.
    void apply_channel_edits(std::vector<ChannelEdit> edits);

    // One frame of the main window.
    void update(ImGuiContext* ctx);
};

// Channel names of the curves of the live windows, and of every panel's stored windows (the
// active panel's own list is empty), before a change of the channel list.
std::vector<WindowCurveNames> live_window_curve_names(const App& app);
std::vector<std::vector<WindowCurveNames>> panel_window_curve_names(const App& app);

// The window title's version text and the About window's information.
std::string version_text();
tarsk::AboutInfo about_info();
// The About window's rows on the program's and ffmpeg's architectures, with the emulation warning.
void video_diagnostics_ui();
// The About and welcome window; true when one of its settings changed.
bool about_window(tarsk::AboutState& state, ImGuiContext* ctx, const tarsk::AboutInfo& info,
                  bool& open_guide);

// Opens the window and runs the event loop until it is closed.
std::expected<void, std::string> run(const tarsk::NativeWindowDescriptor& descriptor,
                                     const tarsk::Settings& appearance, sys::Lang lang,
                                     std::optional<std::filesystem::path> path);

}  // namespace app

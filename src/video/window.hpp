#pragma once
// The video window's state without drawing: the linked video and how its clock meets the
// recording's, the views, the playback clock that drives the shared cursor, the opening and the
// player, the layout record and the camera-view file beside a 360° video.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recording/data.hpp"
#include "recording/video_link.hpp"
#include "records/camera_views.hpp"
#include "records/layout_records.hpp"
#include "sound/sound.hpp"
#include "system/lang.hpp"
#include "video/lanes.hpp"
#include "video/opening.hpp"
#include "video/player.hpp"
#include "video/v360/stitch.hpp"
#include "video/v360/video360_render.hpp"

namespace video::window {

using Clock = std::chrono::steady_clock;
using Angle3 = std::array<float, 3>;  // yaw, pitch, field of view, degrees

// What a pane asks of the window after drawing.
enum class PaneAction : std::uint8_t { Nothing = 0, CloseView = 1, OpenView = 2 };

struct VideoView {
    std::uint64_t view_id = 0;
    double texture_time = std::numeric_limits<double>::quiet_NaN();  // video time of the picture on show
    Angle3 drawn_angles{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::quiet_NaN()};
    std::array<std::uint32_t, 2> render_px{1280, 720};
    std::array<std::uint32_t, 2> picture_px{0, 0};  // the flat picture's room in pixels, as last drawn
    float yaw = 0.0f;
    float pitch = 0.0f;
    float fov = 100.0f;
    void mark_stale() { texture_time = std::numeric_limits<double>::quiet_NaN(); }
};

// Default yaw of a new view after `views_before` views: 0, 90, −90, then 180.
float default_yaw(std::size_t views_before);
// A field of view that is finite and positive clamped to [30, 140]; anything else 100.
float sanitize_fov(float fov);

struct Snapshot {
    std::vector<Angle3> views;
    float mount_deg = 0.0f;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// A frame the window system was handed: when its building started and when it was shown.
struct PresentTimes {
    Clock::time_point built, shown;
};

// How late a picture reaches the screen after its instant on the clock while playing. Measured
// for each new picture: from the clock's reaching its time (the update that took it, less how far
// the clock had passed it) to the present of the frame that drew it; the median of the last ones,
// so that a stall or a burst of load moves it little. Before enough pictures were measured: the
// wait for the frame that draws an instant (half a frame on average, the longer frames weighing
// more) and the time from a frame's building to its present.
// The sound is played that much behind the clock, so that it is heard as its picture shows.
class PictureAge {
  public:
    // A frame's update at `update_at`, with the last frame shown before it (none when unknown; a
    // frame drawn in part may be shown only after the next one is built).
    void frame(Clock::time_point update_at, std::optional<PresentTimes> last_shown);
    // The frame of the last `frame` call draws the picture of video time `picture_s`, the clock
    // standing at `clock_s` (both in seconds, at speed 1); the pictures passed over since the last
    // one drawn, at `fps` (0 when unknown), show with it.
    void drawn(double picture_s, double clock_s, double fps);
    // The clock stopped: the next frame starts the intervals afresh.
    void pause();
    // The age in seconds, between 0 and `kMaxS`; 0 before any frame was measured.
    double seconds() const;
    // Whether a frame interval was measured.
    bool known() const { return intervals_known_; }
    // The mean frame interval, 1/60 s before any was measured.
    double frame_s() const { return intervals_known_ ? interval_ : 1.0 / 60.0; }
    static constexpr double kMaxS = 0.2;
    // Pictures measured before their median is taken, and how many it is taken over.
    static constexpr std::size_t kFirstPictures = 8, kPictures = 90;

  private:
    std::optional<Clock::time_point> last_update_, update_before_;
    std::optional<Clock::time_point> last_built_;  // the last shown frame already counted
    // Exponentially weighted means of the frame interval, of its square and of the present's delay.
    double interval_ = 0.0, interval_sq_ = 0.0, present_ = 0.0;
    bool intervals_known_ = false, present_known_ = false;
    // New pictures drawn and not shown yet: the updates before and of their frame, and the
    // instant the clock reached them.
    struct Waiting {
        Clock::time_point after, update, instant;
    };
    std::vector<Waiting> waiting_;
    double last_picture_s_ = std::numeric_limits<double>::quiet_NaN();
    std::optional<Clock::time_point> last_drawn_update_;
    std::vector<double> ages_;  // the last pictures' ages, oldest first
};

// Opens the sound of a video. Replaceable by tests.
using SoundOpener =
    std::function<std::expected<sound::video_son::SoundPlayer, sys::Bilingual>(const std::filesystem::path&)>;

// The streams a view of a two-stream 360° video needs (first, second); answered for every view
// when the player knows a cube-map layout. Empty: by the view's angles.
struct VideoWindow;
using TracksForView = std::function<std::array<bool, 2>(const VideoWindow&, const VideoView&)>;

// The engine in force when the window's video was opened: GStreamer or ffmpeg, and ffmpeg's
// acceleration (0 automatic, 1 graphics card, 2 processor).
struct OpenedEngine {
    bool gstreamer = false;
    std::uint8_t accel = 0;
    friend bool operator==(const OpenedEngine&, const OpenedEngine&) = default;
};
// The engine in force now.
OpenedEngine engine_in_force();

// A step of the automatic easing, judged at the next evaluation.
struct EasingStep {
    enum class Kind : std::uint8_t { HalfRate, CapReduced } kind = Kind::HalfRate;
    std::uint32_t cap = 0;  // the cap it went down to
};

// What a lane showed at one instant, for the lanes' lag check.
struct LaneProgress {
    std::string key;
    double position = 0.0;
    double shown_time = 0.0;
};

// Opens a video: path, widest decoded picture, start time, the pane's room to fit. Replaceable by
// tests.
using Opener = std::function<std::expected<video::player::PendingOpen, sys::Bilingual>(
    const std::filesystem::path&, std::uint32_t, double, std::optional<video::player::PictureBox>)>;

struct VideoWindow {
    explicit VideoWindow(VideoLink link, Clock::time_point now = Clock::now());
    // None when the stored path names no existing file.
    static std::unique_ptr<VideoWindow> from_config(const VideoConfig& config,
                                                    Clock::time_point now = Clock::now());
    VideoConfig to_config() const;

    // The video time of a recording time, and back, for a recording whose UTC origin is given.
    double video_time(double recording_time, std::optional<double> recording_epoch) const;
    double recording_time(double video_time, std::optional<double> recording_epoch) const;

    // Rebuilds the views from the camera-view file of a 360° video; records what was read.
    void load_views();
    VideoView& push_view();
    const VideoView* view(std::uint64_t id) const;
    VideoView* view(std::uint64_t id);
    Snapshot current_angles() const;
    // The player's duration when positive, else the one known from the layout.
    std::optional<double> duration() const;
    // The picture on show: its frames and video time.
    const video::player::VideoPlayer::Shown* shown() const;
    // The file the sound track is read from: the light twin of a 360° video when it has one.
    std::filesystem::path light_path() const;
    // The mount roll, levelled by the player's gravity while levelling is on; none when there
    // is nothing to correct.
    std::optional<video::v360::Quat> levelling() const;
    // The rotation a 360° view starts from: the levelling, else the identity (always the identity
    // for a flat video).
    video::v360::Quat level_rotation() const;
    // The studio's video views (yaw, pitch, field of view), or none while the studio is not
    // shown; they keep the video decoding without any pane and count in the wanted streams.
    void set_extra_views(std::optional<std::vector<Angle3>> views);

    void mark_views_stale();

    // Stores the cap and stops every player and opening; the next update reopens them at it
    // from their positions (paths and errors stay).
    void set_decode_cap(std::uint32_t cap);
    // One cap step up within the quality's ceiling, else half rate off.
    void raise_decode_cap();
    void undo_easing(const EasingStep& step);
    // Freezes the angle and switches levelling off, for a 360° picture that cannot keep up.
    void ease_360_rendering();

    VideoLink link;
    bool outside_cursor = false;
    double outside_by_s = 0.0;
    std::optional<double> duration_s;
    std::unique_ptr<video::player::VideoPlayer> player;
    std::optional<video::player::PendingOpen> pending_open;
    // The room the video's opening was asked to fit, and a new room waiting to last.
    std::optional<video::player::PictureBox> opened_box;
    std::optional<std::pair<Clock::time_point, std::optional<video::player::PictureBox>>> box_candidate;
    std::vector<VideoView> views;
    std::optional<std::vector<Angle3>> extra_views;
    std::vector<VideoLane> lanes;              // compared laps, in the comparison's order
    std::optional<sys::Bilingual> open_error;  // read in the language in force
    std::optional<std::filesystem::path> opened_path;
    std::optional<Snapshot> saved_angles;
    std::optional<std::pair<Clock::time_point, Snapshot>> pending_angles;
    Clock::time_point created_at;
    Clock::time_point fps_window_start;
    std::optional<Clock::time_point> last_tick;
    std::optional<Clock::time_point> last_ui_frame;
    std::uint32_t frames_shown = 0;
    float shown_fps = 0.0f;
    float ui_interval_ema_ms = 0.0f;
    float reservoir_ema = 0.0f;
    std::uint32_t players_opened = 0;
    double speed = 1.0;
    std::uint64_t next_view_id = 1;
    double last_frame_time = std::numeric_limits<double>::quiet_NaN();
    double position_s = 0.0;
    double last_cursor = -std::numeric_limits<double>::infinity();
    float mount_deg = 0.0f;
    std::uint32_t decode_cap = 4096;
    bool playing = false;
    bool linked = true;
    bool level = true;
    bool angle_locked = false;
    bool half_rate = false;
    bool user_override = false;  // levelling or the angle set by hand: the easing leaves them
    bool eased = false;
    bool settled = false;  // an easing step did not help: no more automatic steps
    bool gpu_view_used = false;
    float gpu_prepare_ms = 0.0f;
    std::optional<OpenedEngine> opened_engine;
    std::array<bool, 2> wanted_tracks{true, true};
    std::optional<std::pair<Clock::time_point, std::array<bool, 2>>> track_candidate;
    std::optional<std::pair<Clock::time_point, double>> lag_watch;
    std::optional<EasingStep> pending_easing;
    float ratio_at_easing = 0.0f;
    std::uint32_t easing_count = 0;
    std::optional<std::pair<Clock::time_point, std::vector<LaneProgress>>> lane_progress;
    // 360° views: the processor tables, the lens seam and how often it was looked for.
    video::v360::ViewCache view_cache;
    video::stitch::SeamParams seams;
    std::uint32_t seam_attempts = 0;
    LaneDetail lane_detail = LaneDetail::Auto;
    VideoQuality quality = VideoQuality::Auto;
    bool sound_on = false;
    std::optional<sound::video_son::SoundPlayer> sound;
    // Blocks new attempts until the sound is toggled; read in the language in force.
    std::optional<sys::Bilingual> sound_error;
    std::optional<Clock::time_point> sound_wait_since;  // Play waits for the sound (1 s at most)
    // When the window's frame before this one was presented, handed in by the shell each frame.
    std::optional<PresentTimes> last_present;
    PictureAge picture_age;  // measured while the clock runs
    // Playing, the time jumped (another window, the seek row): the clock stands at the new place
    // until its picture is on show, then starts with the sound as a Play does (5 s at most).
    std::optional<Clock::time_point> jump_since;
    bool jump_asked = false;  // the seek row moved the position while playing
    // The streams of the set on show and its time, to draw again a set of the same time that
    // brings a stream (asked for by a view turned while paused).
    std::array<bool, 2> shown_streams{};
    double shown_streams_time = std::numeric_limits<double>::quiet_NaN();
    SoundOpener sound_opener;  // empty: GStreamer on the default sink
    Opener opener;             // empty: the opening thread with the window's repaint
    TracksForView tracks_for_view;
    std::function<void()> repaint;
    // Set while the next frame is timed to the next picture: the decoder's deliveries need not
    // wake the window meanwhile.
    std::shared_ptr<std::atomic<bool>> frames_timed = std::make_shared<std::atomic<bool>>(false);
};

// The nominal decoded width of a quality.
std::uint32_t nominal_cap(VideoQuality quality);
// The widest cap the automatic raising may reach: none for Smooth.
std::optional<std::uint32_t> cap_ceiling(VideoQuality quality);
// The last value of the time base when it exceeds the first, else 1 s.
double recording_end(const Recording& recording);

struct UpdateResult {
    bool repaint_now = false;                        // playing: draw the next frame at once
    std::optional<Clock::time_point> at;             // playing: the next frame at the next picture's instant
    std::optional<std::chrono::milliseconds> later;  // a timed repaint (the camera-view save)
};
// One frame of the window, before its panes are drawn; `cursor` is in recording seconds.
UpdateResult update(VideoWindow& w, const Recording& recording, double& cursor,
                    Clock::time_point now = Clock::now());

// Parts of the per-frame update, called by it; open for tests.
// The streams the views need, taken at once when more are needed and after 2 s of stability
// when fewer are.
void update_wanted_tracks(VideoWindow& w, Clock::time_point now);
// The room the views give a flat picture (the largest measured), none for a 360° video, with
// lanes or the studio's views, or before any pane was drawn.
std::optional<video::player::PictureBox> wanted_box(const VideoWindow& w);
// The video reopened for the room `box`: at once while nothing is on show; with a picture on show
// only when its size would change by more than a tenth up or a quarter down, and once the room
// has stayed the same 400 ms (`out` then asks for a frame when that is over).
void follow_pane_size(VideoWindow& w, const std::optional<video::player::PictureBox>& box,
                      Clock::time_point now, UpdateResult& out);
// The playback's lag judged every 3 s, with the automatic easing and its undoing (video time `v`).
void watch_lag(VideoWindow& w, double v, Clock::time_point now);
// Every lane that has a player showing a frame: its key, position and the time on show.
std::vector<LaneProgress> lane_progress_snapshot(const VideoWindow& w);
// The lanes compared every 3 s while playing; the first lane lagging eases the 360° rendering.
void watch_lane_lag(VideoWindow& w, Clock::time_point now);

// The engine panel's choices carried out: a new quality reopens every player at its nominal cap
// (the easing starts afresh, half rate and settling stay), a new engine is put in force and
// restarts decoding, a new compared laps' detail is stored.
void apply_engine_choices(VideoWindow& w, VideoQuality quality, bool gstreamer, LaneDetail lane_detail);

// Play or pause, as the play and pause buttons and the Space key do.
void toggle_play(VideoWindow& w, const Recording& recording, double& cursor);
// Links or unlinks; linking puts the cursor on the instant on show.
void toggle_link(VideoWindow& w, const Recording& recording, double& cursor);
// A position asked for by the seek row: clamped into the video, the cursor follows.
void seek_to(VideoWindow& w, const Recording& recording, double& cursor, double requested);

// ---- Names and texts ----------------------------------------------------------------------

// "Avant", "Droite", "Gauche", "Arrière" within 15° of 0, 90, −90, 180, else the degrees.
std::string view_name(float yaw);
// The time shown by the seek row: "m:ss.s", "—" when not finite.
std::string time_text(double seconds);
// "position / length".
std::string seek_readout(double position, double length);
// The lines under the picture while the cursor falls outside the video.
std::vector<std::string> cursor_outside_warning(double distance_s);
// The line under an equirectangular 360° picture shown as it is, flat.
std::string flat_equirectangular_note();
// "{:.2} s" of the frame on show.
std::string frame_time_text(double t);
// "Décodage…" while no error, else the error, in the language in force.
std::string decoding_label(const std::optional<sys::Bilingual>& error);
// Why the picture stopped, once the player failed after showing pictures, in the interface's
// language: the video file gone, or unreadable past the last picture (`last_s`, video time).
std::string playback_stopped_text(const std::filesystem::path& video, std::optional<double> last_s);

// ---- Camera-view file ---------------------------------------------------------------------

std::filesystem::path sidecar_path(const std::filesystem::path& video);
std::optional<Angles> read_sidecar(const std::filesystem::path& video);
std::expected<void, std::string> write_sidecar(const std::filesystem::path& video, const Snapshot& angles);

}  // namespace video::window

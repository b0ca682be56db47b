#pragma once
// The 3D Render window's state, kept by the application for the whole run, and the rules that
// change it without drawing: model arrival, georeference edits and saving, the ruler, the
// budget selection and when a new depth order is due.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scene3d/georef.hpp"
#include "scene3d/ground.hpp"
#include "scene3d/loaders.hpp"
#include "scene3d/orbit.hpp"
#include "scene3d/recorder.hpp"
#include "scene3d/replay.hpp"
#include "scene3d/splat_cpu.hpp"
#include "scene3d/splat_order.hpp"
#include "system/lang.hpp"

namespace scene3d::splat_window {

struct ViewResources;  // the GPU pipelines and textures of the view (drawing side)

// Which file dialog the window waits for.
enum class DialogPurpose { None, Import, Metadata, Record };

struct SplatWindow {
    bool open = false;
    bool follow = true;
    bool playing = false;
    double speed = 1.0;
    std::optional<Instant> last_tick;
    bool hud = true;
    float smoothing_s = 0.5f;
    bool ground = true;
    std::int64_t ground_generation = -1;
    std::size_t splat_budget = 300000;
    float splat_scale = 1.0f;
    float fps = 60.0f;

    Orbit orbit;

    std::optional<sys::jobs::Receiver<MeshMessage>> mesh_rx;
    std::optional<sys::jobs::Receiver<SceneMessage>> splat_rx;
    CancelFlag load_cancel;                   // of the load in flight
    std::optional<sys::Bilingual> load_note;  // what the last load left out, read in the language in force
    std::shared_ptr<const scene3d::splat::SplatScene> scene;
    std::shared_ptr<const scene3d::mesh::MeshModel> mesh;
    std::uint64_t scene_generation = 0, mesh_generation = 0;
    GeoRef georef;
    std::uint64_t georef_generation = 0;
    bool georef_save_pending = false;
    std::optional<Instant> georef_edited_at;
    std::optional<sys::Bilingual> georef_msg;  // read in the language in force
    std::optional<std::filesystem::path> metadata_path;
    bool ruler_active = false;
    std::vector<Vec3d> ruler_points;
    double ruler_real_m = 10.0;

    ReplayTrack track;
    std::optional<Vec3d> car_pos;
    std::optional<double> car_yaw;
    std::optional<GroundGrid> ground_grid;
    // The ground being built on its worker, for `ground_job_generation`; raising the flag drops it.
    std::optional<sys::jobs::Receiver<GroundMessage>> ground_rx;
    std::int64_t ground_job_generation = -1;
    std::shared_ptr<std::atomic<bool>> ground_cancel;

    // Drawing caches.
    std::shared_ptr<const std::vector<std::uint32_t>> selection =
        std::make_shared<std::vector<std::uint32_t>>();
    std::pair<std::int64_t, std::size_t> selection_key{-1, 0};
    std::shared_ptr<const std::vector<float>> gpu_instances = std::make_shared<std::vector<float>>();
    std::shared_ptr<const std::vector<std::uint32_t>> gpu_order =
        std::make_shared<std::vector<std::uint32_t>>();
    std::optional<sys::jobs::Receiver<DepthOrderResult>> order_rx;
    std::uint64_t order_generation = 0;
    std::pair<std::int64_t, std::size_t> order_key{-1, 0};
    Vec3d order_forward{}, order_eye{};
    std::vector<std::uint32_t> cpu_order;
    std::vector<std::array<float, 3>> cpu_pos;
    std::vector<std::array<float, 6>> cpu_cov;
    std::pair<std::int64_t, std::size_t> cpu_key{-1, 0};
    std::optional<std::pair<std::uint64_t, std::shared_ptr<const UiMesh>>> cpu_mesh;
    bool splat_gpu_unavailable = false;
    std::shared_ptr<ViewResources> resources;

    // Recording and messages.
    std::optional<scene3d::recorder::RecorderHandle> recording;
    std::optional<sys::jobs::Receiver<scene3d::recorder::Result>> record_stop_rx;  // a recording finishing
    std::uint64_t record_dropped = 0;
    // The film: a frame is rendered this frame; its size in pixels, fixed by the first one.
    bool film_due = false;
    std::array<int, 2> film_px{0, 0};
    std::optional<sys::Bilingual> record_info;  // read in the language in force
    std::optional<sys::Bilingual> error;        // read in the language in force

    DialogPurpose dialog = DialogPurpose::None;

    static SplatWindow make() { return {}; }
};

// The path of the model shown: the scene's, else the mesh's.
std::optional<std::filesystem::path> model_path(const SplatWindow& s);

// Starts the loader the extension asks for ("obj" in any case: the mesh loader).
void start_import(SplatWindow& s, const std::filesystem::path& path);

// The load in flight (either kind) stopped and forgotten: a new import or the window closing.
void cancel_loads(SplatWindow& s);

// Collects finished loads and installs them; true while a loader is pending.
bool poll_loaders(SplatWindow& s);
void install_scene(SplatWindow& s, scene3d::splat::SplatScene scene);
void install_mesh(SplatWindow& s, scene3d::mesh::MeshModel mesh);
// The orbit target moved to the model's centre (yaw, pitch and distance kept).
void center_on_model(SplatWindow& s);

// Model-to-local rotation-scale and translation of the current georeference.
Mat3d model_matrix(const SplatWindow& s);
Vec3d model_translation(const SplatWindow& s);

// After the rows: a change against `before` bumps the generation, stamps the edit and asks for
// a save; the message stays when `keep_message`.
void note_georef_edit(SplatWindow& s, const GeoRef& before, bool keep_message, Instant now);
// Writes the georeference once edits have settled (0.5 s), or at once when `flush`; a failure
// becomes the window's error line.
void save_georef_if_due(SplatWindow& s, Instant now, bool flush);

// The metadata.xml read into the georeference (the button's effect); false with `error` set.
bool apply_metadata(SplatWindow& s, const std::filesystem::path& path);
// "Poser sur la trace": origin at the track's first fix, the target on the model.
void snap_to_track(SplatWindow& s);
// The axis convention chosen in the combo (1, 2 or 3).
void set_axes(GeoRef& g, std::uint8_t axes);

// Two picked points and the real distance: scale about their midpoint. False (nothing changed)
// when the points are closer than 1 µm.
bool apply_ruler(SplatWindow& s);
double ruler_distance(const SplatWindow& s);
// A click's point added while fewer than two are held.
void ruler_click(SplatWindow& s, const ViewCamera& c, double px, double py);

// Play: from the start when the cursor is at the end.
void press_play(SplatWindow& s, double& cursor, double t_start, double t_end);
// "Sol 3D" toggled.
void toggle_ground(SplatWindow& s);

// The budget's gaussians (every k-th); true when the selection was rebuilt.
bool update_selection(SplatWindow& s);
// Whether a new depth order is due for this camera.
bool order_due(const SplatWindow& s, const ViewCamera& c);
// The request sent to the sort worker (direction in the model's axes, tag of the moment).
DepthOrderRequest order_request(SplatWindow& s, const ViewCamera& c,
                                sys::jobs::Sender<DepthOrderResult> reply);
// Takes a finished order; true when one arrived.
bool poll_order(SplatWindow& s);

// Takes a finished ground grid, and asks its worker for a new one when due (ground on, stale,
// 0.4 s after the last edit, model loaded); the latest request wins and the previous grid stays
// in use meanwhile. True while a grid is being built.
bool update_ground(SplatWindow& s, Instant now);
double ground_height(const SplatWindow& s, double east, double north, double fallback);

// The CPU mesh key of a frame: eye in 2 cm steps, forward, view size, size, generations.
std::uint64_t cpu_mesh_key(const SplatWindow& s, const ViewCamera& c, float width, float height);

}  // namespace scene3d::splat_window

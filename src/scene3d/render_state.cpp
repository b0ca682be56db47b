/*
 * Changes the state of the 3D view without drawing: a loaded model is given a georeference, and
 * whatever depends on either is rebuilt once stale. Background work leaves a receiver in
 * SplatWindow that is polled without waiting and dropped once it has delivered or its sender is
 * gone. Staleness rests on georef_generation, which the ground and the depth order compare with
 * the value they were built for. Code that edits s.georef directly therefore has to call
 * note_georef_edit with a copy from before; save_georef_if_due later writes the file. Refusals end
 * in s.error, held in both languages.
 */
#include "scene3d/render_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "scene3d/metadata.hpp"
#include "scene3d/splat_pack.hpp"
#include "system/lang.hpp"
#include "system/refusal.hpp"

namespace scene3d::splat_window {
namespace {

double dot3(const Vec3d& a, const Vec3d& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The georeference a new model starts with: its file, else its metadata.xml, else the default.
// "metadata.xml : Géoréférence refusée : …".
std::string from_file(const std::string& file, const std::string& text) {
    return fmt::format(fmt::runtime(sys::tr("{} : {}", "{}: {}")), file, text);
}

// The refusal of a placement in both languages, after the name of the file it came from if any.
sys::Bilingual refusal_of(const GeoRef& g, const std::string& file = {}) {
    return sys::in_both([&] {
        const std::string text = georef_refusal(g).value_or(std::string());
        return file.empty() ? text : from_file(file, text);
    });
}

// The refusal of a model's georeference file: read again in the other language for its words.
sys::Bilingual file_refusal(const std::filesystem::path& model, const std::string& refused) {
    const sys::Lang made_in = sys::current_language();
    return sys::in_both([&] {
        std::string again;
        // The refusal text exists only in the language in force when the file was first read, so
        // the other language gets its wording by loading again. If that second read refuses
        // nothing, for instance because the file changed meanwhile, the first text serves for
        // both.
        if (sys::current_language() != made_in) (void)load_georef(model, &again);
        return from_file(georef_path(model).filename().string(), again.empty() ? refused : again);
    });
}

// The georeference a new model starts with: its file, else its metadata.xml, else the default;
// a source placing the model off the Earth is passed over and said in `error`.
void resolve_georef(SplatWindow& s, const std::filesystem::path& path, bool is_mesh) {
    s.georef_msg.reset();
    s.error.reset();
    s.metadata_path = scene3d::splat::find_metadata_xml(path);
    std::optional<GeoRef> from_meta;
    if (s.metadata_path)
        if (auto m = scene3d::splat::read_metadata_xml(*s.metadata_path)) {
            const GeoRef g = georef_from_metadata(*m, s.track.origin_alt);
            // Metadata that would place the model badly is never kept as a candidate, so the
            // choice below falls through to the default instead of adopting it.
            if (georef_refusal(g))
                s.error = refusal_of(g, "metadata.xml");
            else
                from_meta = g;
        }
    std::string refused;
    if (auto g = load_georef(path, &refused))
        s.georef = *g;
    else if (from_meta)
        s.georef = *from_meta;
    else
        s.georef = default_georef(s.track.origin, is_mesh);
    // Runs after the choice so that a refused georeference file takes the error line over a
    // refused metadata.xml. The model is still placed, from metadata or the default.
    if (!refused.empty()) s.error = file_refusal(path, refused);
    // Bumped even if the new values equal the old ones: the model itself changed, so the ground
    // and the depth order built for the previous one must count as stale.
    ++s.georef_generation;
    // Without a stamp from an earlier edit, update_ground need not sit out its settling delay for
    // a model that has just arrived.
    s.georef_edited_at.reset();
}

// What the load left out, said when it left something.
std::optional<sys::Bilingual> dropped_note(std::size_t n, const char* fr, const char* en) {
    if (n == 0) return std::nullopt;
    return sys::in_both([&] { return fmt::format(fmt::runtime(sys::tr(fr, en)), n); });
}

// Takes at most one result from a loader and returns true only while it is still working. A
// result, good or bad, ends the wait and gives false, as does a sender that went away without
// answering, which leaves s.error as it was.
template <class T>
bool poll_one(SplatWindow& s, std::optional<sys::jobs::Receiver<std::expected<T, sys::Bilingual>>>& rx,
              const std::function<void(T)>& install) {
    if (!rx) return false;
    auto polled = rx->try_recv();
    if (std::holds_alternative<sys::jobs::Empty>(polled)) return true;
    if (std::holds_alternative<sys::jobs::Disconnected>(polled)) {
        rx.reset();
        return false;
    }
    // The message is moved out of `polled` first, so the receiver can be released before install
    // runs and the slot is already free by then.
    auto msg = std::move(std::get<0>(polled));
    rx.reset();
    if (!msg)
        s.error = std::move(msg.error());
    else
        install(std::move(*msg));
    return false;
}

}  // namespace

std::optional<std::filesystem::path> model_path(const SplatWindow& s) {
    if (s.scene) return s.scene->path;
    if (s.mesh) return s.mesh->path;
    return std::nullopt;
}

void cancel_loads(SplatWindow& s) {
    // Raising the flag asks the running loader to stop; dropping the receivers below is what
    // guarantees that a result finished too late is never installed.
    if (s.load_cancel) s.load_cancel->store(true);
    s.load_cancel.reset();
    s.mesh_rx.reset();
    s.splat_rx.reset();
}

void start_import(SplatWindow& s, const std::filesystem::path& path) {
    s.error.reset();
    cancel_loads(s);
    // Each load gets a flag of its own. Reusing the old one would either start the new loader
    // cancelled or, once lowered, revive the previous one.
    s.load_cancel = std::make_shared<std::atomic<bool>>(false);
    std::string ext = path.extension().string();
    // Folds ASCII capitals only, independent of the locale: 'O' (79) becomes 'o' (111). Taking an
    // unsigned char keeps bytes above 127 from turning negative.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    // Every other extension, including none at all, goes to the splat loader, which has to report
    // files it cannot read.
    if (ext == ".obj")
        s.mesh_rx.emplace(start_obj_loader(path, s.load_cancel));
    else
        s.splat_rx.emplace(start_splat_loader(path, s.load_cancel));
}

bool poll_loaders(SplatWindow& s) {
    // Both receivers are polled into named values before the `||`, so a pending mesh cannot
    // short-circuit the splat poll.
    const bool a = poll_one<scene3d::mesh::MeshModel>(
        s, s.mesh_rx, [&](scene3d::mesh::MeshModel m) { install_mesh(s, std::move(m)); });
    const bool b = poll_one<scene3d::splat::SplatScene>(
        s, s.splat_rx, [&](scene3d::splat::SplatScene sc) { install_scene(s, std::move(sc)); });
    return a || b;
}

void install_scene(SplatWindow& s, scene3d::splat::SplatScene scene) {
    // Has to come first: the save takes its path from model_path and its values from s.georef, and
    // both still belong to the previous model here. The flush ignores the time, hence the empty
    // Instant.
    save_georef_if_due(s, Instant{}, true);  // the previous model keeps its last edit
    resolve_georef(s, scene.path, false);
    s.load_note = dropped_note(scene.dropped, "{} gaussiennes aux valeurs non finies laissées de côté.",
                               "{} gaussians with non-finite values left out.");
    s.mesh.reset();
    // Packing reads the scene, so it must precede the move into s.scene below.
    s.gpu_instances = std::make_shared<const std::vector<float>>(scene3d::splat_gpu::pack_instances(scene));
    ++s.scene_generation;
    s.scene = std::make_shared<const scene3d::splat::SplatScene>(std::move(scene));
    center_on_model(s);
}

void install_mesh(SplatWindow& s, scene3d::mesh::MeshModel mesh) {
    save_georef_if_due(s, Instant{}, true);
    resolve_georef(s, mesh.path, true);
    s.load_note = dropped_note(mesh.dropped_vertices, "{} sommets aux valeurs non finies laissés de côté.",
                               "{} vertices with non-finite values left out.");
    // Only one kind of model is held at a time; model_path and the ground request depend on this
    // to pick the right one.
    s.scene.reset();
    if (!mesh.notes.empty()) {
        sys::Bilingual text;
        for (const sys::Bilingual& n : mesh.notes) text.append(n, text.empty() ? "" : "\n");
        s.error = std::move(text);
    }
    s.mesh = std::make_shared<const scene3d::mesh::MeshModel>(std::move(mesh));
    ++s.mesh_generation;
    center_on_model(s);
}

Mat3d model_matrix(const SplatWindow& s) {
    return georef_transform(s.georef);
}

Vec3d model_translation(const SplatWindow& s) {
    return georef_translation(s.georef, s.track.origin);
}

// Needs the model and its georeference both in place, so callers run it last. With no model, or a
// scene without gaussians, the target stays where it was.
void center_on_model(SplatWindow& s) {
    const Mat3d r = model_matrix(s);
    const Vec3d t = model_translation(s);
    if (s.mesh) {
        const auto& c = s.mesh->centre;
        const Vec3d p = transform_point(r, {c[0], c[1], c[2]});
        s.orbit.target = {p[0] + t[0], p[1] + t[1], p[2] + t[2]};
    } else if (s.scene && s.scene->size() > 0) {
        const std::size_t n = s.scene->size();
        // Averages a sample instead of every gaussian: 300,000 give a step of 300 and 1000
        // samples, 2500 give a step of 2 and 1250. The minimum of 1 keeps the loop advancing for
        // scenes under 1000, and the sample stays below 2000 points.
        const std::size_t k = std::max<std::size_t>(n / 1000, 1);
        Vec3d sum{};
        std::size_t count = 0;
        for (std::size_t i = 0; i < n; i += k) {
            const auto& q = s.scene->positions[i];
            const Vec3d p = transform_point(r, {q[0], q[1], q[2]});
            for (int a = 0; a < 3; ++a) sum[a] += p[a] + t[a];
            ++count;
        }
        // Divides by the samples actually visited, since n / k is rounded down while the loop also
        // takes the last partial step.
        for (int a = 0; a < 3; ++a) s.orbit.target[a] = sum[a] / static_cast<double>(count);
    }
}

void note_georef_edit(SplatWindow& s, const GeoRef& before, bool keep_message, Instant now) {
    if (!georef_differs(before, s.georef)) return;
    // A refused edit is undone as a whole, including fields that were fine, and neither the
    // generation nor the pending save changes.
    if (georef_refusal(s.georef)) {
        s.error = refusal_of(s.georef);
        s.georef = before;
        return;
    }
    ++s.georef_generation;
    s.georef_save_pending = true;
    s.georef_edited_at = now;
    if (!keep_message) s.georef_msg.reset();
}

void save_georef_if_due(SplatWindow& s, Instant now, bool flush) {
    if (!s.georef_save_pending) return;
    // Each further edit restamps georef_edited_at, so dragging a value writes one file after it
    // settles rather than one per frame. A pending save without a stamp is written straight away.
    if (!flush && s.georef_edited_at && now - *s.georef_edited_at < std::chrono::milliseconds(500)) return;
    // Cleared before the write, so a failing disk is reported once and not retried on every call;
    // the next edit asks again.
    s.georef_save_pending = false;
    const auto path = model_path(s);
    if (!path) return;
    if (auto written = save_georef(s.georef, *path); !written)
        s.error = sys::in_both([&] {
            return std::string(sys::tr("Géoréférence non écrite : ", "Georeference not written: ")) +
                   written.error().now();
        });
}

bool apply_metadata(SplatWindow& s, const std::filesystem::path& path) {
    auto m = scene3d::splat::read_metadata_xml(path);
    if (!m) {
        s.error = sys::base::refusal_in_both(std::move(m.error()),
                                             [&] { return scene3d::splat::read_metadata_xml(path); });
        s.georef_msg.reset();
        return false;
    }
    // Checked in a local before s.georef is touched, so a refusal leaves the current placement
    // intact.
    const GeoRef placed = georef_from_metadata(*m, s.track.origin_alt);
    if (georef_refusal(placed)) {
        s.error = refusal_of(placed, "metadata.xml");
        s.georef_msg.reset();
        return false;
    }
    // Assigned before center_on_model, which reads s.georef. The generation and the save are left
    // alone here; note_georef_edit handles both, and its keep_message spares the message set
    // below.
    s.georef = placed;
    center_on_model(s);
    s.georef_msg = sys::in_both([&] { return metadata_message(*m, s.track.origin_alt); });
    s.error.reset();
    s.metadata_path = path;
    return true;
}

// Moves latitude and longitude only; altitude, scale and orientation stay. Without a track origin
// it does nothing. As with apply_metadata, note_georef_edit must follow for the change to be
// saved.
void snap_to_track(SplatWindow& s) {
    if (!s.track.origin) return;
    s.georef.lat = s.track.origin->first;
    s.georef.lon = s.track.origin->second;
    center_on_model(s);
}

// Keeps z_up in step with axes, so the two must not be set separately.
void set_axes(GeoRef& g, std::uint8_t axes) {
    g.axes = axes;
    g.z_up = axes == 2;
}

double ruler_distance(const SplatWindow& s) {
    if (s.ruler_points.size() < 2) return 0;
    const Vec3d& a = s.ruler_points[0];
    const Vec3d& b = s.ruler_points[1];
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

bool apply_ruler(SplatWindow& s) {
    const double d = ruler_distance(s);
    // Written as a negated comparison so that a NaN distance is refused too; fewer than two points
    // measure 0 and stop here as well, before the points are indexed.
    if (!(d > 1e-6)) return false;
    const GeoRef before = s.georef;
    // Real over measured distance: points 4 m apart that should be 10 m apart give k = 2.5.
    const double k = s.ruler_real_m / d;
    const Vec3d& a = s.ruler_points[0];
    const Vec3d& b = s.ruler_points[1];
    const Vec3d p{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
    s.georef.scale *= k;
    if (s.track.origin) {
        const auto [e, n] = enu_offset(*s.track.origin, s.georef.lat, s.georef.lon);
        // Scaling alone would grow the model about its own origin and slide the measured spot
        // away, so the origin moves too. With k = 2.5, a midpoint at east 20 and the origin at
        // east 24, the origin goes to 20 + 2.5 × 4 = 30. Without a track origin, only scale and
        // altitude change.
        const LatLon moved = from_offset(*s.track.origin, p[0] + k * (e - p[0]), p[1] + k * (n - p[1]));
        s.georef.lat = moved.first;
        s.georef.lon = moved.second;
    }
    s.georef.alt = p[2] + k * (s.georef.alt - p[2]);
    // On refusal the picked points are kept, so another real distance can be tried without
    // clicking again.
    if (georef_refusal(s.georef)) {
        s.error = refusal_of(s.georef);
        s.georef = before;
        return false;
    }
    ++s.georef_generation;
    s.georef_save_pending = true;
    s.ruler_active = false;
    // The points were measured at the old scale; applying them a second time would scale the model
    // twice.
    s.ruler_points.clear();
    return true;
}

void ruler_click(SplatWindow& s, const ViewCamera& c, double px, double py) {
    if (!s.ruler_active || s.ruler_points.size() >= 2) return;
    if (auto p = ruler_pick(c, px, py, s.track.track_p, s.orbit.target)) s.ruler_points.push_back(*p);
}

void press_play(SplatWindow& s, double& cursor, double t_start, double t_end) {
    // The tolerance absorbs rounding in a cursor that was advanced up to the end.
    if (cursor >= t_end - 1e-9) cursor = t_start;
    s.playing = true;
    // Forgets the tick from before the pause, so the time spent paused cannot count as playing
    // time.
    s.last_tick.reset();
}

void toggle_ground(SplatWindow& s) {
    s.ground = !s.ground;
    // Generations count up from 0, so -1 matches none and makes update_ground build a fresh grid.
    if (s.ground) s.ground_generation = -1;
}

bool update_selection(SplatWindow& s) {
    if (!s.scene) return false;
    const std::size_t n = s.scene->size();
    const std::pair<std::int64_t, std::size_t> key{static_cast<std::int64_t>(s.splat_budget), n};
    if (key == s.selection_key) return false;
    s.selection_key = key;
    // The step is rounded up to stay within the budget: 1,000,000 gaussians for 300,000 give 4,
    // thus 250,000 kept, where rounding down to 3 would keep 333,334. A budget of 0 takes them
    // all.
    const std::size_t k =
        s.splat_budget == 0 ? 1 : std::max<std::size_t>((n + s.splat_budget - 1) / s.splat_budget, 1);
    auto sel = std::make_shared<std::vector<std::uint32_t>>();
    sel->reserve(n / k + 1);
    for (std::size_t i = 0; i < n; i += k) sel->push_back(static_cast<std::uint32_t>(i));
    s.selection = std::move(sel);
    s.cpu_key = {-1, 0};
    s.cpu_mesh.reset();
    return true;
}

bool order_due(const SplatWindow& s, const ViewCamera& c) {
    // One order at a time: while a reply is awaited nothing new is due, however far the camera
    // moves.
    if (!s.scene || s.order_rx) return false;
    const std::size_t m = s.selection->size();
    if (m != s.cpu_order.size() || static_cast<std::int64_t>(s.georef_generation) != s.order_key.first ||
        m != s.order_key.second)
        return true;
    // For unit vectors, 0.999 is a turn of about 2.6 degrees.
    if (dot3(c.forward, s.order_forward) < 0.999) return true;
    const Vec3d d{c.eye[0] - s.order_eye[0], c.eye[1] - s.order_eye[1], c.eye[2] - s.order_eye[2]};
    // The tolerated move grows with the orbit: 25 at a distance of 100, but never less than 5, so
    // close views do not sort continually.
    return std::sqrt(dot3(d, d)) > std::max(0.25 * s.orbit.distance, 5.0);
}

DepthOrderRequest order_request(SplatWindow& s, const ViewCamera& c,
                                sys::jobs::Sender<DepthOrderResult> reply) {
    const Mat3d r = model_matrix(s);
    const Vec3d& f = c.forward;
    DepthOrderRequest q{std::move(reply), s.scene, s.selection, {}, {}};
    // The direction is brought into the model's axes so that the worker can sort untransformed
    // positions. The translation is left out because it shifts every depth equally and cannot
    // change the order.
    for (int k = 0; k < 3; ++k) q.direction[k] = f[0] * r[k * 3] + f[1] * r[k * 3 + 1] + f[2] * r[k * 3 + 2];
    // The layout is a contract with poll_order, which reads the entries back by index: forward,
    // eye, generation, selection size.
    q.tag = {f[0],
             f[1],
             f[2],
             c.eye[0],
             c.eye[1],
             c.eye[2],
             static_cast<double>(s.georef_generation),
             static_cast<double>(s.selection->size())};
    return q;
}

bool poll_order(SplatWindow& s) {
    if (!s.order_rx) return false;
    auto polled = s.order_rx->try_recv();
    if (std::holds_alternative<sys::jobs::Empty>(polled)) return false;
    if (std::holds_alternative<sys::jobs::Disconnected>(polled)) {
        s.order_rx.reset();
        return false;
    }
    DepthOrderResult r = std::move(std::get<0>(polled));
    s.order_rx.reset();
    s.cpu_order = std::move(r.permutation);
    // Replaced by an empty list when absent, so gpu_order is never null.
    s.gpu_order = r.order ? r.order : std::make_shared<const std::vector<std::uint32_t>>();
    ++s.order_generation;
    // Records the camera the order was sorted for, not the present one, which may have moved
    // since; order_due measures drift from these values.
    if (r.tag.size() >= 8) {
        s.order_forward = {r.tag[0], r.tag[1], r.tag[2]};
        s.order_eye = {r.tag[3], r.tag[4], r.tag[5]};
        s.order_key = {static_cast<std::int64_t>(r.tag[6]), static_cast<std::size_t>(r.tag[7])};
    }
    s.cpu_mesh.reset();
    return true;
}

bool update_ground(SplatWindow& s, Instant now) {
    if (s.ground_rx) {
        auto polled = s.ground_rx->try_recv();
        if (auto* m = std::get_if<GroundMessage>(&polled)) {
            if (m->grid)
                s.ground_grid = std::move(*m->grid);
            else
                s.error = std::move(m->grid.error());
            s.ground_generation = m->generation;  // a failure is not retried until the next change
            s.ground_rx.reset();
        } else if (std::holds_alternative<sys::jobs::Disconnected>(polled)) {
            // The worker left without an answer. ground_generation is unchanged, so the test below
            // can ask for the same grid again.
            s.ground_rx.reset();
        }
    }
    const auto generation = static_cast<std::int64_t>(s.georef_generation);
    // The last condition keeps a job already building this generation from being restarted on each
    // call, while a job for an older one is superseded.
    const bool due = s.ground && s.ground_generation != generation && (s.mesh || s.scene) &&
                     !(s.georef_edited_at && now - *s.georef_edited_at < std::chrono::milliseconds(400)) &&
                     !(s.ground_rx && s.ground_job_generation == generation);
    if (due) {
        // Stops the superseded worker; replacing ground_rx below also discards anything it still
        // sends, so an old grid cannot overwrite a newer one.
        if (s.ground_cancel) s.ground_cancel->store(true);
        s.ground_cancel = std::make_shared<std::atomic<bool>>(false);
        GroundRequest r;
        r.scene = s.mesh ? nullptr : s.scene;
        r.mesh = s.mesh;
        r.m = model_matrix(s);
        r.t = model_translation(s);
        r.extent = ground_extent(s.track.smooth_p, s.orbit.target);
        r.generation = generation;
        s.ground_rx.emplace(start_ground_job(std::move(r), s.ground_cancel));
        s.ground_job_generation = generation;
    }
    return s.ground_rx.has_value();
}

double ground_height(const SplatWindow& s, double east, double north, double fallback) {
    if (!s.ground) return fallback;
    return ground_height_at(s.ground_grid ? &*s.ground_grid : nullptr, east, north, fallback);
}

std::uint64_t cpu_mesh_key(const SplatWindow& s, const ViewCamera& c, float width, float height) {
    // Rounding makes tiny camera jitter map to the same key: an eye at 1.234 gives 62, as does
    // 1.241. Forward components use steps of 0.00005, the splat scale whole hundredths.
    const std::int64_t parts[] = {std::llround(50 * c.eye[0]),
                                  std::llround(50 * c.eye[1]),
                                  std::llround(50 * c.eye[2]),
                                  std::llround(20000 * c.forward[0]),
                                  std::llround(20000 * c.forward[1]),
                                  std::llround(20000 * c.forward[2]),
                                  static_cast<std::int64_t>(width),
                                  static_cast<std::int64_t>(height),
                                  static_cast<std::int64_t>(std::floor(100 * s.splat_scale)),
                                  static_cast<std::int64_t>(s.georef_generation),
                                  static_cast<std::int64_t>(s.selection->size())};
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the eleven values
    for (std::int64_t p : parts)
        for (int b = 0; b < 8; ++b) {
            // Feeds one byte at a time, lowest first; the shift binds tighter than the mask, and
            // the unsigned cast makes it well defined for negative coordinates.
            h ^= static_cast<std::uint64_t>(p) >> (8 * b) & 0xFF;
            h *= 1099511628211ull;
        }
    return h;
}

}  // namespace scene3d::splat_window

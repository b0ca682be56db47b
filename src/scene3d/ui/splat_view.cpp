/*
 * Draws the 3D view of the splat window and handles its mouse input. draw_view moves the car and
 * the orbit, applies the drag, builds the camera and then paints either the live scene or, while
 * recording, the film. In the live view with a renderer, mesh and splats go through an offscreen
 * target that is painted again when its key changes, while track, car, ruler and HUD are laid over
 * it anew. prepare_splats must run before the splats are painted, since it renews the selection
 * and depth order and picks the GPU or CPU path. Much of the GL work is queued as callbacks that
 * run when the UI renders, so what they point to must live until then.
 */
#include "scene3d/ui/splat_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <thread>

#include "draw/gpu_switch.hpp"
#include "draw/ui/gl.hpp"
#include "draw/ui/painted_text_ui.hpp"
#include "fonts.hpp"
#include "recording/channel_at.hpp"
#include "scene3d/render_texts.hpp"
#include "scene3d/ui/faces_draw.hpp"
#include "scene3d/ui/splat_window.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"

namespace scene3d::splat_window {
namespace {

using Clock = std::chrono::steady_clock;
using draw::mono_font;
using draw::painter_text_loc;
using draw::prop_font;
namespace pw = draw;

constexpr double kPi = std::numbers::pi;

ImU32 rgba(int r, int g, int b, int a = 255) {
    return IM_COL32(r, g, b, a);
}
tarsk::Rgba trgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    return tarsk::Rgba{r, g, b, a};
}

ImVec2 v2(const std::array<float, 2>& p) {
    return {p[0], p[1]};
}

// A GL renderer draws this frame (and no "no GPU" is simulated).
bool has_render_state() {
    const char* name = ImGui::GetIO().BackendRendererName;
    return name && std::string_view(name).find("opengl") != std::string_view::npos &&
           !draw::no_gpu_simulated();
}

// A GL renderer draws this frame.
bool gl_renderer() {
    // Stays true while "no GPU" is simulated, unlike has_render_state, so the CPU path can still
    // show its composited picture as a texture.
    const char* name = ImGui::GetIO().BackendRendererName;
    return name && std::string_view(name).find("opengl") != std::string_view::npos;
}

// Made on first use, so callers need no null check. The reference is good as long as the window
// keeps its resources.
ViewResources& resources(SplatWindow& s) {
    if (!s.resources) s.resources = std::make_shared<ViewResources>();
    return *s.resources;
}

std::size_t worker_threads() {
    // hardware_concurrency may return 0 when the count is unknown, and 4 is taken then. A machine
    // with 16 threads gets 8.
    const unsigned n = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(n == 0 ? 4 : n, 1, 8);
}

std::array<float, 3> f3(const Vec3d& v) {
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// --- models ---------------------------------------------------------------------------------

void draw_mesh(SplatWindow& s, ImDrawList* dl, ImVec2 min, ImVec2 max, const ViewCamera& cam) {
    ViewResources& res = resources(s);
    // The pipelines are made at the first mesh frame. Without a usable GL renderer a message takes
    // the mesh's place; if their creation fails nothing is drawn, and the next call tries again.
    if (!res.mesh_gpu) {
        if (!has_render_state()) {
            const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
            draw::painter_text_loc(
                dl, c, draw::CENTER_CENTER,
                sys::tr("Le rendu des maillages nécessite le GPU.", "Mesh rendering requires the GPU."),
                draw::prop_font(14), trgba(160, 160, 160));
            return;
        }
        res.mesh_gpu = scene3d::mesh_gpu::create_pipelines();
        if (!res.mesh_gpu) return;
    }
    // The callback's size is in pixels, while the projection works in points: a view 400 points
    // wide at factor 2 gives a width of 800.
    const float ppp = ImGui::GetIO().DisplayFramebufferScale.x;
    scene3d::mesh_gpu::MeshCallback cb;
    cb.pipeline = res.mesh_gpu;
    cb.model = s.mesh;
    cb.model_tag = s.mesh_generation;
    cb.view_projection = view_projection(cam, max.x - min.x, max.y - min.y);
    cb.width = static_cast<std::uint32_t>((max.x - min.x) * ppp);
    cb.height = static_cast<std::uint32_t>((max.y - min.y) * ppp);
    const Mat3d r = model_matrix(s);
    for (int k = 0; k < 9; ++k)
        cb.model_matrix[static_cast<std::size_t>(k)] = static_cast<float>(r[static_cast<std::size_t>(k)]);
    cb.translation = f3(model_translation(s));
    cb.light = {-0.35f, -0.45f, 0.82f};
    scene3d::mesh_gpu::add_mesh_callback(dl, min, max, std::move(cb));
}

void draw_splats_cpu(SplatWindow& s, ImDrawList* dl, ImVec2 min, ImVec2 max, const ViewCamera& cam) {
    // Three stages are cached in turn: world positions and covariances, their copy in depth order,
    // and the picture or quads made from that copy. A camera that moves without a new order goes
    // through the last stage alone.
    const std::size_t threads = worker_threads();
    const std::size_t m = s.selection->size();
    const std::pair<std::int64_t, std::size_t> key{static_cast<std::int64_t>(s.georef_generation), m};
    // World data depends on the placement and on the selection, told apart here by its size.
    // cpu_order holds indices into these arrays, so it is cleared with them, and the quads built
    // from them go too.
    if (s.cpu_key != key) {
        WorldSplats w =
            transform_to_world(*s.scene, *s.selection, model_matrix(s), model_translation(s), threads);
        s.cpu_pos = std::move(w.centres);
        s.cpu_cov = std::move(w.covariances);
        s.cpu_key = key;
        s.cpu_order.clear();
        s.cpu_mesh.reset();
    }
    const std::uint64_t mesh_key = cpu_mesh_key(s, cam, max.x - min.x, max.y - min.y);
    // Each new order gathers the gaussians into it once; the frames then read them in sequence.
    ViewResources::SortedSplats& o = resources(s).sorted;
    const std::array<std::uint64_t, 4> order_key{s.order_generation, s.georef_generation, s.scene_generation,
                                                 m};
    if (o.key != order_key) {
        // An order made for another selection (one in flight when the budget changed) is not used.
        const std::size_t l = s.cpu_order.size() == m ? m : 0;
        // A length of zero empties the sorted copy, so no splats are drawn until an order of the
        // right size arrives.
        o.centres.resize(l);
        o.covariances.resize(l);
        o.colours.colours.resize(l);
        o.identity.resize(l);
        constexpr std::size_t kChunk = 1 << 15;
        // The division rounds up: 70000 gaussians make 3 chunks of up to 32768, the last one
        // running from 65536 to 69999. Chunks write separate ranges of arrays sized beforehand, so
        // they need no lock.
        sys::base::run_tasks((l + kChunk - 1) / kChunk, threads, [&](std::size_t c) {
            for (std::size_t k = c * kChunk; k < std::min(l, (c + 1) * kChunk); ++k) {
                // `j` counts within the selection, as cpu_pos and cpu_cov do. The scene's colours
                // are indexed by scene entry, hence the second lookup through the selection.
                const std::uint32_t j = s.cpu_order[k];
                o.centres[k] = s.cpu_pos[j];
                o.covariances[k] = s.cpu_cov[j];
                o.colours.colours[k] = s.scene->colours[(*s.selection)[j]];
                // The arrays are already in drawing order, so 0, 1, 2 and so on serves below as
                // both the permutation and the candidate list.
                o.identity[k] = static_cast<std::uint32_t>(k);
            }
        });
        o.key = order_key;
    }
    const CpuMeshInput input{.permutation = o.identity,
                             .world_centres = o.centres,
                             .world_covariances = o.covariances,
                             .candidates = o.identity,
                             .scene = &o.colours,
                             .camera = cam,
                             .clip = {min.x, min.y, max.x, max.y},
                             .size = s.splat_scale};
    if (gl_renderer()) {
        // The quads composited here, in tiles on the worker threads, and shown as one picture.
        const float scale = ImGui::GetIO().DisplayFramebufferScale.x;
        const int w = static_cast<int>(std::lround((max.x - min.x) * scale));
        const int h = static_cast<int>(std::lround((max.y - min.y) * scale));
        ViewResources& res = resources(s);
        // The quads' key, and the order and scene they were built from.
        const std::uint64_t key =
            mesh_key ^ (s.order_generation * 0x9E3779B97F4A7C15ull) ^ (s.scene_generation << 40);
        const SplatPicture& p = res.compositor.picture();
        // `p` is taken before composite() and read after it, so it has to refer to the
        // compositor's own picture. Raising the generation makes PictureTexture write its texture
        // again; on an unchanged frame both the compositing and the upload are skipped.
        if (res.cpu_picture_key != key || p.width != w || p.height != h) {
            res.compositor.composite(input, scale, w, h, threads);
            res.cpu_picture_key = key;
            ++res.cpu_picture_generation;
        }
        // show() calls GL right here and not in a callback, so the context must be current while
        // the UI is being laid out.
        draw_cpu_picture(dl, p, res.picture.show(p, res.cpu_picture_generation), min, scale);
        return;
    }
    // Without a GL renderer the quads themselves go into the draw list, textured with the sprite.
    // If no sprite can be made, the splats are left out for this frame.
    auto sprite = resources(s).sprite.get();
    if (!sprite) return;
    if (!s.cpu_mesh || s.cpu_mesh->first != mesh_key)
        s.cpu_mesh.emplace(mesh_key, std::make_shared<UiMesh>(build_cpu_mesh(input, threads)));
    draw_cpu_splats(dl, *s.cpu_mesh->second, *sprite);
}

// The splats' bookkeeping of a frame (selection, depth order, pipeline); true for the GPU path.
bool prepare_splats(SplatWindow& s, ImGuiContext* ctx, const ViewCamera& cam) {
    // Comes first because the order request and the sizes compared later refer to the current
    // selection.
    update_selection(s);
    // A sort is still running in the background. While its result is awaited, another frame is
    // requested so that it gets picked up without any user input.
    if (s.order_rx) {
        if (!poll_order(s) && s.order_rx) tarsk::request_repaint(ctx, 20);
    }
    if (order_due(s, cam)) {
        // The sending end travels with the request and the receiving end stays in the window,
        // where poll_order reads it in later frames.
        auto [tx, rx] = sys::jobs::channel<DepthOrderResult>();
        start_depth_sort(order_request(s, cam, std::move(tx)));
        s.order_rx.emplace(std::move(rx));
        tarsk::request_repaint(ctx, 20);
    }
    ViewResources& res = resources(s);
    // The capabilities are queried once and kept. When there is no GL renderer to ask, the window
    // is marked as having no GPU path, which also stops this test from running again.
    if (!res.caps && !s.splat_gpu_unavailable) {
        if (has_render_state())
            res.caps = draw::scene3d_gl::query_caps();
        else
            s.splat_gpu_unavailable = true;
    }
    // The simulation switch is tested again here, because the capabilities may have been stored
    // before it was turned on.
    const bool gpu = res.caps && !s.splat_gpu_unavailable && !draw::no_gpu_simulated() &&
                     draw::choose_splat_path(*res.caps, s.scene->size()) == draw::SplatPath::Gpu;
    // The card's pipeline is made only for a scene it draws.
    if (gpu && !res.splat_gpu) {
        // A failure is remembered, so the shaders are not built again each frame, and the false
        // result sends this same frame to the CPU path.
        res.splat_gpu = scene3d::splat_gpu::create_pipeline();
        if (!res.splat_gpu) s.splat_gpu_unavailable = true;
    }
    return gpu && res.splat_gpu;
}

void draw_splats(SplatWindow& s, ImDrawList* dl, ImVec2 min, ImVec2 max, const ViewCamera& cam, bool gpu) {
    ViewResources& res = resources(s);
    if (!gpu) {
        draw_splats_cpu(s, dl, min, max, cam);
        return;
    }
    scene3d::splat_gpu::SplatCallback cb;
    cb.pipeline = res.splat_gpu;
    // Shared pointers and not copies: upload_splats compares the two tags with those it last
    // stored and uploads only what changed.
    cb.data = s.gpu_instances;
    cb.order = s.gpu_order;
    cb.data_tag = s.scene_generation;
    cb.order_tag = s.order_generation;
    // Width, height and focal are in points. The shader divides positions by the width and height,
    // so the unit cancels out as long as the three agree.
    cb.width = max.x - min.x;
    cb.height = max.y - min.y;
    const Mat3d r = model_matrix(s);
    // Consecutive triples of `r` become the columns of the shader's matrix, so `r` is read column
    // by column.
    cb.m0 = {static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2])};
    cb.m1 = {static_cast<float>(r[3]), static_cast<float>(r[4]), static_cast<float>(r[5])};
    cb.m2 = {static_cast<float>(r[6]), static_cast<float>(r[7]), static_cast<float>(r[8])};
    cb.t = f3(model_translation(s));
    cb.right = f3(cam.right);
    cb.up = f3(cam.up);
    cb.fwd = f3(cam.forward);
    cb.campos = f3(cam.eye);
    cb.focal = static_cast<float>(cam.focal);
    // Covariances grow with the square of a length: a splat scale of 0.5 multiplies them by 0.25.
    cb.size2 = s.splat_scale * s.splat_scale;
    // Reads gpu_order directly, so an order must exist before the GPU path is taken.
    cb.instances = static_cast<std::int32_t>(s.gpu_order->size());
    scene3d::splat_gpu::add_splat_callback(dl, min, max, std::move(cb));
}

// --- track, car, ruler --------------------------------------------------------------------

void draw_track(const SplatWindow& s, ImDrawList* dl, const ViewCamera& cam) {
    const auto& p = s.track.smooth_p;
    if (p.size() < 2) return;
    // Thins long tracks: 10000 points give a step of 2 and 5000 projected points, while fewer than
    // 8000 are all used. With a larger step the last point may be passed over.
    const std::size_t step = std::max<std::size_t>(p.size() / 4000, 1);
    std::optional<std::array<float, 2>> prev;
    for (std::size_t i = 0; i < p.size(); i += step) {
        const Vec3d q{p[i][0], p[i][1], ground_height(s, p[i][0], p[i][1], p[i][2]) + 0.15};
        auto cur = project_point(cam, q);
        if (cur && prev) dl->AddLine(v2(*prev), v2(*cur), rgba(60, 156, 255), tarsk::pts(2));
        // A point that cannot be projected also empties `prev`, so the line breaks there instead
        // of jumping across the gap.
        prev = cur;
    }
}

// The car of the 3D view, turned to its attitude and moved to its pose.
void draw_car(const SplatWindow& s, ImDrawList* dl, const Recording& rec, double cursor,
              const ViewCamera& cam) {
    if (!s.car_pos) return;
    constexpr double kDeg = kPi / 180;
    // The heading comes from fused_yaw, else from gps_course, else from the car's own yaw, else it
    // is 0. Recorded channels are converted from degrees, while car_yaw is already in radians.
    double heading = s.car_yaw.value_or(0);
    if (auto y = recording::value_at(rec, "fused_yaw", cursor))
        heading = *y * kDeg;
    else if (auto c = recording::value_at(rec, "gps_course", cursor))
        heading = *c * kDeg;
    const double pitch = recording::value_at(rec, "fused_pitch", cursor).value_or(0) * kDeg;
    const double roll = recording::value_at(rec, "fused_roll", cursor).value_or(0) * kDeg;
    std::vector<scene3d::SceneFace> faces = scene3d::build_car_mesh(car_axes(heading, pitch, roll));
    // The mesh is built around the origin with its attitude applied, so moving it to its place is
    // a plain addition.
    const Vec3d& o = *s.car_pos;
    for (scene3d::SceneFace& f : faces)
        for (scene3d::Vec3& p : f.points) p = {p[0] + o[0], p[1] + o[1], p[2] + o[2]};
    scene3d::draw_faces(
        dl, brimo_proj::pinhole::Camera{cam.eye, cam.right, cam.up, cam.forward, cam.focal, cam.centre},
        faces);
}

void draw_ruler_points(const SplatWindow& s, ImDrawList* dl, const ViewCamera& cam) {
    if (!s.ruler_active) return;
    const auto shown = project_points(s.ruler_points, cam);
    const ImU32 accent = rgba(245, 166, 35);
    for (const auto& p : shown) {
        dl->AddCircleFilled(v2(p), tarsk::pts(5), accent);
        dl->AddCircle(v2(p), tarsk::pts(5), rgba(255, 255, 255), 0, tarsk::pts(1.5f));
    }
    // The line needs both ends: with a single projected point just its dot is drawn.
    if (shown.size() == 2) dl->AddLine(v2(shown[0]), v2(shown[1]), accent, tarsk::pts(2));
}

// --- overlay ------------------------------------------------------------------------------

void draw_hud(const SplatWindow& s, ImDrawList* dl, const Recording& rec, double t, ImVec2 min, ImVec2 max,
              double fps) {
    const auto P = [](float v) { return tarsk::pts(v); };
    const tarsk::Rgba bright = trgba(232, 238, 248), dim = trgba(120, 120, 120);
    const ImU32 back = rgba(11, 14, 19, 175), accent = rgba(245, 166, 35);
    draw::painter_text_loc(dl, ImVec2(min.x + P(10), min.y + P(8)), draw::LEFT_TOP, time_label(t),
                           draw::mono_font(18), bright);
    draw::painter_text_loc(dl, ImVec2(max.x - P(10), min.y + P(8)), draw::RIGHT_TOP, fps_text(fps),
                           draw::mono_font(11), dim);

    // Speed dial.
    const double v = hud_speed_kmh(rec, s.track, t);
    const ImVec2 c(min.x + P(78), max.y - P(96));
    dl->AddCircleFilled(c, P(62), back, 48);
    // Screen y grows downwards, so a growing angle turns clockwise.
    const auto polar = [&](double deg, float r) {
        const double a = deg * kPi / 180;
        return ImVec2(c.x + r * static_cast<float>(std::cos(a)), c.y + r * static_cast<float>(std::sin(a)));
    };
    // Seven ticks, at 0, 40 and so on up to 240 km/h.
    for (int k = 0; k <= 6; ++k)
        dl->AddLine(polar(dial_angle_deg(40.0 * k), P(46)), polar(dial_angle_deg(40.0 * k), P(52)),
                    tarsk::to_imgui(dim), P(1.5f));
    // 41 points spread evenly from zero to the current speed: at 100 km/h, k = 20 lies at 50 km/h.
    // The arc stretches with the speed and its point count stays the same.
    std::array<ImVec2, 41> arc{};
    for (int k = 0; k <= 40; ++k)
        arc[static_cast<std::size_t>(k)] = polar(dial_angle_deg(k * v / 40.0), P(50));
    dl->AddPolyline(arc.data(), 41, accent, 0, P(3));
    draw::painter_text_loc(dl, ImVec2(c.x, c.y - P(4)), draw::CENTER_CENTER, fmt::format("{:.0f}", v),
                           draw::mono_font(24), bright);
    draw::painter_text_loc(dl, ImVec2(c.x, c.y + P(16)), draw::CENTER_CENTER, "km/h", draw::prop_font(11),
                           dim);

    // G-G meter.
    const ImVec2 g(max.x - P(84), c.y);
    dl->AddCircleFilled(g, P(64.32f), back, 48);
    // Rings 18 points apart; the "1g" label stands just outside the middle one.
    for (float r : {18.0f, 36.0f, 54.0f}) dl->AddCircle(g, P(r), rgba(72, 72, 72, 153), 48, P(1));
    const ImU32 cross = rgba(48, 48, 48, 102);
    dl->AddLine(ImVec2(g.x - P(55.8f), g.y), ImVec2(g.x + P(55.8f), g.y), cross, P(1));
    dl->AddLine(ImVec2(g.x, g.y - P(55.8f)), ImVec2(g.x, g.y + P(55.8f)), cross, P(1));
    draw::painter_text_loc(dl, ImVec2(g.x + P(39), g.y - P(10)), draw::LEFT_CENTER, "1g", draw::prop_font(10),
                           dim);
    const auto dot_at = [&](const std::array<double, 2>& a) {
        const auto o = gg_offset(a);
        return ImVec2(g.x + P(static_cast<float>(o[0])), g.y + P(static_cast<float>(o[1])));
    };
    // The trail covers 1.5 s to 0.1 s before `t`, oldest first, so newer dots lie on top. Moments
    // without a reading are skipped.
    for (int k = 15; k >= 1; --k) {
        const auto a = hud_accel(rec, s.track, t - 0.1 * k);
        if (!a) continue;
        const int alpha = trail_alpha(k);
        // Colours are scaled by the alpha as well, so a lower alpha also darkens the dot: at 128,
        // 230 becomes 115.
        const auto ch = [&](int x) { return static_cast<int>(std::lround(x * alpha / 255.0)); };
        dl->AddCircleFilled(dot_at(*a), P(2), rgba(ch(230), ch(60), ch(50), alpha));
    }
    // Drawn last to lie over the trail, with a white rim.
    if (const auto a = hud_accel(rec, s.track, t)) {
        dl->AddCircleFilled(dot_at(*a), P(4.5f), rgba(230, 50, 50));
        dl->AddCircle(dot_at(*a), P(4.5f), rgba(255, 255, 255), 0, P(1.5f));
    }
}

void draw_hint_and_rec(const SplatWindow& s, ImDrawList* dl, ImVec2 min, ImVec2 max) {
    // Goes into the window's own list and not the film's, so neither this hint nor the recording
    // mark below gets into the film.
    draw::painter_text_loc(dl, ImVec2(min.x + tarsk::pts(6), max.y - tarsk::pts(6)), draw::LEFT_BOTTOM,
                           sys::tr("glisser : orbite — Maj/droit : déplacer — molette : distance",
                                   "drag: orbit — Shift/right: pan — wheel: distance"),
                           draw::prop_font(11), trgba(140, 140, 140));
    if (!s.recording) return;
    const tarsk::Rgba rec_colour = trgba(224, 64, 56);
    dl->AddCircleFilled(ImVec2(min.x + tarsk::pts(16), min.y + tarsk::pts(44)), tarsk::pts(5),
                        tarsk::to_imgui(rec_colour));
    // The film's own length and frames: a slow renderer records slower than real time.
    const std::string progress =
        fmt::format("{} — {} {}", rec_text(scene3d::recorder::film_seconds(*s.recording)),
                    s.recording->film_frames, sys::tr("images", "frames"));
    draw::painter_text_loc(dl, ImVec2(min.x + tarsk::pts(26), min.y + tarsk::pts(37)), draw::LEFT_TOP,
                           progress, draw::mono_font(13), rec_colour);
}

// --- film ---------------------------------------------------------------------------------

// The picture of the view without the window around it: background, model, track, car, overlay.
void paint_model(SplatWindow& s, ImDrawList* dl, ImVec2 min, ImVec2 max, const ViewCamera& cam, bool gpu) {
    dl->AddRectFilled(min, max, rgba(16, 18, 22));
    // List order is paint order: the mesh goes down before the splats, which are blended over it.
    if (s.mesh) draw_mesh(s, dl, min, max, cam);
    if (s.scene) draw_splats(s, dl, min, max, cam, gpu);
}

// Offscreen lists built this frame, kept until the UI has rendered them (the next frame drops them).
std::vector<std::unique_ptr<ImDrawList>> g_offscreen_lists;
int g_offscreen_frame = -1;

ImDrawList* new_offscreen_list() {
    // The first request of a new frame drops the lists of the frame before. Later requests in the
    // same frame add to them, and the pointers handed out stay good when the vector grows, because
    // it holds the lists through unique_ptr.
    if (g_offscreen_frame != ImGui::GetFrameCount()) {
        g_offscreen_lists.clear();
        g_offscreen_frame = ImGui::GetFrameCount();
    }
    auto list = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
    list->_ResetForNewFrame();
    // ImGui samples the font atlas for text and plain shapes alike, so a list made outside any
    // window needs it bound from the start.
    list->PushTextureID(ImGui::GetIO().Fonts->TexID);
    g_offscreen_lists.push_back(std::move(list));
    return g_offscreen_lists.back().get();
}

// Renders `list` (laid out from `min`, in points) into `target` of w × h pixels.
void render_offscreen(draw::scene3d_gl::Offscreen& target, ImDrawList* list, ImVec2 min, int w, int h,
                      float scale) {
    draw::scene3d_gl::SavedTarget saved;
    target.ensure(w, h, false);
    glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    glViewport(0, 0, w, h);
    // glClear obeys the scissor test, so a rectangle left over from the UI's drawing would keep
    // part of the target from being cleared.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    draw::scene3d_gl::render_list(
        *list,
        {min, ImVec2(static_cast<float>(w) / scale, static_cast<float>(h) / scale), ImVec2(scale, scale)});
}

// The target copied into the paint's rectangle of the bound frame buffer.
void blit(const draw::scene3d_gl::Offscreen& target, const draw::scene3d_gl::PixelRect& r) {
    // Nothing has been rendered into the target yet, so there is no picture to copy.
    if (!target.fbo) return;
    // The copy goes to whichever draw frame buffer is bound on entry. Both bindings are put back,
    // so the UI's renderer carries on where it was. Sizes may differ, and the picture is then
    // stretched with linear filtering.
    GLint draw = 0, read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.fbo);
    glBlitFramebuffer(0, 0, target.width, target.height, r.x, r.y, r.x + r.width, r.y + r.height,
                      GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
}

// What the model's picture depends on: camera, size, placement, model, order and drawing path.
std::uint64_t model_key(const SplatWindow& s, const ViewCamera& cam, int w, int h, bool gpu) {
    std::uint64_t k = 1469598103934665603ull;  // FNV-1a
    // Feeds a value in eight bytes, lowest first. Narrower values are widened and still take eight
    // steps.
    const auto mix = [&](std::uint64_t v) {
        for (int b = 0; b < 8; ++b) {
            k ^= v >> (8 * b) & 0xFF;
            k *= 1099511628211ull;
        }
    };
    // Camera numbers go in by their bits, without any tolerance: the smallest movement changes the
    // key, and a still camera gives the same one again.
    for (const auto* v : {&cam.eye, &cam.right, &cam.up, &cam.forward})
        for (double c : *v) mix(std::bit_cast<std::uint64_t>(c));
    mix(std::bit_cast<std::uint64_t>(cam.focal));
    mix(std::bit_cast<std::uint32_t>(cam.centre[0]));
    mix(std::bit_cast<std::uint32_t>(cam.centre[1]));
    // The selection is read even when only a mesh is shown, so it must be set. The last two flags
    // make the key change when a scene or mesh appears or goes away.
    for (std::uint64_t v : {static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), s.georef_generation,
                            s.scene_generation, s.mesh_generation, s.order_generation,
                            static_cast<std::uint64_t>(s.selection->size()), std::uint64_t{gpu},
                            std::uint64_t{s.scene != nullptr}, std::uint64_t{s.mesh != nullptr}})
        mix(v);
    mix(std::bit_cast<std::uint32_t>(s.splat_scale));
    return k;
}

// The model's picture kept in an offscreen target and drawn again only when what it shows
// changed: a still view costs a copy, so typing or a click elsewhere is not held up by it.
void cached_model(SplatWindow& s, ImGuiContext* ctx, ImDrawList* dl, ImVec2 min, ImVec2 max,
                  const ViewCamera& cam) {
    // Runs before the key is computed, because it may renew the selection and the order that the
    // key covers, and its result is part of the key.
    const bool gpu = s.scene && prepare_splats(s, ctx, cam);
    const float scale = ImGui::GetIO().DisplayFramebufferScale.x;
    const int w = static_cast<int>(std::lround((max.x - min.x) * scale));
    const int h = static_cast<int>(std::lround((max.y - min.y) * scale));
    if (w < 1 || h < 1) return;
    ViewResources& res = resources(s);
    const std::uint64_t key = model_key(s, cam, w, h, gpu);
    ImDrawList* list = nullptr;
    // Without a frame buffer there is nothing to copy, so the model is painted even if the key
    // matches.
    if (key != res.model_key || !res.model.fbo) {
        list = new_offscreen_list();
        list->PushClipRect(min, max, false);
        paint_model(s, list, min, max, cam, gpu);
        list->PopClipRect();
        // Stored as soon as the list is queued, although the target is not filled until the
        // callback below runs.
        res.model_key = key;
    }
    // The callback keeps a plain pointer, so the window must outlive the rendering of this draw
    // list.
    SplatWindow* sp = &s;
    draw::scene3d_gl::add_paint_callback(dl, min, max,
                                         [sp, list, min, w, h, scale](const draw::scene3d_gl::PixelRect& r) {
                                             ViewResources& res = resources(*sp);
                                             // `list` is null when the key matched, and the
                                             // callback then only copies the picture kept from
                                             // before.
                                             if (list) render_offscreen(res.model, list, min, w, h, scale);
                                             blit(res.model, r);
                                         });
}

void paint_scene(SplatWindow& s, ImGuiContext* ctx, ImDrawList* dl, const Recording& rec, double cursor,
                 ImVec2 min, ImVec2 max, const ViewCamera& cam, double fps_shown, bool ruler, bool cached) {
    // Both branches prepare the splats. The direct one paints straight into the given list, which
    // suits the film: it has a target of its own.
    if (cached)
        cached_model(s, ctx, dl, min, max, cam);
    else
        paint_model(s, dl, min, max, cam, s.scene && prepare_splats(s, ctx, cam));
    // These go into the list after the model and so lie over it.
    draw_track(s, dl, cam);
    draw_car(s, dl, rec, cursor, cam);
    if (ruler) draw_ruler_points(s, dl, cam);
    if (s.hud && !s.track.smooth_p.empty()) draw_hud(s, dl, rec, cursor, min, max, fps_shown);
}

// Renders the film list into the film target, reads it back and hands it to the encoder.
void render_film_frame(SplatWindow& s, ImDrawList* list, ImVec2 min, int w, int h, float scale) {
    ViewResources& res = resources(s);
    render_offscreen(res.film, list, min, w, h, scale);
    draw::scene3d_gl::SavedTarget saved;
    glBindFramebuffer(GL_FRAMEBUFFER, res.film.fbo);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    GLint pack = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glPixelStorei(GL_PACK_ALIGNMENT, pack);
    // The recording may have ended between the queueing of this callback and its run. The picture
    // is then still rendered and shown, but not sent.
    if (!s.recording || !s.recording->frames) return;
    scene3d::recorder::RecordedFrame f;
    f.width = static_cast<std::uint32_t>(w);
    f.height = static_cast<std::uint32_t>(h);
    // The stamp is worked out from the count of film frames and not from a clock, which keeps the
    // film's timing even when rendering is slow.
    f.captured_at = scene3d::recorder::film_stamp(*s.recording, s.recording->film_frames);
    f.pixels.resize(static_cast<std::size_t>(w) * h * 3);
    // Turns the picture upside down and drops the alpha: with h = 1080, output row 0 is read from
    // GL row 1079, and four bytes a pixel become three.
    for (int row = 0; row < h; ++row) {
        const std::uint8_t* src =
            rgba.data() + static_cast<std::size_t>(h - 1 - row) * w * 4;  // GL rows from the bottom
        std::uint8_t* dst = f.pixels.data() + static_cast<std::size_t>(row) * w * 3;
        for (int x = 0; x < w; ++x) {
            dst[3 * x] = src[4 * x];
            dst[3 * x + 1] = src[4 * x + 1];
            dst[3 * x + 2] = src[4 * x + 2];
        }
    }
    // A refused send means the worker stopped on an error: the view then stops the recording.
    if (!scene3d::recorder::send_film_frame(*s.recording, std::move(f))) s.recording->frames.reset();
}

// While recording the view shows the film: a frame rendered offscreen when one is due (at the
// film's own time step, the window around it left out), the last one shown meanwhile.
void film_view(SplatWindow& s, ImGuiContext* ctx, ImDrawList* dl, const Recording& rec, double cursor,
               ImVec2 min, ImVec2 max) {
    const float scale = ImGui::GetIO().DisplayFramebufferScale.x;
    // The size is fixed at the first film frame, so resizing the window does not change it during
    // the film. Clearing the lowest bit makes both sides even: 801 becomes 800. A view under 16
    // pixels on a side leaves the size open and paints no film.
    if (s.film_px[0] == 0) {
        const int w = static_cast<int>((max.x - min.x) * scale) & ~1,
                  h = static_cast<int>((max.y - min.y) * scale) & ~1;
        if (w < 16 || h < 16) return;
        s.film_px = {w, h};
    }
    const int w = s.film_px[0], h = s.film_px[1];
    ImDrawList* film = nullptr;
    if (s.film_due) {
        // One film frame is one fixed step, 1/30 s at 30 frames a second, however long it takes to
        // render. The lower bound of 1 keeps a zero rate from dividing by zero.
        const double dt = 1.0 / std::max<std::uint32_t>(s.recording->frame_rate, 1);
        // The film's rectangle in points, worked back from its fixed pixel size; it can differ
        // from the view's present rectangle.
        const ImVec2 fmax(min.x + static_cast<float>(w) / scale, min.y + static_cast<float>(h) / scale);
        const double tc = cursor + (s.playing ? 0.12 * s.speed : 0.0);
        if (auto p = track_position_at(s.track, tc)) {
            const Vec3d target{(*p)[0], (*p)[1], ground_height(s, (*p)[0], (*p)[1], (*p)[2])};
            car_step(s.car_pos, s.car_yaw, target, track_heading_at(s.track, tc), dt);
            if (s.follow) orbit_follow(s.orbit, *s.car_pos, dt);
        } else {
            // Outside the track there is no car: draw_car then returns at once and the orbit stays
            // where it is.
            s.car_pos.reset();
        }
        // Centred on the film's own rectangle and scaled to its height, so the framing does not
        // depend on the window's present size.
        const ViewCamera cam =
            orbit_camera(s.orbit, {(min.x + fmax.x) / 2, (min.y + fmax.y) / 2}, fmax.y - min.y);
        film = new_offscreen_list();
        film->PushClipRect(min, fmax, false);
        // No ruler and no cache, and the counter shows the film's frame rate instead of the
        // measured one.
        paint_scene(s, ctx, film, rec, cursor, min, fmax, cam, static_cast<double>(s.recording->frame_rate),
                    false, false);
        film->PopClipRect();
    }
    // Between due frames `film` is null, and the callback copies the last film frame into the view
    // again.
    SplatWindow* sp = &s;
    draw::scene3d_gl::add_paint_callback(dl, min, max,
                                         [sp, film, min, w, h, scale](const draw::scene3d_gl::PixelRect& r) {
                                             if (film) render_film_frame(*sp, film, min, w, h, scale);
                                             blit(resources(*sp).film, r);
                                         });
}

}  // namespace

void draw_view(SplatWindow& s, ImGuiContext* ctx, const Recording& rec, double cursor) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // In an area under 40 points the function ends before any input or motion, so the car and the
    // orbit do not move either.
    if (avail.x < tarsk::pts(40) || avail.y < tarsk::pts(40)) return;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + avail.x, min.y + avail.y);
    // Claims the area for both mouse buttons, so a drag that starts here turns the view instead of
    // moving the window.
    ImGui::InvisibleButton("##splat_view", avail,
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    const bool released = ImGui::IsItemDeactivated();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(min, max, true);
    const auto now = Clock::now();
    if (update_ground(s, now)) tarsk::request_repaint(ctx, 100);  // the previous ground meanwhile

    const ImGuiIO& io = ImGui::GetIO();
    // The counter shows the rate measured: frames over the time they took (the mean of the
    // intervals, since the mean of their inverses reads high when frames come unevenly); the
    // motion's step is bounded.
    const double frame_dt = std::max(static_cast<double>(io.DeltaTime), 1e-4);
    // The mean is taken over intervals: from 60 fps, a frame of 0.05 s gives 1 / (0.92 / 60 + 0.08
    // * 0.05), about 51.7. The first frame has no history and uses its own rate.
    s.fps = static_cast<float>(s.fps > 0 ? 1.0 / (0.92 / s.fps + 0.08 * frame_dt) : 1.0 / frame_dt);
    // After a stall of 2 s the car and the orbit move by a step of 0.1 s instead of leaping.
    const double dt = std::clamp(frame_dt, 0.001, 0.1);
    // render_film_frame drops `frames` when a send is refused. This is handled before `filming` is
    // worked out, so the same frame can return to the live view.
    if (s.recording && !s.recording->frames)
        stop_recording(s);  // its error reaches the window through the stop
    const bool filming = s.recording && io.BackendRendererName;

    // Car pose and follow (the film steps them itself, at its own rate).
    const double tc = cursor + (s.playing ? 0.12 * s.speed : 0.0);
    // Empty on purpose: film_view steps the car and the orbit, and doing it here too would move
    // them twice.
    if (filming) {
    } else if (auto p = track_position_at(s.track, tc)) {
        const Vec3d target{(*p)[0], (*p)[1], ground_height(s, (*p)[0], (*p)[1], (*p)[2])};
        // While the steps report movement, another frame is requested, so the motion goes on
        // without mouse input.
        if (car_step(s.car_pos, s.car_yaw, target, track_heading_at(s.track, tc), dt))
            tarsk::request_repaint(ctx);
        if (s.follow && orbit_follow(s.orbit, *s.car_pos, dt)) tarsk::request_repaint(ctx);
    } else {
        s.car_pos.reset();
    }

    // Mouse. The frame of the release moves the view too: at a few frames a second the drag's
    // last stretch comes in the same frame as its release.
    const bool release_right = released && io.MouseReleased[ImGuiMouseButton_Right];
    // A threshold of 0 makes the view follow from the first pixel of a drag.
    if ((active && (ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0) ||
                    ImGui::IsMouseDragging(ImGuiMouseButton_Right, 0))) ||
        (released && (io.MouseReleased[ImGuiMouseButton_Left] || release_right))) {
        const double dx = io.MouseDelta.x / tarsk::pts(1), dy = io.MouseDelta.y / tarsk::pts(1);
        // On the frame of its release the right button no longer counts as down, so release_right
        // keeps that last stretch a pan and not a turn.
        if (ImGui::IsMouseDown(ImGuiMouseButton_Right) || release_right || io.KeyShift)
            orbit_pan(s.orbit, dx, dy);
        else
            orbit_turn(s.orbit, dx, dy);
    }
    // A wheel notch taken as 50 points of scroll.
    if (hovered && io.MouseWheel != 0) orbit_zoom(s.orbit, 50.0 * io.MouseWheel);
    // Built after the mouse input, so the drag shows in this same frame, and the ruler click below
    // is resolved with the camera the live view is painted with.
    const ViewCamera cam = orbit_camera(s.orbit, {(min.x + max.x) / 2, (min.y + max.y) / 2}, max.y - min.y);
    if (clicked && s.ruler_active) ruler_click(s, cam, io.MousePos.x, io.MousePos.y);

    if (filming)
        film_view(s, ctx, dl, rec, cursor, min, max);
    else
        paint_scene(s, ctx, dl, rec, cursor, min, max, cam, s.fps, true, io.BackendRendererName != nullptr);
    draw_hint_and_rec(s, dl, min, max);
    dl->PopClipRect();
    // Keeps frames coming while the pointer is over the view or dragging it.
    if (hovered || active) tarsk::request_repaint(ctx);
}

}  // namespace scene3d::splat_window

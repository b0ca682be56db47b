/*
 * Draws the 3D view window with Dear ImGui and drives its replay. In a frame, play_clock first
 * moves the cursor, then show lays out the window, lets the toolbar edit the state and the cursor,
 * asks view_step for a pose and paints what build_scene makes of it. The toolbar runs before
 * view_step, so a change made there already counts in the same frame. Painting relies on order
 * alone, because the draw list has no depth test: what is added later covers what came before.
 * Ground textures travel as 64-bit integers, with 0 standing for none.
 */
#include "scene3d/ui/view3d_window.hpp"

#include <algorithm>
#include <string>

#include "drag_value.hpp"
#include "draw/ui/painted_text_ui.hpp"
#include "icons.hpp"
#include "images.hpp"
#include "imgui.h"
#include "scene3d/ui/faces_draw.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace scene3d {

using sys::tr;

namespace {

ImU32 col(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return IM_COL32(r, g, b, a);
}
ImVec2 v2(const Pt& p) {
    return ImVec2(p[0], p[1]);
}

// Goes through uintptr_t, the integer type that can hold a pointer, and so undoes the cast made in
// upload_ground.
ImTextureID as_texture(std::uint64_t t) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(t));
}

// Gives 0, the "no texture" value, when the backend cannot create one or when the image is not
// exactly GROUND_SIDE × GROUND_SIDE × 4 bytes; the size test keeps create from being told
// dimensions the buffer does not hold.
std::uint64_t upload_ground(const GroundImage& g) {
    const tarsk::images::TextureBackend& b = tarsk::images::texture_backend();
    if (!b.create || g.image.size() != std::size_t{GROUND_SIDE} * GROUND_SIDE * 4) return 0;
    tarsk::images::RgbaImage img{static_cast<int>(GROUND_SIDE), static_cast<int>(GROUND_SIDE), g.image};
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(b.create(img, b.user)));
}

// Skips 0, so the result of a failed upload_ground can be passed here as it is.
void release_ground(std::uint64_t t) {
    const tarsk::images::TextureBackend& b = tarsk::images::texture_backend();
    if (b.destroy && t) b.destroy(as_texture(t), b.user);
}

// Refers to the last item submitted, so it has to follow its widget before another one is added.
// The "%s" keeps a percent sign in the text from being read as a format.
void hover(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// The size is measured without the part after ##, and given explicitly because a Selectable would
// otherwise stretch over the rest of the row. The closing SameLine submits no item, so a hover
// call after this one still refers to the button.
bool selectable_button(const char* label, bool selected) {
    const ImVec2 size = ImGui::CalcTextSize(label, nullptr, true);
    const bool clicked = ImGui::Selectable(label, selected, 0, size);
    ImGui::SameLine();
    return clicked;
}

void separator() {
    ImGui::SameLine();
    ImGui::TextDisabled("|");
    ImGui::SameLine();
}

tarsk::Rgba icon_tint() {
    return tarsk::theme::current_palette().colours[20];
}

}  // namespace

void toolbar(Scene3dWindow& s, double& cursor, double t_first, double t_last) {
    // 1. Play / pause.
    tarsk::icons::show(tarsk::icons::icon(s.playing ? "pause" : "play", 14.0f, icon_tint()));
    ImGui::SameLine();
    // ImGui takes the identity from the ### part alone, so the button remains the same item when
    // its text switches between play and pause or between languages.
    if (ImGui::Button(s.playing ? "Pause###scene3d_play"
                                : tr("Lecture###scene3d_play", "Play###scene3d_play")))
        press_play(s, cursor, t_first, t_last);
    ImGui::SameLine();
    // 2. Speed.
    ImGui::SetNextItemWidth(tarsk::pts(60));
    tarsk::localized_drag_value("##scene3d_speed", s.speed, {0.05, 0.1, 20.0, "", "×"});
    hover(tr("Vitesse de lecture temps réel", "Real-time playback speed"));
    separator();
    // 4. Ground source.
    struct Choice {
        GroundSource source;
        const char* label;
        const char* tip;
    };
    // Rebuilt on each call, so tr picks the labels and tips in the language in force for this
    // frame.
    const Choice choices[] = {
        {GroundSource::Satellite, "Satellite###scene3d_sat", tr("Imagerie Esri", "Esri imagery")},
        {GroundSource::Plan, tr("Plan###scene3d_plan", "Map###scene3d_plan"),
         tr("Tuiles OpenStreetMap", "OpenStreetMap tiles")},
        {GroundSource::Vector, tr("Vecteur###scene3d_vec", "Vector###scene3d_vec"),
         tr("Tuiles vectorielles MapTiler (clé requise) — routes/eau/bâtiments nets à tout zoom",
            "MapTiler vector tiles (key required) — crisp roads/water/buildings at any zoom")},
    };
    for (const Choice& c : choices) {
        if (selectable_button(c.label, s.ground_source == c.source)) select_ground_source(s, c.source);
        hover(c.tip);
    }
    separator();
    // 6. Zoom.
    ImGui::TextUnformatted("zoom");
    ImGui::SameLine();
    // The slider edits a copy, and the state changes only through select_zoom once ImGui reports
    // an edit. AlwaysClamp also holds a typed value within 14 to 19.
    int zoom = s.zoom;
    ImGui::SetNextItemWidth(tarsk::pts(80));
    if (ImGui::SliderInt("##scene3d_zoom", &zoom, 14, 19, "%d", ImGuiSliderFlags_AlwaysClamp))
        select_zoom(s, zoom);
    separator();
    // 8. Relief, 9. key, 10. buildings.
    if (selectable_button(tr("Relief###scene3d_relief", "Terrain###scene3d_relief"), s.relief_on))
        set_relief_on(s, !s.relief_on);
    hover(tr(
        "Sol en relief — MapTiler Terrain-RGB (~13 m) si une clé est renseignée (bouton 🔑), sinon Open-Meteo "
        "(~90 m)",
        "Terrain relief — MapTiler Terrain-RGB (~13 m) when an API key is set (🔑 button), else Open-Meteo "
        "(~90 m)"));
    // Read once, so that the outline and the tip below agree within the frame.
    const bool has_key = key_set(s);
    const tarsk::Response key = tarsk::icon_button("key-round", icon_tint());
    // Added after the button, so the outline that marks a key as set lies on top of it.
    if (has_key)
        ImGui::GetWindowDrawList()->AddRect(ImVec2(key.min_x, key.min_y), ImVec2(key.max_x, key.max_y),
                                            ImGui::GetColorU32(ImGuiCol_ButtonActive), 3.0f, 0, 1.5f);
    if (key.hovered)
        ImGui::SetTooltip(
            "%s", has_key
                      ? tr("Clé MapTiler renseignée : relief fin (~13 m) et fond « Vecteur ». Cliquer "
                           "pour la modifier.",
                           "MapTiler key set: fine relief (~13 m) and “Vector” ground. Click to change it.")
                      : tr("Aucune clé MapTiler : relief Open-Meteo (~90 m), fond « Vecteur » "
                           "indisponible. Cliquer pour en saisir une.",
                           "No MapTiler key: Open-Meteo relief (~90 m), “Vector” ground unavailable. "
                           "Click to enter one."));
    // Only raises a request in the state; the key entry is not opened from the toolbar itself.
    if (key.clicked) s.key_window_requested = true;
    ImGui::SameLine();
    if (selectable_button(tr("Immeubles###scene3d_buildings", "Buildings###scene3d_buildings"),
                          s.buildings_on))
        set_buildings_on(s, !s.buildings_on);
    hover(tr("Bâtiments OpenStreetMap extrudés (hauteur des tags OSM)",
             "Extruded OpenStreetMap buildings (heights from OSM tags)"));
    separator();
    // 12. Camera height.
    ImGui::TextUnformatted(tr("hauteur", "height"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(tarsk::pts(60));
    tarsk::localized_drag_value("##scene3d_height", s.cam_height, {0.1, 0.3, 80.0, "", " m"});
    hover(tr("Hauteur de la caméra au-dessus du sol", "Camera height above the ground"));
    separator();
    // 14. Smoothing.
    ImGui::TextUnformatted(tr("lissage", "smoothing"));
    // Placed before the slider is submitted, so the tip belongs to the label and not to the
    // slider.
    hover(
        tr("Lissage de la trajectoire (moyenne mobile sur le GPS). 0 = GPS brut ; plus = plus lisse, mais "
           "offset un "
           "peu plus grand en virage.",
           "Trajectory smoothing (moving average over GPS). 0 = raw GPS; higher = smoother but slightly more "
           "offset "
           "in corners."));
    ImGui::SameLine();
    // SliderScalar takes its bounds by pointer and reads them as the type named in the call, so
    // both must be doubles like smoothing_ms.
    const double lo = 0.0, hi = 2000.0;
    ImGui::SetNextItemWidth(tarsk::pts(110));
    ImGui::SliderScalar("##scene3d_smoothing", ImGuiDataType_Double, &s.smoothing_ms, &lo, &hi, "%.0f ms",
                        ImGuiSliderFlags_AlwaysClamp);
}

// Layers go down from back to front: background, ground, grid, track, shadow, faces, then the
// texts. Moving a step changes what hides what. Without a position, only the background and a
// centred message are painted and the rest of the scene is not read.
void paint_scene(ImDrawList* dl, const SceneDraw& scene, const Rect& view) {
    using namespace draw;
    const ImVec2 min(view.min_x, view.min_y), max(view.max_x, view.max_y);
    dl->AddRectFilled(min, max, col(14, 18, 24, 255));
    if (scene.no_position) {
        draw::painter_text_loc_str(
            dl, ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f), draw::CENTER_CENTER,
            tr("Pas de position GPS / fusion à cet instant.", "No GPS / fusion position at this time."),
            draw::prop_font(14), tarsk::Rgba{160, 160, 160, 255});
        return;
    }
    if (scene.texture && !scene.ground.empty()) {
        // Pushed once for the whole batch of quads and popped before the grid, because plain lines
        // and fills take their colour from a white pixel in the font atlas and would otherwise
        // sample the ground image.
        dl->PushTextureID(as_texture(scene.texture));
        const ImU32 white = col(255, 255, 255, 255);
        for (const GroundQuad& q : scene.ground) {
            // Reserves exactly what is written below: four corners, and six indices for the
            // triangles 0-1-2 and 0-2-3 that share a diagonal. Writing more or fewer would corrupt
            // the draw list.
            dl->PrimReserve(6, 4);
            // Read after PrimReserve, which may restart the vertex numbering when 16-bit indices
            // run out, and before PrimWriteVtx, which advances the counter.
            const ImDrawIdx base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
            for (int k = 0; k < 4; ++k) dl->PrimWriteVtx(v2(q.pos[k]), v2(q.uv[k]), white);
            dl->PrimWriteIdx(base), dl->PrimWriteIdx(base + 1), dl->PrimWriteIdx(base + 2);
            dl->PrimWriteIdx(base), dl->PrimWriteIdx(base + 2), dl->PrimWriteIdx(base + 3);
        }
        dl->PopTextureID();
    }
    const ImU32 grid = col(120, 135, 155, 70);
    for (const Segment& g : scene.grid) dl->AddLine(v2(g.a), v2(g.b), grid, 1.0f);
    const ImU32 track = col(60, 156, 255, 255);
    for (const Segment& t : scene.track) dl->AddLine(v2(t.a), v2(t.b), track, 3.0f);
    // Fewer than three points enclose no area. The fill expects a convex outline, and its alpha of
    // 85 lets the ground and track show through.
    if (scene.shadow.size() >= 3) {
        std::vector<ImVec2> pts;
        for (const Pt& p : scene.shadow) pts.push_back(v2(p));
        dl->AddConvexPolyFilled(pts.data(), static_cast<int>(pts.size()), col(0, 0, 0, 85));
    }
    paint_faces(dl, scene.faces);
    draw::painter_text_loc_str(dl, ImVec2(min.x + 8, min.y + 6), draw::LEFT_TOP, scene.info,
                               draw::mono_font(12), tarsk::Rgba{200, 210, 224, 255});
    for (std::size_t k = 0; k < scene.errors.size(); ++k) {
        // Lines are 16 pixels apart and start below the info text: the third one (k = 2) sits 22 +
        // 32 = 54 pixels under the top edge.
        const draw::TextRect r = draw::painter_text_loc_str(
            dl, ImVec2(min.x + 8, min.y + 22 + 16.0f * static_cast<float>(k)), draw::LEFT_TOP,
            scene.errors[k], draw::mono_font(12), tarsk::Rgba{245, 166, 35, 255});
        // A line cut by its length or by the pane's edge reads whole under the pointer.
        const ImVec2 a(r.x0, r.y0), b(std::min(r.x1, max.x), r.y1);
        // error_details may be shorter than errors, hence the index test. IsWindowHovered keeps
        // the tip from appearing when another window covers this one.
        if (k < scene.error_details.size() && ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(a, b))
            tarsk::tooltip_text(scene.error_details[k]);
    }
    if (scene.attribution)
        draw::painter_text_loc_str(dl, ImVec2(max.x - 6, max.y - 4), draw::RIGHT_BOTTOM, ATTRIBUTION,
                                   draw::prop_font(10), tarsk::Rgba{190, 198, 210, 150});
}

// Looks at whether the window was shown last frame, since this frame's Begin has not run yet. A
// closed, paused or hidden window leaves the cursor where it is. The id must match the ### part of
// the title used in show, which is the same in both languages.
void play_clock(Scene3dWindow& s, ImGuiContext* ctx, const Recording& rec, double& cursor) {
    if (!s.open || !s.playing || !shown_last_frame("###scene3d_window")) return;
    play_step(s, rec, cursor, ImGui::GetIO().DeltaTime);
    tarsk::request_repaint(ctx);
}

void show(Scene3dWindow& s, ImGuiContext* ctx, const Recording& rec, double& cursor,
          const std::array<float, 4>& area) {
    if (!s.open) return;
    // Gives the state a way to free ground textures without knowing the image backend; a function
    // already set is kept.
    if (!s.release_texture) s.release_texture = release_ground;
    ImGui::SetNextWindowSize(ImVec2(tarsk::pts(640), tarsk::pts(480)), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowPos(ImVec2(area[0] + tarsk::pts(40), area[1] + tarsk::pts(40)),
                            ImGuiCond_FirstUseEver);
    limit_window_size(area);
    const bool shown = ImGui::Begin(tr("Vue 3D###scene3d_window", "3D view###scene3d_window"), &s.open);
    keep_window_inside(area);
    // Begin returns false for a collapsed or fully clipped window, and the contents are then
    // skipped. End is still called below, as ImGui requires it after each Begin whatever it
    // returned.
    if (shown) {
        const auto [t_first, t_last] = time_span(s, rec);
        toolbar(s, cursor, t_first, t_last);
        ImGui::Separator();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        const bool view_ok = avail.x >= tarsk::pts(10) && avail.y >= tarsk::pts(10);
        // Runs even when the pane is under 10 points wide or high; view_ok tells it so, and only
        // the painting is skipped. upload_ground is passed in, so the state code creates textures
        // without depending on the backend.
        const Pose pose = view_step(s, rec, cursor, view_ok, Clock::now(), upload_ground);
        if (s.playing) tarsk::request_repaint(ctx);
        if (view_ok) {
            const Rect view{at.x, at.y, at.x + avail.x, at.y + avail.y};
            ImDrawList* dl = ImGui::GetWindowDrawList();
            // Intersected with the current clip, so lines and faces that run past the pane do not
            // cover the toolbar.
            dl->PushClipRect(ImVec2(view.min_x, view.min_y), ImVec2(view.max_x, view.max_y), true);
            paint_scene(dl, build_scene(s, pose, view), view);
            dl->PopClipRect();
            // Painting straight into the draw list takes no room in the layout, so this item
            // claims the pane's area.
            ImGui::Dummy(avail);
        }
        // Results appear without input: the loop comes back while a worker runs.
        if (worker_running(s)) tarsk::request_repaint(ctx, 150);
    }
    ImGui::End();
}

}  // namespace scene3d

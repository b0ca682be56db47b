/*
 * Draws the 3D replay window with Dear ImGui and turns its widgets into changes on a shared
 * SplatWindow state and on the caller's replay cursor. show polls background work, opens the
 * window and hands over to view_ui, which submits the toolbar, time slider, placement controls and
 * messages before draw_view fills the rest. play_clock moves the cursor separately, by real time
 * or by film frames while a recording runs. File choices either come back at once from the picker
 * or arrive later through take_chosen, which reads the purpose left in the state. Loads and the
 * end of a recording are polled from show, so the interface does not wait for them.
 */
#include "scene3d/ui/splat_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "draw/ui/fenetre_outils.hpp"
#include "icons.hpp"
#include "imgui.h"
#include "scene3d/render_texts.hpp"
#include "scene3d/ui/faces_draw.hpp"
#include "scene3d/ui/splat_view.hpp"
#include "system/lang.hpp"
#include "system/platform_files.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace scene3d::splat_window {
namespace {

using sys::tr;
using Clock = std::chrono::steady_clock;
namespace fenetres = draw::fenetres;

tarsk::Rgba palette(std::size_t i) {
    return tarsk::theme::current_palette().colours[i];
}

// Applies to the item submitted just before the call, so it must directly follow its widget.
// Disabled items count as hovered too, which lets a greyed button still explain itself.
void tip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) tarsk::tooltip_text(text);
}

// Items laid out left to right, going to a new line when the next one does not fit.
class WrapRow {
  public:
    // With wraps false the items stay on one line even when they run past the right edge.
    explicit WrapRow(bool wraps) : wraps_(wraps) {}
    // Call once before each item, with the width it is about to take. The first call leaves the
    // cursor where it is. With a right edge at 700, a last item ending at 600 and a spacing of 8,
    // a 90-wide item ends at 698 and stays on the line, while a 100-wide one would end at 708 and
    // goes to the next.
    void next(float width) {
        if (first_) {
            first_ = false;
            return;
        }
        // The content region is relative to the window while item rectangles are in screen
        // coordinates, so the window position is added before the two are compared.
        const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
        const float x = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
        if (!wraps_ || x + width <= right) ImGui::SameLine();
    }
    // Width of a button showing this text: the frame padding counts on both sides, and the true
    // argument leaves out anything after ##, so an id suffix does not widen it.
    float text_width(const char* t) const {
        return ImGui::CalcTextSize(t, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
    }

  private:
    bool wraps_;
    bool first_ = true;
};

// The end pointer is passed because a string_view need not end in a null character. The text is
// then lowered to line up with the framed widgets beside it.
void label(WrapRow& row, std::string_view t) {
    row.next(ImGui::CalcTextSize(t.data(), t.data() + t.size()).x);
    ImGui::AlignTextToFramePadding();
    draw::fenetres::text(t);
}

bool icon_button(WrapRow& row, const char* icon, bool selected = false, bool enabled = true) {
    row.next(tarsk::pts(26));
    if (!enabled) ImGui::BeginDisabled();
    // The push here and the pop below test the same by-value flag, so ImGui's style stack stays
    // balanced. The same holds for toggle, whose callers flip their setting only after it returns.
    if (selected) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetColorU32(ImGuiCol_ButtonActive));
    const bool clicked = tarsk::icon_button(icon, palette(20)).clicked;
    if (selected) ImGui::PopStyleColor();
    if (!enabled) ImGui::EndDisabled();
    return clicked && enabled;
}

bool toggle(WrapRow& row, const char* text, bool on) {
    row.next(row.text_width(text));
    if (on) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetColorU32(ImGuiCol_ButtonActive));
    const bool clicked = draw::fenetres::button(text);
    if (on) ImGui::PopStyleColor();
    return clicked;
}

// Returns the path when the picker answers at once. Otherwise it returns nothing and leaves the
// purpose in s.dialog, so that a path delivered later to take_chosen is routed to the right
// action.
std::optional<std::filesystem::path> ask(SplatWindow& s, const PickPath& pick, DialogPurpose purpose,
                                         sys::platform::DialogRequest req) {
    // Set before the picker runs, and kept when there is no picker at all.
    s.dialog = purpose;
    if (!pick) return std::nullopt;
    auto chosen = pick(req);
    if (chosen) s.dialog = DialogPurpose::None;
    return chosen;
}

// Opens in the folder of the current model when there is one, since a replacement is often stored
// beside it.
void import_dialog(SplatWindow& s, const PickPath& pick) {
    sys::platform::DialogRequest req;
    req.kind = sys::platform::DialogRequest::Kind::Open;
    req.filters = {{tr("Modèle 3D", "3D model"), {"ply", "splat", "obj"}}};
    if (auto p = model_path(s)) req.start_dir = p->parent_path();
    if (auto chosen = ask(s, pick, DialogPurpose::Import, req)) start_import(s, *chosen);
}

// One button both starts and stops: a click during a recording ends it without a dialog, and a
// click otherwise asks for the destination file first.
void record_click(SplatWindow& s, const PickPath& pick) {
    if (s.recording) {
        stop_recording(s);
        return;
    }
    sys::platform::DialogRequest req;
    req.kind = sys::platform::DialogRequest::Kind::Save;
    req.filters = {{"MP4", {"mp4"}}};
    req.file_name = "quarn.mp4";
    if (auto chosen = ask(s, pick, DialogPurpose::Record, req)) start_recording(s, *chosen);
}

// A metadata path already known is applied directly; the dialog appears only when there is none.
void metadata_click(SplatWindow& s, const PickPath& pick) {
    if (s.metadata_path) {
        apply_metadata(s, *s.metadata_path);
        return;
    }
    sys::platform::DialogRequest req;
    req.kind = sys::platform::DialogRequest::Kind::Open;
    req.filters = {{"XML", {"xml"}}};
    req.file_name = "metadata.xml";
    if (auto p = model_path(s)) req.start_dir = p->parent_path();
    if (auto chosen = ask(s, pick, DialogPurpose::Metadata, req)) apply_metadata(s, *chosen);
}

// Settings are written straight into the state, so they take effect in the same frame when
// draw_view runs. The cursor is passed by reference because press_play receives it along with the
// replay span.
void toolbar(SplatWindow& s, double& cursor, double t_start, double t_end, const PickPath& pick) {
    WrapRow row(true);
    // The extra 18 points make room for the icon drawn beside the text.
    row.next(row.text_width(tr("Importer…", "Import…")) + tarsk::pts(18));
    if (tarsk::icon_text_button("folder-open", tr("Importer…", "Import…")).clicked) import_dialog(s, pick);
    tip(tr("Environnement 3D : .ply (3DGS), .splat, ou .obj (maillage texturé + .mtl)",
           "3D environment: .ply (3DGS), .splat, or .obj (textured mesh + .mtl)"));
    if (s.mesh_rx || s.splat_rx) {
        row.next(tarsk::pts(18));
        draw::fenetres::spinner();
        label(row, tr("Chargement…", "Loading…"));
    }
    // The budget and size controls need a splat scene; a textured mesh alone does not show them.
    if (s.scene) {
        row.next(tarsk::pts(70));
        ImGui::SetNextItemWidth(tarsk::pts(70));
        const std::string shown = budget_text(s.splat_budget);
        if (ImGui::BeginCombo("##splat_budget", shown.c_str())) {
            for (std::size_t b : kBudgets) {
                const std::string t = budget_text(b);
                if (ImGui::Selectable(t.c_str(), s.splat_budget == b)) s.splat_budget = b;
            }
            ImGui::EndCombo();
        }
        tip(tr("Gaussiennes affichées (appliqué en direct)", "Displayed gaussians (applied live)"));
        label(row, tr("taille", "size"));
        row.next(tarsk::pts(90));
        ImGui::SetNextItemWidth(tarsk::pts(90));
        ImGui::SliderFloat("##splat_size", &s.splat_scale, 0.5f, 2.0f, "%.2f");
        tip(tr("Multiplicateur de la taille des taches (1 = fidèle)",
               "Splat size multiplier (1 = faithful)"));
    }
    // The part after ### is the widget's identity, so the button keeps its state when the language
    // changes its visible text.
    if (toggle(row, tr("Suivre###splat_follow", "Follow###splat_follow"), s.follow)) s.follow = !s.follow;
    tip(tr("Garder la voiture au centre (rejeu au curseur)", "Keep the car centered (cursor replay)"));
    if (icon_button(row, "play", false, !s.playing)) press_play(s, cursor, t_start, t_end);
    tip(tr("Rejouer (temps réel)", "Play (real time)"));
    if (icon_button(row, "pause", false, s.playing)) s.playing = false;
    tip("Pause");
    row.next(tarsk::pts(56));
    ImGui::SetNextItemWidth(tarsk::pts(56));
    const std::string sp = speed_text(s.speed);
    if (ImGui::BeginCombo("##splat_speed", sp.c_str())) {
        for (double v : kSpeeds) {
            const std::string t = speed_text(v);
            if (ImGui::Selectable(t.c_str(), s.speed == v)) s.speed = v;
        }
        ImGui::EndCombo();
    }
    tip(tr("Vitesse de lecture", "Playback speed"));
    if (toggle(row, "HUD###splat_hud", s.hud)) s.hud = !s.hud;
    tip(tr("Surimpression : temps, compteur de vitesse, diagramme g-g",
           "Overlay: time, speedometer, g-g diagram"));
    label(row, tr("lissage", "smoothing"));
    row.next(tarsk::pts(90));
    ImGui::SetNextItemWidth(tarsk::pts(90));
    ImGui::SliderFloat("##splat_smoothing", &s.smoothing_s, 0.0f, 2.0f, "%.2f s");
    tip(
        tr("Fenêtre de lissage de la trajectoire de rejeu : plus large = plus fluide, mais arrondit les "
           "épingles",
           "Replay trajectory smoothing window: wider = smoother, but rounds off hairpins"));
    if (toggle(row, tr("Sol 3D###splat_ground", "3D ground###splat_ground"), s.ground)) toggle_ground(s);
    tip(tr("Poser la voiture (et la trace) sur le sol du modèle 3D, au lieu de l'altitude GPS",
           "Rest the car (and the track) on the 3D model's ground, instead of the GPS altitude"));
    // Disabled while the previous film is still being finished, so its pending result cannot be
    // replaced by that of a second recording.
    if (icon_button(row, "circle-dot", s.recording.has_value(), !s.record_stop_rx)) record_click(s, pick);
    tip(tr("Enregistrer la vue 3D en vidéo MP4 (H.264, 30 im/s)",
           "Record the 3D view as an MP4 video (H.264, 30 fps)"));
    if (s.record_stop_rx) {
        row.next(tarsk::pts(18));
        draw::fenetres::spinner();
        label(row, tr("Finalisation de la vidéo…", "Finishing the video…"));
    }
    if (s.record_info) label(row, s.record_info->now());
    if (s.scene) label(row, scene_label(s.scene->positions.size(), s.scene->file_count, s.splat_budget));
    if (s.mesh) label(row, mesh_label(s.mesh->indices.size(), s.mesh->textures.size()));
    if (s.load_note) label(row, s.load_note->now());
}

// The slider takes the width left after reserving 64 points for the end time, with a floor of 80.
// With 500 points free it gets 436; with 100 free, 36 would be left, so it gets 80 instead.
void time_row(double& cursor, double t_start, double t_end) {
    ImGui::AlignTextToFramePadding();
    draw::fenetres::text(time_label(cursor));
    ImGui::SameLine();
    const float w = std::max(ImGui::GetContentRegionAvail().x - tarsk::pts(64), tarsk::pts(80));
    ImGui::SetNextItemWidth(w);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, ImGui::GetFrameHeight() * 0.4f);
    // The slider edits a copy, and the shared cursor changes only when ImGui reports an edit.
    double v = cursor;
    if (ImGui::SliderScalar("##splat_time", ImGuiDataType_Double, &v, &t_start, &t_end, "")) cursor = v;
    ImGui::PopStyleVar();
    ImGui::SameLine();
    draw::fenetres::text(time_label(t_end));
}

// Returns true in a frame where the value changed. Without a range the value is unbounded; with
// one, AlwaysClamp also holds values typed with the keyboard inside it. The bounds are locals,
// which is enough because ImGui reads them during the call.
bool drag(WrapRow& row, const char* id, double* v, float speed, const char* format, float width,
          std::optional<std::pair<double, double>> range = std::nullopt) {
    row.next(width);
    ImGui::SetNextItemWidth(width);
    const double lo = range ? range->first : 0, hi = range ? range->second : 0;
    return ImGui::DragScalar(id, ImGuiDataType_Double, v, speed, range ? &lo : nullptr, range ? &hi : nullptr,
                             format, range ? ImGuiSliderFlags_AlwaysClamp : 0);
}

// Edits the model's placement in place. When the track has an origin, the position is shown as
// east and north offsets in metres from it; otherwise latitude and longitude are edited directly
// in degrees. keep_message is raised when a metadata click leaves a message, and the caller passes
// it on to note_georef_edit.
void georef_panel(SplatWindow& s, bool& keep_message, const PickPath& pick) {
    WrapRow row(true);
    GeoRef& g = s.georef;
    label(row, tr("Géoréf", "Georef"));
    if (s.track.origin) {
        // The offsets are recomputed from the stored latitude and longitude in each frame and
        // converted back only after a drag, so an idle panel cannot make the position drift
        // through rounding.
        auto [e, n] = enu_offset(*s.track.origin, g.lat, g.lon);
        label(row, "E");
        bool moved = drag(row, "##splat_e", &e, 0.5f, "%.2f m", tarsk::pts(80));
        label(row, "N");
        // Uses |= rather than || so that the N field is still drawn in a frame where E has moved.
        moved |= drag(row, "##splat_n", &n, 0.5f, "%.2f m", tarsk::pts(80));
        if (moved) {
            const LatLon p = from_offset(*s.track.origin, e, n);
            g.lat = p.first, g.lon = p.second;
        }
        row.next(row.text_width(tr("Poser sur la trace", "Snap to track")));
        if (draw::fenetres::button(tr("Poser sur la trace###splat_snap", "Snap to track###splat_snap")))
            snap_to_track(s);
        tip(tr("Place l'origine du modèle sur le départ de la trace",
               "Put the model origin at the track start"));
    } else {
        label(row, "lat");
        drag(row, "##splat_lat", &g.lat, 0.00001f, "%.7f", tarsk::pts(100));
        label(row, "lon");
        drag(row, "##splat_lon", &g.lon, 0.00001f, "%.7f", tarsk::pts(100));
    }
    const char* meta = s.metadata_path ? "metadata.xml" : "metadata.xml…";
    row.next(row.text_width(meta) + tarsk::pts(18));
    if (tarsk::icon_text_button("file-code", meta).clicked) {
        metadata_click(s, pick);
        if (s.georef_msg) keep_message = true;
    }
    tip(s.metadata_path
            ? tr("Replacer le modèle d'après le metadata.xml de l'export (repère ENU local : nord vrai, "
                 "échelle métrique, "
                 "Z haut). L'altitude se cale sur le premier fix GPS — corrigez « U » si les datums "
                 "verticaux diffèrent.",
                 "Reposition the model from the export's metadata.xml (local ENU frame: true north, metric "
                 "scale, Z up). "
                 "Altitude is tied to the first GPS fix — correct “U” if the vertical datums differ.")
            : tr("Aucun metadata.xml trouvé près du modèle — cliquez pour le désigner (export MipMap ou "
                 "ContextCapture).",
                 "No metadata.xml found next to the model — click to pick one (MipMap or ContextCapture "
                 "export)."));
    label(row, "U");
    drag(row, "##splat_u", &g.alt, 0.2f, "%.2f m", tarsk::pts(70));
    label(row, tr("lacet", "yaw"));
    drag(row, "##splat_yaw", &g.yaw_deg, 0.5f, "%.1f°", tarsk::pts(60));
    label(row, tr("tang.", "pitch"));
    drag(row, "##splat_pitch", &g.pitch_deg, 0.2f, "%.1f°", tarsk::pts(60));
    label(row, tr("roulis", "roll"));
    drag(row, "##splat_roll", &g.roll_deg, 0.2f, "%.1f°", tarsk::pts(60));
    label(row, tr("échelle", "scale"));
    // The lower bound keeps the scale above zero, so a drag can neither collapse nor mirror the
    // model.
    drag(row, "##splat_scale", &g.scale, 0.01f, "%.4f", tarsk::pts(70), std::pair{0.001, 1000.0});
    row.next(tarsk::pts(70));
    ImGui::SetNextItemWidth(tarsk::pts(70));
    // The list shows the convention in effect, as given by effective_axes, rather than the raw
    // stored setting. Values 2 and 3 have their own preview and everything else reads as Y down.
    const std::uint8_t shown = effective_axes(g);
    const char* preview = shown == 2 ? "Z↑" : shown == 3 ? "Y↑" : tr("Y bas", "Y down");
    if (ImGui::BeginCombo("##splat_axes", preview)) {
        const std::pair<std::uint8_t, const char*> entries[] = {{1, tr("Y bas (3DGS)", "Y down (3DGS)")},
                                                                {2, tr("Z haut", "Z up")},
                                                                {3, tr("Y haut (OBJ)", "Y up (OBJ)")}};
        for (const auto& [axes, text] : entries)
            if (ImGui::Selectable(text, shown == axes)) set_axes(g, axes);
        ImGui::EndCombo();
    }
    tip(tr("Convention d'axes du modèle source", "Source model axis convention"));
    if (icon_button(row, "ruler", s.ruler_active)) {
        s.ruler_active = !s.ruler_active;
        // Points are dropped both when the ruler is switched on and when it is switched off, so
        // each measurement starts from an empty list.
        s.ruler_points.clear();
    }
    tip(tr(
        "Étalonner l'échelle : cliquez 2 points du décor dont vous connaissez la distance réelle (largeur de "
        "route, "
        "longueur d'un bâtiment…)",
        "Calibrate the scale: click 2 points of the scene with a known real distance (road width, building "
        "length…)"));
}

// The row follows the number of points held: with none it asks for the first, with one it asks for
// the second, and from two on it shows the measured distance beside a field for the real one. The
// points are not picked here; this row only reads and clears them.
void scale_ruler(SplatWindow& s) {
    WrapRow row(false);
    const tarsk::Rgba prompt = palette(42);
    if (s.ruler_points.size() < 2) {
        row.next(tarsk::pts(14));
        tarsk::icons::show(tarsk::icons::icon("ruler", 14.0f, prompt));
        row.next(tarsk::pts(200));
        ImGui::AlignTextToFramePadding();
        tarsk::text_coloured(s.ruler_points.empty() ? tr("Cliquez le PREMIER point (Échap : annuler)",
                                                         "Click the FIRST point (Esc: cancel)")
                                                    : tr("Cliquez le SECOND point", "Click the SECOND point"),
                             prompt);
    } else {
        label(row, measured_text(ruler_distance(s)));
        // The real length stays between 0.1 and 10000 m, so a zero or negative distance cannot
        // reach apply_ruler from this field.
        drag(row, "##splat_real", &s.ruler_real_m, 0.1f, "%.2f m", tarsk::pts(80), std::pair{0.1, 10000.0});
        row.next(row.text_width(tr("Appliquer", "Apply")));
        if (draw::fenetres::button(tr("Appliquer###splat_apply", "Apply###splat_apply"))) apply_ruler(s);
    }
    row.next(row.text_width(tr("Annuler", "Cancel")));
    if (draw::fenetres::button(tr("Annuler###splat_cancel", "Cancel###splat_cancel"))) {
        s.ruler_active = false;
        s.ruler_points.clear();
    }
}

// The track is updated first because the placement panel reads its origin. The view is drawn last,
// so it uses the cursor, placement and toggles as edited in this same frame.
void view_ui(SplatWindow& s, ImGuiContext* ctx, const Recording& rec, double& cursor, const PickPath& pick) {
    update_track(s.track, rec, s.smoothing_s);
    const auto [t_start, t_end] = replay_span(rec);
    toolbar(s, cursor, t_start, t_end, pick);
    time_row(cursor, t_start, t_end);
    // The hint is held back while a load is pending, when the toolbar already shows a spinner.
    if (!s.mesh && !s.scene) {
        if (!s.mesh_rx && !s.splat_rx)
            draw::fenetres::weak(
                tr("Importez un environnement 3D — .ply (3DGS), .splat, ou .obj texturé — puis placez-le "
                   "géographiquement : la trace GPS et la voiture (curseur) se rejouent dedans.",
                   "Import a 3D environment — .ply (3DGS), .splat, or a textured .obj — then georeference "
                   "it: the GPS track and the car (cursor) replay inside."));
    } else {
        // Copied before the panel and the ruler run, so that note_georef_edit can compare the
        // placement across both of them.
        const GeoRef before = s.georef;
        bool keep = false;
        georef_panel(s, keep, pick);
        if (s.ruler_active) {
            scale_ruler(s);
            // Does the same as the Cancel button, from the keyboard, at either step of the
            // measurement.
            if (ImGui::IsKeyPressed(ImGuiKey_Escape)) {
                s.ruler_active = false;
                s.ruler_points.clear();
            }
        }
        if (s.georef_msg) draw::fenetres::text(s.georef_msg->now());
        note_georef_edit(s, before, keep, Clock::now());
    }
    if (s.error) {
        // A refusal names a file and what was kept: read whole, wrapped to the window.
        ImGui::PushTextWrapPos(0.0f);
        tarsk::text_coloured(s.error->now(), palette(47));
        ImGui::PopTextWrapPos();
    }
    // Runs with or without a model, and takes the space the rows above have left.
    draw_view(s, ctx, rec, cursor);
}

}  // namespace

// Expects that no recording is running; both callers test this first. A refused destination only
// sets the error and leaves the rest of the state as it was.
void start_recording(SplatWindow& s, const std::filesystem::path& path) {
    // A folder, device or FIFO is refused before anything is recorded.
    if (auto dest = sys::platform::output_destination(path); !dest) {
        s.error = std::move(dest.error());
        return;
    }
    s.recording.emplace(scene3d::recorder::start_recording_thread(path, 30));
    // Clears the outcome and dropped count of the previous film so they are not shown against the
    // new one.
    s.record_info.reset();
    s.record_dropped = 0;
    s.film_px = {0, 0};
}

// Hands the recording to a background finish whose result show collects later. Calling it with no
// recording does nothing.
void stop_recording(SplatWindow& s) {
    if (!s.recording) return;
    // Read before the move below, because show needs the count for its final message once the
    // recording object is gone.
    s.record_dropped = s.recording->frames_dropped;
    s.record_stop_rx.emplace(scene3d::recorder::stop_recording_async(std::move(*s.recording)));
    // A moved-from optional still holds a value, so without this reset the rest of the code would
    // believe a recording is still running.
    s.recording.reset();
}

// Second half of ask, for a path that arrives after the click. The purpose is cleared before
// acting, so one answer is used once, and a path arriving with no purpose set is ignored.
void take_chosen(SplatWindow& s, const std::filesystem::path& path) {
    const DialogPurpose p = s.dialog;
    s.dialog = DialogPurpose::None;
    switch (p) {
        case DialogPurpose::Import:
            start_import(s, path);
            break;
        case DialogPurpose::Metadata: {
            // Outside the window's frame: the edit is noted here.
            const GeoRef before = s.georef;
            apply_metadata(s, path);
            note_georef_edit(s, before, true, Clock::now());
            break;
        }
        case DialogPurpose::Record:
            // A recording may have begun between the question and the answer; it is then left
            // alone.
            if (!s.recording) start_recording(s, path);
            break;
        case DialogPurpose::None:
            break;
    }
}

// Advances the replay with one of two clocks, film or real time. film_due is cleared first, so an
// early return or the real-time branch leaves no film frame marked as due.
void play_clock(SplatWindow& s, ImGuiContext* ctx, const Recording& rec, double& cursor) {
    s.film_due = false;
    if (!s.open || !scene3d::shown_last_frame("###splat_window")) {
        s.last_tick.reset();  // a window out of sight holds the replay
        return;
    }
    const double t_end = replay_span(rec).second;
    // While recording the film's clock runs the replay: 1 / fps a film frame.
    if (s.recording && s.recording->frames && ImGui::GetIO().BackendRendererName) {
        // Forgets the last real-time tick, so that the time spent filming is not added as one jump
        // when the normal clock takes over again.
        s.last_tick.reset();
        s.film_due = scene3d::recorder::film_frame_due(*s.recording, Clock::now());
        // The cursor moves only when a film frame is due and by a step tied to the frame rate, so
        // slow drawing does not turn into jumps in the film.
        if (s.film_due) film_tick(cursor, s.playing, s.speed, s.recording->frame_rate, t_end);
        // Asks for a repaint even when no frame is due, with a short delay, so that the next due
        // time is noticed without user input.
        tarsk::request_repaint(ctx, s.film_due ? 0 : 5);
    } else if (s.playing || s.last_tick) {
        // Also reached after a pause while a tick is still held, which lets replay_tick see that
        // playing has stopped.
        replay_tick(cursor, s.playing, s.last_tick, Clock::now(), s.speed, t_end);
        tarsk::request_repaint(ctx);
    }
}

// Meant to be called in every frame, even with the window closed: results are polled, loads
// cancelled and placement saved on the closed path too.
void show(SplatWindow& s, ImGuiContext* ctx, const Recording& rec, double& cursor,
          const std::array<float, 4>& area, const PickPath& pick) {
    // A recording finishing on its thread reports here, open window or not.
    if (s.record_stop_rx) {
        auto polled = s.record_stop_rx->try_recv();
        if (auto* r = std::get_if<scene3d::recorder::Result>(&polled)) {
            // Success becomes a text prepared in both languages, so it follows a later language
            // change. Failure goes to the error line instead.
            if (*r)
                s.record_info =
                    sys::in_both([&] { return scene3d::recorder::outcome_text(**r, s.record_dropped); });
            else
                s.error = std::move(r->error());
            s.record_stop_rx.reset();
        } else if (std::holds_alternative<sys::jobs::Disconnected>(polled)) {
            // The finishing thread ended without sending a result. Dropping the receiver removes
            // the spinner and enables the record button again.
            s.record_stop_rx.reset();
        } else {
            // Nothing has arrived yet, so another frame is requested to poll again even if the
            // user is idle.
            tarsk::request_repaint(ctx, 100);
        }
    }
    // A recording stopped here is still reported, because the polling above runs before this
    // return in later frames.
    if (!s.open) {
        cancel_loads(s);
        if (s.recording) stop_recording(s);  // no view feeds it any more
        save_georef_if_due(s, Clock::now(), true);
        return;
    }
    // The track first: a model arriving now is placed from its first fix.
    update_track(s.track, rec, s.smoothing_s);
    if (poll_loaders(s)) tarsk::request_repaint(ctx, 150);
    ImGui::SetNextWindowSize(ImVec2(tarsk::pts(720), tarsk::pts(540)), ImGuiCond_FirstUseEver);
    scene3d::limit_window_size(area);
    // The window's close button clears s.open during this call. A false result means the contents
    // are hidden, for instance when collapsed, yet End must still be called to match Begin.
    const bool shown = ImGui::Begin("3D Render###splat_window", &s.open);
    scene3d::keep_window_inside(area);
    if (shown) view_ui(s, ctx, rec, cursor, pick);
    ImGui::End();
    // In the frame where the close button is pressed s.open is already false, so the last argument
    // becomes true, the same value the closed path passes.
    save_georef_if_due(s, Clock::now(), !s.open);
    // A save still waiting needs a later frame to be carried out, so one is requested even without
    // input.
    if (s.georef_save_pending) tarsk::request_repaint(ctx, 500);
}

}  // namespace scene3d::splat_window

// The circuit library window "Circuits" and the window "Recaler la position sur la carte" that
// places a track-frame trace on the map.
#include "app/track/fenetre_circuits.hpp"

#include <fmt/format.h>

#include "app/mod.hpp"
#include "app/regles.hpp"
#include "app/track/carte.hpp"
#include "draw/ui/fenetre_outils.hpp"
#include "imgui.h"
#include "imgui_stdlib.h"
#include "plot_window/editeurs.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"
#include "widgets.hpp"

namespace app::circuits_ui {

using sys::tr;

namespace {

tarsk::Rgba icon_tint() {
    return tarsk::theme::current_palette().colours[20];
}

// The library written after a change; a failure puts the library back and reports it.
bool write_library(App& app, const records::circuits::Library& before) {
    // `before` must be a copy taken ahead of the change, since it is what a failure puts back. The
    // three failures (file not writable, no folder, failed save) all end in `done` and share the
    // handling at the bottom.
    std::expected<void, sys::Bilingual> done;
    // Tested before the path, so that an unreadable file still in place is never overwritten by
    // the library in memory.
    if (!app.circuits_writable) {
        done = std::unexpected(sys::in_both([] {
            return tr(
                "Le fichier circuits.json est illisible et n'a pas pu être mis de côté : il n'est pas "
                "remplacé.",
                "The file circuits.json is unreadable and could not be kept aside: it is not replaced.");
        }));
    } else if (auto path = records::circuits::library_path()) {
        done = records::circuits::save_library(app.circuits, *path);
    } else {
        done = std::unexpected(sys::in_both([] {
            return tr("Pas de dossier personnel : la bibliothèque de circuits ne peut pas être enregistrée.",
                      "No home folder: the circuit library cannot be saved.");
        }));
    }
    if (done) return true;
    // Memory goes back to the earlier state so that the list on screen does not show a change that
    // was not stored.
    app.circuits = before;
    app.set_error(std::move(done.error()));
    return false;
}

// What the user clicked during the drawing, carried out after the window is closed. Removing a
// circuit inside the list's loop would change the vector being walked. Both indices refer to the
// list as drawn in this frame.
struct LibraryRequests {
    std::optional<std::size_t> use, remove;
    bool save = false, add_split = false, clear_splits = false;
};

void library_ui(App& app, std::string& name, LibraryRequests& req) {
    draw::fenetres::text(tr("Bibliothèque", "Library"));
    ImGui::BeginChild("##circuit_list", ImVec2(0, tarsk::pts(200)), false);
    if (app.circuits.circuits.empty())
        draw::fenetres::weak(tr("(aucun circuit enregistré)", "(no circuit saved yet)"));
    for (std::size_t i = 0; i < app.circuits.circuits.size(); ++i) {
        // Every row uses the same button identifiers; the pushed index is what tells one row's
        // buttons from another's.
        ImGui::PushID(static_cast<int>(i));
        if (draw::fenetres::button(tr("Appliquer###circuit_use", "Apply###circuit_use"))) req.use = i;
        ImGui::SameLine();
        if (tarsk::icon_button("trash-2", icon_tint()).clicked) req.remove = i;
        ImGui::SameLine();
        draw::fenetres::text(app.circuits.circuits[i].name);
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::Separator();
    draw::fenetres::text(tr("Enregistrer le circuit courant", "Save the current circuit"));
    ImGui::SetNextItemWidth(tarsk::pts(220));
    ImGui::InputTextWithHint("##circuit_name", tr("nom du circuit", "circuit name"), &name);
    ImGui::SameLine();
    if (tarsk::icon_text_button("save", tr("Enregistrer", "Save")).clicked) req.save = true;
    ImGui::Separator();
    // The format text is chosen by language at run time, so it cannot be checked during
    // compilation and needs fmt::runtime.
    draw::fenetres::text(
        fmt::format(fmt::runtime(tr("Lignes de split actives : {}", "Active split lines: {}")),
                    app.circuit_splits.size()));
    // Read once, so that BeginDisabled and EndDisabled stay paired. The click is tested against it
    // again, and no split is requested without a map whatever the button reports.
    const bool has_map = app.map.has_value();
    if (!has_map) ImGui::BeginDisabled();
    if (tarsk::icon_text_button("pencil-ruler",
                                tr("Ajouter un split (2 clics carte)", "Add a split (2 clicks on map)"))
            .clicked &&
        has_map)
        req.add_split = true;
    if (!has_map) ImGui::EndDisabled();
    ImGui::SameLine();
    if (draw::fenetres::button(tr("Effacer les splits###splits_clear", "Clear splits###splits_clear"),
                               !app.circuit_splits.empty()))
        req.clear_splits = true;
    draw::fenetres::weak(tr("La ligne d'arrivée se trace via Séance → Laps (porte GPS).",
                            "Draw the finish line via Session → Laps (GPS gate)."));
}

// Draws on local copies, then writes them back and carries out the requests in a fixed order.
void library_window(App& app) {
    if (!app.circuits_open) return;
    std::string name = app.circuit_name;
    LibraryRequests req;
    bool open = true;
    ImGui::SetNextWindowSize(ImVec2(tarsk::pts(440), tarsk::pts(420)), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Circuits###circuits", &open, ImGuiWindowFlags_NoCollapse)) {
        library_ui(app, name, req);
        if (draw::fenetres::escape_closes()) open = false;
    }
    // ImGui wants End after every Begin, including one that returned false, so it stands outside
    // the condition.
    ImGui::End();
    // The name goes back before the requests run, because save_current_circuit reads it from the
    // App; otherwise a save would use the previous frame's text.
    app.circuit_name = name;
    // Applying comes before removing because both indices count in the list as drawn: once circuit
    // 1 is gone, index 2 would mean the circuit that was 3.
    if (req.use) app.use_circuit(*req.use);
    if (req.remove) delete_circuit(app, *req.remove);
    if (req.save) save_current_circuit(app);
    if (req.add_split) carte::start_split_placement(app);
    if (req.clear_splits) app.circuit_splits.clear();
    app.circuits_open = open;
}

// Edits the caller's copy of the transform in place. Without the position channels only a note is
// shown and `apply` keeps its value.
void georeference_ui(bool has_pos, bool& apply, GeoTransform& g) {
    if (!has_pos) {
        draw::fenetres::text(tr("Le fichier courant n'a pas de canaux pos_x/pos_y.",
                                "The current file has no pos_x/pos_y channels."));
        return;
    }
    ImGui::PushTextWrapPos(tarsk::pts(420));
    draw::fenetres::text(
        tr("Pose le tracé (repère piste) sur la carte OSM en générant gps_lat/gps_lng. Entrez les "
           "coordonnées approximatives du circuit, puis ajustez rotation et échelle.",
           "Places the (track-frame) trace on the OSM map by generating gps_lat/gps_lng. Enter the "
           "circuit's approximate coordinates, then tune rotation and scale."));
    ImGui::PopTextWrapPos();
    // One line of the table; `value` points into the transform, so a drag changes it directly.
    struct Row {
        const char* label;
        double* value;
        double step, min, max;
    };
    // The scale's lower bound stays above zero: a scale of 0 would put the whole trace on the
    // origin, and a negative one would turn it by 180°.
    const Row rows[] = {
        {tr("Latitude origine (°)", "Origin latitude (°)"), &g.lat0, 0.0005, -90.0, 90.0},
        {tr("Longitude origine (°)", "Origin longitude (°)"), &g.lon0, 0.0005, -180.0, 180.0},
        {"Rotation (°)", &g.rot_deg, 0.5, -360.0, 360.0},
        {tr("Échelle (m/unité)", "Scale (m/unit)"), &g.scale, 0.005, 0.001, 100.0},
    };
    if (ImGui::BeginTable("geo_grid", 2)) {
        for (const Row& r : rows) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            draw::fenetres::text(r.label);
            ImGui::TableNextColumn();
            draw::drag_number(r.label, *r.value, {r.step, r.min, r.max, "", 140});
        }
        ImGui::EndTable();
    }
    ImGui::Separator();
    if (draw::fenetres::button(tr("Appliquer / rafraîchir###georef_apply", "Apply / refresh###georef_apply")))
        apply = true;
}

// Edited values are kept in the App from frame to frame, but the trace itself moves only when the
// button is pressed.
void georeference_window(App& app) {
    if (!app.georef_window_open) return;
    // Both channels are needed, under exactly these names; the placement gives nothing when one is
    // absent.
    const bool has_pos = app.session && recording::data::channel_index_exact(*app.session, "pos_x") &&
                         recording::data::channel_index_exact(*app.session, "pos_y");
    GeoTransform g = app.track_georef;
    bool apply = false, open = true;
    // The part after ### is what ImGui uses as the window's identity, so a change of language
    // alters the title without making it another window.
    if (ImGui::Begin(
            tr("Recaler la position sur la carte###georef", "Georeference position on map###georef"), &open,
            ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize))
        georeference_ui(has_pos, apply, g);
    ImGui::End();
    // Written back before the placement below, which reads its transform from the App and not from
    // this local copy.
    app.track_georef = g;
    app.georef_window_open = open;
    if (apply && has_pos) georeference_track_positions(app);
}

}  // namespace

void georeference_track_positions(App& app) {
    // Both names are checked before anything is stored, so a refusal on the second one does not
    // leave a latitude without its longitude.
    for (const char* name : {"gps_lat", "gps_lng"})
        if (app.session && computed_channel_hidden(*app.session, name)) {
            app.set_error(sys::in_both([&] { return already_in_file_text(name); }));
            return;
        }
    const GeoTransform g = app.track_georef;
    // The lambda calls the overload that takes a Recording. When nothing was changed the function
    // ends here and the map keeps its track.
    if (!app.change_channels([&](Recording& r) { return georeference_track_positions(r, g); })) return;
    // A new map takes the next window id, and the counter moves on only if the map was really
    // built. An existing map is replaced under its own id, so it remains the same window; if the
    // rebuild gives nothing, the old map stays.
    if (!app.map) {
        if (auto m = map::window::display_track_auto(*app.session, app.next_window_id)) {
            app.map = std::move(*m);
            ++app.next_window_id;
        }
    } else if (auto m = map::window::display_track_auto(*app.session, app.map->id)) {
        app.map = std::move(*m);
    }
}

void save_current_circuit(App& app) {
    const std::string name(sys::base::trim(app.circuit_name));
    if (name.empty()) return;
    // The box is what a saved circuit is recognised by, so the save stops before touching the
    // library when there is none.
    const std::optional<std::array<double, 4>> box = app.session ? track_box(*app.session) : std::nullopt;
    if (!box) {
        app.set_error(sys::in_both([] {
            return tr("Pas de trace GPS : recalez d'abord la position sur la carte.",
                      "No GPS track: georeference the position on the map first.");
        }));
        return;
    }
    Circuit c;
    c.name = name;
    c.bbox = *box;
    // Without a gate the circuit is saved with no finish line instead of being refused.
    if (app.lap_config.gate) c.finish = Seg{app.lap_config.gate->a, app.lap_config.gate->b};
    c.splits = app.circuit_splits;
    // A box exists only with a session, so the session can be read here. The transform is stored
    // only for recordings that have pos_x, where it has something to place.
    if (recording::data::channel_index_exact(*app.session, "pos_x")) c.georef = app.track_georef;
    // Copied before the upsert, so that a failed write can undo an added circuit as well as a
    // replaced one.
    const records::circuits::Library before = app.circuits;
    records::circuits::upsert(app.circuits, std::move(c));
    // Success clears an error still on show; after a failure the text set by write_library must
    // stay.
    if (write_library(app, before)) app.error_text.reset();
}

void delete_circuit(App& app, std::size_t i) {
    // An index past the end is ignored, which leaves both the library and its file alone.
    if (i >= app.circuits.circuits.size()) return;
    const records::circuits::Library before = app.circuits;
    app.circuits.circuits.erase(app.circuits.circuits.begin() + static_cast<std::ptrdiff_t>(i));
    // The result is not needed: a failure has already restored the circuit and reported itself.
    write_library(app, before);
}

void circuit_windows(App& app) {
    georeference_window(app);
    library_window(app);
}

}  // namespace app::circuits_ui

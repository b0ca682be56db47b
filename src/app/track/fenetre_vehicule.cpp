// The vehicle profile window "Profil véhicule": the profile's name and figures, edited in place,
// and the command that computes the vehicle-dynamics channels.
#include "app/track/fenetre_vehicule.hpp"

#include "app/mod.hpp"
#include "draw/ui/fenetre_outils.hpp"
#include "imgui.h"
#include "imgui_stdlib.h"
#include "plot_window/editeurs.hpp"
#include "system/lang.hpp"
#include "widgets.hpp"

namespace app::profil_vehicule {

using sys::tr;

void name_row(VehicleConfig& profile) {
    draw::fenetres::text(tr("Nom", "Name"));
    ImGui::SameLine();
    // A width of -1 stretches the field to the window's right edge, and the "##" prefix makes the
    // label an id that shows no text.
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::InputText("##vehicle_name", &profile.name);
}

// The label also serves as the id of the number field, so two rows of one window need different
// labels. The value is edited through the reference.
void drag_row(const char* label, const char* hover_text, double& value, std::string_view suffix, double step,
              double min, double max) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    draw::fenetres::text(label);
    // The cursor returns to the label's start and a fixed 190 by 18 point item is laid over it, so
    // SameLine puts the number field at the same x on each row, whatever the label's length.
    ImGui::SetCursorScreenPos(pos);
    ImGui::Dummy(ImVec2(tarsk::pts(190), tarsk::pts(18)));
    ImGui::SameLine();
    draw::drag_number(label, value, {step, min, max, suffix, 120});
    // The null test comes before the read of the first character; rows without hover text carry an
    // empty string.
    if (hover_text && *hover_text) draw::fenetres::hover(hover_text);
}

void vehicle_profile_ui(VehicleConfig& profile, bool& compute, bool has_session) {
    name_row(profile);
    ImGui::Separator();
    for (const ProfileRow& r : profile_rows())
        drag_row(r.label(), r.hover(), profile.*(r.field), r.suffix, r.step, r.min, r.max);
    ImGui::Separator();
    draw::fenetres::weak(
        tr("Canaux créés : grip_use (%), load_fl/fr/rl/rr (kg), load_front (%), et dbeta_dt (°/s) si un "
           "lacet est mesuré. Modèle quasi statique (sans suspension ni aéro) : à lire en comparaison, "
           "pas en absolu.",
           "Channels created: grip_use (%), load_fl/fr/rl/rr (kg), load_front (%), and dbeta_dt (°/s) "
           "when a yaw rate is available. Quasi-static model (no suspension, no aero): read it "
           "comparatively, not absolutely."));
    ImGui::Dummy(ImVec2(0, tarsk::pts(4)));
    // Nothing to compute on without a recording: the button waits for one.
    ImGui::BeginDisabled(!has_session);
    // The flag is raised on a click but not lowered here, so the caller must pass it in as false.
    if (tarsk::icon_text_button("sigma", tr("Calculer les canaux", "Compute the channels")).clicked)
        compute = true;
    ImGui::EndDisabled();
    if (!has_session) draw::fenetres::weak(tr("Aucun enregistrement ouvert.", "No recording open."));
}

void vehicle_window(App& app) {
    if (!app.vehicle_profile_open) return;
    bool open = true, compute = false;
    ImGui::SetNextWindowSize(ImVec2(tarsk::pts(360), tarsk::pts(420)), ImGuiCond_FirstUseEver);
    // ImGui takes the id from "###" onwards, so both titles name one window and its saved position
    // survives a change of language.
    if (ImGui::Begin(tr("Profil véhicule###vehicle_profile", "Vehicle profile###vehicle_profile"), &open,
                     ImGuiWindowFlags_NoResize)) {
        vehicle_profile_ui(app.vehicle, compute, app.session.has_value());
        if (draw::fenetres::escape_closes()) open = false;
    }
    // End is needed even when Begin returns false, as for a collapsed window, so it stays outside
    // the if.
    ImGui::End();
    app.vehicle_profile_open = open;
    // The channels are added once the window is finished, not in the middle of its drawing.
    if (compute) app.add_vehicle_dynamics_channels();
}

}  // namespace app::profil_vehicule

/*
 * Draws the fusion wizard as a side bar in ImGui and edits the FusionConfig in place. show_dock
 * runs the frame in a fixed order: step tabs, status of the run, body of the current step, then
 * Back and Next. A change travels upward as a bool from a row through its section and step, joined
 * with |=, which unlike || still draws the widgets that follow a change. Nothing is computed here:
 * the caller learns from the result of show_dock that a run is due. PanelState carries the open
 * flag and the step from one frame to the next.
 */
#include "fusion/ui/dock.hpp"

#include <string>

#include "drag_value.hpp"
#include "draw/ui/fields.hpp"
#include "draw/ui/icon_buttons.hpp"
#include "icons.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace fusion::window {

namespace {

using sys::tr;

// Read from the current palette at each call instead of being kept, so buttons drawn after a
// palette switch take the new colour.
tarsk::Rgba soft_tint() {
    return tarsk::theme::current_palette().colours[20];
}

// A wrap position of 0 wraps at the right edge of the window's content, so long notes follow the
// panel's width. The push and pop must stay paired, or the wrapping would leak into the widgets
// drawn next.
void small_weak(const char* text) {
    ImGui::PushTextWrapPos(0.0f);
    tarsk::note_label(text);
    ImGui::PopTextWrapPos();
}

// The hover test applies to the last item submitted, so it must directly follow the checkbox. A
// null hover gives a row without a tooltip.
bool check_row(const char* label, bool& value, const char* hover) {
    const bool changed = ImGui::Checkbox(label, &value);
    if (hover && ImGui::IsItemHovered()) tarsk::tooltip_text(hover);
    return changed;
}

// A drag field through the program's number text; true when the change counts.
bool drag(const char* id, double& value, tarsk::DragValue how) {
    // Only the committed flag is passed on. Callers turn a true into a new fusion run, so this is
    // what decides when a drag costs a computation.
    return tarsk::localized_drag_value(id, value, how).committed;
}

// Returns true in the frame where the close button is clicked; the panel's state is left to
// show_dock, which finishes drawing the frame before it closes.
bool wizard_header() {
    tarsk::section_heading(tr("Σ  Fusion GNSS/INS", "Σ  GNSS/INS fusion"));
    ImGui::SameLine();
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Starts the button one frame height before the right end of the content, on the title's line.
    // This reserves a square about as wide as a standard widget is high.
    ImGui::SetCursorPosX(right - ImGui::GetFrameHeight());
    const bool close = draw::close_button().clicked;
    if (ImGui::IsItemHovered()) tarsk::tooltip_text(tr("Fermer", "Close"));
    return close;
}

// Writes the clicked tab straight into step, so any step can be reached from any other without
// passing through the ones between. As the body is drawn later in the same frame, a click here
// shows the new step at once.
void wizard_steps(std::uint8_t& step) {
    const char* names[3] = {tr("1 · Entrées", "1 · Inputs"), tr("2 · Bruits", "2 · Noise"),
                            tr("3 · Aperçu", "3 · Preview")};
    for (std::uint8_t i = 0; i < 3; ++i) {
        if (i) ImGui::SameLine();
        ImGui::PushID(i);
        // A Selectable with zero width would stretch over the rest of the line and leave no room
        // for the next tab. The width is therefore that of the text, while the zero height keeps
        // the label's own height.
        const ImVec2 size(ImGui::CalcTextSize(names[i]).x, 0);
        if (ImGui::Selectable(names[i], step == i, 0, size)) step = i;
        ImGui::PopID();
    }
}

// Only describes a button and draws nothing. The same description is used to draw Next and to
// measure it in nav_height, so the font and text given here also decide how much room the body
// leaves.
tarsk::FramedButton nav_button(const char* salt, std::optional<std::string_view> icon, const char* text) {
    return {salt, icon, text, {tarsk::fonts::PROPORTIONAL, 13.0f}, soft_tint()};
}

// Keeps step within 0 to 2 by hiding the button that would leave that range: no Back on 0, where
// the unsigned decrement would wrap to 255, and no Next on 2. The body has already been drawn by
// then, so a click here shows its step in the next frame.
void wizard_nav(std::uint8_t& step) {
    if (step != 0) {
        if (tarsk::framed_button(nav_button("fusion_back", "chevron-left", tr("Précédent", "Back"))).clicked)
            --step;
        ImGui::SameLine();
    }
    // Tested after Back may have lowered step: going from 2 to 1 makes Next appear in the same
    // frame.
    if (step <= 1 &&
        tarsk::framed_button(nav_button("fusion_next", std::nullopt, tr("Suivant ▶", "Next ▶"))).clicked)
        ++step;
}

// What the body leaves below itself: the separator's spacing and the row of buttons, so the
// panel itself never scrolls.
float nav_height() {
    // Measured on Next because that button is part of the row on the first two steps; the height
    // on the last step is assumed to be the same.
    const float row =
        tarsk::framed_button_size(nav_button("fusion_next", std::nullopt, tr("Suivant ▶", "Next ▶"))).y;
    // One spacing lies above the separator and one below it. With a spacing of 8 and a button 24
    // high, the body leaves 2 * 8 + 24 = 40 pixels.
    return 2 * ImGui::GetStyle().ItemSpacing.y + row;
}

// The run in progress, or what the last one gave; after a fused position, where the map takes it
// (its automatic choice stays on the receiver's pair).
void run_line(const PanelState& state, const Recording& rec) {
    const tarsk::Palette& p = tarsk::theme::current_palette();
    // A run in progress takes precedence over the previous outcome, which stays hidden until
    // running is false again.
    const char* text = state.running ? tr("Calcul de la fusion en cours…", "Computing the fusion…")
                                     : state.outcome.now().c_str();
    // With no run and an empty outcome nothing is drawn, not even the closing separator, so the
    // body moves up by that much.
    if (!*text) return;
    const tarsk::Slot slot = state.running
                                 ? tarsk::Slot::text_secondary
                                 : (state.outcome_warning ? tarsk::Slot::error : tarsk::Slot::success);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(tarsk::to_imgui(p[slot])));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    // Both channels must exist under these exact names; a latitude alone would give the map no
    // track to pick.
    const bool fused_position = recording::data::channel_index_exact(rec, "fused_lat") &&
                                recording::data::channel_index_exact(rec, "fused_lon");
    // The hint is held back during a run and after a warning, even if fused channels from an
    // earlier run are still in the recording.
    if (!state.running && !state.outcome_warning && fused_position)
        small_weak(tr(
            "Sur la carte, le choix automatique garde la trace du GPS : la trace fusionnée se choisit par le "
            "bouton de réglages de la carte, Latitude fused_lat et Longitude fused_lon.",
            "On the map, the automatic choice keeps the GPS track: pick the fused track with the map's "
            "settings button, Latitude fused_lat and Longitude fused_lon."));
    ImGui::Separator();
}

// The default mode reads only its own section: what the generic noise settings do not reach.
bool generic_noise_unused(FusionMode mode) {
    return mode == FusionMode::MonoAntenna;
}

const char* unused_note() {
    return tr(
        "Le mode Dérive / roulis / tangage (RTS) ne lit que la section « Mono-antenne (RTS) » : ces "
        "préréglages "
        "et les bruits GNSS/IMU ci-dessous ne le changent pas.",
        "The Sideslip / roll / pitch (RTS) mode reads only the “Mono-antenna (RTS)” section: these presets "
        "and "
        "the GNSS/IMU noise below do not change it.");
}

// Draws the mode, the input table and the lever arm whatever the mode is. Each part is called even
// when an earlier one has changed, because |= evaluates its right side; with || the rest of the
// step would vanish for that frame.
bool inputs_step(FusionConfig& cfg, const Recording& rec) {
    bool changed = false;
    tarsk::strong_label(tr("Mode :", "Mode:"));
    ImGui::SameLine();
    changed |= mode_combo(cfg.mode);
    small_weak(
        tr("Voir fusions.md pour le détail de chaque mode.", "See fusions.md for details on each mode."));
    ImGui::Separator();
    small_weak(
        tr("Entrées : canal × coefficient (→ unités SI ; signe = signe du coeff.). Corps = avant/droite/bas "
           "(FRD), navigation = nord/est/bas (NED). Par défaut : IMU externe (bno_*) en priorité, sinon "
           "intégrée (qmi_*) ; accéléro g→m/s², gyro °/s→rad/s. Pas de magnétomètre (firmware Quarn).",
           "Inputs: channel × coefficient (→ SI units; sign = coeff. sign). Body = forward/right/down (FRD), "
           "navigation = north/east/down (NED). Defaults: external IMU (bno_*) first, else built-in (qmi_*); "
           "accel g→m/s², gyro °/s→rad/s. No magnetometer (Quarn firmware)."));
    changed |= input_rows(cfg, rec);
    ImGui::Separator();
    ImGui::TextUnformatted(
        tr("Bras de levier antenne GNSS (corps FRD, m)", "GNSS antenna lever arm (FRD body, m)"));
    changed |= lever_row(cfg.lever);
    return changed;
}

// A folded header skips the body and reports no change, so the values inside keep their settings
// while hidden. The body runs before this returns, which is why the callers' lambdas can capture
// cfg by reference. The header pushes no ID of its own, so labels used as IDs must differ between
// sections too.
template <class F>
bool section(const char* title, F&& body) {
    if (!ImGui::CollapsingHeader(title)) return false;
    return body();
}

// Presets come first, then the foldable sections. When the mode ignores the generic noise, only
// the preset buttons are disabled; the sections stay editable, and an edit there still counts as a
// change and asks for a run.
bool noise_step(FusionConfig& cfg) {
    tarsk::strong_label(tr("Préréglage", "Preset"));
    // Taken once, before the buttons can touch cfg, so that the greyed state and the note below
    // agree within the frame.
    const bool unused = generic_noise_unused(cfg.mode);
    ImGui::BeginDisabled(unused);
    bool changed = preset_buttons(cfg);
    ImGui::EndDisabled();
    if (unused) small_weak(unused_note());
    ImGui::Separator();
    changed |= section(tr("Bruits GNSS", "GNSS noise"), [&] { return gnss_noise_section(cfg); });
    changed |= section(tr("Bruits IMU", "IMU noise"), [&] { return imu_noise_section(cfg); });
    changed |= section(tr("Filtrage IMU (avant fusion)", "IMU filtering (before fusion)"),
                       [&] { return prefilter_section(cfg); });
    changed |= section(tr("Véhicule (modes orientation)", "Vehicle (orientation modes)"),
                       [&] { return vehicle_section(cfg); });
    changed |=
        section(tr("Mono-antenne (RTS)", "Mono-antenna (RTS)"), [&] { return mono_section(cfg.mono); });
    changed |= section(tr("Initialisation", "Initialization"), [&] { return init_section(cfg); });
    return changed;
}

// Takes the settings as const: unlike the other two steps, the result is not a change but a click
// on the compute button.
bool preview_step(const FusionConfig& cfg) {
    tarsk::strong_label(tr("Aperçu", "Preview"));
    ImGui::TextUnformatted(preview_mode_line(cfg.mode).c_str());
    const std::string sigma = preview_sigma_line(cfg);
    const bool unused = generic_noise_unused(cfg.mode);
    // The sigma line stays visible in a mode that does not read it, but in the weak colour and
    // with a note that says where that mode finds its values.
    tarsk::text_in(tarsk::fonts::mono_medium(12.0f),
                   tarsk::theme::current_palette()[unused ? tarsk::Slot::text_weak : tarsk::Slot::text],
                   sigma);
    if (unused)
        small_weak(tr("(non lu par ce mode : il prend ses σ dans la section « Mono-antenne (RTS) »)",
                      "(not read by this mode: it takes its σ from the “Mono-antenna (RTS)” section)"));
    ImGui::Separator();
    small_weak(preview_output_note(cfg.mode));
    const bool compute = tarsk::framed_button({"fusion_compute",
                                               "rotate-cw",
                                               tr("Calculer la fusion", "Compute fusion"),
                                               {tarsk::fonts::PROPORTIONAL, 13.0f},
                                               soft_tint()})
                             .clicked;
    // Refers to the compute button just drawn, so no other item may be inserted between the two.
    if (ImGui::IsItemHovered())
        tarsk::tooltip_text(
            tr("Lance le calcul et injecte les canaux fused_* (visibles ensuite dans le panneau Canaux, "
               "la carte et les tracés).",
               "Runs the computation and injects the fused_* channels (then visible in the channel "
               "panel, map and plots)."));
    return compute;
}

}  // namespace

// Picking the mode already in force closes the list but returns false, so it does not start a
// needless run.
bool mode_combo(FusionMode& mode) {
    bool changed = false;
    if (ImGui::BeginCombo("##fusion_mode", mode_name(mode))) {
        for (FusionMode m : mode_order)
            if (ImGui::Selectable(mode_name(m), m == mode)) {
                // The comparison must come before the assignment; after it, m and mode would be
                // equal and the change would go unnoticed.
                changed = m != mode;
                mode = m;
            }
        ImGui::EndCombo();
    }
    return changed;
}

// Draws one line of the three-column table: label, channel, coefficient. It must be called between
// BeginTable and EndTable, as input_rows does.
bool input_row(const char* label, InputRef& ref, const Recording& rec) {
    bool changed = false;
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(label);
    ImGui::TableNextColumn();
    // The widgets carry the same IDs on each row, so the label is what tells the rows apart. Two
    // rows with one label would share their popup and drag state.
    ImGui::PushID(label);
    ImGui::SetNextItemWidth(-FLT_MIN);
    // A copy, so the shown text does not depend on ref.channel, which the list below may reset or
    // replace.
    const std::string shown = ref.channel ? *ref.channel : "—";
    if (ImGui::BeginCombo("##channel", shown.c_str())) {
        // Choosing the dash clears the input. It reports a change even if the input was already
        // empty.
        if (ImGui::Selectable("—", !ref.channel)) {
            ref.channel.reset();
            changed = true;
        }
        // A name that this recording lacks gives no current entry, yet the name itself is kept and
        // still shown. The setting thus survives a recording without that channel.
        const std::optional<std::size_t> current =
            ref.channel ? recording::data::channel_index_exact(rec, *ref.channel) : std::nullopt;
        if (const auto picked = draw::channel_picker(rec, current)) {
            // The picker returns an index into rec.channels, but the name is what gets stored,
            // since an index would point to another channel in a recording with a different list.
            ref.channel = rec.channels[*picked].name;
            changed = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndCombo();
    }
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(-FLT_MIN);
    // No bounds are set here because the sign matters: a negative coefficient turns the axis
    // around, for example -1 for a sensor mounted the other way.
    changed |= drag("##mult", ref.mult, {.speed = 0.0001, .prefix = "× "});
    ImGui::PopID();
    return changed;
}

// Rows and their order come from input_table, whose entries hold a pointer to the FusionConfig
// member they edit. A new input therefore needs an entry there and no code here. EndTable is only
// called when BeginTable returned true, as ImGui requires.
bool input_rows(FusionConfig& cfg, const Recording& rec) {
    bool changed = false;
    if (ImGui::BeginTable("fusion_inputs", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
        // Fixed weights: the first frame needs no measured content to size the columns.
        ImGui::TableSetupColumn("##label", ImGuiTableColumnFlags_WidthStretch, 1.3f);
        // The weights are shares of the whole 1.3 + 1.4 + 1.0 = 3.7. In 370 pixels the columns get
        // about 130, 140 and 100, less the padding.
        ImGui::TableSetupColumn("##channel", ImGuiTableColumnFlags_WidthStretch, 1.4f);
        ImGui::TableSetupColumn("##mult", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        for (const InputRow& row : input_table) changed |= input_row(tr(row.fr, row.en), cfg.*row.field, rec);
        ImGui::EndTable();
    }
    return changed;
}

// The three values are forward, right and down in that order, matching the body axes named in the
// heading above the row.
bool lever_row(std::array<double, 3>& lever) {
    const char* prefixes[3] = {tr("av ", "fwd "), tr("dr ", "right "), tr("bas ", "down ")};
    const char* ids[3] = {"##lever_x", "##lever_y", "##lever_z"};
    bool changed = false;
    // Three fields and two gaps fill the line: 316 pixels with a spacing of 8 give (316 - 16) / 3
    // = 100 for each field.
    const float w = (ImGui::GetContentRegionAvail().x - 2 * ImGui::GetStyle().ItemSpacing.x) / 3;
    for (int i = 0; i < 3; ++i) {
        if (i) ImGui::SameLine();
        ImGui::SetNextItemWidth(w);
        changed |= drag(ids[i], lever[static_cast<std::size_t>(i)], {.speed = 0.01, .prefix = prefixes[i]});
    }
    return changed;
}

// Flows the buttons over as many lines as the panel's width needs. A click counts as a change even
// if the preset's values were already set.
bool preset_buttons(FusionConfig& cfg) {
    bool changed = false;
    const float right = ImGui::GetWindowContentRegionMax().x;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const char* label = preset_label(presets[i]);
        if (i > 0) {
            // Predicts where the next button would end. The previous item's edge is in screen
            // coordinates while right is relative to the window, hence the subtraction of the
            // window position. With an edge at 200, a spacing of 8, a label of 60 and a padding of
            // 4 on both sides, the end is 276: it stays on the line if right is 300 and wraps if
            // it is 270.
            const float next = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x +
                               ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x;
            if (next - ImGui::GetWindowPos().x < right) ImGui::SameLine();
        }
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Button(label)) {
            apply_preset(cfg, presets[i]);
            changed = true;
        }
        ImGui::PopID();
    }
    return changed;
}

namespace {
// A drag field with its label to the right.
bool labelled_drag(double& value, const char* label, const tarsk::DragValue& how) {
    // The drag field is always "##v", so the label provides its identity. Labels must be unique
    // among the fields visible in the same window, otherwise two fields would react together.
    ImGui::PushID(label);
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 7);
    const bool changed = drag("##v", value, how);
    ImGui::PopID();
    ImGui::SameLine();
    ImGui::TextUnformatted(label);
    return changed;
}
}  // namespace

// The common row for standard deviations, time constants and thresholds. Its lower bound is 0, so
// a quantity that may be negative needs another row.
bool number_row(double& value, const char* label) {
    return labelled_drag(value, label, {.speed = 0.0005, .min = 0.0, .max = 1e9});
}

// Has its own row because seconds call for a coarser drag speed than number_row and a short range,
// 0 to 30.
bool relax_time_row(double& seconds) {
    return labelled_drag(seconds, tr("temps de relaxation ligne droite ★", "straight-line relaxation time ★"),
                         {.speed = 0.05, .min = 0.0, .max = 30.0, .suffix = " s"});
}

// Draws the filter's kind and, unless it is None, its single parameter on the same line.
bool filter_row(const char* label, dsp::Filter& f) {
    using K = dsp::Filter::Kind;
    bool changed = false;
    ImGui::TextUnformatted(label);
    ImGui::SameLine();
    ImGui::PushID(label);
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 8);
    if (ImGui::BeginCombo("##kind", filter_kind_name(f.kind))) {
        for (K k : {K::None, K::LowPass, K::MovingAverage})
            if (ImGui::Selectable(filter_kind_name(k), f.kind == k)) changed |= choose_filter_kind(f, k);
        ImGui::EndCombo();
    }
    if (f.kind != K::None) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(ImGui::GetFontSize() * 6);
        // f.param has two meanings: a frequency in Hz for LowPass and a duration in ms for
        // MovingAverage. Unit, range and speed must follow the kind, as 50 means 50 Hz in one case
        // and 50 ms in the other.
        const tarsk::DragValue how =
            f.kind == K::LowPass
                ? tarsk::DragValue{.speed = 0.1, .min = 0.01, .max = 1000.0, .suffix = " Hz"}
                : tarsk::DragValue{.speed = 1.0, .min = 1.0, .max = 60000.0, .suffix = " ms"};
        changed |= drag("##param", f.param, how);
    }
    ImGui::PopID();
    return changed;
}

bool gnss_noise_section(FusionConfig& c) {
    bool ch = check_row(
        tr("GPS exact (recale la position sur la mesure)", "Exact GPS (snap position to measurement)"),
        c.gps_exact,
        tr("Mode Mono-antenne : considère la position GPS comme exacte → la trajectoire se recale "
           "fortement sur la mesure (σ position serré). Sur un GPS précis (PPK) elle colle à la mesure ; "
           "sur un GPS bruité, le gating évite de chasser le bruit. (Le mode Navigation reste piloté par "
           "σ position.)",
           "Mono-antenna mode: treats GPS position as exact → the trajectory snaps strongly onto the "
           "measurement (tight position σ). On precise GPS (PPK) it hugs the measurement; on noisy GPS "
           "the gating avoids chasing noise. (Navigation mode stays driven by its position σ.)"));
    ch |= number_row(c.gnss_horiz_std, tr("σ position horizontale (m)", "σ horizontal position (m)"));
    ch |= number_row(c.gnss_vert_std, tr("σ position verticale (m)", "σ vertical position (m)"));
    ch |=
        number_row(c.gnss_vel_std, tr("σ vitesse GNSS (m/s, 0 = désactivé)", "σ GNSS speed (m/s, 0 = off)"));
    return ch;
}

// Each bias and the scale factor take a pair of rows, a σ for the size and a τ in seconds for the
// time constant. The units in the labels also keep these IDs distinct from the similar rows in
// mono_section.
bool imu_noise_section(FusionConfig& c) {
    bool ch = number_row(c.gyro_noise, tr("σ gyro (rad/s)", "σ gyro (rad/s)"));
    ch |= number_row(c.accel_noise, tr("σ accéléro (m/s²)", "σ accel (m/s²)"));
    ch |= number_row(c.gyro_bias_std, tr("σ biais gyro (rad/s)", "σ gyro bias (rad/s)"));
    ch |= number_row(c.gyro_bias_tau, tr("τ biais gyro (s)", "τ gyro bias (s)"));
    ch |= number_row(c.accel_bias_std, tr("σ biais accéléro (m/s²)", "σ accel bias (m/s²)"));
    ch |= number_row(c.accel_bias_tau, tr("τ biais accéléro (s)", "τ accel bias (s)"));
    ch |= number_row(c.scale_std, tr("σ facteur d'échelle", "σ scale factor"));
    ch |= number_row(c.scale_tau, tr("τ facteur d'échelle (s)", "τ scale factor (s)"));
    return ch;
}

bool prefilter_section(FusionConfig& c) {
    small_weak(tr("Lisse le signal capteur (bruit/vibrations) avant le filtre de Kalman.",
                  "Smooths the sensor signal (noise/vibration) before the Kalman filter."));
    bool ch = filter_row(tr("Accéléromètre", "Accelerometer"), c.accel_filter);
    ch |= filter_row(tr("Gyroscope", "Gyroscope"), c.gyro_filter);
    return ch;
}

bool vehicle_section(FusionConfig& c) {
    bool ch = check_row(
        tr("Compenser l'accélération du véhicule (anti-roulis en virage)",
           "Compensate vehicle acceleration (anti-roll in corners)"),
        c.comp_kinematic,
        tr("Retire l'accélération latérale/longitudinale (vitesse GPS × taux de lacet) avant d'utiliser "
           "l'accéléro comme verticale.",
           "Removes lateral/longitudinal acceleration (GPS speed × yaw rate) before using the "
           "accelerometer as vertical."));
    // Given as a fraction of g, unlike the thresholds in mono_section, which are in m/s²: 0.1 here
    // is about 0.98 m/s².
    ch |= number_row(c.accel_gate, tr("porte accéléro (fraction de g)", "accel gate (fraction of g)"));
    return ch;
}

// Edits only MonoConfig, the part of the settings that the mono-antenna mode reads. The generic
// GNSS and IMU rows have counterparts here with separate values, so changing one does not move the
// other.
bool mono_section(MonoConfig& m) {
    small_weak(tr(
        "Post-traitement (passe avant + lisseur RTS). Bras de levier ci-dessus. Le dérapage β vient de la "
        "NHC "
        "latérale modulée par l'accélération latérale mesurée.",
        "Post-processing (forward pass + RTS smoother). Lever arm above. Sideslip β comes from the lateral "
        "NHC gated by measured lateral acceleration."));
    bool ch = number_row(m.nhc_lat_accel_gate,
                         tr("seuil relâche NHC latérale (m/s²) ★", "lateral NHC relax gate (m/s²) ★"));
    ch |= number_row(m.nhc_lat_inflate,
                     tr("inflation variance NHC virage", "NHC variance inflation in corners"));
    ImGui::Separator();
    ch |= check_row(
        tr("Recalage ligne droite (roll→0, yaw→cap GPS)", "Straight-line recal (roll→0, yaw→GPS course)"),
        m.straight_recal,
        tr("En ligne droite (accél. latérale faible), corrige le roulis vers 0 et le cap vers la route GPS. "
           "Gaté sur l'accél. latérale mesurée : β reste libre en virage.",
           "When straight (low lateral accel), pulls roll to 0 and heading to GPS course. Gated on measured "
           "lateral accel: β stays free in corners."));
    // This gate and the speed below are the two conditions offered for the straight-line
    // correction: low lateral acceleration, and enough speed for the GPS course to be reliable.
    ch |= number_row(m.straight_lat_gate, tr("seuil ligne droite (m/s²)", "straight-line gate (m/s²)"));
    ch |= number_row(m.straight_speed,
                     tr("vitesse mini cap fiable (m/s)", "min speed for reliable course (m/s)"));
    ch |= relax_time_row(m.straight_relax_s);
    small_weak(tr("Ligne droite à tenir avant que β et le roulis ne retombent à 0.",
                  "Straight running to hold before β and roll relax to 0."));
    // These two are stored in degrees, while the gyro rows further down are in radians.
    ch |= number_row(m.sigma_straight_yaw_deg, tr("σ recalage cap (°)", "σ heading recal (°)"));
    ch |= number_row(m.sigma_straight_roll_deg, tr("σ recalage roulis (°)", "σ roll recal (°)"));
    ImGui::Separator();
    ch |= check_row(
        tr("Roulis = intégration gyro seule", "Roll = gyro integration only"), m.roll_gyro_only,
        tr("fused_roll calculé par intégration pure du gyroscope (axe avant, dé-biaisé), sans recalage par "
           "le filtre. Capture la dynamique de roulis caisse ; peut dériver lentement."
           "\nCoût : sans recalage, l'erreur de roulis croît avec le temps — 0,2 à 5° (RMS) sur des trajets "
           "simulés là où le roulis du filtre reste entre 0,05 et 0,2°, et une dizaine de degrés contre "
           "moins de 1° avec une centrale désalignée de 2–3°. Décocher pour le roulis du filtre.",
           "fused_roll from pure gyro integration (forward axis, de-biased), not corrected by the filter. "
           "Captures body-roll dynamics; may slowly drift."
           "\nCost: without the filter's correction the roll error grows with time — 0.2 to 5° (RMS) on "
           "simulated drives where the filter's roll stays within 0.05 to 0.2°, and about ten degrees "
           "against under 1° with an IMU mounted 2–3° off. Untick for the filter's roll."));
    ImGui::Separator();
    ch |= number_row(m.sigma_pos_h, tr("σ position GPS horizontale (m)", "σ GPS position horizontal (m)"));
    ch |= number_row(m.sigma_pos_v, tr("σ position GPS verticale (m)", "σ GPS position vertical (m)"));
    ch |= number_row(m.sigma_vel_h, tr("σ vitesse GPS horizontale (m/s)", "σ GPS velocity horizontal (m/s)"));
    ImGui::Separator();
    ch |= number_row(m.sigma_nhc_lat, tr("σ NHC latérale (m/s)", "σ NHC lateral (m/s)"));
    ch |= number_row(m.sigma_nhc_vert, tr("σ NHC verticale (m/s)", "σ NHC vertical (m/s)"));
    ch |= number_row(m.sigma_zupt, tr("σ ZUPT (m/s)", "σ ZUPT (m/s)"));
    ch |= number_row(m.zupt_speed, tr("seuil arrêt ZUPT (m/s)", "ZUPT speed (m/s)"));
    ImGui::Separator();
    // Noise densities per √Hz, and per √s for the biases below, not the plain deviations of
    // imu_noise_section. Numbers cannot be copied from one section to the other.
    ch |= number_row(m.sigma_acc, tr("σ accéléro (m/s²/√Hz)", "σ accel (m/s²/√Hz)"));
    ch |= number_row(m.sigma_gyro, tr("σ gyro (rad/s/√Hz)", "σ gyro (rad/s/√Hz)"));
    ch |= number_row(m.sigma_acc_bias, tr("σ biais accéléro (m/s²/√s)", "σ accel bias (m/s²/√s)"));
    ch |= number_row(m.sigma_gyro_bias, tr("σ biais gyro (rad/s/√s)", "σ gyro bias (rad/s/√s)"));
    ch |= number_row(m.gate_chi2, tr("seuil rejet χ²/d.o.f.", "χ²/d.o.f. reject gate"));
    return ch;
}

bool init_section(FusionConfig& c) {
    return number_row(c.init_speed_gate,
                      tr("seuil vitesse cap initial (m/s)", "initial heading speed gate (m/s)"));
}

// Returns false without drawing anything while the panel is closed. Otherwise the step is worked
// on as a local copy and written back at the end, so tabs and buttons both act on one value during
// the frame.
bool show_dock(PanelState& state, const Recording& rec, FusionConfig& cfg) {
    if (!state.open) return false;
    // Brings a stored step into the wizard's range before the tabs, the body and the unsigned
    // arithmetic of wizard_nav rely on it.
    std::uint8_t step = clamp_step(state.step);
    bool changed = false, compute = false, close = false;
    const tarsk::Palette& p = tarsk::theme::current_palette();
    // Background and padding are read when the window begins, so they are pushed before it and
    // popped right after. Popping later would pass the padding on to windows opened inside, such
    // as popups.
    ImGui::PushStyleColor(ImGuiCol_WindowBg,
                          ImGui::ColorConvertU32ToFloat4(tarsk::to_imgui(p[tarsk::Slot::panel_bg])));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(tarsk::pts(10), tarsk::pts(8)));
    // The side bar takes its width from the main viewport's work area, so windows laid out in that
    // area make room for it instead of being covered.
    const bool shown = ImGui::BeginViewportSideBar(
        "fusion_dock", ImGui::GetMainViewport(), ImGuiDir_Right, tarsk::pts(state.width),
        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    if (shown) {
        ImGui::Dummy(ImVec2(0, tarsk::pts(4)));
        close = wizard_header();
        ImGui::Separator();
        wizard_steps(step);
        ImGui::Separator();
        // Drawn outside the scrolling child, so the status stays in sight however far the body is
        // scrolled.
        run_line(state, rec);
        // A negative height means "up to this distance from the bottom", which leaves the room for
        // the separator and the buttons. EndChild is called whatever BeginChild returns, as ImGui
        // demands.
        if (ImGui::BeginChild("##fusion_body", ImVec2(0, -nav_height()))) {
            switch (step) {
                case 0:
                    changed = inputs_step(cfg, rec);
                    break;
                case 1:
                    changed = noise_step(cfg);
                    break;
                default:
                    compute = preview_step(cfg);
                    break;
            }
        }
        ImGui::EndChild();
        ImGui::Separator();
        wizard_nav(step);
        draw::side_panel_resize_edge("##fusion_resize", false, state.width, 96.0f);
    }
    // Like EndChild, needed even when the window reported that nothing is shown.
    ImGui::End();
    state.step = step;
    // Closing takes effect from the next frame; a change made in this one is still returned.
    if (close) state.open = false;
    return compute || changed;
}

}  // namespace fusion::window

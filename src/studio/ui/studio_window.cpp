/*
 * Draws the studio window with ImGui: the settings panel, a draggable splitter, the picture with
 * its overlays, and the export bar below. Each frame reads StudioState and edits are written
 * straight back to it, so the panel, the canvas and the export bar agree through that state. The
 * panel is drawn before the canvas, so an edit in it shows in the picture of the same frame.
 * Export and cancel are only signalled from here, by a flag in the state and one in the running
 * task; the work happens elsewhere.
 */
#include "studio/ui/studio_window.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "analysis/laps.hpp"
#include "drag_value.hpp"
#include "draw/ui/fenetre_outils.hpp"
#include "draw/ui/fields.hpp"
#include "draw/ui/painted_text_ui.hpp"
#include "fonts.hpp"
#include "imgui.h"
#include "imgui_stdlib.h"
#include "paint.hpp"
#include "studio/canvas.hpp"
#include "studio/overlay.hpp"
#include "studio/ui/imgui_painter.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace studio::ui {

using namespace studio;
using sys::tr;
using tarsk::pts;
namespace fen = draw::fenetres;

namespace {

tarsk::Rgba body() {
    return tarsk::paint::body_text_colour();
}

// A selectable row showing any text under a fixed id.
bool selectable_text(int id, std::string_view text, bool selected) {
    ImGui::PushID(id);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, pts(40)), ImGui::GetTextLineHeight());
    const bool clicked = ImGui::Selectable("##row", selected, 0, size);
    tarsk::paint::record_text(text, body(), pos);
    ImGui::GetWindowDrawList()->AddText(pos, ImGui::GetColorU32(ImGuiCol_Text), text.data(),
                                        text.data() + text.size());
    ImGui::PopID();
    return clicked;
}

// The width of a button showing the label's visible part.
float button_width(const char* label) {
    const std::string_view t = fen::visible_part(label);
    return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// Before an item `width` points wide that follows another in a wrapping row: stays on the row
// when it fits.
void wrap_after_previous(float width) {
    // The previous item's rectangle is read here, so the call must come right after that item.
    // ImGui starts a new line by default, and SameLine undoes that: with the right edge at 300,
    // the last item ending at 180 and a spacing of 8, a width of 100 stays on the row (288) and
    // 120 goes below (308).
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    if (ImGui::GetItemRectMax().x + spacing + width <= right) ImGui::SameLine();
}

// A radio button whose text wraps beside it when the panel is too narrow for it; clicking the
// text chooses it too.
bool radio(const char* label, bool active, bool enabled = true) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const std::string_view text = fen::visible_part(label);
    const float text_x = ImGui::GetFrameHeight() + st.ItemInnerSpacing.x;
    tarsk::paint::record_text(text, body(), ImVec2(pos.x + text_x, pos.y + st.FramePadding.y));
    if (!enabled) ImGui::BeginDisabled();
    bool clicked = false;
    if (text_x + ImGui::CalcTextSize(text.data(), text.data() + text.size()).x <=
        ImGui::GetContentRegionAvail().x) {
        clicked = ImGui::RadioButton(label, active);
    } else {
        // The button gets a hidden label and the text is a separate item, wrapped at the content
        // region's right edge by a wrap position of 0. The group makes the two one item for the
        // caller's layout.
        ImGui::BeginGroup();
        clicked = ImGui::RadioButton((std::string("##") + label).c_str(), active);
        ImGui::SameLine(0, st.ItemInnerSpacing.x);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + st.FramePadding.y);
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopTextWrapPos();
        // IsItemClicked asks about the text, the last item submitted, so this must stay before
        // EndGroup.
        clicked = ImGui::IsItemClicked() || clicked;
        ImGui::EndGroup();
    }
    if (!enabled) ImGui::EndDisabled();
    return clicked && enabled;
}

// A button drawn with a text in a given font and colours, at least `min` points large.
bool big_button(const char* id, std::string_view text, float text_pts, ImVec2 min, tarsk::Rgba fill,
                tarsk::Rgba ink, bool enabled) {
    const tarsk::fonts::FontId font{tarsk::fonts::PROPORTIONAL, text_pts};
    const ImVec2 ts = tarsk::paint::measure({font, text, ink});
    // The text is already measured in pixels, while min and the padding are in points. At a scale
    // of 1 and a minimum width of 200, a text 150 wide keeps the 200 and one 190 wide gives 214.
    const ImVec2 size(std::max(pts(min.x), ts.x + pts(24)), std::max(pts(min.y), ts.y + pts(12)));
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::InvisibleButton(id, size);
    if (!enabled) ImGui::EndDisabled();
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    tarsk::Rgba f = fill;
    if (!enabled)
        f = f.times(0.45f);
    else if (hovered)
        f = f.times(0.85f);
    dl->AddRectFilled(p0, ImVec2(p0.x + size.x, p0.y + size.y), tarsk::to_imgui(f), pts(6));
    const tarsk::Rgba t = enabled ? ink : ink.times(0.6f);
    draw::painter_text_loc_str(dl, ImVec2(p0.x + size.x / 2, p0.y + size.y / 2), draw::CENTER_CENTER, text,
                               font, t);
    return clicked && enabled;
}

void hover_text(std::string_view text, bool disabled_too = false) {
    // This asks about the item submitted last. ImGui reports no hover on a disabled item unless
    // AllowWhenDisabled is given, which is how a greyed button can still explain itself.
    if (ImGui::IsItemHovered(disabled_too ? ImGuiHoveredFlags_AllowWhenDisabled : 0))
        tarsk::tooltip_text(text);
}

// A number field of a float edited through a double.
bool float_field(const char* id, float& v, const tarsk::DragValue& how, double scale = 1.0) {
    // With a scale of 100 a stored 0.25 is shown as 25, and an edit to 30 is stored as 0.3. An
    // untouched field returns before the write, so v is not worn by repeated conversions.
    double d = static_cast<double>(v) * scale;
    if (!tarsk::localized_drag_value(id, d, how).changed) return false;
    v = static_cast<float>(d / scale);
    return true;
}

// The label of a row in a two-column grid.
void row_label(std::string_view label) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    fen::text(label);
    ImGui::TableNextColumn();
}

}  // namespace

// ---- Window --------------------------------------------------------------------------------

void studio_window(StudioState& s, const FrameInput& in, bool& open) {
    // The window opens whole inside the program's window, centred across it, and never grows
    // wider than it.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float margin = pts(8);
    const float room_x = std::max(vp->WorkSize.x - 2 * margin, pts(200));
    // The height runs from the top of the work area to the bottom of the whole viewport: with a
    // viewport 800 high at 0, a work area starting at 20 and a scale of 1, the room is 800 - 20 -
    // 16 = 764, and the window opens 700 high.
    const float room_y = std::max(vp->Pos.y + vp->Size.y - vp->WorkPos.y - 2 * margin, pts(150));
    // Size and position are given only to a window ImGui has no stored settings for, so the user's
    // own placement is kept.
    ImGui::SetNextWindowSize(ImVec2(std::min(pts(1180), room_x), std::min(pts(700), room_y)),
                             ImGuiCond_FirstUseEver);
    // The pivot of (0.5, 0) puts the window's top centre at this point.
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + margin),
                            ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(vp->WorkSize.x, vp->Size.y));
    // ImGui identifies the window by what follows ###, so its place and size survive a change of
    // language.
    const std::string title = std::string(tr("Studio vidéo", "Video studio")) + "###studio_video";
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
        studio_window_ui(s, in);
    ImGui::End();
}

void studio_window_ui(StudioState& s, const FrameInput& in) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float bottom = pts(64);
    const float top_h = std::max(avail.y - bottom - st.ItemSpacing.y, pts(40));
    const float splitter = pts(6);
    // The upper limit leaves 120 points to the canvas but never drops below the lower one, as
    // std::clamp requires: with 200 available at a scale of 1 both limits are 96.
    float side = std::clamp(pts(s.panel_width), pts(96), std::max(pts(96), avail.x - pts(120)));

    ImGui::BeginChild("studio_panneau", ImVec2(side, top_h), true);
    static const SessionInfo none;
    show_layout_panel(s, in.recording, in.video_360, in.info ? *in.info : none);
    ImGui::EndChild();
    ImGui::SameLine(0, 0);
    ImGui::InvisibleButton("studio_panneau_bord", ImVec2(splitter, top_h));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    // The new width starts from side, the clamped width on screen, and is stored in points so that
    // it survives a change of scale: at a scale of 2, a side of 400 moved by 10 gives 205.
    if (ImGui::IsItemActive() && ImGui::GetIO().MouseDelta.x != 0.0f)
        s.panel_width = std::max(96.0f, (side + ImGui::GetIO().MouseDelta.x) / pts(1));
    ImGui::SameLine(0, 0);
    ImGui::BeginChild("studio_centre", ImVec2(0, top_h), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    canvas_panel_ui(s, in);
    ImGui::EndChild();

    ImGui::BeginChild("studio_bas", ImVec2(0, bottom), false, ImGuiWindowFlags_NoScrollbar);
    show(s, in);
    ImGui::EndChild();
}

// ---- Export bar ------------------------------------------------------------------------------

void show(StudioState& s, const FrameInput& in) {
    static const SessionInfo none;
    export_dialog(s, in.info ? *in.info : none);
}

// Shows the export button while no task exists, and cancel with progress while one does; the
// outcome message follows on the same row in either case.
void export_dialog(StudioState& s, const SessionInfo& info) {
    const tarsk::Palette& pal = tarsk::theme::current_palette();
    if (!s.export_task) {
        const bool enabled = info.has_video;
        if (big_button("studio_exporter", tr("Exporter…", "Export…"), 20.0f, ImVec2(200, 44), pal.colours[23],
                       pal.colours[28], enabled))
            s.export_requested = true;
        hover_text(
            enabled
                ? tr("Réencode la mise en page image par image. Le son, la télémétrie GoPro, le timecode et "
                     "la date d'origine sont gardés, décalés du début de la portion.",
                     "Re-encodes the layout frame by frame. The original sound, GoPro telemetry, timecode "
                     "and date are kept, shifted by the start of the range.")
                : tr("Pas de vidéo dans la séance.", "No video in the session."),
            true);
        ImGui::SameLine(0, pts(8));
        ImGui::AlignTextToFramePadding();
        fen::weak(export_summary(s.export_, info));
    } else {
        // Cancelling raises the task's flag and leaves export_task in place, so this branch goes
        // on showing until the task is cleared from the state.
        if (big_button("studio_annuler", tr("Annuler", "Cancel"), 17.0f, ImVec2(120, 40), pal.colours[14],
                       body(), true))
            s.export_task->cancel->store(true);
        ImGui::SameLine();
        const auto [done, total] = s.export_progress;
        std::optional<double> elapsed;
        if (s.export_started)
            elapsed = std::chrono::duration<double>(Clock::now() - *s.export_started).count();
        const std::string text = progress_text(done, total, elapsed);
        // The text beside the bar, never over its fill.
        ImGui::ProgressBar(progress_fraction(done, total),
                           ImVec2(std::min(ImGui::GetContentRegionAvail().x * 0.5f, pts(320)), pts(26)), "");
        ImGui::SameLine(0, pts(8));
        ImGui::AlignTextToFramePadding();
        fen::text(text);
    }
    if (s.export_message) {
        ImGui::SameLine(0, pts(12));
        ImGui::AlignTextToFramePadding();
        if (s.export_message->failed)
            tarsk::text_coloured(s.export_message->now(), pal[tarsk::Slot::negative]);
        else
            fen::text(s.export_message->now());
        // ffmpeg's own lines, opened on demand.
        if (!s.export_message->detail.empty() &&
            ImGui::TreeNode(tr("Détails###studio_detail", "Details###studio_detail"))) {
            fen::weak(s.export_message->detail);
            ImGui::TreePop();
        }
    }
}

// ---- Side panel ------------------------------------------------------------------------------

void show_layout_panel(StudioState& s, const Recording* rec, bool video_360, const SessionInfo& info) {
    tarsk::section_heading(tr("Mise en page", "Layout"));
    layout_load_row(s, rec);
    layout_save_row(s);

    ImGui::Separator();
    tarsk::section_heading("Export");
    export_settings_grid(s.export_);
    if (radio(tr("Film entier###studio_film", "Whole video###studio_film"), s.export_.plage == Plage::Film))
        s.export_.plage = Plage::Film;
    if (!info.laps.empty()) {
        // The label is built from the session, so the id after ### keeps the radio the same item
        // whatever it says.
        const std::string label = ticked_laps_choice(info) + "###studio_tours";
        if (radio(label.c_str(), s.export_.plage == Plage::Tours)) s.export_.plage = Plage::Tours;
        lap_ticks_section(s.export_.plage, info, s.excluded_laps);
    } else {
        // Disabled, so its result is always false and is dropped; it may still appear as the
        // active choice when plage was left at Tours.
        radio(tr("Tours (la séance n'en a pas)###studio_tours", "Laps (the session has none)###studio_tours"),
              s.export_.plage == Plage::Tours, false);
    }

    // The title is built from the number of chosen channels; the fixed id after ### keeps the
    // header open while boxes are ticked in it.
    const std::string gpmf = gpmf_title(s.canaux_gpmf.size()) + "###studio_gpmf";
    tarsk::paint::record_text(fen::visible_part(gpmf), body(), fen::padded(ImGui::GetCursorScreenPos()));
    if (ImGui::CollapsingHeader(gpmf.c_str())) gpmf_channel_section(rec, s.canaux_gpmf, s.gpmf_filter);

    ImGui::Separator();
    tarsk::section_heading(tr("Éléments", "Elements"));
    struct Add {
        const char* label;
        AddKind kind;
    };
    const Add adds[] = {
        {tr("+ Vue###studio_add_vue", "+ View###studio_add_vue"), AddKind::View},
        {tr("+ Cadran###studio_add_cadran", "+ Dial###studio_add_cadran"), AddKind::Dial},
        {tr("+ Chiffres###studio_add_chiffres", "+ Digits###studio_add_chiffres"), AddKind::Digits},
        {"+ G-G###studio_add_gg", AddKind::Gg},
        {tr("+ Plan###studio_add_plan", "+ Map###studio_add_plan"), AddKind::Map}};
    for (std::size_t i = 0; i < std::size(adds); ++i) {
        if (i > 0) wrap_after_previous(button_width(adds[i].label));
        if (fen::button(adds[i].label)) add_element(s, adds[i].kind, rec);
    }
    for (std::size_t i = 0; i < s.elements.size(); ++i)
        if (selectable_text(static_cast<int>(i), element_label(s.elements[i].contenu), s.selection == i))
            s.selection = i;

    ImGui::Separator();
    // The selection is an index and may be missing or past the end of the list. Everything below,
    // element_order_buttons included, relies on this check.
    if (!s.selection || *s.selection >= s.elements.size()) {
        fen::weak(tr(
            "Choisir un élément, ici ou sur l'image. Glisser : déplacer ; coin bas droit : redimensionner ; "
            "clic droit glissé sur une vue 360 : orienter ; molette : champ.",
            "Pick an element, here or on the picture. Drag: move; bottom-right corner: resize; right-drag on "
            "a 360 view: aim; wheel: field of view."));
        return;
    }
    tarsk::section_heading(tr("Propriétés", "Properties"));
    // A true result ends the panel for this frame, before a reference into the list is taken; the
    // next frame draws the properties from the list as it then stands.
    if (element_order_buttons(s)) return;
    records::studio::Element& e = s.elements[*s.selection];
    frame_fields(e);
    // Runs every frame, after the fields, so the frame is brought within its limits whether or not
    // it was just edited.
    clamp_cadre(e);
    ImGui::Dummy(ImVec2(0, pts(4)));
    // The editor follows the type held by the element's content; a type with no editor gets the
    // hint at the end.
    if (auto* c = std::get_if<records::studio::ContenuCompteur>(&e.contenu))
        dial_editor(*c, rec);
    else if (auto* g = std::get_if<records::studio::ContenuGg>(&e.contenu))
        gg_editor(*g, rec);
    else if (auto* v = std::get_if<records::studio::ContenuVideo>(&e.contenu))
        view_editor(*v, video_360);
    else
        fen::weak(tr("La trace et la voiture, d'après la position GPS la plus fiable de la séance.",
                     "The track and the car, from the session's most reliable GPS position."));
}

void layout_load_row(StudioState& s, const Recording* rec) {
    ImGui::SetNextItemWidth(pts(130));
    const char* load = tr("Charger…", "Load…");
    tarsk::paint::record_text(load, body(), fen::padded(ImGui::GetCursorScreenPos()));
    if (ImGui::BeginCombo("##studio_charger", load)) {
        saved_layouts_menu(s);
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (fen::button(tr("Par défaut###studio_defaut", "Default###studio_defaut"))) load_default(s, rec);
    hover_text(tr("Repart de la mise en page de départ : vidéo, vitesse, G-G, plan",
                  "Starts again from the default layout: video, speed, G-G, map"));
}

void saved_layouts_menu(StudioState& s) {
    if (s.enregistrees.empty()) {
        fen::weak(tr("Aucune mise en page enregistrée", "No saved layout"));
        return;
    }
    for (std::size_t i = 0; i < s.enregistrees.size(); ++i)
        if (selectable_text(static_cast<int>(i), s.enregistrees[i].nom, false)) {
            // Loading closes the menu and ends the loop, so one frame loads one layout at most.
            // The combo's popup must be open here, as it is in layout_load_row.
            load_saved(s, i);
            ImGui::CloseCurrentPopup();
            break;
        }
}

void layout_save_row(StudioState& s) {
    const char* save = tr("Enregistrer###studio_enregistrer", "Save###studio_enregistrer");
    const char* remove = tr("Supprimer###studio_supprimer_nom", "Delete###studio_supprimer_nom");
    // The name field takes what the two buttons leave, the last button wraps on a narrow panel.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // At a scale of 1 with buttons of 90 and 80 and a spacing of 8, a row of 300 leaves 114 for
    // the name. A row of 200 leaves 14, so the field takes its minimum of 60; the save button
    // still fits, ending at 158, and the delete button would end at 246 and wraps.
    const float left =
        ImGui::GetContentRegionAvail().x - button_width(save) - button_width(remove) - 2 * spacing;
    ImGui::SetNextItemWidth(std::clamp(left, pts(60), pts(200)));
    ImGui::InputTextWithHint("##studio_nom", tr("Nom", "Name"), &s.save_name);
    wrap_after_previous(button_width(save));
    if (fen::button(save, can_save(s))) {
        save_layout_named(s);
        save_settings(s);
    }
    hover_text(
        tr("Garde cette mise en page (angles compris) dans les paramètres, pour la reprendre d'un clic",
           "Keeps this layout (angles included) in the settings, to reuse it in one click"));
    wrap_after_previous(button_width(remove));
    if (fen::button(remove, can_delete(s))) {
        // The layout to delete is named by the field above, through trimmed_name, not by a picked
        // row.
        remove_saved_layouts(s.enregistrees, trimmed_name(s));
        save_settings(s);
    }
}

void export_settings_grid(ReglagesExport& r) {
    if (!ImGui::BeginTable("studio_export", 2, ImGuiTableFlags_SizingFixedFit)) return;
    row_label(tr("Définition", "Resolution"));
    ImGui::SetNextItemWidth(pts(170));
    if (ImGui::BeginCombo("##studio_def", definition_text(r.definition).c_str())) {
        for (Definition d : {Definition::Hd720, Definition::Hd, Definition::TroisK, Definition::QuatreK})
            if (selectable_text(static_cast<int>(d), definition_text(d), r.definition == d)) r.definition = d;
        ImGui::EndCombo();
    }
    row_label("Codec");
    ImGui::SetNextItemWidth(pts(170));
    if (ImGui::BeginCombo("##studio_codec", codec_text(r.codec).c_str())) {
        for (Codec c : {Codec::H264, Codec::Hevc})
            if (selectable_text(static_cast<int>(c), codec_text(c), r.codec == c)) r.codec = c;
        ImGui::EndCombo();
    }
    row_label(tr("Encodage", "Encoding"));
    ImGui::SetNextItemWidth(pts(170));
    if (ImGui::BeginCombo("##studio_enc", encoder_text(r.encodeur).c_str())) {
        for (Encodeur e : {Encodeur::Carte, Encodeur::Processeur})
            if (selectable_text(static_cast<int>(e), encoder_text(e), r.encodeur == e)) r.encodeur = e;
        ImGui::EndCombo();
    }
    row_label(tr("Débit", "Bitrate"));
    ImGui::SetNextItemWidth(pts(170));
    // The field edits a copy of the effective rate, and debit_mbps is written only on a change, so
    // looking at the grid leaves it alone. A drag to 24.6 is stored as 25 if the limits allow it;
    // the clamp comes before the cast to an unsigned integer.
    double rate = effective_mbps(r);
    if (tarsk::localized_drag_value("##studio_debit", rate,
                                    {.speed = 0.2, .min = kMinMbps, .max = kMaxMbps, .suffix = " Mb/s"})
            .changed)
        r.debit_mbps =
            static_cast<std::uint32_t>(std::clamp(std::round(rate), double(kMinMbps), double(kMaxMbps)));
    ImGui::EndTable();
}

// The set holds the laps left out, not those kept: empty means every lap is ticked, and a click on
// a ticked lap inserts its index.
void lap_ticks_section(Plage plage, const SessionInfo& info, std::set<std::size_t>& excluded) {
    const bool enabled = plage == Plage::Tours;
    if (!enabled) ImGui::BeginDisabled();
    for (std::size_t i = 0; i < info.laps.size(); ++i) {
        const std::string& label = info.laps[i].label;
        // Read once before the click is handled, so the style colour pushed below is popped even
        // when the click changes the set.
        const bool ticked = !excluded.contains(i);
        if (i > 0)
            wrap_after_previous(ImGui::CalcTextSize(label.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x);
        ImGui::PushID(static_cast<int>(i));
        if (ticked) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetColorU32(ImGuiCol_ButtonActive));
        if (fen::text_button("##studio_tour", label) && enabled) {
            if (ticked)
                excluded.insert(i);
            else
                excluded.erase(i);
        }
        if (ticked) ImGui::PopStyleColor();
        hover_text(analysis::laps::format_lap_time(info.laps[i].duration));
        ImGui::PopID();
    }
    if (fen::button(tr("Tous###studio_tous", "All###studio_tous")) && enabled) excluded.clear();
    ImGui::SameLine();
    if (fen::button(tr("Aucun###studio_aucun_tour", "None###studio_aucun_tour")) && enabled)
        for (std::size_t i = 0; i < info.laps.size(); ++i) excluded.insert(i);
    if (!enabled) ImGui::EndDisabled();
}

void gpmf_channel_section(const Recording* rec, std::vector<std::string>& chosen, std::string& filter) {
    fen::weak(
        tr("Rangées dans la télémétrie GoPro du film exporté, au temps de l'image : lisibles par Velkor "
           "(canaux QRN_…) et par les outils GoPro.",
           "Stored in the exported video's GoPro telemetry, timed with the picture: readable by Velkor "
           "(QRN_… channels) and by GoPro tools."));
    if (!rec) {
        fen::weak(tr("Pas de séance ouverte.", "No session open."));
        return;
    }
    ImGui::SetNextItemWidth(pts(150));
    ImGui::InputTextWithHint("##studio_gpmf_filtre", tr("Filtrer…", "Filter…"), &filter);
    ImGui::SameLine();
    if (fen::button(tr("Aucun###studio_gpmf_aucun", "None###studio_gpmf_aucun"), !chosen.empty()))
        chosen.clear();
    const std::string key = filter_key(filter);
    ImGui::BeginChild("studio_gpmf_liste", ImVec2(0, pts(180)), false);
    for (std::size_t i = 0; i < rec->channels.size(); ++i) {
        const std::string& name = rec->channels[i].name;
        if (!channel_listed(name, key)) continue;
        // The widget's id comes from the channel's index, but the choice is kept by name, so
        // channels of the same name are ticked together.
        ImGui::PushID(static_cast<int>(i));
        bool ticked = gpmf_ticked(chosen, name);
        if (ImGui::Checkbox("##studio_gpmf_canal", &ticked)) gpmf_toggle(chosen, name, ticked);
        ImGui::SameLine();
        // The name is drawn apart from the checkbox because a label would lose anything from ##
        // on.
        fen::text(name);
        ImGui::PopID();
    }
    ImGui::EndChild();
}

bool element_order_buttons(StudioState& s) {
    // Needs a valid selection; show_layout_panel checks it before the call.
    const std::size_t i = *s.selection;
    const char* back_label = tr("Derrière###studio_derriere", "Back###studio_derriere");
    const char* del_label = tr("Supprimer###studio_supprimer", "Delete###studio_supprimer");
    const bool front =
        fen::button(tr("Devant###studio_devant", "Front###studio_devant"), i + 1 < s.elements.size());
    wrap_after_previous(button_width(back_label));
    const bool back = fen::button(back_label, i > 0);
    wrap_after_previous(button_width(del_label));
    const bool del = fen::button(del_label);
    // The list is changed only after all three buttons are drawn, so i and the enabled states
    // above hold for the whole row. Front means a later index, because the canvas draws later
    // elements on top.
    if (front) return move_front(s);
    if (back) return move_back(s);
    if (del) return remove_selected(s);
    return false;
}

void frame_fields(records::studio::Element& e) {
    if (!ImGui::BeginTable("studio_cadre", 4, ImGuiTableFlags_SizingStretchProp)) return;
    const tarsk::DragValue pct{.speed = 0.2, .min = 0.0, .max = 100.0, .suffix = " %"};
    const char* names[4] = {"x", "y", tr("largeur", "width"), tr("hauteur", "height")};
    const char* ids[4] = {"##studio_x", "##studio_y", "##studio_w", "##studio_h"};
    for (int k = 0; k < 4; ++k) {
        // Two fields a row, a label and a value each: k = 0 and 2 start the rows for x, y and for
        // width, height.
        if (k % 2 == 0) ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        fen::text(names[k]);
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(-FLT_MIN);
        // The frame is kept as fractions of the picture and shown in percent, so 0.25 reads 25 %.
        float_field(ids[k], e.cadre[static_cast<std::size_t>(k)], pct, 100.0);
    }
    ImGui::EndTable();
}

void channel_field(const char* id, std::string& name, const Recording* rec) {
    ImGui::SetNextItemWidth(pts(200));
    // Without a recording there is no list to pick from, so the name is typed freely; it is stored
    // as text either way and need not match a channel.
    if (!rec) {
        ImGui::InputText(id, &name);
        return;
    }
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, pts(360)));
    tarsk::paint::record_text(name, body(), fen::padded(ImGui::GetCursorScreenPos()));
    if (ImGui::BeginCombo(id, name.c_str())) {
        if (const auto picked = draw::channel_picker(*rec, recording::data::channel_index_exact(*rec, name)))
            name = rec->channels[*picked].name;
        ImGui::EndCombo();
    }
}

void dial_editor(records::studio::ContenuCompteur& c, const Recording* rec) {
    ImGui::AlignTextToFramePadding();
    fen::text(tr("Canal", "Channel"));
    ImGui::SameLine();
    channel_field("##studio_canal", c.canal, rec);
    if (radio(tr("Cadran###studio_style_a", "Dial###studio_style_a"),
              c.style == records::studio::StyleCompteur::Analogique))
        c.style = records::studio::StyleCompteur::Analogique;
    ImGui::SameLine();
    if (radio(tr("Chiffres###studio_style_n", "Digits###studio_style_n"),
              c.style == records::studio::StyleCompteur::Numerique))
        c.style = records::studio::StyleCompteur::Numerique;
    ImGui::AlignTextToFramePadding();
    fen::text(tr("Libellé", "Label"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(pts(140));
    // The hint is the channel name: drawn by hand, never a format.
    const ImVec2 at = fen::padded(ImGui::GetCursorScreenPos());
    ImGui::InputText("##studio_libelle", &c.libelle);
    // An empty label shows the channel's name as a hint, hidden while the field is being edited.
    if (c.libelle.empty() && !ImGui::IsItemActive()) {
        const tarsk::Rgba weak = tarsk::theme::current_visuals().weak_text;
        ImGui::GetWindowDrawList()->AddText(at, tarsk::to_imgui(weak), c.canal.data(),
                                            c.canal.data() + c.canal.size());
    }
    ImGui::AlignTextToFramePadding();
    fen::text(tr("Décimales", "Decimals"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(pts(80));
    // Edited as a double and rounded back: 1.6 becomes 2, and the clamp keeps the value in 0 to 3
    // before the narrowing cast.
    double dec = c.decimales;
    if (tarsk::localized_drag_value("##studio_decimales", dec, {.speed = 0.05, .min = 0, .max = 3}).changed)
        c.decimales = static_cast<std::uint8_t>(std::clamp(std::round(dec), 0.0, 3.0));
    // The bounds below are offered for the dial alone; those already set are left as they are when
    // the style is digits.
    if (c.style != records::studio::StyleCompteur::Analogique) return;
    // An empty bound means automatic. Ticking the box starts it at 0, and unticking forgets the
    // number.
    auto bound = [](const char* label, const char* id, std::optional<double>& b) {
        bool present = b.has_value();
        if (fen::checkbox(label, &present)) b = present ? std::optional(0.0) : std::nullopt;
        ImGui::SameLine();
        if (b) {
            ImGui::SetNextItemWidth(pts(100));
            double v = *b;
            if (tarsk::localized_drag_value(id, v, {.speed = 1.0}).changed) b = v;
        } else {
            fen::weak("auto");
        }
    };
    bound("Minimum###studio_min_on", "##studio_min", c.min);
    bound("Maximum###studio_max_on", "##studio_max", c.max);
}

void gg_editor(records::studio::ContenuGg& g, const Recording* rec) {
    ImGui::AlignTextToFramePadding();
    fen::text(tr("Latéral", "Lateral"));
    ImGui::SameLine();
    channel_field("##studio_gg_lat", g.lateral, rec);
    ImGui::AlignTextToFramePadding();
    fen::text("Longitudinal");
    ImGui::SameLine();
    channel_field("##studio_gg_lon", g.longitudinal, rec);
    ImGui::AlignTextToFramePadding();
    fen::text(tr("Échelle", "Scale"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(pts(100));
    tarsk::localized_drag_value("##studio_gmax", g.g_max,
                                {.speed = 0.05, .min = 0.2, .max = 5.0, .suffix = " g"});
}

void view_editor(records::studio::ContenuVideo& v, bool video_360) {
    if (!video_360)
        fen::weak(tr("Vidéo plate : l'image entière, recadrée au cadre.",
                     "Flat video: the whole picture, cropped to the frame."));
    // The angle controls stay visible but greyed for a flat video, and the stored angles are kept.
    // video_360 does not change within the call, so this pairs with the EndDisabled at the end.
    if (!video_360) ImGui::BeginDisabled();
    if (ImGui::BeginTable("studio_angle", 2, ImGuiTableFlags_SizingStretchProp)) {
        row_label(tr("Lacet", "Yaw"));
        ImGui::SetNextItemWidth(-FLT_MIN);
        float_field("##studio_lacet", v.lacet, {.speed = 0.5, .min = -180, .max = 180, .suffix = "°"});
        row_label(tr("Tangage", "Pitch"));
        ImGui::SetNextItemWidth(-FLT_MIN);
        // The pitch stops one degree short of straight up and straight down.
        float_field("##studio_tangage", v.tangage, {.speed = 0.5, .min = -89, .max = 89, .suffix = "°"});
        row_label(tr("Champ", "Field of view"));
        ImGui::SetNextItemWidth(-FLT_MIN);
        float_field("##studio_champ", v.champ, {.speed = 0.5, .min = 30, .max = 140, .suffix = "°"});
        ImGui::EndTable();
    }
    struct Preset {
        const char* label;
        float lacet;
    };
    // Yaw is in degrees, positive to the right: rear is 180 and left is -90.
    const Preset presets[] = {{tr("Avant###studio_avant", "Front###studio_avant"), 0.0f},
                              {tr("Droite###studio_droite", "Right###studio_droite"), 90.0f},
                              {tr("Arrière###studio_arriere", "Rear###studio_arriere"), 180.0f},
                              {tr("Gauche###studio_gauche", "Left###studio_gauche"), -90.0f}};
    for (std::size_t i = 0; i < std::size(presets); ++i) {
        if (i) ImGui::SameLine();
        // A preset sets the yaw and levels the pitch; the field of view is kept.
        if (fen::button(presets[i].label, video_360)) {
            v.lacet = presets[i].lacet;
            v.tangage = 0.0f;
        }
    }
    if (!video_360) ImGui::EndDisabled();
}

// ---- Canvas ------------------------------------------------------------------------------------

void canvas_panel_ui(StudioState& s, const FrameInput& in) {
    if (!in.video.window)
        fen::text(tr("Pas de vidéo dans la séance : les cadres vidéo restent vides.",
                     "No video in the session: video frames stay empty."));
    show_canvas(s, in);
}

void show_canvas(StudioState& s, const FrameInput& in) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const Rect picture = picture_rect({{origin.x, origin.y}, {origin.x + avail.x, origin.y + avail.y}});
    // Stored before the size check, so the state has the current rectangle even when nothing is
    // drawn.
    s.picture = std::array<float, 4>{picture.min.x, picture.min.y, picture.max.x, picture.max.y};
    // Written as negated comparisons so that NaN also returns; past this point the button has a
    // size, which ImGui requires of InvisibleButton.
    if (!(picture.width() >= 1.0f) || !(picture.height() >= 1.0f)) return;

    // Input: the drag of either button on the picture, a click, the wheel, Delete.
    ImGui::SetCursorScreenPos(studio::ui::im(picture.min));
    ImGui::InvisibleButton("studio_canvas", ImVec2(picture.width(), picture.height()),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const ImGuiIO& io = ImGui::GetIO();
    // Only a press this state saw begin acts: another window's, or one begun before the state
    // was made, is left to end.
    CanvasPress& press = s.press;
    CanvasInput ci;
    if (ImGui::IsMousePosValid()) ci.pointer = vec(io.MousePos);
    ci.hovered = ImGui::IsItemHovered();
    ci.delta = vec(io.MouseDelta);
    // The press is noted in the state because it spans frames; button is 1 for right and 0 for
    // left.
    if (ImGui::IsItemActivated())
        press = {
            .down = true, .button = ImGui::IsMouseClicked(ImGuiMouseButton_Right) ? 1 : 0, .dragging = false};
    const bool active = press.down && ImGui::IsItemActive();
    // The frame in which the pointer passes ImGui's drag threshold. press_origin is where the
    // button went down, not where the pointer is now, so the drag can act on what was under the
    // press.
    if (active && !press.dragging && ImGui::IsMouseDragging(press.button)) {
        press.dragging = true;
        ci.drag_started = true;
        ci.press_origin = vec(io.MouseClickedPos[press.button]);
        ci.secondary = press.button == 1;
    } else if (active && press.dragging) {
        // Later frames of the drag: a frame reports either drag_started or dragging, never both.
        ci.dragging = true;
    }
    // The press has ended. After a drag it reports drag_stopped; a left press that never became a
    // drag counts as a click if released over the picture, and a right one reports nothing.
    // Clearing press readies it for the next.
    if (press.down && !ImGui::IsItemActive()) {
        if (press.dragging)
            ci.drag_stopped = true;
        else if (press.button == 0 && ci.hovered && ImGui::IsItemDeactivated())
            ci.clicked = true;
        press = {};
    }
    if (ci.hovered && io.MouseWheel != 0.0f) {
        ci.scroll_y = io.MouseWheel * 50.0f;  // points per wheel notch
        ImGui::GetIO().MouseWheel = 0.0f;     // the canvas takes the wheel
    }
    // False turns off key repeat, so holding Delete reports one press, not a series.
    ci.delete_pressed = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete), false);
    ci.text_focus = io.WantTextInput;
    // Runs before the drawing, so a change it makes to the elements shows in this same frame.
    canvas_interact(s, picture, in.video_360, ci);

    // Drawing, later elements on top.
    ImGuiPainter p(ImGui::GetWindowDrawList());
    p.rect_filled(picture, 0.0f, {18, 18, 18, 255});
    const OverlayContext ctx = context_of(s.overlay, in.recording, in.time);
    // Counts the video elements only: for a view, a dial and a view the painter gets 0 and 1. It
    // advances even when the placeholder is drawn, so a view's number does not depend on that.
    std::size_t ordinal = 0;
    for (const records::studio::Element& e : s.elements) {
        const Rect r = element_rect(picture, e.cadre);
        const ClipScope clip(p, r.intersect(picture));
        if (const auto* v = std::get_if<records::studio::ContenuVideo>(&e.contenu)) {
            if (in.video.window && in.video.paint) {
                in.video.paint(p, r, {v->lacet, v->tangage, v->champ}, ordinal);
            } else {
                p.rect_filled(r, 0.0f, {40, 40, 40, 255});
                p.text(r.centre(), draw::CENTER_CENTER, tr("vidéo", "video"), prop_font(14.0f * pts(1)),
                       {150, 150, 150, 255});
            }
            ++ordinal;
        } else {
            draw_overlays(p, r, e.contenu, ctx);
        }
    }
    // Drawn last and outside the elements' clips, so the outline and the handle lie over every
    // element. The index is checked here too, because canvas_interact is handed the whole state
    // and may have changed the list or the selection.
    if (s.selection && *s.selection < s.elements.size()) {
        const Rect r = element_rect(picture, s.elements[*s.selection].cadre);
        const tarsk::Rgba accent = tarsk::theme::current_palette()[tarsk::Slot::accent];
        p.rect_stroke(r, 0.0f, 2.0f * pts(1), accent);
        const Rect h{{r.max.x - kHandle, r.max.y - kHandle}, r.max};
        p.rect_filled(h, 2.0f, accent);
    }
}

}  // namespace studio::ui

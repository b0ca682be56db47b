/*
 * Draws the GPS correction window and turns clicks into calls that start or cancel a search or a
 * job. It is immediate-mode Dear ImGui: show calls begin_frame, then content redraws each section
 * from RtkWindowState, and the widgets write their edits straight back into it. A result that is
 * not yet applied goes through apply_pending, and the new channels leave as show's return value.
 * Order within a frame matters, since later sections see what earlier ones changed.
 */
#include "gnss/ui/rtk_window.hpp"

#include <algorithm>
#include <string>

#include "draw/ui/fenetre_outils.hpp"
#include "icons.hpp"
#include "imgui.h"
#include "imgui_stdlib.h"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace gnss::rtk_window {

using sys::tr;
using tarsk::Slot;
namespace fenetres = draw::fenetres;

namespace {

tarsk::Rgba colour(Slot s) {
    return tarsk::theme::current_palette()[s];
}

void small_weak(std::string_view t) {
    draw::fenetres::weak(t);
}

void coloured(std::string_view t, Slot s) {
    tarsk::text_coloured(t, colour(s));
}

// A failure shown whole: wrapped at the window's edge, with a button that copies it.
void failure_text(std::string_view t) {
    // The cursor position is read before drawing, because drawing the text moves it.
    tarsk::paint::record_text(t, colour(Slot::error), ImGui::GetCursorScreenPos());
    ImGui::PushStyleColor(ImGuiCol_Text, tarsk::to_imgui(colour(Slot::error)));
    ImGui::PushTextWrapPos(0.0f);
    // Takes the end pointer, so the view needs no terminating zero, and a % in a message is not
    // read as a format.
    ImGui::TextUnformatted(t.data(), t.data() + t.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    if (draw::fenetres::button(tr("Copier###rtk_copy_status", "Copy###rtk_copy_status")))
        ImGui::SetClipboardText(std::string(t).c_str());
}

// Ends with SameLine, so whatever the caller draws next stands beside the icon.
void icon(const char* name, Slot tint) {
    tarsk::icons::show(tarsk::icons::icon(name, 14.0f, colour(tint)));
    ImGui::SameLine();
}

// A combo of the recording's channels on `field`; outside names are drawn, never ids.
void channel_combo(const char* id, std::string& field, const Recording& rec, bool with_none, float width) {
    ImGui::SetNextItemWidth(width);
    const char* preview = field.empty() ? "—" : field.c_str();
    // A closed combo returns here; EndCombo may only follow a BeginCombo that returned true.
    if (!ImGui::BeginCombo(id, preview)) return;
    const auto entry = [&](int index, std::string_view name, bool selected) {
        // The index makes the id, so two channels of the same name stay separate entries; −1 keeps
        // the "none" entry apart from the channels.
        ImGui::PushID(index);
        // The selectable has a hidden label and the name is painted over it, so a "##" inside a
        // channel name neither cuts the text nor changes the id.
        const bool clicked = ImGui::Selectable("##entry", selected, 0, ImVec2(0, ImGui::GetTextLineHeight()));
        ImGui::GetWindowDrawList()->AddText(ImGui::GetItemRectMin(), ImGui::GetColorU32(ImGuiCol_Text),
                                            name.data(), name.data() + name.size());
        ImGui::PopID();
        return clicked;
    };
    if (with_none && entry(-1, "—", field.empty())) field.clear();
    for (std::size_t i = 0; i < rec.channels.size(); ++i) {
        const std::string& name = rec.channels[i].name;
        // The choice is stored by name: channels sharing a name are all marked as selected, and a
        // name the recording lacks still shows as the preview.
        if (entry(static_cast<int>(i), name, name == field)) field = name;
    }
    ImGui::EndCombo();
}

// The date and time stay raw text while being typed; content asks utc_start whether they make a
// valid instant.
void start_time_fields(RtkWindowState& s) {
    ImGui::SetNextItemWidth(tarsk::pts(90));
    ImGui::InputTextWithHint("##rtk_date", "AAAA-MM-JJ", &s.date_text);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(tarsk::pts(70));
    ImGui::InputTextWithHint("##rtk_time", "HH:MM:SS", &s.time_text);
    ImGui::SameLine();
    draw::fenetres::text(tr("décalage h :", "offset h:"));
    draw::fenetres::hover(
        tr("Si l'horodatage du fichier est en heure locale, indiquer le décalage par rapport à l'UTC (ex. 2 "
           "pour la France en été).",
           "If the file timestamps are local time, set the offset from UTC (e.g. 2 for France in summer)."));
    ImGui::SameLine();
    const double lo = -14.0, hi = 14.0;
    ImGui::SetNextItemWidth(tarsk::pts(60));
    // AlwaysClamp applies the ±14 h limits to typed values as well as to dragging.
    ImGui::DragScalar("##rtk_offset", ImGuiDataType_Double, &s.utc_offset_h, 0.25f, &lo, &hi, "%.2f",
                      ImGuiSliderFlags_AlwaysClamp);
}

// Lays out label and field pairs. TableNextColumn moves one cell on and wraps to a new row, so the
// order of the calls alone decides where things land.
void session_start_ui(RtkWindowState& s, const Recording& rec, std::optional<double> lat,
                      std::optional<double> lon) {
    if (!ImGui::BeginTable("rtk_sess", 2, ImGuiTableFlags_SizingStretchProp)) return;
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("fields", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableNextColumn();
    draw::fenetres::text(tr("Début (UTC)", "Start (UTC)"));
    ImGui::TableNextColumn();
    start_time_fields(s);
    // Two moves in a row leave the label cell empty and put the source line under the time fields.
    ImGui::TableNextColumn();
    ImGui::TableNextColumn();
    // Only a start time from the file's own clock is shown quietly; any other source gets the
    // warning icon and colour.
    if (s.time_source == StartTimeSource::FileClock) {
        small_weak(start_source_line(s.time_source));
    } else {
        icon("triangle-alert", Slot::warning);
        coloured(start_source_line(s.time_source), Slot::warning);
    }
    ImGui::TableNextColumn();
    draw::fenetres::text("Position");
    ImGui::TableNextColumn();
    if (lat && lon)
        draw::fenetres::text(position_text(*lat, *lon));
    else
        coloured(tr("canaux GPS introuvables", "GPS channels not found"), Slot::error);
    ImGui::TableNextColumn();
    draw::fenetres::text(tr("Canaux lat / long / alt", "Lat / long / alt channels"));
    ImGui::TableNextColumn();
    // Three combos share what the cell has, up to 140 points each.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // With 300 units of room and a spacing of 8, each combo gets (300 − 16) / 3 ≈ 94.7. In a very
    // narrow cell the lower limit wins and the three may overrun it.
    const float width =
        std::clamp((ImGui::GetContentRegionAvail().x - 2 * spacing) / 3, tarsk::pts(40), tarsk::pts(140));
    channel_combo("##rtk_lat", s.lat_channel, rec, false, width);
    ImGui::SameLine();
    channel_combo("##rtk_lon", s.lng_channel, rec, false, width);
    ImGui::SameLine();
    // Altitude alone may be left empty; latitude and longitude offer no "none" entry.
    channel_combo("##rtk_alt", s.alt_channel, rec, true, width);
    ImGui::EndTable();
}

// Returns whether the button was clicked in this frame. The icon keeps its tint when the button is
// disabled.
bool icon_button(const char* icon_name, const char* label, bool enabled) {
    icon(icon_name, Slot::text_secondary);
    return draw::fenetres::button(label, enabled);
}

void base_table(RtkWindowState& s) {
    // The empty list is tested first, so no table is begun that would then need its EndTable.
    if (s.bases.empty() || !ImGui::BeginTable("rtk_bases", 5, ImGuiTableFlags_RowBg)) return;
    // Leaves the first header cell empty, above the radio buttons; the loop fills the other four.
    ImGui::TableNextColumn();
    for (const char* h : {tr("Réseau", "Network"), "ID", "Distance", tr("Infos", "Info")}) {
        ImGui::TableNextColumn();
        tarsk::strong_label(h);
    }
    for (std::size_t i = 0; i < s.bases.size(); ++i) {
        const gnss::rtk::BaseStation& b = s.bases[i];
        // "##pick" is the same in each row, so the row index has to tell the ids apart.
        ImGui::PushID(static_cast<int>(i));
        ImGui::TableNextColumn();
        // A station that cannot be downloaded shows a dash and cannot be picked. The choice is an
        // index into s.bases, so it has meaning only for the list in its present order.
        if (b.downloadable) {
            if (ImGui::RadioButton("##pick", s.selected_base == i)) s.selected_base = i;
        } else {
            draw::fenetres::text("—");
        }
        ImGui::TableNextColumn();
        draw::fenetres::text(gnss::rtk::network_label(b.network));
        ImGui::TableNextColumn();
        draw::fenetres::text(b.id);
        ImGui::TableNextColumn();
        draw::fenetres::text(distance_text(b.distance_km));
        ImGui::TableNextColumn();
        small_weak(b.info);
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void options_ui(RtkWindowState& s) {
    draw::fenetres::text(tr("Lissage de l'erreur (s)", "Error smoothing (s)"));
    ImGui::SameLine();
    const double lo = 30.0, hi = 600.0;
    ImGui::SetNextItemWidth(tarsk::pts(160));
    ImGui::SliderScalar("##rtk_smooth", ImGuiDataType_Double, &s.smoothing_s, &lo, &hi, "%.0f");
    ImGui::SameLine();
    ImGui::Checkbox(tr("correction absolue###rtk_abs", "absolute correction###rtk_abs"), &s.absolute);
    draw::fenetres::hover(
        tr("Utiliser les coordonnées officielles de la base (corrige aussi le biais absolu). Décoché : seule "
           "la dérive est corrigée.",
           "Use the base's official coordinates (also fixes the absolute bias). Unchecked: only the drift is "
           "corrected."));
}

// Draws the window from top to bottom. `produced` is written only when a waiting result is applied
// and otherwise stays as the caller passed it.
void content(RtkWindowState& s, const Recording& rec,
             std::optional<std::vector<gnss::rtk::NewChannel>>& produced) {
    small_weak(
        tr("Corrige la trace GPS avec l'erreur mesurée au même moment par une station de base fixe proche "
           "(réseaux "
           "publics gratuits). Supprime la dérive lente et le biais commun — gain sub-métrique, pas du RTK "
           "centimétrique (le fichier ne contient pas d'observations brutes).",
           "Corrects the GPS track with the error measured at the same time by a nearby fixed base station "
           "(free "
           "public networks). Removes slow drift and common bias — sub-metre gain, not cm-level RTK (the "
           "file has "
           "no raw observations)."));
    ImGui::Separator();
    tarsk::strong_label("Session");
    // Taken before the channel combos are drawn, so a channel picked in this frame changes the
    // displayed position in the next one.
    const auto [lat, lon] = reference_position(s, rec);
    session_start_ui(s, rec, lat, lon);
    ImGui::Separator();

    if (icon_button("search",
                    tr("Rechercher les bases proches###rtk_search", "Find nearby bases###rtk_search"),
                    can_search(s, rec)))
        start_search(s, rec);
    if (s.search_rx) {
        ImGui::SameLine();
        draw::fenetres::spinner();
        ImGui::SameLine();
        draw::fenetres::text(tr("Interrogation des réseaux…", "Querying networks…"));
        ImGui::SameLine();
        if (draw::fenetres::button(tr("Annuler###rtk_search_cancel", "Cancel###rtk_search_cancel")))
            cancel_search(s);
    }
    base_table(s);
    for (const sys::Bilingual& note : s.search_notes) small_weak(note.now());
    ImGui::Separator();
    options_ui(s);

    // Read after the date, time and offset fields, so an edit made in this frame already counts.
    const std::optional<double> start = utc_start(s);
    if (icon_button("download", tr("Télécharger et recaler###rtk_go", "Download and align###rtk_go"),
                    can_start_job(s, rec)))
        start_job(s, rec);
    if (s.job_rx) {
        ImGui::SameLine();
        draw::fenetres::spinner();
        ImGui::SameLine();
        if (draw::fenetres::button(tr("Annuler###rtk_job_cancel", "Cancel###rtk_job_cancel"))) cancel_job(s);
    }
    if (!start) {
        ImGui::SameLine();
        coloured(tr("Date/heure de session invalide.", "Invalid session date/time."), Slot::error);
    }
    // Shows the last four log lines: with six entries the loop runs over 2 to 5. The minimum keeps
    // the unsigned subtraction from wrapping when there are fewer.
    const std::size_t shown = std::min<std::size_t>(4, s.job_log.size());
    for (std::size_t i = s.job_log.size() - shown; i < s.job_log.size(); ++i) small_weak(s.job_log[i].now());
    if (s.status) failure_text(s.status->now());
    // Stands before the early return and the summary, so the channels are handed over in the same
    // frame that first shows the result.
    if (s.result && !s.applied) produced = apply_pending(s, rec);
    if (!s.result) return;
    ImGui::Separator();
    tarsk::strong_label(summary_text(*s.result));
    draw::fenetres::text(spread_text(*s.result));
    for (const sys::Bilingual& note : s.result->notes) small_weak(note.now());
    draw::fenetres::text(
        tr("Canaux créés : gps_rtk_lat, gps_rtk_lng (+ alt, de, dn). Sélectionnables dans la carte via ⚙.",
           "Channels created: gps_rtk_lat, gps_rtk_lng (+ alt, de, dn). Selectable in the map via ⚙."));
}

}  // namespace

// New channels are returned only by the call that applied them, so the caller has to look at the
// result of each frame.
std::optional<std::vector<gnss::rtk::NewChannel>> show(RtkWindowState& s, ImGuiContext* ctx,
                                                       const Recording& rec) {
    // While the window is closed, not even begin_frame is called from here.
    if (!s.open) return std::nullopt;
    // Without input no new frame need come, so one is requested for as long as begin_frame returns
    // true.
    if (begin_frame(s, rec)) tarsk::request_repaint(ctx, 150);
    std::optional<std::vector<gnss::rtk::NewChannel>> produced;
    // Applies only when no size is remembered for the window, so the user's own resizing is kept.
    ImGui::SetNextWindowSize(ImVec2(tarsk::pts(560), tarsk::pts(540)), ImGuiCond_FirstUseEver);
    // Dear ImGui takes the id from the "###" part, which both languages share, so the window keeps
    // its place when the language changes. Begin returns false while it is collapsed; content is
    // then skipped and a finished result waits.
    if (ImGui::Begin(tr("Recalage GPS (DGNSS)###rtk_window", "GPS alignment (DGNSS)###rtk_window"), &s.open))
        content(s, rec, produced);
    // End must be called whatever Begin returned, unlike EndTable and EndCombo.
    ImGui::End();
    return produced;
}

}  // namespace gnss::rtk_window

// The lap split window "Laps (découpe)", the split-mode confirmation "Valider la découpe", and
// the lap operations of the application they call.
#include <algorithm>
#include <cmath>

#include "app/laps/barre_tours.hpp"
#include "app/laps/decoupe.hpp"
#include "app/menus/barre_menus.hpp"
#include "app/mod.hpp"
#include "app/track/carte.hpp"
#include "draw/ui/fenetre_outils.hpp"
#include "imgui.h"
#include "keys.hpp"
#include "plot_window/editeurs.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace app::decoupe {

using sys::tr;

using draw::fenetres::hover;
using draw::fenetres::text_button;
using draw::fenetres::weak;

namespace {

bool english() {
    return sys::is_english();
}

// Cuts and the cursor are display times: the ticked laps end to end, or in compare mode the
// current recording's compared source, as everywhere else.
TimeAxis view_axis(const App& app) {
    return display_axis(app);
}

// The cursor on the recording's time base, through the selected-laps view when it is shown.
double cursor_on_recording(const App& app) {
    // app.cursor is a display time, while the cuts in lap_config.manual are recording times, so it
    // is converted here. The button label and cut_at_cursor both go through this function, so the
    // time shown is the time stored.
    return recording_time(view_axis(app), app.cursor);
}

void coloured(std::string_view text, std::size_t palette_index) {
    draw::fenetres::text_palette(text, palette_index);
}

tarsk::Rgba icon_tint() {
    return tarsk::theme::current_palette().colours[20];
}

// What the rows ask for during one frame. They edit lap_config in place but leave the
// recomputation and the zoom to laps_window, which does both once after the window is drawn. zoom
// holds a lap's start and end as the lap stores them, not yet display times.
struct LapWindowRequests {
    bool changed = false;
    std::optional<std::pair<double, double>> zoom;
};

// Edits lap_config.manual directly. The && chain calls cut_at_cursor only on a click, and a
// recomputation is asked for only when it returns true.
void cut_rows(App& app, LapWindowRequests& req) {
    tarsk::section_heading(tr("Coupes manuelles", "Manual cuts"));
    // The button shows the time the cut takes, on the recording's axis as the cut list does.
    if (tarsk::icon_text_button("scissors", cut_at_cursor_text(cursor_on_recording(app), english()))
            .clicked &&
        cut_at_cursor(app))
        req.changed = true;
    if (!app.lap_config.manual.empty()) {
        ImGui::SameLine();
        if (draw::fenetres::button(tr("Tout effacer###cuts_clear", "Clear all###cuts_clear"))) {
            app.lap_config.manual.clear();
            req.changed = true;
        }
    }
    // The click is only remembered here, because erasing inside the loop would shift the cuts
    // still to be drawn. With three cuts and a click on chip 1, chip 2 is still drawn this frame
    // and the erase comes after the loop.
    std::optional<std::size_t> remove;
    for (std::size_t k = 0; k < app.lap_config.manual.size(); ++k) {
        // The chips all share the label "##cut", so the index on the ID stack is what tells their
        // clicks apart.
        ImGui::PushID(static_cast<int>(k));
        if (k > 0 && ImGui::GetContentRegionAvail().x > tarsk::pts(80)) ImGui::SameLine();
        if (text_button("##cut", cut_chip_text(app.lap_config.manual[k], english()))) remove = k;
        hover(tr("Supprimer cette coupe", "Remove this cut"));
        ImGui::PopID();
    }
    if (remove && *remove < app.lap_config.manual.size()) {
        app.lap_config.manual.erase(app.lap_config.manual.begin() + static_cast<std::ptrdiff_t>(*remove));
        req.changed = true;
    }
}

// The checkbox decides whether a trigger exists at all, and the rows below it edit that trigger in
// place. Unticking drops the whole config, so ticking again starts from the defaults and not from
// the earlier settings.
void trigger_rows(App& app, LapWindowRequests& req) {
    bool on = app.lap_config.trigger.has_value();
    if (draw::fenetres::checkbox(tr("Trigger : couper au franchissement d'un seuil###trigger_on",
                                    "Trigger: cut when a channel crosses a threshold###trigger_on"),
                                 &on)) {
        if (on) {
            TriggerConfig t;
            // Starts on the first channel of the recording. With no channels the name stays empty,
            // since front() may not be called on an empty list.
            t.channel = app.session->channels.empty() ? std::string() : app.session->channels.front().name;
            t.threshold = 1.0;
            t.edge = TriggerEdge::Rising;
            app.lap_config.trigger = t;
        } else {
            app.lap_config.trigger.reset();
        }
        req.changed = true;
    }
    // Tested again after the checkbox, which may just have reset the trigger. Without this return
    // the next line would dereference an empty optional.
    if (!app.lap_config.trigger) return;
    TriggerConfig& t = *app.lap_config.trigger;
    if (text_button("##trigger_channel", std::string(tr("canal", "channel")) + " : " + t.channel))
        ImGui::OpenPopup("trigger_channel_picker");
    if (ImGui::BeginPopup("trigger_channel_picker")) {
        // The config keeps the channel's name while the picker works with indexes, so the name is
        // looked up again each frame the popup is open, and a pick is turned back into a name.
        std::optional<std::size_t> current = recording::data::channel_index_exact(*app.session, t.channel);
        if (auto picked = draw::channel_picker(*app.session, current);
            picked && *picked < app.session->channels.size()) {
            t.channel = app.session->channels[*picked].name;
            req.changed = true;
        }
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    draw::fenetres::text(tr("seuil", "threshold"));
    ImGui::SameLine();
    if (draw::drag_number("trigger_threshold", t.threshold, {0.1, std::nullopt, std::nullopt, "", 90}))
        req.changed = true;
    const std::pair<TriggerEdge, const char*> edges[] = {
        {TriggerEdge::Rising, tr("Front montant###edge_r", "Rising edge###edge_r")},
        {TriggerEdge::Falling, tr("Front descendant###edge_f", "Falling edge###edge_f")},
        {TriggerEdge::Both, tr("Les deux###edge_b", "Both###edge_b")},
    };
    for (std::size_t k = 0; k < 3; ++k) {
        if (k > 0) ImGui::SameLine();
        // A click on the edge already chosen is ignored, so it does not cause a needless
        // recomputation.
        if (draw::fenetres::selectable(edges[k].second, t.edge == edges[k].first) &&
            t.edge != edges[k].first) {
            t.edge = edges[k].first;
            req.changed = true;
        }
    }
}

// Starting a placement changes no lap setting, so only removing the gate asks for a recomputation
// here. The gate itself comes from the map's clicks.
void gate_rows(App& app, LapWindowRequests& req) {
    tarsk::strong_label(tr("Porte GPS", "GPS gate"));
    // While the map waits for the gate's two clicks the button says so and does nothing.
    const bool drawing = app.map && app.map->gate_placing;
    ImGui::BeginDisabled(drawing);
    const bool draw =
        tarsk::icon_text_button(
            "pencil-ruler",
            drawing ? tr("Tracé en cours… (2 clics sur la carte)", "Drawing… (2 clicks on the map)")
                    : tr("Tracer la porte sur la carte", "Draw the gate on the map"))
            .clicked;
    ImGui::EndDisabled();
    if (draw && !drawing) carte::start_gate_placement(app);
    // The hover test applies to the last item drawn, so it must stay right behind the button. The
    // flag keeps the tooltip showing while the button is disabled, which is when the user is
    // expected to click on the map.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        draw::fenetres::text(tr("Deux clics sur la carte GPS définissent le segment ; chaque",
                                "Two clicks on the GPS map define the segment; every crossing"));
        draw::fenetres::text(tr("franchissement par la trace coupe un lap.", "of the track cuts a lap."));
        ImGui::EndTooltip();
    }
    if (app.lap_config.gate) {
        ImGui::SameLine();
        if (draw::fenetres::button(
                tr("\u00d7  Supprimer la porte###gate_remove", "\u00d7  Remove the gate###gate_remove"))) {
            app.lap_config.gate.reset();
            req.changed = true;
        }
    }
    // A second test, not a branch of the one above, because the remove button may have reset the
    // gate a moment ago.
    if (app.lap_config.gate) draw::fenetres::text(gate_points_text(*app.lap_config.gate, english()));
}

void min_lap_row(App& app, LapWindowRequests& req) {
    draw::fenetres::text(tr("Durée minimale d'un lap", "Minimum lap time"));
    ImGui::SameLine();
    if (draw::drag_number("min_lap_s", app.lap_config.min_lap_s, {0.5, 0.5, 3600.0, " s", 90}))
        req.changed = true;
}

// Like the trigger, the optional's presence is the on/off state, and unticking loses the two
// speeds: ticking again brings back 2.0 and 10.0. laps_window compares lap0 before and after the
// frame and saves the preferences when it differs.
void lap0_rows(App& app, LapWindowRequests& req) {
    bool on = app.lap_config.lap0.has_value();
    if (draw::fenetres::checkbox(
            tr("Mesurer le tour 0 (départ arrêté)###lap0_on", "Measure lap 0 (standing start)###lap0_on"),
            &on)) {
        if (on)
            app.lap_config.lap0 = Lap0Config{2.0, 10.0};
        else
            app.lap_config.lap0.reset();
        req.changed = true;
    }
    hover(
        tr("Le premier tour part alors du moment où la voiture s'élance, et non du début de "
           "l'enregistrement : sa durée est ce que coûte le départ arrêté. L'attente avant le départ "
           "n'appartient à aucun tour. Sans départ arrêté dans le fichier — une séance prise en route —, "
           "rien ne change.",
           "The first lap then starts when the car pulls away, not at the beginning of the recording: its "
           "duration is what the standing start costs. The wait before the start belongs to no lap. With "
           "no standing start in the file — a session joined in progress — nothing changes."));
    // Also taken in the very frame the box is unticked, before the reference below is bound to the
    // optional's content.
    if (!app.lap_config.lap0) return;
    Lap0Config& l0 = *app.lap_config.lap0;
    draw::fenetres::text(tr("À l'arrêt sous", "Stopped below"));
    ImGui::SameLine();
    if (draw::drag_number("lap0_stop", l0.stop_kmh, {0.1, 0.1, 20.0, " km/h", 90})) req.changed = true;
    hover(tr(
        "Ce seuil **date** le départ : l'instant où la vitesse le quitte. Au-dessus du bruit d'un GPS "
        "immobile.",
        "This threshold **dates** the start: the moment speed leaves it. Above the noise of a GPS at rest."));
    ImGui::SameLine();
    draw::fenetres::text(tr("· parti au-delà de", "· away beyond"));
    ImGui::SameLine();
    if (draw::drag_number("lap0_go", l0.go_kmh, {0.5, 1.0, 200.0, " km/h", 90})) req.changed = true;
    hover(
        tr("Ce seuil **qualifie** le départ : sans cette vitesse atteinte ensuite, un frémissement à "
           "l'arrêt passerait pour un départ.",
           "This threshold **qualifies** the start: without reaching this speed afterwards, a twitch at rest "
           "would pass for a start."));
    // app.laps still comes from the last computation, because this frame's changes are applied
    // only after the window ends. A speed dragged now therefore shows its result in this line one
    // frame later.
    const bool measured = !app.laps.empty() && app.laps.front().is_lap0;
    coloured(lap0_text(app.laps, english()), measured ? 19 : 42);
}

// Shows the laps as they stand, with a click to zoom and buttons to erase or merge. These two act
// on app.laps directly and do not set changed, because a recomputation from the settings would
// replace the edited list.
void lap_list_rows(App& app, LapWindowRequests& req) {
    draw::fenetres::text("Laps : " + std::to_string(app.laps.size()));
    if (app.laps_edited) {
        ImGui::SameLine();
        coloured(tr("(édité)", "(edited)"), 42);
        ImGui::SameLine();
        // Reset has no code of its own: it asks for the same recomputation as a changed setting,
        // which builds the laps anew from the unchanged settings.
        if (tarsk::icon_text_button("undo-2", tr("Réinitialiser", "Reset")).clicked) req.changed = true;
        hover(tr("Recalculer les tours depuis la découpe", "Recompute laps from the split"));
    }
    weak(tr("Effacer exclut le tour du .qrn (données retirées) ; fusionner le combine avec le suivant.",
            "Erase excludes the lap from the .qrn (data removed); merge combines it with the next."));
    if (app.laps.empty()) {
        weak(tr("Aucune coupe : ajoutez une coupe manuelle, un trigger ou une porte GPS.",
                "No cut: add a manual cut, a trigger, or a GPS gate."));
        return;
    }
    const std::optional<std::size_t> best = list_best_lap(app.laps);
    // Both clicks are kept until after the loop, since either operation shortens app.laps while
    // the loop runs to the old n. Erasing lap 1 of 4 at once would leave three laps, and i = 3
    // would read past them.
    std::optional<std::size_t> erase, merge;
    ImGui::BeginChild("##lap_list", ImVec2(0, tarsk::pts(220)), false);
    const std::size_t n = app.laps.size();
    for (std::size_t i = 0; i < n; ++i) {
        ImGui::PushID(static_cast<int>(i));
        const std::string text = lap_row_text(app.laps[i], n, english());
        // best is optional. When it is empty the comparison is false for each row, so no lap gets
        // the highlight colour.
        const tarsk::Rgba colour = tarsk::theme::current_palette().colours[best == i ? 42 : 40];
        ImGui::PushStyleColor(ImGuiCol_Text, tarsk::to_imgui(colour));
        // The row is a Selectable without visible text, as large as the text, with the text then
        // painted over it. The explicit size matters: with a width of zero it would take the rest
        // of the line and leave no room for the icon buttons. pos has to be read before the
        // Selectable moves the cursor.
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        tarsk::paint::record_text(text, colour, pos);
        if (ImGui::Selectable("##lap_row", false, 0, size))
            req.zoom = std::pair{app.laps[i].start, app.laps[i].end};
        ImGui::GetWindowDrawList()->AddText(pos, ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
        ImGui::PopStyleColor();
        hover(tr("Clic : zoomer les fenêtres temps sur ce lap", "Click: zoom the time windows to this lap"));
        ImGui::SameLine();
        if (tarsk::icon_button("trash-2", icon_tint()).clicked) erase = i;
        hover(tr("Effacer ce tour", "Erase this lap"));
        // The last lap has no next one to merge with, which is the same bound merge_with_next
        // checks.
        if (i + 1 < n) {
            ImGui::SameLine();
            if (tarsk::icon_button("merge", icon_tint()).clicked) merge = i;
            hover(tr("Fusionner avec le suivant", "Merge with the next"));
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    // A merge goes before an erase of the same frame.
    if (merge)
        merge_with_next(app, *merge);
    else if (erase)
        erase_lap(app, *erase);
}

// The body of "Laps (split)".
void manual_cuts_ui(App& app, LapWindowRequests& req) {
    // The rows below dereference app.session without a test of their own, so this return must stay
    // ahead of them.
    if (!app.session) {
        draw::fenetres::text(tr("Ouvrez d'abord un fichier.", "Open a file first."));
        return;
    }
    cut_rows(app, req);
    ImGui::Separator();
    trigger_rows(app, req);
    ImGui::Separator();
    gate_rows(app, req);
    ImGui::Separator();
    min_lap_row(app, req);
    ImGui::Separator();
    lap0_rows(app, req);
    ImGui::Separator();
    lap_list_rows(app, req);
}

// Draws the lap window and then acts on what its rows asked for, in a fixed order: save the
// preferences, recompute the laps, zoom. Doing this after End means that several changes in one
// frame cost a single recomputation, made once the rows have finished reading the laps.
void laps_window(App& app) {
    if (!app.laps_panel_open) return;
    // A copy taken before the rows run, since they edit lap0 in place and there would be nothing
    // left to compare with afterwards.
    const std::optional<Lap0Config> lap0_before = app.lap_config.lap0;
    LapWindowRequests req;
    bool open = true;
    ImGui::SetNextWindowSize(ImVec2(tarsk::pts(430), tarsk::pts(560)), ImGuiCond_FirstUseEver);
    if (ImGui::Begin(tr("Laps (découpe)###laps_split", "Laps (split)###laps_split"), &open))
        manual_cuts_ui(app, req);
    // ImGui requires End for each Begin, even when Begin returned false for a collapsed window.
    ImGui::End();
    app.laps_panel_open = open;
    if (app.lap_config.lap0 != lap0_before) app.persist_prefs();
    if (req.changed) app.compute_laps();
    if (req.zoom) {
        // The lap's span on the display axis, as a lap card click places it.
        const TimeAxis axis = view_axis(app);
        // Either end may have no place on the display axis, and the zoom is skipped unless both
        // have one. req.zoom holds copied times, so the recomputation just above cannot leave it
        // dangling.
        const auto a = display_time(axis, req.zoom->first), b = display_time(axis, req.zoom->second);
        if (a && b) barre_menus::zoom_time_windows(app, *a, *b);
    }
}

// The body of "Confirm split".
void apply_cuts_ui(std::span<const double> cuts, bool enter_applies, bool& confirm, bool& cancel) {
    draw::fenetres::text(confirm_question(cuts.size(), english()));
    ImGui::Dummy(ImVec2(0, tarsk::pts(4)));
    for (double c : cuts) draw::fenetres::text(pending_cut_text(c, english()));
    ImGui::Separator();
    if (tarsk::icon_text_button("check", tr("Valider", "Apply")).clicked) confirm = true;
    hover(tr("Entrée", "Enter"));
    ImGui::SameLine();
    if (draw::fenetres::button(tr("Annuler###cuts_cancel", "Cancel###cuts_cancel"))) cancel = true;
    using tarsk::input::Key;
    // A key code may be negative, so each is checked before ImGui sees it. The false argument
    // turns off key repeat: a held Enter does not count as a new press.
    const int enter = tarsk::input::key_code(Key::Enter), pad = tarsk::input::key_code(Key::KeypadEnter);
    if (enter_applies &&
        ((enter >= 0 && ImGui::IsKeyPressed(enter, false)) || (pad >= 0 && ImGui::IsKeyPressed(pad, false))))
        confirm = true;
}

// Shown while cut_confirm is set, and centred again each frame by the 0.5 pivot, so it stays in
// the middle as its content changes size.
void confirm_window(App& app) {
    if (!app.cut_confirm) return;
    bool confirm = false, cancel = false, open = true;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(
        ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
        ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    const ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::Begin(tr("Valider la découpe###cuts_confirm", "Confirm split###cuts_confirm"), &open, flags)) {
        // The Enter that opened the window does not also apply it: only one pressed while it was shown.
        ImGuiStorage* st = ImGui::GetStateStorage();
        const ImGuiID key = ImGui::GetID("##last_frame");
        const int frame = ImGui::GetFrameCount();
        const bool shown_before = st->GetInt(key, -10) == frame - 1;
        st->SetInt(key, frame);
        apply_cuts_ui(app.pending_cuts, shown_before, confirm, cancel);
    }
    ImGui::End();
    // Closing the window by its cross counts as a cancel. Confirm wins if both are set. A cancel
    // lowers only cut_confirm: the pending cuts and split mode stay, so the user can go on
    // marking.
    if (!open) cancel = true;
    if (confirm)
        confirm_pending_cuts(app);
    else if (cancel)
        app.cut_confirm = false;
}

}  // namespace

// Adds one cut at the cursor and returns what add_cuts reports, or false without a recording. The
// laps are not recomputed here: the caller must do that, as laps_window does through the changed
// flag.
bool cut_at_cursor(App& app) {
    if (!app.session) return false;
    const double t = cursor_on_recording(app);
    return add_cuts(app.lap_config.manual, std::span<const double>(&t, 1));
}

// Applies what the plot windows asked for since the last call. The time shift is handled first
// because the return below leaves early when there are no cuts.
void apply_pane_requests(App& app) {
    // The requests are taken out of the windows, so whatever is not applied in this call is not
    // seen again.
    PaneRequests req = take_pane_requests(app.windows);
    // A horizontal drag in a compared time graph shifts the entry the drag is on for.
    if (req.time_shift != 0.0 && app.offset_drag && *app.offset_drag < app.compare_list.size())
        app.compare_list[*app.offset_drag].offset += req.time_shift;
    if (req.cuts.empty() || !app.session) return;
    // One axis, read before any cut is added, converts them all. The recomputation below may
    // change the laps this axis is built from, so it has to come last.
    const TimeAxis axis = view_axis(app);
    for (double& c : req.cuts) c = recording_time(axis, c);
    add_cuts(app.lap_config.manual, req.cuts);
    app.compute_laps();
}

// Turns the marked cuts into manual cuts, recomputes the laps and leaves split mode. The pending
// cuts are kept as display times until now, so they are converted with the axis in force at the
// moment of confirming.
void confirm_pending_cuts(App& app) {
    std::vector<double> cuts = std::move(app.pending_cuts);
    // A moved-from vector is valid but its content is unspecified, so the clear is what guarantees
    // that no cut stays pending.
    app.pending_cuts.clear();
    const TimeAxis axis = view_axis(app);
    for (double& c : cuts) c = recording_time(axis, c);
    add_cuts(app.lap_config.manual, cuts);
    app.compute_laps();
    app.cut_mode = false;
    app.cut_confirm = false;
}

// Removes lap i and keeps the per-lap tables in step. Nothing is touched when i is out of range or
// the call on LapList returns false.
void erase_lap(App& app, std::size_t i) {
    if (i >= app.laps.size()) return;
    // Both sizes must be compared before the lap goes: with 5 laps and 5 rows, a test made
    // afterwards would see 4 against 5 and leave a stale row. A table that did not match to begin
    // with is left alone, since its rows cannot be tied to laps.
    const bool parallel_sectors = app.lap_split_times.size() == app.laps.size();
    const bool parallel_speeds = app.lap_top_speeds.size() == app.laps.size();
    // This picks the overload that takes a LapList, not this function again. It is given the laps,
    // the markers and the ticked laps together, because all three depend on lap indexes.
    if (!decoupe::erase_lap(LapList{app.laps, app.lap_markers, app.selected_laps}, i)) return;
    if (parallel_sectors)
        app.lap_split_times.erase(app.lap_split_times.begin() + static_cast<std::ptrdiff_t>(i));
    if (parallel_speeds)
        app.lap_top_speeds.erase(app.lap_top_speeds.begin() + static_cast<std::ptrdiff_t>(i));
    // This flag makes the lap list show the edited mark and the Reset button. The selected-laps
    // view is rebuilt last, when the laps and tables agree again.
    app.laps_edited = true;
    app.rebuild_selected_laps_view();
}

// Joins lap i with lap i + 1, the result staying at index i. As in erase_lap, the tables are
// compared with the laps before the list shrinks; here row i + 1 is dropped and row i has to
// describe the joined lap.
void merge_with_next(App& app, std::size_t i) {
    if (i + 1 >= app.laps.size()) return;
    const bool parallel_sectors = app.lap_split_times.size() == app.laps.size();
    const bool parallel_speeds = app.lap_top_speeds.size() == app.laps.size();
    if (!decoupe::merge_with_next(LapList{app.laps, app.lap_markers, app.selected_laps}, i)) return;
    if (parallel_sectors) {
        // The merged lap is cut as any lap is, at its first crossing of each line: as many sectors
        // as the others, its last one running to its end.
        app.lap_split_times.erase(app.lap_split_times.begin() + static_cast<std::ptrdiff_t>(i + 1));
        if (app.session) {
            const auto [lat, lng] = app.lap_position_channels();
            // Only the joined lap is measured, through a span of one. If no row comes back, or
            // there is no recording, row i keeps the times of the first piece.
            auto row = analysis::laps::lap_sector_times(*app.session, std::span(&app.laps[i], 1),
                                                        app.circuit_splits, lat, lng);
            if (!row.empty()) app.lap_split_times[i] = std::move(row.front());
        }
    }
    if (parallel_speeds) {
        double& a = app.lap_top_speeds[i];
        const double b = app.lap_top_speeds[i + 1];
        // Keeps the higher finite speed: 198 and 212 give 212, NaN and 212 give 212, 198 and NaN
        // stay 198, and two NaN stay NaN. The explicit tests are needed because a comparison with
        // NaN is false. a is a reference into the vector, so it is set before the erase.
        if (std::isfinite(b) && (!std::isfinite(a) || b > a)) a = b;
        app.lap_top_speeds.erase(app.lap_top_speeds.begin() + static_cast<std::ptrdiff_t>(i + 1));
    }
    // Two pieces merged may make a whole lap again.
    if (app.session) {
        const auto [lat, lng] = app.lap_position_channels();
        analysis::laps::mark_pieces(std::span(&app.laps[i], 1),
                                    analysis::laps::gps_track(*app.session, lat, lng));
    }
    app.laps_edited = true;
    app.rebuild_selected_laps_view();
}

// The per-frame entry point. The windows' requests go first, so the lap window and the
// confirmation drawn afterwards already show the new laps.
void frame_step(App& app, ImGuiContext* ctx) {
    (void)ctx;
    apply_pane_requests(app);
    // A range posted by a window zooms every time graph and moves the cursor to its start.
    if (const auto z = take_zoom_request(app.windows)) {
        // The request has already been taken, so a range without a place on the display axis is
        // dropped and not tried again later.
        if (const auto shown = display_span(app, z->first, z->second))
            barre_menus::zoom_time_windows(app, shown->first, shown->second);
    }
    laps_window(app);
    confirm_window(app);
}

}  // namespace app::decoupe

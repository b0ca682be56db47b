// The time graph's context menu and its submenus.
#include "plot_window/time_graph/time_graph_menus.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "imgui.h"
#include "keys.hpp"
#include "plot_window/instruments/instrument_menus.hpp"
#include "plot_window/series.hpp"
#include "plot_window/settings_widgets.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "widgets.hpp"

namespace plot_window {

namespace {

using sys::tr;

// Tests the item submitted last, so it has to be called directly after its widget. The text goes
// through "%s" so that a percent sign in it isn't read as a format.
void tip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}
// A selectable that keeps the menu open.
bool keep_open(const char* label, bool selected) {
    return ImGui::Selectable(label, selected, ImGuiSelectableFlags_DontClosePopups);
}
// Leaves ImGui's default in place, by which a click on a selectable closes the popup around it.
bool closing(const char* label, bool selected) {
    return ImGui::Selectable(label, selected);
}
// Builds widget ids that differ per window and curve, so that fields of the same kind don't share
// edit state. The underscore keeps window 1, curve 11 ("1_11") apart from window 11, curve 1
// ("11_1").
std::string salted(std::string_view salt, std::uint64_t window, std::size_t i) {
    return std::string(salt) + std::to_string(window) + "_" + std::to_string(i);
}

}  // namespace

// Edits a temporary copy as floats between 0 and 1 and writes the bytes back only when the widget
// reports a change. The "##" keeps the id out of the visible label.
void curve_color_row(Rgba8& c, const std::string& id) {
    ImGui::TextUnformatted(tr("Couleur", "Color"));
    ImGui::SameLine();
    float f[4] = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
    if (ImGui::ColorEdit4(("##" + id).c_str(), f,
                          ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_AlphaBar))
        for (int k = 0; k < 4; ++k)
            c[k] = static_cast<std::uint8_t>(std::lround(std::clamp(f[k], 0.0f, 1.0f) * 255.0f));
}

// If this returns true the caller must call EndMenu. The id comes only from the part after "###",
// so the submenu keeps its identity and stays open when the label changes. The text is drawn
// opaque, so a nearly transparent curve still has a readable name.
bool coloured_menu(const std::string& label, const Rgba8& colour, const std::string& id) {
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(colour[0], colour[1], colour[2], 255));
    const bool open = ImGui::BeginMenu((safe_label(label) + "###" + id).c_str());
    // Popped whether or not the menu opened, to keep the style stack balanced, and before the
    // caller adds entries, so that they don't take the curve's colour.
    ImGui::PopStyleColor();
    return open;
}

// Refuses the key only under Ctrl or Super. Shift and Alt are passed on as held, so Shift with the
// key is accepted here too; a caller with a separate Shift shortcut on the same key has to ask
// take_shift_key first.
bool take_plain_key(int key) {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.KeyCtrl || io.KeySuper) return false;
    const std::uint8_t mods = (io.KeyShift ? tarsk::input::SHIFT : 0) | (io.KeyAlt ? tarsk::input::ALT : 0);
    return tarsk::input::consume_key(mods, static_cast<tarsk::input::Key>(key));
}

// Needs Ctrl, and adds whichever other modifiers are held to the mask instead of refusing them.
bool take_ctrl_key(int key) {
    const ImGuiIO& io = ImGui::GetIO();
    if (!io.KeyCtrl) return false;
    const std::uint8_t mods = tarsk::input::CTRL | (io.KeyShift ? tarsk::input::SHIFT : 0) |
                              (io.KeyAlt ? tarsk::input::ALT : 0) | (io.KeySuper ? tarsk::input::SUPER : 0);
    return tarsk::input::consume_key(mods, static_cast<tarsk::input::Key>(key));
}

// Needs Shift without Ctrl or Super, so it doesn't compete with take_ctrl_key for the same press.
// Alt is merely passed on.
bool take_shift_key(int key) {
    const ImGuiIO& io = ImGui::GetIO();
    if (!io.KeyShift || io.KeyCtrl || io.KeySuper) return false;
    const std::uint8_t mods = tarsk::input::SHIFT | (io.KeyAlt ? tarsk::input::ALT : 0);
    return tarsk::input::consume_key(mods, static_cast<tarsk::input::Key>(key));
}

// Shows the stored fractions as percentages. The limits of 98 for the top and 2 for the bottom
// correspond to the band of at least 2 % that curve_bands keeps.
bool band_row(Curve& c, std::uint64_t window_id, std::size_t index) {
    ImGui::TextUnformatted(tr("haut/bas %", "top/bottom %"));
    double top = c.man_top * 100.0, bottom = c.man_bottom * 100.0;
    ImGui::SameLine();
    bool changed = draw::drag_number(salted("band_top", window_id, index), top, {1.0, 0.0, 98.0, "", 0.0f});
    ImGui::SameLine();
    // The field stands before "|| changed" on purpose: the other way round, an edit of the top
    // would short-circuit the expression and the bottom field wouldn't be drawn in that frame.
    changed =
        draw::drag_number(salted("band_bottom", window_id, index), bottom, {1.0, 2.0, 100.0, "", 0.0f}) ||
        changed;
    // Both edges are handed over together, in percent, even if only one was edited. Without an
    // edit the stored fractions aren't touched.
    if (changed) set_band(c, top, bottom);
    return changed;
}

namespace trace_temps {

// Most edits go straight into the curve. Two leave as requests instead: a calibration through lin,
// as the recording is read-only here, and the removal through remove, as the caller is still going
// through the curves.
void curve_menu(Curve& c, const Recording& rec, std::optional<LinearizationRequest>& lin, Range visible,
                std::uint64_t window_id, std::size_t index, std::size_t areas, bool manual,
                std::optional<std::size_t>& remove) {
    curve_color_row(c.color, salted("ccol", window_id, index));
    curve_filter_menu(rec, c);
    // Calibration of the curve's channel.
    {
        // Taken afresh on every call, so the editor works on a copy and the recording itself stays
        // unchanged.
        CalibrationCopy copy = calibration_copy(rec, c.channel);
        // The visible text switches between a check mark and an ellipsis, but the part after "###"
        // stays the same, so the open submenu survives that switch.
        const std::string label = std::string(copy.had_cal ? "Calibration \u2714" : "Calibration\u2026") +
                                  "###ccal" + std::to_string(index);
        if (ImGui::BeginMenu(label.c_str())) {
            // Assigned only when the editor returns something, so a request already in lin isn't
            // wiped by an ordinary frame.
            if (auto r = calibration_editor(copy, c.channel)) lin = r;
            ImGui::EndMenu();
        }
    }
    ImGui::Separator();
    inst::weak_caption(tr("Échelle (superposé / décalé)", "Scale (overlay / lanes)"));
    using K = CurveYMode::Kind;
    // The whole mode is replaced, so bounds left over from Fixed are dropped along with the kind.
    if (keep_open(tr("Auto (tout)", "Auto (all)"), c.y_mode.kind == K::AutoFull)) c.y_mode = CurveYMode{};
    if (keep_open("Auto (visible)", c.y_mode.kind == K::AutoVisible)) {
        c.y_mode = CurveYMode{};
        c.y_mode.kind = K::AutoVisible;
    }
    // Choosing Fixed freezes the range seen at that moment as the starting bounds. The second test
    // keeps a click on the entry already chosen from overwriting bounds the user has entered.
    if (keep_open(tr("Fixe", "Fixed"), c.y_mode.kind == K::Fixed) && c.y_mode.kind != K::Fixed) {
        // Read before the kind changes, so this is still the range of the mode being left.
        const auto [lo, hi] = c.y_range(rec, visible.first, visible.second);
        c.y_mode.kind = K::Fixed;
        c.y_mode.min = lo;
        c.y_mode.max = hi;
    }
    if (c.y_mode.kind == K::Fixed) {
        num_input(salted("cfix_min", window_id, index), "min", c.y_mode.min);
        num_input(salted("cfix_max", window_id, index), "max", c.y_mode.max);
    }
    ImGui::Separator();
    if (keep_open(tr("Cacher la courbe  (H)", "Hide graph  (H)"), c.hidden)) c.hidden = !c.hidden;
    ImGui::TextUnformatted(tr("décalage X", "X shift"));
    ImGui::SameLine();
    // Has no limits: a negative shift moves the curve to the left. The shift is in seconds and is
    // added to the sample times, also when the axis shows distance.
    draw::drag_number(salted("cshift", window_id, index), c.shift_x,
                      {0.01, std::nullopt, std::nullopt, " s", 0.0f});
    // With one area there is nothing to choose from, so the entry is left out.
    if (areas > 1) {
        // Areas are stored from 0 and shown from 1. An index past the last area is displayed as
        // the last one, as curve_area places it: a stored 4 with three areas reads 3. The fixed id
        // keeps the submenu open when the number changes.
        const std::string title = std::string(tr("Zone :", "Area:")) + " " +
                                  std::to_string(std::min(c.area, areas - 1) + 1) + "###carea" +
                                  std::to_string(index);
        if (ImGui::BeginMenu(title.c_str())) {
            for (std::size_t k = 1; k <= areas; ++k) {
                const std::string e = std::string(tr("Zone", "Area")) + " " + std::to_string(k);
                if (closing(e.c_str(), std::min(c.area, areas - 1) == k - 1)) c.area = k - 1;
            }
            ImGui::EndMenu();
        }
    }
    if (manual) band_row(c, window_id, index);
    if (ImGui::BeginMenu(tr("Ligne de référence", "Reference line"))) {
        using R = RefLine::Kind;
        // The tick comes from the list itself, not from a separate flag, so it stays right after
        // the list is cleared below.
        if (keep_open("Minimum", has_ref_kind(c.ref_lines, R::Min))) toggle_ref_kind(c.ref_lines, R::Min);
        if (keep_open("Maximum", has_ref_kind(c.ref_lines, R::Max))) toggle_ref_kind(c.ref_lines, R::Max);
        if (keep_open(tr("Moyenne", "Average"), has_ref_kind(c.ref_lines, R::Avg)))
            toggle_ref_kind(c.ref_lines, R::Avg);
        // Looked up after the three toggles above, since adding or removing a line there would
        // invalidate an iterator taken earlier.
        const auto custom = std::find_if(c.ref_lines.begin(), c.ref_lines.end(),
                                         [](const RefLine& r) { return r.kind == R::Custom; });
        // A local copy that Checkbox flips on a click; after that it holds the wanted state, while
        // the list still holds the old one.
        bool ticked = custom != c.ref_lines.end();
        double value = ticked ? custom->value : 0.0;
        if (ImGui::Checkbox(tr("valeur", "value"), &ticked)) {
            if (ticked)
                c.ref_lines.push_back(RefLine::custom(value));
            else
                c.ref_lines.erase(custom);
        } else {
            // Drawn only in frames without a click on the checkbox: such a click changes the list,
            // after which custom may no longer be used.
            ImGui::SameLine();
            // The field is visible even without a custom line, but a drag is stored only if there
            // is one to hold it.
            if (draw::drag_number(salted("cref", window_id, index), value,
                                  {0.05, std::nullopt, std::nullopt, "", 0.0f}) &&
                custom != c.ref_lines.end())
                custom->value = value;
        }
        if (!c.ref_lines.empty() && ImGui::Button(tr("Tout effacer", "Clear all"))) c.ref_lines.clear();
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (ImGui::Button(tr("Supprimer la courbe", "Remove the curve"))) {
        // Only noted here. The curve is still referenced as c, and context_menu removes it once
        // its loop is over.
        remove = index;
        ImGui::CloseCurrentPopup();
    }
}

// Choices keep the menu open so that several can be changed in one visit. Buttons for a single
// action close it themselves, because an ImGui button doesn't do so.
void settings_menu(PlotWindow& w, double cursor) {
    inst::weak_caption(tr("Aspect", "Style"));
    // Built on each call instead of being static, so that tr is asked again and the labels can
    // follow a change of language.
    const std::pair<CursorMode, const char*> modes[] = {
        {CursorMode::Vertical, "Vertical"},
        {CursorMode::Horizontal, "Horizontal"},
        {CursorMode::Intersection, "Intersection"},
        {CursorMode::MultipleCross, tr("Croix multiples", "Multiple cross")},
        {CursorMode::SingleCross, tr("Croix (sélection)", "Single cross")}};
    for (const auto& [m, label] : modes)
        if (keep_open(label, w.cursor_mode == m)) w.cursor_mode = m;
    ImGui::Separator();
    inst::weak_caption(tr("Valeurs", "Values"));
    const std::pair<ValueMode, const char*> values[] = {
        {ValueMode::Right, tr("À droite", "Right")},
        {ValueMode::Left, tr("À gauche", "Left")},
        {ValueMode::Follow, tr("Suivre le curseur", "Follow cursor")}};
    for (const auto& [m, label] : values)
        if (keep_open(label, w.value_mode == m)) w.value_mode = m;
    ImGui::Separator();
    ImGui::Checkbox(tr("Bandeaux tours / secteurs", "Lap / sector bands"), &w.lap_bands);
    tip(tr(
        "Deux rubans en haut du graphique : les tours, puis les secteurs. Ils disent où l'on se trouve dans "
        "la "
        "séance sans avoir à compter les traits. Sans objet en Comparaison, où chaque sélection est un tour.",
        "Two ribbons at the top of the graph: laps, then sectors. They say where you are in the session "
        "without "
        "counting separators. Moot in Comparison, where each selection is a lap."));
    // The flag is only stored here; the tooltip explains its effect on a comparison with the
    // reference lap.
    ImGui::Checkbox(tr("Écart remis à zéro en zoomant", "Delta re-zeroed when zooming"), &w.delta_rezero);
    tip(
        tr("Un écart au tour de référence se cumule depuis le départ du tour : zoomé sur un virage, il y "
           "arrive déjà "
           "chargé de tout ce qui précède. Le remettre à zéro à l'entrée de la portion répond à la seule "
           "question "
           "qui vaille ici : combien ai-je pris ou perdu dans CE virage ?",
           "A delta to the reference lap accumulates from the lap's start: zoomed on a corner, it arrives "
           "already "
           "loaded with everything before it. Re-zeroing it at the portion's entry answers the only question "
           "that "
           "matters here: how much did I gain or lose in THIS corner?"));
    ImGui::Separator();
    inst::weak_caption(tr("Ce qu'on lit", "What is read"));
    struct Read {
        ReadMode mode;
        const char* label;
        const char* tip;
    };
    const Read reads[] = {
        {ReadMode::Cursor, tr("Curseur", "Current"),
         tr("La valeur à l'instant du curseur.", "The value at the cursor's instant.")},
        {ReadMode::Min, "Min",
         tr("La plus petite valeur de la portion affichée.", "The smallest value in the displayed portion.")},
        {ReadMode::Max, "Max",
         tr("La plus grande valeur de la portion affichée — la vitesse de pointe d'un virage, par exemple.",
            "The largest value in the displayed portion — a corner's peak speed, for instance.")},
        {ReadMode::Range, tr("Étendue", "Range"),
         tr("Max moins min : l'amplitude parcourue sur la portion.",
            "Max minus min: the amplitude covered over the portion.")},
        {ReadMode::Delta, "\u0394",
         tr("Dernier point moins premier : ce que le canal a gagné ou perdu d'un bout à l'autre, signe "
            "compris.",
            "Last point minus first: what the channel gained or lost end to end, sign included.")},
        {ReadMode::Mean, tr("Moyenne", "Average"),
         tr("La moyenne des points affichés.", "The mean of the displayed points.")}};
    // Except for the cursor's, these figures are what readout_stat computes over the displayed
    // span, so they change when the view is zoomed or moved.
    for (const Read& r : reads) {
        if (keep_open(r.label, w.read_mode == r.mode)) w.read_mode = r.mode;
        tip(r.tip);
    }
    ImGui::Separator();
    ImGui::TextUnformatted(tr("pas ←/→", "step ←/→"));
    ImGui::SameLine();
    // Passed through usable_step_ms before the field as well as after it: first because a stored
    // step may be unusable, then because the edit may have made it so.
    w.step_ms = usable_step_ms(w.step_ms);
    draw::drag_number("step_ms" + std::to_string(w.id), w.step_ms, {1.0, 0.1, 60000.0, " ms", 0.0f});
    w.step_ms = usable_step_ms(w.step_ms);
    ImGui::Checkbox(tr("Accrocher aux échantillons", "Snap to samples"), &w.snap_auto);
    // The item only reports the click, so the flag is flipped here. Once unlinked, x_link_group
    // gives the window a name of its own and it no longer shares its zoom.
    if (tarsk::menu_check_item("link", tr("Axe X lié à l'espace", "X axis linked to space"), w.linked)
            .clicked)
        w.linked = !w.linked;
    tip(tr("Décoché : la tuile garde son propre zoom X (vue contrôle qualité)",
           "Unchecked: this tile keeps its own X zoom (quality-control view)"));
    inst::weak_caption(tr("Axe horizontal", "Horizontal axis"));
    // Ticks follow the axis in effect, not the stored one: a window stored as Time with x_dist set
    // is shown under Distance.
    const XAxis eff = effective_x_axis(w);
    // Clearing x_dist is essential: with it still set, effective_x_axis would turn Time back into
    // Distance and the choice would do nothing.
    if (keep_open(tr("Temps", "Time"), eff == XAxis::Time)) w.x_axis = XAxis::Time, w.x_dist = false;
    tip(
        tr("Chaque tour depuis son départ. Bon pour juger un rythme, mauvais pour comparer un virage : un "
           "tour plus "
           "lent y arrive plus tard.",
           "Each lap from its own start. Good to judge a pace, poor to compare a corner: a slower lap gets "
           "there later."));
    // Both fields are set so that they agree; x_axis alone would already select the distance.
    if (keep_open("Distance", eff == XAxis::Distance)) w.x_axis = XAxis::Distance, w.x_dist = true;
    tip(tr(
        "La distance parcourue depuis le départ du tour. Bien meilleur que le temps, mais elle dépend de la "
        "trajectoire : une ligne plus large allonge le tour.",
        "Distance travelled from the lap's start. Far better than time, but it depends on the line: a wider "
        "one "
        "lengthens the lap."));
    // x_dist has no influence on Position, but clearing it keeps the two fields consistent.
    // x_mapping builds nothing for this axis.
    if (keep_open("Position", eff == XAxis::Position)) w.x_axis = XAxis::Position, w.x_dist = false;
    tip(
        tr("L'endroit du tracé où l'on se trouve, par le point le plus proche au sol. Insensible à la "
           "trajectoire, "
           "c'est la méthode que Racelogic emploie par défaut. Demande du GPS propre, et la Comparaison.",
           "Where on the path you are, by the nearest point on the ground. Immune to the line taken, and "
           "Racelogic's default method. Needs clean GPS, and Comparison mode."));
    ImGui::Separator();
    // Fills the entry with the current cursor, so the user starts from a valid position, as the
    // key handling in apply_time_graph_keys does too.
    if (ImGui::Button(tr("Aller à…  (Inser)", "Go to…  (Ins)"))) {
        w.goto_open = true;
        w.goto_text = goto_text_of(cursor);
        ImGui::CloseCurrentPopup();
    }
    if (ImGui::Button(tr("Poser le datum  (D)", "Set datum  (D)"))) {
        w.datum = cursor;
        // Ends a pending placement by click, or a later click in the graph would move the datum
        // just set.
        w.datum_pick = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::Separator();
    inst::weak_caption(tr("Temps de référence", "Reference time"));
    // Works as a switch, so choosing it again cancels. The menu closes because the next click has
    // to land in the graph.
    if (tarsk::menu_check_item("crosshair", tr("Placer au clic…", "Place by click…"), w.datum_pick).clicked) {
        w.datum_pick = !w.datum_pick;
        ImGui::CloseCurrentPopup();
    }
    tip(tr(
        "Cliquez ensuite dans le graphe pour poser la référence (trait rouge) ; le curseur affiche l'écart "
        "de "
        "temps et de valeur. Échap annule.",
        "Then click in the graph to set the reference (red line); the cursor shows the time and value delta. "
        "Esc cancels."));
    // Offered only while a datum exists. Removing it also ends a pending placement, so a later
    // click doesn't bring one back.
    if (w.datum &&
        ImGui::Button(tr("Retirer le temps de référence  (Ctrl+D)", "Remove reference time  (Ctrl+D)"))) {
        w.datum.reset();
        w.datum_pick = false;
        ImGui::CloseCurrentPopup();
    }
}

// Works on relative weights, not pixels. The number of areas is read once at the top, so the
// caption and the conditions below all refer to the state before any change in this call.
void areas_menu(std::vector<Curve>& curves, std::vector<float>& heights) {
    const std::size_t n = heights.size();
    const std::string count =
        std::to_string(n) + " " + tr("zone(s) — séparateurs déplaçables", "area(s) — draggable dividers");
    inst::weak_caption(count.c_str());
    // The same limit that normalise_area_heights enforces by cutting off the surplus, so an added
    // area isn't lost there.
    if (n < max_areas && keep_open(tr("Ajouter une zone", "Add area"), false)) add_area(heights);
    // One area has to remain, hence the minimum of two. The curves are passed as well because they
    // refer to their area by index.
    if (n >= 2 && keep_open(tr("Supprimer la dernière zone", "Remove last area"), false))
        remove_last_area(curves, heights);
    // Equal weights give equal bands in area_bands, whatever their size; 1 is also the weight
    // normalise_area_heights gives a first area.
    if (n >= 2 && keep_open(tr("Égaliser les hauteurs", "Equalize heights"), false))
        std::fill(heights.begin(), heights.end(), 1.0f);
    inst::weak_caption(
        tr("Affecter une courbe : menu de la courbe → Zone", "Assign a graph: curve menu → Area"));
}

// The visible range and the extent are in axis units while the cursor is a time, so it is
// converted once and both zoom buttons centre on it. The factors are those of the keyboard zoom,
// which makes a click and a key press do the same.
void zoom_menu(PlotWindow& w, Range visible, Range extent, const std::optional<XMapping>& map,
               double cursor) {
    const double cx = time_to_x(map, cursor);
    if (ImGui::Button(tr("Tout afficher  (Début)", "Zoom max  (Home)"))) {
        tg_show_all(w, visible, extent);
        ImGui::CloseCurrentPopup();
    }
    if (ImGui::Button(tr("Zoom avant  (+)", "Zoom in  (+)"))) {
        tg_zoom(w, visible, extent, cx, 0.6);
        ImGui::CloseCurrentPopup();
    }
    if (ImGui::Button(tr("Zoom arrière  (\u2212)", "Zoom out  (\u2212)"))) {
        tg_zoom(w, visible, extent, cx, 1.6666666666666667);
        ImGui::CloseCurrentPopup();
    }
    ImGui::Separator();
    // Greys the button out when there is nothing to undo. BeginDisabled is called either way, with
    // the condition as its argument, so that EndDisabled always has its counterpart.
    ImGui::BeginDisabled(w.zoom_undo.empty());
    if (ImGui::Button(tr("Annuler le zoom  (Ctrl+Z)", "Zoom undo  (Ctrl+Z)"))) {
        tg_undo(w, visible);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::BeginDisabled(w.zoom_redo.empty());
    if (ImGui::Button(tr("Rétablir le zoom  (Ctrl+Y)", "Zoom redo  (Ctrl+Y)"))) {
        tg_redo(w, visible);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::Separator();
    inst::weak_caption(tr("Cadre : glisser bouton droit (Ctrl = aussi l'axe Y)",
                          "Box: drag right button (Ctrl = also Y axis)"));
}

// Fills a popup that the caller has already begun. Most settings are written straight into the
// window, while a calibration and a lap cut leave as requests because the recording can't be
// changed here.
void context_menu(PlotWindow& w, const Recording& rec, const MenuInputs& in,
                  std::optional<LinearizationRequest>& lin) {
    // An empty mapping that outlives the call, so that the reference below has something to bind
    // to when none is supplied. Binding by reference also avoids copying the arrays of a real
    // mapping in every frame.
    static const std::optional<XMapping> no_map;
    const std::optional<XMapping>& map = in.map ? *in.map : no_map;
    if (ImGui::BeginMenu(tr("Curseur", "Cursor"))) {
        settings_menu(w, in.cursor);
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Zoom")) {
        zoom_menu(w, in.visible, in.extent, map, in.cursor);
        ImGui::EndMenu();
    }
    if (closing("Max & Min\u2026  (Ctrl+M)", w.maxmin_open)) w.maxmin_open = !w.maxmin_open;
    if (keep_open(tr("Min/Max sur le tracé  (Maj+M)", "Min/Max on graph  (Shift+M)"), w.show_minmax))
        w.show_minmax = !w.show_minmax;
    ImGui::Separator();
    inst::weak_caption(tr("Disposition Y", "Y layout"));
    using K = YLayout::Kind;
    // Assigning a new layout also resets the fixed bounds to their defaults, so they don't linger
    // behind another kind.
    if (closing(tr("Auto (zone visible)", "Auto (visible range)"), w.y_layout.kind == K::SharedAutoVisible))
        w.y_layout = YLayout{K::SharedAutoVisible};
    tip(tr("Échelle commune, ajustée en continu à la portion visible",
           "Shared scale, continuously fit to the visible range"));
    // Takes its starting bounds from the curves, so the switch begins with values suited to the
    // data. Clicking it again while it is active derives them anew and replaces bounds that were
    // typed in.
    if (closing(tr("Fixe", "Fixed"), w.y_layout.kind == K::SharedFixed))
        w.y_layout = shared_fixed_bounds(w.curves);
    if (closing(tr("Superposé", "Overlay"), w.y_layout.kind == K::Overlay)) w.y_layout = YLayout{K::Overlay};
    if (closing(tr("Décalé", "Lanes"), w.y_layout.kind == K::Lanes)) w.y_layout = YLayout{K::Lanes};
    if (closing(tr("Manuel", "Manual"), w.y_layout.kind == K::Manual)) w.y_layout = YLayout{K::Manual};
    tip(tr("Chaque courbe est placée par ses bords haut/bas (menu de la courbe)",
           "Each graph is placed by its top/bottom edges (curve menu)"));
    // As choosing Fixed closes the menu, these fields show up the next time it is opened.
    if (w.y_layout.kind == K::SharedFixed) {
        num_input("shfix_min" + std::to_string(w.id), "min", w.y_layout.min);
        num_input("shfix_max" + std::to_string(w.id), "max", w.y_layout.max);
    }
    if (ImGui::BeginMenu(tr("Zones", "Areas"))) {
        areas_menu(w.curves, w.area_heights);
        ImGui::EndMenu();
    }
    ImGui::Checkbox(tr("Vue 3D (plans par courbe)", "3D view (per-curve planes)"), &w.fx3d);
    tip(
        tr("Chaque courbe sur son plan de profondeur — glisser : pivoter,\nmolette : zoom, PgUp/PgDn : "
           "courbe de premier plan",
           "Each curve on its own depth plane — drag: rotate,\nwheel: zoom, PgUp/PgDn: front curve"));
    // Leaves the cursor time as a request in the window; the recording is const here and isn't cut
    // at this point.
    if (tarsk::menu_item("scissors", tr("Couper le lap au curseur", "Split lap at cursor")).clicked) {
        w.cut_request = in.cursor;
        ImGui::CloseCurrentPopup();
    }
    tip(tr("Ajoute une coupe manuelle (Séance → Laps… pour gérer la découpe)",
           "Adds a manual cut (Session → Laps… to manage the split)"));
    ImGui::Separator();
    inst::weak_caption(tr("Courbes", "Curves"));
    // Filled by curve_menu and acted on after the loop, because erasing a curve inside it would
    // shift the later ones and leave c referring to the wrong element.
    std::optional<std::size_t> remove;
    const bool manual = w.y_layout.kind == K::Manual;
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        Curve& c = w.curves[i];
        // The id uses the index and not the name, so two curves with the same label still have
        // separate submenus.
        if (coloured_menu(curve_row_label(rec, c), c.color, "tg_curve" + std::to_string(i))) {
            // curve_menu hands this range to y_range, which works in times, so it gets
            // stored_visible and not the visible range in axis units that the zoom menu uses.
            curve_menu(c, rec, lin, in.stored_visible, w.id, i, w.area_heights.size(), manual, remove);
            ImGui::EndMenu();
        }
    }
    // At most one curve goes per call. The index is checked again against the current size before
    // it is used.
    if (remove && *remove < w.curves.size()) remove_curve(w, *remove);
}

}  // namespace trace_temps

}  // namespace plot_window

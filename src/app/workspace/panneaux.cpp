/*
 * Draws the strip of panel tabs, turns clicks and keys into changes on App, and resets App when a
 * recording is closed. Each frame tab_bar_panel copies the panel names, tab_bar_ui draws them and
 * returns a TabRequests, and only then does apply_tab_requests touch the panels. The windows of
 * the active panel are held in App itself and those of the others in their Panel, so the live ones
 * are stashed before active_panel changes. Closing a panel that holds windows passes through
 * closing_panel, which keeps a question on screen over several frames until it is answered.
 */
#include "app/workspace/panneaux.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "app/app_jobs.hpp"
#include "app/panel.hpp"
#include "folder/analyse_dossier.hpp"
#include "fusion/panel.hpp"
#include "fusion/run_job.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"
#include "system/pool.hpp"

namespace app::disposition {

// Only the displayed text is translated; the stored name stays as it was. With the interface in
// English, "Panneau 3" reads "Panel 3", while a name such as "Panel A" comes back unchanged.
std::string shown_panel_name(const std::string& name) {
    // A default name given in either language ("Panneau 3", "Panel 3") reads in the current one.
    for (std::string_view word : {std::string_view("Panneau "), std::string_view("Panel ")}) {
        // The default word must be followed by one to four characters, so "Panel " alone and
        // "Panel 12345" count as names the user chose.
        if (!name.starts_with(word) || name.size() == word.size() || name.size() > word.size() + 4) continue;
        const std::string_view digits = std::string_view(name).substr(word.size());
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::string(sys::tr("Panneau ", "Panel ")) + std::string(digits);
    }
    return name;
}

std::string tab_label(std::size_t index, const std::string& name) {
    // The prefix is the digit that panel_keys answers to: index 8 shows 9, and index 9 has no
    // digit to press.
    if (index > 8) return shown_panel_name(name);
    return std::to_string(index + 1) + "\u00b7" + shown_panel_name(name);
}

void recall_panel(App& app, std::size_t index) {
    // Asking for the panel already active does nothing at all, so a rename begun on it in the same
    // frame survives the activation that a double-click also sends.
    if (index >= app.panels.size() || index == app.active_panel) return;
    app.renaming_panel.reset();
    // Stashing comes first, while active_panel still names the panel whose windows are live.
    app.stash_active_panel();
    app.activate_panel(index);
}

void apply_tab_requests(App& app, const TabRequests& req) {
    // The buffer takes the stored name, not the translated one: a tab shown as "Panel 3" may open
    // for editing as "Panneau 3".
    if (req.start_rename && *req.start_rename < app.panels.size()) {
        app.renaming_panel = *req.start_rename;
        app.rename_buffer = app.panels[*req.start_rename].name;
        app.rename_focus_pending = true;
    }
    // Blank text leaves the old name in place, but the rename ends either way. The index is
    // checked again because it was kept from an earlier frame.
    if (req.commit && app.renaming_panel) {
        const std::string_view t = sys::base::trim(app.rename_buffer);
        if (!t.empty() && *app.renaming_panel < app.panels.size())
            app.panels[*app.renaming_panel].name = std::string(t);
        app.renaming_panel.reset();
    }
    if (req.activate) recall_panel(app, *req.activate);
    if (req.add) {
        app.renaming_panel.reset();
        app.stash_active_panel();
        // Taken before the push, n is both the old count and the index of the new panel. With
        // three panels the new one is named with 4. Names may repeat after a close, which is
        // harmless to the lookups here because panels are addressed by index.
        const std::size_t n = app.panels.size();
        app.panels.push_back(
            Panel::named(std::string(sys::tr("Panneau", "Panel")) + " " + std::to_string(n + 1)));
        app.active_panel = n;
    }
    // Handled last. A panel added in the same frame went to the end of the list, so this index
    // still means the tab that was clicked.
    if (req.close && *req.close < app.panels.size() && app.panels.size() >= 2) {
        // A panel holding windows is closed only once the user confirms.
        if (panel_window_count(app, *req.close) > 0)
            app.closing_panel = *req.close;
        else
            close_panel(app, *req.close);
    }
}

std::size_t panel_window_count(const App& app, std::size_t index) {
    if (index >= app.panels.size()) return 0;
    const Panel& p = app.panels[index];
    // Windows this recording cannot show go with the panel too.
    const std::size_t dormant = p.dormant_windows.size() + (p.dormant_map ? 1 : 0);
    // For the active panel the count comes from App, because its own lists are only brought up to
    // date by a stash. Two plots, a map and one dormant window give 4.
    if (index == app.active_panel) return app.windows.size() + (app.map ? 1 : 0) + dormant;
    return p.windows.size() + (p.map ? 1 : 0) + dormant;
}

void close_panel(App& app, std::size_t i) {
    // Cleared before the checks, so the question goes away even when the close is refused.
    app.closing_panel.reset();
    if (i >= app.panels.size() || app.panels.size() < 2) return;
    app.renaming_panel.reset();
    // Done even when the closed panel is the active one: the live windows then leave together with
    // it.
    app.stash_active_panel();
    const std::size_t active = app.active_panel;
    app.panels.erase(app.panels.begin() + static_cast<std::ptrdiff_t>(i));
    // Erasing shifts later panels down by one. With four panels and index 2 active, closing 0
    // gives 1, the same panel at its new place; closing 2 gives 2, the former right neighbour;
    // closing 3 leaves 2. If 3 is active and closed, the result is 2, the left neighbour.
    std::size_t next = active;
    if (i == active)
        next = std::min(i, app.panels.size() - 1);
    else if (i < active)
        next = active - 1;
    // Runs whichever panel was closed, to match the stash above, which also ran in every case.
    app.activate_panel(next);
}

std::string close_panel_question(const std::string& name, std::size_t windows) {
    // fmt::runtime is needed because the format string is chosen by language while running, so the
    // compiler cannot check it. Both translations must keep placeholders that fit the arguments,
    // or fmt throws. The name is an argument, so braces in it are not read as placeholders.
    if (windows == 1)
        return fmt::format(fmt::runtime(sys::tr("Fermer le panneau « {} » et sa fenêtre ?",
                                                "Close panel \u201c{}\u201d and its window?")),
                           shown_panel_name(name));
    return fmt::format(fmt::runtime(sys::tr("Fermer le panneau « {} » et ses {} fenêtres ?",
                                            "Close panel \u201c{}\u201d and its {} windows?")),
                       shown_panel_name(name), windows);
}

}  // namespace app::disposition

namespace app {

// Leaves exactly one panel with index 0 active, so active_panel is a valid index again. Window
// numbering can restart because the live and the stashed windows are both dropped.
void App::reset_panels() {
    windows.clear();
    map.reset();
    panels.clear();
    closing_panel.reset();
    panels.push_back(Panel::named(sys::tr("Panneau 1", "Panel 1")));
    active_panel = 0;
    next_window_id = 0;
}

void App::close_session(bool reset_layout) {
    flush_layout();
    if (reset_layout) {
        // Written while the recording is still there (the snapshot needs it), so the next file
        // opens on the one empty panel and keeps the settings that outlive a session.
        reset_panels();
        save_layout_now();
    }
    // Freed off the frame, as when another file replaces it.
    sys::base::release_in_background(
        std::make_tuple(std::exchange(session, std::nullopt), std::exchange(laps_view, std::nullopt)));
    rtk_channels.reset();
    // Raised rather than zeroed, so a serial remembered from before the close no longer compares
    // equal.
    ++session_serial;
    ++channels_serial;
    fusion_runner->reset();
    fusion_panel->running = false;
    fusion_panel->outcome = {};
    pending_video_choice.reset();
    video_link.reset();
    video.reset();
    elevation_job.reset();
    elevation_values.reset();
    laps_view_laps.clear();
    laps_view_splits.clear();
    file_meta = {};
    laps.clear();
    // The lap settings belong to the recording, as when one is installed; the lap-0 choice stays.
    const std::optional<Lap0Config> lap0 = lap_config.lap0;
    lap_config = LapConfig{};
    lap_config.lap0 = lap0;
    lap_split_times.clear();
    lap_top_speeds.clear();
    selected_laps.clear();
    lap_markers.clear();
    laps_frozen = false;
    laps_edited = false;
    alias_channels.clear();
    circuit_splits.clear();
    read_channel_settings.clear();
    compare_mode = false;
    video_views.clear();
    cut_mode = false;
    cut_confirm = false;
    pending_cuts.clear();
    lap_bar_selection = 0;
    reference_lap.reset();
    reset_comparison();
    cursor = 0.0;
    error_text.reset();
    status.reset();
    status_warning = false;
    last_file.reset();
    // Called after last_file is emptied, so it finds no last file.
    persist_prefs();
    if (reset_layout) {
        reset_panels();
        // These point at a panel or pane of the layout just dropped, and reset_panels clears only
        // closing_panel among such references.
        renaming_panel.reset();
        focused_pane.reset();
        maximized_pane.reset();
    }
    // Without a recording every curve's cached series is empty.
    const Recording none;
    // Keeps the windows and their curves and empties only what was computed from the recording,
    // including the hash that goes with the lap statistics.
    auto empty_caches = [&](std::vector<plot_window::PlotWindow>& list) {
        for (plot_window::PlotWindow& w : list) {
            for (plot_window::Curve& c : w.curves) c.refresh(none);
            for (plot_window::Curve& c : w.xy_x_curves) c.refresh(none);
            w.lap_stats.reset();
            w.lap_stats_hash = 0;
            w.laps.clear();
            w.lap_count = 0;
            w.lap_sectors.clear();
        }
    };
    // Both places are walked: the live windows of the active panel, then those stashed in the
    // panels.
    empty_caches(windows);
    for (Panel& p : panels) empty_caches(p.windows);
}

}  // namespace app

#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_stdlib.h"
#include "keys.hpp"
#include "paint.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace app::disposition {

namespace {
// A small button with a one-glyph label drawn as plain text.
bool glyph_button(const char* id, const char* glyph) {
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const ImVec2 ts = ImGui::CalcTextSize(glyph);
    // Read before the button is submitted, since that moves the cursor and the glyph must be drawn
    // at the old position.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(ts.x + 2 * pad.x, ts.y));
    const tarsk::Palette& pal = tarsk::theme::current_palette();
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The background goes into the draw list before the text, otherwise it would cover the glyph.
    if (hovered)
        dl->AddRectFilled(at, ImGui::GetItemRectMax(), tarsk::to_imgui(pal[tarsk::Slot::hover_bg]),
                          tarsk::pts(3));
    const tarsk::Rgba colour = hovered ? pal[tarsk::Slot::text] : pal[tarsk::Slot::text_secondary];
    const ImVec2 tp{at.x + pad.x, at.y};
    dl->AddText(tp, tarsk::to_imgui(colour), glyph);
    tarsk::paint::record_text(glyph, colour, tp);
    return clicked;
}
}  // namespace

TabRequests tab_bar_ui(const std::vector<std::string>& names, std::optional<std::size_t> renaming,
                       std::string& rename_text, bool& rename_focus, std::size_t active, bool closable) {
    // Clicks are only noted here. The list of names stays fixed during the loop, so each index in
    // the result matches the tab as drawn.
    TabRequests req;
    const tarsk::Palette& pal = tarsk::theme::current_palette();
    ImGui::Dummy(ImVec2(0, tarsk::pts(2)));
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) ImGui::SameLine(0, tarsk::pts(2));
        // All tabs use the same "##tab" and "##close_panel" labels; the pushed index is what keeps
        // their ids apart.
        ImGui::PushID(static_cast<int>(i));
        if (renaming == i) {
            const std::string id = "##tab_rename" + std::to_string(i);
            ImGui::SetNextItemWidth(tarsk::pts(110));
            // The toolkit honours a focus request only once the field existed in a frame before,
            // so the request stands until the field is active.
            const ImGuiID field_id = ImGui::GetID(id.c_str());
            // field_id is computed under the same pushed index as the field below, so the two ids
            // match. Computed outside that scope, it would never equal the active id and the focus
            // request would stay on.
            if (rename_focus && ImGui::GetActiveID() == field_id) rename_focus = false;
            if (rename_focus) ImGui::SetKeyboardFocusHere();
            // Bound to the text itself: a long name is never cut, least of all inside a character.
            ImGui::InputText(id.c_str(), &rename_text);
            // Any way of leaving the field commits, whether Enter or a click elsewhere. On Escape
            // ImGui first puts the starting text back, so the commit keeps the name.
            if (ImGui::IsItemDeactivated()) req.commit = true;
        } else {
            // The name is outside text: drawn over an anonymous selectable, never used as an id.
            const std::string label = tab_label(i, names[i]);
            const ImVec2 ts = ImGui::CalcTextSize(label.c_str(), label.c_str() + label.size());
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const ImVec2 pad = ImGui::GetStyle().FramePadding;
            if (ImGui::Selectable("##tab", i == active, ImGuiSelectableFlags_AllowDoubleClick,
                                  ImVec2(ts.x + 2 * pad.x, ts.y)))
                req.activate = i;
            // IsItemHovered speaks of the last item submitted, so these tests must stay right
            // after the selectable.
            if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
                req.start_rename = i;
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s",
                                  sys::tr("Clic : activer · Double-clic : renommer · Alt+chiffre : rappel",
                                          "Click: activate · Double-click: rename · Alt+digit: recall"));
            const tarsk::Rgba colour =
                i == active ? pal[tarsk::Slot::text] : pal[tarsk::Slot::text_secondary];
            const ImVec2 tp{at.x + pad.x, at.y};
            ImGui::GetWindowDrawList()->AddText(tp, tarsk::to_imgui(colour), label.c_str(),
                                                label.c_str() + label.size());
            tarsk::paint::record_text(label, colour, tp);
        }
        if (closable) {
            ImGui::SameLine(0, tarsk::pts(1));
            if (glyph_button("##close_panel", "\u00d7")) req.close = i;
            // This still refers to the button, as glyph_button submits no other item after it.
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", sys::tr("Fermer ce panneau", "Close this panel"));
        }
        ImGui::PopID();
    }
    // The "+" keeps its place at the right end of the strip: a new tab never brings another
    // panel's close button under the pointer.
    const float plus_w = ImGui::CalcTextSize("+").x + 2 * ImGui::GetStyle().FramePadding.x;
    ImGui::SameLine(0, tarsk::pts(8));
    const float after_tabs = ImGui::GetCursorPosX();
    // With the content edge at 800 and a button 20 wide, the "+" goes to 780 when the tabs end at
    // 300. If they end at 790 it stays there, directly after the last tab.
    const float right = ImGui::GetWindowContentRegionMax().x - plus_w;
    if (right > after_tabs) ImGui::SameLine(right);
    if (glyph_button("##new_panel", "+")) req.add = true;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", sys::tr("Nouveau panneau", "New panel"));
    return req;
}

void tab_bar_panel(App& app) {
    std::vector<std::string> names;
    for (const Panel& p : app.panels) names.push_back(p.name);
    // The only panel left gets no close button, in line with close_panel, which refuses to remove
    // it.
    const bool closable = app.panels.size() >= 2;
    const ImGuiStyle& style = ImGui::GetStyle();
    // style is a reference to the live style, so the height has to be computed before the push
    // below halves the vertical padding.
    const float h = tarsk::pts(2) + ImGui::GetFrameHeight() + style.WindowPadding.y * 2;
    const tarsk::Palette& pal = tarsk::theme::current_palette();
    ImGui::PushStyleColor(ImGuiCol_WindowBg, tarsk::to_imgui(pal[tarsk::Slot::panel_bg]));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding,
                        ImVec2(style.WindowPadding.x, style.WindowPadding.y * 0.5f));
    TabRequests req;
    if (ImGui::BeginViewportSideBar("tab_bar", ImGui::GetMainViewport(), ImGuiDir_Up, h,
                                    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoScrollWithMouse))
        req = tab_bar_ui(names, app.renaming_panel, app.rename_buffer, app.rename_focus_pending,
                         app.active_panel, closable);
    // ImGui wants End after the bar whatever the begin call returned, hence its place outside the
    // condition.
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    // Applied once drawing is over, so panels are not added or erased while the tabs are being
    // submitted. The question comes next and can therefore appear in the same frame as the click.
    apply_tab_requests(app, req);
    close_panel_window(app);
}

void close_panel_window(App& app) {
    using sys::tr;
    if (!app.closing_panel) return;
    const std::size_t i = *app.closing_panel;
    // The index has been kept across frames and the panels may have changed since, so a question
    // that no longer applies is dropped.
    if (i >= app.panels.size() || app.panels.size() < 2) {
        app.closing_panel.reset();
        return;
    }
    bool open = true, confirm = false, cancel = false;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(
        ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
        ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // Asked for on each frame, which keeps the question in front and lets the Escape test below
    // see it focused.
    ImGui::SetNextWindowFocus();
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    // ImGui builds the window id from the part after "###", so both languages share one window.
    if (ImGui::Begin(tr("Fermer le panneau###close_panel_confirm", "Close panel###close_panel_confirm"),
                     &open, flags)) {
        // Counted anew each frame, so the text follows windows that come or go while the question
        // is open.
        const std::string question = close_panel_question(app.panels[i].name, panel_window_count(app, i));
        tarsk::text_coloured(question, tarsk::theme::current_palette()[tarsk::Slot::text]);
        ImGui::Dummy(ImVec2(0, tarsk::pts(8)));
        const tarsk::Palette& p = tarsk::theme::current_palette();
        const tarsk::fonts::FontId font{tarsk::fonts::PROPORTIONAL,
                                        tarsk::theme::text_style(tarsk::theme::TextStyle::Button).size};
        if (tarsk::framed_button(
                {"close_panel_confirm", "x", tr("Fermer", "Close"), font, p[tarsk::Slot::text_secondary]})
                .clicked)
            confirm = true;
        ImGui::SameLine();
        if (tarsk::framed_button({"close_panel_cancel", std::nullopt, tr("Annuler", "Cancel"), font,
                                  p[tarsk::Slot::text_secondary]})
                .clicked)
            cancel = true;
        if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
            ImGui::IsKeyPressed(tarsk::input::key_code(tarsk::input::Key::Escape), false))
            cancel = true;
    }
    ImGui::End();
    // The choice is carried out after End, because close_panel erases the panel whose name the
    // window has just used. Confirming wins over cancelling, and the title bar's close button
    // counts as a cancel.
    if (confirm)
        close_panel(app, i);
    else if (cancel || !open)
        app.closing_panel.reset();
}

void panel_keys(App& app) {
    const ImGuiIO& io = ImGui::GetIO();
    // While a text field takes input, such as the rename field, the digits belong to it.
    if (io.WantTextInput || !io.KeyAlt) return;
    for (int d = 1; d <= 9; ++d) {
        // Key repeat is off, so holding the keys recalls once. Alt+3 asks for index 2, and
        // recall_panel ignores it when there are fewer than three panels.
        if (ImGui::IsKeyPressed('0' + d, false)) {
            recall_panel(app, static_cast<std::size_t>(d - 1));
            return;
        }
    }
}

}  // namespace app::disposition

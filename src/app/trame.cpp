// The per-frame update of the main window.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "app/channels/panneau_canaux.hpp"
#include "app/fermeture.hpp"
#include "app/laps/barre_tours.hpp"
#include "app/laps/decoupe.hpp"
#include "app/menus/barre_menus.hpp"
#include "app/menus/barres.hpp"
#include "app/menus/palette.hpp"
#include "app/mod.hpp"
#include "app/panel.hpp"
#include "app/track/carte.hpp"
#include "app/track/fenetre_circuits.hpp"
#include "app/track/fenetre_vehicule.hpp"
#include "app/workspace/espace.hpp"
#include "app/workspace/panneaux.hpp"
#include "icons.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "keys.hpp"
#include "plot_window/instruments/instrument_data.hpp"
#include "plot_window/reports/rapports.hpp"
#include "plot_window/scheduling.hpp"
#include "plot_window/sources.hpp"
#include "plot_window/time_graph/time_graph_menus.hpp"
#include "records/prefs.hpp"
#include "scene3d/render_state.hpp"
#include "scene3d/ui/splat_window.hpp"
#include "scene3d/ui/view3d_window.hpp"
#include "scene3d/view3d_state.hpp"
#include "tarsk.hpp"
#include "widgets.hpp"
#include "widgets/command_palette.hpp"
#include "zoom.hpp"

namespace app {

namespace {

// Escape closes the open menus and popups, a submenu with its menu, above any modal window;
// nothing else sees that press.
void close_menus_on_escape() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    int level = g.OpenPopupStack.Size;
    while (level > 0) {
        const ImGuiWindow* w = g.OpenPopupStack[level - 1].Window;
        if (w && (w->Flags & ImGuiWindowFlags_Modal)) break;
        --level;
    }
    if (level == g.OpenPopupStack.Size) return;
    if (tarsk::input::consume_key(tarsk::input::NONE, tarsk::input::Key::Escape))
        ImGui::ClosePopupToLevel(level, true);
}

// The chooser, the merge window and the questions (closing, no overlap, the linked video, replacing
// a file) stay above every window, whichever was drawn after them (one opened in the same frame,
// say); the About box stays above a window that appears while it is open. Open menus and popups
// stay on top of them all.
void keep_dialogs_in_front(bool about_open) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const auto front = [](const char* name, bool focus) {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        if (!w || !w->Active) return;
        if (focus && w->Appearing)
            ImGui::FocusWindow(w);  // the keyboard goes to a dialog that just opened
        else
            ImGui::BringWindowToDisplayFront(w);
    };
    if (about_open) {
        const bool appeared = std::any_of(g.Windows.begin(), g.Windows.end(), [](const ImGuiWindow* w) {
            return w->Active && w->Appearing &&
                   !(w->Flags &
                     (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip));
        });
        if (appeared) front("###trelvo_about", false);
    }
    for (const char* name : {"###merge_files", "###close_confirm", "###disjoint", "###choix_video_liee",
                             "###trelvo_file_chooser", "###replace_question", "###quit_export"})
        front(name, true);
    for (const ImGuiPopupData& p : g.OpenPopupStack)
        if (p.Window && p.Window->Active) ImGui::BringWindowToDisplayFront(p.Window);
}

// The cursor on the current recording's own times for the 3D windows, and back.
struct Times3d {
    bool shifted;
    double t, before;
};
Times3d times_3d(const App& app) {
    const bool shifted = app.compare_mode && !app.laps_view;
    const double t = shifted ? recording_time(display_axis(app), app.cursor) : app.cursor;
    return {shifted, t, t};
}
std::optional<double> shown_time_3d(const App& app, const Times3d& t) {
    if (t.t == t.before) return std::nullopt;
    return t.shifted ? display_time(display_axis(app), t.t) : std::optional(t.t);
}

// The 3D windows' replay clocks at the frame's start, before anything reads the cursor.
void replay_clock_step(App& app, ImGuiContext* ctx) {
    if (!app.session) return;
    Times3d t = times_3d(app);
    scene3d::play_clock(*app.view3d, ctx, *app.session, t.t);
    scene3d::splat_window::play_clock(*app.render3d, ctx, *app.session, t.t);
    if (const auto shown = shown_time_3d(app, t)) app.cursor = *shown;
}

// The 3D view and the 3D Render window on the current recording's own times, a cursor they move
// taken at the next frame, and the 3D view's request for the MapTiler key window.
void view3d_step(App& app, ImGuiContext* ctx) {
    if (!app.session) return;
    app.view3d->maptiler_key = app.maptiler_key;
    Times3d times = times_3d(app);
    double& t = times.t;
    const espace::Rect c = espace::central_rect();
    const std::array<float, 4> area{c.x, c.y, c.x + c.w, c.y + c.h};
    scene3d::show(*app.view3d, ctx, *app.session, t, area);
    if (std::exchange(app.view3d->key_window_requested, false)) app.show_maptiler_key = true;
    scene3d::splat_window::show(
        *app.render3d, ctx, *app.session, t, area,
        [&app](const sys::platform::DialogRequest& r) { return app.ask_path(r, ChooserPurpose::Render3d); });
    if (const auto shown = shown_time_3d(app, times)) app.move_cursor_next_frame(*shown);
}

// Lap cuts placed at the cursor while the cutting mode is on.
bool pressed(int code) {
    return code >= 0 && ImGui::IsKeyPressed(code, false);
}

void lap_cut_keys(App& app) {
    using tarsk::input::Key;
    using tarsk::input::key_code;
    if (!app.cut_mode || ImGui::GetIO().WantTextInput) return;
    // An Escape while the map places a gate or a split cancels that placement only.
    const bool map_placing = app.map && (app.map->gate_placing || app.map->split_placing);
    if (!map_placing && pressed(key_code(Key::Escape))) {
        app.cut_mode = false;
        app.cut_confirm = false;
        app.pending_cuts.clear();
        return;
    }
    if (app.cut_confirm) return;
    if (app.session && pressed(76 /* GLFW L */)) {
        const bool near = std::any_of(app.pending_cuts.begin(), app.pending_cuts.end(),
                                      [&](double c) { return std::abs(c - app.cursor) < 1e-6; });
        if (!near) {
            app.pending_cuts.push_back(app.cursor);
            std::sort(app.pending_cuts.begin(), app.pending_cuts.end());
        }
    }
    if (!app.pending_cuts.empty() && (pressed(key_code(Key::Enter)) || pressed(key_code(Key::KeypadEnter))))
        app.cut_confirm = true;
}

// Laps, split times, split lines and pending cuts copied into every live window: the ticked laps
// own when they are shown, with the recording's lap count. In compare mode the windows that show
// the current recording alone get its crossing to the display axis on a distance axis.
void hand_over_to_windows(App& app) {
    const bool view = app.laps_view.has_value();
    const std::vector<plot_window::CompareOverlay> overlays = app.compare_overlays();
    auto alone = [](const plot_window::PlotWindow& w) {
        return (w.kind != WindowKind::Time || w.fx3d) && w.kind != WindowKind::Xy;
    };
    std::shared_ptr<const plot_window::DistanceCrossing> crossing;
    if (!overlays.empty() && std::any_of(app.windows.begin(), app.windows.end(), alone))
        if (auto d =
                display_axis(app, overlays, plot_window::current_overlay(overlays, *app.session)).distance)
            crossing = std::make_shared<const plot_window::DistanceCrossing>(std::move(*d));
    for (plot_window::PlotWindow& w : app.windows) {
        w.laps = view ? app.laps_view_laps : app.laps;
        w.lap_count = app.laps.size();
        w.lap_sectors = view ? app.laps_view_splits : app.lap_split_times;
        w.split_lines = app.circuit_splits;
        w.manual_cuts = app.pending_cuts;
        w.followed_period.reset();
        w.overlays = overlays;
        w.crossing = alone(w) ? crossing : nullptr;
        w.offset_drag = app.offset_drag.has_value();
    }
    plot_window::hand_over_followed_period(app.windows);
}

// Whether this frame's input could have changed the layout: a button held or released, a key,
// the wheel, typed text, a new display size. A bare pointer move only hovers.
bool input_may_change_layout(const ImGuiIO& io, ImVec2& last_display) {
    bool active = io.MouseWheel != 0 || io.MouseWheelH != 0 || io.InputQueueCharacters.Size > 0;
    for (int i = 0; i < IM_ARRAYSIZE(io.MouseDown) && !active; ++i)
        active = io.MouseDown[i] || io.MouseReleased[i];
    for (int i = 0; i < IM_ARRAYSIZE(io.KeysDown) && !active; ++i)
        active = io.KeysDown[i] || io.KeysDownDurationPrev[i] >= 0.0f;
    if (io.DisplaySize.x != last_display.x || io.DisplaySize.y != last_display.y) {
        last_display = io.DisplaySize;
        active = true;
    }
    return active;
}

// The series colour of the old palette that a colour equals, as the same series of the new one.
void remap_colour(std::array<std::uint8_t, 4>& c, const tarsk::Palette& from, const tarsk::Palette& to) {
    for (std::size_t i = 0; i < 8; ++i) {
        const tarsk::Rgba old = from.colours[i];
        if (c[0] == old.r && c[1] == old.g && c[2] == old.b && c[3] == old.a) {
            const tarsk::Rgba n = to.colours[i];
            c = {n.r, n.g, n.b, n.a};
            return;
        }
    }
}

}  // namespace

void App::remap_curve_colours(std::uint8_t from, std::uint8_t to) {
    if (from >= tarsk::PALETTE_COUNT || to >= tarsk::PALETTE_COUNT) return;
    const tarsk::Palette& a = tarsk::PALETTES[from];
    const tarsk::Palette& b = tarsk::PALETTES[to];
    for (plot_window::PlotWindow& w : windows) {
        for (plot_window::Curve& c : w.curves) remap_colour(c.color, a, b);
        for (plot_window::Curve& c : w.xy_x_curves) remap_colour(c.color, a, b);
    }
    for (Panel& p : panels)
        for (plot_window::PlotWindow& w : p.windows) {
            for (plot_window::Curve& c : w.curves) remap_colour(c.color, a, b);
            for (plot_window::Curve& c : w.xy_x_curves) remap_colour(c.color, a, b);
        }
}

void App::move_cursor_next_frame(double t) {
    cursor_next = t;
    tarsk::request_repaint(ImGui::GetCurrentContext(), 0);
}

void App::take_cursor_next() {
    if (cursor_next) cursor = *std::exchange(cursor_next, std::nullopt);
}

void App::at_frame_cursor(const std::function<void(double&)>& draw) {
    double t = cursor;
    draw(t);
    if (t != cursor) move_cursor_next_frame(t);
}

void App::update(ImGuiContext* ctx) {
    // The cursor a pane moved during the last frame, before anything of this one reads it.
    take_cursor_next();
    // 0. The file read at start-up: installed once its worker is done, repainted until then.
    if (poll_pending_open()) tarsk::request_repaint(ctx, 50);
    // 1. GPU render state: no GPU view exists yet.
    // 2. Language.
    sys::set_language(lang);
    status_follows_language();
    // The playing video's instant, first: the status bar, the graphs and the film frame of this
    // frame all show it.
    video_clock_step(ctx);
    replay_clock_step(*this, ctx);
    close_menus_on_escape();
    // Esc stops a file being read, once the menus had it and unless a modal window is open.
    if (pending_open && !ImGui::GetTopMostPopupModal() &&
        tarsk::input::consume_key(tarsk::input::NONE, tarsk::input::Key::Escape))
        cancel_pending_open();
    // 3. Zoom keys.
    if (tarsk::zoom::handle_keys(ctx, appearance)) persist_prefs();
    // 4. Theme, and the curve colours follow the palette.
    tarsk::theme::apply(ctx, appearance);
    if (const std::uint8_t now = tarsk::theme::current_index(); now != applied_theme_index) {
        if (applied_theme_index != 255) remap_curve_colours(applied_theme_index, now);
        applied_theme_index = now;
    }
    // 5. Lap-cut keys.
    lap_cut_keys(*this);
    // 6. Menu bar.
    barre_menus::menu_bar_panel(*this);
    // 7. Video engine and acceleration: no video engine runs yet.
    // 8. About window.
    if (about.open) {
        bool open_guide = false;
        const bool changed = about_window(about, ctx, about_info(), open_guide);
        if (open_guide) open_user_guide();
        if (changed) persist_prefs();
    }
    // 9. Dialogs of the first group.
    file_chooser_window();
    replace_question_window();
    barre_menus::first_dialogs(*this, ctx);
    // 10. Command palette.
    palette::command_palette(*this, ctx);
    // 11. Panel shortcut.
    disposition::panel_keys(*this);
    // 12. Compare mode: a file being read for it, then the deltas when the compare list changed.
    if (poll_compare_add()) tarsk::request_repaint(ctx, 50);
    compare_refresh();
    // 13. Layout presets.
    espace::layout_keys(*this);
    // 14. Status bar.
    barres::status_bar_panel(*this);
    // 15. Lap bar.
    barres::lap_bar_step(*this, ctx);
    // 16. Channel panel.
    panneau_canaux::list_pane(*this, 220.0f);
    // 17. Compare tree, fusion dock and tab bar.
    comparaison::panel(*this);
    fusion_step(ctx);
    disposition::tab_bar_panel(*this);
    // 18. Hand-over to the windows.
    hand_over_to_windows(*this);
    carte::hand_over(*this);
    panneau_canaux::collect_window_calibrations(*this);
    // 19. Central area: display decimation, then the panes.
    display_decimation_step(windows, laps_view ? &*laps_view : nullptr, session ? &*session : nullptr,
                            compare_mode);
    espace::central_area(*this);
    for (plot_window::PlotWindow& w : windows)
        if (w.status_request) push_status(*std::exchange(w.status_request, std::nullopt), false);
    carte::take_results(*this);
    carte::thumbnail(*this);
    // The video views, on the recording's own time.
    video_step();
    view3d_step(*this, ctx);
    // The video studio, after the video and 3D windows.
    studio_step(ctx);
    // Quitting while an export runs asks first.
    fermeture::quit_guard(*this, ctx);
    // The engine speed from the video's sound track, and its estimator window.
    sound_step(ctx);
    // Lap cuts posted by the panes, then the lap split windows.
    decoupe::frame_step(*this, ctx);
    circuits_ui::circuit_windows(*this);
    profil_vehicule::vehicle_window(*this);
    // 20. Dialogs of the second group.
    barre_menus::second_dialogs(*this, ctx);
    // Ground elevation download, before the layout auto-save.
    if (poll_elevation_job()) tarsk::request_repaint(ctx, 150);
    // 21. Layout auto-save. The snapshot is taken only when something may have changed it: input
    // other than hovering (and the two frames after it, where a menu's command lands), a frame
    // asked for by a timer or a task, a text still waiting to be written, or the end of a write.
    ImVec2 display{layout_watch.display_w, layout_watch.display_h};
    if (input_may_change_layout(ImGui::GetIO(), display)) {
        layout_watch.frames_left = 3;
        layout_watch.quiet = false;
    } else if (tarsk::frame_was_requested(ctx)) {
        layout_watch.quiet = false;
    } else if (ImGui::GetIO().MouseDelta.x != 0 || ImGui::GetIO().MouseDelta.y != 0) {
        if (layout_watch.frames_left == 0) layout_watch.quiet = true;
    }
    layout_watch.display_w = display.x, layout_watch.display_h = display.y;
    const bool written = take_layout_write(false);
    // A preference the disk refused: said once, until a write succeeds again.
    if (auto refused = records::prefs::take_prefs_write_failure())
        push_status(sys::in_both([&] {
                        return fmt::format(fmt::runtime(sys::tr("Préférences non enregistrées : {}",
                                                                "Preferences not saved: {}")),
                                           refused->now());
                    }),
                    true);
    const bool check = !layout_watch.quiet || layout_watch.frames_left > 0 || !pending_layout_text.empty() ||
                       (last_layout_text.empty() && !layout_write) || written;
    if (layout_watch.frames_left > 0) --layout_watch.frames_left;
    if (check) {
        ++layout_watch.snapshots;
        if (auto wait = auto_save_layout()) tarsk::request_repaint(ctx, *wait);
    }
    keep_dialogs_in_front(about.open);
}

}  // namespace app

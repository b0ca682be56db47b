// The per-frame update of the main window.
#include <algorithm>
#include <cmath>
#include <functional>

#include "app/barres.hpp"
#include "app/espace.hpp"
#include "app/panneaux.hpp"
#include "app/mod.hpp"
#include "plot_window/scheduling.hpp"
#include "icons.hpp"
#include "imgui.h"
#include "keys.hpp"
#include "tarsk.hpp"
#include "widgets.hpp"
#include "widgets/command_palette.hpp"
#include "zoom.hpp"

namespace app {

namespace {

// Top panel "trelvo_menu_bar" with the file entries and the About window.
void menu_bar_panel(App& app) {
    using tarsk::tr;
    if (!ImGui::BeginMainMenuBar()) return;
    if (ImGui::BeginMenu(tr("Fichier###file_menu", "File###file_menu"))) {
        if (tarsk::menu_item("folder-open", tr("Ouvrir fichier…", "Open file…")).clicked) {
            ImGui::CloseCurrentPopup();
            app.open_file_dialog();
        }
        if (app.session && tarsk::menu_item("save", tr("Sauver fichier QRN…", "Save QRN file…")).clicked) {
            ImGui::CloseCurrentPopup();
            app.save_qrn_dialog();
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu(tr("Affichage###view_menu", "Display###view_menu"))) {
        if (tarsk::zoom::menu_entries(app.appearance)) app.persist_prefs();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu(tr("Aide###help_menu", "Help###help_menu"))) {
        if (tarsk::menu_item("info", tr("À propos…", "About…")).clicked) {
            app.about.open = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndMenu();
    }
    ImGui::EndMainMenuBar();
}

// Lap cuts placed at the cursor while the cutting mode is on.
bool pressed(int code) {
    return code >= 0 && ImGui::IsKeyPressed(code, false);
}

void lap_cut_keys(App& app) {
    using tarsk::input::Key;
    using tarsk::input::key_code;
    if (!app.cut_mode || ImGui::GetIO().WantTextInput) return;
    if (pressed(key_code(Key::Escape))) {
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

void command_palette(App& app, ImGuiContext* ctx) {
    using tarsk::tr;
    tarsk::command_palette::toggle_on_shortcut(app.palette, ctx);
    if (!app.palette.open) return;
    std::vector<tarsk::PaletteCommand> cmds;
    std::vector<std::function<void()>> actions;
    auto add = [&](std::string_view icon, std::string_view label, std::function<void()> action) {
        tarsk::PaletteCommand c = tarsk::PaletteCommand::make(std::to_string(cmds.size()), icon, label);
        c.group = "Actions";
        cmds.push_back(std::move(c));
        actions.push_back(std::move(action));
    };
    add("folder-open", tr("Ouvrir un fichier…", "Open a file…"), [&] { app.open_file_dialog(); });
    add("save", tr("Sauver fichier QRN…", "Save QRN file…"), [&] { app.save_qrn_dialog(); });
    add("moon", tr("Thème Zorbel Nuit", "Zorbel Night theme"), [&] {
        app.appearance.theme = tarsk::ThemeChoice::Night;
        app.persist_prefs();
    });
    add("sun", tr("Thème Zorbel Papier", "Zorbel Paper theme"), [&] {
        app.appearance.theme = tarsk::ThemeChoice::Paper;
        app.persist_prefs();
    });
    for (tarsk::PaletteCommand z : tarsk::zoom::palette_commands("Actions")) {
        const std::string id = z.id;
        z.id = std::to_string(cmds.size());
        cmds.push_back(std::move(z));
        actions.push_back([&app, id] {
            if (tarsk::zoom::apply_command(id, app.appearance)) app.persist_prefs();
        });
    }
    if (auto chosen = tarsk::command_palette::show(app.palette, ctx, cmds);
        chosen && *chosen < actions.size())
        actions[*chosen]();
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

void App::update(ImGuiContext* ctx) {
    // 1. GPU render state: no GPU view exists yet.
    // 2. Language.
    tarsk::set_language(lang);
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
    menu_bar_panel(*this);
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
    // 10. Command palette.
    command_palette(*this, ctx);
    // 11. Panel shortcut.
    disposition::panel_keys(*this);
    // 12. Compare mode.
    // 13. Layout presets.
    espace::layout_keys(*this);
    // 14. Status bar.
    barres::status_bar_panel(*this);
    // 15. Lap bar, 16. channel panel.
    // 17. Compare tree, fusion dock and tab bar.
    disposition::tab_bar_panel(*this);
    // 18. Hand-over to the windows.
    // 19. Central area: display decimation, then the panes.
    display_decimation_step(windows, laps_view ? &*laps_view : nullptr, session ? &*session : nullptr,
                            compare_mode);
    espace::central_area(*this);
    // 20. Dialogs of the second group.
    // 21. Layout auto-save.
    if (auto wait = auto_save_layout()) tarsk::request_repaint(ctx, *wait);
}

}  // namespace app

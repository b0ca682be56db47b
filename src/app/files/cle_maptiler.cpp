// The "MapTiler key" window: the explanation and the masked key field.
#include "app/files/cle_maptiler.hpp"

#include <fmt/format.h>

#include <utility>

#include "app/mod.hpp"
#include "draw/ui/fenetre_outils.hpp"
#include "imgui.h"
#include "imgui_stdlib.h"
#include "system/lang.hpp"

namespace app::settings {

using sys::tr;

bool maptiler_key_ui(std::string& key, bool& left) {
    draw::fenetres::weak(
        tr("Clé API MapTiler Cloud (offre gratuite) : active le relief Terrain-RGB (~13 m) dans la vue 3D. "
           "Sans clé, le relief retombe sur Open-Meteo (~90 m).",
           "MapTiler Cloud API key (free tier): enables the Terrain-RGB relief (~13 m) in the 3D view. "
           "Without a key, the relief falls back to Open-Meteo (~90 m)."));
    draw::fenetres::weak(
        tr("La clé se crée dans votre compte MapTiler Cloud, page « API keys ».",
           "The key is created in your MapTiler Cloud account, on its \u201cAPI keys\u201d page."));
    // A negative width stretches the field to the right edge of the window.
    ImGui::SetNextItemWidth(-1.0f);
    // Focus goes to the item that follows, so this precedes the field. It is asked just in the
    // frame the window appears, or the keyboard could never leave.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    const bool edited = ImGui::InputTextWithHint(
        "##maptiler_key", tr("coller la clé ici", "paste the key here"), &key, ImGuiInputTextFlags_Password);
    // This reads the state of the last item, so nothing may be inserted between it and the field.
    left = ImGui::IsItemDeactivated();
    return edited;
}

void maptiler_key_window(App& app) {
    if (!app.show_maptiler_key) {
        // The window can also be hidden from elsewhere while an edit is pending. The exchange
        // clears the flag as it reads it, so the key is stored once and not in every frame.
        if (std::exchange(app.maptiler_key_unsaved, false)) app.store_maptiler_key();
        return;
    }
    bool open = true;
    ImGui::SetNextWindowSize(ImVec2(tarsk::pts(440), tarsk::pts(420)), ImGuiCond_FirstUseEver);
    // `shown` stays false when the window is folded, which counts as the end of typing below.
    bool left = false, shown = false;
    if (ImGui::Begin(tr("Clé MapTiler###maptiler_key_window", "MapTiler key###maptiler_key_window"), &open,
                     ImGuiWindowFlags_NoResize)) {
        shown = true;
        // The flag is raised but not lowered here, so an edit from an earlier frame stays pending
        // until it is stored.
        if (maptiler_key_ui(app.maptiler_key, left)) app.maptiler_key_unsaved = true;
    }
    ImGui::End();
    app.show_maptiler_key = open;
    // Written once the typing is done (the field left, the window closed or folded), not at
    // every keystroke.
    if (app.maptiler_key_unsaved && (left || !open || !shown)) {
        app.maptiler_key_unsaved = false;
        app.store_maptiler_key();
    }
}

}  // namespace app::settings

namespace app {

// Without a home folder there is nowhere to write, and the key lives only in memory. The other two
// obstacles are reported as errors in the status bar.
void App::store_maptiler_key() {
    const auto path = settings::maptiler_key_path();
    if (!path) return;
    if (!maptiler_key_writable) {
        push_status(sys::in_both([] {
                        return sys::tr("Fichier de la clé MapTiler illisible : il ne sera pas remplacé.",
                                       "Unreadable MapTiler key file: it will not be replaced.");
                    }),
                    true);
        return;
    }
    if (auto written = settings::save_maptiler_key(*path, maptiler_key); !written)
        push_status(sys::in_both([&] {
                        return fmt::format(fmt::runtime(sys::tr("Clé MapTiler non enregistrée : {}",
                                                                "MapTiler key not saved: {}")),
                                           written.error().now());
                    }),
                    true);
}

}  // namespace app

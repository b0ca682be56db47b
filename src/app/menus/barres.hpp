#pragma once
// The bars around the workspace.
struct ImGuiContext;

namespace app {
struct App;
namespace barres {
// The bottom panel "trelvo_status_bar" holding the status bar (app/menus/barre_etat.hpp).
void status_bar_panel(App& app);
}  // namespace barres
}  // namespace app

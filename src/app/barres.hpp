#pragma once
// The bars around the workspace.
struct ImGuiContext;

namespace app {
struct App;
namespace barres {
// The bottom panel "trelvo_status_bar": the status and error slots; a click on a slot empties it.
void status_bar_panel(App& app);
}  // namespace barres
}  // namespace app

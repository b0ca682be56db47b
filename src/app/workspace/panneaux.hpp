#pragma once
// Panels: the tab bar and its requests, the recall of a panel with Alt and a digit.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/mod.hpp"

namespace app::disposition {

// What the user asked of the tab bar in one frame.
struct TabRequests {
    std::optional<std::size_t> start_rename;
    bool commit = false;
    std::optional<std::size_t> activate;
    bool add = false;
    std::optional<std::size_t> close;
};

// "1·Name" for the first nine panels, the bare name from the tenth on.
std::string tab_label(std::size_t index, const std::string& name);
// Draws the tabs in one row; changes nothing but the rename text and its focus flag.
TabRequests tab_bar_ui(const std::vector<std::string>& names, std::optional<std::size_t> renaming,
                       std::string& rename_text, bool& rename_focus, std::size_t active, bool closable);
// Applies the requests in order: rename start, commit, activation, new panel, close. A panel that
// holds windows is not closed but waits in `closing_panel` for the confirmation.
void apply_tab_requests(App& app, const TabRequests& req);
// Plot windows and map of a panel (the live ones for the active panel), with those its layout
// holds that the recording cannot show.
std::size_t panel_window_count(const App& app, std::size_t index);
// Closes panel `index` with its windows (never the last one); the next active panel is the one
// shown before, or the closed one's neighbour.
void close_panel(App& app, std::size_t index);
// "Fermer le panneau « {} » et ses {} fenêtres ?", or "… et sa fenêtre ?" for one.
std::string close_panel_question(const std::string& name, std::size_t windows);
// A panel's name as shown: the default "Panneau N" / "Panel N" in the interface's language.
std::string shown_panel_name(const std::string& name);
// The confirmation asked while `closing_panel` is set: "Fermer" closes, "Annuler" or Escape keeps.
void close_panel_window(App& app);
// The top panel "tab_bar" with its tabs, and the requests applied.
void tab_bar_panel(App& app);

// Activates panel `index` when it exists and is not the active one (the renaming ends).
void recall_panel(App& app, std::size_t index);
// Alt with 1 to 9, when no text field has the focus.
void panel_keys(App& app);

}  // namespace app::disposition

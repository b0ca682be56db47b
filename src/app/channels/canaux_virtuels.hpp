#pragma once
// The virtual-channels window: the editor state, its window-free actions and the drawing.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recording/data.hpp"
#include "system/lang.hpp"

struct ImGuiContext;

namespace app::vchan {

// State of the virtual-channels window and of the function reference window; one per program run.
struct VirtualChannelForm {
    std::string name;
    std::string unit;
    std::string formula;
    std::string channel_search;
    std::string reference_search;
    bool reference_open = false;
    std::optional<std::string> editing;   // channel being edited; absent while creating
    std::optional<sys::Bilingual> error;  // read in the language in force
    bool open = false;

    // Loads a formula channel into the editor and opens the window; anything else is ignored.
    void load_channel(const Recording& rec, std::size_t index);
    // Appends a reference to the channel at the end of the formula.
    void insert_channel_ref(std::string_view channel_name);
    // Empties the editor and returns to creating.
    void reset();
};

// Whether the text can stand in a formula without brackets.
bool is_bare_name(std::string_view name);

// Names of the channels whose lower-cased name holds `lower_query` (all for an empty query).
std::vector<std::string> matching_channel_names(const std::vector<Channel>& channels,
                                                std::string_view lower_query);

// "ƒ name", then " [unit]" when the channel has a non-empty unit.
std::string channel_label(const Channel& channel);

// The save button's action: checks the form, then adds or updates the formula channel and
// re-evaluates the formula channels. True when the recording changed; on failure `error` is set
// and the recording is left as it was.
bool save_virtual_channel(VirtualChannelForm& form, Recording& rec);

// Deletes the channel at `index` (leaving edit mode when it was the edited one) and re-evaluates
// the formula channels. False when the index is outside the channel list.
bool delete_virtual_channel(VirtualChannelForm& form, Recording& rec, std::size_t index);

// ---- Drawing ----------------------------------------------------------------------------

// Draws the window while `form.open` is set; true when the channel list or a formula channel
// changed this frame (the caller then re-matches curves by name and refreshes its windows).
bool show_virtual_channels_window(VirtualChannelForm& form, ImGuiContext* ctx, Recording& rec);
// The window's body; true on a change.
bool virtual_channels_ui(VirtualChannelForm& form, Recording& rec);
// The editor's button row and the save action; true on a change.
bool save_form(VirtualChannelForm& form, Recording& rec);

}  // namespace app::vchan

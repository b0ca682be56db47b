#pragma once
// The framed text field: search icon (search fields only), single-line text edit with a hint, clear button.
#include <string>
#include <string_view>

#include "tarsk.hpp"

namespace tarsk::widgets {

struct InputFieldState {
    std::string text;
    bool take_focus = false;  // the field takes the keyboard this frame (a window that opens for typing)
    bool search = true;       // shows the search icon; a name field has none
};

struct InputOutput {
    Response response;  // of the text edit
    bool changed = false;
    bool has_focus = false;
    bool cleared = false;  // the clear button emptied the text this frame
    bool entered = false;  // Enter was pressed in the field this frame
};

// A text field given the keyboard in the frame of a click elsewhere lets the press go to the
// item under the pointer: its focus is dropped and the pointer hovers again.
void give_press_back();

// Called before a text field that opens for typing: while it is `taking` the keyboard (asked for,
// not yet given), the characters typed are kept, and they reach the field once it has it. The
// toolkit gives the keyboard a frame after it is asked for and the field reads no text in the frame
// it takes it, so the first keys typed as a pop-up opens would be lost otherwise.
void keep_early_typing(ImGuiID field, bool taking);

// `id` distinguishes several fields in one region.
InputOutput input_field(InputFieldState& state, std::string_view hint, std::string_view id = "trelvo_input");

}  // namespace tarsk::widgets

#pragma once
// The framed search field: search icon, single-line text edit with a hint, clear button.
#include <string>
#include <string_view>

#include "tarsk.hpp"

namespace tarsk::widgets {

struct InputFieldState {
    std::string text;
};

struct InputOutput {
    Response response;  // of the text edit
    bool changed = false;
    bool has_focus = false;
    bool cleared = false;  // the clear button emptied the text this frame
};

// `id` distinguishes several fields in one region.
InputOutput input_field(InputFieldState& state, std::string_view hint, std::string_view id = "trelvo_input");

}  // namespace tarsk::widgets

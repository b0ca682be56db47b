#pragma once
// A numeric drag field with the program's number text: the value shown with the decimals its
// drag speed calls for, French decimal comma and minus sign in French; a double-click or a
// Ctrl-click types a number in either convention, read and stored at every edit.
#include <limits>
#include <string_view>

namespace tarsk {

struct DragValue {
    double speed = 1.0;  // change per pixel of drag
    double min = -std::numeric_limits<double>::max();
    double max = std::numeric_limits<double>::max();
    std::string_view prefix;  // drawn before and after the number
    std::string_view suffix;
};

struct DragResult {
    bool changed = false;    // the value changed in this frame
    bool committed = false;  // a drag ended with a change, or the value changed while not dragged
};

// `id` is the widget's id (a fixed text of ours, "##" for no label).
DragResult localized_drag_value(const char* id, double& value, const DragValue& how);

}  // namespace tarsk

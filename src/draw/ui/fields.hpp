#pragma once
// The fields that menus and panels share: the searchable list of a recording's channels and
// the drag number field.
#include <cstddef>
#include <optional>
#include <string_view>

#include "draw/number_text.hpp"
#include "recording/data.hpp"

namespace draw {

// The searchable list of the recording's channels; the index clicked this frame, which also
// closes the enclosing menu.
std::optional<std::size_t> channel_picker(const Recording& rec, std::optional<std::size_t> current);

// A drag field: dragging changes the value by `speed` per point, a click lets the user type a
// number. True when the value changed.
struct NumberDrag {
    double speed = 1.0;
    std::optional<double> min, max;
    std::string_view suffix;
    float width = 0.0f;            // points; 0 fits the text
    std::string_view prefix = {};  // shown before the number, not typed
};
bool drag_number(std::string_view id, double& value, const NumberDrag& opts);

}  // namespace draw

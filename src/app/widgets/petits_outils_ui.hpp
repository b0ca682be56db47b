#pragma once
// The drawn side of the small helpers: icon buttons and the openers' view of the application.
#include <array>

#include "app/widgets/petits_outils.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace app {

struct App;

struct IconButton {
    tarsk::Response response;
    std::array<float, 4> glyph{};  // left, top, right, bottom
    tarsk::theme::Stroke stroke;
};

IconButton icon_button_rect();
tarsk::Response close_button();
tarsk::Response maximize_button();

// The grip along the left or right edge of the current side window: a drag changes `width`
// (points) by the pointer's travel, outwards, never below `min_width`.
void side_panel_resize_edge(const char* id, bool right_edge, float& width, float min_width);

// The openers' view of the application: the recording, the active panel's windows, the id
// counter and the current palette's series colours.
struct OpenTarget {
    std::array<plot_window::Rgba8, 8> colours{};
    ouverture::OpenContext context(App& app);
};

}  // namespace app

#pragma once
// The drawn side of the small helpers: the openers' view of the application.
#include <array>

#include "app/widgets/petits_outils.hpp"
#include "draw/ui/icon_buttons.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace app {

struct App;

using draw::close_button;
using draw::icon_button_rect;
using draw::IconButton;
using draw::maximize_button;
using draw::side_panel_resize_edge;

// The openers' view of the application: the recording, the active panel's windows, the id
// counter and the current palette's series colours.
struct OpenTarget {
    std::array<plot_window::Rgba8, 8> colours{};
    plot_window::ouverture::OpenContext context(App& app);
};

}  // namespace app

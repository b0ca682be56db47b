#include "app/mod.hpp"
#include "app/widgets/petits_outils_ui.hpp"

namespace app {

plot_window::ouverture::OpenContext OpenTarget::context(App& app) {
    const tarsk::Palette& p = tarsk::theme::current_palette();
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const tarsk::Rgba c = p.colours[i];
        colours[i] = {c.r, c.g, c.b, c.a};
    }
    // The recording the windows show: the ticked laps end to end when they are shown.
    const Recording* shown = app.laps_view ? &*app.laps_view : app.session ? &*app.session : nullptr;
    return plot_window::ouverture::OpenContext{shown, app.windows, app.next_window_id, colours};
}

}  // namespace app

#pragma once
// The video studio window: the export bar at the bottom, the layout panel on the side and the
// canvas in the middle, where the layout is drawn over the session's video and edited by hand.
#include <cstddef>
#include <functional>
#include <string>

#include "recording/data.hpp"
#include "studio/panel.hpp"
#include "studio/state.hpp"
#include "studio/ui/imgui_painter.hpp"
#include "video/window.hpp"

namespace studio::ui {

// The session's video as the canvas draws it; no window: no video in the session. `paint` paints
// the video into an element's rectangle, seen from the element's view, with the element's
// ordinal among the layout's video elements; none: no picture to paint.
struct VideoSource {
    using Paint = std::function<void(ImGuiPainter&, const studio::Rect&, video::window::Angle3, std::size_t)>;
    video::window::VideoWindow* window = nullptr;
    Paint paint;
};

// What one frame of the window is drawn from.
struct FrameInput {
    const Recording* recording = nullptr;
    bool video_360 = false;
    const studio::SessionInfo* info = nullptr;
    VideoSource video;
    double time = 0.0;  // recording seconds of the picture shown
};

// The window "Studio vidéo" (id "studio_video"); its close button clears `open`.
void studio_window(studio::StudioState& s, const FrameInput& in, bool& open);
// Its content: bottom bar, side panel, central area.
void studio_window_ui(studio::StudioState& s, const FrameInput& in);

// The bottom panel's body: the export bar in a row at most 64 points high.
void show(studio::StudioState& s, const FrameInput& in);
void export_dialog(studio::StudioState& s, const studio::SessionInfo& info);

// The side panel's body.
void show_layout_panel(studio::StudioState& s, const Recording* rec, bool video_360,
                       const studio::SessionInfo& info);
void layout_load_row(studio::StudioState& s, const Recording* rec);
void saved_layouts_menu(studio::StudioState& s);
void layout_save_row(studio::StudioState& s);
void export_settings_grid(studio::ReglagesExport& r);
void lap_ticks_section(studio::Plage plage, const studio::SessionInfo& info, std::set<std::size_t>& excluded);
void gpmf_channel_section(const Recording* rec, std::vector<std::string>& chosen, std::string& filter);
// The order row; true when it changed the list (the rest of the properties waits a frame).
bool element_order_buttons(studio::StudioState& s);
void frame_fields(records::studio::Element& e);
void dial_editor(records::studio::ContenuCompteur& c, const Recording* rec);
void gg_editor(records::studio::ContenuGg& g, const Recording* rec);
void view_editor(records::studio::ContenuVideo& v, bool video_360);
// A channel name: a combo box of the recording's channels, or a text field without one.
void channel_field(const char* id, std::string& name, const Recording* rec);

// The central area: the note without video, then the canvas.
void canvas_panel_ui(studio::StudioState& s, const FrameInput& in);
void show_canvas(studio::StudioState& s, const FrameInput& in);

}  // namespace studio::ui

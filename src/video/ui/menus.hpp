#pragma once
// The transport bar's two pop-up menus: the playback engine panel (engine, decoding detail,
// compared laps' detail, what decodes, the report to copy) and the camera mount angle.
#include <cstdint>
#include <optional>

#include "video/monitor.hpp"
#include "video/report.hpp"
#include "video/window.hpp"

namespace video::ui {

// The panel's choices, filled by the bar from the window and compared with it afterwards.
struct EngineChoices {
    std::uint8_t engine = 0;       // 0 ffmpeg, 1 GStreamer
    std::uint8_t quality = 0;      // VideoQuality
    std::uint8_t lane_detail = 0;  // LaneDetail
};
// Draws the panel inside the open pop-up; changes only the choices (and copies the report).
void engine_panel(EngineChoices& choices, const std::optional<video::monitor::ProbedAdapter>& adapter,
                  const video::window::VideoWindow& w, const video::window::EmulationNotice& notice);
// The four mount angles; a click sets `mount_deg`.
void mount_menu(float& mount_deg);

}  // namespace video::ui

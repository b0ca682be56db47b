#pragma once
// The fusion panel: a side panel at the right edge, a three-step wizard over the application's
// fusion settings (inputs, noise, preview with the compute button).
#include <cstddef>
#include <optional>

#include "fusion/panel.hpp"
#include "recording/data.hpp"
#include "records/fusion_config.hpp"

namespace fusion::window {

// Draws the panel while it is open; true when the fusion must be computed now (the compute
// button, or a setting changed in this frame).
bool show_dock(PanelState& state, const Recording& rec, FusionConfig& cfg);

// The parts, each true when it changed a setting.
bool mode_combo(FusionMode& mode);
bool input_row(const char* label, InputRef& ref, const Recording& rec);
bool input_rows(FusionConfig& cfg, const Recording& rec);
bool lever_row(std::array<double, 3>& lever);
bool preset_buttons(FusionConfig& cfg);
bool number_row(double& value, const char* label);
bool relax_time_row(double& seconds);
bool filter_row(const char* label, dsp::Filter& filter);
bool gnss_noise_section(FusionConfig& cfg);
bool imu_noise_section(FusionConfig& cfg);
bool prefilter_section(FusionConfig& cfg);
bool vehicle_section(FusionConfig& cfg);
bool mono_section(MonoConfig& mono);
bool init_section(FusionConfig& cfg);

}  // namespace fusion::window

#pragma once
// The fusion panel's window-free part: its state, the wizard's steps, the mode names, the input
// rows, the noise presets, the pre-filter choice and the preview texts.
#include <array>
#include <cstdint>
#include <string>

#include "dsp/dsp.hpp"
#include "records/fusion_config.hpp"
#include "system/lang.hpp"

namespace fusion::window {

// Kept by the application across frames; the step is not reset on closing.
struct PanelState {
    bool open = false;
    std::uint8_t step = 0;   // 0 inputs, 1 noise, 2 preview
    float width = 380.0f;    // points
    bool running = false;    // a run is on its worker
    sys::Bilingual outcome;  // what the last run gave, read in the language in force
    bool outcome_warning = false;
};

inline std::uint8_t clamp_step(std::uint8_t s) {
    return s > 2 ? 2 : s;
}

// The mode combo's entries in their order, and each mode's name.
inline constexpr std::array<FusionMode, 3> mode_order{FusionMode::MonoAntenna, FusionMode::Navigation,
                                                      FusionMode::Orientation};
const char* mode_name(FusionMode mode);

struct InputRow {
    const char* fr;
    const char* en;
    InputRef FusionConfig::*field;
};
extern const std::array<InputRow, 11> input_table;

enum class Preset : std::uint8_t { ConsumerImu, TacticalImu, PrecisePpk };
inline constexpr std::array<Preset, 3> presets{Preset::ConsumerImu, Preset::TacticalImu, Preset::PrecisePpk};
const char* preset_label(Preset p);
void apply_preset(FusionConfig& cfg, Preset p);

// The kind names of the filter combo, and a choice in it: true when it counts as a change.
// Choosing no filter always counts; choosing the kind already set keeps its parameter.
const char* filter_kind_name(dsp::Filter::Kind k);
bool choose_filter_kind(dsp::Filter& f, dsp::Filter::Kind k);

// Preview lines.
std::string preview_mode_line(FusionMode mode);
std::string preview_sigma_line(const FusionConfig& cfg);
// The channels the chosen mode writes.
const char* preview_output_note(FusionMode mode);

}  // namespace fusion::window

#pragma once
// The axis channel menu, the channel linearisation and channel
// filter editors and the curve filter menu.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "draw/ui/fields.hpp"
#include "dsp/dsp.hpp"
#include "plot_window/mod.hpp"
#include "recording/data.hpp"

namespace plot_window {

// A change of one channel's calibration asked for by the linearisation editor.
struct LinearizationRequest {
    enum class Action : std::uint8_t { Set, Reset };
    std::size_t channel = 0;
    Action action = Action::Set;
    ChannelCal cal;  // Set only
    friend bool operator==(const LinearizationRequest&, const LinearizationRequest&) = default;
};

// A new channel-wide filter asked for by the channel filter editor.
struct ChannelFilterRequest {
    std::size_t channel = 0;
    dsp::Filter filter;
    friend bool operator==(const ChannelFilterRequest&, const ChannelFilterRequest&) = default;
};

// ---- Window-free rules ------------------------------------------------------------------

// What the calibration editor edits: the channel's calibration, else 1, 0 and no unit.
struct CalibrationCopy {
    double scale = 1.0;
    double offset = 0.0;
    std::string unit;
    bool had_cal = false;
};
CalibrationCopy calibration_copy(const Recording& rec, std::size_t channel);

// The filter rows' values: the current cut-off (else 5 Hz) and window (else 100 ms).
struct FilterCopies {
    double cutoff_hz = 5.0;
    double window_ms = 100.0;
};
FilterCopies filter_copies(const dsp::Filter& current);
// The channel's own filter; None for an index outside the recording.
dsp::Filter channel_filter_of(const Recording& rec, std::size_t channel);

// Ranges of the filter fields.
inline constexpr double cutoff_min_hz = 0.01, cutoff_max_hz = 1000.0;
inline constexpr double window_min_ms = 1.0, window_max_ms = 60000.0;

// Entry labels (with a fixed "###" id so the submenu stays open when the label changes).
const char* linearization_label(bool has_cal);
const char* channel_filter_label(bool has_filter);

// ---- Drawing ----------------------------------------------------------------------------

// A menu entry whose content is the picker; a pick sets curves[index]'s channel and rebuilds it.
void axis_channel_menu(const Recording& rec, std::string_view label, std::vector<Curve>& curves,
                       std::size_t index);
// The picker without a current channel; its result is stored in `result` every frame.
void add_channel_picker(const Recording& rec, std::optional<std::size_t>& result);

// "Linéarisation…" / "Linéarisation ✔" and its editor.
std::optional<LinearizationRequest> linearization_menu(const Recording& rec, std::size_t channel);
std::optional<LinearizationRequest> calibration_editor(CalibrationCopy& copy, std::size_t channel);
bool slope_row(double& scale);
bool offset_row(double& offset);
bool unit_row(std::string& unit);

// "Filtre du canal…" / "Filtre du canal ✔" and its editor.
std::optional<ChannelFilterRequest> channel_filter_menu(const Recording& rec, std::size_t channel);
std::optional<dsp::Filter> channel_filter_editor(const dsp::Filter& current, FilterCopies& copies);
std::optional<dsp::Filter> channel_low_pass_row(bool selected, double& cutoff_hz);
std::optional<dsp::Filter> channel_moving_average_row(bool selected, double& window_ms);

// The curve's own filter: an icon entry whose content is the signal filter menu.
void curve_filter_menu(const Recording& rec, Curve& curve);
// True when the curve's filter changed (the curve is then rebuilt).
bool signal_filter_menu(const Recording& rec, Curve& curve);
std::optional<dsp::Filter> low_pass_row(bool selected, double& cutoff_hz);
std::optional<dsp::Filter> moving_average_row(bool selected, double& window_ms);

}  // namespace plot_window

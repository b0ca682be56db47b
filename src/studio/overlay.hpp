#pragma once
// The studio's overlays: what they need of a session (track, position channels, dial ranges),
// cached in the studio state, and their drawing into a painter: needle dial, digital display,
// G-G diagram and track map. The canvas and the export draw through the same routine.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recording/data.hpp"
#include "records/studio_pages.hpp"
#include "studio/painter.hpp"
#include "studio/state.hpp"

namespace studio {

// Refreshes the overlay cache of `s` for the recording (or none): rebuilt when the session key
// changes; a range is computed once per dial channel.
void build_overlay_data(StudioState& s, const Recording* rec);

// The automatic scale of a dial on the channel, in displayed units; (0, 1) when the channel is
// missing or holds no finite value.
std::pair<double, double> channel_range(const Recording& rec, std::string_view name);

// What one picture's overlays are drawn from.
struct OverlayContext {
    const std::vector<std::pair<double, double>>* track = nullptr;
    const std::map<std::string, std::pair<double, double>>* ranges = nullptr;
    const Recording* recording = nullptr;
    double time = 0.0;  // recording seconds
    const std::optional<std::pair<std::string, std::string>>* position_channels = nullptr;
};
OverlayContext context_of(const OverlayData& d, const Recording* rec, double time);

struct ChannelValue {
    double value;
    std::string unit;  // empty without a display calibration
};
// The channel's value at the time in displayed units: linear between finite samples, the nearer
// sample next to a missing one, the first before the start and the last after the end.
std::optional<ChannelValue> channel_value_at(const Recording& rec, std::string_view name, double time);
// (lateral, longitudinal) of a G-G element at the time.
std::optional<std::pair<double, double>> gg_at(const OverlayContext& ctx,
                                               const records::studio::ContenuGg& gg, double time);

// One element's overlay inside `frame` (the painter already clipped to it); a video view draws
// nothing here.
void draw_overlays(Painter& p, const Rect& frame, const records::studio::Contenu& contenu,
                   const OverlayContext& ctx);

// ---- texts and rules the drawing uses ------------------------------------------------------

// A dial's scale: the element's bounds, else the range's, else 0 … 1; upper > lower.
std::pair<double, double> dial_scale(const records::studio::ContenuCompteur& c, const OverlayContext& ctx);
// Major step of a scale of that span.
double dial_step(double span);
// Whether the tick labels are in thousands.
bool dial_thousands(double lower, double upper, double step);
// The label of a major tick.
std::string dial_tick_label(double v, double step, bool thousands);
// The dial's or display's label: the element's when it holds more than white space, else the
// channel name after its last ":".
std::string dial_label(const records::studio::ContenuCompteur& c);
// A value with `decimales` decimals ("—" without one).
std::string value_text(const std::optional<ChannelValue>& v, int decimales);
// "1.5 g" for the G-G scale, "2.00 g" for the magnitude.
std::string gg_scale_text(double gmax);
std::string gg_magnitude_text(double lat, double lon);

}  // namespace studio

/*
 * Supplies the starting values and labels of the calibration and filter editors without drawing
 * anything. Channel indexes are checked here, so one outside the recording gives defaults instead
 * of an invalid access.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "plot_window/editeurs.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace plot_window {

CalibrationCopy calibration_copy(const Recording& rec, std::size_t channel) {
    CalibrationCopy c;
    // A bad index and a channel without calibration end alike: slope 1, offset 0, had_cal false.
    if (channel < rec.channels.size() && rec.channels[channel].cal) {
        const ChannelCal& cal = *rec.channels[channel].cal;
        c.scale = cal.scale;
        c.offset = cal.offset;
        c.unit = cal.unit;
        c.had_cal = true;
    }
    return c;
}

FilterCopies filter_copies(const dsp::Filter& current) {
    FilterCopies c;
    // Only the field of the active kind is replaced. A 12 Hz low-pass gives a cut-off of 12 and
    // leaves the window at 100 ms.
    if (current.kind == dsp::Filter::Kind::LowPass) c.cutoff_hz = current.param;
    if (current.kind == dsp::Filter::Kind::MovingAverage) c.window_ms = current.param;
    return c;
}

dsp::Filter channel_filter_of(const Recording& rec, std::size_t channel) {
    return channel < rec.channels.size() ? rec.channels[channel].filter : dsp::Filter{};
}

const char* linearization_label(bool has_cal) {
    return has_cal ? sys::tr("Linéarisation ✔###linearization", "Linearization ✔###linearization")
                   : sys::tr("Linéarisation…###linearization", "Linearization…###linearization");
}

const char* channel_filter_label(bool has_filter) {
    return has_filter ? sys::tr("Filtre du canal ✔###channel_filter", "Channel filter ✔###channel_filter")
                      : sys::tr("Filtre du canal…###channel_filter", "Channel filter…###channel_filter");
}

}  // namespace plot_window

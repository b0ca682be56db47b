#pragma once
// The loaded recording: channels with their own or the shared time base, and the lookups
// every other module uses.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dsp/dsp.hpp"
#include "system/lang.hpp"

namespace records::studio {
struct MiseEnPage;
}

// Display calibration: shown value = raw × scale + offset, in `unit`.
struct ChannelCal {
    double scale = 1.0;
    double offset = 0.0;
    std::string unit;
    friend bool operator==(const ChannelCal&, const ChannelCal&) = default;
};

struct Channel {
    std::string name;
    std::vector<double> values;                // NaN where missing
    std::optional<std::vector<double>> times;  // absent: sampled on Recording::time
    std::optional<ChannelCal> cal;
    dsp::Filter filter;
    std::optional<std::string> formula;  // formula channels only
    bool is_virtual = false;             // computed by the program; alone replaced in place

    // Sample times of this channel within `rec_time` (the recording's time base).
    const std::vector<double>& times_or(const std::vector<double>& rec_time) const {
        return times ? *times : rec_time;
    }
    friend bool operator==(const Channel&, const Channel&) = default;
};

struct Recording {
    std::string source;
    std::vector<double> time;
    std::vector<Channel> channels;
    std::optional<double> epoch_utc;
    std::optional<double> epoch_hint_utc;
    std::vector<sys::Bilingual> notes;

    const std::vector<double>& times_of(const Channel& c) const { return c.times_or(time); }
    // Copies of a channel's times (its own, else the time base) and of its values in display
    // units (raw × scale + offset when calibrated). `index` must be a channel of `rec`.
    static std::pair<std::vector<double>, std::vector<double>> copy_channel_series(const Recording& rec,
                                                                                   std::size_t index);
    friend bool operator==(const Recording&, const Recording&) = default;
};

// What every file reader returns: the recording, or an error text in the current language.
using ImportResult = std::expected<Recording, std::string>;

namespace recording::data {

// Exact name first, then a name ending in ":" + name (a source-prefixed channel).
std::optional<std::size_t> channel_index(const Recording& rec, std::string_view name);
std::optional<std::size_t> channel_index_exact(const Recording& rec, std::string_view name);
std::optional<std::string> channel_name_if_present(const Recording& rec, std::string_view name);

// Stores a channel computed by the program, replacing only a computed one of the same name.
void upsert_channel(Recording& rec, std::string_view name, std::vector<double> values,
                    std::optional<std::vector<double>> times, std::string_view unit);
void replace_fused_channels(Recording& rec, std::vector<Channel> channels);
void remove_channels_named(std::vector<Channel>& channels, const std::vector<std::string>& names);

// Native rate from the median of the positive steps in the middle of the series; 0 if unknown.
double channel_rate_hz(const Recording& rec, const Channel& channel);

// The video studio's default page, bound to the best channels of `rec` (may be null).
records::studio::MiseEnPage default_channels(const Recording* rec);

}  // namespace recording::data

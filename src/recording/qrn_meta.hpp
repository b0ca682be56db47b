#pragma once
// Records of the compact save file's JSON metadata.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recording/data.hpp"
#include "records/channel_records.hpp"
#include "records/lap_config.hpp"
#include "records/prefs_enums.hpp"

namespace recording::qrn {

// `count` instants start + j × step, j = 0 … count − 1; stored as [start, step, count].
struct TimeSegment {
    double start = 0.0;
    double step = 0.0;
    std::uint32_t count = 0;
    friend bool operator==(const TimeSegment&, const TimeSegment&) = default;
};

// How a time axis is stored: the dataset's axis (Shared), runs of constant step, or explicit f64s.
struct TimeAxis {
    enum class Kind : std::uint8_t { Shared, Segments, Array };
    Kind kind = Kind::Shared;
    std::vector<TimeSegment> segments;  // Segments only

    static TimeAxis shared() { return {}; }
    static TimeAxis array() { return {Kind::Array, {}}; }
    static TimeAxis of_segments(std::vector<TimeSegment> s) { return {Kind::Segments, std::move(s)}; }
    friend bool operator==(const TimeAxis&, const TimeAxis&) = default;
};

// How a channel's samples are stored: integer codes (value = code × scale + offset) or floats.
struct ValEnc {
    enum class Kind : std::uint8_t { U8, U16, U32, F32, F64 };
    Kind kind = Kind::F64;
    double scale = 1.0;   // integer kinds only
    double offset = 0.0;  // integer kinds only

    std::size_t width() const {
        switch (kind) {
            case Kind::U8:
                return 1;
            case Kind::U16:
                return 2;
            case Kind::U32:
            case Kind::F32:
                return 4;
            case Kind::F64:
                break;
        }
        return 8;
    }
    bool is_integer() const { return kind == Kind::U8 || kind == Kind::U16 || kind == Kind::U32; }
    friend bool operator==(const ValEnc& a, const ValEnc& b) {
        return a.kind == b.kind && (!a.is_integer() || (a.scale == b.scale && a.offset == b.offset));
    }
};

// The video linked to a recording.
struct VideoLien {
    std::string source;
    std::string camera;
    std::string folder;
    std::string file;
    std::optional<double> rec_time_s;
    std::optional<double> start_utc;
    std::string model;
    std::string firmware;
    std::optional<bool> spherical;
    friend bool operator==(const VideoLien&, const VideoLien&) = default;
};

struct ChanMeta {
    std::string name;
    bool is_virtual = false;
    std::optional<ChannelCal> cal;
    dsp::Filter filter;
    std::optional<std::string> formula;
    std::uint32_t n = 0;
    ValEnc enc;
    TimeAxis time;
    friend bool operator==(const ChanMeta&, const ChanMeta&) = default;
};

struct Meta {
    std::uint32_t format = 1;
    std::string app_version;
    std::string source;
    TimeAxis time;
    std::vector<ChanMeta> channels;
    std::optional<LapConfig> laps;
    std::vector<AliasConfig> aliases;
    std::optional<double> epoch_utc;
    std::optional<double> epoch_hint_utc;
    std::optional<VideoLien> video;
    friend bool operator==(const Meta&, const Meta&) = default;
};

// The metadata bytes (UTF-8 JSON, compact or not) to a Meta; the error is the JSON reader's
// message with its position.
std::expected<Meta, std::string> meta_from_json(std::string_view bytes);
// Compact form; fails only on a number that would not read back (a non-finite plain float).
std::expected<std::string, std::string> meta_to_json(const Meta& meta);

}  // namespace recording::qrn

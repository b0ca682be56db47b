/*
 * Maps the records of a saved recording to JSON through compile-time specialisations: field lists
 * for the records, a positional list for time segments, and a write/read pair for the two types
 * that need their own code. The top record is Meta; its channels and its video link go through the
 * ChanMeta and VideoLien mappings here, while the included headers supply mappings for other
 * stored records. An explicit specialisation has to be declared before the use that would
 * instantiate it, so code that reads or writes these types must include this header first.
 */
#pragma once
// How the records of qrn_meta.hpp read and write as JSON.
#include "json/json.hpp"
#include "recording/qrn_meta.hpp"
#include "records/channel_records_json.hpp"
#include "records/lap_config_json.hpp"
#include "records/prefs_enums_json.hpp"

// {"scale":…,"offset":…,"unit":"…"}: scale and offset demanded, unit empty when absent.
template <>
struct json::Record<ChannelCal> {
    static constexpr std::string_view name = "ChannelCal";
    static constexpr auto fields = std::tuple{
        json::field("scale", &ChannelCal::scale, json::required),
        json::field("offset", &ChannelCal::offset, json::required),
        json::field("unit", &ChannelCal::unit),
    };
};
// Stored by position, with no key names: the order start, step, count is itself the format.
// Swapping two members here would still compile but would misread the files already written.
template <>
struct json::Tuple<recording::qrn::TimeSegment> {
    static constexpr auto members =
        std::tuple{&recording::qrn::TimeSegment::start, &recording::qrn::TimeSegment::step,
                   &recording::qrn::TimeSegment::count};
};
// Handled by its own write and read functions instead of a field list. The two must stay in step:
// each form that write produces has to be one that read accepts.
template <>
struct json::Codec<recording::qrn::TimeAxis> {
    static void write(Writer& w, const recording::qrn::TimeAxis& v);
    static bool read(Reader& r, recording::qrn::TimeAxis& v);
};
// Same arrangement as TimeAxis: a change to what write emits needs the matching change in read.
template <>
struct json::Codec<recording::qrn::ValEnc> {
    static void write(Writer& w, const recording::qrn::ValEnc& v);
    static bool read(Reader& r, recording::qrn::ValEnc& v);
};
// No field is demanded, so a partial link still reads and find_linked_video works with what is
// there: file first, then start_utc. Fields marked omit_empty leave no key when they hold nothing.
template <>
struct json::Record<recording::qrn::VideoLien> {
    static constexpr std::string_view name = "VideoLien";
    static constexpr auto fields = std::tuple{
        json::field("source", &recording::qrn::VideoLien::source),
        json::field("camera", &recording::qrn::VideoLien::camera, json::omit_empty),
        json::field("folder", &recording::qrn::VideoLien::folder, json::omit_empty),
        json::field("file", &recording::qrn::VideoLien::file),
        json::field("rec_time_s", &recording::qrn::VideoLien::rec_time_s),
        json::field("start_utc", &recording::qrn::VideoLien::start_utc, json::omit_empty),
        json::field("model", &recording::qrn::VideoLien::model, json::omit_empty),
        json::field("firmware", &recording::qrn::VideoLien::firmware, json::omit_empty),
        json::field("spherical", &recording::qrn::VideoLien::spherical, json::omit_empty),
    };
};
// The demanded fields are name, filter, n, enc and time; a channel lacking one of them does not
// read. The key strings are the stored format, so a C++ member can be renamed freely but its key
// cannot.
template <>
struct json::Record<recording::qrn::ChanMeta> {
    static constexpr std::string_view name = "ChanMeta";
    static constexpr auto fields = std::tuple{
        json::field("name", &recording::qrn::ChanMeta::name, json::required),
        json::field("is_virtual", &recording::qrn::ChanMeta::is_virtual),
        json::field("cal", &recording::qrn::ChanMeta::cal),
        json::field("filter", &recording::qrn::ChanMeta::filter, json::required),
        json::field("formula", &recording::qrn::ChanMeta::formula),
        json::field("n", &recording::qrn::ChanMeta::n, json::required),
        json::field("enc", &recording::qrn::ChanMeta::enc, json::required),
        json::field("time", &recording::qrn::ChanMeta::time, json::required),
    };
};
// A field added here later should not be marked required, because files saved before it existed
// lack the key and would stop reading. The video key is left out when there is no link.
template <>
struct json::Record<recording::qrn::Meta> {
    static constexpr std::string_view name = "Meta";
    static constexpr auto fields = std::tuple{
        json::field("format", &recording::qrn::Meta::format, json::required),
        json::field("app_version", &recording::qrn::Meta::app_version, json::required),
        json::field("source", &recording::qrn::Meta::source),
        json::field("time", &recording::qrn::Meta::time, json::required),
        json::field("channels", &recording::qrn::Meta::channels, json::required),
        json::field("laps", &recording::qrn::Meta::laps),
        json::field("aliases", &recording::qrn::Meta::aliases),
        json::field("epoch_utc", &recording::qrn::Meta::epoch_utc),
        json::field("epoch_hint_utc", &recording::qrn::Meta::epoch_hint_utc),
        json::field("video", &recording::qrn::Meta::video, json::omit_empty),
    };
};

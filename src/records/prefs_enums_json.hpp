/*
 * Gives the JSON layer the stored spelling of the display enumerations and declares codecs for the
 * four types whose variants carry data. Plain enumerations become json::Enum specialisations that
 * hold a type name and an array of names, mostly through one macro. RefLine, YLayout, CurveYMode
 * and dsp::Filter get json::Codec specialisations instead, since a bare name cannot hold their
 * numbers. Code that reads or writes these types must see the specialisations before it uses the
 * templates with them.
 */
#pragma once
// How the records of prefs_enums.hpp read and write as JSON.
#include "json/json.hpp"
#include "records/prefs_enums.hpp"

// The names arrive as variadic arguments and std::to_array counts them, so the array length
// follows the list; the closing semicolon comes from the place of use.
#define VELKOR_JSON_ENUM(Type, ...)                                                         \
    template <>                                                                             \
    struct json::Enum<Type> {                                                               \
        static constexpr std::string_view name = #Type;                                     \
        static constexpr std::array names = std::to_array<std::string_view>({__VA_ARGS__}); \
    }
// Names stand in the order of the enumerators: WindowKind::Psd has the value 4 and names[4] is
// "Psd". A name inserted out of place would shift those after it.
VELKOR_JSON_ENUM(WindowKind, "Time", "Xy", "Table", "Histogram", "Psd", "Rainfall", "Xyz", "Gg", "Bars",
                 "Gauge", "Value", "LapReport", "CornerReport", "DeltaReport", "SessionStats", "Trend");
VELKOR_JSON_ENUM(CursorMode, "Vertical", "Horizontal", "Intersection", "MultipleCross", "SingleCross");
VELKOR_JSON_ENUM(ValueMode, "Right", "Left", "Follow");
VELKOR_JSON_ENUM(XAxis, "Time", "Distance", "Position");
VELKOR_JSON_ENUM(SegMode, "Sectors", "Corners", "Step");
VELKOR_JSON_ENUM(XyMode, "Graph", "Smooth", "Percent");
VELKOR_JSON_ENUM(MarkerShape, "Circle", "Diamond", "Square", "Cross", "Plus", "Asterisk");
VELKOR_JSON_ENUM(PsdWindow, "Hann", "Hamming", "Rect");
VELKOR_JSON_ENUM(TrendStat, "Max", "Min", "Avg", "Range");
VELKOR_JSON_ENUM(AnalyseurMode, "Instantane", "Rainfall");
VELKOR_JSON_ENUM(LaneDetail, "Auto", "Full", "Light");
VELKOR_JSON_ENUM(VideoQuality, "Auto", "Max", "Balanced", "Smooth");
VELKOR_JSON_ENUM(LayoutMode, "Floating", "Tiles");
VELKOR_JSON_ENUM(ThemeChoice, "System", "Paper", "Night", "Oscilloscope", "Lab", "Draft");
VELKOR_JSON_ENUM(ButtonStyle, "Filled", "Hairline");
template <>
struct json::Enum<sys::Lang> {
    // Written out by hand because #Type in the macro would give "sys::Lang" as the name.
    static constexpr std::string_view name = "Lang";
    static constexpr std::array<std::string_view, 2> names{"Fr", "En"};
};
// Enumerations whose variants carry numbers: "Name" for a variant without data, {"Name":…} for
// one with data. A non-finite number in the data is written as 0.
template <>
struct json::Codec<RefLine> {
    static void write(Writer& w, const RefLine& v);
    static bool read(Reader& r, RefLine& v);
};
template <>
struct json::Codec<YLayout> {
    static void write(Writer& w, const YLayout& v);
    static bool read(Reader& r, YLayout& v);
};
template <>
struct json::Codec<CurveYMode> {
    static void write(Writer& w, const CurveYMode& v);
    static bool read(Reader& r, CurveYMode& v);
};
// "None", {"LowPass":{"cutoff_hz":…}}, {"MovingAverage":{"window_ms":…}}.
template <>
struct json::Codec<dsp::Filter> {
    static void write(Writer& w, const dsp::Filter& v);
    static bool read(Reader& r, dsp::Filter& v);
};

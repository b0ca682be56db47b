#pragma once
// Display enumerations of the preference and layout records, with their stored names, and the
// stored form of dsp::Filter.
#include <array>
#include <cstdint>
#include <string_view>

#include "dsp/dsp.hpp"
#include "system/lang.hpp"
#include "theme.hpp"

// A horizontal reference line of a curve: at its minimum, maximum, mean or a given value.
struct RefLine {
    enum class Kind : std::uint8_t { Min, Max, Avg, Custom };
    Kind kind = Kind::Min;
    double value = 0.0;  // Custom only

    static constexpr RefLine custom(double v) { return {Kind::Custom, v}; }
    friend constexpr bool operator==(const RefLine& a, const RefLine& b) {
        return a.kind == b.kind && (a.kind != Kind::Custom || a.value == b.value);
    }
};

// How the curves of a time window share the vertical axis.
struct YLayout {
    enum class Kind : std::uint8_t { SharedAuto, SharedAutoVisible, SharedFixed, Overlay, Lanes, Manual };
    Kind kind = Kind::SharedAuto;
    double min = 0.0, max = 0.0;  // SharedFixed only

    static constexpr YLayout shared_fixed(double lo, double hi) { return {Kind::SharedFixed, lo, hi}; }
    friend constexpr bool operator==(const YLayout& a, const YLayout& b) {
        return a.kind == b.kind && (a.kind != Kind::SharedFixed || (a.min == b.min && a.max == b.max));
    }
};

// The scale of one curve in the layouts that give each curve its own.
struct CurveYMode {
    enum class Kind : std::uint8_t { AutoFull, AutoVisible, Fixed };
    Kind kind = Kind::AutoFull;
    double min = 0.0, max = 0.0;  // Fixed only

    static constexpr CurveYMode fixed(double lo, double hi) { return {Kind::Fixed, lo, hi}; }
    friend constexpr bool operator==(const CurveYMode& a, const CurveYMode& b) {
        return a.kind == b.kind && (a.kind != Kind::Fixed || (a.min == b.min && a.max == b.max));
    }
};

enum class WindowKind : std::uint8_t {
    Time,
    Xy,
    Table,
    Histogram,
    Psd,
    Rainfall,
    Xyz,
    Gg,
    Bars,
    Gauge,
    Value,
    LapReport,
    CornerReport,
    DeltaReport,
    SessionStats,
    Trend
};
enum class CursorMode : std::uint8_t { Vertical, Horizontal, Intersection, MultipleCross, SingleCross };
enum class ValueMode : std::uint8_t { Right, Left, Follow };
enum class XAxis : std::uint8_t { Time, Distance, Position };
enum class SegMode : std::uint8_t { Sectors, Corners, Step };
enum class XyMode : std::uint8_t { Graph, Smooth, Percent };
enum class MarkerShape : std::uint8_t { Circle, Diamond, Square, Cross, Plus, Asterisk };
enum class PsdWindow : std::uint8_t { Hann, Hamming, Rect };
enum class TrendStat : std::uint8_t { Max, Min, Avg, Range };
enum class AnalyseurMode : std::uint8_t { Instantane, Rainfall };
enum class LaneDetail : std::uint8_t { Auto, Full, Light };
enum class VideoQuality : std::uint8_t { Auto, Max, Balanced, Smooth };
enum class LayoutMode : std::uint8_t { Floating, Tiles };
// The appearance choices are the UI framework's own.
using ThemeChoice = tarsk::ThemeChoice;
using ButtonStyle = tarsk::ButtonStyle;

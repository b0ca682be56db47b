/*
 * Converts four tagged values, RefLine, YLayout, CurveYMode and dsp::Filter, to and from JSON. A
 * variant without data is written as its name alone, and one with data also carries a number or a
 * small record. Reading looks the name up in a table, turns its index into the kind, reads the
 * data if there is any and then closes the variant. The table order therefore has to match the
 * order of the kinds.
 */
#include "records/prefs_enums.hpp"

#include "records/prefs_enums_json.hpp"

namespace {

// Data of the variants that hold fixed bounds. It exists only for the JSON form: the values
// themselves keep min and max beside their kind.
struct MinMax {
    double min = 0.0, max = 0.0;
};
struct CutoffHz {
    double cutoff_hz = 0.0;
};
struct WindowMs {
    double window_ms = 0.0;
};

}  // namespace

template <>
struct json::Record<MinMax> {
    // Both bounds are required, so a fixed range with only one of them is refused rather than
    // completed with 0.
    static constexpr auto fields = std::tuple{json::field("min", &MinMax::min, json::required),
                                              json::field("max", &MinMax::max, json::required)};
};
template <>
struct json::Record<CutoffHz> {
    static constexpr auto fields = std::tuple{json::field("cutoff_hz", &CutoffHz::cutoff_hz, json::required)};
};
template <>
struct json::Record<WindowMs> {
    static constexpr auto fields = std::tuple{json::field("window_ms", &WindowMs::window_ms, json::required)};
};

namespace {

using json::VariantInfo;
using json::VariantKind;

// The index found here is cast straight to RefLine::Kind, and the writer indexes back by kind:
// "Custom" is entry 3 and so must be kind 3. A new variant has to take the same place in both
// lists.
constexpr VariantInfo ref_line_variants[] = {{"Min"}, {"Max"}, {"Avg"}, {"Custom", VariantKind::Newtype}};
constexpr VariantInfo y_layout_variants[] = {
    {"SharedAuto"}, {"SharedAutoVisible"}, {"SharedFixed", VariantKind::Struct}, {"Overlay"}, {"Lanes"},
    {"Manual"}};
constexpr VariantInfo curve_y_mode_variants[] = {
    {"AutoFull"}, {"AutoVisible"}, {"Fixed", VariantKind::Struct}};
// The filter reader tests indices 1 and 2 by number, so moving an entry means changing those tests
// too.
constexpr VariantInfo filter_variants[] = {
    {"None"}, {"LowPass", VariantKind::Struct}, {"MovingAverage", VariantKind::Struct}};

// Shared shape of the tagged records with a min/max variant.
template <class T>
bool read_min_max(json::Reader& r, T& v, std::span<const VariantInfo> variants, std::string_view expecting) {
    // `open` tells whether the variant carries data that must be read and then closed with
    // end_variant.
    bool open = false;
    const int i = json::read_variant_tag(r, variants, open);
    if (i < 0) return false;
    // Reset first, so a variant without data leaves no bounds from the previous value.
    v = T{};
    v.kind = static_cast<typename T::Kind>(i);
    if (!open) return true;
    // The bounds reach `v` only once both are read. The kind is already set by then, so after a
    // failure `v` must not be used.
    MinMax mm;
    if (!json::read_variant_fields(r, mm, expecting)) return false;
    v.min = mm.min;
    v.max = mm.max;
    return json::end_variant(r);
}

}  // namespace

void json::Codec<RefLine>::write(Writer& w, const RefLine& v) {
    const auto i = static_cast<std::size_t>(v.kind);
    // Only Custom writes its number; a value held with another kind is not saved and reads back as
    // 0.0.
    if (v.kind == RefLine::Kind::Custom) return write_data_variant(w, "Custom", v.value);
    write_unit_variant(w, ref_line_variants[i].name);
}

bool json::Codec<RefLine>::read(Reader& r, RefLine& v) {
    bool open = false;
    const int i = read_variant_tag(r, ref_line_variants, open);
    if (i < 0) return false;
    v = RefLine{static_cast<RefLine::Kind>(i), 0.0};
    if (!open) return true;
    return read_value(r, v.value) && end_variant(r);
}

void json::Codec<YLayout>::write(Writer& w, const YLayout& v) {
    // Bounds held with any other kind are not written, so they do not survive a save and reload.
    if (v.kind == YLayout::Kind::SharedFixed)
        return write_data_variant(w, "SharedFixed", MinMax{v.min, v.max});
    write_unit_variant(w, y_layout_variants[static_cast<std::size_t>(v.kind)].name);
}

bool json::Codec<YLayout>::read(Reader& r, YLayout& v) {
    return read_min_max(r, v, y_layout_variants, "struct variant YLayout::SharedFixed");
}

void json::Codec<CurveYMode>::write(Writer& w, const CurveYMode& v) {
    if (v.kind == CurveYMode::Kind::Fixed) return write_data_variant(w, "Fixed", MinMax{v.min, v.max});
    write_unit_variant(w, curve_y_mode_variants[static_cast<std::size_t>(v.kind)].name);
}

bool json::Codec<CurveYMode>::read(Reader& r, CurveYMode& v) {
    return read_min_max(r, v, curve_y_mode_variants, "struct variant CurveYMode::Fixed");
}

void json::Codec<dsp::Filter>::write(Writer& w, const dsp::Filter& v) {
    // `param` has no unit of its own: the kind decides whether it is written as cutoff_hz or
    // window_ms.
    switch (v.kind) {
        case dsp::Filter::Kind::LowPass:
            return write_data_variant(w, "LowPass", CutoffHz{v.param});
        case dsp::Filter::Kind::MovingAverage:
            return write_data_variant(w, "MovingAverage", WindowMs{v.param});
        case dsp::Filter::Kind::None:
            break;
    }
    write_unit_variant(w, "None");
}

bool json::Codec<dsp::Filter>::read(Reader& r, dsp::Filter& v) {
    bool open = false;
    const int i = read_variant_tag(r, filter_variants, open);
    if (i < 0) return false;
    // Index 0 needs nothing more than this; the other two rebuild the filter from the number read.
    v = dsp::Filter::none();
    if (i == 1) {
        CutoffHz d;
        if (!read_variant_fields(r, d, "struct variant Filter::LowPass")) return false;
        v = dsp::Filter::low_pass(d.cutoff_hz);
    } else if (i == 2) {
        WindowMs d;
        if (!read_variant_fields(r, d, "struct variant Filter::MovingAverage")) return false;
        v = dsp::Filter::moving_average(d.window_ms);
    }
    // "None" has nothing to close, so end_variant is called only when the tag opened a variant
    // with data.
    return !open || end_variant(r);
}

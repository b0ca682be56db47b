/*
 * Converts a dsp::Filter to and from JSON as a tagged variant. Writing picks the tag from the
 * filter's kind and wraps its single parameter in a one-field struct, whose Record supplies the
 * JSON key. Reading goes the other way: tag, then fields, then the matching dsp::Filter factory.
 */
#pragma once
// Stored form of a channel filter: "None", {"LowPass":{"cutoff_hz":…}} or
// {"MovingAverage":{"window_ms":…}}.
#include "dsp.hpp"
#include "json.hpp"

namespace dsp::detail {
struct LowPassFields {
    double cutoff_hz = 0.0;
};
struct MovingAverageFields {
    double window_ms = 0.0;
};
}  // namespace dsp::detail

template <>
struct json::Record<dsp::detail::LowPassFields> {
    static constexpr std::string_view name = "LowPass";
    static constexpr auto fields =
        std::tuple{json::field("cutoff_hz", &dsp::detail::LowPassFields::cutoff_hz, json::required)};
};
template <>
struct json::Record<dsp::detail::MovingAverageFields> {
    static constexpr std::string_view name = "MovingAverage";
    static constexpr auto fields =
        std::tuple{json::field("window_ms", &dsp::detail::MovingAverageFields::window_ms, json::required)};
};

template <>
struct json::Codec<dsp::Filter> {
    static void write(Writer& w, const dsp::Filter& f) {
        switch (f.kind) {
            case dsp::Filter::Kind::LowPass:
                // The same param member is a cutoff in Hz here and a window in ms below; only the
                // kind tells them apart.
                write_data_variant(w, "LowPass", dsp::detail::LowPassFields{f.param});
                return;
            case dsp::Filter::Kind::MovingAverage:
                write_data_variant(w, "MovingAverage", dsp::detail::MovingAverageFields{f.param});
                return;
            case dsp::Filter::Kind::None:
                break;
        }
        write_unit_variant(w, "None");
    }
    static bool read(Reader& r, dsp::Filter& f) {
        // The order matters: read_variant_tag's result is compared below with positions in this
        // table, 1 for LowPass and 2 for MovingAverage.
        static constexpr VariantInfo variants[] = {{"None", VariantKind::Unit},
                                                   {"LowPass", VariantKind::Struct},
                                                   {"MovingAverage", VariantKind::Struct}};
        bool open = false;
        const int i = read_variant_tag(r, variants, open);
        if (i < 0) return false;
        if (i == 1) {
            dsp::detail::LowPassFields d;
            if (!read_variant_fields(r, d, "struct variant Filter::LowPass")) return false;
            f = dsp::Filter::low_pass(d.cutoff_hz);
        } else if (i == 2) {
            dsp::detail::MovingAverageFields d;
            if (!read_variant_fields(r, d, "struct variant Filter::MovingAverage")) return false;
            f = dsp::Filter::moving_average(d.window_ms);
        } else {
            f = dsp::Filter::none();
        }
        // Only a variant that was opened needs closing. The filter is already assigned by now, so
        // a false result from end_variant leaves it changed.
        return !open || end_variant(r);
    }
};

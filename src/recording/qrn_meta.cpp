/*
 * Converts the save metadata between `Meta` and JSON text, with hand-written codecs for the two
 * tagged types, the time axis and the value encoding. Both codecs store a kind by name and use its
 * enum value as an index into a variant table, so table order and enum order must agree. Reading
 * takes the tag first, then a payload only if the tag opened one.
 */
#include "recording/qrn_meta.hpp"

#include "recording/qrn_meta_json.hpp"

namespace {

// The payload of the integer encodings: value = code × scale + offset, so scale 0.01 and offset -5
// turn code 700 into 2.
struct ScaleOffset {
    double scale = 0.0, offset = 0.0;
};

}  // namespace

template <>
struct json::Record<ScaleOffset> {
    // Both are required because a scale left at 0.0 would decode every code to the offset.
    static constexpr auto fields = std::tuple{json::field("scale", &ScaleOffset::scale, json::required),
                                              json::field("offset", &ScaleOffset::offset, json::required)};
};

namespace {

using json::VariantInfo;
using json::VariantKind;

// Same order as `TimeAxis::Kind`; reordering one alone would swap the kinds.
constexpr VariantInfo time_axis_variants[] = {{"Shared"}, {"Segments", VariantKind::Newtype}, {"Array"}};
constexpr VariantInfo val_enc_variants[] = {{"U8", VariantKind::Struct},
                                            {"U16", VariantKind::Struct},
                                            {"U32", VariantKind::Struct},
                                            {"F32"},
                                            {"F64"}};
// Indexed by kind like the table above, but only for the integer kinds, which must therefore stay
// first in `ValEnc::Kind`.
constexpr std::string_view val_enc_expecting[] = {"struct variant ValEnc::U8", "struct variant ValEnc::U16",
                                                  "struct variant ValEnc::U32"};

}  // namespace

void json::Codec<recording::qrn::TimeAxis>::write(Writer& w, const recording::qrn::TimeAxis& v) {
    if (v.kind == recording::qrn::TimeAxis::Kind::Segments)
        return write_data_variant(w, "Segments", v.segments);
    write_unit_variant(w, time_axis_variants[static_cast<std::size_t>(v.kind)].name);
}

bool json::Codec<recording::qrn::TimeAxis>::read(Reader& r, recording::qrn::TimeAxis& v) {
    bool open = false;
    const int i = read_variant_tag(r, time_axis_variants, open);
    if (i < 0) return false;
    // Replaces the whole value, so segments from an earlier use of `v` don't survive.
    v = recording::qrn::TimeAxis{static_cast<recording::qrn::TimeAxis::Kind>(i), {}};
    if (!open) return true;
    return read_value(r, v.segments) && end_variant(r);
}

void json::Codec<recording::qrn::ValEnc>::write(Writer& w, const recording::qrn::ValEnc& v) {
    const auto i = static_cast<std::size_t>(v.kind);
    if (v.is_integer())
        return write_data_variant(w, val_enc_variants[i].name, ScaleOffset{v.scale, v.offset});
    write_unit_variant(w, val_enc_variants[i].name);
}

bool json::Codec<recording::qrn::ValEnc>::read(Reader& r, recording::qrn::ValEnc& v) {
    bool open = false;
    const int i = read_variant_tag(r, val_enc_variants, open);
    if (i < 0) return false;
    // Float kinds return with this neutral scale and offset; integer kinds overwrite both below.
    v = recording::qrn::ValEnc{static_cast<recording::qrn::ValEnc::Kind>(i), 1.0, 0.0};
    if (!open) return true;
    ScaleOffset so;
    if (!read_variant_fields(r, so, val_enc_expecting[i])) return false;
    v.scale = so.scale;
    v.offset = so.offset;
    return end_variant(r);
}

namespace recording::qrn {

std::expected<Meta, std::string> meta_from_json(std::string_view bytes) {
    return json::from_json<Meta>(bytes);
}

std::expected<std::string, std::string> meta_to_json(const Meta& meta) {
    return json::to_compact_checked(meta);
}

}  // namespace recording::qrn

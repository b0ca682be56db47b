/*
 * Draws a ground picture from vector map tiles. fetch_vector_tiles works out which tiles cover the
 * requested block, downloads them and passes each body to decode_tile, which walks nested protobuf
 * messages: layers, features, then tags and geometry. paint_ground then draws the decoded tiles
 * over a plain background in a fixed order, with TileToRaster mapping tile units to pixels. The
 * readers advance a Reader cursor and stop at the first malformed field, which loses that tile but
 * not the others. Areas and lines alike end up in LandRaster::fill_polygon.
 */
#include "geodata/vectile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "geodata/terrain.hpp"
#include "geodata/web.hpp"
#include "system/binio.hpp"
#include "system/lang.hpp"
#include "system/refusal.hpp"

namespace geodata::vectile {

namespace {

using Error = std::unexpected<std::string>;

// Decoding errors are single strings, which is why fetch_vector_tiles passes refusal_in_both a
// lambda that decodes again when it needs both languages.
std::string fail_text(const char* fr, const char* en) {
    return sys::tr(fr, en);
}

// Undoes the encoding that keeps small negative numbers short: 0, 1, 2, 3 stand for 0, −1, 1, −2.
// The right-hand term is 0 for even v and all ones for odd v, so 3 gives 1 ^ ~0 = −2. Working in
// unsigned avoids signed overflow.
std::int64_t zigzag(std::uint64_t v) {
    return std::bit_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
}

// Without a precision, to_chars writes the fewest digits that read back to the same value, and
// never depends on the locale. The template keeps a float a float: 0.1f gives "0.1", whereas
// widened to double it would show the rounding error as extra digits.
template <class F>
std::string shortest_fixed(F v) {
    char buf[512];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

// Turns a layer value of whichever type into text, so that feature_class can compare and return
// plain strings. If several typed fields are present the last one wins; an empty message gives an
// empty text.
std::expected<std::string, std::string> read_value(std::span<const std::uint8_t> bytes) {
    Reader r{bytes};
    std::string text;
    while (r.pos < r.bytes.size()) {
        auto key = read_varint(r);
        if (!key) return Error(key.error());
        const std::uint64_t field = *key >> 3;
        const auto wire = static_cast<std::uint8_t>(*key & 7);
        if (field == 1 && wire == 2) {
            auto s = read_length_delimited(r);
            if (!s) return Error(s.error());
            text =
                sys::binio::utf8_lossy(std::string_view(reinterpret_cast<const char*>(s->data()), s->size()));
        } else if (field == 2 && wire == 5 && r.bytes.size() - r.pos >= 4) {
            std::uint32_t u;
            std::memcpy(&u, r.bytes.data() + r.pos, 4);
            r.pos += 4;
            text = shortest_fixed(std::bit_cast<float>(u));
        } else if (field == 3 && wire == 1 && r.bytes.size() - r.pos >= 8) {
            std::uint64_t u;
            std::memcpy(&u, r.bytes.data() + r.pos, 8);
            r.pos += 8;
            text = shortest_fixed(std::bit_cast<double>(u));
        } else if ((field == 4 || field == 5) && wire == 0) {
            auto v = read_varint(r);
            if (!v) return Error(v.error());
            text = std::to_string(*v);
        } else if (field == 6 && wire == 0) {
            auto v = read_varint(r);
            if (!v) return Error(v.error());
            text = std::to_string(zigzag(*v));
        } else if (field == 7 && wire == 0) {
            auto v = read_varint(r);
            if (!v) return Error(v.error());
            // A known field with an unexpected wire type, or with too few bytes left for a
            // fixed-width number, falls through to here: the first is skipped, the second is
            // reported as an overflow.
            text = *v != 0 ? "true" : "false";
        } else if (auto s = skip_field(r, wire); !s) {
            return Error(s.error());
        }
    }
    return text;
}

// A packed field has no element count; varints simply follow one another to the end of the span. A
// last one cut short fails the whole field.
std::expected<std::vector<std::uint64_t>, std::string> read_packed(std::span<const std::uint8_t> bytes) {
    Reader r{bytes};
    std::vector<std::uint64_t> out;
    // Only a first guess at two bytes per number; the vector still grows if they are shorter.
    out.reserve(bytes.size() / 2 + 1);
    while (r.pos < r.bytes.size()) {
        auto v = read_varint(r);
        if (!v) return Error(v.error());
        out.push_back(*v);
    }
    return out;
}

// Replays drawing commands into parts, each a list of points in tile units. A command integer
// holds the operation in its low 3 bits and a repeat count above them: 9 is one move, 18 is two
// lines. Thus 9, 4, 4, 18, 0, 16, 16, 0 moves to (2, 2) and draws to (2, 10) and (10, 10).
// Malformed geometry is not an error here: what was completed before it is returned.
std::vector<Part> decode_geometry(std::span<const std::uint64_t> g) {
    std::vector<Part> parts;
    Part current;
    // Coordinates are steps from the previous point, and the cursor carries over from one part to
    // the next, so it must not be reset between parts. Unsigned addition wraps where signed
    // overflow would be undefined.
    std::uint64_t x = 0, y = 0;  // wrapping cursor
    const auto point = [&] {
        return Point{static_cast<float>(std::bit_cast<std::int64_t>(x)),
                     static_cast<float>(std::bit_cast<std::int64_t>(y))};
    };
    std::size_t i = 0;
    while (i < g.size()) {
        const std::uint64_t c = g[i++];
        const std::uint64_t id = c & 7, count = c >> 3;
        if (id == 1 || id == 2) {
            // The count comes from the data and may be huge, but each turn uses up two integers or
            // returns, so the loop is bounded by the input's length.
            for (std::uint64_t k = 0; k < count; ++k) {
                // Each move starts a new part, even inside one repeated command, so a multipoint
                // becomes one part per point.
                if (id == 1 && !current.empty()) parts.push_back(std::exchange(current, {}));
                if (g.size() - i < 2) return parts;  // the part being built is dropped
                x += static_cast<std::uint64_t>(zigzag(g[i]));
                y += static_cast<std::uint64_t>(zigzag(g[i + 1]));
                i += 2;
                current.push_back(point());
            }
        } else if (id != 7) {
            break;
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

std::expected<VectorFeature, std::string> read_feature(std::span<const std::uint8_t> bytes) {
    Reader r{bytes};
    VectorFeature f;
    std::vector<std::uint64_t> geometry;
    while (r.pos < r.bytes.size()) {
        auto key = read_varint(r);
        if (!key) return Error(key.error());
        const std::uint64_t field = *key >> 3;
        const auto wire = static_cast<std::uint8_t>(*key & 7);
        if (field == 2 && wire == 2) {
            auto s = read_length_delimited(r);
            if (!s) return Error(s.error());
            auto tags = read_packed(*s);
            if (!tags) return Error(tags.error());
            // A repeated tags field replaces the earlier one rather than adding to it, as a
            // repeated geometry field does below.
            f.tags.clear();
            // Tags are pairs of indices, key then value, into the layer's lists. A lone index at
            // the end is ignored.
            for (std::size_t k = 0; k + 1 < tags->size(); k += 2) {
                f.tags.emplace_back(static_cast<std::uint32_t>((*tags)[k]),
                                    static_cast<std::uint32_t>((*tags)[k + 1]));
            }
        } else if (field == 3 && wire == 0) {
            auto v = read_varint(r);
            if (!v) return Error(v.error());
            f.geometry_type = static_cast<std::uint8_t>(*v & 0xFF);
        } else if (field == 4 && wire == 2) {
            auto s = read_length_delimited(r);
            if (!s) return Error(s.error());
            auto g = read_packed(*s);
            if (!g) return Error(g.error());
            geometry = std::move(*g);
        } else if (auto s = skip_field(r, wire); !s) {
            return Error(s.error());
        }
    }
    // Commands are replayed once the whole message is read, so the geometry used is that of the
    // last such field. A feature without one gets no parts and draws nothing.
    f.parts = decode_geometry(geometry);
    return f;
}

// Features may come before the keys and values they refer to, so their tags stay as indices until
// feature_class looks them up. Keys and values must be stored in the order read, duplicates and
// empty ones included, or those indices would point at the wrong entries.
std::expected<VectorLayer, std::string> read_layer(std::span<const std::uint8_t> bytes) {
    Reader r{bytes};
    VectorLayer layer;
    while (r.pos < r.bytes.size()) {
        auto key = read_varint(r);
        if (!key) return Error(key.error());
        const std::uint64_t field = *key >> 3;
        const auto wire = static_cast<std::uint8_t>(*key & 7);
        if (wire == 2 && field >= 1 && field <= 4) {
            auto s = read_length_delimited(r);
            if (!s) return Error(s.error());
            const std::string_view raw(reinterpret_cast<const char*>(s->data()), s->size());
            if (field == 1) {
                layer.name = sys::binio::utf8_lossy(raw);
            } else if (field == 2) {
                auto f = read_feature(*s);
                if (!f) return Error(f.error());
                layer.features.push_back(std::move(*f));
            } else if (field == 3) {
                layer.keys.push_back(sys::binio::utf8_lossy(raw));
            } else {
                auto v = read_value(*s);
                if (!v) return Error(v.error());
                layer.values.push_back(std::move(*v));
            }
        } else if (field == 5 && wire == 0) {
            auto v = read_varint(r);
            if (!v) return Error(v.error());
            // Refused rather than truncated, since a wrong extent would scale the layer's shapes
            // wrongly. Zero is let through here and handled by transform_for.
            if (*v > std::numeric_limits<std::uint32_t>::max()) {
                return Error(fail_text("étendue invalide", "invalid extent"));
            }
            layer.extent = static_cast<std::uint32_t>(*v);
        } else if (auto s = skip_field(r, wire); !s) {
            return Error(s.error());
        }
    }
    return layer;
}

// Scanline buckets reused across polygons of one raster.
struct Crossings {
    std::vector<std::vector<float>> rows;
};

// The corners must follow one another around the outline; given crosswise they would fill a bow
// tie instead of a rectangle.
void fill_rect(LandRaster& raster, Point a, Point b, Point c, Point d, Colour colour) {
    const Part ring{a, b, c, d};
    raster.fill_polygon(std::span<const Part>(&ring, 1), colour);
}

}  // namespace

// Reads 7 bits per byte, lowest group first, until a byte without its high bit. The bytes AC 02
// give 0x2C + (2 << 7) = 44 + 256 = 300. The cursor is moved past the bytes consumed, even when
// the number turns out to be truncated.
std::expected<std::uint64_t, std::string> read_varint(Reader& r) {
    std::uint64_t v = 0;
    for (unsigned k = 0; k < 10; ++k) {
        if (r.pos >= r.bytes.size()) return Error(fail_text("varint tronqué", "truncated varint"));
        const std::uint8_t b = r.bytes[r.pos++];
        // Nine bytes have supplied 63 bits, so only the lowest bit of the tenth still fits; its
        // other value bits are dropped, and a continuation flag is an error.
        if (k == 9) {
            if (b & 0x80) return Error(fail_text("varint trop long", "varint too long"));
            v |= static_cast<std::uint64_t>(b & 1) << 63;
            return v;
        }
        v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * k);
        if (!(b & 0x80)) return v;
    }
    return v;
}

// Returns a view into the reader's bytes, not a copy, so it is valid only as long as the tile
// body. A zero length gives an empty span.
std::expected<std::span<const std::uint8_t>, std::string> read_length_delimited(Reader& r) {
    auto len = read_varint(r);
    if (!len) return Error(len.error());
    // Tested before the sum below, which could otherwise wrap round to a small number and pass the
    // bounds check.
    if (*len > std::numeric_limits<std::uint64_t>::max() - r.pos) {
        return Error(fail_text("longueur invalide", "invalid length"));
    }
    if (r.pos + *len > r.bytes.size()) return Error(fail_text("champ tronqué", "truncated field"));
    const auto out = r.bytes.subspan(r.pos, static_cast<std::size_t>(*len));
    r.pos += static_cast<std::size_t>(*len);
    return out;
}

// Steps over a field the caller does not use, which lets tiles carry fields unknown to this
// decoder. The tag must already have been read. Wire types other than 0, 1, 2 and 5 are refused,
// because their length cannot be known here.
std::expected<void, std::string> skip_field(Reader& r, std::uint8_t wire_type) {
    switch (wire_type) {
        case 0: {
            auto v = read_varint(r);
            if (!v) return Error(v.error());
            return {};
        }
        case 1:
        case 5: {
            const std::size_t n = wire_type == 1 ? 8 : 4;
            if (r.bytes.size() - std::min(r.pos, r.bytes.size()) < n) {
                // Placing the cursor past the end makes further loops on this reader stop. It is
                // also why the subtraction above clamps pos first: size − pos would wrap.
                r.pos = r.bytes.size() + 1;
                return Error(fail_text("dépassement", "overflow"));
            }
            r.pos += n;
            return {};
        }
        case 2: {
            auto s = read_length_delimited(r);
            if (!s) return Error(s.error());
            return {};
        }
        default:
            return Error(fmt::format("wire type inconnu : {}", wire_type));
    }
}

// All or nothing: an error in one layer refuses the tile. An empty body is valid and gives no
// layers, so it still counts as a received tile in fetch_vector_tiles.
std::expected<std::vector<VectorLayer>, std::string> decode_tile(std::span<const std::uint8_t> body) {
    if (body.size() > geodata::MAX_BODY) return Error(fail_text("tuile trop grande", "tile too large"));
    Reader r{body};
    std::vector<VectorLayer> layers;
    while (r.pos < r.bytes.size()) {
        auto key = read_varint(r);
        if (!key) return Error(key.error());
        const std::uint64_t field = *key >> 3;
        const auto wire = static_cast<std::uint8_t>(*key & 7);
        if (field == 3 && wire == 2) {
            auto s = read_length_delimited(r);
            if (!s) return Error(s.error());
            auto layer = read_layer(*s);
            if (!layer) return Error(layer.error());
            layers.push_back(std::move(*layer));
        } else if (auto s = skip_field(r, wire); !s) {
            return Error(s.error());
        }
    }
    return layers;
}

// The view points into the layer's values and must not outlive them. Indices come from the tile,
// hence the bounds checks. A feature without a usable class gives an empty view, which the colour
// and road tables answer with nullopt, so it is not drawn.
std::string_view feature_class(const VectorLayer& layer, const VectorFeature& feature) {
    for (const auto& [k, v] : feature.tags) {
        if (k < layer.keys.size() && layer.keys[k] == "class" && v < layer.values.size())
            return layer.values[v];
    }
    return {};
}

// nullopt means "do not paint": the feature leaves whatever is already in the raster, here the
// background.
std::optional<Colour> landcover_colour(std::string_view c) {
    if (c == "ice" || c == "glacier") return rgb(232, 240, 244);
    if (c == "park" || c == "grass" || c == "meadow" || c == "farmland") return rgb(206, 229, 192);
    if (c == "wood" || c == "forest") return rgb(173, 209, 162);
    if (c == "sand" || c == "beach") return rgb(240, 230, 192);
    if (c == "rock" || c == "bare_rock") return rgb(216, 212, 204);
    if (c == "wetland") return rgb(195, 222, 204);
    return std::nullopt;
}

// Drawn after landcover, so a class listed here covers it where the two overlap. Classes left out
// let the landcover show through.
std::optional<Colour> landuse_colour(std::string_view c) {
    if (c == "pitch" || c == "track" || c == "stadium" || c == "playground") return rgb(194, 222, 198);
    if (c == "suburb" || c == "residential" || c == "neighbourhood") return rgb(227, 223, 215);
    if (c == "retail" || c == "railway" || c == "industrial" || c == "commercial") return rgb(231, 222, 214);
    if (c == "cemetery") return rgb(201, 219, 194);
    if (c == "school" || c == "college" || c == "hospital" || c == "university") return rgb(234, 227, 211);
    return std::nullopt;
}

// Widths are in metres on the ground, then the casing colour, then the fill. A style without
// casing is skipped in the first road pass of paint_ground and drawn as a single plain line.
std::optional<RoadStyle> road_style(std::string_view c) {
    const auto any = [c](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), c) != names.end();
    };
    const Colour white = rgb(255, 255, 255);
    if (any({"motorway", "motorway_link"})) return RoadStyle{9.0f, rgb(201, 145, 68), rgb(247, 192, 107)};
    if (any({"trunk", "trunk_link"})) return RoadStyle{8.0f, rgb(201, 163, 92), rgb(249, 209, 139)};
    if (any({"primary", "primary_link"})) return RoadStyle{7.5f, rgb(194, 172, 116), rgb(252, 227, 168)};
    if (any({"secondary", "secondary_link"})) return RoadStyle{6.5f, rgb(180, 174, 162), white};
    if (any({"tertiary", "tertiary_link"})) return RoadStyle{6.0f, rgb(180, 174, 162), white};
    if (any({"minor", "street", "residential", "unclassified", "living_street"})) {
        return RoadStyle{5.0f, rgb(195, 190, 178), white};
    }
    if (any({"service", "driveway", "parking_aisle"})) return RoadStyle{3.0f, rgb(205, 200, 188), white};
    if (c == "track") return RoadStyle{2.2f, std::nullopt, rgb(184, 168, 140)};
    if (any({"rail", "transit"})) return RoadStyle{2.0f, std::nullopt, rgb(142, 142, 146)};
    if (any({"path", "footway", "cycleway", "bridleway", "steps", "pedestrian"})) {
        return RoadStyle{1.6f, std::nullopt, rgb(168, 156, 138)};
    }
    return std::nullopt;
}

// The lower bound keeps small roads visible when zoomed out and the upper one limits how much they
// cover: 9 m at 0.5 m per pixel gives 18, while 1.6 m at 4 m per pixel gives 0.4, raised to 1.2.
// NaN is passed on, and stroke_polyline turns it into its minimum width.
float line_width_px(float width_m, double metres_per_pixel) {
    const float w = width_m / static_cast<float>(metres_per_pixel);
    if (std::isnan(w)) return w;
    return std::clamp(w, 1.2f, 48.0f);
}

LandRaster LandRaster::filled(unsigned width, unsigned height, Colour background) {
    LandRaster r;
    r.width = width;
    r.height = height;
    // Widened before multiplying, so that the product is not computed in 32 bits.
    r.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < r.pixels.size(); i += 4) {
        // This fixes the layout of Colour: the low byte goes to the pixel's first channel, the
        // next two to the second and third. Alpha is set once here; the drawing methods leave it
        // alone.
        r.pixels[i] = background & 0xFF;
        r.pixels[i + 1] = (background >> 8) & 0xFF;
        r.pixels[i + 2] = (background >> 16) & 0xFF;
        r.pixels[i + 3] = 255;
    }
    return r;
}

// Scanline fill with the even-odd rule. The crossings of all parts go into the same rows, so a
// ring inside another cuts a hole whatever its direction; passing rings one by one would fill the
// holes. Parts are closed implicitly, and whatever lies outside the raster is clipped.
void LandRaster::fill_polygon(std::span<const Part> parts, Colour colour) {
    if (parts.empty() || width == 0 || height == 0) return;
    float lo = std::numeric_limits<float>::infinity(), hi = -std::numeric_limits<float>::infinity();
    for (const Part& p : parts) {
        for (const Point& q : p) {
            if (std::isnan(q.y)) continue;
            lo = std::min(lo, q.y);
            hi = std::max(hi, q.y);
        }
    }
    // lo is still infinite when no point had a usable y.
    if (!std::isfinite(lo)) return;
    const float first_f = std::max(std::floor(lo), 0.0f);
    const float last_f = std::min(static_cast<float>(height - 1), std::max(std::ceil(hi), 0.0f));
    // Holds when the shape lies wholly below the raster. One wholly above it is reduced to row 0,
    // where it finds no crossing.
    if (!(first_f <= last_f)) return;
    const auto first = static_cast<std::size_t>(first_f), last = static_cast<std::size_t>(last_f);
    // Each edge adds its crossing to the rows it spans (ya ≤ yc < yb or yb ≤ yc < ya, yc = r + 0.5).
    thread_local std::vector<std::vector<float>> rows;
    // The buckets only grow and keep their memory from one polygon to the next, as a picture needs
    // a great many fills. Only the rows about to be used are cleared, so other rows may hold old
    // crossings.
    if (rows.size() < last - first + 1) rows.resize(last - first + 1);
    for (std::size_t r = 0; r <= last - first; ++r) rows[r].clear();
    for (const Part& p : parts) {
        if (p.size() < 3) continue;
        for (std::size_t e = 0; e < p.size(); ++e) {
            // The modulo adds the closing edge from the last point back to the first.
            const Point a = p[e], b = p[(e + 1) % p.size()];
            const float ylo = std::min(a.y, b.y), yhi = std::max(a.y, b.y);
            if (!(ylo < yhi)) continue;  // horizontal or NaN: never crosses
            // May start one row early; the test against ylo drops that row. An edge from y = 1 to
            // y = 3 starts at row 0, whose centre 0.5 is too high up, then crosses rows 1 and 2 at
            // 1.5 and 2.5.
            const float start_f = std::max(first_f, std::floor(ylo - 0.5f));
            for (float rf = start_f; rf <= last_f; rf += 1.0f) {
                const float yc = rf + 0.5f;
                // Leaving out the lower end means that a vertex lying exactly on a row centre is
                // counted once when the outline passes through it, which keeps the crossings in
                // pairs.
                if (yc >= yhi) break;
                if (!(ylo <= yc)) continue;
                const float x = a.x + (yc - a.y) / (b.y - a.y) * (b.x - a.x);
                rows[static_cast<std::size_t>(rf) - first].push_back(x);
            }
        }
    }
    const std::uint8_t cr = colour & 0xFF, cg = (colour >> 8) & 0xFF, cb = (colour >> 16) & 0xFF;
    for (std::size_t r = first; r <= last; ++r) {
        auto& xs = rows[r - first];
        if (xs.size() < 2) continue;
        // Once sorted, crossings alternate between entering and leaving the shape, so each pair
        // bounds a span to fill.
        std::sort(xs.begin(), xs.end());
        std::uint8_t* row = pixels.data() + r * width * 4;
        for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
            // Both ends are clamped before the casts, as a negative float cannot be converted to
            // an unsigned type. The start rounds down and the end up, so partly covered columns
            // are filled: crossings at 2.3 and 4.6 paint columns 2, 3 and 4.
            const float xs0 = std::max(xs[k], 0.0f);
            const float xe = std::min(static_cast<float>(width), std::ceil(std::max(xs[k + 1], 0.0f)));
            if (!(xs0 < xe)) continue;
            const auto c0 = static_cast<std::size_t>(xs0), c1 = static_cast<std::size_t>(xe);
            for (std::size_t c = c0; c < c1; ++c) {
                row[c * 4] = cr;
                row[c * 4 + 1] = cg;
                row[c * 4 + 2] = cb;
            }
        }
    }
}

// Each segment becomes a rectangle. The fill is opaque, so overlaps between neighbouring pieces do
// not show.
void LandRaster::stroke_polyline(std::span<const Point> points, float line_width, Colour colour) {
    float half = 0.5f * line_width;
    // Rows are sampled at their centres, so a horizontal strip thinner than one pixel could fall
    // between two of them and vanish; 1.2 px in total always catches one. The negated test also
    // replaces NaN.
    if (!(half >= 0.6f)) half = 0.6f;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const Point p0 = points[i], p1 = points[i + 1];
        const float dx = p1.x - p0.x, dy = p1.y - p0.y;
        const float len = std::sqrt(dx * dx + dy * dy);
        // Repeated points have no direction, and dividing by their length would give NaN corners.
        if (!(len >= 1e-6f)) continue;
        // The segment's perpendicular, scaled to half the width. From (0, 0) to (10, 0) with half
        // = 2 it is (0, 2), and the rectangle runs from y = −2 to y = 2.
        const Point d{-dy / len * half, dx / len * half};
        fill_rect(*this, {p0.x + d.x, p0.y + d.y}, {p1.x + d.x, p1.y + d.y}, {p1.x - d.x, p1.y - d.y},
                  {p0.x - d.x, p0.y - d.y}, colour);
    }
    // Rectangles leave a wedge open on the outside of a bend, and an octagon on each point fills
    // it and rounds the ends. On thinner lines the gap is too small to be worth the extra fills.
    if (line_width > 2.5f) {
        for (const Point& p : points) {
            Part octagon;
            octagon.reserve(8);
            for (int k = 0; k < 8; ++k) {
                const double a = k * 2.0 * M_PI / 8.0;
                octagon.push_back({p.x + half * static_cast<float>(std::cos(a)),
                                   p.y + half * static_cast<float>(std::sin(a))});
            }
            fill_polygon(std::span<const Part>(&octagon, 1), colour);
        }
    }
}

// Goes from tile units to a position in tiles of the requested zoom, then to pixels from the
// raster's corner. With extent 4096, x = 2048 in tile 100, zoom_factor 4, origin 401 and 256 px
// tiles: (0.5 + 100) × 4 − 401 = 1, thus pixel 256. Points beyond the raster are kept, and clipped
// when filled.
std::vector<Point> tile_points_to_raster(std::span<const Point> points, const TileToRaster& t) {
    std::vector<Point> out;
    out.reserve(points.size());
    // Tile numbers at high zooms need more digits than a float has, so the large terms are
    // cancelled in double before the result is narrowed.
    const double tx = static_cast<double>(t.tile_x), ty = static_cast<double>(t.tile_y);
    const double ox = static_cast<double>(t.origin_x), oy = static_cast<double>(t.origin_y);
    for (const Point& p : points) {
        out.push_back({static_cast<float>(((static_cast<double>(p.x) / t.extent + tx) * t.zoom_factor - ox) *
                                          t.tile_pixels),
                       static_cast<float>(((static_cast<double>(p.y) / t.extent + ty) * t.zoom_factor - oy) *
                                          t.tile_pixels)});
    }
    return out;
}

// Keeps the rings of a feature together and in order, as fill_polygon needs them in one call to
// cut holes.
std::vector<Part> tile_rings_to_raster(std::span<const Part> rings, const TileToRaster& t) {
    std::vector<Part> out;
    out.reserve(rings.size());
    for (const Part& ring : rings) out.push_back(tile_points_to_raster(ring, t));
    return out;
}

namespace {

TileToRaster transform_for(const VectorTile& tile, const VectorLayer& layer, const RasterFrame& f) {
    TileToRaster t;
    t.tile_x = tile.column;
    t.tile_y = tile.row;
    // An extent of zero would divide by zero in tile_points_to_raster.
    t.extent = layer.extent == 0 ? 1.0 : static_cast<double>(layer.extent);
    // One source tile covers 2^shift displayed tiles along each axis.
    t.zoom_factor = std::ldexp(1.0, static_cast<int>(f.shift));
    t.origin_x = f.x0;
    t.origin_y = f.y0;
    t.tile_pixels = f.tile_pixels;
    return t;
}

// Calls `draw(transform, layer, feature)` for every feature of the named layers, tiles in order.
template <class Draw>
void each_feature(std::span<const VectorTile> tiles, const RasterFrame& frame, std::string_view layer_name,
                  std::uint8_t geometry_type, Draw draw) {
    for (const VectorTile& tile : tiles) {
        for (const VectorLayer& layer : tile.layers) {
            if (layer.name != layer_name) continue;
            // Worked out per layer, because layers of one tile may have different extents.
            const TileToRaster t = transform_for(tile, layer, frame);
            for (const VectorFeature& f : layer.features) {
                // 2 is a line and 3 a polygon; features of another type in the same layer are
                // passed over.
                if (f.geometry_type == geometry_type) draw(t, layer, f);
            }
        }
    }
}

}  // namespace

// Painting follows the order of tiles and features, so where two polygons overlap the later one
// shows.
void paint_class_polygons(std::span<const VectorTile> tiles, LandRaster& raster, const RasterFrame& frame,
                          std::string_view layer_name, ClassColours colours) {
    each_feature(tiles, frame, layer_name, 3,
                 [&](const TileToRaster& t, const VectorLayer& layer, const VectorFeature& f) {
                     if (const auto c = colours(feature_class(layer, f)))
                         raster.fill_polygon(tile_rings_to_raster(f.parts, t), *c);
                 });
}

// The order of the steps is the stacking order, from land at the bottom to buildings on top, since
// each fill overwrites what lies beneath. Each layer is drawn for all the tiles before the next
// one begins, so a neighbouring tile's land cannot cover a road that runs over the border.
void paint_ground(std::span<const VectorTile> tiles, LandRaster& raster, const RasterFrame& frame) {
    paint_class_polygons(tiles, raster, frame, "landcover", landcover_colour);
    paint_class_polygons(tiles, raster, frame, "landuse", landuse_colour);
    each_feature(tiles, frame, "water", 3,
                 [&](const TileToRaster& t, const VectorLayer&, const VectorFeature& f) {
                     raster.fill_polygon(tile_rings_to_raster(f.parts, t), WATER);
                 });
    const float waterway = line_width_px(2.5f, frame.metres_per_pixel);
    each_feature(tiles, frame, "waterway", 2,
                 [&](const TileToRaster& t, const VectorLayer&, const VectorFeature& f) {
                     for (const Part& p : f.parts)
                         raster.stroke_polyline(tile_points_to_raster(p, t), waterway, WATER);
                 });
    // All casings come before all fills. Drawn road by road, the casing of one would cut across
    // the fill of another at each junction.
    for (const bool casing : {true, false}) {
        each_feature(tiles, frame, "transportation", 2,
                     [&](const TileToRaster& t, const VectorLayer& layer, const VectorFeature& f) {
                         const auto style = road_style(feature_class(layer, f));
                         if (!style || (casing && !style->casing)) return;
                         // The casing is 2.4 px wider, which leaves a 1.2 px border on each side
                         // of the fill. It is added after the clamp, so even the thinnest cased
                         // road keeps its border. A 5 m road at 1 m per pixel has a 5 px fill over
                         // a 7.4 px casing.
                         const float w =
                             line_width_px(style->width_m, frame.metres_per_pixel) + (casing ? 2.4f : 0.0f);
                         const Colour c = casing ? *style->casing : style->fill;
                         for (const Part& p : f.parts)
                             raster.stroke_polyline(tile_points_to_raster(p, t), w, c);
                     });
    }
    each_feature(tiles, frame, "building", 3,
                 [&](const TileToRaster& t, const VectorLayer&, const VectorFeature& f) {
                     const std::vector<Part> rings = tile_rings_to_raster(f.parts, t);
                     // The rings are filled in one call so that courtyards stay open; the outline
                     // then goes over the edge of the fill, around courtyards too.
                     raster.fill_polygon(rings, BUILDING_FILL);
                     // A copy on purpose: the first point is added at its end to close the
                     // outline.
                     for (Part ring : rings) {
                         if (ring.empty()) continue;
                         ring.push_back(ring.front());
                         for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
                             const Point p0 = ring[i], p1 = ring[i + 1];
                             const float dx = p1.x - p0.x, dy = p1.y - p0.y;
                             const float len = std::sqrt(dx * dx + dy * dy);
                             if (!(len >= 1e-6f)) continue;
                             // Half of a 1.2 px line, the same minimum as in stroke_polyline, but
                             // without octagons at the corners.
                             const Point d{-dy / len * 0.6f, dx / len * 0.6f};
                             fill_rect(raster, {p0.x + d.x, p0.y + d.y}, {p1.x + d.x, p1.y + d.y},
                                       {p1.x - d.x, p1.y - d.y}, {p0.x - d.x, p0.y - d.y}, BUILDING_OUTLINE);
                         }
                     }
                 });
}

std::expected<LandRaster, sys::Bilingual> fetch_vector_tiles(std::int64_t x0, std::int64_t y0,
                                                             std::uint32_t zoom, unsigned n,
                                                             unsigned tile_pixels, double metres_per_pixel,
                                                             std::string_view key,
                                                             const net::FetchOptions& options) {
    using Failure = std::unexpected<sys::Bilingual>;
    const auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!key.empty() && is_space(key.front())) key.remove_prefix(1);
    while (!key.empty() && is_space(key.back())) key.remove_suffix(1);
    // Checked after trimming, so a key made of blanks is refused without a request being sent.
    if (key.empty()) {
        return Failure(
            {"clé MapTiler requise (bouton 🔑 de la Vue 3D)", "MapTiler key required (3D view's 🔑 button)"});
    }
    // Limits the side to 8192 px, thus the pixels to 8192 × 8192 × 4 bytes = 256 MiB. The product
    // is taken in 64 bits so that it cannot wrap and pass. The zoom limit keeps the shifts below
    // within range.
    if (n == 0 || tile_pixels == 0 || static_cast<std::uint64_t>(n) * tile_pixels > 8192 || zoom > 30) {
        return Failure({"bloc de tuiles invalide", "invalid tile block"});
    }
    net::FetchOptions fetch = options;
    fetch.max_body = std::min(fetch.max_body, geodata::MAX_BODY);
    // Tiles are requested at zoom 14 at most; for a closer view, one of them is enlarged to cover
    // several displayed tiles, and shift holds the difference.
    const std::uint32_t zv = std::min<std::uint32_t>(zoom, 14);
    const unsigned shift = zoom - zv;
    const std::int64_t limit = std::int64_t{1} << zv;
    const std::string encoded_key = geodata::percent_encode(key);
    std::vector<VectorTile> tiles;
    sys::Bilingual last_error;
    // Shifting gives the source tile that holds a displayed one. At zoom 16, shift is 2, and x0 =
    // 33001 with n = 4 covers 33001 to 33004, thus columns 8250 and 8251. Negative numbers round
    // down, so they stay negative and are skipped as outside the world.
    for (std::int64_t row = y0 >> shift; row <= (y0 + n - 1) >> shift; ++row) {
        for (std::int64_t col = x0 >> shift; col <= (x0 + n - 1) >> shift; ++col) {
            if (col < 0 || row < 0 || col >= limit || row >= limit) continue;
            net::HttpRequest request;
            request.method = "GET";
            request.url = fmt::format("{}/tiles/v3/{}/{}/{}.pbf?key={}", geodata::terrain::maptiler_base(),
                                      zv, col, row, encoded_key);
            net::push_header(request.headers, "Accept", "*/*");
            net::push_header(request.headers, "User-Agent", "Quarn-Viewer/1.0 (3D view)");
            auto reply = net::fetch(request, fetch);
            if (!reply) {
                last_error =
                    geodata::words_then("réseau : ", "network: ", geodata::redact(reply.error(), key));
                continue;
            }
            if (reply->status == 401 || reply->status == 403) {
                // The same key serves the whole block, so the call ends at once and gives up tiles
                // already received. Other failures only skip their tile.
                return Failure(sys::either(fmt::format("HTTP {}", reply->status))
                                   .append({" — clé MapTiler invalide ?", " — invalid MapTiler key?"}));
            }
            if (!reply->ok) {
                last_error = sys::either(fmt::format("tuile vectorielle : HTTP {}", reply->status));
                continue;
            }
            // A gzip body the transport left compressed is inflated here, within the same cap.
            auto body = geodata::inflate_gzip_body(std::move(reply->body));
            if (!body) {
                last_error = {"décodage MVT : tuile compressée (gzip) non décodée par le transport",
                              "MVT decoding: gzip-compressed tile not decoded by the transport"};
                continue;
            }
            auto layers = decode_tile(*body);
            if (!layers) {
                last_error = geodata::words_then(
                    "décodage MVT : ", "MVT decoding: ", sys::base::refusal_in_both(layers.error(), [&] {
                        return decode_tile(*body);
                    }));
                continue;
            }
            // The tile keeps its position at zoom zv; transform_for combines it with shift to
            // place it.
            tiles.push_back(VectorTile{col, row, std::move(*layers)});
        }
    }
    // An error is returned only when nothing could be decoded; otherwise a failed tile shows as
    // background. With several failures the last one is reported, and none is recorded when the
    // whole block lies outside the world.
    if (tiles.empty()) {
        if (last_error.empty()) return Failure({"aucune tuile vectorielle", "no vector tile"});
        return Failure(std::move(last_error));
    }
    LandRaster raster = LandRaster::filled(n * tile_pixels, n * tile_pixels, BACKGROUND);
    // x0 and y0 count tiles at the requested zoom, not at zv, as tile_points_to_raster subtracts
    // them after multiplying by zoom_factor.
    paint_ground(tiles, raster, RasterFrame{x0, y0, shift, tile_pixels, metres_per_pixel});
    return raster;
}

}  // namespace geodata::vectile

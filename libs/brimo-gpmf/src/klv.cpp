/*
 * Parses nested binary records, each with an 8-byte header of key, type, struct size and repeat
 * count, into devices, their streams and scaled samples. Device records are located by scanning or
 * by offset; parse then walks the children of one and hands its streams to parse_strm, which reads
 * the describing records before it decodes the data. KlvIter does the stepping and bounds checks
 * at every nesting level, and the value functions turn payload bytes into numbers or text. Damaged
 * input ends a walk or drops an item rather than throwing.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "brimo-gpmf/gpmf.hpp"

namespace brimo_gpmf {

namespace {

// Does no bounds check; the caller must know that at + n lies within s.
std::uint64_t be(std::string_view s, std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

// The byte width of one element, or 0 for letters without a fixed width here, such as '?' and the
// nested type 0. Text types have widths too, so a nonzero result does not mean numeric.
std::size_t width_of(std::uint8_t t) {
    switch (t) {
        case 'b':
        case 'B':
        case 'c':
            return 1;
        case 's':
        case 'S':
            return 2;
        case 'l':
        case 'L':
        case 'f':
        case 'q':
        case 'F':
            return 4;
        case 'j':
        case 'J':
        case 'd':
        case 'Q':
            return 8;
        case 'G':
        case 'U':
            return 16;
        default:
            return 0;
    }
}

// A big-endian number of `n` bytes at `p`.
template <std::size_t n>
std::uint64_t be_at(const char* p) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// The value of a numeric type letter at `p`, its bytes known to be there.
inline double scalar_at(std::uint8_t type, const char* p) {
    switch (type) {
        case 'b':
            // The cast to the signed type of the same width restores the sign: byte 0xFF becomes
            // -1, not 255. The wider signed types work alike.
            return static_cast<double>(static_cast<std::int8_t>(be_at<1>(p)));
        case 'B':
            return static_cast<double>(be_at<1>(p));
        case 's':
            return static_cast<double>(static_cast<std::int16_t>(be_at<2>(p)));
        case 'S':
            return static_cast<double>(be_at<2>(p));
        case 'l':
            return static_cast<double>(static_cast<std::int32_t>(be_at<4>(p)));
        case 'L':
            return static_cast<double>(be_at<4>(p));
        case 'j':
            // A double holds integers exactly only up to 2^53, so larger 64-bit values are
            // rounded.
            return static_cast<double>(static_cast<std::int64_t>(be_at<8>(p)));
        case 'J':
            return static_cast<double>(be_at<8>(p));
        case 'f':
            return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(be_at<4>(p))));
        case 'd':
            return std::bit_cast<double>(be_at<8>(p));
        case 'q':
            // Fixed point with 16 fraction bits: the factor is 1/65536, so raw 98304 gives 1.5.
            // Type 'Q' does the same with 32 fraction bits.
            return static_cast<double>(static_cast<std::int32_t>(be_at<4>(p))) * 0.0000152587890625;
        case 'Q':
            return static_cast<double>(static_cast<std::int64_t>(be_at<8>(p))) * 2.3283064365386963e-10;
        default:
            return std::numeric_limits<double>::quiet_NaN();
    }
}

bool is_text_type(std::uint8_t t) {
    return t == 'F' || t == 'G' || t == 'U' || t == 'c';
}

// Keeps the later cast to 32 bits in range, since converting an out-of-range double is undefined.
// It does not turn a NaN into a number, so callers test for that first.
double clamp_u32(double v) {
    return std::clamp(v, 0.0, 4294967295.0);
}

// Expects the UTF-8 made by latin1_to_string, where U+0085 and U+00A0 take two bytes.
std::string trim_unicode(std::string s) {
    // Latin-1 text: the white space it can hold is ASCII white space, U+0085 and U+00A0.
    const auto is_ws_at_end = [&](std::size_t end) -> std::size_t {
        if (end == 0) return 0;
        const auto c = static_cast<unsigned char>(s[end - 1]);
        if (c == ' ' || (c >= 9 && c <= 13)) return 1;
        // The lead byte must be checked as well: U+00E0 is C3 A0, and its last byte alone would
        // look like half of a no-break space.
        if (end >= 2 && static_cast<unsigned char>(s[end - 2]) == 0xC2 && (c == 0x85 || c == 0xA0)) return 2;
        return 0;
    };
    std::size_t end = s.size();
    while (std::size_t n = is_ws_at_end(end)) end -= n;
    std::size_t start = 0;
    // Bounded by the trimmed end, so a string of nothing but white space comes out empty.
    while (start < end) {
        const auto c = static_cast<unsigned char>(s[start]);
        if (c == ' ' || (c >= 9 && c <= 13))
            ++start;
        else if (c == 0xC2 && start + 1 < end &&
                 (static_cast<unsigned char>(s[start + 1]) == 0x85 ||
                  static_cast<unsigned char>(s[start + 1]) == 0xA0))
            start += 2;
        else
            break;
    }
    return s.substr(start, end - start);
}

// Type 'G' becomes two lower-case hex digits per byte. For other types the trailing NUL padding
// goes first, because it would hide spaces from the trim: "abc" followed by a space and two NULs
// yields "abc".
std::string text_of(std::uint8_t type, std::string_view bytes) {
    if (type == 'G') {
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        for (char ch : bytes) {
            const auto c = static_cast<unsigned char>(ch);
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }
    while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
    return trim_unicode(value::latin1_to_string(bytes));
}

}  // namespace

namespace klv {

// Returns the next record, or nothing at the end or when the declared length overruns the input.
// In the failing cases the position stays put, so further calls fail in the same way.
std::optional<KlvItem> KlvIter::next() {
    const std::size_t n = bytes_.size();
    if (at_ > n || n - at_ < 8) return std::nullopt;
    KlvItem it;
    it.key = Key(bytes_.substr(at_, 4));
    it.type_char = static_cast<std::uint8_t>(bytes_[at_ + 4]);
    it.struct_size = static_cast<std::uint8_t>(bytes_[at_ + 5]);
    it.repeat = static_cast<std::uint16_t>(be(bytes_, at_ + 6, 2));
    const std::size_t length = std::size_t{it.struct_size} * it.repeat;
    // The test above ensures that 8 header bytes are left, so this subtraction cannot wrap.
    if (length > n - at_ - 8) return std::nullopt;
    it.payload = bytes_.substr(at_ + 8, length);
    // Payloads are padded to a multiple of 4, which is not counted in the length: 6 bytes take 2
    // more, so the step is 16. The minimum allows for a last record without its padding.
    at_ = std::min(n, at_ + 8 + length + ((4 - length % 4) % 4));
    return it;
}

// The check is needed because substr throws when the offset is past the end; an offset equal to
// the size gives an empty view and no item.
std::optional<KlvItem> item_at(std::string_view bytes, std::size_t offset) {
    if (offset > bytes.size()) return std::nullopt;
    return KlvIter(bytes.substr(offset)).next();
}

// Searches at every byte offset, so records are found amid unrelated data and without alignment. A
// match needs the key, the nested type 0 and a length that fits, which makes each returned offset
// usable with item_at.
std::vector<std::size_t> find_devc(std::string_view b) {
    std::vector<std::size_t> out;
    std::size_t j = 0;
    while (j + 8 <= b.size()) {
        const std::size_t len =
            static_cast<std::size_t>(static_cast<unsigned char>(b[j + 5])) * be(b, j + 6, 2);
        if (b.substr(j, 4) == "DEVC" && b[j + 4] == 0 && len <= b.size() - j - 8) {
            out.push_back(j);
            // Skipping the payload keeps a nested match from being reported as a separate one.
            j += 8 + len;
        } else {
            ++j;
        }
    }
    return out;
}

namespace {

// These keys describe a stream, so parse_strm must not choose one as the sample data, however
// large its payload is.
bool is_descriptive(const Key& k) {
    static constexpr std::string_view keys[] = {"GPSA", "TMPC", "DVID", "TYPE", "GPSF", "RMRK", "SCAL",
                                                "STNM", "DVNM", "ORIN", "SIUN", "ORIO", "TIMO", "LRVO",
                                                "TSMP", "STMP", "GPSP", "FMWR", "VERS", "LRVS", "UNIT",
                                                "PRJT", "EMPT", "GPSU", "MTRX"};
    for (std::string_view s : keys)
        if (k.view() == s) return true;
    return false;
}

bool is_text_key(const Key& k) {
    for (std::string_view s : {"GPSA", "GPSF", "GPSP", "GPSU", "LRVO", "LRVS", "PRJT"})
        if (k.view() == s) return true;
    return false;
}

// Makes three passes over the children: gather descriptions, choose the data key, decode. The type
// string and scale must be known before decoding, wherever they stand in the stream. If a
// description is repeated, the last one generally wins.
std::optional<StreamChunk> parse_strm(const KlvItem& strm) {
    if (strm.type_char != 0) return std::nullopt;
    StreamChunk c;
    std::optional<std::string> type;
    std::vector<double> scal;
    KlvIter pass1(strm.payload);
    while (auto e = pass1.next()) {
        const std::string_view k = e->key.view();
        if (k == "STNM")
            c.name = value::text(*e);
        else if (k == "ORIN")
            c.orin = value::text(*e);
        else if (k == "TYPE")
            type = value::text(*e);
        else if (k == "SCAL")
            scal = value::values(*e);
        else if (k == "SIUN")
            c.units = value::strings(*e), c.si_units = true;
        else if (k == "UNIT") {
            // SIUN takes precedence in either order: it overwrites units read earlier, and its
            // flag stops a later UNIT from replacing them.
            if (!c.si_units) c.units = value::strings(*e);
        } else if (k == "STMP") {
            // Saturates before the cast, which is undefined outside the target range. The upper
            // limit rounds to 2^64 as a double, the first value that no longer fits; NaN and
            // negatives become 0.
            if (auto v = value::scalar(e->type_char, e->payload))
                c.stmp = *v <= 0 || std::isnan(*v)      ? 0
                         : *v >= 18446744073709551615.0 ? UINT64_MAX
                                                        : static_cast<std::uint64_t>(*v);
        } else if (k == "TSMP") {
            if (auto v = value::scalar(e->type_char, e->payload); v && !std::isnan(*v))
                c.tsmp = static_cast<std::uint32_t>(clamp_u32(*v));
        } else if (k == "TMPC")
            c.tmpc = value::scalar(e->type_char, e->payload);
        else if (k == "EMPT") {
            auto v = value::scalar(e->type_char, e->payload);
            // An unreadable count is stored as 0, so the field still shows that the record was
            // present, whereas TSMP leaves its field untouched.
            c.empt = v && !std::isnan(*v) ? static_cast<std::uint32_t>(clamp_u32(*v)) : 0;
        }
        // Separate from the chain above because these keys are kept as text in addition to any
        // parsed form, as with GPSF and GPSU.
        if (is_text_key(e->key)) c.text_keys.emplace_back(e->key, value::text(*e));
        if (k == "GPSF") c.gpsf = value::scalar(e->type_char, e->payload);
        if (k == "GPSU") c.gpsu = gopro::gpsu_unix(value::text(*e));
    }
    if (strm.payload.size() < 8) return std::nullopt;
    // The largest payload wins, and the strict comparison keeps the first of equals. Nested
    // records are passed over.
    std::optional<KlvItem> data;
    KlvIter pass2(strm.payload);
    while (auto e = pass2.next())
        if (e->type_char != 0 && !is_descriptive(e->key) &&
            (!data || e->payload.size() > data->payload.size()))
            data = e;
    if (!data) return std::nullopt;
    c.key = data->key;
    KlvIter pass3(strm.payload);
    while (auto e = pass3.next()) {
        // The same key may occur several times; the samples of all its records are joined in
        // order.
        if (e->key != c.key) continue;
        c.type_char = e->type_char;
        const std::size_t before = c.samples.size();
        // A record that cannot be decoded adds nothing, and the others are still used.
        if (!value::decode_samples_into(*e, type, scal, c.samples)) continue;
        // Samples within one record have equal lengths, so its first one is enough; the maximum
        // covers records that differ.
        if (c.samples.size() > before) c.elements = std::max(c.elements, c.samples[before].size());
    }
    return c;
}

}  // namespace

// Accepts only a nested DEVC item. Streams without usable data and unknown nested records are
// dropped, while a four-character DVID that is too short rejects the whole device.
std::optional<GpmfDevice> parse(const KlvItem& item) {
    if (item.key.view() != "DEVC" || item.type_char != 0) return std::nullopt;
    GpmfDevice d;
    KlvIter it(item.payload);
    while (auto e = it.next()) {
        const std::string_view k = e->key.view();
        if (k == "DVNM") {
            d.name = value::text(*e);
        } else if (k == "DVID") {
            if (e->type_char == 'F') {
                if (e->payload.size() < 4) return std::nullopt;
                d.id_fourcc = Key(e->payload.substr(0, 4));
            } else if (auto v = value::scalar(e->type_char, e->payload); v && !std::isnan(*v)) {
                d.id = static_cast<std::uint32_t>(clamp_u32(*v));
            }
        } else if (k == "STRM") {
            if (auto s = parse_strm(*e)) d.streams.push_back(std::move(*s));
        } else if (e->type_char == 0) {
            continue;
        } else {
            // Other records are kept as text or as numbers by type. A type with no known width
            // gives an entry with no values.
            DeviceKey key{e->key, e->type_char, {}, {}};
            if (is_text_type(e->type_char))
                key.text = value::text(*e);
            else
                key.values = value::values(*e);
            d.keys.push_back(std::move(key));
        }
    }
    return d;
}

}  // namespace klv

namespace value {

// Reads the first element only and does the checks that scalar_at leaves to its callers: a numeric
// type and enough bytes.
std::optional<double> scalar(std::uint8_t type, std::string_view b) {
    const std::size_t w = width_of(type);
    if (w == 0 || is_text_type(type) || b.size() < w) return std::nullopt;
    return scalar_at(type, b.data());
}

// Flattens the payload without regard to the struct size. Leftover bytes are ignored: 10 bytes of
// type 'l' give two values.
std::vector<double> values(const klv::KlvItem& item) {
    std::vector<double> out;
    const std::size_t w = width_of(item.type_char);
    if (w == 0 || is_text_type(item.type_char)) return out;
    const std::size_t n = item.payload.size() / w;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (auto v = scalar(item.type_char, item.payload.substr(i * w, w))) out.push_back(*v);
    return out;
}

std::string latin1_to_string(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Latin-1 bytes equal their code points, so the upper half needs exactly two UTF-8
            // bytes: 0xB0 becomes C2 B0.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string text(const klv::KlvItem& item) {
    return text_of(item.type_char, item.payload);
}

// Cuts the payload into fields of struct_size bytes: "m" and "s", each padded to 3 bytes, give two
// strings. Blank fields stay as empty strings, so positions are preserved. Passing 'c' treats the
// fields as text whatever the item's type.
std::vector<std::string> strings(const klv::KlvItem& item) {
    std::vector<std::string> out;
    if (item.struct_size == 0) return out;
    for (std::size_t i = 0; i < item.repeat; ++i) {
        const std::size_t a = i * item.struct_size;
        if (a + item.struct_size > item.payload.size()) break;
        out.push_back(text_of('c', item.payload.substr(a, item.struct_size)));
    }
    return out;
}

// Works out where each element of a sample lies. For type '?' the letters in the type string are
// laid end to end: "lSB" gives offsets 0, 4 and 6 and needs 7 bytes. A larger struct size is
// accepted, and the stride skips the excess.
std::optional<SampleLayout> sample_layout(const klv::KlvItem& item, const std::optional<std::string>& type) {
    SampleLayout l;
    l.stride = item.struct_size;
    if (item.type_char == '?') {
        if (!type) return std::nullopt;
        std::size_t at = 0;
        for (char ch : *type) {
            const auto t = static_cast<std::uint8_t>(ch);
            const std::size_t w = width_of(t);
            if (w == 0) return std::nullopt;
            l.types.push_back(t);
            l.offsets.push_back(at);
            at += w;
        }
        if (item.struct_size < at) return std::nullopt;
        return l;
    }
    const std::size_t w = width_of(item.type_char);
    // A plain type must fill the struct exactly: 's' with size 6 gives offsets 0, 2 and 4, while
    // size 5 is refused.
    if (w == 0 || item.struct_size % w != 0) return std::nullopt;
    for (std::size_t k = 0; k < item.struct_size / w; ++k) {
        l.types.push_back(item.type_char);
        l.offsets.push_back(k * w);
    }
    return l;
}

// Appends the scaled samples to out: values go into one flat array, and starts records where each
// sample begins in it. The failing returns all come before anything is appended, so the existing
// contents remain as they were.
bool decode_samples_into(const klv::KlvItem& item, const std::optional<std::string>& type,
                         const std::vector<double>& scal, SampleList& out) {
    if (is_text_type(item.type_char)) return false;
    auto layout = sample_layout(item, type);
    if (!layout) return false;
    // Samples without elements carry nothing; listing them would cost memory for no byte read.
    if (layout->types.empty()) return true;
    if (std::size_t{item.repeat} * layout->stride > item.payload.size()) return false;
    const std::size_t e = layout->types.size(), first = out.values.size(), first_sample = out.starts.size();
    out.values.reserve(first + std::size_t{item.repeat} * e);
    out.starts.reserve(first_sample + item.repeat);
    std::vector<double> div(e);
    // A single scale applies to all elements, otherwise they pair by position and missing ones
    // count as 1: scales 10 and 100 with three elements divide by 10, 100 and 1.
    for (std::size_t k = 0; k < e; ++k)
        div[k] = scal.empty() ? 1.0 : scal.size() == 1 ? scal[0] : k < scal.size() ? scal[k] : 1.0;
    // Every element must fit in its sample, whatever the sample: checked once here.
    for (std::size_t k = 0; k < e && item.repeat > 0; ++k)
        if (is_text_type(layout->types[k]) ||
            layout->offsets[k] + width_of(layout->types[k]) > layout->stride)
            return false;
    for (double& d : div)
        if (d == 0.0) d = 1.0;  // a zero scale leaves the value as it is
    const char* base = item.payload.data();
    out.values.resize(first + std::size_t{item.repeat} * e);
    // Taken after the resize, which may move the storage. The fill advances this one pointer
    // through precisely the elements just added.
    double* dst = out.values.data() + first;
    for (std::size_t g = 0; g < item.repeat; ++g) out.starts.push_back(first + g * e);
    // Reading types[0] relies on the earlier return for an empty layout.
    const bool uniform = std::all_of(layout->types.begin(), layout->types.end(),
                                     [&](std::uint8_t t) { return t == layout->types[0]; });
    // One element type throughout (the usual case): the type is settled once for the whole item.
    const auto fill = [&]<std::uint8_t T>() {
        for (std::size_t g = 0; g < item.repeat; ++g) {
            const char* sample = base + g * layout->stride;
            for (std::size_t k = 0; k < e; ++k) *dst++ = scalar_at(T, sample + layout->offsets[k]) / div[k];
        }
    };
    // Mixed layouts select 0 and so take the default branch, as do uniform types without a case,
    // such as 'j' or 'q'. That branch uses the same formula, only looking up the type per element.
    switch (uniform ? layout->types[0] : 0) {
        case 'b':
            fill.template operator()<'b'>();
            break;
        case 'B':
            fill.template operator()<'B'>();
            break;
        case 's':
            fill.template operator()<'s'>();
            break;
        case 'S':
            fill.template operator()<'S'>();
            break;
        case 'l':
            fill.template operator()<'l'>();
            break;
        case 'L':
            fill.template operator()<'L'>();
            break;
        case 'f':
            fill.template operator()<'f'>();
            break;
        case 'd':
            fill.template operator()<'d'>();
            break;
        default:
            for (std::size_t g = 0; g < item.repeat; ++g) {
                const char* sample = base + g * layout->stride;
                for (std::size_t k = 0; k < e; ++k)
                    *dst++ = scalar_at(layout->types[k], sample + layout->offsets[k]) / div[k];
            }
    }
    return true;
}

// Copies the flat result into one vector per sample. Nothing is returned if decoding fails, but an
// item without samples gives an empty list.
std::optional<std::vector<std::vector<double>>> decode_samples(const klv::KlvItem& item,
                                                               const std::optional<std::string>& type,
                                                               const std::vector<double>& scal) {
    SampleList list;
    if (!decode_samples_into(item, type, scal, list)) return std::nullopt;
    std::vector<std::vector<double>> out;
    for (std::size_t i = 0; i < list.size(); ++i) out.emplace_back(list[i].begin(), list[i].end());
    return out;
}

}  // namespace value

}  // namespace brimo_gpmf

/*
 * Turns the bytes of a PDS file into a Recording. parse_pds finds the name table and the master
 * index through the directory, reads names, scaling records and index blocks, then settles a
 * sample type and a linear scaling per channel before decoding. That order matters: the type gives
 * the block lengths needed to mend the offsets, and decode_channel reads from the mended offsets.
 * One sample budget and one tally of left-out blocks run through all channels. What the file's end
 * cuts off becomes a note when something could still be read, and an error text otherwise.
 */
#include "formats/pds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "formats/left_out.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/lang.hpp"

namespace formats::pds {

namespace {

using sys::binio::fits;
using sys::binio::le32_or0;

constexpr std::size_t kMaxRecord = 200'000;
// Directory slots that declare this many entries or more are ignored. Together with an offset
// below the file size, this keeps sums such as offset + 304 × entry far from overflowing 64 bits.
constexpr std::uint64_t kMaxEntries = 10'000'000;
constexpr double kDegree = 0.017453292519943295;

bool is_ws(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The position in the list is cast straight to the enum, so the names must stay in the order of
// PdsDataType's values. The match is exact, case included: “Int16” gives 1, “int16” gives nothing.
std::optional<PdsDataType> type_by_name(std::string_view s) {
    static constexpr std::string_view names[] = {"Byte", "Int16", "UInt16", "Int32", "UInt32", "Single"};
    for (std::uint8_t i = 0; i < 6; ++i)
        if (s == names[i]) return static_cast<PdsDataType>(i);
    return std::nullopt;
}

struct NameEntry {
    std::string name;
    std::string qualifier;
    std::optional<PdsDataType> type;
};

// One run of evenly spaced samples. Start and period are in units of 100 ns (multiplied by 1e-7 to
// give seconds), count is in samples, and data is the byte offset of the first sample from the
// start of the file.
struct Block {
    std::uint64_t start = 0;
    std::uint32_t period = 0;
    std::uint32_t count = 0;
    std::uint32_t data = 0;
};

struct ChannelBlocks {
    std::uint32_t id = 0;
    std::vector<Block> blocks;
};

// The directory slot of `kind` with the most entries (first among equals). `past_end` (when
// given) receives the offset of a slot of that kind whose section starts past the end of the file.
std::optional<std::pair<std::uint64_t, std::uint64_t>> find_section(
    std::string_view b, std::uint32_t kind, std::optional<std::uint64_t>* past_end = nullptr) {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> best;  // (entries, offset)
    // The directory holds up to 256 slots of 32 bytes from byte 144. In a slot the group is at +0,
    // the kind at +4, the entry count at +8 and the section's offset at +16.
    for (std::size_t i = 0; i < 256; ++i) {
        const std::size_t s = 144 + 32 * i;
        if (!fits(b.size(), s, 4)) break;
        const std::uint32_t group = sys::binio::le32(b, s);
        const std::uint32_t k = le32_or0(b, s + 4);
        const std::uint64_t entries = sys::binio::le64_or0(b, s + 8);
        const std::uint64_t offset = sys::binio::le64_or0(b, s + 16);
        if (group == 1 && k == kind && offset < b.size() && entries < kMaxEntries &&
            (!best || entries > best->first))
            best = std::pair{entries, offset};
        if (past_end && group == 1 && k == kind && offset >= b.size() && fits(b.size(), s, 24))
            *past_end = offset;
        // The next slot is looked at when it lies whole in the file. In a file of 200 bytes slot 0
        // at 144 is read, but slot 1 would end at 208, so the walk stops.
        if (s + 64 > b.size()) break;
    }
    return best;
}

// The refusal of a file that ends before its section `what` (at byte `at`).
std::string section_cut_text(std::uint64_t at, const char* fr_what, const char* en_what) {
    return sys::is_english()
               ? fmt::format("Truncated PDS file: its {} (byte {}) lies past the end of the file.", en_what,
                             at)
               : fmt::format("Fichier PDS tronqué : sa {} (octet {}) est au-delà de la fin du fichier.",
                             fr_what, at);
}

// `count` samples of type `t` at `src`, each as offset + raw × gain.
void decode_samples(const char* src, PdsDataType t, std::size_t count, double gain, double offset,
                    double* out) {
    auto each = [&]<class T>(T) {
        for (std::size_t m = 0; m < count; ++m) {
            T v;
            // Sample data can start at any byte offset, so it is copied out; reading through a
            // cast pointer would need alignment.
            std::memcpy(&v, src + sizeof(T) * m, sizeof(T));
            out[m] = offset + static_cast<double>(v) * gain;
        }
    };
    switch (t) {
        case PdsDataType::Byte:
            return each(std::uint8_t{});
        case PdsDataType::Int16:
            return each(std::int16_t{});
        case PdsDataType::UInt16:
            return each(std::uint16_t{});
        case PdsDataType::Int32:
            return each(std::int32_t{});
        case PdsDataType::UInt32:
            return each(std::uint32_t{});
        case PdsDataType::Single:
            return each(float{});
    }
}

}  // namespace

std::string read_utf16_text(std::string_view w) {
    std::u16string units;
    for (std::size_t i = 0; i + 2 <= w.size(); i += 2) {
        const char16_t u = sys::binio::le16(w, i);
        if (u == 0) break;
        units.push_back(u);
    }
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        char32_t c = u;
        // A high surrogate followed by a low one forms a single character: D83D DE00 gives 0x10000
        // + (0x3D << 10) + 0x200 = 0x1F600. The low unit is consumed here, so the loop steps over
        // it.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            c = 0xFFFD;
        }
        sys::base::append_utf8(out, c);
    }
    return std::string(sys::base::trim(out));
}

// Reads 16-bit fields from byte 24: year, month, day at 30, then hour to milliseconds; the two
// bytes at 28 are passed over. A field out of range gives no time at all, so a header filled with
// zeros yields nothing rather than a false date.
std::optional<double> header_clock_time(std::string_view b) {
    if (b.size() < 40) return std::nullopt;
    const unsigned y = sys::binio::le16(b, 24), mo = sys::binio::le16(b, 26), d = sys::binio::le16(b, 30);
    const unsigned h = sys::binio::le16(b, 32), mi = sys::binio::le16(b, 34), s = sys::binio::le16(b, 36),
                   ms = sys::binio::le16(b, 38);
    if (y < 2000 || y > 2100 || mo < 1 || mo > 12 || d < 1 || d > sys::base::days_in_month(y, mo))
        return std::nullopt;
    // Second 59 may carry up to 1999 ms, so a leap second written as 59 s + 1500 ms is accepted
    // and comes out as 60.5 s into its minute.
    if (h >= 24 || mi >= 60 || s >= 60 || ms >= (s == 59 ? 2000u : 1000u)) return std::nullopt;
    return static_cast<double>(sys::base::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) +
           ms / 1000.0;
}

// The view returned points into the text given, so that text must outlive it, and the value is
// left raw. Given a whole record instead of one tag, it takes the first occurrence at whatever
// depth. A value without its closing quote gives nothing.
std::optional<std::string_view> read_attribute(std::string_view text, std::string_view name) {
    std::string needle(name);
    needle += "=\"";
    const std::size_t at = text.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t from = at + needle.size();
    const std::size_t q = text.find('"', from);
    if (q == std::string_view::npos) return std::nullopt;
    return text.substr(from, q - from);
}

// Reads one element and, by recursion, its children. Malformed text (no tag, a closing tag first,
// a tag without its end) gives nothing; a well-formed element that has no Kind here gives an
// Unsupported node and the position after it. In both cases read_scaling_records keeps the default
// gain and offset.
std::optional<std::pair<std::unique_ptr<MathNode>, std::size_t>> parse_math_node(std::string_view text,
                                                                                 std::size_t start,
                                                                                 int depth) {
    using K = MathNode::Kind;
    auto node = std::make_unique<MathNode>();
    // Bounds the recursion: real nodes are read at depths 0 to 64. The node returned here is
    // Unsupported and claims the rest of the text, so the calls above it find nothing left to read
    // and unwind, and the root fails is_usable_node.
    if (depth >= 65) return std::pair{std::move(node), text.size()};
    const std::size_t lt = text.find('<', start);
    if (lt == std::string_view::npos || text.substr(lt).starts_with("</")) return std::nullopt;
    const std::size_t gt = text.find('>', lt + 1);
    if (gt == std::string_view::npos) return std::nullopt;
    const std::string_view tag = text.substr(lt + 1, gt - lt - 1);
    const auto xsi = read_attribute(tag, "xsi:type");
    const auto op = read_attribute(tag, "mathOperator");
    std::string_view trimmed = tag;
    while (!trimmed.empty() && is_ws(trimmed.back())) trimmed.remove_suffix(1);
    if (trimmed.ends_with('/')) {
        if (xsi == "ConstNode") {
            node->kind = K::Const;
            if (auto v = read_attribute(tag, "value"))
                node->value = sys::base::parse_f64(sys::base::trim(sys::binio::utf8_lossy(*v))).value_or(0.0);
        } else if (xsi == "ChannelNode") {
            node->kind = K::Input;
        }
        return std::pair{std::move(node), gt + 1};
    }
    std::size_t cur = gt + 1;
    std::size_t end = text.size();
    while (true) {
        while (cur < text.size() && is_ws(text[cur])) ++cur;
        if (cur >= text.size()) {
            end = text.size();
            break;
        }
        if (text.substr(cur).starts_with("</")) {
            const std::size_t g = text.find('>', cur);
            if (g == std::string_view::npos) return std::nullopt;
            end = g + 1;
            break;
        }
        auto child = parse_math_node(text, cur, depth + 1);
        if (!child) return std::nullopt;
        node->children.push_back(std::move(child->first));
        if (child->second <= cur) {
            end = cur;
            break;
        }
        cur = child->second;
    }
    const std::size_t nc = node->children.size();
    // An operator is accepted with its exact number of children, which is what lets eval_math_node
    // index children 0 and 1 unchecked. Another type, operator or count leaves the node
    // Unsupported and frees the children.
    if (xsi == "UnaryNode" && op == "neg" && nc == 1)
        node->kind = K::Neg;
    else if (xsi == "BinaryNode" && op == "plus" && nc == 2)
        node->kind = K::Add;
    else if (xsi == "BinaryNode" && op == "minus" && nc == 2)
        node->kind = K::Sub;
    else if (xsi == "BinaryNode" && op == "mult" && nc == 2)
        node->kind = K::Mul;
    else
        node->children.clear();
    return std::pair{std::move(node), end};
}

double eval_math_node(const MathNode& n, double x) {
    using K = MathNode::Kind;
    switch (n.kind) {
        case K::Const:
            return n.value;
        case K::Input:
            return x;
        case K::Add:
            return eval_math_node(*n.children[0], x) + eval_math_node(*n.children[1], x);
        case K::Sub:
            return eval_math_node(*n.children[0], x) - eval_math_node(*n.children[1], x);
        case K::Mul:
            return eval_math_node(*n.children[0], x) * eval_math_node(*n.children[1], x);
        case K::Neg:
            return -eval_math_node(*n.children[0], x);
        case K::Unsupported:
            break;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

bool is_usable_node(const MathNode& n) {
    if (n.kind == MathNode::Kind::Unsupported) return false;
    return std::all_of(n.children.begin(), n.children.end(),
                       [](const auto& c) { return is_usable_node(*c); });
}

ScalingTable read_scaling_records(std::string_view b) {
    static constexpr std::string_view kOpen = "<PcodeRecord";
    static constexpr std::string_view kClose = "</PcodeRecord>";
    ScalingTable table;
    if (b.find(kOpen) == std::string_view::npos) return table;
    // Every closing tag once, so that each start finds its own in logarithmic time.
    std::vector<std::size_t> closes;
    for (std::size_t p = b.find(kClose); p != std::string_view::npos; p = b.find(kClose, p + 1))
        closes.push_back(p);
    std::size_t next = 0;
    for (std::size_t s = b.find(kOpen); s != std::string_view::npos; s = b.find(kOpen, next)) {
        next = s + kOpen.size();
        const auto it = std::lower_bound(closes.begin(), closes.end(), s);
        if (it == closes.end()) continue;
        const std::size_t len = *it + kClose.size() - s;
        // Just the opening tag is skipped here. A start whose own closing tag is lost gets paired
        // with that of a later record; stepping past the tag alone lets that later record still be
        // found and read.
        if (len > kMaxRecord) continue;
        // Opening tags nested inside a record read are not read again: each would rescan it.
        next = *it + kClose.size();
        // Structure is all ASCII, so the raw bytes parse as their UTF-8 repair would; only the
        // texts taken out are repaired.
        const std::string_view rec = b.substr(s, len);
        PdsScaling sc;
        if (auto dt = read_attribute(rec, "dataType"))
            sc.data_type = type_by_name(*dt).value_or(PdsDataType::UInt16);
        const std::size_t m = rec.find("<mathNode");
        if (m != std::string_view::npos) {
            auto parsed = parse_math_node(rec, m, 0);
            if (parsed && is_usable_node(*parsed->first)) {
                // The formula is reduced to a straight line from two points. For 2·x + 3, f0 is 3
                // and f1 is 5, giving offset 3 and gain 2.
                const double f0 = eval_math_node(*parsed->first, 0.0);
                const double f1 = eval_math_node(*parsed->first, 1.0);
                if (std::isfinite(f0) && std::isfinite(f1)) {
                    sc.offset = f0;
                    sc.gain = f1 - f0;
                }
            }
        }
        // The record is filed under both attributes, so a channel name equal to either finds it.
        // try_emplace keeps what an earlier record stored under the same key.
        for (std::string_view attr : {std::string_view("keyInputTag"), std::string_view("name")})
            if (auto key = read_attribute(rec, attr)) table.try_emplace(sys::binio::utf8_lossy(*key), sc);
    }
    return table;
}

namespace {

// The name table's entries; those that start past the end of the file are empty and not kept.
std::vector<NameEntry> read_name_entries(std::string_view b, std::uint64_t declared, std::uint64_t offset) {
    const std::size_t n = b.size();
    std::vector<NameEntry> entries;
    // Counts the entries that at least begin inside the file, rounding up. With 1000 bytes left,
    // (1000 + 303) / 304 = 4: three whole entries and one of 88 bytes. This also stops a large
    // declared count from reserving memory for absent entries. The offset must be below the file
    // size, as find_section ensures.
    const std::uint64_t inside = std::min<std::uint64_t>(declared, (n - offset + 303) / 304);
    entries.reserve(inside);
    for (std::uint64_t i = 0; i < inside; ++i) {
        const std::uint64_t e = offset + 304 * i;
        NameEntry ne;
        // A field is read when it lies whole in the file, so a last entry cut short keeps what
        // comes before the cut. Entries hold their place even when empty, because a channel id is
        // an index into this list.
        if (e + 168 <= n) ne.name = read_utf16_text(b.substr(e + 8, 160));
        if (e + 296 <= n) ne.qualifier = read_utf16_text(b.substr(e + 176, 120));
        if (e + 208 < n) {
            const auto code = static_cast<unsigned char>(b[e + 208]);
            if (code >= 1 && code <= 6) ne.type = static_cast<PdsDataType>(code - 1);
        }
        entries.push_back(std::move(ne));
    }
    return entries;
}

// The master index's blocks with samples, grouped by channel id in order of first appearance,
// and the earliest block start.
std::vector<ChannelBlocks> read_index_blocks(std::string_view b, std::uint64_t entries, std::uint64_t offset,
                                             std::uint64_t& t0, std::uint64_t& read) {
    std::vector<ChannelBlocks> channels;
    std::unordered_map<std::uint32_t, std::size_t> by_id;
    t0 = UINT64_MAX;
    read = 0;
    // read follows j after each completed step, including entries skipped with continue. If the
    // file cuts entry 7 short, the break leaves read at 7, the number of entries gone through.
    for (std::uint64_t j = 0; j < entries; ++j, read = j) {
        const std::uint64_t B = offset + 64 * j;
        // An entry the file cuts short (its channel id lies past its end) ends the index: its
        // fields would read as zeros.
        if (B + 72 > b.size()) break;
        Block blk;
        blk.start = sys::binio::le64(b, static_cast<std::size_t>(B + 16));
        blk.period = le32_or0(b, B + 24);
        blk.count = le32_or0(b, B + 28);
        blk.data = le32_or0(b, B + 56);
        const std::uint32_t id = le32_or0(b, B + 68);
        // Blocks without samples are dropped before they can affect t0. Later code relies on it:
        // count − 1 doesn't wrap and the sample step is not zero.
        if (blk.count == 0 || blk.period == 0) continue;
        t0 = std::min(t0, blk.start);
        auto [it, added] = by_id.try_emplace(id, channels.size());
        if (added) channels.push_back(ChannelBlocks{id, {}});
        channels[it->second].blocks.push_back(blk);
    }
    return channels;
}

// A channel's sample type and linear scaling.
struct Decided {
    PdsDataType type;
    double gain, offset;
};

// The name entry of a channel id: none past the declared count, empty past the file's end.
struct Names {
    const std::vector<NameEntry>& entries;
    std::uint64_t declared;
    NameEntry empty;
    const NameEntry* of(std::uint32_t id) const {
        // With 100 names declared and 40 present in the file, id 60 gets the empty entry and id
        // 100 gets none, which later shows as “chan_100”.
        if (id >= declared) return nullptr;
        return id < entries.size() ? &entries[id] : &empty;
    }
};

// Each channel's type (its name entry's, else its scaling record's, else UInt16) and scaling (its
// record's by name, else none).
std::vector<Decided> decide_scaling(const std::vector<ChannelBlocks>& channels, const Names& names,
                                    const ScalingTable& scaling) {
    std::vector<Decided> decided;
    decided.reserve(channels.size());
    for (const ChannelBlocks& c : channels) {
        const NameEntry* e = names.of(c.id);
        const std::string name = e ? e->name : fmt::format("chan_{}", c.id);
        const std::optional<PdsDataType> et = e ? e->type : std::nullopt;
        auto it = scaling.find(name);
        if (it != scaling.end())
            decided.push_back({et.value_or(it->second.data_type), it->second.gain, it->second.offset});
        else
            decided.push_back({et.value_or(PdsDataType::UInt16), 1.0, 0.0});
    }
    return decided;
}

// Blocks whose recorded data offset lags one block behind their own data.
void mend_lagging_offsets(std::vector<ChannelBlocks>& channels, const std::vector<Decided>& decided) {
    struct Ref {
        std::uint32_t offset, length;
        std::size_t channel, pos;
    };
    std::vector<Ref> all;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const std::uint64_t elem = kElementSize[static_cast<int>(decided[c].type)];
        for (std::size_t p = 0; p < channels[c].blocks.size(); ++p) {
            const Block& blk = channels[c].blocks[p];
            const std::uint64_t len = elem * blk.count;
            all.push_back(
                {blk.data, static_cast<std::uint32_t>(std::min<std::uint64_t>(len, UINT32_MAX)), c, p});
        }
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const Ref& a, const Ref& b2) { return a.offset < b2.offset; });
    const std::size_t N = all.size();
    auto gap = [&](std::size_t k) -> std::uint64_t { return all[k + 1].offset - all[k].offset; };
    std::size_t c = 1;
    while (c < N) {
        if (!(c + 1 < N && gap(c) == all[c - 1].length)) {
            ++c;
            continue;
        }
        std::size_t e = c + 1;
        while (e < N) {
            if (e + 1 < N && gap(e) != all[e - 1].length) break;
            ++e;
        }
        // When the lengths in the run are equal, lagging and correct offsets look alike. At least
        // one gap must differ from its block's own length before the run is taken as lagging.
        bool differs = false;
        for (std::size_t k = c; k < e; ++k)
            if (k + 1 < N && gap(k) != all[k].length) differs = true;
        // Runs of fewer than three blocks are left as recorded. The new offsets are computed from
        // the sorted copy, so correcting one block does not shift the next.
        if (e - c >= 3 && differs)
            for (std::size_t k = c; k < e; ++k)
                channels[all[k].channel].blocks[all[k].pos].data = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(std::uint64_t{all[k].offset} + all[k - 1].length, UINT32_MAX));
        c = e;
    }
}

// Seconds from the earliest block start to the last sample of any block (at least 1 µs).
double recording_duration(const std::vector<ChannelBlocks>& channels, std::uint64_t t0) {
    double duration = 0.0;
    for (const ChannelBlocks& c : channels)
        for (const Block& blk : c.blocks)
            duration = std::max(duration, static_cast<double>(blk.start - t0) * 1e-7 +
                                              (static_cast<double>(blk.count) - 1.0) * blk.period * 1e-7);
    return std::max(duration, 1e-6);
}

// A gain that is a power of ten once read per degree: the channel is stored in radians and shown
// in degrees.
Decided in_degrees_when_radians(Decided d) {
    const double g = d.gain / kDegree;
    if (g != 0.0 && !std::isnan(g)) {
        const auto r = sys::base::saturating_cast<std::int32_t>(std::round(std::log10(std::abs(g))));
        const double p = std::pow(10.0, r);
        if (std::abs(std::abs(g) / p - 1.0) < 1e-6) {
            d.gain = g;
            d.offset = d.offset / kDegree;
        }
    }
    return d;
}

// A channel's times and values from its blocks of the shortest period, in start order (the longer
// of two that start together first); samples not later than the last one kept are dropped. More
// samples than `budget` is an error, and the budget is spent by those kept. Blocks whose data runs
// past the end of the file are counted in `outside`.
std::expected<Channel, std::string> decode_channel(std::string_view b, const ChannelBlocks& c, Decided d,
                                                   std::uint64_t t0, std::uint64_t& budget,
                                                   std::size_t& outside) {
    const std::size_t n = b.size();
    // A channel may be indexed with several periods. Blocks of a longer period take no part here:
    // they are neither decoded nor counted in outside.
    std::uint32_t min_period = UINT32_MAX;
    for (const Block& blk : c.blocks) min_period = std::min(min_period, blk.period);
    std::vector<Block> blocks;
    for (const Block& blk : c.blocks)
        if (blk.period == min_period) blocks.push_back(blk);
    std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b2) {
        return a.start != b2.start ? a.start < b2.start : a.count > b2.count;
    });
    d = in_degrees_when_radians(d);
    const std::size_t elem = kElementSize[static_cast<int>(d.type)];
    Channel ch;
    // The samples kept are counted first, so that the vectors are sized once and filled in
    // place: growing them block by block would copy the whole channel at each one.
    std::vector<double> times;
    std::size_t kept = 0;
    // Run once to count and once to fill. Both passes must take the same decisions, since the
    // second writes without checking into vectors sized by the first.
    auto walk = [&](bool fill) {
        kept = 0;
        double last = -std::numeric_limits<double>::infinity();
        for (const Block& blk : blocks) {
            if (std::uint64_t{blk.data} + std::uint64_t{elem} * blk.count > n) {
                if (!fill) ++outside;
                continue;
            }
            const double base_t = static_cast<double>(blk.start - t0) * 1e-7;
            const double step = static_cast<double>(blk.period);
            const char* src = b.data() + blk.data;
            if (blk.count == 0) continue;
            // A block that starts after the last time kept adds all its samples (when its step
            // is well above the rounding of its times, so they rise strictly); one that
            // overlaps keeps only those past it.
            const double end_t = base_t + step * (blk.count - 1) * 1e-7;
            // Adjacent doubles near end_t differ by roughly end_t × 2e-16, so a step above end_t ×
            // 1e-15 keeps neighbouring times distinct. A 1 ms step passes this test for times up
            // to about 1e12 s. Passing it lets the block be decoded in one call.
            if (base_t > last && step * 1e-7 > end_t * 1e-15) {
                if (fill) {
                    double* tv = times.data() + kept;
                    for (std::uint32_t m = 0; m < blk.count; ++m) tv[m] = base_t + step * m * 1e-7;
                    decode_samples(src, d.type, blk.count, d.gain, d.offset, ch.values.data() + kept);
                }
                kept += blk.count;
                last = end_t;
                continue;
            }
            // With the last time at 1.005 s, a block starting at 0.98 s with a 10 ms step loses
            // its samples at 0.98, 0.99 and 1.00 and is kept from 1.01 on. Blocks whose step is
            // too fine for the shortcut come this way too.
            for (std::uint32_t m = 0; m < blk.count; ++m) {
                const double t = base_t + step * m * 1e-7;
                if (!(t > last)) continue;
                last = t;
                if (fill) {
                    times[kept] = t;
                    decode_samples(src + elem * m, d.type, 1, d.gain, d.offset, ch.values.data() + kept);
                }
                ++kept;
            }
        }
    };
    outside = 0;
    walk(false);
    if (kept > budget)
        return std::unexpected(std::string(
            sys::tr("Données PDS incohérentes : plus d'échantillons que d'octets dans le fichier.",
                    "Inconsistent PDS data: more samples than bytes in the file.")));
    times = sys::binio::zeroed_samples(kept);
    ch.values = sys::binio::zeroed_samples(kept);
    walk(true);
    budget -= kept;
    ch.times = std::move(times);
    return ch;
}

// A channel's shown name: its entry's (else "chan_<id>"), "Raw X Rx" as X when X is a channel
// name too, its qualifier in brackets, and " #<id>" after a name already given.
std::string channel_name(const NameEntry* e, std::uint32_t id,
                         const std::unordered_set<std::string_view>& all_names,
                         std::unordered_map<std::string, unsigned>& given) {
    std::string name = e ? e->name : fmt::format("chan_{}", id);
    // Seven is the length of “Raw ” plus “ Rx”. Without that test “Raw Rx”, where the two share a
    // space, would pass and the length below would wrap. “Raw Speed Rx” has 12 characters, and the
    // 5 from position 4 give “Speed”.
    if (name.size() >= 7 && name.starts_with("Raw ") && name.ends_with(" Rx")) {
        const std::string inner = name.substr(4, name.size() - 7);
        if (all_names.contains(inner)) name = inner;
    }
    if (e && !e->qualifier.empty()) name = fmt::format("{} ({})", name, e->qualifier);
    // given counts names before the suffix is added. The first channel to ask keeps the plain
    // name; later ones carry their id.
    if (given[name]++ > 0) name = fmt::format("{} #{}", name, id);
    return name;
}

// The blocks a file cut short (or damaged) holds only in part: `blocks` of them, the channels
// they leave without data and those they leave with some.
// The entries of an index the file cuts short: `index_read` of the `index_declared`.
struct LeftOut {
    std::size_t blocks = 0;
    std::vector<std::string> empty, partial;
    std::uint64_t index_read = 0, index_declared = 0;
    bool any() const { return blocks > 0 || index_read < index_declared; }
};

sys::Bilingual left_out_text(const LeftOut& l) {
    return sys::in_both([&] {
        const bool en = sys::is_english();
        std::string text = en ? "Truncated or damaged PDS file:" : "Fichier PDS tronqué ou abîmé :";
        if (l.index_read < l.index_declared)
            text += en ? fmt::format(" its data index ends after {} of its {} entries.", l.index_read,
                                     l.index_declared)
                       : fmt::format(" son index des données s'arrête après {} de ses {} entrées.",
                                     l.index_read, l.index_declared);
        if (l.blocks > 0)
            text +=
                en ? fmt::format(" {} data block(s) run past the end of the file and are not read.", l.blocks)
                   : fmt::format(" {} bloc(s) de données dépassent la fin du fichier et ne sont pas lus.",
                                 l.blocks);
        if (!l.empty.empty())
            text +=
                fmt::format(fmt::runtime(en ? " Channels left out: {}." : " Canaux laissés de côté : {}."),
                            formats::left_out::name_list(l.empty));
        if (!l.partial.empty())
            text +=
                fmt::format(fmt::runtime(en ? " Channels read in part: {}." : " Canaux lus en partie : {}."),
                            formats::left_out::name_list(l.partial));
        return text;
    });
}

}  // namespace

ImportResult parse_pds(std::string_view b, const std::string& path) {
    using sys::tr;
    const std::size_t n = b.size();
    if (n < 4 || sys::binio::le32(b, 0) != 1)
        return std::unexpected(
            std::string(tr("Fichier PDS non reconnu (magic ≠ 1).", "Unrecognised PDS file (magic ≠ 1).")));
    // A slot that points past the end matters when no usable slot of its kind was found; it then
    // tells a file cut short from one whose directory doesn't list the section.
    std::optional<std::uint64_t> names_past, index_past;
    const auto names_sec = find_section(b, 3, &names_past);
    const auto index_sec = find_section(b, 1, &index_past);
    if (!names_sec && names_past)
        return std::unexpected(section_cut_text(*names_past, "table des noms", "name table"));
    if (!names_sec) return std::unexpected(std::string("Table des noms (1/3) introuvable."));
    if (!index_sec && index_past)
        return std::unexpected(
            section_cut_text(*index_past, "table d'index des données", "master data index"));
    if (!index_sec)
        return std::unexpected(std::string(
            tr("Index maître des données (1/1) introuvable.", "Master data index (1/1) not found.")));

    const std::vector<NameEntry> entries = read_name_entries(b, names_sec->first, names_sec->second);
    const Names names{entries, names_sec->first, {}};
    const ScalingTable scaling = read_scaling_records(b);
    std::uint64_t t0 = 0, indexed = 0;
    std::vector<ChannelBlocks> channels =
        read_index_blocks(b, index_sec->first, index_sec->second, t0, indexed);
    LeftOut left;
    left.index_read = indexed;
    left.index_declared = index_sec->first;
    if (channels.empty() && indexed < index_sec->first) return std::unexpected(left_out_text(left).now());
    if (channels.empty())
        return std::unexpected(std::string(
            tr("Aucun canal loggé exploitable dans le PDS.", "No usable logged channel in the PDS.")));
    const std::vector<Decided> decided = decide_scaling(channels, names, scaling);
    // Needs the decided types for the block lengths, and must run before the decoding loop, which
    // reads from the offsets as they stand.
    mend_lagging_offsets(channels, decided);
    const double duration = recording_duration(channels, t0);

    std::unordered_set<std::string_view> all_names;
    for (const NameEntry& e : entries) all_names.insert(e.name);
    // Ids past the entries in the file resolve to the empty entry, so its name counts as a channel
    // name too.
    if (names.declared > entries.size()) all_names.insert(names.empty.name);

    Recording rec;
    rec.source = path;
    std::unordered_map<std::string, unsigned> given;
    // Blocks may share data; more decoded samples than file bytes would only copy the same bytes.
    std::uint64_t budget = n;
    for (std::size_t ci = 0; ci < channels.size(); ++ci) {
        std::size_t outside = 0;
        auto ch = decode_channel(b, channels[ci], decided[ci], t0, budget, outside);
        if (!ch) return std::unexpected(std::move(ch.error()));
        if (outside > 0) {
            left.blocks += outside;
            const NameEntry* e = names.of(channels[ci].id);
            // The table name is used here because channel_name would count the name as given, even
            // for a channel that ends up without data.
            std::string shown = e ? e->name : fmt::format("chan_{}", channels[ci].id);
            (ch->values.empty() ? left.empty : left.partial).push_back(std::move(shown));
        }
        if (ch->values.empty()) continue;
        ch->name = channel_name(names.of(channels[ci].id), channels[ci].id, all_names, given);
        rec.channels.push_back(std::move(*ch));
    }
    if (rec.channels.empty() && left.any()) return std::unexpected(left_out_text(left).now());
    if (rec.channels.empty())
        return std::unexpected(
            std::string(tr("Aucun échantillon lisible dans le PDS.", "No readable sample in the PDS.")));
    if (left.any()) rec.notes.push_back(left_out_text(left));
    rec.epoch_hint_utc = header_clock_time(b);
    rec.time = {0.0, duration};
    return rec;
}

ImportResult read_pds(const std::string& path) {
    auto bytes = sys::binio::read_file(path);
    if (!bytes) return std::unexpected(sys::binio::open_failure(bytes.error()));
    return parse_pds(*bytes, path);
}

}  // namespace formats::pds

/*
 * Expands payloads whose samples are stored as prefix-coded differences, one channel after
 * another, into interleaved big-endian bytes. The declared sizes are checked first: plausible
 * stops there, while decompress goes on to walk the bits through a code tree that is built once
 * and shared between calls. The rest collects such payloads, still compressed, from nested items,
 * spreads them over their parent's time span, and looks up the one in force at a given moment.
 * That lookup needs the list in ascending time order.
 */
#include <algorithm>
#include <array>
#include <mutex>

#include "brimo-gpmf/gpmf.hpp"

namespace brimo_gpmf {

namespace compressed {

namespace {

// What a complete code means.
struct Code {
    enum class Kind : std::uint8_t { None, Zeros, Value, Escape, End } kind = Kind::None;
    std::uint16_t amount = 0;  // zero deltas, or the magnitude of a value
};

// The prefix code as a binary tree: node 0 is the root; children indices, 0 for none.
struct Tree {
    // A node whose code is still None is an inner node. The decoder stops at the first node with
    // any other kind, so no code may be the beginning of another.
    struct Node {
        std::array<std::uint16_t, 2> child{0, 0};
        Code code;
    };
    std::vector<Node> nodes{Node{}};
    void add(std::string_view bits, Code c) {
        std::size_t at = 0;
        for (char b : bits) {
            const int k = b == '1';
            if (nodes[at].child[k] == 0) {
                // The size before push_back is the new node's index. The node is addressed by
                // index again afterwards because push_back may move the whole vector.
                nodes[at].child[k] = static_cast<std::uint16_t>(nodes.size());
                nodes.push_back(Node{});
            }
            at = nodes[at].child[k];
        }
        nodes[at].code = c;
    }
};

// The static is initialised on the first call, once even with several threads, and is only read
// after that.
const Tree& tree() {
    static const Tree t = [] {
        Tree t;
        using K = Code::Kind;
        t.add("0", {K::Zeros, 1});
        t.add("1111110", {K::Zeros, 16});
        t.add("11111110", {K::Zeros, 32});
        t.add("111111111", {K::Zeros, 64});
        t.add("1111111101", {K::Zeros, 128});
        t.add("1110001111000100", {K::Escape, 0});
        t.add("1110001111000101", {K::End, 0});
        // The position gives the magnitude: "11011" is entry 2 and means 3. The sign is not part
        // of the code but the bit after it, so reordering this list changes decoded values.
        static constexpr std::string_view values[] = {"10",
                                                      "1100",
                                                      "11011",
                                                      "11101",
                                                      "110100",
                                                      "110101",
                                                      "111110",
                                                      "1110000",
                                                      "1110011",
                                                      "1111000",
                                                      "1111001",
                                                      "1111011",
                                                      "11100100",
                                                      "11100101",
                                                      "11110100",
                                                      "111000101",
                                                      "111000110",
                                                      "111101010",
                                                      "1110001000",
                                                      "1110001110",
                                                      "1111010110",
                                                      "1111111100",
                                                      "11100010010",
                                                      "11100011111",
                                                      "11110101110",
                                                      "111000100111",
                                                      "111000111101",
                                                      "111101011111",
                                                      "1110001001101",
                                                      "1110001111001",
                                                      "1111010111101",
                                                      "11100010011000",
                                                      "11100011110000",
                                                      "11110101111000",
                                                      "11110101111001",
                                                      "111000100110010",
                                                      "111000100110011",
                                                      "111000111100011"};
        for (std::size_t m = 0; m < std::size(values); ++m)
            t.add(values[m], {K::Value, static_cast<std::uint16_t>(m + 1)});
        return t;
    }();
    return t;
}

// Bits read most significant first from the big-endian words starting at `start`; bits past the
// last whole word read as 0.
struct Bits {
    std::string_view p;
    std::size_t start = 0;
    std::uint64_t pos = 0;
    unsigned bit() {
        const std::uint64_t word = start + 2 * (pos / 16);
        unsigned v = 0;
        if (word + 2 <= p.size()) {
            const unsigned w = (static_cast<unsigned>(static_cast<unsigned char>(p[word])) << 8) |
                               static_cast<unsigned char>(p[word + 1]);
            v = (w >> (15 - pos % 16)) & 1;
        }
        ++pos;
        return v;
    }
    std::uint32_t read(unsigned n) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
};

}  // namespace

namespace {

// What a compressed payload's header declares: its type, the width of a coded value, the
// channels and the whole output size.
struct Header {
    std::uint8_t type_char = 0, struct_size = 0;
    std::uint16_t repeat = 0;
    std::size_t w = 0, channels = 0, total = 0;
};

// Reads the four header bytes and rejects sizes that the decoder could not work with, so
// decompress can index the first sample without further checks.
std::optional<Header> header(std::string_view p) {
    if (p.size() <= 7) return std::nullopt;
    Header h;
    h.type_char = static_cast<std::uint8_t>(p[0]);
    h.struct_size = static_cast<std::uint8_t>(p[1]);
    h.repeat = static_cast<std::uint16_t>((static_cast<unsigned char>(p[2]) << 8) |
                                          static_cast<unsigned char>(p[3]));
    h.total = std::size_t{h.struct_size} * h.repeat;
    std::size_t elem = 0;
    switch (h.type_char) {
        case 'B':
        case 'b':
            elem = 1;
            break;
        case 'S':
        case 's':
            elem = 2;
            break;
        case 'L':
        case 'l':
            elem = 4;
            break;
        default:
            return std::nullopt;
    }
    // Four-byte elements are coded as two separate 16-bit halves. Type 'l' with a struct size of
    // 12 gives 12 / 4 * 2 = 6 channels of 2 bytes; type 's' with 6 gives 3 channels.
    h.w = elem == 1 ? 1 : 2;
    h.channels = h.struct_size / elem * (elem == 4 ? 2 : 1);
    // At least 8 bytes are present here, so the subtraction cannot wrap. The first sample is
    // stored raw after the header and must be there in full.
    if (h.total == 0 || h.channels == 0 || h.channels * h.w > h.total || p.size() - 4 < h.struct_size)
        return std::nullopt;
    // The output is allocated from the declared size before any bit is decoded, so a short payload
    // must not be able to ask for an unbounded amount of memory.
    if (h.total > p.size() * kMaxRatio + 4096) return std::nullopt;
    return h;
}

}  // namespace

// Checks the header alone; decompress can still fail on the coded bits of a payload accepted here.
bool plausible(std::string_view payload) {
    return header(payload).has_value();
}

// After the header and the raw first sample, each channel has a quantiser, then codes up to an End
// code. Every channel starts from its value in the raw sample and adds differences to it. Any
// malformed channel discards the whole result.
std::optional<DecompressedPayload> decompress(std::string_view p) {
    const auto h = header(p);
    if (!h) return std::nullopt;
    DecompressedPayload out;
    out.type_char = h->type_char;
    out.struct_size = h->struct_size;
    out.repeat = h->repeat;
    const std::size_t total = h->total, w = h->w, channels = h->channels;
    const std::size_t n = total / (channels * w);
    out.bytes.assign(total, '\0');
    std::copy_n(p.data() + 4, out.struct_size, out.bytes.data());
    const Tree& codes = tree();
    const std::uint32_t mask = w == 1 ? 0xFF : 0xFFFF;
    // Samples are interleaved, so value i of channel c lies at element channels * i + c, high byte
    // first when two bytes wide.
    const auto store = [&](std::size_t c, std::size_t i, std::uint32_t t) {
        if (w == 1) {
            out.bytes[channels * i + c] = static_cast<char>(t & 0xFF);
        } else {
            out.bytes[2 * (channels * i + c)] = static_cast<char>((t >> 8) & 0xFF);
            out.bytes[2 * (channels * i + c) + 1] = static_cast<char>(t & 0xFF);
        }
    };
    std::size_t at = 4 + out.struct_size;  // the quantiser of the channel
    for (std::size_t c = 0; c < channels; ++c) {
        std::uint32_t t =
            w == 1 ? static_cast<unsigned char>(out.bytes[c])
                   : (static_cast<std::uint32_t>(static_cast<unsigned char>(out.bytes[2 * c])) << 8) |
                         static_cast<unsigned char>(out.bytes[2 * c + 1]);
        if (at + w > p.size()) return std::nullopt;
        const std::uint32_t q = w == 1
                                    ? static_cast<unsigned char>(p[at])
                                    : (static_cast<std::uint32_t>(static_cast<unsigned char>(p[at])) << 8) |
                                          static_cast<unsigned char>(p[at + 1]);
        // The codes start at an even offset: a one-byte quantiser at offset 8 ends at 9, so
        // reading begins at 10.
        Bits bits{p, (at + w + 1) / 2 * 2};
        if (bits.start > p.size()) return std::nullopt;
        // Sample 0 was copied raw.
        std::size_t i = 1;
        bool ended = false;
        // Missing bits read as 0, and "0" is a code for one zero delta, so a truncated channel
        // keeps advancing i until the check below rejects it. It cannot end normally, since the
        // End code finishes with a 1.
        while (!ended) {
            std::size_t node = 0;
            while (codes.nodes[node].code.kind == Code::Kind::None) {
                node = codes.nodes[node].child[bits.bit()];
                if (node == 0) return std::nullopt;  // starts no code
            }
            const Code code = codes.nodes[node].code;
            switch (code.kind) {
                case Code::Kind::Zeros:
                    for (std::size_t k = 0; k < code.amount && i + k < n; ++k) store(c, i + k, t);
                    i += code.amount;
                    break;
                case Code::Kind::Value: {
                    const std::uint32_t step = q * code.amount;
                    // Unsigned arithmetic and the mask make values wrap at their width: with one
                    // byte, 254 plus a step of 4 becomes 2.
                    t = (bits.bit() ? t - step : t + step) & mask;
                    if (i < n) store(c, i, t);
                    ++i;
                    break;
                }
                case Code::Kind::Escape: {
                    std::int32_t d = static_cast<std::int32_t>(bits.read(w == 1 ? 8 : 16));
                    // Sign-extends the raw difference: 0xFE in eight bits becomes 254 - 256 = -2,
                    // which is then scaled by the quantiser like a coded magnitude.
                    if (w == 1 ? d >= 0x80 : d >= 0x8000) d -= w == 1 ? 0x100 : 0x10000;
                    t = (t + q * static_cast<std::uint32_t>(d)) & mask;
                    if (i < n) store(c, i, t);
                    ++i;
                    break;
                }
                case Code::Kind::End:
                    // An early End repeats the last value for the samples that remain.
                    for (; i < n; ++i) store(c, i, t);
                    ended = true;
                    break;
                case Code::Kind::None:
                    return std::nullopt;
            }
            // Reaching n is normal, as the End code is still to come; going past it means more
            // deltas than samples. The writes above have their own bounds because this test comes
            // after them.
            if (i > n) return std::nullopt;
        }
        // The next channel begins on a whole 16-bit word: 20 bits read give (20 + 15) / 16 = 2
        // words, or 4 bytes.
        at = bits.start + 2 * ((bits.pos + 15) / 16);
    }
    return out;
}

}  // namespace compressed

// Returns copies of the compressed bytes, so they do not depend on the container's lifetime.
std::vector<std::string> disp_in_container(std::string_view container) {
    std::vector<std::string> out;
    klv::KlvIter it(container);
    while (auto e = it.next())
        if (e->key.view() == "DISP" && e->type_char == '#' && compressed::plausible(e->payload))
            out.emplace_back(e->payload);
    return out;
}

// Appends to the list. Four payloads in a container, starting at 10 s and lasting 1 s, get the
// times 10, 10.25, 10.5 and 10.75. With none found the division is never reached.
void collect_disp(const klv::KlvItem& devc, double start_s, double duration_s,
                  std::vector<TimedPayload>& out) {
    klv::KlvIter it(devc.payload);
    while (auto e = it.next()) {
        if (e->type_char != 0) continue;
        auto found = disp_in_container(e->payload);
        const double h = static_cast<double>(found.size());
        for (std::size_t k = 0; k < found.size(); ++k)
            out.push_back({std::move(found[k]), start_s + duration_s / h * static_cast<double>(k)});
    }
}

// Gives the last payload that starts at or before t, or the first one if t precedes them all. With
// times 0, 0.5 and 1, t = 0.7 selects the one at 0.5. The pointer refers into the list and is null
// only for an empty list.
const std::string* payload_at_time(const std::vector<TimedPayload>& list, double t) {
    if (list.empty()) return nullptr;
    const auto p =
        std::partition_point(list.begin(), list.end(), [&](const TimedPayload& x) { return x.time_s <= t; });
    const std::size_t k = static_cast<std::size_t>(p - list.begin());
    return &list[k == 0 ? 0 : k - 1].bytes;
}

}  // namespace brimo_gpmf

/*
 * Turns the tables of an MP4 track into one flat list giving the file offset, decode time, size,
 * duration, sync mark and composition offset of each sample. Before the walk, read checks each
 * table it needs against that table's own count, so the later field reads carry no bounds checks.
 * It then goes through the chunks in order, drawing sizes, chunk runs and deltas in step.
 * Composition offsets and sync marks are laid over the finished list by position. The byte limit
 * and the file end may shorten the list, which is reported through cut and is not an error.
 */
#include <algorithm>

#include "brimo-mp4/movie.hpp"

namespace brimo_mp4::sample_table {

namespace {

// Big-endian read with no bounds check: the caller must know that at + n lies within s. The cast
// to unsigned char keeps bytes from 0x80 up from being sign-extended into the higher bits. The
// bytes 00 00 01 02 give 258.
std::uint64_t be(std::string_view s, std::uint64_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = (v << 8) | static_cast<unsigned char>(s[static_cast<std::size_t>(at) + i]);
    return v;
}

std::unexpected<Mp4Error> fail(std::string detail) {
    return std::unexpected(Mp4Error::table(std::move(detail)));
}

// A full box holding a count at 4 and `count` entries of `width` bytes from 8; `tail` is how many
// bytes the last entry must hold (its fields that are read).
Result<std::uint64_t> counted(std::string_view p, std::string_view name, std::uint64_t width,
                              std::uint64_t tail) {
    const std::string n(name);
    if (p.size() < 4) return fail(n + " header");
    if (p.size() < 8) return fail(n + " count");
    const std::uint64_t count = be(p, 4, 4);
    // A last entry may lack the fields that are not read: two stsc entries need 8 + 12 + 8 = 28
    // bytes, not 32. The test for 0 comes first because count - 1 would wrap.
    if (count > 0 && 8 + (count - 1) * width + tail > p.size()) return fail(n + " entry");
    return count;
}

// The size of each sample, read where it stands.
struct Sizes {
    std::string_view p;
    // A nonzero uniform is the size of all samples and no entries are read; 0 means that each
    // sample has its own entry.
    std::uint64_t uniform = 0, count = 0;
    unsigned bits = 32;  // width of a stored entry
    std::uint32_t at(std::uint64_t i) const {
        if (uniform != 0) return static_cast<std::uint32_t>(uniform);
        if (bits == 32) return static_cast<std::uint32_t>(be(p, 12 + 4 * i, 4));
        if (bits == 16) return static_cast<std::uint32_t>(be(p, 12 + 2 * i, 2));
        if (bits == 8) return static_cast<unsigned char>(p[static_cast<std::size_t>(12 + i)]);
        // Two 4-bit sizes share a byte, the even sample in the high half: 0x5A gives 5 for sample
        // 0 and 10 for sample 1.
        const auto b = static_cast<unsigned char>(p[static_cast<std::size_t>(12 + i / 2)]);
        return i % 2 == 0 ? b >> 4 : b & 15;
    }
};

Result<Sizes> read_sizes(std::string_view p, bool compact) {
    if (p.size() < 4) return fail("stsz header");
    if (p.size() < 8) return fail("stsz uniform");
    if (p.size() < 12) return fail("stsz count");
    Sizes s{p};
    s.count = be(p, 8, 4);
    if (compact) {
        s.bits = static_cast<unsigned char>(p[7]);
        if (s.bits != 4 && s.bits != 8 && s.bits != 16) return fail("stsz entry");
        // Rounded up to whole bytes, so three 4-bit entries need (12 + 7) / 8 = 2 bytes.
        if (12 + (s.count * s.bits + 7) / 8 > p.size()) return fail("stsz entry");
        return s;
    }
    s.uniform = be(p, 4, 4);
    // With a uniform size no stored bytes back the count, so a tiny box can claim billions of
    // samples; the byte limit in read is what bounds the list then.
    if (s.uniform == 0 && 12 + 4 * s.count > p.size()) return fail("stsz entry");
    return s;
}

}  // namespace

// Uses the same charge per sample as read, at least kSampleCost each, so a list made by read never
// costs more than the byte_limit it was given.
std::uint64_t cost(const std::vector<Mp4Sample>& samples) {
    std::uint64_t total = 0;
    for (const Mp4Sample& s : samples) total += std::max<std::uint64_t>(s.size, kSampleCost);
    return total;
}

// cut may be null. It is written only when a list is returned; an error leaves it as it was.
Result<std::vector<Mp4Sample>> read(std::string_view stbl, std::uint64_t byte_limit, bool* cut,
                                    std::uint64_t file_end) {
    bool compact = false;
    auto stsz = boxes::find_child(stbl, "stsz");
    if (!stsz) {
        stsz = boxes::find_child(stbl, "stz2");
        compact = true;
    }
    if (!stsz) return fail("no stsz");
    auto stts = boxes::find_child(stbl, "stts");
    if (!stts) return fail("no stts");
    auto stsc = boxes::find_child(stbl, "stsc");
    if (!stsc) return fail("no stsc");

    auto sizes = read_sizes(*stsz, compact);
    if (!sizes) return std::unexpected(sizes.error());
    const std::uint64_t n = sizes->count;

    std::string_view chunks;
    std::uint64_t chunk_count = 0;
    unsigned chunk_width = 4;
    if (auto stco = boxes::find_child(stbl, "stco")) {
        auto c = counted(*stco, "stco", 4, 4);
        if (!c) return std::unexpected(c.error());
        chunks = *stco, chunk_count = *c;
    } else if (auto co64 = boxes::find_child(stbl, "co64")) {
        auto c = counted(*co64, "co64", 8, 8);
        if (!c) return std::unexpected(c.error());
        chunks = *co64, chunk_count = *c, chunk_width = 8;
    } else {
        return fail("no stco or co64");
    }
    auto runs = counted(*stsc, "stsc", 12, 8);
    if (!runs) return std::unexpected(runs.error());
    auto deltas = counted(*stts, "stts", 8, 8);
    if (!deltas) return std::unexpected(deltas.error());
    // Without an stss table each sample is marked sync; a table with a count of 0 marks none. The
    // optional keeps these two cases apart.
    std::optional<std::uint64_t> syncs;
    std::string_view stss_p;
    if (auto stss = boxes::find_child(stbl, "stss")) {
        auto c = counted(*stss, "stss", 4, 4);
        if (!c) return std::unexpected(c.error());
        syncs = *c, stss_p = *stss;
    }

    // Decode-time deltas, expanded as the samples are listed.
    std::uint64_t delta_entry = 0, delta_left = 0, last_delta = 0, given = 0;
    // Must be called once per listed sample, in order. Entries with a count of 0 are passed over
    // without touching last_delta, and the last delta goes on when the entries run out: (2, 100),
    // (0, 7), (1, 50) gives 100, 100, 50, 50 and so on.
    const auto next_delta = [&]() -> std::uint32_t {
        while (delta_left == 0 && delta_entry < *deltas) {
            delta_left = be(*stts, 8 + 8 * delta_entry, 4);
            last_delta = delta_left ? be(*stts, 12 + 8 * delta_entry, 4) : last_delta;
            ++delta_entry;
        }
        if (delta_left > 0) --delta_left;
        ++given;
        return static_cast<std::uint32_t>(last_delta);
    };

    std::vector<Mp4Sample> out;
    std::uint64_t t = 0, s = 0, bytes = 0, run = 0;
    bool full = false;  // the listed samples hold as many bytes as the file, or the file ends
    for (std::uint64_t c = 1; c <= chunk_count && s < n && !full; ++c) {
        // Chunks are numbered from 1. Those ahead of the first run have no sample count and use up
        // no sample; with no runs at all the list stays empty.
        if (*runs == 0 || be(*stsc, 8, 4) > c) continue;
        while (run + 1 < *runs && be(*stsc, 8 + 12 * (run + 1), 4) <= c) ++run;
        // A run holds until the first chunk of the next one: with (1, 3) and (4, 2), chunks 1 to 3
        // hold 3 samples each and later ones hold 2.
        const std::uint64_t in_chunk = be(*stsc, 12 + 12 * run, 4);
        std::uint64_t o = be(chunks, 8 + chunk_width * (c - 1), chunk_width);
        for (std::uint64_t k = 0; k < in_chunk && s < n; ++k) {
            const std::uint32_t size = sizes->at(s);
            const std::uint64_t cost = std::max<std::uint64_t>(size, kSampleCost);
            // bytes never passes byte_limit, and o is tested before it is subtracted, so neither
            // difference can wrap; o + size could. The first sample that does not fit ends both
            // loops, which keeps out a gapless run from sample 0.
            if (cost > byte_limit - bytes || o > file_end || size > file_end - o) {
                full = true;
                break;
            }
            bytes += cost;
            const std::uint32_t d = next_delta();
            out.push_back({o, t, static_cast<std::uint32_t>(s), size, d, !syncs});
            o += size, t += d, ++s;
        }
    }
    if (cut) *cut = full;
    // Composition offsets: a count and a signed offset per run (version 0 writes them unsigned,
    // but writers put negative values there too). A damaged table leaves them all 0: the pictures
    // still play, only their presentation times are unknown.
    const auto ctts = boxes::find_child(stbl, "ctts");
    if (const auto c = ctts ? counted(*ctts, "ctts", 8, 8) : Result<std::uint64_t>(0); c) {
        // Since out[i] is sample i, runs are applied by position. Counts reaching past a shortened
        // list stop at its end.
        std::size_t at = 0;
        for (std::uint64_t e = 0; e < *c && at < out.size(); ++e) {
            const std::uint64_t count = be(*ctts, 8 + 8 * e, 4);
            // Narrowing to 32 bits before the signed cast makes 0xFFFFFFFE come out as -2.
            const auto offset =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(be(*ctts, 12 + 8 * e, 4)));
            for (std::uint64_t k = 0; k < count && at < out.size(); ++k) out[at++].composition = offset;
        }
    }
    if (syncs)
        for (std::uint64_t i = 0; i < *syncs; ++i) {
            const std::uint64_t k = be(stss_p, 8 + 4 * i, 4);
            // The table numbers samples from 1, so 1 marks out[0]; 0 and numbers beyond the list
            // are ignored.
            if (k >= 1 && k <= out.size()) out[static_cast<std::size_t>(k - 1)].sync = true;
        }
    return out;
}

}  // namespace brimo_mp4::sample_table

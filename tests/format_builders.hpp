/*
 * Lays formats out field by field in a zero-filled Bytes buffer or plain string and returns the
 * image as a std::string, which TempDir::write can store and for_each_damaged can corrupt.
 * deflate_raw feeds make_zip, and make_segment wraps a name table and sample members in such a
 * zip. pds_layout fixes the offsets that make_pds writes to, so callers can ask for them first.
 * deflate_zeros makes large streams cheaply, and zip_of_deflated can wrap its raw form. Several
 * specs let a caller declare a count or size that differs from the bytes written. Fields are
 * copied in host byte order, so a little-endian host is assumed.
 */
#pragma once
// Byte builders for the log-format tests: zip archives, MoTeC, WinTAX and PDS files written
// field by field, independent of the readers.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace fmtb {

// A growable byte buffer written at explicit offsets.
struct Bytes {
    std::string b;
    explicit Bytes(std::size_t n = 0) : b(n, '\0') {}
    void ensure(std::size_t end) {
        // The buffer only grows: gaps between writes read as zero, and a write below the end
        // leaves the size alone.
        if (b.size() < end) b.resize(end, '\0');
    }
    template <class T>
    Bytes& put(std::size_t off, T v) {
        // T must be trivially copyable. memcpy allows unaligned offsets, which the record tables
        // need once a variable-length tail has shifted them.
        ensure(off + sizeof v);
        std::memcpy(b.data() + off, &v, sizeof v);
        return *this;
    }
    Bytes& u8(std::size_t off, std::uint8_t v) { return put(off, v); }
    Bytes& u16(std::size_t off, std::uint16_t v) { return put(off, v); }
    Bytes& u32(std::size_t off, std::uint32_t v) { return put(off, v); }
    Bytes& u64(std::size_t off, std::uint64_t v) { return put(off, v); }
    Bytes& i16(std::size_t off, std::int16_t v) { return put(off, v); }
    // Swaps the bytes and stores the result little-endian: 0x0002 becomes 0x0200, which lands in
    // the buffer as 00 02.
    Bytes& be16(std::size_t off, std::uint16_t v) {
        return u16(off, static_cast<std::uint16_t>((v >> 8) | (v << 8)));
    }
    Bytes& be32(std::size_t off, std::uint32_t v) { return u32(off, __builtin_bswap32(v)); }
    // Adds no terminator and cuts nothing, so callers trim text that must stay inside a fixed
    // field.
    Bytes& str(std::size_t off, std::string_view s) {
        ensure(off + s.size());
        std::memcpy(b.data() + off, s.data(), s.size());
        return *this;
    }
    // Writes at the current end, not at an offset, so it belongs after the writes that set the
    // buffer's length.
    Bytes& append(std::string_view s) {
        b.append(s);
        return *this;
    }
    std::size_t size() const { return b.size(); }
};

// `data` deflated with zlib's window bits: -15 raw, 15 zlib, 15 + 16 gzip.
inline std::string deflate_stream(std::string_view data, int level, int window_bits) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound covers the worst case, which lets the single Z_FINISH call below end the stream
    // without a loop.
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Raw deflate (no zlib header) of `data`.
inline std::string deflate_raw(std::string_view data, int level = 6) {
    return deflate_stream(data, level, -15);
}

// A gzip member holding `data`.
inline std::string gzip(std::string_view data) {
    return deflate_stream(data, 9, 15 + 16);
}

// make_segment fills this by position as name, data, method, so the order of the first three
// fields matters.
struct ZipMember {
    std::string name;
    std::string data;          // uncompressed
    std::uint16_t method = 0;  // 0 stored, 8 deflated; other values are written as stored bytes
    // Number of filler bytes between the name and the data in the local header. It is independent
    // of central_extra, so the data position follows from the local header alone: a 5-byte name
    // and 4 extra bytes put the data 30 + 5 + 4 = 39 bytes after the header's start.
    std::uint16_t local_extra = 0;
    std::uint16_t central_extra = 0;
    // Affects the central directory only; the local header or descriptor keeps the real size.
    std::int64_t declared_size = -1;  // uncompressed size written in the directory (-1: the real one)
    bool descriptor =
        false;  // sizes after the data, in a descriptor with its signature, as a stream writes them
};

// A zip archive laid out as local headers, data, central directory, end record and comment.
inline std::string make_zip(const std::vector<ZipMember>& members, std::string_view comment = {},
                            int announced = -1) {
    std::string out;
    std::string central;
    for (const ZipMember& m : members) {
        // Only method 8 compresses. Another method number is recorded in the headers while the
        // data goes in unchanged, so both sizes are then equal.
        const std::string payload = m.method == 8 ? deflate_raw(m.data) : m.data;
        const auto offset = static_cast<std::uint32_t>(out.size());
        Bytes local(30);
        // Bit 3 of the flags tells a reader that the sizes follow the data.
        const std::uint16_t flags = m.descriptor ? 8 : 0;
        local.u32(0, 0x04034B50).u16(4, 20).u16(6, flags).u16(8, m.method);
        // With a descriptor, both sizes stay zero here, and a reader has to take them from the
        // central directory or from the descriptor.
        if (!m.descriptor)
            local.u32(18, static_cast<std::uint32_t>(payload.size()))
                .u32(22, static_cast<std::uint32_t>(m.data.size()));
        local.u16(26, static_cast<std::uint16_t>(m.name.size())).u16(28, m.local_extra);
        out += local.b + m.name + std::string(m.local_extra, 'x') + payload;
        if (m.descriptor) {
            // Signature at 0, CRC at 4 left zero, packed size at 8, unpacked size at 12.
            Bytes d(16);
            d.u32(0, 0x08074B50).u32(8, static_cast<std::uint32_t>(payload.size()));
            d.u32(12, static_cast<std::uint32_t>(m.data.size()));
            out += d.b;
        }
        Bytes c(46);
        const auto usize = m.declared_size >= 0 ? static_cast<std::uint32_t>(m.declared_size)
                                                : static_cast<std::uint32_t>(m.data.size());
        c.u32(0, 0x02014B50).u16(4, 20).u16(6, 20).u16(8, flags).u16(10, m.method);
        c.u32(20, static_cast<std::uint32_t>(payload.size())).u32(24, usize);
        // The offset was taken before the local header was appended, so it points at that header's
        // signature, not at the data.
        c.u16(28, static_cast<std::uint16_t>(m.name.size())).u16(30, m.central_extra).u32(42, offset);
        central += c.b + m.name + std::string(m.central_extra, 'y');
    }
    // Must be read before the directory is appended, as it marks where the directory starts.
    const auto cd_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    Bytes e(22);
    // Replaces both entry counts in the end record, while the directory still lists the real
    // members. The cast keeps 16 bits, so 65537 would be written as 1.
    const auto total =
        static_cast<std::uint16_t>(announced >= 0 ? announced : static_cast<int>(members.size()));
    e.u32(0, 0x06054B50).u16(8, total).u16(10, total).u32(12, static_cast<std::uint32_t>(central.size()));
    e.u32(16, cd_offset).u16(20, static_cast<std::uint16_t>(comment.size()));
    out += e.b;
    out += comment;
    return out;
}

// ---- MoTeC ------------------------------------------------------------------------------------

struct LdChannel {
    std::string name;
    std::string unit;
    std::vector<std::int32_t> raw;  // written as i16, i32 or f32 by size/type
    // Fill this only with type 3, or with public_type 7 in the public layout. Otherwise the sample
    // count comes from raw while the loop in make_ld still reads from here. Such a channel also
    // needs size 4, because the next channel's data starts size bytes per sample further on.
    std::vector<float> floats;      // used when type is float
    std::uint16_t size = 2;
    std::uint8_t type = 1;  // byte 101 (our layout)
    std::uint16_t rate = 10;
    std::int16_t shift = 0, mul = 1, scale = 1, decimals = 0;
    bool public_layout = false;     // type code at 18, short name at 64, unit at 72
    std::uint16_t public_type = 0;  // the u16 at 18 in the public layout
    std::string short_name;         // public layout
    std::string tail_after;         // bytes written right after the record (long names)
};

struct LdFile {
    std::vector<LdChannel> channels;
    // Written to the header as given; it is not derived from channels, so a test that wants a
    // matching count must set it.
    std::uint16_t declared = 0;
    std::string date, time;
    std::string driver, car, track, run;
};

inline std::string make_ld(const LdFile& f) {
    // Records start here, so the header text must end before it: run, at 1508, has 492 bytes.
    constexpr std::size_t first = 2000;
    Bytes b(first);
    b.u32(0, 64).u16(86, f.declared);
    // These strings are not cut. The writes go in ascending order, so a date over 32 bytes loses
    // its end to time at 126.
    b.str(94, f.date).str(126, f.time).str(158, f.driver).str(222, f.car).str(350, f.track).str(1508, f.run);
    // Records (each followed by its tail), then the data area.
    std::vector<std::size_t> offsets;
    // Offsets are settled in a first pass because each record links forward to the next. With two
    // channels and a 10-byte tail on the first, the records lie at 2000 and 2134 and the data
    // starts at 2258.
    std::size_t pos = first;
    for (const LdChannel& c : f.channels) {
        offsets.push_back(pos);
        pos += 124 + c.tail_after.size();
    }
    const std::size_t data_area = pos;
    std::size_t data = data_area;
    for (std::size_t i = 0; i < f.channels.size(); ++i) {
        const LdChannel& c = f.channels[i];
        const std::size_t r = offsets[i];
        const std::size_t n =
            c.type == 3 || (c.public_layout && c.public_type == 7) ? c.floats.size() : c.raw.size();
        // The records form a doubly linked list, with 0 ending it in both directions.
        b.u32(r + 0, i == 0 ? 0 : static_cast<std::uint32_t>(offsets[i - 1]));
        b.u32(r + 4, i + 1 < f.channels.size() ? static_cast<std::uint32_t>(offsets[i + 1]) : 0);
        b.u32(r + 8, static_cast<std::uint32_t>(data)).u32(r + 12, static_cast<std::uint32_t>(n));
        b.u16(r + 20, c.size)
            .u16(r + 22, c.rate)
            .i16(r + 24, c.shift)
            .i16(r + 26, c.mul)
            .i16(r + 28, c.scale);
        // The cut at 32 bytes keeps the name clear of offset 64, where the unit or short name
        // begins. A name that fills the field has no terminator.
        b.i16(r + 30, c.decimals).str(r + 32, c.name.substr(0, 32));
        // The two layouts share the offsets up to 64 apart from the type code. The public one
        // leaves byte 101 zero, and the other leaves the u16 at 18 zero.
        if (c.public_layout) {
            b.u16(r + 18, c.public_type)
                .str(r + 64, c.short_name.substr(0, 8))
                .str(r + 72, c.unit.substr(0, 12));
        } else {
            b.str(r + 64, c.unit.substr(0, 16)).u8(r + 101, c.type);
        }
        b.str(r + 124, c.tail_after);
        for (std::size_t k = 0; k < n; ++k) {
            // Floats win over raw whenever there are any; otherwise size 2 narrows each value to
            // 16 bits and another size writes 32.
            if (!c.floats.empty())
                b.put(data + 4 * k, c.floats[k]);
            else if (c.size == 2)
                b.i16(data + 2 * k, static_cast<std::int16_t>(c.raw[k]));
            else
                b.put(data + 4 * k, c.raw[k]);
        }
        data += n * c.size;
    }
    // Without channels this still points at 2000, which is then also the data area and the end of
    // the file.
    b.u32(8, static_cast<std::uint32_t>(f.channels.empty() ? first : offsets[0]));
    b.u32(12, static_cast<std::uint32_t>(data_area));
    b.ensure(data);
    return b.b;
}

// ---- WinTAX -----------------------------------------------------------------------------------

struct SarChannel {
    std::string name;
    std::vector<double> samples;
};

// Samples only, 8 bytes each, with no header or count: the length of the member gives the number
// of samples.
inline std::string sar_bytes(const std::vector<double>& v) {
    std::string s(v.size() * 8, '\0');
    std::memcpy(s.data(), v.data(), s.size());
    return s;
}

inline std::string make_dltable(const std::vector<std::string>& names) {
    // An 8-byte header, then two directory entries of 12 bytes each, so the names start at 32.
    const std::size_t sec_off = 8 + 12 * 2;
    Bytes b(sec_off + 24 * names.size());
    b.be16(2, 2);
    b.be32(8, 0).be32(12, 8).be16(16, 1);  // an unrelated section first
    // Each entry holds a length, an offset and a 16-bit id. For three names this one says 72 bytes
    // at 32 with id 4.
    b.be32(20, static_cast<std::uint32_t>(24 * names.size()))
        .be32(24, static_cast<std::uint32_t>(sec_off))
        .be16(28, 4);
    // Each name has a 24-byte slot and is cut to 16, so at least 8 zero bytes follow it.
    for (std::size_t i = 0; i < names.size(); ++i) b.str(sec_off + 24 * i, names[i].substr(0, 16));
    // The total length goes in last, when the size is final: 32 + 72 = 104 for three names.
    b.be32(4, static_cast<std::uint32_t>(b.size()));
    return b.b;
}

// A segment archive (form 1 when `counters` holds the index.seu frame counters).
inline std::string make_segment(const std::vector<SarChannel>& chans,
                                std::optional<std::pair<std::uint32_t, std::uint32_t>> counters,
                                std::uint16_t method = 0) {
    std::vector<ZipMember> m;
    if (counters) {
        Bytes seu(12);
        seu.u32(4, counters->first).u32(8, counters->second);
        m.push_back({"index.seu", seu.b});
    }
    std::vector<std::string> names;
    for (const auto& c : chans) names.push_back(c.name);
    m.push_back({"dltable.t04", make_dltable(names)});
    // The method applies to the sample members only; the index and name table are always stored.
    // The member keeps the full channel name, so one longer than 16 bytes no longer equals its
    // entry in the table.
    for (const auto& c : chans) m.push_back({c.name + ".sar", sar_bytes(c.samples), method});
    return make_zip(m);
}

struct LapSpec {
    std::string path;  // e.g. "Lap_1\\cableData.ztx"
    std::vector<std::pair<std::string, std::string>> fields;
};

// Text is inserted without escaping, so a path or value containing & or < must already be written
// as an entity for the XML to be well formed.
inline std::string run_lap_header(const std::vector<LapSpec>& laps) {
    std::string x = "<?xml version=\"1.0\"?>\n<RunLapHeader>\n";
    for (const auto& l : laps) {
        x += "<Lap>\n  <Path>" + l.path + "</Path>\n";
        for (const auto& [k, v] : l.fields)
            x += "  <Field><Name>" + k + "</Name>\n    <Data type=\"x\">" + v + "</Data></Field>\n";
        x += "</Lap>\n";
    }
    return x + "</RunLapHeader>\n";
}

inline std::vector<double> ramp(std::size_t n, double start = 0.0) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = start + static_cast<double>(i);
    return v;
}

// ---- PDS --------------------------------------------------------------------------------------

struct PdsNameSpec {
    std::u16string name, qualifier;
    std::uint8_t type_code = 0;  // 1..6, 0 unknown
};
struct PdsBlockSpec {
    std::uint64_t start = 0;
    // Counts units of 100 ns.
    std::uint32_t period = 100000;  // 10 ms
    std::uint32_t count = 0;
    // Written as given, so the caller works it out, for example from tail_off in pds_layout plus a
    // position in tail.
    std::uint32_t data = 0;  // offset of the data
    std::uint32_t id = 0;
};

struct PdsFile {
    std::uint16_t year = 2024, month = 5, day = 1, hour = 10, minute = 20, second = 30, ms = 0;
    std::vector<PdsNameSpec> names;
    std::vector<PdsBlockSpec> blocks;
    // UINT64_MAX is the marker for the default, so that count itself cannot be declared.
    std::uint64_t names_declared = UINT64_MAX;  // default: names.size()
    // Switching one off drops only its directory slot; the table's bytes stay in the file and no
    // offset moves.
    bool with_names = true, with_index = true;
    std::string tail;  // appended after the tables (sample data, XML)
};

struct PdsLayout {
    std::size_t names_off, index_off, tail_off;
};

// Set the names before calling this, since they shift the index and the tail. Two names give
// names_off 8336, index_off 8336 + 608 = 8944 and tail_off 8944 + 2048 + 8 = 11000. Up to 32
// blocks can be added afterwards without moving the tail; a 33rd moves it by 64.
inline PdsLayout pds_layout(const PdsFile& f) {
    const std::size_t names_off = 144 + 256 * 32;
    const std::size_t index_off = names_off + 304 * f.names.size();
    // Room for 32 index entries, so that data offsets can be computed before the blocks are listed.
    return {names_off, index_off, index_off + 64 * std::max<std::size_t>(f.blocks.size(), 32) + 8};
}

inline std::string make_pds(const PdsFile& f) {
    const PdsLayout L = pds_layout(f);
    Bytes b(L.tail_off);
    b.u32(0, 1)
        .u16(24, f.year)
        .u16(26, f.month)
        .u16(30, f.day)
        .u16(32, f.hour)
        .u16(34, f.minute)
        .u16(36, f.second)
        .u16(38, f.ms);
    // Slots are handed out in order, so the index takes the first one when the names are left out.
    std::size_t slot = 0;
    if (f.with_names) {
        const std::size_t s = 144 + 32 * slot++;
        b.u32(s, 1)
            .u32(s + 4, 3)
            .u64(s + 8, f.names_declared == UINT64_MAX ? f.names.size() : f.names_declared)
            .u64(s + 16, L.names_off);
    }
    if (f.with_index) {
        const std::size_t s = 144 + 32 * slot++;
        b.u32(s, 1).u32(s + 4, 1).u64(s + 8, f.blocks.size()).u64(s + 16, L.index_off);
    }
    for (std::size_t i = 0; i < f.names.size(); ++i) {
        const std::size_t e = L.names_off + 304 * i;
        const auto& n = f.names[i];
        // Stops at 80 units, which end at 168, before the qualifier at 176.
        for (std::size_t k = 0; k < n.name.size() && k < 80; ++k) b.u16(e + 8 + 2 * k, n.name[k]);
        for (std::size_t k = 0; k < n.qualifier.size() && k < 60; ++k) b.u16(e + 176 + 2 * k, n.qualifier[k]);
        b.u8(e + 208, n.type_code);
    }
    for (std::size_t j = 0; j < f.blocks.size(); ++j) {
        const std::size_t B = L.index_off + 64 * j;
        const auto& k = f.blocks[j];
        // The fields span 16 to 72 from B although the stride is 64, so the id lies 4 bytes into
        // the next stride. The last block's id needs the 8 extra bytes in pds_layout.
        b.u64(B + 16, k.start)
            .u32(B + 24, k.period)
            .u32(B + 28, k.count)
            .u32(B + 56, k.data)
            .u32(B + 68, k.id);
    }
    // No write above goes past tail_off, so the buffer still has that length and the tail lands
    // where pds_layout said.
    b.append(f.tail);
    return b.b;
}

// ---- compressed streams of any size --------------------------------------------------------------

// A valid zlib stream (raw deflate when `raw`) of `prefix` followed by `zeros` zero bytes, built
// without deflating them all: a fully flushed block of 1 MiB of zeros is repeated as it stands.
inline std::string deflate_zeros(std::string_view prefix, std::uint64_t zeros, bool raw = false) {
    constexpr std::size_t kChunk = 1 << 20;
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, raw ? -15 : 15, 9, Z_DEFAULT_STRATEGY);
    // The calls share one stream and must run in stream order. Each returns just its own output,
    // measured from avail_out, because total_out would count the earlier calls too.
    auto run = [&](std::string_view in, int flush) {
        std::string out(deflateBound(&z, in.size()) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    const std::string zero_chunk(kChunk, '\0');
    // A full flush ends on a byte boundary and forgets the history, so the block after it refers
    // to nothing before itself and can be repeated.
    std::string out = run(prefix, Z_FULL_FLUSH);
    uLong adler = adler32(1, reinterpret_cast<const Bytef*>(prefix.data()), static_cast<uInt>(prefix.size()));
    const uLong chunk_adler = adler32(1, reinterpret_cast<const Bytef*>(zero_chunk.data()), kChunk);
    const std::uint64_t whole = zeros / kChunk;
    if (whole > 0) {
        // Compressed once, then copied: 3 MiB + 5 zeros give three copies of this block and a rest
        // of 5 bytes.
        const std::string block = run(zero_chunk, Z_FULL_FLUSH);
        out.reserve(out.size() + block.size() * whole + 4096);
        for (std::uint64_t i = 0; i < whole; ++i) {
            out += block;
            // Joins the checksums from their values and the second part's length, so the zeros
            // need not be read again.
            adler = adler32_combine(adler, chunk_adler, kChunk);
        }
    }
    const std::string rest(static_cast<std::size_t>(zeros % kChunk), '\0');
    std::string tail = run(rest, Z_FINISH);
    deflateEnd(&z);
    adler = adler32_combine(
        adler, adler32(1, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(rest.size())),
        static_cast<z_off_t>(rest.size()));
    if (!raw) {
        // The compressor saw at most one chunk of the zeros, so its 4-byte Adler-32 is replaced by
        // the combined one, most significant byte first. A raw stream has no trailer to replace.
        tail.resize(tail.size() - 4);  // zlib's trailer covers only what it saw
        for (int k = 3; k >= 0; --k) tail.push_back(static_cast<char>((adler >> (8 * k)) & 0xFF));
    }
    return out + tail;
}

// A zip of one deflated member whose compressed bytes are given, with the sizes it declares.
inline std::string zip_of_deflated(const std::string& name, std::string_view deflated, std::uint32_t size) {
    Bytes local(30);
    local.u32(0, 0x04034B50).u16(4, 20).u16(8, 8);
    local.u32(18, static_cast<std::uint32_t>(deflated.size())).u32(22, size);
    local.u16(26, static_cast<std::uint16_t>(name.size()));
    std::string out = local.b + name + std::string(deflated);
    Bytes central(46);
    central.u32(0, 0x02014B50).u16(4, 20).u16(6, 20).u16(10, 8);
    central.u32(20, static_cast<std::uint32_t>(deflated.size())).u32(24, size);
    central.u16(28, static_cast<std::uint16_t>(name.size())).u32(42, 0);
    const std::size_t cd_off = out.size();
    out += central.b + name;
    Bytes end(22);
    end.u32(0, 0x06054B50).u16(8, 1).u16(10, 1);
    end.u32(12, static_cast<std::uint32_t>(out.size() - cd_off)).u32(16, static_cast<std::uint32_t>(cd_off));
    return out + end.b;
}

// ---- MAT --------------------------------------------------------------------------------------

// The 128-byte header of a little-endian level-5 MAT file.
inline std::string mat_header() {
    std::string h(128, ' ');
    // Read as a little-endian 16-bit number, these two bytes give the characters MI, which mark
    // the byte order.
    h[126] = 'I';
    h[127] = 'M';
    return h;
}

// The start of a miMATRIX element of class double, `rows` × `cols`, named `name` (at most 4
// bytes), up to the tag of its real part of `type` and `real_bytes` bytes (which follow).
inline std::string mat_matrix_head(std::uint32_t rows, std::uint32_t cols, std::string_view name,
                                   std::uint32_t type, std::uint32_t real_bytes) {
    Bytes m(48);
    // The length leaves out the element's own 8-byte tag: 16 for flags, 16 for dimensions, 8 for
    // the name and 8 for the real part's tag make 48, plus the data rounded up to 8. With 12 data
    // bytes it is 48 + 16 = 64, so the caller must append 4 bytes of padding.
    m.u32(0, 14).u32(4, 48 + ((real_bytes + 7) & ~7u));
    m.u32(8, 6).u32(12, 8).u8(16, 6);
    m.u32(24, 5).u32(28, 8).u32(32, rows).u32(36, cols);
    // The small element form packs the length into the upper half and the type into the lower,
    // with the text in the next 4 bytes: a 3-letter name gives 0x00030001. A longer name would be
    // cut while its full length is still recorded.
    m.u32(40, static_cast<std::uint32_t>(name.size() << 16 | 1)).str(44, name.substr(0, 4));
    Bytes r(8);
    r.u32(0, type).u32(4, real_bytes);
    return m.b + r.b;
}

// ---- files and corruption ---------------------------------------------------------------------

// A fresh folder under the system's temporary folder, removed with the object.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // One generator serves all objects in the process, so successive folders get different
        // random numbers.
        static std::mt19937_64 rng(std::random_device{}());
        path = std::filesystem::temp_directory_path() / ("velkor_fmt_" + std::to_string(rng()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string write(const std::string& name, std::string_view bytes) const {
        const auto p = path / name;
        // Lets name contain subfolders.
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the bytes are flushed
        // before the path is returned.
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
};

// Truncations, bit flips and random bytes derived from `seed_file`, each handed to `f`.
template <class F>
void for_each_damaged(const std::string& seed_file, unsigned seed, int rounds, F&& f) {
    // The output of mt19937 is fixed by the standard, so the same seed and file repeat the same
    // inputs.
    std::mt19937 rng(seed);
    const std::size_t n = seed_file.size();
    // Gives about 97 evenly spaced cuts on a large file and one per byte on a small one: 1000
    // bytes step by 10, from 0 to 990. The full length is not among them.
    for (std::size_t cut = 0; cut < n; cut += std::max<std::size_t>(1, n / 97)) f(seed_file.substr(0, cut));
    for (int r = 0; r < rounds; ++r) {
        std::string s = seed_file;
        const int flips = 1 + static_cast<int>(rng() % 8);
        // The same bit can be drawn twice and flip back, so f must also accept an undamaged file.
        // An empty seed skips the flips, which avoids a modulo by zero.
        for (int k = 0; k < flips && !s.empty(); ++k)
            s[rng() % s.size()] ^= static_cast<char>(1u << (rng() % 8));
        f(s);
        // Between 0 and 4095 bytes, so f can also receive an empty string here.
        std::string junk(rng() % 4096, '\0');
        for (char& c : junk) c = static_cast<char>(rng());
        f(junk);
    }
}

}  // namespace fmtb

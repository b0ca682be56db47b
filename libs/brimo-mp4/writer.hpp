#pragma once
// Writing MP4 boxes: big-endian fields appended to a byte buffer, and boxes whose size is
// filled in once their payload is written.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace brimo_mp4::write {

using Bytes = std::vector<std::uint8_t>;

inline void u8(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
}
inline void u16(Bytes& b, std::uint32_t v) {
    u8(b, v >> 8), u8(b, v);
}
inline void u32(Bytes& b, std::uint32_t v) {
    u16(b, v >> 16), u16(b, v);
}
inline void u64(Bytes& b, std::uint64_t v) {
    u32(b, static_cast<std::uint32_t>(v >> 32)), u32(b, static_cast<std::uint32_t>(v));
}
inline void type(Bytes& b, const char* t) {
    b.insert(b.end(), t, t + 4);
}
inline void zeros(Bytes& b, std::size_t n) {
    b.insert(b.end(), n, 0);
}
// A box: size, type, then the payload `fill` appends.
template <class Fill>
void box(Bytes& b, const char* t, Fill fill) {
    const std::size_t at = b.size();
    u32(b, 0);
    type(b, t);
    fill(b);
    const auto size = static_cast<std::uint32_t>(b.size() - at);
    for (int k = 0; k < 4; ++k)
        b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(size >> (24 - 8 * k));
}
// A full box: version 0 and the 24-bit flags before the payload.
template <class Fill>
void full_box(Bytes& b, const char* t, std::uint32_t flags, Fill fill) {
    box(b, t, [&](Bytes& x) {
        u32(x, flags & 0xFFFFFF);
        fill(x);
    });
}
// The identity transformation of a movie or track header.
inline void matrix(Bytes& b) {
    for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) u32(b, v);
}
// 'stts' runs: (count, delta) for each run of equal durations.
template <class Durations>
void stts(Bytes& b, const Durations& durations) {
    full_box(b, "stts", 0, [&](Bytes& x) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
        for (std::uint32_t d : durations)
            if (!runs.empty() && runs.back().second == d)
                ++runs.back().first;
            else
                runs.push_back({1, d});
        u32(x, static_cast<std::uint32_t>(runs.size()));
        for (auto [n, d] : runs) u32(x, n), u32(x, d);
    });
}

// One-track movie headers, times 0, 32-bit durations.
inline void mvhd(Bytes& b, std::uint32_t timescale, std::uint32_t duration) {
    full_box(b, "mvhd", 0, [&](Bytes& x) {
        u32(x, 0), u32(x, 0);  // creation, modification
        u32(x, timescale);
        u32(x, duration);
        u32(x, 0x00010000);  // rate 1.0
        u16(x, 0x0100);      // volume 1.0
        zeros(x, 10);
        matrix(x);
        zeros(x, 24);
        u32(x, 2);  // next track
    });
}
// Track 1, enabled and in the movie; width and height in whole pixels.
inline void tkhd(Bytes& b, std::uint32_t duration, std::uint32_t width, std::uint32_t height) {
    full_box(b, "tkhd", 3, [&](Bytes& x) {
        u32(x, 0), u32(x, 0);
        u32(x, 1);
        u32(x, 0);
        u32(x, duration);
        zeros(x, 8);
        u16(x, 0), u16(x, 0);  // layer, group
        u16(x, 0);             // volume
        u16(x, 0);
        matrix(x);
        u32(x, (width & 0xFFFF) << 16);
        u32(x, (height & 0xFFFF) << 16);
    });
}
inline void mdhd(Bytes& b, std::uint32_t timescale, std::uint32_t duration) {
    full_box(b, "mdhd", 0, [&](Bytes& x) {
        u32(x, 0), u32(x, 0);
        u32(x, timescale);
        u32(x, duration);
        u16(x, 0x55C4);  // "und"
        u16(x, 0);
    });
}
// The handler with its name, ended by one zero byte.
inline void hdlr(Bytes& b, const char* handler, const char* name) {
    full_box(b, "hdlr", 0, [&](Bytes& x) {
        u32(x, 0);
        type(x, handler);
        zeros(x, 12);
        for (const char* c = name; *c; ++c) u8(x, static_cast<unsigned char>(*c));
        u8(x, 0);
    });
}
// The data held in this file.
inline void dinf(Bytes& b) {
    box(b, "dinf", [](Bytes& d) {
        full_box(d, "dref", 0, [](Bytes& x) {
            u32(x, 1);
            full_box(x, "url ", 1, [](Bytes&) {});
        });
    });
}

}  // namespace brimo_mp4::write

#pragma once
// Hand-made hostile files that once hung the program or took gigabytes: shared by the readers'
// tests and the real window's.
#include <cstddef>
#include <cstdint>
#include <string>

#include "camera_fixtures.hpp"

namespace hostile {

// A VBOX log of `columns` columns all named "a", each filled in `rows` rows.
inline std::string vbox_same_names(std::size_t columns, std::size_t rows) {
    std::string names, row;
    for (std::size_t i = 0; i < columns; ++i) names += "a ", row += "1 ";
    std::string s = "[column names]\n" + names + "\n[data]\n";
    for (std::size_t r = 0; r < rows; ++r) s += row + "\n";
    return s;
}

// A VBOX log of 32 columns whose rows, `bytes` in all, hold one cell each.
inline std::string vbox_short_rows(std::size_t bytes) {
    std::string s = "[column names]\n";
    for (int i = 0; i < 32; ++i) s += "c" + std::to_string(i) + " ";
    s += "\n[data]\n";
    s.reserve(bytes);
    while (s.size() + 2 <= bytes) s += "1\n";
    return s;
}

// A movie of `tracks` telemetry tracks, each listing 4 G samples of one byte in one chunk.
inline std::string mp4_many_tracks(std::uint32_t tracks) {
    using namespace camfx;
    std::string traks;
    for (std::uint32_t id = 1; id <= tracks; ++id) {
        const std::uint32_t n = 0xFFFFFFFFu;
        const std::string stbl =
            box("stbl",
                full("stsd", 0, u32(1) + box("gpmd", std::string(6, '\0') + u16(1) + std::string(8, '\0'))) +
                    full("stts", 0, u32(1) + u32(n) + u32(1)) +
                    full("stsc", 0, u32(1) + u32(1) + u32(n) + u32(1)) + full("stsz", 0, u32(1) + u32(n)) +
                    full("stco", 0, u32(1) + u32(16)));
        traks += box(
            "trak", tkhd(id) + box("mdia", mdhd(1000, 1000) + hdlr("meta", "GoPro MET") + box("minf", stbl)));
    }
    const std::string ftyp = box("ftyp", "mp41" + u32(0) + "mp41");
    return ftyp + box("mdat", std::string(64, '\0')) + box("moov", mvhd(3786912000u, 1000, 1000) + traks);
}

// A camera file whose telemetry samples hold nothing but compressed DISP payloads, each
// inflating about 1 000 times, `bytes` in all.
inline std::string gopro_disp_bombs(std::size_t bytes) {
    using namespace camfx;
    // 255 8-bit channels of 5 100 samples each: the first sample, then for each channel its
    // quantiser and the end code (1110001111000101) in a word of its own.
    std::string payload = "B" + u8(255) + u16(5100) + std::string(255, '\x07');
    for (int c = 0; c < 255; ++c) payload += (payload.size() % 2 ? u8(1) : u8(1) + u8(0)) + u16(0xE3C5);
    const std::string disp = klv("DISP", '#', 1, payload.size(), payload);
    std::string strm;
    while (strm.size() + disp.size() + 8 < 60000) strm += disp;
    const std::string sample = nest("DEVC", nest("STRM", strm));
    TrackSamples track{TrackSpec{}, {}, 1001};
    for (std::size_t at = 0; at < bytes; at += sample.size()) track.samples.push_back(sample);
    return movie({track});
}

// A logger CSV whose header names `columns` channels and no row follows.
inline std::string csv_wide_header(std::size_t columns) {
    std::string s = "time";
    s.reserve(2 * columns + 8);
    for (std::size_t i = 0; i < columns; ++i) s += ",a";
    return s + "\n2024-05-01 10:00:00" + std::string(",1") + "\n";
}

}  // namespace hostile

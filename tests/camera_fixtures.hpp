/*
 * Composes camera files in memory as byte strings, from the inside out: numbers become big-endian
 * bytes, these are wrapped as GPMF entries or MP4 boxes, and whole samples are laid into a movie.
 * Each wrapper writes the length of its payload in front, so a payload must be complete before it
 * is wrapped. A one-second GPMF payload becomes one sample of a track, and movie() then works out
 * the sample tables from where it lays the samples. The functions share no state and return their
 * bytes, which write() puts on disk.
 */
#pragma once
// Writers of camera-shaped files for the tests: MP4 boxes and sample tables, GPMF KLV entries
// (GPS5, GPS9, ACCL, GYRO, compressed payloads, text keys) and VBOX logs, written field by field
// independently of the readers.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace camfx {

// Fills from the last byte backwards, so the most significant byte comes first: be(258, 2) gives
// 01 02. Bits above n bytes are dropped without notice, so the caller has to choose a width that
// holds the value.
inline std::string be(std::uint64_t v, int n) {
    std::string s(static_cast<std::size_t>(n), '\0');
    for (int i = n - 1; i >= 0; --i, v >>= 8) s[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
    return s;
}
inline std::string u8(std::uint64_t v) {
    return be(v, 1);
}
inline std::string u16(std::uint64_t v) {
    return be(v, 2);
}
inline std::string u32(std::uint64_t v) {
    return be(v, 4);
}
inline std::string u64(std::uint64_t v) {
    return be(v, 8);
}
// Goes through a signed 32-bit value to get two's complement, so -1 becomes FF FF FF FF. The
// largest use here fits: a longitude of 180 degrees times 1e7 is 1.8e9, below 2^31.
inline std::string i32(std::int64_t v) {
    return be(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)), 4);
}
// Copies the bit pattern and does not convert the number, so 1.0f becomes 3F 80 00 00.
inline std::string f32(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u32(u);
}

// --- MP4 ---------------------------------------------------------------------------------------

inline std::string box(std::string_view type, std::string_view payload) {
    return u32(8 + payload.size()) + std::string(type) + std::string(payload);
}
// The long form of a box: a size field of 1 says that the real size follows the type as 64 bits.
// The header is then 16 bytes, also for a small payload.
inline std::string box64(std::string_view type, std::string_view payload) {
    return u32(1) + std::string(type) + u64(16 + payload.size()) + std::string(payload);
}
// A box with a version byte and three flag bytes, all flags zero, ahead of its payload. These four
// bytes count as payload for the size, so the header comes to 12 bytes.
inline std::string full(std::string_view type, std::uint8_t version, std::string_view payload) {
    return box(type, u8(version) + std::string(3, '\0') + std::string(payload));
}
inline std::string cat(std::initializer_list<std::string> parts) {
    std::string s;
    for (const auto& p : parts) s += p;
    return s;
}

// mvhd version 0: creation (Mac seconds), timescale, duration.
inline std::string mvhd(std::uint32_t created, std::uint32_t timescale, std::uint32_t duration) {
    // The creation time is written a second time as the modification time. The 80 zero bytes stand
    // in for the remaining fields and bring the box to its standard 108 bytes.
    return full("mvhd", 0,
                u32(created) + u32(created) + u32(timescale) + u32(duration) + std::string(80, '\0'));
}
// The zeros cover the duration and the picture size too, so the size of a video track is found
// only in its sample entry.
inline std::string tkhd(std::uint32_t id) {
    return full("tkhd", 0, u32(0) + u32(0) + u32(id) + std::string(68, '\0'));
}
inline std::string mdhd(std::uint32_t timescale, std::uint32_t duration) {
    return full("mdhd", 0, u32(0) + u32(0) + u32(timescale) + u32(duration) + u32(0));
}
// The handler type stands after the version, flags and one reserved word, and the name ends with a
// zero byte.
inline std::string hdlr(std::string_view type, std::string_view name) {
    return full("hdlr", 0, u32(0) + std::string(type) + std::string(12, '\0') + std::string(name) + '\0');
}

// Describes one track for trak() and stbl(). The defaults make a GPMF metadata track, and a video
// track sets handler, codec, width and height. movie() clears and refills sizes, offsets and
// durations, so values put there beforehand are lost.
struct TrackSpec {
    std::string handler = "meta";
    std::string codec = "gpmd";
    std::uint32_t timescale = 1000;
    std::uint32_t width = 0, height = 0;   // a visual entry when both are set
    std::vector<std::uint32_t> sizes;      // one per sample, one sample per chunk
    std::vector<std::uint64_t> offsets;    // chunk offsets
    std::vector<std::uint32_t> durations;  // one per sample
    bool use_co64 = false;
    // When set, stsz carries this one size and the sample count without a table. Nothing compares
    // it with the real samples, so they must all have this length.
    std::optional<std::uint32_t> uniform_size;
    std::string extra_trak;  // boxes appended to the trak (an edit list…)
};

inline std::string stsd_entry(const TrackSpec& t) {
    // A visual entry has 78 bytes of fields with width and height at offset 24, as 16-bit values.
    // The 1 before them is the data reference index, which both kinds of entry carry.
    if (t.width && t.height) {
        std::string e = std::string(6, '\0') + u16(1) + std::string(16, '\0') + u16(t.width) + u16(t.height) +
                        std::string(50, '\0');
        return box(t.codec, e);
    }
    return box(t.codec, std::string(6, '\0') + u16(1) + std::string(8, '\0'));
}

// Writes the plainest tables that are still valid: a run of length 1 in stts for each sample,
// never merged, and one chunk for each sample. Two samples of 1001 ticks give the runs (1, 1001)
// and (1, 1001).
inline std::string stbl(const TrackSpec& t) {
    std::string stts;
    for (std::uint32_t d : t.durations) stts += u32(1) + u32(d);
    // A first word of 0 in stsz tells the reader that a size for each sample follows; any other
    // value is the size of them all.
    std::string stsz =
        t.uniform_size ? u32(*t.uniform_size) + u32(t.sizes.size()) : u32(0) + u32(t.sizes.size());
    if (!t.uniform_size)
        for (std::uint32_t s : t.sizes) stsz += u32(s);
    std::string co;
    for (std::uint64_t o : t.offsets) co += t.use_co64 ? u64(o) : u32(static_cast<std::uint32_t>(o));
    // The single stsc entry says that from chunk 1 on each chunk holds one sample of description
    // 1. Offsets and sizes must therefore be equally many.
    return box("stbl",
               cat({full("stsd", 0, u32(1) + stsd_entry(t)), full("stts", 0, u32(t.durations.size()) + stts),
                    full("stsc", 0, u32(1) + u32(1) + u32(1) + u32(1)), full("stsz", 0, stsz),
                    full(t.use_co64 ? "co64" : "stco", 0, u32(t.offsets.size()) + co)}));
}

// The mdhd duration is the sum of the sample durations, in the track's own timescale. Any extra
// boxes go between tkhd and mdia.
inline std::string trak(const TrackSpec& t, std::uint32_t id) {
    std::uint64_t duration = 0;
    for (std::uint32_t d : t.durations) duration += d;
    const std::string minf = box("minf", stbl(t));
    return box(
        "trak",
        tkhd(id) + t.extra_trak +
            box("mdia", mdhd(t.timescale, static_cast<std::uint32_t>(duration)) +
                            hdlr(t.handler, t.handler == "meta" ? "GoPro MET" : "VideoHandler") + minf));
}

// A movie: ftyp, one mdat holding the samples of every track in order (or, `interleaved`, the
// first `per_turn` samples of each track, then the next of each…, as a camera writes them), then
// moov.
// `tracks` give their samples' bytes; offsets are filled in.
struct TrackSamples {
    TrackSpec spec;
    std::vector<std::string> samples;
    std::uint32_t sample_duration = 1001;
    // Must be at least 1, as movie() divides by it even when the tracks are not interleaved.
    std::size_t per_turn = 1;  // samples laid at each turn of an interleaved movie
};
// Takes the tracks by value because their specs are filled in while building. The default creation
// time is in Mac seconds and equals 1704067200 in Unix time.
inline std::string movie(std::vector<TrackSamples> tracks,
                         std::optional<std::string> udta_gpmf = std::nullopt,
                         std::uint32_t created_mac = 3786912000u, bool moov_first = false,
                         bool interleaved = false) {
    const std::string ftyp = box("ftyp", "mp41" + u32(0) + "mp41");
    // Lays out the samples as if the media began at media_start and returns the moov and mdat
    // boxes. It may run twice for one movie, so it first clears the tables left by the run before.
    const auto build_moov = [&](std::uint64_t media_start) {
        std::string media;
        std::size_t turns = 0;
        for (auto& t : tracks) {
            t.spec.sizes.clear(), t.spec.offsets.clear(), t.spec.durations.clear();
            // Rounds up, so that a last turn that is not full still counts: 5 samples at 2 a turn
            // need (5 + 1) / 2 = 3 turns.
            turns = std::max(turns, (t.samples.size() + t.per_turn - 1) / t.per_turn);
        }
        const auto lay = [&](TrackSamples& t, std::size_t i) {
            // The offset has to be taken before the sample is appended, while media.size() is
            // still the place where it will start.
            t.spec.offsets.push_back(media_start + media.size());
            t.spec.sizes.push_back(static_cast<std::uint32_t>(t.samples[i].size()));
            t.spec.durations.push_back(t.sample_duration);
            media += t.samples[i];
        };
        if (interleaved) {
            // With 2 samples a turn for track A and 1 for track B the order is A0 A1 B0 A2 A3 B1.
            // A track that runs out of samples is passed over in later turns.
            for (std::size_t turn = 0; turn < turns; ++turn)
                for (auto& t : tracks)
                    for (std::size_t i = turn * t.per_turn;
                         i < (turn + 1) * t.per_turn && i < t.samples.size(); ++i)
                        lay(t, i);
        } else {
            for (auto& t : tracks)
                for (std::size_t i = 0; i < t.samples.size(); ++i) lay(t, i);
        }
        std::string traks;
        std::uint32_t id = 1, longest = 0;
        for (const auto& t : tracks) {
            traks += trak(t.spec, id++);
            // The longest track gives the movie's duration. It is written under the mvhd timescale
            // of 1000, which is also the default timescale of a track.
            longest = std::max<std::uint32_t>(
                longest, static_cast<std::uint32_t>(t.samples.size()) * t.sample_duration);
        }
        std::string udta;
        // Without GPMF for the movie no udta box is written at all; an empty string still gives
        // one with an empty GPMF box.
        if (udta_gpmf) udta = box("udta", box("FIRM", "HD9.01.01.60.00") + box("GPMF", *udta_gpmf));
        return std::pair{box("moov", mvhd(created_mac, 1000, longest) + traks + udta), box("mdat", media)};
    };
    if (!moov_first) {
        // The media begins after ftyp and the 8-byte mdat header. Here ftyp is 20 bytes, so the
        // first sample lies at offset 28.
        auto [moov, mdat] = build_moov(ftyp.size() + 8);
        return ftyp + mdat + moov;
    }
    // The index first (a camera's "fast start" copy): offsets count the moov before the media.
    const std::size_t moov_size = build_moov(0).first.size();
    // The first pass served only to measure moov. Offsets have a fixed width, so its size is the
    // same for any media_start and the second pass can use it to write the true offsets.
    auto [moov, mdat] = build_moov(ftyp.size() + moov_size + 8);
    return ftyp + moov + mdat;
}

// --- GPMF --------------------------------------------------------------------------------------

inline std::string klv(std::string_view key, char type, std::size_t size, std::size_t repeat,
                       std::string_view payload) {
    // The header is 8 bytes: key, type, item size and item count. Size has one byte and count two,
    // so an item is at most 255 bytes and there are at most 65535 of them.
    std::string s = std::string(key) + type + u8(size) + u16(repeat) + std::string(payload);
    // Pads with zeros to a multiple of 4, which the header's size and count leave out. A payload
    // of 15 bytes gets (4 - 3) % 4 = 1 byte, and one of 16 gets none thanks to the outer modulo.
    s.resize(s.size() + (4 - payload.size() % 4) % 4, '\0');
    return s;
}
// A container is marked by type 0, and its children's bytes are counted as items of size 1. They
// must therefore stay within 65535 bytes in total.
inline std::string nest(std::string_view key, std::string_view children) {
    return klv(key, '\0', 1, children.size(), children);
}
inline std::string text(std::string_view key, std::string_view t) {
    return klv(key, 'c', t.size(), 1, t);
}
// The type only labels the entry: 'l' and 'L' values are written with the same four bytes.
inline std::string longs(std::string_view key, char type, std::initializer_list<std::int64_t> v) {
    std::string p;
    for (auto x : v) p += i32(x);
    return klv(key, type, 4, v.size(), p);
}

// Degrees, metres and metres a second, before scaling.
struct GpsPoint {
    double lat, lon, alt, speed2d, speed3d;
};

// A GPS5 stream: SCAL (1e7, 1e7, 1000, 1000, 100), GPSF, GPSU.
inline std::string gps5_strm(const std::vector<GpsPoint>& pts, int fix, std::string_view gpsu) {
    // Each fix takes five 4-byte values, the 20 bytes given as the item size below, and each
    // factor must match its place in SCAL. Rounding is needed because a product such as 45.1 * 1e7
    // may fall just below the whole number.
    std::string data;
    for (const auto& p : pts)
        data += i32(std::llround(p.lat * 1e7)) + i32(std::llround(p.lon * 1e7)) +
                i32(std::llround(p.alt * 1000)) + i32(std::llround(p.speed2d * 1000)) +
                i32(std::llround(p.speed3d * 100));
    // GPS5 comes last because the entries before it describe it. gpsu may have at most 16
    // characters, as the padding is computed as 16 minus its length in unsigned numbers. UNIT
    // needs its explicit length of 15, since the literal holds zero bytes.
    return nest("STRM", cat({text("STNM", "GPS (Lat., Long., Alt., 2D speed, 3D speed)"),
                             klv("GPSF", 'L', 4, 1, u32(static_cast<std::uint32_t>(fix))),
                             klv("GPSU", 'U', 16, 1, std::string(gpsu) + std::string(16 - gpsu.size(), '\0')),
                             klv("GPSP", 'S', 2, 1, u16(150)),
                             longs("SCAL", 'l', {10000000, 10000000, 1000, 1000, 100}),
                             klv("UNIT", 'c', 3, 5, std::string("degdegm\0\0m/sm/s", 15)),
                             klv("GPS5", 'l', 20, pts.size(), data)}));
}

// A GPS9 stream: lat, lon, alt, 2D, 3D speed, days since 2000, seconds, DOP, fix.
struct Gps9Point {
    GpsPoint p;
    double days, secs, dop;
    int fix;
};
inline std::string gps9_strm(const std::vector<Gps9Point>& pts) {
    // Seven 4-byte values and two 2-byte ones make the item size of 32 and follow the TYPE text
    // lllllllSS. The type '?' refers readers to that text.
    std::string data;
    for (const auto& q : pts)
        data += i32(std::llround(q.p.lat * 1e7)) + i32(std::llround(q.p.lon * 1e7)) +
                i32(std::llround(q.p.alt * 1000)) + i32(std::llround(q.p.speed2d * 1000)) +
                i32(std::llround(q.p.speed3d * 100)) + i32(std::llround(q.days)) +
                i32(std::llround(q.secs * 1000)) + u16(std::llround(q.dop * 100)) + u16(q.fix);
    return nest("STRM", cat({text("STNM", "GPS (Lat., Long., Alt., 2D, 3D, days, secs, DOP, fix)"),
                             longs("SCAL", 'l', {10000000, 10000000, 1000, 1000, 100, 1, 1000, 100, 1}),
                             text("TYPE", "lllllllSS"), klv("GPS9", '?', 32, pts.size(), data)}));
}

// A three-axis stream of signed 16-bit values with one scale.
inline std::string axes_strm(std::string_view key, std::string_view name, std::string_view unit, int scale,
                             const std::vector<std::array<double, 3>>& v,
                             std::optional<std::uint64_t> stmp = {}) {
    // The scaled values must fit in 16 signed bits. With a scale of 418, 9.81 becomes 4101 and
    // -0.5 becomes -209, stored as FF 2F.
    std::string data;
    for (const auto& a : v)
        for (double x : a)
            data += u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * scale))));
    std::string head =
        text("STNM", name) + klv("SIUN", 'c', unit.size(), 1, unit) + klv("SCAL", 's', 2, 1, u16(scale));
    if (stmp) head = klv("STMP", 'J', 8, 1, u64(*stmp)) + head;
    return nest("STRM", head + klv(key, 's', 6, v.size(), data));
}

inline std::string devc(std::string_view name, std::string_view streams, std::uint32_t id = 1) {
    return nest("DEVC", klv("DVID", 'L', 4, 1, u32(id)) + text("DVNM", name) + std::string(streams));
}

// --- whole camera files and logs ---------------------------------------------------------------

// One second of a GPS9 camera: 10 GPS fixes around a lap of a small circle (locked from
// `lock_from` seconds on), 200 accelerometer and gyroscope samples.
inline std::string gps9_second(int second, int lock_from = 0, double days = 9131, double secs0 = 43200) {
    std::vector<Gps9Point> pts;
    for (int i = 0; i < 10; ++i) {
        // A lap takes 60 seconds, so second 15 stands at a quarter of the circle. The clock adds
        // the same t to secs0, while days stays fixed even if the sum passes midnight.
        const double t = second + i / 10.0, a = t / 60.0 * 2 * 3.141592653589793;
        pts.push_back({{45.0 + 0.002 * std::sin(a), 7.0 + 0.003 * std::cos(a), 250.0 + i, 20.0, 20.1},
                       days,
                       secs0 + t,
                       1.2,
                       second >= lock_from ? 3 : 0});
    }
    std::vector<std::array<double, 3>> acc, gyr;
    for (int i = 0; i < 200; ++i) {
        acc.push_back({9.81, 0.1 * i / 200.0, -0.5});
        gyr.push_back({0.01, -0.02, 0.5});
    }
    // The \xB2 is the superscript two as one Latin-1 byte, so the unit is 4 bytes long and is not
    // valid UTF-8.
    return devc("Camera", gps9_strm(pts) + axes_strm("ACCL", "Accelerometer", "m/s\xB2", 418, acc) +
                              axes_strm("GYRO", "Gyroscope", "rad/s", 939, gyr));
}

// One second of a GPS5 camera: 18 fixes, with the chunk's fix and UTC text.
inline std::string gps5_second(int second, int fix = 3) {
    std::vector<GpsPoint> pts;
    // Numbering runs on across seconds, so second 2 starts at step 36, latitude 46.0036, and the
    // track has no jumps between samples.
    for (int i = 0; i < 18; ++i) pts.push_back({46.0 + 0.0001 * (second * 18 + i), 6.5, 400.0, 15.0, 15.0});
    char gpsu[32];
    // Exactly the 16 characters that GPSU holds. Second 75 ends in 100115.000; the hour is fixed
    // at 10, so the time is valid only below 3600 seconds.
    std::snprintf(gpsu, sizeof gpsu, "240601%02d%02d%02d.000", 10, second / 60, second % 60);
    return devc("Camera", gps5_strm(pts, fix, gpsu));
}

// One sample for each second of data, but each lasts 1001 ticks of a millisecond, so the media
// time runs slightly ahead of the GPS clock.
inline std::string gps9_camera_mp4(int seconds, int lock_from = 0) {
    TrackSamples t{TrackSpec{}, {}, 1001};
    for (int s = 0; s < seconds; ++s) t.samples.push_back(gps9_second(s, lock_from));
    return movie({t}, devc("Global", text("MINF", "HERO FX") + text("CASN", "C3441324")));
}

inline std::string gps5_camera_mp4(int seconds) {
    TrackSamples t{TrackSpec{}, {}, 1001};
    for (int s = 0; s < seconds; ++s) t.samples.push_back(gps5_second(s));
    return movie({t});
}

// A VBOX log of `rows` rows at 20 Hz from 10:23:45 UTC on 31 July 2019, with every section.
inline std::string vbox_log(std::size_t rows, std::string_view avi_prefix = "clip") {
    std::string s =
        "File created on 31/07/2019 at 10:23:45\r\n\r\n[header]\r\nsatellites\r\ntime\r\nlatitude\r\n"
        "longitude\r\nvelocity kmh\r\nheading\r\nheight\r\nvertical velocity m/s\r\nRPM\r\n"
        "avifileindex\r\navitime\r\n\r\n[channel units]\r\nrpm\r\n-\r\nms\r\n\r\n[comments]\r\nTest "
        "day\r\n\r\n"
        "[laptiming]\r\nStart   +00120.000 +03000.000 +00120.100 +03000.100 \xC2\xAC Start "
        "line\r\n\r\n[avi]\r\n";
    s += std::string(avi_prefix) +
         "\r\nmp4\r\n\r\n[column names]\r\nsats time lat long velocity heading height vert-vel RPM "
         "avifileindex avitime\r\n\r\n[data]\r\n";
    char row[256];
    for (std::size_t i = 0; i < rows; ++i) {
        // 10 × 3600 + 23 × 60 + 45 = 37425 seconds since midnight. Each row adds 0.05 s, and
        // avitime adds 50 for each row, so the two clocks advance together.
        const double t = 37425.0 + 0.05 * static_cast<double>(i);  // 10:23:45
        const int h = static_cast<int>(t / 3600), m = static_cast<int>(t / 60) % 60;
        const double sec = t - h * 3600 - m * 60;
        // The time is written as hours, minutes and seconds without separators, so row 1 reads
        // 102345.05. The first five rows report 3 satellites and the rest 9, and the modulos keep
        // long logs within the column widths.
        std::snprintf(
            row, sizeof row,
            "%03d %02d%02d%05.2f +%012.5f +%012.5f %07.3f %06.2f %+09.2f %+06.2f %05d 0001 %09d\r\n",
            i < 5 ? 3 : 9, h, m, sec, 2700.0 + 0.001 * static_cast<double>(i % 600),
            60.0 + 0.0005 * static_cast<double>(i % 400), 72.0 + static_cast<double>(i % 10), 123.4, 250.0,
            0.1, 5000 + static_cast<int>(i % 3000), static_cast<int>(1000 + 50 * i));
        s += row;
    }
    return s;
}

// --- files -------------------------------------------------------------------------------------

inline void write(const std::string& path, std::string_view bytes) {
    // Binary mode keeps the bytes as built, including the \r\n of the logs, and an older file of
    // the same name is replaced.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace camfx

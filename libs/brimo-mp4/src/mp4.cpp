/*
 * Reads just a movie's creation time and duration, in seconds, from bytes in memory or straight
 * from a file. Both ways end in parse_mvhd: read_mvhd_times reaches the header with two find_box
 * calls, while read_mvhd_times_path seeks from one top-level box to the next and loads only the
 * 'moov' payload. A malformed size, an absent box or a failed read gives an empty result without a
 * reason.
 */
#include "brimo-mp4/mp4.hpp"

#include <cstdint>
#include <fstream>
#include <string>

namespace brimo_mp4 {

namespace {

constexpr double MAC_TO_UNIX = 2082844800.0;  // seconds from 1904-01-01 to 1970-01-01

std::uint64_t be(std::string_view s, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// Requires every field up to the duration, 32 bytes in version 1 and 20 otherwise, and a timescale
// other than zero, by which it divides. A creation time of 0 means not recorded and leaves
// creation_utc unset; the duration is still given.
std::optional<MvhdTimes> parse_mvhd(std::string_view body) {
    if (body.size() < 4) return std::nullopt;
    const int version = static_cast<unsigned char>(body[0]);
    std::uint64_t created = 0, scale = 0, duration = 0;
    if (version == 1) {
        if (body.size() < 4 + 28) return std::nullopt;
        created = be(body, 4, 8);
        scale = be(body, 20, 4);
        duration = be(body, 24, 8);
    } else {
        if (body.size() < 4 + 16) return std::nullopt;
        created = be(body, 4, 4);
        scale = be(body, 12, 4);
        duration = be(body, 16, 4);
    }
    if (scale == 0) return std::nullopt;
    MvhdTimes t;
    if (created != 0) t.creation_utc = static_cast<double>(created) - MAC_TO_UNIX;
    t.duration_s = static_cast<double>(duration) / static_cast<double>(scale);
    return t;
}

// Finds box `type` among the boxes of [begin, end) of `s`; gives its body.
std::optional<std::string_view> find_box(std::string_view s, std::string_view type) {
    std::size_t at = 0;
    while (at + 8 <= s.size()) {
        std::uint64_t size = be(s, at, 4);
        std::size_t header = 8;
        if (size == 1) {
            if (at + 16 > s.size()) return std::nullopt;
            size = be(s, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = s.size() - at;
        }
        // Keeps the view below within s and makes at grow by at least 8, so the loop ends. A bad
        // size stops the search, since the start of the next box is then unknown.
        if (size < header || size > s.size() - at) return std::nullopt;
        if (s.substr(at + 4, 4) == type) return s.substr(at + header, size - header);
        at += size;
    }
    return std::nullopt;
}

}  // namespace

std::optional<MvhdTimes> read_mvhd_times(std::string_view bytes) {
    auto moov = find_box(bytes, "moov");
    if (!moov) return std::nullopt;
    auto mvhd = find_box(*moov, "mvhd");
    if (!mvhd) return std::nullopt;
    return parse_mvhd(*mvhd);
}

std::optional<MvhdTimes> read_mvhd_times_path(const std::filesystem::path& path) {
    // Walk the top-level boxes on disk, reading only the moov box.
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::error_code ec;
    const std::uint64_t file_size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    std::uint64_t at = 0;
    while (at + 8 <= file_size) {
        char h[16];
        f.seekg(static_cast<std::streamoff>(at));
        if (!f.read(h, 8)) return std::nullopt;
        std::string_view hv(h, 8);
        std::uint64_t size = be(hv, 0, 4);
        std::uint64_t header = 8;
        if (size == 1) {
            // Continues where the first read stopped, so h then holds the whole 16-byte header.
            if (!f.read(h + 8, 8)) return std::nullopt;
            size = be(std::string_view(h, 16), 8, 8);
            header = 16;
        } else if (size == 0) {
            size = file_size - at;
        }
        if (size < header || size > file_size - at) return std::nullopt;
        if (hv.substr(4, 4) == "moov") {
            const std::uint64_t body = size - header;
            if (body > (64u << 20)) return std::nullopt;  // a movie box this large is not a header
            // The size check above guarantees that the file had this many bytes when it was
            // measured; a read that still falls short gives no result.
            std::string data(static_cast<std::size_t>(body), '\0');
            f.seekg(static_cast<std::streamoff>(at + header));
            if (!f.read(data.data(), static_cast<std::streamsize>(body))) return std::nullopt;
            auto mvhd = find_box(data, "mvhd");
            return mvhd ? parse_mvhd(*mvhd) : std::nullopt;
        }
        // Cannot pass file_size, because size was checked against what remains.
        at += size;
    }
    return std::nullopt;
}

}  // namespace brimo_mp4

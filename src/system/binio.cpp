/*
 * Turns files and raw bytes into strings the readers can use. Both file readers go through one
 * bounded loop that opens the path, turns away anything but a regular file and hands back either
 * the bytes or an error code; that code can be passed to the function that words an open failure.
 * Sample vectors and file buffers share one page-mapping plan, applied before the memory is
 * filled. The text helpers work byte by byte and keep no state between calls.
 */
#include "system/binio.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "system/base.hpp"
#include "system/file_bytes.hpp"
#include "system/lang.hpp"

namespace sys::binio {

namespace {

// Fresh buffers from 64 KiB have their pages mapped in one call, in huge pages where the system
// allows: taking them one fault at a time costs more than filling them.
constexpr sys::platform::PagePlan kFreshPages{std::size_t{64} << 10, true};

// Closes the descriptor on every return path. An error return copies errno into its result before
// this destructor runs, so close cannot disturb it.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads up to `limit` bytes (all when limit is SIZE_MAX).
std::expected<std::string, int> read_some(const std::filesystem::path& path, std::size_t limit) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return std::unexpected(errno);
    // A read-only open of a folder succeeds, so it has to be caught here rather than at open.
    if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(kNotRegular);
    // The size is only a first guess: a file reporting 0 bytes still gets a buffer of up to 64 KiB
    // and is read until its end.
    std::size_t hint = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    if (hint > limit) hint = limit;
    std::string out;
    std::size_t used = 0;
    auto grow = [&](std::size_t want) {
        out.resize_and_overwrite(want, [](char*, std::size_t n) { return n; });
        sys::platform::populate_for_write(out.data(), out.size(), kFreshPages);
    };
    grow(hint > 0 ? hint : std::min<std::size_t>(limit, 1 << 16));
    while (used < limit) {
        char probe[4096];
        // A full buffer is grown only when the file still has bytes (it grew since fstat): the
        // end of a file read at its own size costs no copy of it.
        const bool full = used == out.size();
        char* to = full ? probe : out.data() + used;
        // Never 0 inside the loop, so a read of 0 bytes can only mean the end of the file.
        const std::size_t room = full ? std::min(sizeof probe, limit - used) : out.size() - used;
        const ssize_t got = ::read(f.fd, to, room);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (got == 0) break;
        if (full) {
            // Always leaves room for the probe, which holds at most 4096 bytes and never passes
            // `limit`: a full buffer of 10000 bytes becomes 24096.
            grow(std::min(limit, out.size() * 2 + 4096));
            std::memcpy(out.data() + used, probe, static_cast<std::size_t>(got));
        }
        used += static_cast<std::size_t>(got);
    }
    // Cuts off the tail that was sized but never filled.
    out.resize(used);
    return out;
}

}  // namespace

std::expected<std::string, int> read_file(const std::filesystem::path& path) {
    return read_some(path, SIZE_MAX);
}

std::optional<std::string> read_head(const std::filesystem::path& path, std::size_t limit) {
    auto r = read_some(path, limit);
    if (!r) return std::nullopt;
    return std::move(*r);
}

void append_zeroed(std::vector<double>& v, std::size_t more, std::size_t capacity) {
    const std::size_t need = v.size() + more;
    // Reserving first keeps the mapped pages in use, since the resize below then cannot
    // reallocate. With 100 samples held, 50 more and no capacity asked, room is made for 200.
    if (v.capacity() < need) v.reserve(std::max({need, capacity, 2 * v.size()}));
    sys::platform::populate_for_write(v.data() + v.size(), more * sizeof(double), kFreshPages);
    v.resize(need);
}

std::vector<double> zeroed_samples(std::size_t n) {
    std::vector<double> v;
    append_zeroed(v, n, n);
    return v;
}

std::string open_failure(int err) {
    // This code is not an errno value, so it must be handled before the errno lookup.
    const std::string detail = err == kNotRegular
                                   ? std::string(sys::tr("pas un fichier ordinaire", "not a regular file"))
                                   : sys::base::errno_text(err);
    return fmt::format("{}{}", sys::tr("Ouverture impossible : ", "Cannot open file: "), detail);
}

std::string memory_failure(const std::filesystem::path& path) {
    // A file name may hold any bytes; invalid ones are replaced so that the message stays valid
    // UTF-8.
    const std::string name = utf8_lossy(path.filename().string());
    return fmt::format(fmt::runtime(sys::tr("Mémoire insuffisante pour lire « {} ».",
                                            "Not enough memory to read \u201c{}\u201d.")),
                       name);
}

std::string utf8_lossy(std::string_view b) {
    if (sys::base::valid_utf8(b)) return std::string(b);
    std::string out;
    out.reserve(b.size() + 16);
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    const std::size_t n = b.size();
    std::size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t len = 0;
        // Bounds of the second byte only. The narrowed cases refuse overlong forms (E0, F0),
        // surrogates (ED) and values above U+10FFFF (F4).
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c == 0xE0)
            len = 3, lo = 0xA0;
        else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
            len = 3;
        else if (c == 0xED)
            len = 3, hi = 0x9F;
        else if (c == 0xF0)
            len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            len = 4;
        else if (c == 0xF4)
            len = 4, hi = 0x8F;
        // Counts the bytes accepted so far, lead included. E2 82 41 stops at 2: one replacement
        // covers E2 82, and 41 is then read as "A". A byte that cannot lead a sequence leaves it
        // at 1, so the scan always advances.
        std::size_t k = 1;
        if (len > 0) {
            for (; k < len && i + k < n; ++k) {
                const auto d = static_cast<unsigned char>(b[i + k]);
                const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
                if (d < l || d > h) break;
            }
        }
        if (len > 0 && k == len) {
            out.append(b.substr(i, len));
        } else {
            out.append(kReplacement);
        }
        i += k;
    }
    return out;
}

std::string latin1_to_utf8(std::string_view b) {
    std::string out;
    out.reserve(b.size());
    for (char ch : b) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            // The top two bits go into the lead byte and the low six into the next: E9 gives C3
            // A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string ascii_upper(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
    // Without this check the subtraction below would wrap around. An empty suffix matches every
    // text.
    if (text.size() < suffix.size()) return false;
    return ascii_lower(text.substr(text.size() - suffix.size())) == ascii_lower(suffix);
}

}  // namespace sys::binio

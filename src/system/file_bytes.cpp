#include "system/file_bytes.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "system/base.hpp"
#include "system/big_alloc.hpp"
#include "system/progress.hpp"

namespace sys::platform {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Below this a buffer comes from the allocator.
constexpr std::size_t kMapFrom = kPopulateFrom;
// A file too small to hold a huge page takes its bytes from the allocator, which hands the same
// memory back to the next read of a like size, its pages already mapped; a larger one is mapped
// fresh, its huge pages cheaper than the small pages' faults.
constexpr std::size_t kMapFileFrom = kHugePage;
// From this size a file is read on several threads, in slices of at least kSliceFrom bytes.
constexpr std::size_t kParallelReadFrom = std::size_t{8} << 20;
constexpr std::size_t kSliceFrom = std::size_t{2} << 20;
constexpr std::size_t kMaxSlices = 64;
// A slice is read in pieces of this size, each reported to the progress.
constexpr std::size_t kProgressPiece = std::size_t{8} << 20;

std::uintptr_t round_up(std::uintptr_t v, std::uintptr_t a) {
    return (v + a - 1) & ~(a - 1);
}
std::uintptr_t round_down(std::uintptr_t v, std::uintptr_t a) {
    return v & ~(a - 1);
}

// `size` bytes (rounded up to pages) mapped at a huge-page boundary; null when refused.
char* map_aligned(std::size_t size, std::size_t& mapped) {
    mapped = round_up(size, kPage);
    const std::size_t span = mapped + kHugePage;
    void* m = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(m);
    const std::uintptr_t start = round_up(base, kHugePage);
    if (start > base) ::munmap(m, start - base);
    if (base + span > start + mapped)
        ::munmap(reinterpret_cast<void*>(start + mapped), base + span - start - mapped);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(start), round_down(mapped, kHugePage), MADV_HUGEPAGE);
#endif
    return reinterpret_cast<char*>(start);
}

}  // namespace

void FileBuffer::operator()(char* p) const {
    if (mapped)
        ::munmap(p, mapped);
    else
        delete[] p;
}

void advise_huge_pages(std::vector<std::pair<const void*, std::size_t>> buffers) {
#ifdef MADV_HUGEPAGE
#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> runs;
    for (const auto& [p, n] : buffers)
        if (n >= kMapFrom)
            runs.emplace_back(reinterpret_cast<std::uintptr_t>(p), reinterpret_cast<std::uintptr_t>(p) + n);
    std::sort(runs.begin(), runs.end());
    // Neighbours: apart by no more than the allocator's page rounding and header.
    constexpr std::uintptr_t kNeighbour = 2 * kPage;
    constexpr std::size_t kFewPages = 8;
    std::size_t out = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (out > 0 && runs[i].first >= runs[out - 1].second &&
            runs[i].first - runs[out - 1].second < kNeighbour)
            runs[out - 1].second = std::max(runs[out - 1].second, runs[i].second);
        else
            runs[out++] = runs[i];
    }
    for (std::size_t i = 0; i < out; ++i) {
        const std::uintptr_t hs = round_up(runs[i].first, kHugePage),
                             he = round_down(runs[i].second, kHugePage);
        if (he <= hs) continue;
        ::madvise(reinterpret_cast<void*>(hs), he - hs, MADV_HUGEPAGE);
        // A huge page whose range already holds one of few small pages (the allocator's header
        // of the next buffer) is made at once; an untouched range comes whole at its first write,
        // and memory reused already mapped is left as it is.
        unsigned char resident[kHugePage / kPage];
        for (std::uintptr_t h = hs; h < he; h += kHugePage) {
            if (::mincore(reinterpret_cast<void*>(h), kHugePage, resident) != 0) continue;
            std::size_t present = 0;
            for (unsigned char r : resident) present += r & 1u;
            if (present > 0 && present <= kFewPages)
                ::madvise(reinterpret_cast<void*>(h), kHugePage, MADV_COLLAPSE);
        }
    }
#else
    (void)buffers;
#endif
}

void populate_for_write(void* p, std::size_t n, PagePlan plan) {
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it and fault as before
#endif
    if (n < plan.from) return;
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t ps = round_up(a, kPage), pe = round_down(a + n, kPage);
    if (pe <= ps) return;
#ifdef MADV_HUGEPAGE
    if (plan.huge && pe - ps >= kHugePage) ::madvise(reinterpret_cast<void*>(ps), pe - ps, MADV_HUGEPAGE);
#endif
    ::madvise(reinterpret_cast<void*>(ps), pe - ps, MADV_POPULATE_WRITE);
}

int populate_shared_segments(std::size_t min_bytes, std::size_t max_bytes) {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return 0;
    int found = 0;
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
        // "start-end perms offset dev inode path": a segment's path reads "/SYSV<key> (deleted)".
        unsigned long start = 0, end = 0;
        if (std::sscanf(line, "%lx-%lx", &start, &end) != 2 || !std::strstr(line, " /SYSV")) continue;
        const std::size_t n = end - start;
        if (n < min_bytes || n > max_bytes || !std::strstr(line, " rw")) continue;
        populate_for_write(reinterpret_cast<void*>(start), n, {.from = 0});
        ++found;
    }
    std::fclose(maps);
    return found;
}

std::expected<OpenFile, int> OpenFile::open(const std::string& path) {
    OpenFile f;
    // Non-blocking, so a FIFO given as a file never waits for a writer before it is refused.
    f.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (f.fd_ < 0) return std::unexpected(errno);
    struct stat st {};
    if (fstat(f.fd_, &st) != 0) return std::unexpected(errno);
    if (!S_ISREG(st.st_mode)) return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    f.size_ = static_cast<std::uint64_t>(st.st_size);
    return f;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, int> OpenFile::read_at(std::uint64_t at, char* out, std::size_t n) const {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(at + got));
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(errno);
        }
        if (r == 0) break;  // the end of the file
        got += static_cast<std::size_t>(r);
    }
    return got;
}

std::expected<FileBytes, int> FileBytes::open(const std::string& path) {
    auto file = OpenFile::open(path);
    if (!file) return std::unexpected(file.error());
    if (file->size() > SIZE_MAX / 2) return std::unexpected(EFBIG);
    FileBytes f;
    const auto size = static_cast<std::size_t>(file->size());
    if (size == 0) return f;
    if (size >= kMapFileFrom) {
        std::size_t mapped = 0;
        char* p = map_aligned(size, mapped);
        if (!p) return std::unexpected(ENOMEM);
        f.data_ = std::unique_ptr<char, FileBuffer>(p, FileBuffer{mapped});
    } else {
        f.data_.reset(new (std::nothrow) char[size]);
        if (!f.data_) return std::unexpected(ENOMEM);
    }
    // A large file is read in slices on several threads: the copy out of the page cache and the
    // mapping of the buffer's pages then overlap.
    const std::size_t slices = size >= kParallelReadFrom
                                   ? std::min({std::size_t{std::max(1u, std::thread::hardware_concurrency())},
                                               size / kSliceFrom, kMaxSlices})
                                   : 1;
    const std::size_t slice = round_up((size + slices - 1) / slices, kPage);
    std::size_t got[kMaxSlices] = {};
    int error[kMaxSlices] = {};
    sys::jobs::Progress* progress = sys::jobs::current_progress();
    sys::jobs::expect_bytes(size, progress);
    sys::base::run_tasks(slices, slices, [&](std::size_t k) {
        const std::size_t from = std::min(size, k * slice), len = std::min(slice, size - from);
        // In pieces, so that the progress moves and a cancel is seen soon.
        for (std::size_t at = 0; at < len;) {
            if (sys::jobs::cancel_asked(progress)) {
                error[k] = ECANCELED;
                return;
            }
            const std::size_t piece = std::min(kProgressPiece, len - at);
            const auto r = file->read_at(from + at, f.data_.get() + from + at, piece);
            if (!r) {
                error[k] = r.error();
                return;
            }
            got[k] += *r;
            at += *r;
            sys::jobs::add_bytes(*r, progress);
            if (*r < piece) return;
        }
    });
    // The bytes up to the first slice that came short.
    std::size_t done = 0;
    for (std::size_t k = 0; k < slices; ++k) {
        if (error[k]) return std::unexpected(error[k]);
        done += got[k];
        if (got[k] < std::min(slice, size - std::min(size, k * slice))) break;
    }
    f.size_ = done;
    f.file_ = std::move(*file);
    return f;
}

bool FileBytes::release(std::size_t from, std::size_t n) {
    if (!data_.get_deleter().mapped || from >= size_) return false;
    n = std::min(n, size_ - from);
    const auto a = reinterpret_cast<std::uintptr_t>(data_.get() + from);
    const std::uintptr_t ps = round_up(a, kPage), pe = round_down(a + n, kPage);
    if (pe > ps) ::madvise(reinterpret_cast<void*>(ps), pe - ps, MADV_DONTNEED);
    return true;
}

bool FileBytes::reload(std::size_t from, std::size_t n) {
    if (!file_ || from > size_ || n > size_ - from) return false;
    const auto r = file_->read_at(from, data_.get() + from, n);
    return r && *r == n;
}

}  // namespace sys::platform

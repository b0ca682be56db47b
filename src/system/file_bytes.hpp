#pragma once
// A regular file's bytes read whole into one buffer, sized from the file before reading (the
// buffer is not zeroed first, so reading costs one pass over the bytes), or the file kept open
// and read piece by piece where each piece is needed.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sys::platform {

// Frees a file buffer: large buffers are mapped on their own (in huge pages where the system
// grants them).
struct FileBuffer {
    std::size_t mapped = 0;  // 0: allocated with new[]
    void operator()(char* p) const;
};

// A regular file open for reading, its size taken when opened.
class OpenFile {
  public:
    // The file at `path`; the error is an errno (EISDIR for a folder, EINVAL for anything else
    // that is not a regular file).
    static std::expected<OpenFile, int> open(const std::string& path);
    OpenFile(OpenFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}
    OpenFile& operator=(OpenFile&& o) noexcept {
        std::swap(fd_, o.fd_);
        size_ = o.size_;
        return *this;
    }
    ~OpenFile();
    std::uint64_t size() const { return size_; }
    // Up to `n` bytes at `at` into `out`: how many were read (fewer only where the file ends, as
    // when it was shortened since it was opened), or an errno.
    std::expected<std::size_t, int> read_at(std::uint64_t at, char* out, std::size_t n) const;

  private:
    OpenFile() = default;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

class FileBytes {
  public:
    // The file at `path`; the error is an errno, as OpenFile's. A file shortened while it is read
    // gives the bytes it still had. The bytes read are reported to the thread's progress
    // (system/progress), and a cancel there ends the read with ECANCELED.
    static std::expected<FileBytes, int> open(const std::string& path);
    std::string_view bytes() const { return {data_.get(), size_}; }
    // Gives back the memory of the whole pages inside bytes [from, from + n) of a buffer mapped
    // on its own (false for one from the allocator, which keeps its bytes): they read as zeros
    // until reloaded.
    bool release(std::size_t from, std::size_t n);
    // Bytes [from, from + n) read again from the file into their place; false when the file no
    // longer gives them all.
    bool reload(std::size_t from, std::size_t n);

  private:
    std::unique_ptr<char, FileBuffer> data_;
    std::size_t size_ = 0;
    std::optional<OpenFile> file_;
};

// Buffers about to be written whole, allocated but not yet touched: asks for huge pages over
// every run of neighbouring buffers (large allocations lie side by side, and a huge page may
// straddle two of them). Only a hint, as is the next.
void advise_huge_pages(std::vector<std::pair<const void*, std::size_t>> buffers);
// Below this a buffer comes from the allocator, and its pages are left to fault one by one.
inline constexpr std::size_t kPopulateFrom = std::size_t{1} << 20;

// How the pages of a fresh buffer are taken: from which size they are mapped in one request, and
// whether a range that can hold a huge page is first advised to use one (each advice splits the
// mapping, so only where a huge page fits).
struct PagePlan {
    std::size_t from = kPopulateFrom;
    bool huge = false;
};

// Maps every page of [p, p + n) in one request instead of one fault each; nothing is written.
void populate_for_write(void* p, std::size_t n, PagePlan plan = {});

// The System V shared memory segments this process maps whose size lies in [min_bytes,
// max_bytes], their pages mapped for writing in one request each (a software renderer's fresh
// window buffer, about to be cleared whole); how many were found.
int populate_shared_segments(std::size_t min_bytes, std::size_t max_bytes);

// A vector's storage sized to `n` elements, its pages mapped first.
template <class V>
void resize_populated(V& v, std::size_t n, PagePlan plan = {}) {
    v.reserve(n);
    populate_for_write(v.data(), n * sizeof(typename V::value_type), plan);
    v.resize(n);
}

}  // namespace sys::platform

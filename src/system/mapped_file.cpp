/*
 * Maps a regular file read-only and ties the mapping to a single owner. The object is filled only
 * after the mapping has succeeded; a move hands over pointer and size together, and a null pointer
 * means there is nothing to unmap.
 */
#include "system/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
    if (this != &o) {
        // The current mapping goes first: the next lines overwrite the only pointer to it.
        if (data_) munmap(const_cast<char*>(data_), size_);
        data_ = o.data_;
        size_ = o.size_;
        o.data_ = nullptr;
        o.size_ = 0;
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (data_) munmap(const_cast<char*>(data_), size_);
}

std::expected<MappedFile, int> MappedFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(errno);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        // Saved first, because close may change errno.
        const int e = errno;
        ::close(fd);
        return std::unexpected(e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    MappedFile m;
    // mmap refuses a zero length, so an empty file keeps the null pointer and still succeeds.
    if (st.st_size > 0) {
        if (static_cast<std::uintmax_t>(st.st_size) > SIZE_MAX) {
            ::close(fd);
            return std::unexpected(EFBIG);
        }
        const auto size = static_cast<std::size_t>(st.st_size);
        // Populated at once: one call maps every page instead of one fault per page.
        void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (p == MAP_FAILED) {
            const int e = errno;
            ::close(fd);
            return std::unexpected(e);
        }
        m.data_ = static_cast<const char*>(p);
        m.size_ = size;
    }
    ::close(fd);
    return m;
}

}  // namespace platform

#include "system/file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

namespace platform {

std::expected<FileBytes, int> FileBytes::open(const std::string& path) {
    // Non-blocking, so a FIFO given as a file never waits for a writer before it is refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) return std::unexpected(errno);
    if (!S_ISREG(st.st_mode)) return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (static_cast<std::uintmax_t>(st.st_size) > SIZE_MAX / 2) return std::unexpected(EFBIG);
    FileBytes f;
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size == 0) return f;
    f.data_.reset(new (std::nothrow) char[size]);
    if (!f.data_) return std::unexpected(ENOMEM);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, f.data_.get() + done, size - done);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(errno);
        }
        if (got == 0) break;  // shortened since fstat
        done += static_cast<std::size_t>(got);
    }
    f.size_ = done;
    return f;
}

}  // namespace platform

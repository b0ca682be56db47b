/*
 * Gives a test a tmpfs of its own, which it can fill up or turn read-only. The constructor tries
 * the mount and records either success or the reason for failure, so ok() has to be checked before
 * the rest is used. Filling measures the free space again before each write, and the destructor
 * detaches the mount before removing its folder.
 */
#include "support/small_mount.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "system/platform.hpp"

namespace test_support {

namespace {
// Sets apart the mounts of one process; the process id in the folder name sets apart the
// processes.
std::atomic<int> serial{0};
}

SmallMount::SmallMount(const std::string& options)
    : path_(std::filesystem::temp_directory_path() /
            ("velkor-mount-" + std::to_string(::getpid()) + "-" + std::to_string(serial++))) {
    // Returns before the folder is made, so the destructor then has nothing to unmount or delete.
    if (::geteuid() != 0) {
        why_not_ = "mounting a small file system needs root; uid " + std::to_string(::geteuid());
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(path_, ec);
    const auto r =
        sys::platform::run_program({"mount", "-t", "tmpfs", "-o", options, "tmpfs", path_.string()}, {});
    ok_ = r && r->exit_code == 0;
    if (!ok_) why_not_ = "no tmpfs could be mounted here: " + (r ? r->err : r.error());
}

// The lazy unmount (-l) detaches even while a file in it is still open. The removal is not
// recursive: it takes only an empty folder, and its error is dropped because a destructor has
// nobody to report to.
SmallMount::~SmallMount() {
    if (ok_) (void)sys::platform::run_program({"umount", "-l", path_.string()}, {});
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

// A failed query reads as 0 bytes free, which also ends a fill() that has to leave some space.
std::uint64_t SmallMount::free_bytes() const {
    struct statvfs v {};
    if (::statvfs(path_.c_str(), &v) != 0) return 0;
    return static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
}

// Appends, so a second call with the same name lengthens the file.
void SmallMount::fill(std::uint64_t leave, const std::string& name) const {
    const int fd = ::open((path_ / name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::vector<char> chunk(64 * 1024, 'x');
    while (true) {
        const std::uint64_t free = free_bytes();
        // Checked before the subtraction below, which is unsigned and would wrap. With 130000
        // bytes free and 100000 to leave, the next write is 30000 bytes.
        if (leave > 0 && free <= leave) break;
        const std::size_t n =
            leave > 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), free - leave))
                      : chunk.size();
        const ssize_t w = ::write(fd, chunk.data(), n);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            // The last bytes: a smaller write still finds room in a page begun.
            if (leave == 0) {
                while (::write(fd, chunk.data(), 1) == 1) {
                }
            }
            break;
        }
    }
    ::close(fd);
}

// Refuses without a mount, as there would be nothing at path_ to remount.
bool SmallMount::make_read_only() const {
    if (!ok_) return false;
    const auto r = sys::platform::run_program({"mount", "-o", "remount,ro", path_.string()}, {});
    return r && r->exit_code == 0;
}

}  // namespace test_support

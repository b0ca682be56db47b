#pragma once
// A small tmpfs mounted for a test (root only): a file system that fills, or a read-only one.
// Unmounted and removed when the test ends.
#include <cstdint>
#include <filesystem>
#include <string>

namespace test_support {

class SmallMount {
  public:
    // Mounts a tmpfs with `options` ("size=20m") at a fresh folder; `why_not` says why it could not.
    explicit SmallMount(const std::string& options);
    ~SmallMount();
    SmallMount(const SmallMount&) = delete;
    SmallMount& operator=(const SmallMount&) = delete;

    bool ok() const { return ok_; }
    const std::string& why_not() const { return why_not_; }
    const std::filesystem::path& path() const { return path_; }

    // Writes a file `name` until `leave` bytes stay free (0: until the system refuses a byte more).
    void fill(std::uint64_t leave = 0, const std::string& name = "filler") const;
    // Bytes free now.
    std::uint64_t free_bytes() const;
    // The same file system read-only from now on (what is in it stays).
    bool make_read_only() const;

  private:
    std::filesystem::path path_;
    bool ok_ = false;
    std::string why_not_;
};

}  // namespace test_support

// Skips the test, with the reason, where no small file system can be mounted.
#define SKIP_WITHOUT_MOUNT(m) \
    if (!(m).ok()) GTEST_SKIP() << (m).why_not()

#pragma once
// A regular file's bytes read whole into one buffer, sized from the file before reading. The
// buffer is not zeroed first, so reading costs one pass over the bytes.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class FileBytes {
  public:
    // The file at `path`; the error is an errno (EISDIR for a folder, EINVAL for anything else
    // that is not a regular file). A file shortened while it is read gives the bytes it still had.
    static std::expected<FileBytes, int> open(const std::string& path);
    std::string_view bytes() const { return {data_.get(), size_}; }

  private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

}  // namespace platform

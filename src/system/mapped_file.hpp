#pragma once
// A regular file's bytes mapped read-only into memory: the pages are the system's file cache,
// so nothing is copied and no buffer is allocated. The file must not be shortened while mapped.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace platform {

class MappedFile {
  public:
    MappedFile() = default;
    MappedFile(MappedFile&& o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr, o.size_ = 0; }
    MappedFile& operator=(MappedFile&& o) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // The file at `path`; the error is an errno (EISDIR for a folder, EINVAL for anything else
    // that is not a regular file). An empty file maps to no bytes.
    static std::expected<MappedFile, int> open(const std::string& path);
    std::string_view bytes() const { return {data_, size_}; }

  private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace platform

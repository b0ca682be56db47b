#pragma once
// Large buffers mapped on their own, for readers whose final buffers are filled once and kept.
// malloc puts a header page in front of each large block and neighbouring blocks abut, so the huge
// page spanning two of them already holds a small page: the kernel then maps small pages there, or
// must collapse them, one at a time. A buffer mapped on its own has no header among its pages, and
// neighbouring mappings advised alike join into one area that takes huge pages wherever they fit.
#include <cstddef>
#include <cstdint>

namespace sys::platform {

// The small page of the machines the program runs on.
inline constexpr std::uintptr_t kPage = 4096;

// From this size, and while an OwnMappings lives on the thread, operator new maps the allocation
// on its own (not under a sanitizer, which keeps its own allocator).
inline constexpr std::size_t kOwnMappingFrom = std::size_t{1} << 20;

class OwnMappings {
  public:
    OwnMappings();
    ~OwnMappings();
    OwnMappings(const OwnMappings&) = delete;
    OwnMappings& operator=(const OwnMappings&) = delete;

  private:
    bool was_;
};

// Whether `p` was returned by allocate from a mapping of its own.
bool in_own_mapping(const void* p);

// What the program's operator new and delete do (big_alloc_new.cpp; a test program that replaces
// them calls these): a mapping of its own as above, else malloc, throwing std::bad_alloc when
// memory is refused and the new-handler cannot help; and the matching release.
void* allocate(std::size_t n);
void deallocate(void* p) noexcept;

}  // namespace sys::platform

#include "system/big_alloc.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELKOR_OWN_MAPPINGS 0
#else
#define VELKOR_OWN_MAPPINGS 1
#endif

#if VELKOR_OWN_MAPPINGS
#include <sys/mman.h>

#include <mutex>
#endif

namespace sys::platform {
namespace {
constinit thread_local bool own_mappings = false;
}  // namespace

OwnMappings::OwnMappings() : was_(own_mappings) {
    own_mappings = true;
}
OwnMappings::~OwnMappings() {
    own_mappings = was_;
}

#if VELKOR_OWN_MAPPINGS
namespace {

// The live mappings, by address: open addressing with linear probing, removal by backward shift.
// Fixed and zeroed at load, so that it serves before any constructor runs.
constexpr std::size_t kSlots = std::size_t{1} << 16;
struct Slot {
    std::uintptr_t at = 0;  // 0: free
    std::size_t len = 0;
};
constinit Slot slots[kSlots];
constinit std::size_t used = 0;
constinit std::mutex table_lock;

std::size_t home(std::uintptr_t at) {
    return static_cast<std::size_t>(((at / kPage) * 0x9E3779B97F4A7C15ull) >> 48) & (kSlots - 1);
}

// The slot holding `at`, or the free one where a search for it ends (the lock held).
std::size_t slot_of(std::uintptr_t at) {
    std::size_t i = home(at);
    while (slots[i].at && slots[i].at != at) i = (i + 1) & (kSlots - 1);
    return i;
}

bool remember(std::uintptr_t at, std::size_t len) {
    std::lock_guard lock(table_lock);
    if (used >= kSlots / 2) return false;
    const std::size_t i = slot_of(at);
    slots[i] = {at, len};
    ++used;
    return true;
}

// The length of the mapping at `at`, forgotten; 0 when `at` is not one.
std::size_t forget(std::uintptr_t at) {
    std::lock_guard lock(table_lock);
    std::size_t i = slot_of(at);
    if (!slots[i].at) return 0;
    const std::size_t len = slots[i].len;
    slots[i] = {};
    --used;
    // Entries behind the hole that could have lived in it move up, so lookups still find them.
    for (std::size_t j = (i + 1) & (kSlots - 1); slots[j].at; j = (j + 1) & (kSlots - 1)) {
        const std::size_t h = home(slots[j].at);
        const bool movable = i <= j ? (h <= i || h > j) : (h <= i && h > j);
        if (movable) {
            slots[i] = slots[j];
            slots[j] = {};
            i = j;
        }
    }
    return len;
}

bool known(std::uintptr_t at) {
    std::lock_guard lock(table_lock);
    return slots[slot_of(at)].at != 0;
}

// `n` bytes mapped on their own, huge pages advised over them; null when the system refuses (the
// caller then tries malloc). Mappings made one after another lie side by side and, advised
// alike, the kernel joins them into one area, so a huge page may straddle two buffers.
void* map_own(std::size_t n) {
    if (n > SIZE_MAX - kPage) return nullptr;
    const std::size_t len = (n + kPage - 1) & ~(kPage - 1);
    void* m = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    if (!remember(reinterpret_cast<std::uintptr_t>(m), len)) {
        ::munmap(m, len);
        return nullptr;
    }
#ifdef MADV_HUGEPAGE
    ::madvise(m, len, MADV_HUGEPAGE);
#endif
    return m;
}

}  // namespace

bool in_own_mapping(const void* p) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    return at && (at & (kPage - 1)) == 0 && known(at);
}
#else
bool in_own_mapping(const void*) {
    return false;
}
#endif

void* allocate(std::size_t n) {
#if VELKOR_OWN_MAPPINGS
    if (n >= kOwnMappingFrom && own_mappings)
        if (void* p = map_own(n)) return p;
#endif
    for (;;) {
        if (void* p = std::malloc(n ? n : 1)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void deallocate(void* p) noexcept {
#if VELKOR_OWN_MAPPINGS
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    if ((at & (kPage - 1)) == 0 && at != 0) {
        if (const std::size_t len = forget(at)) {
            ::munmap(p, len);
            return;
        }
    }
#endif
    std::free(p);
}

}  // namespace sys::platform

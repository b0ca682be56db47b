// The program's global operator new and delete (the array and non-throwing forms of the standard
// library call these). Alone in its file, so that a test program defining its own keeps them.
#include <cstddef>
#include <new>

#include "system/big_alloc.hpp"

// A sanitizer keeps its own.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void* operator new(std::size_t n) {
    return sys::platform::allocate(n);
}

void operator delete(void* p) noexcept {
    sys::platform::deallocate(p);
}

void operator delete(void* p, std::size_t) noexcept {
    sys::platform::deallocate(p);
}
#endif

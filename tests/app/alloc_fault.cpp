#include "app/alloc_fault.hpp"

#include <cstdlib>
#include <new>

#include "system/big_alloc.hpp"

namespace alloc_fault {
namespace {
thread_local bool armed = false, thrown = false;
thread_local std::size_t left = 0;
}  // namespace

void fail_after(std::size_t n) {
    left = n;
    thrown = false;
    armed = true;
}
void disarm() {
    armed = false;
}
bool fired() {
    return thrown;
}

}  // namespace alloc_fault

// The whole program's operator new and delete, on the program's own allocation (malloc and free
// under a sanitizer, so that it sees matching pairs).
void* operator new(std::size_t n) {
    using namespace alloc_fault;
    if (armed) {
        if (left == 0) {
            armed = false;
            thrown = true;
            throw std::bad_alloc();
        }
        --left;
    }
    return sys::platform::allocate(n);
}
void* operator new[](std::size_t n) {
    return ::operator new(n);
}
// Callers of the non-throwing form cope with a null answer (a sort's scratch buffer): never failed.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p) noexcept {
    sys::platform::deallocate(p);
}
void operator delete[](void* p) noexcept {
    sys::platform::deallocate(p);
}
void operator delete(void* p, std::size_t) noexcept {
    sys::platform::deallocate(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    sys::platform::deallocate(p);
}

#pragma once
// Allocation failures on demand, for this test program's own thread only: after `fail_after(n)`,
// the (n+1)-th throwing `operator new` of the calling thread throws std::bad_alloc, once.
#include <cstddef>

namespace alloc_fault {

void fail_after(std::size_t n);
void disarm();
// Whether the armed failure was thrown since the last `fail_after`.
bool fired();

}  // namespace alloc_fault

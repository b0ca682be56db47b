#pragma once

namespace test_support {

// Under AddressSanitizer freed blocks wait in a quarantine and every allocation carries shadow
// memory, so peak-memory bounds and time bounds do not describe the program.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace test_support

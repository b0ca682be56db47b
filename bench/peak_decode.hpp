#pragma once
// The peak memory of one decode in a fresh process (this program again, with
// --peak-decode=WxH:PATH), where no page an earlier benchmark left resident can hide the growth.
#include <string>

namespace bench {

// Prints "peak decode G MiB" (the growth of the resident peak while the clip is decoded, the
// channel full before the first frame is taken); 0, or 1 when the decode failed.
int peak_decode(const std::string& arg);

}  // namespace bench

#pragma once
// The application's first open of a big file in a fresh process (this program again, with
// --first-open=PATH): the file read on a worker while frames go on, then installed.
#include <string>

namespace bench {

// Prints "first open longest L ms install I ms" (the longest frame of the open, and the frame
// that took the recording); 0, or 1 when the file was not installed.
int first_open(const std::string& path);

}  // namespace bench

#pragma once
// One open of a file in a fresh process (this program again, with --first-read=PATH), as a user
// opens it: memory not yet faulted, no thread started, nothing cached but the file's pages.
#include <cstdlib>
#include <string>

#include "system/platform.hpp"

namespace bench {

// Milliseconds of that open, or a negative number when it failed.
inline double fresh_read_ms(const std::string& path) {
    auto r = platform::run_program({"/proc/self/exe", "--first-read=" + path});
    if (!r || r->exit_code != 0) return -1.0;
    const auto at = r->out.find("first read ");
    return at == std::string::npos ? -1.0 : std::atof(r->out.c_str() + at + 11);
}

// Milliseconds of the tight copy of the samples of the file's recording (loaded first) in a fresh
// process (--first-copy=PATH), or a negative number when it failed.
inline double fresh_copy_ms(const std::string& path) {
    auto r = platform::run_program({"/proc/self/exe", "--first-copy=" + path});
    if (!r || r->exit_code != 0) return -1.0;
    const auto at = r->out.find("first copy ");
    return at == std::string::npos ? -1.0 : std::atof(r->out.c_str() + at + 11);
}

// The counter "fresh_ms" beside a loop's figure.
template <class State>
void fresh_counter(State& state, const std::string& path) {
    state.counters["fresh_ms"] = fresh_read_ms(path);
}

}  // namespace bench

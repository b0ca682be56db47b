#pragma once
// One open of a file in a fresh process (this program again, with --first-read=PATH), as a user
// opens it: memory not yet faulted, no thread started, nothing cached but the file's pages.
#include <cstdlib>
#include <string>

#include "system/platform.hpp"

namespace bench {

// What this program prints when run again with `flag` followed by `path`; empty when it failed.
inline std::string fresh_output(const std::string& flag, const std::string& path) {
    auto r = sys::platform::run_program({"/proc/self/exe", flag + path});
    return r && r->exit_code == 0 ? r->out : std::string();
}

// The number after `label` in `out`, or a negative number when there is none.
inline double figure_after(const std::string& out, const std::string& label) {
    const auto at = out.find(label);
    return at == std::string::npos ? -1.0 : std::atof(out.c_str() + at + label.size());
}

// Milliseconds of that open, or a negative number when it failed.
inline double fresh_read_ms(const std::string& path) {
    return figure_after(fresh_output("--first-read=", path), "first read ");
}

// Milliseconds of the tight copy of the samples of the file's recording (loaded first) in a fresh
// process (--first-copy=PATH), or a negative number when it failed.
inline double fresh_copy_ms(const std::string& path) {
    return figure_after(fresh_output("--first-copy=", path), "first copy ");
}

// Milliseconds of the inflate of every blob of the save file (read first) in a fresh process
// (--first-inflate=PATH), or a negative number when it failed.
inline double fresh_inflate_ms(const std::string& path) {
    return figure_after(fresh_output("--first-inflate=", path), "first inflate ");
}

// The counter "fresh_ms" beside a loop's figure.
template <class State>
void fresh_counter(State& state, const std::string& path) {
    state.counters["fresh_ms"] = fresh_read_ms(path);
}

}  // namespace bench

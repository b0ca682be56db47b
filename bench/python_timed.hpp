#pragma once
// A reference run in Python: a script that times its own work and prints the best of its runs
// in seconds, taken as each iteration's time (for benchmarks with UseManualTime).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "system/platform.hpp"

namespace bench {

// `code` run by /usr/bin/python3 with `args` at every iteration; `missing` is the error shown
// when it cannot run (a module absent).
inline void python_timed(benchmark::State& state, const std::string& code,
                         const std::vector<std::string>& args, const char* missing,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(300000)) {
    std::vector<std::string> argv{"/usr/bin/python3", "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    for (auto _ : state) {
        auto r = sys::platform::run_program(argv, {.timeout = timeout});
        if (!r || r->exit_code != 0) return state.SkipWithError(missing);
        state.SetIterationTime(std::stod(r->out));
    }
}

}  // namespace bench

#pragma once
// A disabled test of this test program run on its own in a child process, standing for the
// program: the child is told what to do through its environment and says how far it got on its
// standard output, so that the test can kill it at a chosen moment.
#include <unistd.h>

#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "system/platform.hpp"

namespace test_support {

// The running test program's own path.
inline std::string own_program() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
}

// Starts `Suite.DISABLED_Name` of this program with the variables `env` ("NAME=value").
inline std::expected<sys::platform::Child, int> start_helper(const std::string& test,
                                                             const std::vector<std::string>& env) {
    std::vector<std::string> argv{"/usr/bin/env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(own_program());
    argv.push_back("--gtest_filter=" + test);
    argv.push_back("--gtest_also_run_disabled_tests");
    return sys::platform::Child::start(argv, {.pipe_stdout = true, .pipe_stderr = false});
}

// Reads the child's output until it holds `marker` (true) or the output ends (false).
inline bool read_until(sys::platform::Child& child, const std::string& marker, std::string& seen) {
    char buf[4096];
    while (seen.find(marker) == std::string::npos) {
        const ssize_t n = ::read(child.stdout_fd(), buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until a whole line starting with `marker` came (true, `line` holding it) or the output ends.
inline bool read_line(sys::platform::Child& child, const std::string& marker, std::string& line) {
    std::string seen;
    while (true) {
        if (const std::size_t at = seen.find(marker); at != std::string::npos) {
            if (const std::size_t end = seen.find('\n', at); end != std::string::npos) {
                line = seen.substr(at, end - at);
                return true;
            }
        }
        char buf[4096];
        const ssize_t n = ::read(child.stdout_fd(), buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(n));
    }
}

// Said by a helper on its standard output, unbuffered.
inline void say(const std::string& text) {
    (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

}  // namespace test_support

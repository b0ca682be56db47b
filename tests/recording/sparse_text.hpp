#pragma once
// Runs of one letter broken by another at irregular places: text that deflates some 200 to 1,
// well within what deflate can reach and far beyond what a save's JSON does.
#include <algorithm>
#include <cstdint>
#include <string>

namespace test_support {

inline std::string sparse_text(std::size_t n) {
    std::string out;
    out.reserve(n);
    std::uint64_t x = 1;
    while (out.size() < n) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        out.append(std::min<std::size_t>(300 + (x >> 20) % 400, n - out.size()), 'a');
        if (out.size() < n) out.push_back(static_cast<char>('b' + (x >> 40) % 24));
    }
    return out;
}

}  // namespace test_support

// Driver for the fuzz targets: replays the files of the corpus folders or files given, then feeds
// `--runs` inputs made by mutating them (bit flips, truncation, splices) or of random bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Takes the place of a fuzzing engine: main loads whole files into memory, then calls the linked
// target's LLVMFuzzerTestOneInput in this same process and ignores its result. One generator,
// seeded once, makes every random choice, so the same seed, run count and corpus in the same order
// give the same inputs. A trap in the target ends the process, so the closing line is printed only
// once every call has returned.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    long runs = 10000;
    unsigned seed = 1;
    std::vector<std::vector<std::uint8_t>> corpus;
    auto add_file = [&](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            runs = std::atol(argv[i] + 7);
        } else if (std::strncmp(argv[i], "--seed=", 7) == 0) {
            seed = static_cast<unsigned>(std::atol(argv[i] + 7));
        } else if (std::filesystem::is_directory(argv[i])) {
            // Subfolders are not entered. The listing order is unspecified, so one seed may pick
            // other files on another machine.
            for (const auto& e : std::filesystem::directory_iterator(argv[i]))
                if (e.is_regular_file()) add_file(e.path());
        } else if (std::filesystem::exists(argv[i])) {
            add_file(argv[i]);
        }
    }
    for (const auto& c : corpus) LLVMFuzzerTestOneInput(c.data(), c.size());
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> buf;
    for (long r = 0; r < runs; ++r) {
        // An empty corpus always takes this branch, which keeps the `% corpus.size()` below from
        // dividing by zero.
        if (corpus.empty() || rng() % 8 == 0) {
            buf.resize(rng() % 4096);
            for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
        } else {
            buf = corpus[rng() % corpus.size()];
            const unsigned kind = rng() % 4;
            if (!buf.empty() && kind == 0) {
                // The remainder is below the size, so the copy always loses at least one byte.
                buf.resize(rng() % buf.size());
            } else if (!buf.empty() && kind == 1) {
                for (int k = 0, n = 1 + rng() % 8; k < n; ++k)
                    buf[rng() % buf.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            } else if (!buf.empty() && kind == 2) {
                for (int k = 0, n = 1 + rng() % 4; k < n; ++k)
                    buf[rng() % buf.size()] = static_cast<std::uint8_t>(rng());
            } else if (corpus.size() > 1) {
                // Splice, also reached by an empty buf whatever its kind: cut 3 and from 4 in a
                // 6-byte other give 3 + 2 = 5 bytes. A corpus of one file leaves buf as copied.
                const auto& other = corpus[rng() % corpus.size()];
                std::size_t cut = buf.empty() ? 0 : rng() % buf.size();
                std::size_t from = other.empty() ? 0 : rng() % other.size();
                buf.resize(cut);
                buf.insert(buf.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
            }
        }
        LLVMFuzzerTestOneInput(buf.data(), buf.size());
    }
    std::printf("%ld inputs run without a crash\n", runs + static_cast<long>(corpus.size()));
    return 0;
}

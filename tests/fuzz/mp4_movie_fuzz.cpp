// MP4 structure reader on arbitrary bytes: boxes, tracks, sample tables, user data, from memory
// and from a file; the movie's sample lists never hold more bytes than the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brimo-mp4/movie.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto mem = brimo_mp4::read_movie(brimo_mp4::memory_source(std::string(bytes)));
    auto file = brimo_mp4::open(fuzz::scratch_file("clip.mp4", bytes));
    if (mem.has_value() != file.has_value()) __builtin_trap();
    if (!mem) {
        if (mem.error().text().empty() || mem.error().text() != file.error().text()) __builtin_trap();
        return 0;
    }
    if (mem->tracks.size() != file->tracks.size()) __builtin_trap();
    // The movie's samples, every track together, hold no more bytes than the file, and each
    // costs at least kSampleCost of them.
    std::uint64_t total = 0, samples = 0;
    for (const auto& t : mem->tracks) {
        for (const auto& s : t.samples) total += s.size;
        samples += t.samples.size();
        (void)t.bit_depth();
        (void)t.codec.text();
    }
    if (total > size) __builtin_trap();
    fuzz::check_budget(samples * brimo_mp4::sample_table::kSampleCost, size, 1, 0);
    return 0;
}

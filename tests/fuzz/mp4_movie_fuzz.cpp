// MP4 structure reader on arbitrary bytes: boxes, tracks, sample tables, user data, from memory
// and from a file; sample lists never hold more bytes than the file.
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
    for (const auto& t : mem->tracks) {
        std::uint64_t total = 0;
        for (const auto& s : t.samples) total += s.size;
        if (total > size) __builtin_trap();
        fuzz::check_budget(t.samples.size(), size, 1);
        (void)t.bit_depth();
        (void)t.codec.text();
    }
    return 0;
}

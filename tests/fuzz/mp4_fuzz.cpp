// The MP4 movie-header reader on arbitrary bytes, from memory and from a file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "brimo-mp4/movie.hpp"
#include "fuzz_support.hpp"

// Reads the same bytes from memory and from a scratch file and traps when the two disagree on
// success, duration or creation time.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto mem_source = brimo_mp4::memory_source(std::string(bytes));
    auto mem = brimo_mp4::movie_times(*mem_source);
    if (mem && (!std::isfinite(mem->duration_s) || mem->duration_s < 0)) __builtin_trap();
    auto file_source = brimo_mp4::open_file(fuzz::scratch_file("clip.mp4", bytes));
    if (!file_source) __builtin_trap();
    auto file = brimo_mp4::movie_times(**file_source);
    if (file.has_value() != mem.has_value()) __builtin_trap();
    // Exact comparison works because the duration from memory is known to be finite here; two NaN
    // would compare unequal and trap.
    if (file && (file->duration_s != mem->duration_s || file->creation_unix != mem->creation_unix))
        __builtin_trap();
    return 0;
}

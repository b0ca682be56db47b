// The MP4 movie-header reader on arbitrary bytes, from memory and from a file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "brimo-mp4/mp4.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto mem = brimo_mp4::read_mvhd_times(bytes);
    if (mem) {
        if (!std::isfinite(mem->duration_s) || mem->duration_s < 0) __builtin_trap();
        if (mem->creation_utc && !std::isfinite(*mem->creation_utc)) __builtin_trap();
    }
    auto file = brimo_mp4::read_mvhd_times_path(fuzz::scratch_file("clip.mp4", bytes));
    if (file.has_value() != mem.has_value()) __builtin_trap();
    if (file && (file->duration_s != mem->duration_s || file->creation_utc != mem->creation_utc)) __builtin_trap();
    return 0;
}

// The logger CSV reader on arbitrary bytes: a recording or an error text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "recording/data.hpp"
#include "recording/logger_csv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = recording::data::parse_logger_csv(std::string_view(reinterpret_cast<const char*>(data), size),
                                               "fuzz.csv");
    if (r) {
        // A channel holds one value per time: the file's, or its own (a sparse column).
        for (const Channel& c : r->channels)
            if (c.values.size() != (c.times ? c.times->size() : r->time.size())) __builtin_trap();
    }
    // A short row of a wide file is filled with missing values, so cells are not bounded by
    // separators: the reader's own table budget (16 bytes a file byte plus 256 MiB) is the bound.
    fuzz::check_import(r, size, 2, std::size_t{32} << 20);
    return 0;
}

// The logger CSV reader on arbitrary bytes: a recording or an error text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "recording/data.hpp"
#include "recording/logger_csv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = data::parse_logger_csv(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.csv");
    if (r) {
        for (const Channel& c : r->channels)
            if (c.values.size() != r->time.size()) __builtin_trap();
    }
    // Each cell takes at least its separator.
    fuzz::check_import(r, size, 4);
    return 0;
}

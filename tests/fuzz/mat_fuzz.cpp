// The MAT reader on arbitrary bytes, alone and as a zip member.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/mat.hpp"
#include "fuzz_support.hpp"

// Reads the bytes as a MAT file, checks and counts the variables, converts them to a session, then
// puts the same bytes through the zip entry whatever the first reading gave.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto vars = formats::mat::read_mat_file(bytes);
    if (vars) {
        for (const auto& v : *vars)
            if (v.times.size() != v.values.size() || v.name.empty()) __builtin_trap();
        std::size_t values = 0;
        for (const auto& v : *vars) values += v.values.size() + v.times.size();
        fuzz::check_budget(values, size, 2 * fuzz::kDeflateRatio);
        // The variables are moved out here, so the checks and the count have to come first.
        auto r = formats::mat::mat_to_session("fuzz.mat", std::move(*vars));
        fuzz::check_import(r, size, 2 * fuzz::kDeflateRatio);
    } else if (vars.error().empty()) {
        __builtin_trap();
    }
    auto z = formats::mat::parse_mat_zip(bytes, "fuzz.zip");
    fuzz::check_import(z, size, 2 * fuzz::kDeflateRatio);
    return 0;
}

// The save-file reader on arbitrary bytes: a recording or an error text, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "recording/qrn.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto r = recording::qrn::load_bytes(bytes, "fuzz.qrn");
    // The same bytes read from a file, blob by blob: the same answer.
    auto from_file = recording::qrn::load_file(fuzz::scratch_file("fuzz.qrn", bytes));
    if (from_file.has_value() != r.has_value()) __builtin_trap();
    if (!r) {
        if (r.error().empty() || from_file.error() != r.error()) __builtin_trap();
        return 0;
    }
    // Bit for bit: NaN samples compare as their bytes.
    const auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), 8 * a.size()) == 0);
    };
    if (from_file->recording.channels.size() != r->recording.channels.size() ||
        !same(from_file->recording.time, r->recording.time))
        __builtin_trap();
    for (std::size_t c = 0; c < r->recording.channels.size(); ++c) {
        const Channel &a = from_file->recording.channels[c], &b = r->recording.channels[c];
        if (!same(a.values, b.values) || a.times.has_value() != b.times.has_value() ||
            (a.times && !same(*a.times, *b.times)))
            __builtin_trap();
    }
    for (const Channel& c : r->recording.channels)
        if (c.times && c.times->size() != c.values.size()) __builtin_trap();
    // Blobs are deflated: a one-byte code per sample inflates at most deflate's ratio.
    fuzz::check_budget(fuzz::decoded_values(r->recording), size, 2 * fuzz::kDeflateRatio);
    return 0;
}

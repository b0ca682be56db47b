// The save file's quick readers (header, metadata, time span) on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "recording/qrn.hpp"
#include "system/base.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzz::scratch_file("stream.qrn", bytes);
    auto span = recording::qrn::read_stream(path);
    if (span) {
        // Both ends or neither.
        if (span->start_utc.has_value() != span->end_utc.has_value()) __builtin_trap();
    } else if (span.error().empty()) {
        __builtin_trap();
    }
    auto text = recording::qrn::read_metadata_text(path);
    if (text) {
        if (!sys::base::valid_utf8(*text)) __builtin_trap();
        // The metadata inflates from the file's bytes, not beyond deflate's ratio.
        fuzz::check_budget(text->size(), size, fuzz::kDeflateRatio);
    } else if (text.error().empty()) {
        __builtin_trap();
    }
    return 0;
}

// The circuit library on arbitrary bytes: the record reader, and circuits.json read from a folder
// (an unreadable file is kept aside, never left in place nor lost); what reads writes and reads
// back the same library.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "records/circuits.hpp"
#include "system/base.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto lib = records::circuits::library_from_text(bytes)) {
        const std::string text = records::circuits::library_text(*lib);
        auto again = records::circuits::library_from_text(text);
        if (!again || records::circuits::library_text(*again) != text) __builtin_trap();
    } else if (lib.error().empty()) {
        __builtin_trap();
    }
    const auto dir = fuzz::fresh_folder("circuits");
    const auto path = dir / "circuits.json";
    fuzz::write_file(path, bytes);
    const records::circuits::LoadedLibrary loaded = records::circuits::load_library_file(path);
    std::error_code ec;
    if (loaded.kept_as) {
        // Moved aside whole: nothing at the library's place, the bytes under the new name.
        if (std::filesystem::exists(path, ec) || std::filesystem::file_size(*loaded.kept_as, ec) != size)
            __builtin_trap();
    } else if (!loaded.writable && !std::filesystem::exists(path, ec)) {
        __builtin_trap();
    }
    for (const Circuit& c : loaded.library.circuits)
        if (!sys::base::valid_utf8(c.name)) __builtin_trap();
    return 0;
}

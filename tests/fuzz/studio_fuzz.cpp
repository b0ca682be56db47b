// The studio's page library (studio.json) on arbitrary bytes: a library whose text reads back to
// the same text, or an unreadable file kept aside; its heap grows with the file's bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "studio/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fuzz::HeapPeak heap;
    auto lib = studio::bibliotheque_from_json(bytes);
    heap.stop();
    fuzz::check_heap(heap, size, 256);
    const std::string path = fuzz::scratch_file("studio.json", bytes);
    const studio::SettingsRead read = studio::read_settings(path);
    if (read.unreadable == lib.has_value()) __builtin_trap();
    if (!lib) {
        if (lib.error().empty()) __builtin_trap();
        return 0;
    }
    const std::string text = studio::bibliotheque_to_json(*lib);
    auto again = studio::bibliotheque_from_json(text);
    if (!again || studio::bibliotheque_to_json(*again) != text) __builtin_trap();
    return 0;
}

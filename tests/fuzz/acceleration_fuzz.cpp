// The remembered decoding modes (acceleration.txt) on arbitrary bytes: pairs whose text reads back
// to the same pairs, looked up and updated through the table that owns the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "video/decode_thread.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto pairs = video::player::parse_remembered_modes(text);
    // One pair a line at most.
    if (pairs.size() > static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1)
        __builtin_trap();
    const std::string written = video::player::remembered_modes_text(pairs);
    if (video::player::parse_remembered_modes(written) != pairs) __builtin_trap();

    const std::string path = fuzz::scratch_file("acceleration.txt", text);
    video::player::RememberedModeTable table(path);
    const auto held = table.pairs();
    if (!held.empty() && table.lookup(held.front().first) != held.front().second) __builtin_trap();
    table.update("ffmpeg | h264 1920x1080/1 8b", "logiciel");
    if (table.lookup("ffmpeg | h264 1920x1080/1 8b") != "logiciel") __builtin_trap();
    return 0;
}

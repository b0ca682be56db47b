#pragma once
// The map-tile service key: its own owner-only file in the program folder, and its window.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/lang.hpp"

namespace app {
class App;
}

namespace app::settings {

// ~/.velkor/maptiler_key; none without a home folder.
std::optional<std::filesystem::path> maptiler_key_path();

struct LoadedKey {
    std::string key;       // empty when absent or unreadable
    bool writable = true;  // false: something is there that could not be read, keep it
};
// Reads the key file without ever blocking: a FIFO, a folder or an oversized file gives no key.
LoadedKey load_maptiler_key(const std::filesystem::path& path);
// Writes the key (surrounding blanks dropped) with mode 0600, atomically.
std::expected<void, sys::Bilingual> save_maptiler_key(const std::filesystem::path& path,
                                                      std::string_view key);

// The key with surrounding blanks dropped, empty when it holds a control character.
std::string clean_key(std::string_view key);

// Content of the key window: edits `key` in place; true when it changed. `left` tells that the
// field gave up the keyboard this frame (Enter, a click elsewhere).
bool maptiler_key_ui(std::string& key, bool& left);
// The key window while its open flag is set; a changed key is written to its file at once.
void maptiler_key_window(App& app);

}  // namespace app::settings

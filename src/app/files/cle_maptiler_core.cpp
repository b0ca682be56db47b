/*
 * Locates, cleans, reads and writes the MapTiler key kept in a small file under the home folder.
 * Loading and saving share one cleaning step, so what is stored and what is handed back obey the
 * same rules. Loading also tells an absent file, which may be created, from an unreadable one,
 * which the caller has to leave in place.
 */
#include <system_error>

#include "app/files/cle_maptiler.hpp"
#include "system/base.hpp"
#include "system/platform.hpp"
#include "system/platform_files.hpp"

namespace app::settings {

namespace {
// A key is a few dozen characters; anything longer is not one.
constexpr std::size_t max_key_bytes = 4096;
}  // namespace

std::optional<std::filesystem::path> maptiler_key_path() {
    auto home = sys::platform::home_dir();
    if (!home) return std::nullopt;
    return *home / ".velkor" / "maptiler_key";
}

std::string clean_key(std::string_view key) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!key.empty() && blank(key.front())) key.remove_prefix(1);
    while (!key.empty() && blank(key.back())) key.remove_suffix(1);
    // A control character empties the whole key: " abc\n" gives "abc", but "a\nb" gives nothing.
    // Unsigned bytes keep UTF-8 text from counting as negative.
    for (unsigned char c : key)
        if (c < 0x20 || c == 0x7f) return {};
    return std::string(key);
}

LoadedKey load_maptiler_key(const std::filesystem::path& path) {
    std::error_code ec;
    // The link itself is examined, so one whose target is gone does not pass for an absent file.
    const auto st = std::filesystem::symlink_status(path, ec);
    if (ec || st.type() == std::filesystem::file_type::not_found) return {};
    // read_file refuses anything but a regular file before opening it, so a FIFO never blocks.
    auto text = sys::platform::read_file(path, max_key_bytes);
    if (!text) return {{}, false};
    return {clean_key(*text), true};
}

std::expected<void, sys::Bilingual> save_maptiler_key(const std::filesystem::path& path,
                                                      std::string_view key) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return std::unexpected(sys::in_both([&] {
            return sys::platform::named_failure(path.parent_path(), sys::base::errno_text(ec.value()));
        }));
    if (auto w = sys::platform::write_file_atomic(path, clean_key(key), true); !w)
        return std::unexpected(std::move(w.error()));
    return {};
}

}  // namespace app::settings

#pragma once
// The preference and layout files as the application reads them at start and at each install:
// a number out of its field's range costs that field alone (it takes its default, with a note),
// and a file that cannot be read at all is set aside rather than written over.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/prefs.hpp"

namespace records::prefs {

// The record of `text`; a member whose number is out of range is left out (its field takes its
// default) and noted as "key = text". Other faults fail the whole text.
std::expected<Prefs, std::string> prefs_from_json_noting(std::string_view text,
                                                         std::vector<std::string>& notes);
std::expected<LayoutConfig, std::string> layout_from_json_noting(std::string_view text,
                                                                 std::vector<std::string>& notes);

// The preference file (`load_settings`' rules), the fields read as their defaults, and a file that
// exists but does not read moved aside (`kept_as`; none with `unreadable`: it could not be moved).
struct SettingsRead {
    Prefs prefs;
    std::vector<std::string> notes;
    bool unreadable = false;
    std::optional<std::filesystem::path> kept_as;
};
SettingsRead read_settings_keeping_bad();

// `read_layout_keeping_bad` with the fields read as their defaults.
struct LayoutRead {
    LayoutFileRead file;
    std::vector<std::string> notes;
};
LayoutRead read_layout_noting(const std::filesystem::path& path);

// As `keep_aside`, but the file stays and the new name holds a copy of it.
std::expected<std::filesystem::path, std::string> copy_aside(const std::filesystem::path& path);

// "{file} : valeur hors limites lue comme sa valeur par défaut (key = text, …)."
std::string out_of_range_note(std::string_view file, const std::vector<std::string>& fields);

// A session that shares its home with another instance of the program: it reads the preference
// and layout files but never writes them (nor the layout at its standard path), so that neither
// instance loses the other's. Set once at start-up.
void set_read_only_session(bool read_only);
bool read_only_session();

}  // namespace records::prefs

#pragma once
// The circuit library file as the application reads it at start: a circuit that does not read is
// left out alone, and the file as it was is copied beside, since the next write no longer holds it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/circuits.hpp"

namespace records::circuits {

// The library of `text`, each circuit that does not read left out and its error text added to
// `skipped`; a text that is not well-formed JSON, or whose list is not one, still fails.
std::expected<Library, std::string> library_from_text_skipping(std::string_view text,
                                                               std::vector<std::string>& skipped);

// `load_library_file` leaving out the circuits that do not read; a file that lost some is copied
// to "circuits.json.illisible-N" (`copied_as`), else the library is not written over it.
struct LibraryRead {
    LoadedLibrary loaded;
    std::vector<std::string> skipped;
    std::optional<std::filesystem::path> copied_as;
};
LibraryRead load_library_noting(const std::filesystem::path& path);

}  // namespace records::circuits

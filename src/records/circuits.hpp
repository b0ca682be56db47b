#pragma once
// Circuit records: lines across the track (finish line, split lines), the placement of a
// track-frame trace, and the circuit library file "circuits.json".
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/lang.hpp"

// One line across the track, two points given as (latitude, longitude) in degrees.
struct Seg {
    std::pair<double, double> a{0.0, 0.0};
    std::pair<double, double> b{0.0, 0.0};
    friend bool operator==(const Seg&, const Seg&) = default;
};

// How positions in a track frame (pos_x, pos_y) are placed on the map.
struct GeoTransform {
    double lat0 = 0.0;     // degrees
    double lon0 = 0.0;     // degrees
    double rot_deg = 0.0;  // degrees
    double scale = 0.1;    // metres per track unit
    friend bool operator==(const GeoTransform&, const GeoTransform&) = default;
};

// A circuit of the library: its box (latitude bounds, then longitude bounds), finish line, split
// lines and the placement of a track-frame trace.
struct Circuit {
    std::string name;
    std::array<double, 4> bbox{0.0, 0.0, 0.0, 0.0};
    std::optional<Seg> finish;
    std::vector<Seg> splits;
    std::optional<GeoTransform> georef;
    friend bool operator==(const Circuit&, const Circuit&) = default;
};

namespace records::circuits {

struct Library {
    std::vector<Circuit> circuits;
    friend bool operator==(const Library&, const Library&) = default;
};

// "<home>/.velkor/circuits.json"; none without a home folder.
std::optional<std::filesystem::path> library_path();

// The file's text as a library, or the reader's error.
std::expected<Library, std::string> library_from_text(std::string_view text);
std::string library_text(const Library& library);

// A library as read at start: a missing file is an empty library; an unreadable one is moved
// aside ("circuits.json.illisible-N") so that the next write does not replace it, and when it
// cannot be moved the library is not written over it (`writable` false).
struct LoadedLibrary {
    Library library;
    bool writable = true;
    std::optional<std::filesystem::path> kept_as;
};
LoadedLibrary load_library_file(const std::filesystem::path& path);
// The user's library (empty without a home folder).
Library load_library();

// Writes the library whole, through a temporary file renamed over the target; the error text is
// in the current language.
std::expected<void, sys::Bilingual> save_library(const Library& library, const std::filesystem::path& path);

// The library a new user starts with (no library file yet): the circuit of the sample recording.
Library default_library();

// Trimmed, Unicode lower case: names equal under it are one circuit.
std::string normalised_name(std::string_view name);
// The first circuit of the same normalised name; none for a blank name.
std::optional<std::size_t> find(const Library& library, std::string_view name);
// Replaces the first circuit of the same normalised name in place, else appends (a blank name
// always appends); the index.
std::size_t upsert(Library& library, Circuit circuit);

}  // namespace records::circuits

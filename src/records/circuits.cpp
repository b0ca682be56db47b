/*
 * Loads, saves and searches the circuit library. Loading comes in two strengths: load_library_file
 * takes the file whole or not at all, while load_library_noting drops only the circuits that do
 * not read and falls back to the strict loader when the file itself is broken. Both report through
 * `writable` whether a later save may replace the file, and a caller has to respect it before
 * calling save_library. Lookup and replacement go by normalised name, so find and upsert agree on
 * which circuits are the same.
 */
#include "records/circuits.hpp"

#include <fmt/format.h>

#include <system_error>

#include "records/circuits_json.hpp"
#include "records/circuits_read.hpp"
#include "records/prefs_read.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "system/platform_files.hpp"

namespace records::circuits {

namespace {
// A library file is a few kilobytes; anything beyond this is not one.
constexpr std::size_t max_library_bytes = 64u << 20;
}  // namespace

std::optional<std::filesystem::path> library_path() {
    auto home = sys::platform::home_dir();
    if (!home) return std::nullopt;
    return *home / ".velkor" / "circuits.json";
}

std::expected<Library, std::string> library_from_text(std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    return json::from_bytes<Library>(std::span<const std::uint8_t>(p, text.size()));
}

namespace {

// The reason an entry of the file does not read, its line and column counted in the whole file:
// the entry read again with the bytes before it blanked, their line breaks kept.
std::string entry_error_in_file(std::string_view text, std::size_t from, std::size_t to) {
    std::string placed(text.substr(0, to));
    for (std::size_t i = 0; i < from; ++i)
        if (placed[i] != '\n') placed[i] = ' ';
    auto again = json::from_json<Circuit>(placed);
    return again ? std::string() : std::move(again.error());
}

}  // namespace

// Walks the outer object by hand to learn where each entry starts and ends, then parses each slice
// alone. A faulty entry goes to `skipped`; broken JSON syntax, a wrong list type or trailing text
// fails the whole read. On failure `skipped` may already hold entries, which the caller has to
// clear.
std::expected<Library, std::string> library_from_text_skipping(std::string_view text,
                                                               std::vector<std::string>& skipped) {
    const std::size_t lead = text.find_first_not_of(" \t\r\n");
    // The array form of the record, as the strict reader takes it.
    if (lead == std::string_view::npos || text[lead] != '{') return library_from_text(text);
    // The record's one field read by hand, its list entry by entry, each entry read on its own.
    json::Reader r(text);
    Library lib;
    bool seen = false;
    const auto member = [&](const std::string& key) {
        if (!r.colon()) return false;
        // Other keys are passed over, but their values must still be well-formed.
        if (key != "circuits") return r.skip_value();
        if (seen) return r.fail_here("duplicate field `circuits`");
        seen = true;
        char c;
        if (!r.peek(c)) return r.eof_value();
        if (c != '[') return r.invalid_type("a sequence");
        // Paired with leave() below; each successful pass through the list must call both.
        if (!r.enter()) return false;
        r.eat();
        bool first_entry = true;
        for (;;) {
            // Negative means a syntax error, already recorded in the reader; 0 means the end of
            // the list; otherwise an entry follows.
            const int e = r.next_element(first_entry);
            if (e < 0) return false;
            if (e == 0) break;
            // Moves past white space so that `from` is the first byte of the entry itself.
            r.peek(c);
            const std::size_t from = r.pos();
            // Advances to the end of the entry without interpreting it. It fails on malformed
            // JSON, where the end of the entry, and so the start of the next, cannot be known.
            if (!r.skip_value()) return false;
            auto one = json::from_json<Circuit>(text.substr(from, r.pos() - from));
            if (one)
                lib.circuits.push_back(std::move(*one));
            else
                skipped.push_back(entry_error_in_file(text, from, r.pos()));
        }
        // Consumes the closing bracket.
        r.eat();
        r.leave();
        return true;
    };
    const auto read = [&] {
        char c;
        r.peek(c);  // past the white space before the '{'
        if (!r.read_object(member)) return false;
        if (!r.at_end()) return r.fail_peek("trailing characters");
        return true;
    };
    if (!read()) return std::unexpected(r.message());
    return lib;
}

std::string library_text(const Library& library) {
    return json::to_pretty(library);
}

LoadedLibrary load_library_file(const std::filesystem::path& path) {
    LoadedLibrary out;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return out;
    // Starts as an error, so a path that is not a regular file, a failed read and a failed parse
    // all reach the handling below.
    std::expected<Library, std::string> lib = std::unexpected(std::string());
    if (std::filesystem::is_regular_file(path, ec)) {
        if (auto text = sys::platform::read_file(path, max_library_bytes)) lib = library_from_text(*text);
    }
    if (lib) {
        out.library = std::move(*lib);
        return out;
    }
    // Unreadable: kept aside, never written over.
    if (std::filesystem::is_regular_file(path, ec)) {
        // Once the file has been moved away its path is free, so the empty library returned here
        // stays writable.
        if (auto kept = records::prefs::keep_aside(path)) {
            out.kept_as = *kept;
            return out;
        }
    }
    // The unreadable file is still in place, so saving must be refused.
    out.writable = false;
    return out;
}

LibraryRead load_library_noting(const std::filesystem::path& path) {
    LibraryRead out;
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
        if (auto text = sys::platform::read_file(path, max_library_bytes)) {
            if (auto lib = library_from_text_skipping(*text, out.skipped)) {
                out.loaded.library = std::move(*lib);
                if (!out.skipped.empty()) {
                    // The original is copied, not moved: the library in use still comes from this
                    // file, and the copy preserves the entries that were dropped.
                    if (auto copy = records::prefs::copy_aside(path))
                        out.copied_as = std::move(*copy);
                    else
                        out.loaded.writable = false;  // the next write would lose the circuits left out
                }
                return out;
            }
            // Entries noted before the failure no longer apply, since the strict loader below
            // deals with the file as a whole.
            out.skipped.clear();
        }
    }
    out.loaded = load_library_file(path);
    return out;
}

// Returns the circuits alone, without `writable` or `kept_as`. Code that will save afterwards
// needs load_library_file or load_library_noting.
Library load_library() {
    auto path = library_path();
    return path ? load_library_file(*path).library : Library{};
}

std::expected<void, sys::Bilingual> save_library(const Library& library, const std::filesystem::path& path) {
    std::error_code ec;
    // The result is not checked here: if the folder could not be made, the write below fails and
    // its error is the one returned.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    auto done = sys::platform::write_file_atomic(path, library_text(library));
    if (!done) {
        return std::unexpected(sys::in_both([&] {
            // fmt::runtime is needed because the format string is chosen when the program runs and
            // cannot be checked at compile time. Both translations must keep the same two
            // placeholders, path then reason.
            return fmt::format(
                fmt::runtime(sys::tr("Impossible d'écrire la bibliothèque de circuits « {} » : {}",
                                     "Could not write the circuit library \u201c{}\u201d: {}")),
                path.string(), sys::platform::unnamed_failure(path, done.error().now()));
        }));
    }
    return {};
}

std::string normalised_name(std::string_view name) {
    return sys::base::lower(sys::base::trim(name));
}

Library default_library() {
    Circuit c;
    c.name = "Velkor – piste d'essai";
    // Lowest and highest latitude, then lowest and highest longitude; the finish line's two points
    // lie inside.
    c.bbox = {47.181868, 47.189792, 0.869605, 0.879760};
    c.finish = Seg{{47.18331336, 0.87456914}, {47.18311464, 0.87469286}};
    Library lib;
    lib.circuits.push_back(std::move(c));
    return lib;
}

std::optional<std::size_t> find(const Library& library, std::string_view name) {
    const std::string key = normalised_name(name);
    // Without this test a blank name would match any stored circuit whose name is also blank.
    if (key.empty()) return std::nullopt;
    for (std::size_t i = 0; i < library.circuits.size(); ++i)
        if (normalised_name(library.circuits[i].name) == key) return i;
    return std::nullopt;
}

// With "Velkor" stored at index 0, a circuit named " velkor " replaces it whole, name included,
// and returns 0. Indices held by callers stay valid, since nothing is removed or reordered.
std::size_t upsert(Library& library, Circuit circuit) {
    if (auto i = find(library, circuit.name)) {
        library.circuits[*i] = std::move(circuit);
        return *i;
    }
    library.circuits.push_back(std::move(circuit));
    return library.circuits.size() - 1;
}

}  // namespace records::circuits

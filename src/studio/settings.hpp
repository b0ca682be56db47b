#pragma once
// The studio file `studio.json`: the layout being edited, the layouts saved by name, the export
// settings and the channels added to an exported video's telemetry; its JSON form, where it
// lives, and reading and writing it.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/studio_pages.hpp"
#include "system/lang.hpp"

namespace studio {

enum class Definition : std::uint8_t { Hd720, Hd, TroisK, QuatreK };
enum class Codec : std::uint8_t { H264, Hevc };
enum class Encodeur : std::uint8_t { Carte, Processeur };
enum class Plage : std::uint8_t { Film, Tours };

struct ReglagesExport {
    Definition definition = Definition::Hd;
    Codec codec = Codec::H264;
    Encodeur encodeur = Encodeur::Carte;
    Plage plage = Plage::Tours;
    std::uint32_t debit_mbps = 0;  // 0: the definition's rate
    friend bool operator==(const ReglagesExport&, const ReglagesExport&) = default;
};

// Output picture size in pixels and the bit rate (Mb/s) used while debit_mbps is 0.
struct DefinitionInfo {
    std::uint32_t width, height, default_mbps;
    std::string_view name;  // "HD", "4K"…
};
DefinitionInfo definition_info(Definition d);
// debit_mbps, or the definition's rate when it is 0.
std::uint32_t effective_mbps(const ReglagesExport& r);

struct Bibliotheque {
    std::optional<records::studio::MiseEnPage> courante;
    std::vector<records::studio::MiseEnPage> enregistrees;
    ReglagesExport export_ = {};  // key "export"
    std::vector<std::string> canaux_gpmf;
    friend bool operator==(const Bibliotheque&, const Bibliotheque&) = default;
};

// Frame invariant: w and h in 0.03 … 1, then x in 0 … 1 − w and y in 0 … 1 − h.
void clamp_cadre(records::studio::Element& e);
// Equal element lists of the same length (the caller compares the lengths): frames compared as
// numbers (NaN never equal), the same content kind with equal fields.
bool elements_eq(const std::vector<records::studio::Element>& a,
                 const std::vector<records::studio::Element>& b);

// The most elements a layout holds; a file with more is refused.
inline constexpr std::size_t kMaxElements = 300;
// "Une mise en page compte au plus 300 éléments."
std::string too_many_elements_text();

// The whole file as bytes → the library, or the reader's error (a layout of more than
// kMaxElements elements is one).
std::expected<Bibliotheque, std::string> bibliotheque_from_json(std::string_view bytes);
// The file's text: "courante", "enregistrees", "export", "canaux_gpmf", two-space indentation.
std::string bibliotheque_to_json(const Bibliotheque& b);

// $USERPROFILE, else $HOME, joined with ".velkor/studio.json"; none without a home folder.
std::optional<std::filesystem::path> settings_path();

struct SettingsRead {
    Bibliotheque library;
    // The file exists but did not read: it is kept aside before the first write replaces it.
    bool unreadable = false;
    sys::Bilingual problem;  // then what the user is told, read in the language in force
};
SettingsRead read_settings(const std::optional<std::filesystem::path>& path);
// The library of the file at settings_path(), the defaults when it is missing or does not read.
Bibliotheque load_settings();

// Moves an unreadable studio file to "<name>.bak" (".bak-2", ".bak-3"… when taken): an earlier
// copy is never replaced. The error is the system's text.
std::expected<std::filesystem::path, std::string> keep_aside_bak(const std::filesystem::path& path);

}  // namespace studio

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

#include "json/json.hpp"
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

template <>
struct json::Enum<records::studio::StyleCompteur> {
    static constexpr std::string_view name = "CompteurStyle";
    static constexpr std::array<std::string_view, 2> names{"analogique", "numerique"};
};
template <>
struct json::Enum<studio::Definition> {
    static constexpr std::string_view name = "Definition";
    static constexpr std::array<std::string_view, 4> names{"hd720", "hd", "trois_k", "quatre_k"};
};
template <>
struct json::Enum<studio::Codec> {
    static constexpr std::string_view name = "Codec";
    static constexpr std::array<std::string_view, 2> names{"h264", "hevc"};
};
template <>
struct json::Enum<studio::Encodeur> {
    static constexpr std::string_view name = "Encodeur";
    static constexpr std::array<std::string_view, 2> names{"carte", "processeur"};
};
template <>
struct json::Enum<studio::Plage> {
    static constexpr std::string_view name = "Plage";
    static constexpr std::array<std::string_view, 2> names{"film", "tours"};
};

template <>
struct json::Record<records::studio::ContenuVideo> {
    static constexpr std::string_view name = "Video";
    static constexpr auto fields = std::tuple{
        json::field("lacet", &records::studio::ContenuVideo::lacet, json::required),
        json::field("tangage", &records::studio::ContenuVideo::tangage, json::required),
        json::field("champ", &records::studio::ContenuVideo::champ, json::required),
    };
};
template <>
struct json::Record<records::studio::ContenuCompteur> {
    static constexpr std::string_view name = "Compteur";
    static constexpr auto fields = std::tuple{
        json::field("canal", &records::studio::ContenuCompteur::canal, json::required),
        json::field("style", &records::studio::ContenuCompteur::style),
        json::field("libelle", &records::studio::ContenuCompteur::libelle),
        json::field("min", &records::studio::ContenuCompteur::min),
        json::field("max", &records::studio::ContenuCompteur::max),
        json::field("decimales", &records::studio::ContenuCompteur::decimales),
    };
};
template <>
struct json::Record<records::studio::ContenuGg> {
    static constexpr std::string_view name = "Gg";
    static constexpr auto fields = std::tuple{
        json::field("lateral", &records::studio::ContenuGg::lateral, json::required),
        json::field("longitudinal", &records::studio::ContenuGg::longitudinal, json::required),
        json::field("g_max", &records::studio::ContenuGg::g_max),
    };
};

// Tagged inside its own object by "type".
template <>
struct json::Codec<records::studio::Contenu> {
    static void write(Writer& w, const records::studio::Contenu& v);
    static bool read(Reader& r, records::studio::Contenu& v);
};

template <>
struct json::Record<records::studio::Element> {
    static constexpr std::string_view name = "Element";
    static constexpr auto fields = std::tuple{
        json::field("cadre", &records::studio::Element::cadre, json::required),
        json::field("contenu", &records::studio::Element::contenu, json::required),
    };
};
template <>
struct json::Record<records::studio::MiseEnPage> {
    static constexpr std::string_view name = "MiseEnPage";
    static constexpr auto fields = std::tuple{
        json::field("nom", &records::studio::MiseEnPage::nom, json::required),
        json::field("elements", &records::studio::MiseEnPage::elements),
    };
};
template <>
struct json::Record<studio::ReglagesExport> {
    static constexpr std::string_view name = "ReglagesExport";
    static constexpr auto fields = std::tuple{
        json::field("definition", &studio::ReglagesExport::definition),
        json::field("codec", &studio::ReglagesExport::codec),
        json::field("encodeur", &studio::ReglagesExport::encodeur),
        json::field("plage", &studio::ReglagesExport::plage),
        json::field("debit_mbps", &studio::ReglagesExport::debit_mbps),
    };
};
template <>
struct json::Record<studio::Bibliotheque> {
    static constexpr std::string_view name = "Bibliotheque";
    static constexpr auto fields = std::tuple{
        json::field("courante", &studio::Bibliotheque::courante),
        json::field("enregistrees", &studio::Bibliotheque::enregistrees),
        json::field("export", &studio::Bibliotheque::export_),
        json::field("canaux_gpmf", &studio::Bibliotheque::canaux_gpmf),
    };
};

/*
 * Ties the studio file's enums to words and its structs to JSON keys, as compile-time tables for
 * the json templates. The tables nest: Bibliotheque holds MiseEnPage and ReglagesExport,
 * MiseEnPage holds Element, and Element holds a Contenu, which has a codec of its own instead of a
 * table. Code that reads or writes these types through the templates must see the specialisations
 * before their first use, as C++ requires.
 */
#pragma once
// How the records of settings.hpp read and write as JSON.
#include "json/json.hpp"
#include "studio/settings.hpp"

template <>
struct json::Enum<records::studio::StyleCompteur> {
    static constexpr std::string_view name = "CompteurStyle";
    static constexpr std::array<std::string_view, 2> names{"analogique", "numerique"};
};
template <>
struct json::Enum<studio::Definition> {
    static constexpr std::string_view name = "Definition";
    // Follows the enumerators' order: QuatreK, value 3, lines up with names[3], "quatre_k". A new
    // enumerator needs the array size raised too: an array with fewer initialisers than its size
    // compiles and leaves empty names.
    static constexpr std::array<std::string_view, 4> names{"hd720", "hd", "trois_k", "quatre_k"};
};
// studio::Codec is the export's video codec, unrelated to the json::Codec template specialised
// further down.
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
    // Only canal is marked required. Keys are spelled apart from the members, so renaming a member
    // keeps the file format, while changing a string breaks it.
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
    // Contenu is a variant, so no single list of member pointers can describe it.
    static void write(Writer& w, const records::studio::Contenu& v);
    static bool read(Reader& r, records::studio::Contenu& v);
};
template <>
struct json::Record<records::studio::Element> {
    static constexpr std::string_view name = "Element";
    // cadre is x, y, width, height as fractions of the picture: 0, 0, 1, 1 fills it. The table
    // states no range; clamp_cadre holds the limits.
    static constexpr auto fields = std::tuple{
        json::field("cadre", &records::studio::Element::cadre, json::required),
        json::field("contenu", &records::studio::Element::contenu, json::required),
    };
};
template <>
struct json::Record<records::studio::MiseEnPage> {
    static constexpr std::string_view name = "MiseEnPage";
    // The kMaxElements limit is not expressed here.
    static constexpr auto fields = std::tuple{
        json::field("nom", &records::studio::MiseEnPage::nom, json::required),
        json::field("elements", &records::studio::MiseEnPage::elements),
    };
};
template <>
struct json::Record<studio::ReglagesExport> {
    static constexpr std::string_view name = "ReglagesExport";
    // debit_mbps is mapped as stored, not through effective_mbps, so 0 still follows the
    // definition after a reload.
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
    // "export" is a C++ keyword, hence the member's trailing underscore.
    static constexpr auto fields = std::tuple{
        json::field("courante", &studio::Bibliotheque::courante),
        json::field("enregistrees", &studio::Bibliotheque::enregistrees),
        json::field("export", &studio::Bibliotheque::export_),
        json::field("canaux_gpmf", &studio::Bibliotheque::canaux_gpmf),
    };
};

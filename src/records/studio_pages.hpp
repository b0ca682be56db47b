#pragma once
// Video studio page records: what is laid over the exported video, and where.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace records::studio {

enum class StyleCompteur : std::uint8_t { Analogique, Numerique };

struct ContenuVideo {
    float lacet = 0.0f;
    float tangage = 0.0f;
    float champ = 100.0f;  // field of view, degrees
    friend bool operator==(const ContenuVideo&, const ContenuVideo&) = default;
};

struct ContenuCompteur {
    std::string canal;
    StyleCompteur style = StyleCompteur::Analogique;
    std::string libelle;
    std::optional<double> min;  // absent: automatic
    std::optional<double> max;
    std::uint8_t decimales = 0;
    friend bool operator==(const ContenuCompteur&, const ContenuCompteur&) = default;
};

struct ContenuGg {
    std::string lateral;
    std::string longitudinal;
    double g_max = 1.5;
    friend bool operator==(const ContenuGg&, const ContenuGg&) = default;
};

struct ContenuPlan {
    friend bool operator==(const ContenuPlan&, const ContenuPlan&) = default;
};

using Contenu = std::variant<ContenuVideo, ContenuCompteur, ContenuGg, ContenuPlan>;

struct Element {
    std::array<float, 4> cadre{};  // left, top, width, height as fractions of the picture
    Contenu contenu;
    friend bool operator==(const Element&, const Element&) = default;
};

struct MiseEnPage {
    std::string nom;
    std::vector<Element> elements;
    friend bool operator==(const MiseEnPage&, const MiseEnPage&) = default;
};

}  // namespace records::studio

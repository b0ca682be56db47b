/*
 * Holds the bilingual help table of the formula language and the text search over it. The table is
 * a static built on first use; a second static mirrors it with lower-cased copies of the searched
 * texts, so a search does not convert the table again. A search takes two steps: reference_query
 * normalises what was typed, then match_reference scans the mirror and returns positions. Those
 * positions index reference_sections(), which works only because both tables keep the same
 * sections and entries in the same order.
 */
#include <array>

#include "app/channels/reference_fonctions.hpp"
#include "system/base.hpp"

namespace app::vchan {

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The initialisation of a local static runs once even if several threads arrive together.
const std::vector<ReferenceSection>& reference_sections() {
    // An entry gives, in order, the syntax, the French text, the English text and a sample
    // formula. Inserting or moving one shifts the numbers match_reference returns; the lower-cased
    // mirror follows by itself, as it is derived from this list. Section titles and samples are
    // not searched: “gps_hdop” stands only in a sample, so looking for it finds nothing.
    static const std::vector<ReferenceSection> sections = {
        {"Référencer un canal",
         "Referencing a channel",
         {
             {"nom_canal", "Nom exact du canal (insensible à la casse).",
              "Exact channel name (case-insensitive).", "acc_x * 2"},
             {"[nom avec espaces]",
              "Entre crochets si le nom contient des espaces ou des symboles (fréquent en PDS).",
              "In brackets if the name has spaces or symbols (common in PDS).", "[Speed FL] * 3.6"},
         }},
        {"Constantes",
         "Constants",
         {
             {"pi", "π ≈ 3,14159265.", "π ≈ 3.14159265.", "sin(pi / 2)"},
             {"e", "Base du logarithme népérien ≈ 2,71828.", "Base of the natural logarithm ≈ 2.71828.",
              "ln(e)"},
             {"g", "Accélération de la pesanteur, 9,80665 m/s².", "Standard gravity, 9.80665 m/s².",
              "acc_x * g"},
             {"time (ou t)", "Temps courant, en secondes (base de temps du canal maître de la formule).",
              "Current time, in seconds (formula's master channel time base).", "sin(2 * pi * time)"},
         }},
        {"Opérateurs",
         "Operators",
         {
             {"+  -  *  /  %", "Addition, soustraction, multiplication, division, modulo.",
              "Addition, subtraction, multiplication, division, modulo.", "acc_x * 2 + 1"},
             {"^", "Puissance, associative à droite (2^3^2 = 2^9).",
              "Power, right-associative (2^3^2 = 2^9).", "v ^ 2"},
             {"- x", "Négation unaire.", "Unary negation.", "-acc_x"},
             {"<  <=  >  >=  ==  !=", "Comparaisons : renvoient 1 (vrai) ou 0 (faux).",
              "Comparisons: return 1 (true) or 0 (false).", "gps_speed_kmh > 100"},
             {"&&  ||  !", "ET, OU, NON logiques (0 = faux, tout le reste = vrai).",
              "Logical AND, OR, NOT (0 = false, anything else = true).", "gps_valid && (gps_hdop < 2)"},
         }},
        {"Fonctions mathématiques",
         "Math functions",
         {
             {"abs(x)", "Valeur absolue.", "Absolute value.", "abs(acc_y)"},
             {"sqrt(x)", "Racine carrée.", "Square root.", "sqrt(acc_x^2 + acc_y^2)"},
             {"exp(x)", "Exponentielle, eˣ.", "Exponential, eˣ.", "exp(-time / 5)"},
             {"ln(x)", "Logarithme népérien.", "Natural logarithm.", "ln(rpm)"},
             {"log10(x) / log(x)", "Logarithme décimal (les deux noms sont équivalents).",
              "Base-10 logarithm (both names are equivalent).", "log10(power_w)"},
             {"pow(a, b)", "a élevé à la puissance b (équivalent à a^b).",
              "a raised to the power b (equivalent to a^b).", "pow(v, 2)"},
             {"min(a, b) / max(a, b)", "Minimum / maximum des deux valeurs.",
              "Minimum / maximum of the two values.", "min(gps_speed_kmh, 200)"},
             {"floor(x) / ceil(x) / round(x)", "Arrondi vers le bas / vers le haut / au plus proche.",
              "Round down / up / to nearest.", "round(rpm / 100) * 100"},
             {"sign(x)", "Signe : -1, 0 ou 1.", "Sign: -1, 0, or 1.", "sign(acc_lat)"},
         }},
        {"Trigonométrie",
         "Trigonometry",
         {
             {"sin(x) / cos(x) / tan(x)", "Sinus, cosinus, tangente — angle x en radians.",
              "Sine, cosine, tangent — angle x in radians.", "sin(rad(fused_yaw))"},
             {"asin(x) / acos(x) / atan(x)", "Fonctions trigonométriques inverses, résultat en radians.",
              "Inverse trigonometric functions, result in radians.", "deg(atan(acc_y / acc_z))"},
             {"atan2(y, x)", "Angle (radians) du point (x, y), tient compte du quadrant.",
              "Angle (radians) of the point (x, y), quadrant-aware.", "deg(atan2(acc_y, acc_x))"},
             {"deg(x) / rad(x)", "Conversion radians → degrés / degrés → radians.",
              "Conversion radians → degrees / degrees → radians.", "deg(fused_roll_rad)"},
         }},
        {"Signal",
         "Signal",
         {
             {"deriv(x)", "Dérivée par rapport au temps (différence centrée), en unités/s.",
              "Time derivative (centered difference), in units/s.", "deriv(gps_speed_kmh / 3.6)"},
             {"integ(x)", "Intégrale cumulée depuis le début de la capture (méthode des trapèzes).",
              "Cumulative integral from the start of the capture (trapezoidal method).",
              "integ(fused_speed / 3.6)"},
             {"lag(x, dt) / lead(x, dt)",
              "Valeur de x il y a dt secondes / dans dt secondes (interpolée). Sert à recaler un capteur en "
              "retard ou à comparer à soi-même. Hors de la capture, la valeur est inconnue (NaN).",
              "Value of x dt seconds ago / dt seconds ahead (interpolated). Useful to realign a lagging "
              "sensor "
              "or compare a signal to itself. Outside the capture the value is unknown (NaN).",
              "gps_speed_kmh - lag(gps_speed_kmh, 0.5)"},
             {"mavg(x, dt)", "Moyenne glissante centrée sur dt secondes (lissage du bruit).",
              "Centred moving average over dt seconds (noise smoothing).", "mavg(acc_y, 0.2)"},
             {"lp(x, fc) / hp(x, fc)",
              "Passe-bas / passe-haut du premier ordre à la fréquence de coupure fc (Hz). Le passe-haut "
              "isole "
              "les variations rapides (vibrations).",
              "First-order low-pass / high-pass at cutoff frequency fc (Hz). The high-pass isolates fast "
              "variations (vibration).",
              "hp(acc_z, 5)"},
         }},
        {"Agrégats sur la série",
         "Series aggregates",
         {
             {"chavg(x)", "Moyenne de x sur toute la capture (valeur constante, pas une série).",
              "Mean of x over the whole capture (constant value, not a series).", "acc_z - chavg(acc_z)"},
             {"chmin(x) / chmax(x)", "Minimum / maximum de x sur toute la capture.",
              "Minimum / maximum of x over the whole capture.", "gps_alt - chmin(gps_alt)"},
             {"chstd(x)", "Écart-type de x sur toute la capture (dispersion).",
              "Standard deviation of x over the whole capture (spread).",
              "(acc_z - chavg(acc_z)) / chstd(acc_z)"},
         }},
        {"Conditionnelle",
         "Conditional",
         {
             {"if(condition, alors, sinon)", "Vaut « alors » si condition ≠ 0 (et non NaN), sinon « sinon ».",
              "Evaluates to “then” if condition ≠ 0 (and not NaN), else “else”.",
              "if(gps_valid > 0, gps_alt, 0/0)"},
             {"clamp(x, bas, haut)", "Borne x entre bas et haut (écrête les pointes de capteur).",
              "Clamps x between low and high (clips sensor spikes).", "clamp(gps_speed_kmh, 0, 320)"},
         }},
        {"Exemples utiles",
         "Useful recipes",
         {
             {"sqrt(acc_x^2 + acc_y^2)", "Accélération résultante dans le plan horizontal.",
              "Resultant acceleration in the horizontal plane.", ""},
             {"deriv(gps_speed_kmh / 3.6)", "Accélération longitudinale, dérivée de la vitesse GPS (m/s²).",
              "Longitudinal acceleration, from the GPS speed derivative (m/s²).", ""},
             {"integ(fused_speed / 3.6)", "Distance parcourue (m) : intégrale de la vitesse fusionnée.",
              "Distance traveled (m): integral of the fused speed.", ""},
             {"if(gps_valid > 0, gps_alt, 0/0)", "Masque (NaN) l'altitude GPS quand le fix est invalide.",
              "Blanks out (NaN) the GPS altitude when the fix is invalid.", ""},
             {"acc_z - chavg(acc_z)", "Retire l'offset moyen (biais) d'un canal.",
              "Removes a channel's mean offset (bias).", ""},
         }},
    };
    return sections;
}

namespace {

// Lower-cased syntax and descriptions of every entry, built once.
struct LoweredEntry {
    // Syntax, French and English, in that order. Both languages are kept so that a word in either
    // one finds the entry.
    std::array<std::string, 3> texts;
};
// The outer index is the section and the inner one the entry, as in reference_sections().
// match_reference hands these positions back unchanged, so nothing may be skipped, sorted or
// merged while the table is filled.
const std::vector<std::vector<LoweredEntry>>& lowered() {
    static const std::vector<std::vector<LoweredEntry>> table = [] {
        std::vector<std::vector<LoweredEntry>> t;
        for (const auto& s : reference_sections()) {
            // A row is added even for a section without entries, which keeps the later section
            // numbers aligned. The reference is used only until the next emplace_back, which may
            // reallocate the outer vector and leave it dangling.
            auto& row = t.emplace_back();
            for (const auto& e : s.entries)
                row.push_back({{sys::base::lower(e.syntax), sys::base::lower(e.fr), sys::base::lower(e.en)}});
        }
        return t;
    }();
    return table;
}

}  // namespace

// Brings typed text to the form match_reference expects: outer blanks go and letters are lowered
// by the same function as the table, so “ NaN ” becomes “nan”. Spaces inside the text stay and
// must match literally.
std::string reference_query(std::string_view search) {
    return sys::base::lower(sys::base::trim(search));
}

// `lower_query` must already be lowered: “NaN” as typed would find nothing, since the texts hold
// “nan”. With “nan” the result is section 5 with entry 2 (lag / lead), section 7 with entry 0 (if)
// and section 8 with entry 3 (the GPS altitude mask), counted from 0.
std::vector<ReferenceMatch> match_reference(std::string_view lower_query) {
    std::vector<ReferenceMatch> out;
    const auto& table = lowered();
    for (std::size_t s = 0; s < table.size(); ++s) {
        ReferenceMatch m{s, {}};
        for (std::size_t e = 0; e < table[s].size(); ++e) {
            // An empty query hits every entry, so the full reference comes back while nothing is
            // typed.
            bool hit = lower_query.empty();
            // One matching text is enough, and once `hit` is true the || skips the remaining find
            // calls. This is a plain substring test without word boundaries: “sin” also finds
            // “asin(x)”.
            for (const auto& text : table[s][e].texts)
                hit = hit || text.find(lower_query) != std::string::npos;
            if (hit) m.entries.push_back(e);
        }
        // Sections without a hit are left out, so a position in `out` is not a section number: the
        // caller has to read the section from the match itself.
        if (!m.entries.empty()) out.push_back(std::move(m));
    }
    return out;
}

}  // namespace app::vchan

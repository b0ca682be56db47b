/*
 * Holds the table of the profile's editable figures and picks the texts and limits that go with
 * each one. A row reaches its figure through a pointer to member, so the same table serves
 * whichever VehicleConfig the window is editing. Both languages are stored and the choice is made
 * at each call, which lets the table stay constant when the language changes.
 */
#include "app/track/fenetre_vehicule.hpp"
#include "plot_window/editeurs.hpp"
#include "system/lang.hpp"

namespace app::profil_vehicule {

const char* ProfileRow::label() const {
    return sys::tr(label_fr, label_en);
}
const char* ProfileRow::hover() const {
    return sys::tr(hover_fr, hover_en);
}

// Built on the first call and kept until the program ends, so the reference stays valid. The
// window shows the rows in this order. The last three numbers are step, minimum and maximum: the
// mass moves by 5 kg between 100 and 5000.
const std::vector<ProfileRow>& profile_rows() {
    static const std::vector<ProfileRow> rows{
        {"Masse en ordre de marche", "Running mass", "Véhicule complet, pilote et essence compris",
         "Complete car, driver and fuel included", &VehicleConfig::mass_kg, " kg", 5.0, 100.0, 5000.0},
        {"Empattement", "Wheelbase", "", "", &VehicleConfig::wheelbase_m, " m", 0.01, 1.0, 5.0},
        {"Voie moyenne", "Average track", "", "", &VehicleConfig::track_m, " m", 0.01, 0.8, 3.0},
        {"Hauteur du centre de gravité", "CG height",
         "Commande le report de charge : plus c'est haut, plus la voiture transfère",
         "Drives load transfer: the higher, the more the car transfers", &VehicleConfig::cg_height_m, " m",
         0.01, 0.1, 1.5},
        {"Masse sur le train avant", "Front mass share", "", "", &VehicleConfig::front_mass_pct, " %", 0.5,
         20.0, 80.0},
        {"Adhérence de référence", "Reference grip",
         "Sert de 100 % au canal « grip_use » : l'accélération maximale que la voiture peut tenir",
         "Used as 100 % by the \u201cgrip_use\u201d channel: the peak acceleration the car can hold",
         &VehicleConfig::grip_g, " g", 0.05, 0.3, 3.0},
    };
    return rows;
}

std::optional<double> typed_value(const ProfileRow& row, std::string_view text) {
    return draw::typed_number(text, row.min, row.max);
}

}  // namespace app::profil_vehicule

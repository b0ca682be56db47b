#pragma once
// The vehicle profile window: its rows, and the window with its compute request.
#include <optional>
#include <string_view>
#include <vector>

#include "records/vehicle_config.hpp"

namespace app {
struct App;
}

namespace app::profil_vehicule {

// One numeric row of the profile: its texts, field, unit suffix, drag step and range.
struct ProfileRow {
    const char* label_fr;
    const char* label_en;
    const char* hover_fr;  // empty: no hover text
    const char* hover_en;
    double VehicleConfig::*field;
    std::string_view suffix;
    double step, min, max;
    const char* label() const;
    const char* hover() const;
};
const std::vector<ProfileRow>& profile_rows();

// A typed value for a row: finite numbers only, brought into the row's range.
std::optional<double> typed_value(const ProfileRow& row, std::string_view text);

void name_row(VehicleConfig& profile);
void drag_row(const char* label, const char* hover_text, double& value, std::string_view suffix, double step,
              double min, double max);
// The window's body: edits `profile` in place, sets `compute` when the button is pressed.
void vehicle_profile_ui(VehicleConfig& profile, bool& compute, bool has_session);
// The window while its flag is set, then the channels when asked for.
void vehicle_window(App& app);

}  // namespace app::profil_vehicule

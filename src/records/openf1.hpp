#pragma once
// Rows of the OpenF1 replies (meetings, sessions, drivers, laps, car data, positions) and their
// readers. A reply is one JSON array of rows, read straight from its bytes without a tree.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace records::f1 {

// A text shown to the user only: a null in the reply reads as empty instead of refusing the
// whole reply.
struct DisplayText : std::string {
    using std::string::string;
    DisplayText() = default;
    DisplayText(std::string s) : std::string(std::move(s)) {}
    std::string_view view() const { return *this; }
};

struct Meeting {
    std::int64_t meeting_key = 0;
    DisplayText meeting_name;
    DisplayText circuit_short_name;
    DisplayText country_name;
    DisplayText date_start;
};

struct Session {
    std::int64_t session_key = 0;
    DisplayText session_name;
    DisplayText session_type;
    DisplayText circuit_short_name;
    DisplayText country_name;
    DisplayText date_start;
    std::int64_t year = 0;
};

struct Driver {
    std::int64_t driver_number = 0;
    DisplayText full_name;
    DisplayText name_acronym;
    DisplayText team_name;
    DisplayText team_colour;
};

struct LapRow {
    std::optional<std::int64_t> lap_number;
    std::optional<double> lap_duration;
    std::optional<std::string> date_start;
};

// A sample row; `date` is none when the reply held null there (the row is then dropped).
struct CarData {
    std::optional<std::string> date;
    std::optional<double> speed;
    std::optional<double> throttle;
    std::optional<double> brake;
    std::optional<double> drs;
    std::optional<double> n_gear;
    std::optional<double> rpm;
};

struct LocRow {
    std::optional<std::string> date;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> z;
};

using Bytes = std::span<const std::uint8_t>;

// The JSON reader's error ("{message} at line {L} column {C}") on failure; nothing partial.
std::expected<std::vector<Meeting>, std::string> openf1_meetings_from_json(Bytes body);
std::expected<std::vector<Session>, std::string> openf1_sessions_from_json(Bytes body);
std::expected<std::vector<Driver>, std::string> openf1_drivers_from_json(Bytes body);
std::expected<std::vector<LapRow>, std::string> openf1_laps_from_json(Bytes body);
std::expected<std::vector<CarData>, std::string> openf1_car_data_from_json(Bytes body);
std::expected<std::vector<LocRow>, std::string> openf1_locations_from_json(Bytes body);

// The same, failing with "Réponse OpenF1 illisible : {}" / "Unreadable OpenF1 response: {}".
std::expected<std::vector<Meeting>, std::string> meetings_from_reply(Bytes body);
std::expected<std::vector<Session>, std::string> sessions_from_reply(Bytes body);
std::expected<std::vector<Driver>, std::string> drivers_from_reply(Bytes body);
std::expected<std::vector<LapRow>, std::string> laps_from_reply(Bytes body);
std::expected<std::vector<CarData>, std::string> car_data_from_reply(Bytes body);
std::expected<std::vector<LocRow>, std::string> locations_from_reply(Bytes body);

// "Réponse OpenF1 illisible : {}" / "Unreadable OpenF1 response: {}".
std::string unreadable_reply_text(std::string_view reader_error);

}  // namespace records::f1

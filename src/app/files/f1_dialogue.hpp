#pragma once
// The Formula 1 download dialog's state: the season, Grand Prix, session and cars picked, the
// lists downloaded for them and the jobs still running.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "f1/download.hpp"
#include "system/jobs.hpp"

struct ImGuiContext;

namespace app {
struct App;
}

namespace app::f1_dialogue {

// The first season the service holds; the last is the current UTC year.
inline constexpr std::uint32_t kFirstYear = 2023;
std::uint32_t last_year();

// One car of the list: "{}  {} — {}" (number, acronym, team), its team colour, its number.
struct CarItem {
    std::string label;
    std::array<std::uint8_t, 4> colour;
    std::int64_t number = 0;
};
std::vector<CarItem> car_items(const std::vector<records::f1::Driver>& drivers);

// What the window body edits, copied in before it and compared after it.
struct BodyValues {
    std::uint32_t year = kFirstYear;
    std::optional<std::size_t> meeting;
    std::optional<std::size_t> session;
    std::set<std::int64_t> selected;
    bool include_position = true;
    bool include_laps = true;
    bool download = false;  // the button was pressed
    friend bool operator==(const BodyValues&, const BodyValues&) = default;
};

struct F1DialogState {
    BodyValues picks = [] {
        BodyValues b;
        b.year = last_year();
        return b;
    }();
    std::vector<records::f1::Meeting> meetings;
    std::vector<records::f1::Session> sessions;
    std::vector<records::f1::Driver> drivers;
    sys::Bilingual status;  // read in the language in force
    std::size_t cars_received = 0;
    std::vector<sys::Bilingual> failures;  // the texts of the running download's failed cars
    std::optional<sys::jobs::Receiver<f1::ListResult<records::f1::Meeting>>> meetings_job;
    std::optional<sys::jobs::Receiver<f1::ListResult<records::f1::Session>>> sessions_job;
    std::optional<sys::jobs::Receiver<f1::ListResult<records::f1::Driver>>> drivers_job;
    std::optional<sys::jobs::Receiver<f1::DriverDownloadMsg>> download_job;
    // The client the jobs get (tests put a fake sleeper in it); none: the settings' client.
    std::optional<f1::Client> client;
    // The running jobs' cancel, given to each new job; "Annuler" sets it and starts a new one.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    // Cars downloaded while a recording was open, waiting for the compare list.
};

// "Annuler": the running list and car downloads end, what they brought so far is kept.
void cancel_jobs(App& app);
// After the body: the picks written back, and the lists below a changed pick reloaded.
void after_body(App& app, BodyValues before, BodyValues after);
// The four jobs' messages; the milliseconds after which to look again while one still runs.
std::optional<int> poll(App& app);
// The window while it is open, then the polling (open or not).
void frame_step(App& app, ImGuiContext* ctx);

}  // namespace app::f1_dialogue

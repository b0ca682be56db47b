#pragma once
// One driver's OpenF1 rows turned into a recording: dates on one time axis from the earliest
// sample, one channel per quantity on its own times, the laps, the title and the file summary.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/laps.hpp"
#include "formats/filemeta.hpp"
#include "recording/data.hpp"
#include "records/openf1.hpp"

namespace f1 {

struct DriverDownload {
    Recording recording;
    std::string title;
    formats::filemeta::FileMeta meta;
    std::vector<Lap> laps;
};

// RFC 3339 date-time (offset required) as seconds since the epoch, in whole microseconds.
std::optional<double> parse_rfc3339(std::string_view text);

// The smallest readable date of the car rows and the location rows; +inf when none reads.
double earliest_date(const std::vector<records::f1::CarData>& car,
                     const std::vector<records::f1::LocRow>& loc);

std::vector<Lap> laps_from_lap_rows(const std::vector<records::f1::LapRow>& rows, double origin, double end);

// The acronym, or "#{}" with the car number when it is empty.
std::string driver_label(const records::f1::Driver& driver);
// "{} — {} {} {}": driver label, circuit, year, session name.
std::string download_title(const records::f1::Session& session, const records::f1::Driver& driver);
formats::filemeta::FileMeta download_meta(const records::f1::Session& session,
                                          const records::f1::Driver& driver);

// The recording of a driver's rows (no laps yet), or the failure text of an empty download.
std::expected<Recording, std::string> recording_from_rows(const records::f1::Session& session,
                                                          const records::f1::Driver& driver,
                                                          const std::vector<records::f1::CarData>& car,
                                                          const std::vector<records::f1::LocRow>& loc);

}  // namespace f1

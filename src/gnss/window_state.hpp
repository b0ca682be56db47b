#pragma once
// What the correction window keeps and decides without drawing: the state prepared per
// recording, the start time, the reference position, the searches and jobs it starts and polls,
// the job log, and the texts it shows.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gnss/apply.hpp"
#include "gnss/catalogues.hpp"
#include "gnss/job.hpp"
#include "recording/data.hpp"
#include "system/jobs.hpp"

namespace gnss::rtk_window {

enum class StartTimeSource : std::uint8_t { FileClock = 0, OffloadHint = 1, Unknown = 2 };
const char* start_source_line(StartTimeSource s);

// What tells one recording from another: its source text and its time base's extent and clock.
struct RecordingKey {
    std::string source;
    std::size_t samples = 0;
    double first = 0.0, last = 0.0;
    std::optional<double> epoch_utc, epoch_hint_utc;
    bool operator==(const RecordingKey& o) const;
};
RecordingKey key_of(const Recording& rec);

// A channel's median kept while the recording, the name and the values stay the same.
struct MedianCache {
    std::optional<RecordingKey> key;
    std::string name;
    const double* data = nullptr;
    std::size_t size = 0;
    std::optional<double> value;
};

struct RtkWindowState {
    bool open = false;
    std::optional<RecordingKey> recording_key;
    std::string date_text, time_text;
    double utc_offset_h = 0.0;
    StartTimeSource time_source = StartTimeSource::Unknown;
    std::string lat_channel, lng_channel, alt_channel;
    std::vector<gnss::rtk::BaseStation> bases;
    std::optional<std::size_t> selected_base;
    std::vector<sys::Bilingual> search_notes;  // read in the language in force
    std::optional<sys::jobs::Receiver<gnss::rtk::BaseSearchResult>> search_rx;
    std::optional<sys::jobs::Receiver<gnss::rtk::CorrectionMessage>> job_rx;
    std::optional<RecordingKey> job_key;  // the recording the running job measures
    // Read in the language in force.
    std::vector<sys::Bilingual> job_log;
    std::optional<sys::Bilingual> status;
    std::optional<gnss::rtk::CorrectionResult> result;
    bool applied = false;
    double smoothing_s = 120.0;
    bool absolute = true;
    double job_start_utc = 0.0;
    MedianCache lat_median, lng_median;
    gnss::rtk::Web web = gnss::rtk::default_web();
    std::shared_ptr<std::atomic<bool>> search_cancel, job_cancel;  // of the running workers
};

inline constexpr std::size_t kLogLines = 200;
// Appends a line; a log that held 200 lines or more loses its 100 oldest.
void append_log(std::vector<sys::Bilingual>& log, sys::Bilingual line);

// Fresh fields for another recording: channels found by name, start proposed from its clock.
void prepare_for(RtkWindowState& s, const Recording& rec);
// Steps before drawing: prepare when the recording changed, poll the search and the job.
// True when a repaint in 150 ms is wanted.
bool begin_frame(RtkWindowState& s, const Recording& rec);
bool poll_search(RtkWindowState& s);
bool poll_job(RtkWindowState& s, const Recording& rec);

std::optional<double> channel_median(const std::vector<Channel>& channels, std::string_view name);
// The reference latitude and longitude, from the cache when nothing changed.
std::pair<std::optional<double>, std::optional<double>> reference_position(RtkWindowState& s,
                                                                           const Recording& rec);
// Typed date and time minus the offset, UTC seconds; none when either text does not read.
std::optional<double> utc_start(const RtkWindowState& s);
bool channels_found(const RtkWindowState& s, const Recording& rec);
bool selected_downloadable(const RtkWindowState& s);

std::vector<gnss::rtk::BaseStation> collect_fallback_bases(const std::vector<gnss::rtk::BaseStation>& bases,
                                                           const gnss::rtk::BaseStation& chosen);

bool can_search(RtkWindowState& s, const Recording& rec);
void start_search(RtkWindowState& s, const Recording& rec);
bool can_start_job(const RtkWindowState& s, const Recording& rec);
void start_job(RtkWindowState& s, const Recording& rec);
// Ends the running search or job at once: its worker is told to stop and its messages dropped.
void cancel_search(RtkWindowState& s);
void cancel_job(RtkWindowState& s);
// The finished result applied once; the new channels, or none (a failure sets the status).
std::optional<std::vector<gnss::rtk::NewChannel>> apply_pending(RtkWindowState& s, const Recording& rec);

// Texts with numbers, localised.
std::string distance_text(double km);
std::string position_text(double lat, double lon);
std::string job_start_line(const gnss::rtk::BaseStation& b);
std::string summary_text(const gnss::rtk::CorrectionResult& r);
std::string spread_text(const gnss::rtk::CorrectionResult& r);

}  // namespace gnss::rtk_window

#pragma once
// The decode monitor: which graphics adapters ffmpeg can open for decoding, and, while a video
// window is in use, the processor load of the running ffmpeg processes. One thread per process
// measures; the interface copies its findings. It only observes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace video::monitor {

using Clock = std::chrono::steady_clock;

struct ProbedAdapter {
    std::string description;
    std::uint16_t vendor = 0;
    bool operator==(const ProbedAdapter&) const = default;
};

struct MonitorSnapshot {
    std::optional<double> ffmpeg_load;  // percent of one logical processor: this program's ffmpeg children
    std::optional<double> app_load;     // the same for this program itself (its own threads)
    std::optional<double> engine_load;  // percent; the system offers no counter here
    std::vector<ProbedAdapter> adapters;
    unsigned logical_processors = 0;
};
MonitorSnapshot snapshot();

// Milliseconds since the process's clock origin (fixed on first use).
std::uint64_t clock_ms();
// When a video window was last updated, in clock_ms().
extern std::atomic<std::uint64_t> keepalive_ms;
// Called by the video window on every update: stamps the keep-alive and starts the monitor
// thread ("video-monitor") the first time.
void video_window_alive();
// Stops the monitor thread and waits for it (the program's end does it too); it is not started
// again. The findings stay readable.
void stop();
// Whether the monitor measures: a video window was updated within the last 20 s (a stamp ahead
// of `now_ms` counts as now).
bool window_in_use(std::uint64_t now_ms, std::uint64_t keepalive);
// The thread body; returns once `stop` is asked.
void monitor_thread();

// The adapter that decodes in the mode of that display name, if any.
std::optional<ProbedAdapter> decoding_adapter(const std::vector<ProbedAdapter>& adapters,
                                              std::string_view mode);
// "{} % d'un cœur sur {} fils", "{} % d'un cœur" or "charge inconnue" (French only).
std::string load_text(std::optional<double> load, unsigned logical_processors);
std::string ffmpeg_load_text(const MonitorSnapshot& snapshot);

// ---- the children's outputs, read as text ----

// UTF-8 (invalid bytes replaced), split at line feeds, one trailing carriage return removed.
std::vector<std::string> output_lines(std::string_view bytes);
// The ffmpeg Direct3D 11 device probe of adapter `n` (the program first).
std::vector<std::string> adapter_probe_args(const std::filesystem::path& ffmpeg, unsigned n);
// The adapter of one probe line ("Using device VVVV:DDDD (name)."), if it names one.
std::optional<ProbedAdapter> parse_adapter_line(std::string_view line);
// The first adapter the probe's standard error names.
std::optional<ProbedAdapter> adapter_from_probe_output(std::string_view stderr_text);
// Adapters 0 to 3 in turn until one probe names none; `probe(n)` gives the probe's standard
// error, nothing when it could not run.
template <class Probe>
std::vector<ProbedAdapter> probe_adapters(Probe&& probe) {
    std::vector<ProbedAdapter> found;
    for (unsigned n = 0; n < 4; ++n) {
        const std::optional<std::string> err = probe(n);
        if (!err) break;
        auto a = adapter_from_probe_output(*err);
        if (!a) break;
        found.push_back(std::move(*a));
    }
    return found;
}
// The PID column of one quoted CSV row of the Windows process list.
std::optional<std::uint32_t> tasklist_row_pid(std::string_view row);
// The summed utilisation of the first data row of a Windows counter sample.
std::optional<double> typeperf_reading(std::string_view output);

// ---- processor load of a set of processes ----

// The processor time of each process of the last reading, by process id, and when it was read.
struct CpuTable {
    std::map<int, double> cpu_s;
    std::optional<Clock::time_point> at;
};
// The load of `processes` (id, processor time so far) since the table's last reading: a process
// seen then counts what it used since, a new one all it used (it started after that reading), one
// that ended meanwhile is not counted. Nothing on the first reading, less than 50 ms after the
// last one, or without any process now; the reading replaces the table's.
std::optional<double> cpu_load(CpuTable& table, const std::vector<std::pair<int, double>>& processes,
                               Clock::time_point now);

// The program name of ffmpeg as the process list shows it.
inline constexpr std::string_view kFfmpegImage = "ffmpeg";

}  // namespace video::monitor

namespace video::window {
// "Lancement de ffmpeg impossible : {}" / "Cannot start ffmpeg: {}".
std::string cannot_start_ffmpeg_text(const std::error_code& error);
std::string stdin_text();
std::string io_error_text(const std::error_code& error);
}  // namespace video::window

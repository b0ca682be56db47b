#pragma once
// The engine speed from the video's sound track in the frame: when an analysis starts again
// (its key, debounced while settings are typed), and the texts of the status bar.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/layout_records.hpp"

namespace app::regime_son {

using Clock = std::chrono::steady_clock;
inline constexpr std::chrono::milliseconds kDebounce{400};

// "{light video}|{session source}|{nfft}|{pics_min}|{pics_max}|{saut_max_pct}".
std::string analysis_key(const std::filesystem::path& light_video, const std::string& source,
                         const AnalyseurConfig& config);

struct Keys {
    std::optional<std::string> key;          // the analysed key
    std::optional<std::string> pending_key;  // a new key waiting to stay unchanged
    Clock::time_point pending_since{};
    bool failed = false;
};

enum class KeyStep : std::uint8_t {
    Nothing,
    Wait,     // ask for a frame after the debounce
    Restart,  // a new analysis: the running one is dropped
    Rerun,    // the same key again, for a channel gone missing
};
// One frame's decision for `key`; `rpm_missing`, `have_result`, `job_idle` describe the session.
KeyStep step_key(Keys& k, const std::string& key, bool rpm_missing, bool have_result, bool job_idle,
                 Clock::time_point now);

// The RPM_VIDEO values: frequency × 120 / cylinders (0 counts as 1).
std::vector<double> rpm_values(const std::vector<double>& frequencies, std::uint32_t cylinders);

// Status texts.
std::string failure_text(const std::string& why);
std::string progress_text(std::optional<float> fraction);

// The sound channels of earlier versions, removed when RPM_VIDEO is installed.
const std::vector<std::string>& older_sound_channels();

}  // namespace app::regime_son

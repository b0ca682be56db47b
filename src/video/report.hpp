#pragma once
// The decoding report behind the engine panel: one French line per fact that decides how fluid
// playback is, ending with what limits it. Built on the UI thread when the user copies it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/discovery.hpp"
#include "video/monitor.hpp"
#include "video/player.hpp"
#include "video/window.hpp"

namespace video::window {

// "AMD", "NVIDIA", "ARM", "logiciel", "Qualcomm", "Intel", else "carte inconnue".
std::string vendor_name(std::uint16_t vendor);
// "{index}: {description} ({vendor name})", one per adapter.
std::vector<std::string> seen_adapter_lines(const std::vector<video::monitor::ProbedAdapter>& adapters);

// What the diagnosis weighs.
struct DiagnosisInputs {
    bool has_player = false;
    std::optional<std::string> error;  // the player's, when it failed
    std::optional<std::string> mode;   // decoding mode on show
    double film_fps = 0.0;
    double shown_fps = 0.0;
    double reservoir = 0.0;            // smoothed frame sets waiting
    std::vector<std::uint8_t> wanted;  // the player's decoded tracks
    video::monitor::MonitorSnapshot monitor;
};
// The report's "CE QUI BRIDE" line: what limits playback; a failed player first.
std::string diagnosis(const DiagnosisInputs& in);

// The facts the report reads outside the window, gathered when it is built.
struct ReportFacts {
    video::monitor::MonitorSnapshot monitor;
    std::optional<video::player::DecodeStatus> status;  // none without a player
    media::ArchitectureReport architecture;
    media::ProcessProbe ffmpeg_processes;
    media::ProcessProbe own_process;
};
ReportFacts gather_report_facts(const VideoWindow& w);

std::string decode_report(const VideoWindow& w, const ReportFacts& facts, Clock::time_point now);
std::string decode_report(const VideoWindow& w);

// The decoding summary of the transport bar: "{vendor} · {mode} · {cap} px{skipped}{emulated}"
// (vendor when an adapter decodes in that mode), or "{cap} px{skipped}{emulated}" without a mode.
std::string decoding_summary(const std::optional<std::string>& mode,
                             const std::optional<video::monitor::ProbedAdapter>& adapter, std::uint32_t cap,
                             std::uint64_t skipped, bool emulated);

// The emulation warning of the engine panel: the program runs emulated on that machine, or the
// ffmpeg in use is built for another architecture.
struct EmulationNotice {
    bool program_emulated = false;
    std::optional<std::string> architecture;
};
EmulationNotice emulation_notice(const media::ArchitectureReport& report);
std::string emulation_text(const EmulationNotice& notice);

}  // namespace video::window

#pragma once
// The "Estimateur de régime" window: its two settings rows, then the spectrum of the sound at the
// cursor with the harmonic comb, or a rainfall of the last seconds with the tracked ridge.
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "records/layout_records.hpp"
#include "sound/spectre_son.hpp"

struct ImGuiContext;

namespace sound::spectre_son_ui {

struct Source {
    std::filesystem::path path;  // the sound source (the light twin of a 360° video)
    double video_time = 0.0;     // s
};

// Shows the window while `config.open`; its close button clears it.
void show_window(sound::spectre_son::Analyser& a, AnalyseurConfig& config, ImGuiContext* ctx,
                 const std::optional<Source>& source);

// The window's widgets, each drawn into the current window.
void fft_size_choices(std::uint64_t& nfft);
void depth_choices(double& depth_s);
struct SpectrumPlotInput {
    std::span<const std::pair<double, double>> points;
    double x_min = 0.0, x_max = 1.0, y_min = -80.0;
    std::span<const float> levels;
    double bin_width = 1.0;
    std::optional<double> fundamental;
};
void spectrum_plot(const SpectrumPlotInput& in);
void message_label(std::string_view text);
void outside_track_label();
void decode_progress_bar(float fraction);

}  // namespace sound::spectre_son_ui

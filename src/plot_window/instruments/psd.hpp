#pragma once
// The PSD window's window-free rules: FFT length used, the samples of a period, the estimate and
// the texts of its menu and hover label.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "plot_window/instruments/instrument_caches.hpp"
#include "records/prefs_enums.hpp"

namespace plot_window::spectre {

// Smallest power of two not below the stored length, within 256 … 16384 (256 below 2).
std::size_t psd_nfft_used(std::size_t stored);

// The selected samples of a curve: times [t_first, t_end), values [v_first, v_end).
struct PsdSelection {
    std::size_t t_first = 0, t_end = 0, v_first = 0, v_end = 0;
};
PsdSelection psd_select(std::span<const double> times, std::size_t n,
                        std::optional<std::pair<double, double>> period, double shift_x);
// The Welch estimate of the selection; empty lines when there is none.
PsdLines psd_compute(std::span<const double> times, std::span<const double> values, double rate,
                     std::size_t nfft, PsdWindow window);
// A selection at most this long is estimated within the frame; a longer one on a worker.
inline constexpr std::size_t psd_inline_samples = 200'000;

// The plotted value: the density, or 10 log10(max(density, 1e-30)) in dB.
double psd_plotted(double density, bool db);
// "12.50 Hz\n-3.2 dB" or "12.50 Hz\n1.234e-5", localised.
std::string psd_hover_text(double freq, double value, bool db);
// "Période : 12,3 s – 56,8 s" or "Période : toute la série".
std::string psd_period_text(std::optional<std::pair<double, double>> period);
const char* psd_window_name(PsdWindow w);

}  // namespace plot_window::spectre

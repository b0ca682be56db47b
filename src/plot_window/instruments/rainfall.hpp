#pragma once
// The rainfall window's window-free rules: FFT length and colour span used, the spectrogram image
// of a curve, where it is placed and the band texts.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "plot_window/instruments/instrument_caches.hpp"
#include "recording/data.hpp"

namespace plot_window::spectre {

// Smallest power of two not below the stored length, within 64 … 4096 (64 below 2).
std::size_t rain_nfft_used(std::size_t stored);
// The stored span raised to 20 and limited to 140 dB (20 for NaN).
float rain_span_used(float stored);
// The spectrogram of a whole series as an image: F frames wide, G/2 bins high, the top row the
// highest frequency, each bin coloured by its level below the peak over `span_db`; an empty
// image when there is no spectrogram.
RainImage rain_image(std::span<const double> times, std::span<const double> values, double rate,
                     std::size_t nfft, float span_db);
// Above this many samples a series' image is built on a worker.
inline constexpr std::size_t rain_inline_samples = 200'000;

// The displayed time span: the followed period when following and valid, else the time base's
// (0 … 1 without one).
std::pair<double, double> rain_span(const Recording& rec, std::optional<std::pair<double, double>> followed);
// X of a time over a surface from `left`, `width` wide.
float rain_x(double t, std::pair<double, double> span, float left, float width);
// The cursor a click at x asks for.
double rain_click_time(float x, std::pair<double, double> span, float left, float width);
// "50 Hz", "0.50 Hz" (two decimals below 1 Hz), empty for no rate; localised.
std::string rain_top_label(double rate);

}  // namespace plot_window::spectre

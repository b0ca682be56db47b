/*
 * Picks the samples of a period, estimates their power spectral density and words the results for
 * display. The index ranges from psd_select are meant to cut the spans that psd_compute takes, and
 * psd_plotted turns one density into the number that psd_hover_text prints. No state is kept
 * between calls; the texts also follow the current language.
 */
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "analysis/spectral.hpp"
#include "plot_window/instruments/instrument_data.hpp"
#include "plot_window/instruments/psd.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace plot_window::spectre {

std::size_t psd_nfft_used(std::size_t stored) {
    if (stored < 2) return 256;
    // The inner minimum keeps bit_ceil within what size_t can hold. 1000 gives 1024, 20 gives 32
    // and then 256, and 100000 gives 131072 and then 16384.
    return std::clamp<std::size_t>(std::bit_ceil(std::min<std::size_t>(stored, 1u << 20)), 256, 16384);
}

PsdSelection psd_select(std::span<const double> times, std::size_t n,
                        std::optional<std::pair<double, double>> period, double shift_x) {
    if (!period) return {0, std::min(times.size(), n), 0, n};
    // The period is in displayed time, so the shift is taken off before searching the curve's own
    // ascending times: 10 to 20 s with a shift of 2 searches 8 to 18. A sample exactly on either
    // bound is included.
    const auto b = static_cast<std::size_t>(
        std::lower_bound(times.begin(), times.end(), period->first - shift_x) - times.begin());
    auto d = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), period->second - shift_x) -
                                      times.begin());
    // A reversed period would put the end before the beginning; this makes it an empty selection
    // instead.
    d = std::max(d, b);
    return {b, std::min(d, times.size()), std::min(b, n), std::min(d, n)};
}

PsdLines psd_compute(std::span<const double> times, std::span<const double> values, double rate,
                     std::size_t nfft, PsdWindow window) {
    auto r = analysis::spectral::welch_psd(times, values, rate, nfft, static_cast<std::uint8_t>(window));
    if (!r) return {};
    return {std::move(r->freqs), std::move(r->psd)};
}

double psd_plotted(double density, bool db) {
    if (!db) return density;
    // std::max would return a NaN first argument unchanged, hence the separate test. The lower
    // limit keeps the logarithm finite, at -300 dB.
    const double d = std::isnan(density) ? 1e-30 : std::max(density, 1e-30);
    return 10.0 * std::log10(d);
}

std::string psd_hover_text(double freq, double value, bool db) {
    std::string second;
    if (db) {
        second = fmt::format("{:+.1f} dB", value);
    } else if (!std::isfinite(value)) {
        // The text of a NaN or infinity has no exponent for the branch below to parse.
        second = sys::base::fixed(value, 3);
    } else {
        // Mantissa with three decimals, exponent without "+" or leading zeros.
        std::string e = fmt::format("{:.3e}", value);
        const auto at = e.find('e');
        std::string mant = e.substr(0, at);
        // Parsing the exponent drops its padding, so "1.234e-05" becomes "1.234e-5".
        int exp = std::stoi(e.substr(at + 1));
        second = mant + "e" + std::to_string(exp);
    }
    return sys::i18n::localize_number_text(sys::base::fixed(freq, 2) + " Hz\n" + second);
}

std::string psd_period_text(std::optional<std::pair<double, double>> period) {
    std::string s = std::string(sys::tr("Période :", "Period:")) + " ";
    if (!period) return s + sys::tr("toute la série", "whole series");
    return s + sys::i18n::localize_number_text(sys::base::fixed(period->first, 1) + " s \u2013 " +
                                               sys::base::fixed(period->second, 1) + " s");
}

const char* psd_window_name(PsdWindow w) {
    switch (w) {
        case PsdWindow::Hann:
            return "Hann";
        case PsdWindow::Hamming:
            return "Hamming";
        case PsdWindow::Rect:
            return "Rectangulaire";
    }
    return "Hann";
}

}  // namespace plot_window::spectre

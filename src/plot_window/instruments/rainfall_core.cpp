/*
 * Computes the spectrogram image of a series and maps between times and horizontal positions.
 * rain_image scales levels to the series' own peak and stores the first and last frame times,
 * which rain_x can then place within the span chosen by rain_span. rain_click_time reverses that
 * mapping for a pointer position. Nothing is kept between calls.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "analysis/spectral.hpp"
#include "plot_window/instruments/instrument_data.hpp"
#include "plot_window/instruments/rainfall.hpp"
#include "plot_window/series.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"

namespace plot_window::spectre {

std::size_t rain_nfft_used(std::size_t stored) {
    if (stored < 2) return 64;
    // Rounds up before limiting: 300 gives 512, while 5000 gives 8192 and then 4096.
    return std::clamp<std::size_t>(std::bit_ceil(std::min<std::size_t>(stored, 1u << 20)), 64, 4096);
}

float rain_span_used(float stored) {
    // A NaN would pass through clamp unchanged, so it is caught first.
    if (std::isnan(stored)) return 20.0f;
    return std::clamp(stored, 20.0f, 140.0f);
}

RainImage rain_image(std::span<const double> times, std::span<const double> values, double rate,
                     std::size_t nfft, float span_db) {
    RainImage img;
    auto s =
        analysis::spectral::spectrogram(times, values, rate, nfft, 4096, analysis::spectral::window_hann);
    if (!s || s->columns.empty()) return img;
    const std::size_t frames = s->columns.size();
    const std::size_t bins = s->columns.front().size();
    if (bins == 0) return img;
    // Starting above zero keeps the logarithm finite when no bin holds a larger value.
    float peak = 1e-30f;
    for (const auto& col : s->columns)
        for (float p : col)
            if (!std::isnan(p)) peak = std::max(peak, p);
    const float top = 10.0f * std::log10(peak);
    const float floor_db = top - span_db;
    img.width = static_cast<int>(frames);
    img.height = static_cast<int>(bins);
    // Zero filling leaves transparent any bin that a shorter column does not supply.
    img.pixels.assign(frames * bins * 4, 0);
    // The ramp in straight alpha, looked up by level in 1/1024 steps.
    std::array<std::array<std::uint8_t, 4>, 1025> ramp;
    // Both ends are included, hence 1025 entries: a level of exactly 1 looks up index 1024.
    for (std::size_t k = 0; k <= 1024; ++k) {
        const Rgba8 c = draw::heat_color(static_cast<float>(k) / 1024.0f);
        // Divides the colour by its alpha with rounding: 64 at alpha 128 becomes (16320 + 64) /
        // 128 = 128. The lower limit of 1 avoids dividing by zero at alpha 0.
        for (std::size_t j = 0; j < 3; ++j)
            ramp[k][j] =
                static_cast<std::uint8_t>(std::min(255, (c[j] * 255 + c[3] / 2) / std::max<int>(c[3], 1)));
        ramp[k][3] = c[3];
    }
    for (std::size_t f = 0; f < frames; ++f) {
        const auto& col = s->columns[f];
        for (std::size_t b = 0; b < bins && b < col.size(); ++b) {
            const float level = 10.0f * std::log10(std::max(col[b], 1e-30f));
            // With a peak of 0 dB and a span of 80, a level of -20 dB gives 60 / 80 = 0.75, ramp
            // entry 768.
            float t = (level - floor_db) / span_db;
            // A NaN bin reaches this point still NaN and is given the lowest colour, since it
            // cannot be turned into an index.
            t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
            const auto& c = ramp[static_cast<std::size_t>(std::lround(t * 1024.0f))];
            // Image rows run downwards, so bin 0 goes to the last row.
            std::uint8_t* px = &img.pixels[((bins - 1 - b) * frames + f) * 4];
            px[0] = c[0], px[1] = c[1], px[2] = c[2], px[3] = c[3];
        }
    }
    img.rate = s->rate;
    img.t_first = s->t_first;
    img.t_last = s->t_last;
    return img;
}

std::pair<double, double> rain_span(const Recording& rec, std::optional<std::pair<double, double>> followed) {
    std::pair<double, double> s{0.0, 1.0};
    // An empty or constant time base keeps 0 to 1, so the span has a positive length.
    if (!rec.time.empty() && rec.time.back() > rec.time.front()) s = {rec.time.front(), rec.time.back()};
    if (followed && followed->second > followed->first) s = *followed;
    return s;
}

float rain_x(double t, std::pair<double, double> span, float left, float width) {
    // The tiny minimum prevents a division by zero for an empty span.
    const double d = std::max(span.second - span.first, 2.220446049250313e-16);
    return left + static_cast<float>((t - span.first) / d * width);
}

double rain_click_time(float x, std::pair<double, double> span, float left, float width) {
    const double d = std::max(span.second - span.first, 2.220446049250313e-16);
    // Positions beyond the surface stop at its ends. With a span of 10 to 20, left 100 and width
    // 400, x = 200 gives 0.25 and a time of 12.5.
    const double c =
        std::clamp(static_cast<double>(x - left) / std::max(static_cast<double>(width), 1.0), 0.0, 1.0);
    return span.first + d * c;
}

std::string rain_top_label(double rate) {
    const double ny = rate * 0.5;
    // Half the sampling rate is the highest frequency shown. The negated test also rejects NaN.
    if (!(ny > 0.0)) return {};
    return sys::i18n::localize_number_text(sys::base::fixed(ny, ny < 1.0 ? 2 : 0) + " Hz");
}

}  // namespace plot_window::spectre

/*
 * Smooths a sampled curve by one of two methods, chosen by the filter's kind; both free functions
 * can also be called directly. Each returns one output per value and copies the input unchanged
 * when its parameter is not finite or not above 0, or when there are fewer stamps than values.
 * Stamps are in seconds. Gaps (NaN or infinite values) differ: the low-pass leaves NaN there, the
 * average fills them from neighbours inside the window.
 */
#include "dsp/dsp.hpp"

#include <cmath>
#include <limits>

namespace dsp {

std::vector<double> Filter::apply(std::span<const double> times, std::span<const double> values) const {
    switch (kind) {
        case Kind::LowPass:
            return dsp::low_pass(times, values, param);
        case Kind::MovingAverage:
            return dsp::moving_average(times, values, param);
        case Kind::None:
            break;
    }
    return {values.begin(), values.end()};
}

std::vector<double> low_pass(std::span<const double> times, std::span<const double> values,
                             double cutoff_hz) {
    // A non-finite cutoff means no filtering, like one at or below 0.
    if (values.empty() || !std::isfinite(cutoff_hz) || cutoff_hz <= 0.0 || times.size() < values.size())
        return {values.begin(), values.end()};
    // Time constant of a first-order low-pass, 1 / (2π · cutoff): 1 Hz gives about 0.159 s.
    const double rc = 1.0 / (6.283185307179586 * cutoff_hz);
    const std::size_t n = values.size();
    std::vector<double> out(n, std::numeric_limits<double>::quiet_NaN());
    bool started = false;
    double y = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = values[i];
        if (!std::isfinite(x)) continue;  // a gap keeps the state
        if (!started) {
            // The first finite sample seeds the state, so the curve does not climb from 0.
            y = x;
            started = true;
        } else {
            double dt = times[i] - times[i - 1];
            if (!(dt >= 0.0)) dt = 0.0;
            // The share of the step taken towards `x`: at 1 Hz, a dt of 0.1 s gives 0.1 / 0.259,
            // about 0.39. A repeated, backward or NaN stamp has dt 0 and takes the sample whole.
            const double alpha = dt > 0.0 ? dt / (rc + dt) : 1.0;
            y = y + (x - y) * alpha;
        }
        out[i] = y;
    }
    return out;
}

std::vector<double> moving_average(std::span<const double> times, std::span<const double> values,
                                   double window_ms) {
    if (values.empty() || !std::isfinite(window_ms) || window_ms <= 0.0 || times.size() < values.size())
        return {values.begin(), values.end()};
    // Half the window, in seconds: 200 ms reaches 0.1 s to each side of the sample, both ends
    // included.
    const double h = window_ms / 1000.0 * 0.5;
    const std::size_t n = values.size();
    std::vector<double> out(n);
    std::size_t lo = 0, hi = 0, count = 0;
    // The running sum keeps what each addition rounds off (Neumaier): a huge value leaving the
    // window takes its own rounding with it, not the small values added beside it.
    double sum = 0.0, lost = 0.0;
    auto add = [&](double x) {
        const double s = sum + x;
        // With sum 1e16 and x 1, `s` stays 1e16 and `lost` gains the 1; once 1e16 is subtracted,
        // sum + lost is still 1.
        lost += std::abs(sum) >= std::abs(x) ? (sum - s) + x : (x - s) + sum;
        sum = s;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const double t = times[i];
        // Both edges move forward only, so stamps must ascend; each sample then enters once and
        // leaves at most once, which keeps the pass linear.
        while (hi < n && times[hi] <= t + h) {
            if (std::isfinite(values[hi])) {
                add(values[hi]);
                ++count;
            }
            ++hi;
        }
        while (lo < hi && times[lo] < t - h) {
            if (std::isfinite(values[lo])) {
                add(-values[lo]);
                --count;
            }
            ++lo;
        }
        if (count == 0) sum = lost = 0.0;  // drop rounding left by the subtractions
        out[i] =
            count > 0 ? (sum + lost) / static_cast<double>(count) : std::numeric_limits<double>::quiet_NaN();
    }
    return out;
}

}  // namespace dsp

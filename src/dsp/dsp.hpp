#pragma once
// Channel and curve filters.
#include <cstdint>
#include <span>
#include <vector>

namespace dsp {

// None, LowPass {cutoff_hz}, MovingAverage {window_ms}; the kind's order is its stored tag.
struct Filter {
    enum class Kind : std::uint8_t { None, LowPass, MovingAverage };
    Kind kind = Kind::None;
    double param = 0.0;  // cutoff_hz for LowPass, window_ms for MovingAverage

    static constexpr Filter none() { return {}; }
    static constexpr Filter low_pass(double cutoff_hz) { return {Kind::LowPass, cutoff_hz}; }
    static constexpr Filter moving_average(double window_ms) { return {Kind::MovingAverage, window_ms}; }
    constexpr bool is_none() const { return kind == Kind::None; }
    constexpr double cutoff_hz() const { return kind == Kind::LowPass ? param : 0.0; }
    constexpr double window_ms() const { return kind == Kind::MovingAverage ? param : 0.0; }
    friend constexpr bool operator==(const Filter& a, const Filter& b) {
        return a.kind == b.kind && (a.kind == Kind::None || a.param == b.param);
    }

    // Filtered copy of `values`; `times` holds at least as many stamps as there are values.
    std::vector<double> apply(std::span<const double> times, std::span<const double> values) const;
};

std::vector<double> low_pass(std::span<const double> times, std::span<const double> values, double cutoff_hz);
std::vector<double> moving_average(std::span<const double> times, std::span<const double> values,
                                   double window_ms);

}  // namespace dsp

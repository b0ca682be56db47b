/*
 * Picks a branch by the filter's kind, yet each path ends in a plain copy of `values`: the result
 * has their length and order, and neither the stamps nor the parameter has an effect on it.
 */
#include "dsp.hpp"

namespace dsp {

std::vector<double> Filter::apply(std::span<const double> times, std::span<const double> values) const {
    switch (kind) {
        case Kind::LowPass: return dsp::low_pass(times, values, param);
        case Kind::MovingAverage: return dsp::moving_average(times, values, param);
        case Kind::None: break;
    }
    return {values.begin(), values.end()};
}

// Filters not built yet: pass values through.
std::vector<double> low_pass(std::span<const double>, std::span<const double> values, double) {
    return {values.begin(), values.end()};
}

std::vector<double> moving_average(std::span<const double>, std::span<const double> values, double) {
    return {values.begin(), values.end()};
}

}  // namespace dsp

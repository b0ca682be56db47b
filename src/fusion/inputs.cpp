#include "fusion/inputs.hpp"

#include <algorithm>
#include <cmath>

#include "recording/channel_samples.hpp"

namespace fusion {

namespace {

const Channel* find_channel(const Recording& rec, const std::optional<std::string>& name) {
    if (!name) return nullptr;
    const auto i = data::channel_index_exact(rec, *name);
    return i ? &rec.channels[*i] : nullptr;
}

// `values` (paired with the channel's sample times) onto the time base.
std::vector<double> onto_base(const Recording& rec, const Channel& source, std::vector<double> values, OnBase how) {
    Channel tmp;
    tmp.times = source.times;
    tmp.values = std::move(values);
    return data::values_on_times(rec, tmp, rec.time, how == OnBase::Hold);
}

std::vector<double> scaled(const Channel& c, double mult) {
    std::vector<double> out(c.values.size());
    std::transform(c.values.begin(), c.values.end(), out.begin(), [&](double v) { return v * mult; });
    return out;
}

}  // namespace

std::optional<std::vector<double>> scaled_values(const InputRef& ref, const Recording& rec, OnBase how) {
    const Channel* c = find_channel(rec, ref.channel);
    if (!c) return std::nullopt;
    return onto_base(rec, *c, scaled(*c, ref.mult), how);
}

std::optional<std::vector<double>> filtered_input(const Recording& rec, const InputRef& ref, const dsp::Filter& filter) {
    const Channel* c = find_channel(rec, ref.channel);
    if (!c) return std::nullopt;
    std::vector<double> v = scaled(*c, ref.mult);
    if (!filter.is_none()) {
        const std::size_t n = data::paired_count(rec, *c);
        v.resize(n);
        v = filter.apply(std::span<const double>(rec.times_of(*c).data(), n), v);
    }
    return onto_base(rec, *c, std::move(v), OnBase::Linear);
}

void hold_missing(std::vector<double>& v, double first_fill) {
    double last = first_fill;
    for (double& x : v) {
        if (std::isfinite(x))
            last = x;
        else
            x = last;
    }
}

Inputs read_inputs(const Recording& rec, const FusionConfig& cfg) {
    Inputs in;
    in.n = rec.time.size();
    auto imu = [&](const InputRef& r, const dsp::Filter& f) {
        auto s = filtered_input(rec, r, f);
        if (s) hold_missing(*s);
        return s;
    };
    in.ax = imu(cfg.ax, cfg.accel_filter);
    in.ay = imu(cfg.ay, cfg.accel_filter);
    in.az = imu(cfg.az, cfg.accel_filter);
    in.wx = imu(cfg.wx, cfg.gyro_filter);
    in.wy = imu(cfg.wy, cfg.gyro_filter);
    in.wz = imu(cfg.wz, cfg.gyro_filter);
    in.lat = scaled_values(cfg.gps_lat, rec);
    in.lon = scaled_values(cfg.gps_lon, rec);
    in.alt = scaled_values(cfg.gps_alt, rec);
    in.speed = scaled_values(cfg.gps_speed, rec);
    in.course = scaled_values(cfg.gps_course, rec);
    in.gps_valid = scaled_values(InputRef{"gps_valid", 1.0}, rec);
    return in;
}

}  // namespace fusion

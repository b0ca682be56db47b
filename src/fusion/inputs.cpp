#include "fusion/inputs.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/channel_samples.hpp"
#include "fusion/small_inverse.hpp"

namespace fusion {

namespace {

const Channel* find_channel(const Recording& rec, const std::optional<std::string>& name) {
    if (!name) return nullptr;
    const auto i = recording::data::channel_index_exact(rec, *name);
    return i ? &rec.channels[*i] : nullptr;
}

// `values` (paired with the channel's sample times) onto the time base.
std::vector<double> onto_base(const Recording& rec, const Channel& source, std::vector<double> values,
                              OnBase how) {
    Channel tmp;
    tmp.times = source.times;
    tmp.values = std::move(values);
    return analysis::data::values_on_times(rec, tmp, rec.time, how == OnBase::Hold);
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

std::optional<std::vector<double>> filtered_input(const Recording& rec, const InputRef& ref,
                                                  const dsp::Filter& filter) {
    const Channel* c = find_channel(rec, ref.channel);
    if (!c) return std::nullopt;
    std::vector<double> v = scaled(*c, ref.mult);
    if (!filter.is_none()) {
        const std::size_t n = analysis::data::paired_count(rec, *c);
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

StillStart still_start(const Inputs& in, std::span<const double> t) {
    constexpr double g0 = 9.80665, window = 0.25;
    const Vec3 none{0, 0, 0};
    if (!in.wx || !in.wy || !in.wz || in.n == 0 || t.size() < in.n || !std::isfinite(t[0])) return {};
    const bool accel = in.has_accel();
    auto gyro = [&](std::size_t i) { return Vec3{(*in.wx)[i], (*in.wy)[i], (*in.wz)[i]}; };
    auto force = [&](std::size_t i) { return accel ? Vec3{(*in.ax)[i], (*in.ay)[i], (*in.az)[i]} : none; };
    // Running sums over the quarter second ending at the current sample.
    Vec3 sw = none, sf = none, ref = none;
    bool have_ref = false;
    std::size_t lo = 0, end = 0;  // the still samples are [0, end)
    for (std::size_t i = 0; i < in.n && std::isfinite(t[i]) && t[i] - t[0] <= 10.0; ++i) {
        bool still = !(Inputs::at(in.speed, i, 0.0) >= 0.5);
        if (still) {
            sw = sw + gyro(i);
            sf = sf + force(i);
            for (; t[i] - t[lo] > window; ++lo) {
                sw = sw - gyro(lo);
                sf = sf - force(lo);
            }
            const double m = static_cast<double>(i + 1 - lo);
            if (!have_ref && t[i] - t[0] >= window) {
                ref = sf * (1.0 / m);
                if (accel && !(std::abs(norm(ref) - g0) < 0.15 * g0)) return {};
                have_ref = true;
            }
            still = norm(sw) / m < 0.05 && (!accel || !have_ref || norm(sf * (1.0 / m) - ref) < 0.3);
        }
        // The car left somewhere within the window: its samples are not kept.
        if (!still) {
            end = std::min(end, lo);
            break;
        }
        end = i + 1;
    }
    if (end == 0 || !(t[end - 1] - t[0] >= 1.0)) return {};
    StillStart out;
    out.found = true;
    for (std::size_t i = 0; i < end; ++i) {
        out.gyro = out.gyro + gyro(i);
        out.force = out.force + force(i);
    }
    out.gyro = out.gyro * (1.0 / static_cast<double>(end));
    out.force = out.force * (1.0 / static_cast<double>(end));
    return out;
}

MountYaw mount_yaw(const Inputs& in, std::span<const double> t) {
    MountYaw out;
    if (!in.speed || !in.course || !in.lat || !in.lon || !in.has_accel() || t.size() < in.n) return out;
    std::vector<std::size_t> fixes;
    for (std::size_t i = 0; i < in.n; ++i) {
        if (!in.fix_at(i)) continue;
        if (!fixes.empty() && (*in.lat)[i] == (*in.lat)[fixes.back()] &&
            (*in.lon)[i] == (*in.lon)[fixes.back()])
            continue;
        fixes.push_back(i);
    }
    constexpr double cos45 = 0.7071067811865476;
    double along = 0, across = 0, seconds = 0;
    // Normal equations of the down accelerometer against 1, the change and its square (the body
    // pitching on its springs, alike under braking and launching).
    double nm[3][3] = {}, nv[3] = {};
    std::size_t events = 0, away = 0, k0 = 0;
    for (std::size_t k = 1; k < fixes.size(); ++k) {
        const std::size_t i = fixes[k];
        // The latest fix at least half a second before.
        while (k0 + 1 < k && t[i] - t[fixes[k0 + 1]] >= 0.5) ++k0;
        const std::size_t a = fixes[k0];
        const double gap = t[i] - t[a];
        if (!(gap >= 0.5 && gap <= 1.5)) continue;
        const double sa = (*in.speed)[a], si = (*in.speed)[i], ca = (*in.course)[a], ci = (*in.course)[i];
        if (!(sa > 5 && si > 5 && std::isfinite(ca) && std::isfinite(ci))) continue;
        if (std::abs(wrap_pi((ci - ca) * deg_to_rad)) / gap > 0.05) continue;
        const double acc = (si - sa) / gap;
        if (!(std::abs(acc) > 1.5)) continue;
        double fx = 0, fy = 0, fz = 0;
        for (std::size_t j = a + 1; j <= i; ++j) fx += (*in.ax)[j], fy += (*in.ay)[j], fz += (*in.az)[j];
        fx /= static_cast<double>(i - a);
        fy /= static_cast<double>(i - a);
        fz /= static_cast<double>(i - a);
        const double basis[3] = {1.0, acc, acc * acc};
        for (int r = 0; r < 3; ++r) {
            nv[r] += basis[r] * fz;
            for (int c = 0; c < 3; ++c) nm[r][c] += basis[r] * basis[c];
        }
        along += acc * fx * gap;
        across += acc * fy * gap;
        seconds += gap;
        (acc > 0 ? out.seconds_faster : out.seconds_slower) += gap;
        ++events;
        away += acc * fx < cos45 * std::abs(acc) * std::hypot(fx, fy);
        k0 = k;  // the next change starts here: no sample counts twice
    }
    if (seconds < 3.0 || events == 0) return out;
    // A sensor turned right by ψ feels the car's forward acceleration a as (a·cos ψ, −a·sin ψ).
    out.known = true;
    out.angle = -std::atan2(across, along);
    out.share_away = static_cast<double>(away) / static_cast<double>(events);
    // Pitched up by θ, the down accelerometer reads sin θ of the forward acceleration (the slope
    // of its reading against the change, its level taken out).
    double inv[3][3];
    if (out.seconds_faster >= 3.0 && out.seconds_slower >= 3.0 && invert3(nm, inv)) {
        const double slope = inv[1][0] * nv[0] + inv[1][1] * nv[1] + inv[1][2] * nv[2];
        if (std::isfinite(slope)) out.pitch = std::asin(std::clamp(slope, -1.0, 1.0));
    }
    return out;
}

namespace {

// The IMU's series turned by `r` (sensor axes onto the car's), sample by sample.
void turn_all(Inputs& in, const Rot3& r) {
    auto turn3 = [&](std::optional<std::vector<double>>& x, std::optional<std::vector<double>>& y,
                     std::optional<std::vector<double>>& z) {
        if (!x || !y || !z) return;
        for (std::size_t i = 0; i < std::min({x->size(), y->size(), z->size()}); ++i) {
            const Vec3 v = mul(r, Vec3{(*x)[i], (*y)[i], (*z)[i]});
            (*x)[i] = v[0], (*y)[i] = v[1], (*z)[i] = v[2];
        }
    };
    turn3(in.ax, in.ay, in.az);
    turn3(in.wx, in.wy, in.wz);
}

// The largest tilt levelled: beyond what the gravity check lets through (a down reading within
// 0.85 g of gravity, acos 0.85 = 31.8°, and a few tenths of a m/s² of bias), so that no tilt
// passes the check without being levelled.
constexpr double max_levelled_tilt = 40.0 * deg_to_rad;

// The shortest turn bringing the still start's gravity onto the down axis, when it is off by
// more than 2° and at most `max_levelled_tilt` (the checks refuse beyond). Less is left to the
// filters: a consumer accelerometer's bias (a few tenths of a m/s²) tilts the reading at rest as much.
std::optional<Rot3> levelling(const Inputs& in, const StillStart& s) {
    if (!s.found || !in.has_accel()) return std::nullopt;
    const double n = norm(s.force);
    if (!(n > 0)) return std::nullopt;
    const Vec3 down = s.force * (-1.0 / n);  // standing, the specific force points up
    const Vec3 axis = cross(down, Vec3{0, 0, 1});
    const double sin_a = norm(axis), cos_a = down[2];
    const double angle = std::atan2(sin_a, cos_a);
    if (!(angle > 2.0 * deg_to_rad && angle <= max_levelled_tilt)) return std::nullopt;
    // Rodrigues: R = I + sin a·[k×] + (1 − cos a)·[k×]².
    const Rot3 k = skew(axis * (1.0 / sin_a));
    const Rot3 k2 = matmul(k, k);
    Rot3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = (i == j ? 1.0 : 0.0) + sin_a * k[i][j] + (1.0 - cos_a) * k2[i][j];
    return r;
}

// Without a still start, the IMU's tilt on its mount from the drive itself. Between fixes at most
// 1.5 s apart above 5 m/s the car feels, along it, its speed's change and the grade's share of
// gravity (the climb over the distance); across it, its speed times the course's rate; down, the
// rest of gravity. The turn about the forward axis (`axis` 0) or the right one (1) bringing the
// accelerometers' mean readings onto those, when 30 s of driving tell it and it is more than 2°
// and at most `max_levelled_tilt`; the body's own lean, in corners and under braking, evens out
// over a drive.
std::optional<Rot3> tilt_from_drive(const Inputs& in, std::span<const double> t, int axis) {
    constexpr double g0 = 9.80665;
    if (!in.speed || !in.course || !in.has_accel() || t.size() < in.n) return std::nullopt;
    // The plane of the turn: (y, z) about the forward axis, (z, x) about the right one.
    const int u = axis == 0 ? 1 : 2, w = axis == 0 ? 2 : 0;
    double cross_sum = 0, dot_sum = 0, seconds = 0;
    std::size_t a = in.n;  // the fix before
    for (std::size_t i = 0; i < in.n; ++i) {
        if (!in.fix_at(i) || (a < in.n && (*in.lat)[i] == (*in.lat)[a] && (*in.lon)[i] == (*in.lon)[a]))
            continue;
        if (a < in.n) {
            const double gap = t[i] - t[a], sa = (*in.speed)[a], si = (*in.speed)[i];
            const double ca = (*in.course)[a], ci = (*in.course)[i];
            if (gap > 0 && gap <= 1.5 && sa > 5 && si > 5 && std::isfinite(ca) && std::isfinite(ci)) {
                const double climb = Inputs::at(in.alt, i, 0.0) - Inputs::at(in.alt, a, 0.0);
                const double grade =
                    std::isfinite(climb) ? std::clamp(climb / ((sa + si) / 2 * gap), -0.3, 0.3) : 0.0;
                const Vec3 feels{(si - sa) / gap + g0 * grade,
                                 (sa + si) / 2 * wrap_pi((ci - ca) * deg_to_rad) / gap,
                                 -g0 * std::sqrt(1.0 - grade * grade)};
                Vec3 reads{0, 0, 0};
                for (std::size_t k = a + 1; k <= i; ++k)
                    reads = reads + Vec3{(*in.ax)[k], (*in.ay)[k], (*in.az)[k]};
                reads = reads * (1.0 / static_cast<double>(i - a));
                cross_sum += (reads[u] * feels[w] - reads[w] * feels[u]) * gap;
                dot_sum += (reads[u] * feels[u] + reads[w] * feels[w]) * gap;
                seconds += gap;
            }
        }
        a = i;
    }
    if (seconds < 30.0) return std::nullopt;
    const double angle = std::atan2(cross_sum, dot_sum);
    if (!(std::abs(angle) > 2.0 * deg_to_rad && std::abs(angle) <= max_levelled_tilt)) return std::nullopt;
    // The turn by `angle` in the plane (u, w): u towards w.
    Rot3 r{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    const auto uu = static_cast<std::size_t>(u), ww = static_cast<std::size_t>(w);
    r[uu][uu] = r[ww][ww] = std::cos(angle);
    r[uu][ww] = -std::sin(angle);
    r[ww][uu] = std::sin(angle);
    return r;
}

}  // namespace

Inputs car_inputs(const Recording& rec, const FusionConfig& cfg) {
    Inputs in = read_inputs(rec, cfg);
    if (const StillStart s = still_start(in, rec.time); s.found) {
        if (const auto r = levelling(in, s)) turn_all(in, *r);
    } else {
        for (int axis : {0, 1})
            if (const auto r = tilt_from_drive(in, rec.time, axis)) turn_all(in, *r);
    }
    const MountYaw m = mount_yaw(in, rec.time);
    // A few seconds tell a turned IMU; the car's axes take ten, faster and slower both for the pitch.
    if (!m.known || !(std::abs(m.angle) <= pi / 4) || m.seconds_faster + m.seconds_slower < 10.0) return in;
    // (a, b) ← (c·a − s·b, s·a + c·b) over two axes.
    auto turn = [](std::optional<std::vector<double>>& x, std::optional<std::vector<double>>& y,
                   double angle) {
        if (!x || !y || angle == 0.0) return;
        const double c = std::cos(angle), s = std::sin(angle);
        for (std::size_t i = 0; i < std::min(x->size(), y->size()); ++i) {
            const double a = (*x)[i], b = (*y)[i];
            (*x)[i] = c * a - s * b;
            (*y)[i] = s * a + c * b;
        }
    };
    // The car's axes are the IMU's turned back: about the right axis (z to x), then the down axis.
    const double pitch = std::abs(m.pitch) <= 10.0 * deg_to_rad ? m.pitch : 0.0;
    turn(in.az, in.ax, pitch);
    turn(in.wz, in.wx, pitch);
    turn(in.ax, in.ay, m.angle);
    turn(in.wx, in.wy, m.angle);
    return in;
}

}  // namespace fusion

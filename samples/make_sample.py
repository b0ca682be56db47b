#!/usr/bin/python3
"""Writes the sample recording of the team logger and its ground truth.

    /usr/bin/python3 samples/make_sample.py [output folder]

Output (default: this script's folder):
  sample_run.csv         logger CSV: "time" column of UTC timestamps, 100 rows a second;
                         GPS channels only on the 10 Hz fix rows (empty cells between).
  sample_run.truth.json  what the generator knows: circuit, finish line, laps, corners.

A car leaves a standstill just after the finish line, drives an out lap, three timed laps
and an in lap of a closed 2.2 km circuit, and stops on the main straight. The speed comes
from a point-mass lap simulation (grip circle, power, drag, braking before the corners);
the IMU channels are what a body-fixed unit would read in forward/right/down axes:
accelerations in g including gravity, rotation rates in degrees per second.
Randomness is seeded (numpy's RandomState, whose streams are frozen): the output is the
same bytes on every run.
"""
import json
import math
import os
import sys

import numpy as np

SEED = 20240615
START_UTC_MS = 1718456742000  # 2024-06-15 13:05:42.000 UTC
ROW_DT = 0.01                 # 100 Hz rows
GPS_EVERY = 10                # one fix every 10 rows (10 Hz)
GPS_PHASE = 4                 # first fix on row 4
G = 9.80665

# Circuit origin (finish line) and the layout's rotation from east, counter-clockwise.
LAT0, LNG0 = 47.183214, 0.874631
ROTATION_DEG = 23.0

GEOM_DS = 0.05  # geometry grid, m
SIM_DS = 0.5    # lap simulation grid, m

# Straights ("S", length m) and corners ("C", radius m, turn angle deg, +1 left / -1 right),
# from the finish line on. The straights marked CLOSE are adjusted so that the loop closes.
LAYOUT = [
    ("S", 320.0), ("C", 28.0, 95.0, +1), ("S", 339.4), ("C", 60.0, 55.0, -1), ("S", 80.0),
    ("C", 18.0, 160.0, +1), ("S", 200.0), ("C", 75.0, 70.0, +1), ("S", 60.0), ("C", 35.0, 80.0, -1),
    ("S", 328.7), ("C", 45.0, 105.0, +1), ("S", 100.0), ("C", 55.0, 65.0, +1), ("S", 150.0),
]
CLOSE = (2, 10)

START_POS_M = 40.0          # standstill position after the finish line
STOP_BEFORE_LINE_M = 80.0   # the in lap ends this far before the line
TIMED_LAPS = 3
STAND_BEFORE_S = 6.0
STAND_AFTER_S = 8.0


def corner_curvature(radius, angle_deg, sign):
    """Curvature samples of one corner: clothoid in, arc, clothoid out; turns exactly angle_deg."""
    angle = math.radians(angle_deg)
    lt = min(30.0, 0.3 * angle * radius)
    nt = int(round(lt / GEOM_DS))
    na = int(round((angle * radius - lt) / GEOM_DS))
    ramp = (np.arange(nt) + 0.5) / nt / radius
    k = np.concatenate([ramp, np.full(na, 1.0 / radius), ramp[::-1]])
    k *= angle / (k.sum() * GEOM_DS)
    return sign * k, nt, na


def build_path(layout):
    parts, corners, pos = [], [], 0
    for seg in layout:
        if seg[0] == "S":
            n = int(round(seg[1] / GEOM_DS))
            parts.append(np.zeros(n))
        else:
            k, nt, na = corner_curvature(*seg[1:])
            corners.append({"radius": seg[1], "angle": seg[2], "sign": seg[3], "i0": pos,
                            "i_apex": pos + nt + na // 2, "i1": pos + len(k)})
            parts.append(k)
        pos += len(parts[-1])
    k = np.concatenate(parts)
    th = np.concatenate([[0.0], np.cumsum(k * GEOM_DS)])
    mid = th[:-1] + k * GEOM_DS / 2
    x = np.concatenate([[0.0], np.cumsum(np.cos(mid) * GEOM_DS)])
    y = np.concatenate([[0.0], np.cumsum(np.sin(mid) * GEOM_DS)])
    return k, th, x, y, corners


def heading_before(layout, index):
    return sum(math.radians(s[2]) * s[3] for s in layout[:index] if s[0] == "C")


def closed_layout():
    layout = list(LAYOUT)
    for _ in range(3):
        _, _, x, y, _ = build_path(layout)
        ua = [math.cos(heading_before(layout, CLOSE[0])), math.sin(heading_before(layout, CLOSE[0]))]
        ub = [math.cos(heading_before(layout, CLOSE[1])), math.sin(heading_before(layout, CLOSE[1]))]
        a, b = np.linalg.solve(np.array([ua, ub]).T, -np.array([x[-1], y[-1]]))
        layout[CLOSE[0]] = ("S", layout[CLOSE[0]][1] + a)
        layout[CLOSE[1]] = ("S", layout[CLOSE[1]][1] + b)
    return layout


class Circuit:
    def __init__(self):
        k, th, x, y, corners = build_path(closed_layout())
        n = len(k)
        self.length = n * GEOM_DS
        s = np.arange(n + 1) * GEOM_DS
        # Spread the last millimetres of closure error along the lap.
        x = x - x[-1] * s / self.length
        y = y - y[-1] * s / self.length
        rot = math.radians(ROTATION_DEG)
        self.s = s
        self.east = x * math.cos(rot) - y * math.sin(rot)
        self.north = x * math.sin(rot) + y * math.cos(rot)
        self.theta = th + rot  # direction of travel, counter-clockwise from east
        self.k = np.concatenate([k, k[:1]])
        u = 2 * math.pi * s / self.length
        self.alt = 182.0 + 3.5 * np.sin(u + 0.6) + 1.5 * np.sin(3 * u + 2.0)
        self.slope = (3.5 * np.cos(u + 0.6) + 4.5 * np.cos(3 * u + 2.0)) * 2 * math.pi / self.length
        self.corners = corners

    def at(self, p, table):
        return np.interp(p, self.s, table)


def latlng(east, north):
    a, e2 = 6378137.0, 6.69437999014e-3
    phi = math.radians(LAT0)
    w = 1 - e2 * math.sin(phi) ** 2
    m = a * (1 - e2) / w ** 1.5
    nrad = a / math.sqrt(w)
    return LAT0 + np.degrees(north / m), LNG0 + np.degrees(east / (nrad * math.cos(phi)))


def simulate(circuit, rng):
    """Speed over the distance driven, from the standstill to the stop."""
    L = circuit.length
    total = (L - START_POS_M) + TIMED_LAPS * L + (L - STOP_BEFORE_LINE_M)
    n = int(total / SIM_DS)
    d = START_POS_M + np.arange(n + 1) * SIM_DS * (total / (n * SIM_DS))
    lap = np.floor(d / L).astype(int)
    curv = np.abs(circuit.at(d % L, circuit.k))
    # Per lap: grip, drive and braking factors, top speed (km/h).
    params = {0: (0.78, 0.70, 0.60, 170.0), TIMED_LAPS + 1: (0.60, 0.45, 0.35, 120.0)}
    for j in range(1, TIMED_LAPS + 1):
        params[j] = (0.965 + 0.035 * rng.uniform(), 1.0, 0.97 + 0.03 * rng.uniform(), 215.0)
    wobble = np.zeros_like(d)
    for f in (1.0, 2.3, 5.1):
        wobble += np.sin(2 * math.pi * f * d / L + rng.uniform(0, 2 * math.pi)) / 3
    p = np.array([params[j] for j in lap])
    grip = 1.28 * G * p[:, 0] * (1 + 0.015 * wobble)
    drive, brake, vtop = p[:, 1], 1.15 * G * p[:, 2], p[:, 3] / 3.6
    vlim = np.minimum(vtop, np.sqrt(grip / np.maximum(curv, 1e-9)))

    def circle(v, i):
        return math.sqrt(max(0.03, 1 - (v * v * curv[i] / grip[i]) ** 2))

    ds = d[1] - d[0]
    v = np.empty(n + 1)
    v[0] = 0.0
    for i in range(n):
        vi = v[i]
        acc = drive[i] * min(0.55 * G, 190.0 / max(vi, 1.0)) * circle(vi, i) - 0.00042 * vi * vi - 0.12
        v[i + 1] = min(vlim[i + 1], math.sqrt(max(vi * vi + 2 * acc * ds, 0.0)))
    v[n] = 0.0
    for i in range(n - 1, -1, -1):
        vn = v[i + 1]
        dec = brake[i] * circle(vn, i + 1) + 0.00042 * vn * vn + 0.12
        v[i] = min(v[i], math.sqrt(vn * vn + 2 * dec * ds))
    dt = 2 * ds / np.maximum(v[:-1] + v[1:], 1e-6)
    t = np.concatenate([[0.0], np.cumsum(dt)])
    acc = np.concatenate([(v[1:] ** 2 - v[:-1] ** 2) / (2 * ds), [0.0]])
    return d, t, v, acc


def smooth(x, sigma_rows):
    half = int(4 * sigma_rows)
    w = np.exp(-0.5 * (np.arange(-half, half + 1) / sigma_rows) ** 2)
    w /= w.sum()
    return np.convolve(np.pad(x, half, mode="edge"), w, mode="valid")


def gauss_markov(rng, n, sigma, tau, dt):
    phi = math.exp(-dt / tau)
    e = rng.normal(0.0, sigma * math.sqrt(1 - phi * phi), n)
    out = np.empty(n)
    acc = rng.normal(0.0, sigma)
    for i in range(n):
        acc = phi * acc + e[i]
        out[i] = acc
    return out


def fmt_col(values, decimals):
    r = np.round(values, decimals) + 0.0  # + 0.0 turns -0.0 into 0.0
    f = "{:.%df}" % decimals
    return [f.format(x) for x in r.tolist()]


def utc_text(ms):
    days, rem = divmod(ms // 1000, 86400)
    # Civil date from days since 1970-01-01 (proleptic Gregorian).
    z = days + 719468
    era = z // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    day = doy - (153 * mp + 2) // 5 + 1
    month = mp + 3 if mp < 10 else mp - 9
    year = yoe + era * 400 + (1 if month <= 2 else 0)
    return "%04d-%02d-%02d %02d:%02d:%02d.%03d" % (year, month, day, rem // 3600, rem // 60 % 60, rem % 60,
                                                    ms % 1000)


def write_atomic(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    rng = np.random.RandomState(SEED)
    c = Circuit()
    L = c.length
    d_sim, t_sim, v_sim, a_sim = simulate(c, rng)

    run_s = t_sim[-1]
    rows = int(math.floor((STAND_BEFORE_S + run_s + STAND_AFTER_S) / ROW_DT)) + 1
    t = np.arange(rows) * ROW_DT
    tr = t - STAND_BEFORE_S
    dist = np.interp(tr, t_sim, d_sim)
    v = np.interp(tr, t_sim, v_sim, left=0.0, right=0.0)
    a = np.interp(tr, t_sim, a_sim, left=0.0, right=0.0)
    # Same smoothing on all three keeps them consistent and limits the jerk.
    dist, v, a = smooth(dist, 12), smooth(v, 12), smooth(a, 12)
    v = np.maximum(v, 0.0)

    p = dist % L
    east, north = c.at(p, c.east), c.at(p, c.north)
    theta = c.at(p, c.theta)
    k = c.at(p, c.k)
    alt = c.at(p, c.alt)
    pitch = np.arctan(c.at(p, c.slope))

    # Body-axis accelerations (forward, right) and attitude; roll 1.2 degrees per g outwards.
    a_fwd, a_right = a, -k * v * v
    roll = -math.radians(1.2) * a_right / G
    bias_a = np.array([0.004, -0.006, 0.003])
    bias_w = np.array([0.12, -0.08, 0.21])
    vib = 0.008 + 0.02 * v / 60.0
    ax = a_fwd / G + np.sin(pitch) + bias_a[0] + rng.normal(0, 1, rows) * vib
    ay = a_right / G - np.sin(roll) * np.cos(pitch) + bias_a[1] + rng.normal(0, 1, rows) * vib
    az = -np.cos(roll) * np.cos(pitch) + bias_a[2] + rng.normal(0, 1, rows) * (vib * 2.5)
    gx = np.degrees(np.gradient(roll, ROW_DT)) + bias_w[0] + rng.normal(0, 0.15, rows)
    gy = np.degrees(np.gradient(pitch, ROW_DT)) + bias_w[1] + rng.normal(0, 0.15, rows)
    gz = np.degrees(-k * v) + bias_w[2] + rng.normal(0, 0.15, rows)

    # GPS fixes: slowly wandering position error, Doppler speed, course held when standing.
    fix = np.arange(GPS_PHASE, rows, GPS_EVERY)
    nf = len(fix)
    gdt = GPS_EVERY * ROW_DT
    e_err = gauss_markov(rng, nf, 0.35, 15.0, gdt) + rng.normal(0, 0.03, nf)
    n_err = gauss_markov(rng, nf, 0.35, 15.0, gdt) + rng.normal(0, 0.03, nf)
    alt_err = gauss_markov(rng, nf, 0.8, 30.0, gdt) + rng.normal(0, 0.1, nf)
    lat, lng = latlng(east[fix] + e_err, north[fix] + n_err)
    speed = np.abs(v[fix] * 3.6 + rng.normal(0, 0.15, nf))
    course_true = np.degrees(math.pi / 2 - theta[fix]) % 360.0
    course = (course_true + rng.normal(0, 0.25, nf)) % 360.0
    held = course_true[0]
    for i in range(nf):
        if v[fix[i]] < 1.0:
            course[i] = held
        held = course[i]
    sats = np.empty(nf, dtype=int)
    s_now = 14
    for i in range(nf):
        if i % 150 == 0 and i:
            s_now = int(min(17, max(11, s_now + rng.randint(-1, 2))))
        sats[i] = s_now
    hdop = 0.62 + 0.035 * (17 - sats) + rng.normal(0, 0.02, nf)

    # Logger clock in microseconds since boot, running 25 ppm fast.
    boot_us = 48213577
    t_us = [boot_us + i * 10000 + (i * 10000 * 25) // 1000000 for i in range(rows)]

    channels = ["t_us", "bno_ax", "bno_ay", "bno_az", "bno_gx", "bno_gy", "bno_gz", "gps_lat", "gps_lng",
                "gps_alt", "gps_speed_kmh", "gps_course", "gps_valid", "gps_sats", "gps_hdop", "gps_age_ms"]
    imu = [fmt_col(ax, 3), fmt_col(ay, 3), fmt_col(az, 3), fmt_col(gx, 2), fmt_col(gy, 2), fmt_col(gz, 2)]
    gps_cols = [fmt_col(lat, 7), fmt_col(lng, 7), fmt_col(alt[fix] + alt_err, 2), fmt_col(speed, 2),
                fmt_col(np.round(course, 1) % 360.0, 1), ["1"] * nf, [str(s) for s in sats.tolist()], fmt_col(hdop, 2)]
    gps_rows = {int(r): i for i, r in enumerate(fix.tolist())}
    empty_gps = "," * len(gps_cols)
    lines = ["time," + ",".join(channels)]
    last_fix = None
    for r in range(rows):
        parts = [utc_text(START_UTC_MS + 10 * r), str(t_us[r])]
        parts.extend(col[r] for col in imu)
        line = ",".join(parts)
        i = gps_rows.get(r)
        if i is not None:
            last_fix = r
            line += "," + ",".join(col[i] for col in gps_cols)
        else:
            line += empty_gps
        line += "," + ("" if last_fix is None else str((r - last_fix) * 10))
        lines.append(line)
    write_atomic(os.path.join(out_dir, "sample_run.csv"), "\n".join(lines) + "\n")

    # Ground truth, from the noiseless motion.
    def time_at_distance(target):
        i = int(np.searchsorted(dist, target))
        if i <= 0 or i >= rows:
            return None
        f = (target - dist[i - 1]) / (dist[i] - dist[i - 1])
        return round(float(t[i - 1] + f * ROW_DT), 3)

    n_laps = TIMED_LAPS + 2
    crossings = [time_at_distance(j * L) for j in range(1, n_laps)]
    bounds = [0.0] + crossings + [round(float(t[-1]), 3)]
    laps = []
    for j in range(n_laps):
        kind = "out" if j == 0 else ("in" if j == n_laps - 1 else "timed")
        laps.append({"number": j, "kind": kind, "start_s": bounds[j], "end_s": bounds[j + 1],
                     "duration_s": round(bounds[j + 1] - bounds[j], 3)})

    def point(e, n):
        la, ln = latlng(np.array([e]), np.array([n]))
        return [round(float(la[0]), 8), round(float(ln[0]), 8)]

    corners = []
    for num, cn in enumerate(c.corners, start=1):
        apex_m = cn["i_apex"] * GEOM_DS
        apex_laps, apex_times = [], []
        for j in range(n_laps):
            tt = time_at_distance(j * L + apex_m)
            if tt is not None and dist[0] < j * L + apex_m < dist[-1]:
                apex_laps.append(j)
                apex_times.append(tt)
        corners.append({
            "number": num, "direction": "left" if cn["sign"] > 0 else "right",
            "radius_m": cn["radius"], "angle_deg": cn["angle"],
            "start_m": round(cn["i0"] * GEOM_DS, 2), "apex_m": round(apex_m, 2), "end_m": round(cn["i1"] * GEOM_DS, 2),
            "apex": point(c.east[cn["i_apex"]], c.north[cn["i_apex"]]), "apex_laps": apex_laps, "apex_times_s": apex_times})

    nx, ny = -math.sin(c.theta[0]), math.cos(c.theta[0])  # left of the direction of travel
    truth = {
        "start_utc": utc_text(START_UTC_MS), "epoch_utc": START_UTC_MS / 1000.0,
        "rate_hz": 1.0 / ROW_DT, "gps_rate_hz": 1.0 / (GPS_EVERY * ROW_DT), "rows": rows,
        "duration_s": round(float(t[-1]), 3), "channels": channels,
        "circuit_length_m": round(L, 2), "direction": "anticlockwise",
        "finish_line": {"a": point(12 * nx, 12 * ny), "b": point(-12 * nx, -12 * ny)},
        "laps": laps, "corners": corners,
    }
    write_atomic(os.path.join(out_dir, "sample_run.truth.json"), json.dumps(truth, indent=1) + "\n")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes the sample's recording as a 1 kHz logger gives it: 53 min, 20 channels.

    /usr/bin/python3 bench/make_khz_csv.py [--dense] [path]
        (default: <temp folder>/velkor_bench_53min_1khz_20ch.csv, with --dense ..._dense.csv)

The header of samples/sample_run.csv (time, t_us, the six IMU channels, the nine GPS ones) and four
more logged channels (wheel speed, steering, throttle, brake pressure): 3 180 000 rows a millisecond
apart from 2024-06-15 13:05:42.000. The sample's drive is played again and again: the IMU channels
are its values interpolated to every row with sensor noise, the GPS channels its fixes on one row in
a hundred (10 Hz, empty cells between; with --dense on every row, the last fix repeated as some
loggers print it), the extra channels follow the speed and the yaw rate. Randomness is seeded.
About 340 MB (500 MB with --dense). A complete file already at the path is kept; the file is written
to a temporary name and renamed.
"""
import os
import sys
import tempfile

import numpy as np
import pandas as pd

from make_mixed_csv import csv_looks_complete

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROWS = 3_180_000
T0_MS = 1718456742000  # 2024-06-15 13:05:42.000 UTC
BLOCK = 200_000
IMU = ["bno_ax", "bno_ay", "bno_az", "bno_gx", "bno_gy", "bno_gz"]
GPS = ["gps_lat", "gps_lng", "gps_alt", "gps_speed_kmh", "gps_course", "gps_valid", "gps_sats", "gps_hdop",
       "gps_age_ms"]
EXTRA = ["wheel_kmh", "steer_deg", "throttle_pct", "brake_bar"]
NAMES = ["t_us"] + IMU + GPS + EXTRA


def default_path(dense=False):
    name = "velkor_bench_53min_1khz_20ch%s.csv" % ("_dense" if dense else "")
    return os.path.join(tempfile.gettempdir(), name)


def stamps(rows):
    t = (T0_MS + rows).astype("datetime64[ms]")
    return np.char.replace(np.datetime_as_string(t, unit="ms"), "T", " ")


def looks_complete(path):
    return csv_looks_complete(path, "time," + ",".join(NAMES), stamps(np.array([ROWS - 1]))[0])


def sample():
    """The sample's seconds from its start and its columns (NaN where a cell is empty)."""
    s = pd.read_csv(os.path.join(ROOT, "samples", "sample_run.csv"))
    t = (pd.to_datetime(s["time"]) - pd.to_datetime(s["time"].iloc[0])).dt.total_seconds().to_numpy()
    return t, {n: s[n].to_numpy(dtype=float) for n in IMU + GPS}


def block(start, src_t, src, rng, dense):
    rows = np.arange(start, min(start + BLOCK, ROWS))
    period = src_t[-1] + 0.01
    t = (rows * 0.001) % period
    cols = {"time": stamps(rows), "t_us": 48213577 + rows * 1000}
    for n in IMU:
        v = np.interp(t, src_t, src[n])
        scale = 0.004 if n.startswith("bno_a") else 0.3
        cols[n] = np.round(v + scale * rng.standard_normal(len(rows)), 4 if scale < 0.01 else 2)
    fix = rows % 100 == 4
    last_fix = np.maximum(rows - (rows - 4) % 100, 4)  # the row of the last fix (the first before it)
    for n in GPS:
        known = ~np.isnan(src[n])
        v = np.full(len(rows), np.nan)
        v[fix] = np.interp(t[fix], src_t[known], src[n][known])
        if n in ("gps_valid", "gps_sats", "gps_age_ms"):
            v[fix] = np.round(v[fix])
        else:
            v[fix] = np.round(v[fix], 7 if n in ("gps_lat", "gps_lng") else 2)
        if dense:
            v = np.round(np.interp((last_fix * 0.001) % period, src_t[known], src[n][known]),
                         0 if n in ("gps_valid", "gps_sats", "gps_age_ms") else (7 if n in ("gps_lat", "gps_lng") else 2))
        cols[n] = v
    speed = np.interp(t, src_t[~np.isnan(src["gps_speed_kmh"])], src["gps_speed_kmh"][~np.isnan(src["gps_speed_kmh"])])
    yaw = np.interp(t, src_t, src["bno_gz"])
    accel = np.interp(t, src_t, src["bno_ax"])
    cols["wheel_kmh"] = np.round(speed * 1.02 + 0.2 * rng.standard_normal(len(rows)), 2)
    cols["steer_deg"] = np.round(yaw * 3.0 / np.maximum(speed / 3.6, 3.0) * 57.3 + 0.3 * rng.standard_normal(len(rows)), 2)
    cols["throttle_pct"] = np.round(np.clip(accel * 250.0 + 20.0, 0.0, 100.0), 1)
    cols["brake_bar"] = np.round(np.clip(-accel * 60.0, 0.0, 80.0) + 0.05 * rng.standard_normal(len(rows)), 2)
    return pd.DataFrame(cols)


def write_csv(path, dense):
    rng = np.random.default_rng(53)
    src_t, src = sample()
    tmp = "%s.tmp.%d" % (path, os.getpid())
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        for start in range(0, ROWS, BLOCK):
            block(start, src_t, src, rng, dense).to_csv(f, header=start == 0, index=False, na_rep="", lineterminator="\n")
    os.replace(tmp, path)


if __name__ == "__main__":
    args = sys.argv[1:]
    dense = "--dense" in args
    args = [a for a in args if a != "--dense"]
    p = args[0] if args else default_path(dense)
    if not looks_complete(p):
        write_csv(p, dense)
    print("%s: %.1f MB" % (p, os.path.getsize(p) / 1e6))

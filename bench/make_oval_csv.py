#!/usr/bin/python3
"""Writes a long GPS track as a logger gives it: an oval of about 1.2 km driven lap after lap.

    /usr/bin/python3 bench/make_oval_csv.py [--hours H] [--hz N] [path]
        (default: 2 h at 20 Hz, <temp folder>/velkor_bench_oval_<H>h_<N>hz.csv)

The track of the map benchmark's fixture (tests/track_fixture.hpp, `oval_laps_20hz`): a lap every
90 s, its radius waving three times a lap and drifting slowly, with 3e-7° of seeded noise on each
fix; the columns time (from 2024-06-15 13:05:42.000), gps_lat, gps_lng, gps_speed_kmh, and the
other channels bench/window_views.py's graphs show (t_us, the six IMU ones from the motion, the
course, altitude, satellites and HDOP), all on every fix, so that its graphs are those of the
1 kHz file (its map lies elsewhere: no circuit is recognised, so there is no lap panel). A
complete file already at the path is kept; the file is written to a temporary name and renamed.
For bench/window_views.py --file (the map's phases).
"""
import argparse
import os
import tempfile

import numpy as np
import pandas as pd

from make_mixed_csv import csv_looks_complete

T0_MS = 1718456742000  # 2024-06-15 13:05:42.000 UTC
NAMES = ["time", "t_us", "bno_ax", "bno_ay", "bno_az", "bno_gx", "bno_gy", "bno_gz", "gps_lat", "gps_lng", "gps_alt",
         "gps_speed_kmh", "gps_course", "gps_sats", "gps_hdop"]


def stamps(ms):
    return np.char.replace(np.datetime_as_string((T0_MS + ms).astype("datetime64[ms]"), unit="ms"), "T", " ")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--hours", type=float, default=2.0)
    p.add_argument("--hz", type=int, default=20)
    p.add_argument("path", nargs="?")
    args = p.parse_args()
    path = args.path or os.path.join(tempfile.gettempdir(), "velkor_bench_oval_%gh_%dhz.csv" % (args.hours, args.hz))
    rows = int(args.hours * 3600 * args.hz)
    ms = np.round(np.arange(rows) * 1000.0 / args.hz).astype(np.int64)
    if not csv_looks_complete(path, ",".join(NAMES), stamps(ms[-1:])[0]):
        t = ms / 1000.0
        a = t / 90.0 * 2 * np.pi
        r = 1.0 + 0.15 * np.sin(3 * a) + 2e-3 * np.sin(t * 0.013)
        rng = np.random.default_rng(11)
        lat = 47.186 + 0.0014 * r * np.sin(a) + 3e-7 * rng.standard_normal(rows)
        lng = 0.869 + 0.0033 * r * np.cos(a) + 3e-7 * rng.standard_normal(rows)
        # Metres a second from the fixes, the first one's taken as the second's.
        north = np.diff(lat, prepend=lat[0]) * 111_195.0
        east = np.diff(lng, prepend=lng[0]) * 111_195.0 * np.cos(np.radians(lat))
        speed = np.hypot(north, east) * args.hz * 3.6
        speed[0] = speed[1]
        course = np.degrees(np.arctan2(east, north)) % 360
        course[0] = course[1]
        yaw = np.diff(np.unwrap(np.radians(course)), prepend=np.radians(course[0])) * args.hz  # rad/s
        along = np.diff(speed / 3.6, prepend=speed[0] / 3.6) * args.hz / 9.81  # g
        noise = lambda k: k * rng.standard_normal(rows)
        frame = pd.DataFrame({"time": stamps(ms), "t_us": 48213577 + ms * 1000,
                              "bno_ax": np.round(along + noise(0.004), 4),
                              "bno_ay": np.round(speed / 3.6 * yaw / 9.81 + noise(0.004), 4),
                              "bno_az": np.round(-1.0 + noise(0.004), 4),
                              "bno_gx": np.round(noise(0.3), 2), "bno_gy": np.round(noise(0.3), 2),
                              "bno_gz": np.round(np.degrees(yaw) + noise(0.3), 2),
                              "gps_lat": np.round(lat, 8), "gps_lng": np.round(lng, 8),
                              "gps_alt": np.round(180.0 + 3.0 * np.sin(a), 2), "gps_speed_kmh": np.round(speed, 2),
                              "gps_course": np.round(course, 2), "gps_sats": 14, "gps_hdop": 0.7})
        tmp = "%s.tmp.%d" % (path, os.getpid())
        frame.to_csv(tmp, index=False, lineterminator="\n")
        os.replace(tmp, path)
    print("%s: %.1f MB, %d fixes" % (path, os.path.getsize(path) / 1e6, rows))


if __name__ == "__main__":
    main()

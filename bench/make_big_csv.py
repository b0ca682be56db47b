#!/usr/bin/python3
"""Writes the logger CSV the loading benchmarks read: 1 h at 100 Hz, 40 channels.

    /usr/bin/python3 bench/make_big_csv.py [path]   (default: <temp folder>/velkor_bench_1h_100hz_40ch.csv)

Header "time,ch00,...,ch39", timestamps from 2024-05-01 10:00:00.000 every 10 ms (360 000 rows),
then the logger's channels as it prints them: IMU angles to 5 decimals, rates and field in 1/16
steps, quaternion to 7 decimals, accelerations to 5 decimals, status integers, GPS position to 7
decimals, altitude, speed and heading, engine speed and the driver's inputs, each a mix of slow
and fast motion with sensor noise (fixed seed). About 116 MB. A complete file already at the path
is kept; the file is written to a temporary name and renamed.
"""
import math
import os
import random
import sys
import tempfile
import time

ROWS = 360000
CHANNELS = 40
T0 = 1714557600  # 2024-05-01 10:00:00 UTC
HEADER = "time," + ",".join("ch%02d" % c for c in range(CHANNELS))


def default_path():
    return os.path.join(tempfile.gettempdir(), "velkor_bench_1h_100hz_40ch.csv")


def stamp(i):
    ms = T0 * 1000 + i * 10
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(ms // 1000)) + ".%03d" % (ms % 1000)


def looks_complete(path):
    try:
        with open(path, "rb") as f:
            first = f.readline().decode()
            f.seek(max(0, os.path.getsize(path) - 4096))
            last = f.read().decode().rstrip("\n").rsplit("\n", 1)[-1]
    except (OSError, UnicodeDecodeError):
        return False
    return first.rstrip("\n") == HEADER and last.startswith(stamp(ROWS - 1) + ",")


def q(v, step):
    return round(v / step) * step


def row_values(i, rnd):
    """The 40 printed values of row i."""
    t = i * 0.01
    out = []
    for c in range(CHANNELS):
        w = math.sin(t * (0.05 + 0.013 * c)) + 0.3 * math.sin(t * (0.7 + 0.11 * c))
        n = rnd.gauss(0.0, 1.0)
        if c < 3:  # Euler angles, deg
            out.append("%.5f" % (w * 90.0 + 0.2 * n))
        elif c < 6:  # gyro, deg/s
            out.append("%.4f" % q(w * 200.0 + 1.5 * n, 1.0 / 16))
        elif c < 10:  # quaternion
            out.append("%.7f" % (w * 0.7 + 0.0005 * n))
        elif c < 13:  # magnetometer, uT
            out.append("%.4f" % q(w * 40.0 + 0.3 * n, 1.0 / 16))
        elif c < 22:  # accelerations and gravity, m/s2
            out.append("%.5f" % (w * 12.0 + 0.05 * n))
        elif c == 22:  # temperature
            out.append("%.1f" % (31.0 + i / 60000.0 + 0.1 * n))
        elif c < 27:  # calibration states
            out.append("%d" % (i // 1000 if i < 3000 else 3))
        elif c == 27:  # latitude
            out.append("%.7f" % (45.5 + 0.004 * w + 2e-7 * n))
        elif c == 28:  # longitude
            out.append("%.7f" % (4.25 + 0.006 * w + 2e-7 * n))
        elif c == 29:  # altitude, m
            out.append("%.3f" % (310.0 + 5.0 * w + 0.2 * n))
        elif c < 32:  # speed km/h, heading deg
            out.append("%.4f" % abs(w * 120.0 + 0.05 * n))
        elif c == 32:  # satellites
            out.append("%d" % (9 + (i // 60000) % 4))
        elif c == 33:  # HDOP
            out.append("%.3f" % (0.9 + 0.1 * abs(w)))
        elif c == 34:  # GPS valid
            out.append("1" if i > 500 else "0")
        elif c == 35:  # fix
            out.append("3" if i > 500 else "0")
        elif c == 36:  # rpm
            out.append("%d" % round(4000.0 + 3000.0 * w + 5.0 * n))
        elif c == 38:  # brake pressure, bar
            out.append("%.3f" % max(0.0, 50.0 + 45.0 * w + 0.05 * n))
        else:  # throttle %, steering deg
            out.append("%.2f" % (50.0 + 45.0 * w + 0.1 * n))
    return out


def write_csv(path):
    rnd = random.Random(16)
    tmp = "%s.tmp.%d" % (path, os.getpid())
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        f.write(HEADER + "\n")
        lines = []
        for i in range(ROWS):
            lines.append(stamp(i) + "," + ",".join(row_values(i, rnd)) + "\n")
            if len(lines) == 10000:
                f.write("".join(lines))
                lines = []
        f.write("".join(lines))
    os.replace(tmp, path)


def ensure(path=None):
    """The path of a complete file, written first when needed."""
    path = path or default_path()
    if not looks_complete(path):
        write_csv(path)
    return path


if __name__ == "__main__":
    p = ensure(sys.argv[1] if len(sys.argv) > 1 else None)
    print("%s: %.1f MB" % (p, os.path.getsize(p) / 1e6))

#!/usr/bin/python3
"""Writes a mixed-rate logger CSV: 1 h at 1 kHz (3 600 000 rows), 60 channels.

    /usr/bin/python3 bench/make_mixed_csv.py [path]   (default: <temp folder>/velkor_bench_1h_1khz_mixed.csv)

Header "time,f00..f04,m00..m34,s00..s19": 5 channels logged at 1 kHz (every row), 35 at 100 Hz
(every tenth row, empty cells between) and 20 at 10 Hz (every hundredth row), each a mix of slow and
fast motion with sensor noise (fixed seed) printed to 3 to 6 decimals. About 340 MB. A complete
file already at the path is kept; the file is written to a temporary name and renamed. The CSV and
save-file benchmarks read it with VELKOR_BENCH_CSV=<path>.
"""
import os
import sys
import tempfile

import numpy as np
import pandas as pd

ROWS = 3_600_000
FAST, MID, SLOW = 5, 35, 20
T0_MS = 1714557600 * 1000  # 2024-05-01 10:00:00 UTC
BLOCK = 200_000


def default_path():
    return os.path.join(tempfile.gettempdir(), "velkor_bench_1h_1khz_mixed.csv")


def names():
    return (["f%02d" % c for c in range(FAST)] + ["m%02d" % c for c in range(MID)] +
            ["s%02d" % c for c in range(SLOW)])


def csv_looks_complete(path, header, last_stamp):
    """Whether a generated file holds its whole header and ends on its last row's stamp."""
    try:
        with open(path, "rb") as f:
            first = f.readline().decode().rstrip("\n")
            f.seek(max(0, os.path.getsize(path) - 8192))
            last = f.read().decode().rstrip("\n").rsplit("\n", 1)[-1]
    except (OSError, UnicodeDecodeError):
        return False
    return first == header and last.startswith(last_stamp + ",")


def looks_complete(path):
    return csv_looks_complete(path, "time," + ",".join(names()), stamps(np.array([ROWS - 1]))[0])


def stamps(rows):
    t = (T0_MS + rows).astype("datetime64[ms]")
    return np.char.replace(np.datetime_as_string(t, unit="ms"), "T", " ")


def block(start, rng):
    rows = np.arange(start, min(start + BLOCK, ROWS))
    t = rows * 0.001
    cols = {"time": stamps(rows)}
    for c, name in enumerate(names()):
        every, decimals = (1, 5) if c < FAST else ((10, 4) if c < FAST + MID else (100, 3))
        w = np.sin(t * (0.05 + 0.013 * c)) + 0.3 * np.sin(t * (0.7 + 0.11 * c))
        v = np.round(w * (10.0 + c) + 0.01 * (c + 1) * rng.standard_normal(len(rows)), decimals)
        v[rows % every != 0] = np.nan
        cols[name] = v
    return pd.DataFrame(cols)


def write_csv(path):
    rng = np.random.default_rng(16)
    tmp = "%s.tmp.%d" % (path, os.getpid())
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        for start in range(0, ROWS, BLOCK):
            block(start, rng).to_csv(f, header=start == 0, index=False, na_rep="", lineterminator="\n")
    os.replace(tmp, path)


if __name__ == "__main__":
    p = sys.argv[1] if len(sys.argv) > 1 else default_path()
    if not looks_complete(p):
        write_csv(p)
    print("%s: %.1f MB" % (p, os.path.getsize(p) / 1e6))

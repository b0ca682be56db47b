#!/usr/bin/python3
"""Logger CSV reader against pandas, side by side on the same file.

    /usr/bin/python3 bench/csv_vs_pandas.py [path to velkor_bench]   (default: build/velkor_bench)

Both read one 1 h x 100 Hz x 40-channel logger CSV (360 000 rows, header "time,ch00,...,ch39",
timestamps from 2024-05-01 10:00:00.000 every 10 ms, values with 4 decimals), the layout that
bench/csv_bench.cpp writes. The file is written once to the temporary folder and reused.
- pandas: read_csv with its default options and the time column kept as text; best of 3.
- velkor: velkor_bench --benchmark_filter=BM_ReadLoggerCsv, with VELKOR_BENCH_CSV naming that file;
  its mean wall time per read.
Prints the two times in milliseconds and the ratio pandas / velkor, one line each.
"""
import json
import math
import os
import subprocess
import sys
import tempfile
import time

ROWS = 360000
CHANNELS = 40
T0 = 1714557600  # 2024-05-01 10:00:00 UTC
HEADER = "time," + ",".join("ch%02d" % c for c in range(CHANNELS))


def stamp(i):
    ms = T0 * 1000 + i * 10
    tm = time.gmtime(ms // 1000)
    return time.strftime("%Y-%m-%d %H:%M:%S", tm) + ".%03d" % (ms % 1000)


def looks_complete(path):
    try:
        with open(path, "rb") as f:
            first = f.readline().decode()
            f.seek(max(0, os.path.getsize(path) - 4096))
            last = f.read().decode().rstrip("\n").rsplit("\n", 1)[-1]
    except (OSError, UnicodeDecodeError):
        return False
    return first.rstrip("\n") == HEADER and last.startswith(stamp(ROWS - 1) + ",")


def write_csv(path):
    tmp = path + ".tmp.%d" % os.getpid()
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        f.write(HEADER + "\n")
        scale = [(c + 1) * 10.0 for c in range(CHANNELS)]
        for i in range(ROWS):
            vals = ["%.4f" % (math.sin(i * 0.001 * (c + 1)) * scale[c]) for c in range(CHANNELS)]
            f.write(stamp(i) + "," + ",".join(vals) + "\n")
    os.replace(tmp, path)


def pandas_ms(path):
    import pandas as pd

    best = math.inf
    for _ in range(3):
        start = time.perf_counter()
        df = pd.read_csv(path, dtype={"time": str})
        best = min(best, time.perf_counter() - start)
        if len(df) != ROWS or len(df.columns) != CHANNELS + 1:
            sys.exit("pandas read %d rows, %d columns" % (len(df), len(df.columns)))
    return best * 1000.0


def velkor_ms(bench, path):
    env = dict(os.environ, VELKOR_BENCH_CSV=path)
    out = subprocess.run([bench, "--benchmark_filter=BM_ReadLoggerCsv", "--benchmark_format=json"],
                         env=env, check=True, capture_output=True, text=True).stdout
    for b in json.loads(out)["benchmarks"]:
        if b["name"].startswith("BM_ReadLoggerCsv") and b.get("run_type", "iteration") == "iteration":
            if b.get("error_occurred"):
                sys.exit("velkor_bench: " + b.get("error_message", "error"))
            factor = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
            return b["real_time"] * factor
    sys.exit("velkor_bench gave no BM_ReadLoggerCsv result")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "velkor_bench")
    if not os.access(bench, os.X_OK):
        sys.exit("no benchmark program at %s (scripts/build release velkor_bench)" % bench)
    path = os.path.join(tempfile.gettempdir(), "velkor_bench_1h_100hz_40ch.csv")
    if not looks_complete(path):
        write_csv(path)
    p = pandas_ms(path)
    v = velkor_ms(bench, path)
    print("pandas read_csv: %.1f ms" % p)
    print("velkor read_logger_csv: %.1f ms" % v)
    print("ratio pandas/velkor: %.2f" % (p / v))


if __name__ == "__main__":
    main()

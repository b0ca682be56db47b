#!/usr/bin/python3
"""Loading the 1 h x 100 Hz x 40-channel logger recording: CSV against pandas, the save file
against the CSV, writing the save file, and the peak memory of each load, in one run.

    /usr/bin/python3 bench/csv_vs_pandas.py [path to velkor_bench]   (default: build/velkor_bench)

The CSV (about 116 MB) is written once by bench/make_big_csv.py to the temporary folder.
- pandas: read_csv with its default options and the time column kept as text; best of 3.
- velkor: velkor_bench BM_ReadLoggerCsv, BM_QrnLoad and BM_QrnSave with VELKOR_BENCH_CSV naming
  that file (mean wall time per run); then velkor_bench --peak-load=FILE in a fresh process for
  the CSV and for the save file the benchmark wrote.
Prints the times in milliseconds and the ratios, one line each.
"""
import json
import math
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_big_csv  # noqa: E402


def pandas_ms(path):
    import pandas as pd

    best = math.inf
    for _ in range(3):
        start = time.perf_counter()
        df = pd.read_csv(path, dtype={"time": str})
        best = min(best, time.perf_counter() - start)
        if len(df) != make_big_csv.ROWS or len(df.columns) != make_big_csv.CHANNELS + 1:
            sys.exit("pandas read %d rows, %d columns" % (len(df), len(df.columns)))
    return best * 1000.0


def velkor_runs(bench, path):
    env = dict(os.environ, VELKOR_BENCH_CSV=path)
    out = subprocess.run([bench, "--benchmark_filter=BM_ReadLoggerCsv|BM_QrnLoad|BM_QrnSave",
                          "--benchmark_format=json"], env=env, check=True, capture_output=True, text=True).stdout
    runs = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        if b.get("error_occurred"):
            sys.exit("velkor_bench: " + b.get("error_message", "error"))
        factor = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        runs[b["name"].split("/")[0] + ("/" + b["name"].split("/")[1] if b["name"].startswith("BM_QrnSave") else "")] = (
            b["real_time"] * factor, b)
    return runs


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "velkor_bench")
    if not os.access(bench, os.X_OK):
        sys.exit("no benchmark program at %s (scripts/build release velkor_bench)" % bench)
    path = make_big_csv.ensure()
    p = pandas_ms(path)
    runs = velkor_runs(bench, path)
    v = runs["BM_ReadLoggerCsv"][0]
    q, _ = runs["BM_QrnLoad"]
    print("CSV file: %.1f MB; nproc: %d" % (os.path.getsize(path) / 1e6, os.cpu_count()))
    print("pandas read_csv: %.1f ms" % p)
    print("velkor read_logger_csv: %.1f ms" % v)
    print("ratio pandas/velkor: %.2f" % (p / v))
    print("velkor qrn load: %.1f ms" % q)
    print("ratio csv/qrn load: %.2f" % (v / q))
    for name, label in (("BM_QrnSave/1", "1 thread"), ("BM_QrnSave/0", "all threads")):
        t, b = runs[name]
        print("velkor qrn save (%s): %.1f ms, %.1f MB, size ratio qrn/csv: %.3f" % (label, t, b["qrn_MB"], b["size_ratio"]))
    qrn = os.path.join(tempfile.gettempdir(), "velkor_bench_1h_100hz_40ch.qrn")
    for f in (path, qrn):
        print(subprocess.run([bench, "--peak-load=" + f], check=True, capture_output=True, text=True).stdout.strip())


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Loading the 1 h x 100 Hz x 40-channel logger recording: CSV against pandas, the save file
against the CSV, writing the save file, and the peak memory of each load, in one run.

    /usr/bin/python3 bench/csv_vs_pandas.py [path to velkor_bench]   (default: build/velkor_bench)

The CSV (about 116 MB) is written once by bench/make_big_csv.py to the temporary folder.
- pandas: read_csv with its default options and the time column kept as text; 5 reads in this
  process, then one read in each of 5 fresh processes (pandas imported before the clock starts).
- velkor's first read: velkor_bench --first-read=FILE, one open in each of 5 fresh processes.
- velkor: velkor_bench BM_ReadLoggerCsv, BM_QrnLoad, BM_QrnSave and BM_RecordingCopy (the decoded
  samples copied into fresh vectors on every processor: the least a load costs) with
  VELKOR_BENCH_CSV naming that file, 5 repetitions each (mean wall time per run within a
  repetition); then velkor_bench --peak-load=FILE in a fresh process for the CSV and for the save
  file the benchmark wrote.
The machine may be shared: every time is given as best and median of its 5, and every ratio from
the bests and from the medians.
Prints the times in milliseconds and the ratios, one line each.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_big_csv  # noqa: E402


REPETITIONS = 5


def best_median(times):
    return min(times), statistics.median(times)


def pandas_ms(path):
    import pandas as pd

    times = []
    for _ in range(REPETITIONS):
        start = time.perf_counter()
        df = pd.read_csv(path, dtype={"time": str})
        times.append((time.perf_counter() - start) * 1000.0)
        if len(df) != make_big_csv.ROWS or len(df.columns) != make_big_csv.CHANNELS + 1:
            sys.exit("pandas read %d rows, %d columns" % (len(df), len(df.columns)))
        del df
    return best_median(times)


PANDAS_FIRST_READ = """
import sys, time
import pandas as pd
start = time.perf_counter()
df = pd.read_csv(sys.argv[1], dtype={"time": str})
print((time.perf_counter() - start) * 1000.0, len(df), len(df.columns))
"""


def pandas_fresh_ms(path):
    """read_csv once in each of 5 fresh processes (pandas imported before the clock starts)."""
    times = []
    for _ in range(REPETITIONS):
        out = subprocess.run([sys.executable, "-c", PANDAS_FIRST_READ, path], check=True, capture_output=True,
                             text=True).stdout.split()
        if int(out[1]) != make_big_csv.ROWS or int(out[2]) != make_big_csv.CHANNELS + 1:
            sys.exit("pandas read %s rows, %s columns" % (out[1], out[2]))
        times.append(float(out[0]))
    return best_median(times)


def velkor_fresh_ms(bench, path):
    """velkor_bench --first-read=FILE: one open in each of 5 fresh processes."""
    times = []
    for _ in range(REPETITIONS):
        out = subprocess.run([bench, "--first-read=" + path], check=True, capture_output=True, text=True).stdout
        times.append(float(out.split("first read ")[1].split()[0]))
    return best_median(times)


def velkor_runs(bench, path):
    env = dict(os.environ, VELKOR_BENCH_CSV=path)
    out = subprocess.run([bench, "--benchmark_filter=BM_ReadLoggerCsv|BM_QrnLoad|BM_QrnSave|BM_RecordingCopy",
                          "--benchmark_repetitions=%d" % REPETITIONS, "--benchmark_format=json"],
                         env=env, check=True, capture_output=True, text=True).stdout
    times, last = {}, {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        if b.get("error_occurred"):
            sys.exit("velkor_bench: " + b.get("error_message", "error"))
        factor = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        parts = b["name"].split("/")
        name = parts[0] + ("/" + parts[1] if parts[0] == "BM_QrnSave" else "")
        times.setdefault(name, []).append(b["real_time"] * factor)
        last[name] = b
    return {name: (best_median(t), last[name]) for name, t in times.items()}


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "velkor_bench")
    if not os.access(bench, os.X_OK):
        sys.exit("no benchmark program at %s (scripts/build release velkor_bench)" % bench)
    path = make_big_csv.ensure()
    p = pandas_ms(path)
    pf = pandas_fresh_ms(path)
    vf = velkor_fresh_ms(bench, path)
    runs = velkor_runs(bench, path)
    v = runs["BM_ReadLoggerCsv"][0]
    q = runs["BM_QrnLoad"][0]
    print("CSV file: %.1f MB; nproc: %d; times in ms as best / median of %d" %
          (os.path.getsize(path) / 1e6, os.cpu_count(), REPETITIONS))
    print("pandas read_csv: %.1f / %.1f" % p)
    print("velkor read_logger_csv: %.1f / %.1f" % v)
    print("ratio pandas/velkor (target >= 5): %.2f / %.2f" % (p[0] / v[0], p[1] / v[1]))
    print("first read in a fresh process: pandas read_csv %.1f / %.1f; velkor %.1f / %.1f" % (pf + vf))
    print("ratio pandas/velkor, fresh processes (target >= 10): %.2f / %.2f" % (pf[0] / vf[0], pf[1] / vf[1]))
    print("velkor qrn load: %.1f / %.1f" % q)
    print("ratio csv/qrn load (target >= 10): %.2f / %.2f" % (v[0] / q[0], v[1] / q[1]))
    c = runs["BM_RecordingCopy"][0]
    print("plain copy of the recording's samples into fresh vectors, all threads: %.1f / %.1f" % c)
    print("ratio qrn load/plain copy: %.2f / %.2f; ratio csv/plain copy (the most any load can reach): "
          "%.2f / %.2f" % (q[0] / c[0], q[1] / c[1], v[0] / c[0], v[1] / c[1]))
    for name, label in (("BM_QrnSave/1", "1 thread"), ("BM_QrnSave/0", "all threads")):
        t, b = runs[name]
        print("velkor qrn save (%s): %.1f / %.1f, %.1f MB, size ratio qrn/csv (target <= 0.333): %.3f" %
              (label, t[0], t[1], b["qrn_MB"], b["size_ratio"]))
    qrn = os.path.join(tempfile.gettempdir(), "velkor_bench_1h_100hz_40ch.qrn")
    for f in (path, qrn):
        print(subprocess.run([bench, "--peak-load=" + f], check=True, capture_output=True, text=True).stdout.strip())


if __name__ == "__main__":
    main()

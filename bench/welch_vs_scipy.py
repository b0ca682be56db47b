#!/usr/bin/python3
"""Times scipy.signal.welch on the signal of BM_WelchPsd3600k and prints our time, scipy's and
the ratio.  Usage: /usr/bin/python3 bench/welch_vs_scipy.py [path/to/velkor_bench]"""
import json
import subprocess
import sys
import time

import numpy as np
from scipy import signal

N = 3_600_000
RATE = 1024.0
bench = sys.argv[1] if len(sys.argv) > 1 else "build/velkor_bench"

i = np.arange(N, dtype=np.int64)
d = i.astype(np.float64)
x = np.sin(d * 0.01) + 0.5 * np.sin(d * 0.37) + 0.1 * ((i * 7919) % 1000).astype(np.float64) / 1000.0
w = signal.windows.hann(1024, sym=True)

runs = []
for _ in range(10):
    t0 = time.perf_counter()
    signal.welch(x, fs=RATE, window=w, nperseg=1024, noverlap=512, detrend="constant", scaling="density")
    runs.append(time.perf_counter() - t0)
scipy_ms = 1e3 * min(runs)

out = subprocess.run([bench, "--benchmark_filter=BM_WelchPsd3600k", "--benchmark_format=json"],
                     check=True, capture_output=True, text=True).stdout
ours_ms = json.loads(out)["benchmarks"][0]["real_time"]
print("velkor welch_psd: %.1f ms   scipy.signal.welch: %.1f ms   ratio (ours / scipy): %.2f"
      % (ours_ms, scipy_ms, ours_ms / scipy_ms))

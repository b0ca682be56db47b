#!/usr/bin/python3
"""View changes in the real window under Xvfb's software renderer: a long recording beside the sample.

Starts build/velkor in a virtual X server (1600x1000) on the sample, then on a long recording (by
default the 53 min, 1 kHz, 20-channel file of bench/make_khz_csv.py, written first when missing),
each with three time graphs of four channels and the map, `--repeats` times in turn so that both
meet the same load. For each run:

- the open (three graphs): the resident peak of the process (VmHWM) and what it keeps once the
  window is quiet (VmRSS), read from /proc, and their ratio (goal at most 1.2 for the long
  recording), beside the reader alone in a fresh process (build/velkor_bench --peak-load);
- `wheel`: wheel steps over the first graph, `--wheel-hz` a second, ten in then ten out from the
  whole recording;
- `pan`: the first graph zoomed in six steps, then dragged left and right with the first button, a
  move every `--move-ms`;
- `move`: the pointer moved over the first graph without a button, a move every `--move-ms`;
- then in a second start with the map open beside the graphs, `map-drag` and `map-wheel`: the same
  over the map, the wheel ten steps out then ten in from the view the drag left; and `map-move`:
  the pointer moved over the map without a button.

The pointer goes over the map at `--map-at`, by default the middle of the track's pixels once the
recording is open (its blue, 0 120 255, read off the screen): where the map lies depends on the
layout (the lap panel of a recognised circuit). The map's wheel goes out first: a step that changes
no pixel shows no frame, and zoomed in about the pointer the view may hold nothing that changes
(the widget's last zoom, or offline no tiles and the track out of view), while zoomed out the track
shrinks towards the pointer and stays in view.

Over a graph the moves without a button change the picture (the cursor and its readout follow the
pointer): their goal is the cost a frame within 1.5x the sample's. Over the map they change nothing
on screen: their figure is the cores (goal under 0.1).

Input goes through the XTEST extension from this script, so each step's time is known; frames are
counted outside the program, from the X server's DAMAGE reports on the window (the counter of
bench/window_frames.py). For each phase: frames shown a second, the intervals between frames (p50,
p95, max), the wheel steps drawn (a frame shown after the step and before the next one), the delay
from a step to the first frame after it (p50, p95, max), the cores of the whole process and of its
own thread, the process's milliseconds a frame (its cost per view change), and the load average;
then the long recording against the sample, run by run.

    bench/window_views.py [--file CSV] [--repeats N] [--seconds S] [--wheel-hz N] [--move-ms MS]
                          [--velkor BINARY] [--shots FOLDER] [--phases wheel,pan,...] [--map-at X,Y]

--shots: the screen of each start once the recording is open and once its phases are done.

Not a test: figures depend on the machine and its load.
"""
import argparse
import ctypes
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import window_frames as wf  # noqa: E402  the DAMAGE counter, /proc cores, xdotool

ROOT = wf.ROOT
TICK = wf.TICK
# Where the first graph lies in the window (1200x800) of this layout: an offset in it.
GRAPH = (400, 200)
TRACK_BLUE = (0, 120, 255)  # the map's plain track


def layout(with_map):
    colours = [(230, 90, 60, 255), (60, 150, 230, 255), (90, 200, 90, 255), (200, 170, 40, 255)]
    graphs = [("Accélérations", ["bno_ax", "bno_ay", "bno_az", "gps_speed_kmh"]),
              ("Gyros", ["bno_gx", "bno_gy", "bno_gz", "gps_course"]),
              ("GPS", ["gps_alt", "gps_hdop", "gps_sats", "t_us"])]
    tab = {"name": "Panneau 1", "windows": [wf.time_graph(t, c, colours) for t, c in graphs], "map_open": with_map}
    return {"tabs": [tab], "active_tab": 0, "mode": "Tiles", "lang": "Fr"}


class Input:
    """Pointer and buttons through XTEST, on a connection of this script's own."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xt = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xt.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                 ctypes.c_ulong]
        self.xt.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(None)
        if not self.dpy:
            sys.exit("no X display")

    def move(self, x, y):
        self.xt.XTestFakeMotionEvent(self.dpy, -1, int(x), int(y), 0)
        self.x11.XFlush(self.dpy)
        return time.monotonic()

    def button(self, b, down):
        self.xt.XTestFakeButtonEvent(self.dpy, b, 1 if down else 0, 0)
        self.x11.XFlush(self.dpy)
        return time.monotonic()

    def wheel(self, up):
        b = 4 if up else 5
        self.xt.XTestFakeButtonEvent(self.dpy, b, 1, 0)
        self.xt.XTestFakeButtonEvent(self.dpy, b, 0, 0)
        self.x11.XFlush(self.dpy)
        return time.monotonic()


def paced(times_out, period, count, act):
    """Calls act(i) `count` times, `period` seconds apart on a fixed grid; their times go to times_out."""
    t0 = time.monotonic()
    for i in range(count):
        wait = t0 + i * period - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        times_out.append(act(i))


def quiet(shown, seconds=1.0, limit=30.0):
    """Waits until `seconds` pass without a frame shown (at most `limit`)."""
    start = time.monotonic()
    since, seen = time.monotonic(), -1
    while time.monotonic() - since < seconds and time.monotonic() - start < limit:
        n = shown.between(0, time.monotonic() + 1)[0]
        if n != seen:
            seen, since = n, time.monotonic()
        time.sleep(0.05)


def pct(values, p):
    v = sorted(values)
    if not v:
        return float("nan")
    return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]


def phase(name, pid, shown, inp, origin, args, map_at):
    """One phase's input, and the frames and cores it caused."""
    x0, y0 = origin
    gx, gy = x0 + (map_at if name.startswith("map") else GRAPH)[0], y0 + (map_at if name.startswith("map") else GRAPH)[1]
    inp.move(gx, gy)
    if name == "pan":
        for _ in range(6):
            inp.wheel(True)
            time.sleep(0.05)
    quiet(shown, 0.8)
    steps = []
    r0, o0, p0 = wf.cpu_ticks(pid)
    t0 = time.monotonic()
    if name in ("wheel", "map-wheel"):
        n = int(args.seconds * args.wheel_hz)
        first_in = name == "wheel"  # the graph in from the whole recording, the map out first
        paced(steps, 1.0 / args.wheel_hz, n, lambda i: inp.wheel(((i // 10) % 2 == 0) == first_in))
    else:
        if not name.endswith("move"):
            inp.button(1, True)
        n = int(args.seconds * 1000 / args.move_ms)
        amplitude = 150 if name == "pan" else 100

        def drag(i):
            k = i % 120  # 60 moves out, 60 back: no point twice in a row
            dx = amplitude * (k if k < 60 else 120 - k) // 60
            return inp.move(gx + dx, gy + (dx // 3 if name != "pan" else 0))
        paced(steps, args.move_ms / 1000.0, n, drag)
    t1 = time.monotonic()
    r1, o1, p1 = wf.cpu_ticks(pid)
    time.sleep(0.3)  # frames of the last step still on their way
    if name in ("pan", "map-drag"):
        inp.button(1, False)
    with shown.lock:
        frames = [f[0] for f in shown.frames if t0 <= f[0] < t1 + 0.3]
    inside = [t for t in frames if t < t1]
    intervals = [(b - a) * 1000 for a, b in zip(inside, inside[1:])]
    drawn, delays = 0, []
    j = 0
    for i, s in enumerate(steps):
        nxt = steps[i + 1] if i + 1 < len(steps) else s + 0.1
        while j < len(frames) and frames[j] <= s:
            j += 1
        if j < len(frames):
            delays.append((frames[j] - s) * 1000)
            if frames[j] <= nxt:
                drawn += 1
    elapsed = t1 - t0
    quiet(shown, 0.5)
    return {
        "fps": len(inside) / elapsed,
        "steps": len(steps), "steps_hz": len(steps) / elapsed, "drawn": drawn,
        "p50": pct(intervals, 50), "p95": pct(intervals, 95), "max": max(intervals, default=float("nan")),
        "d50": pct(delays, 50), "d95": pct(delays, 95), "dmax": max(delays, default=float("nan")),
        "cores": (p1 - p0) / TICK / elapsed, "own": (o1 - o0) / TICK / elapsed,
        "render": (r1 - r0) / TICK / elapsed,
        "ms_frame": (p1 - p0) / TICK * 1000 / len(inside) if inside else float("nan"),
        "load": os.getloadavg()[0],
    }


NOT_RUN = {k: float("nan") for k in ("fps", "steps", "steps_hz", "drawn", "p50", "p95", "max", "d50", "d95", "dmax",
                                      "cores", "own", "render", "ms_frame", "load")}


def status_kib(pid, key):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


GRAPH_PHASES = ("wheel", "pan", "move")
MAP_PHASES = ("map-drag", "map-wheel", "map-move")
PHASES = GRAPH_PHASES + MAP_PHASES


def grab_rgb(width=1600, height=1000):
    """The screen's pixels (height x width x 3, numpy), or None."""
    import numpy as np
    got = subprocess.run(["ffmpeg", "-v", "error", "-f", "x11grab", "-video_size", f"{width}x{height}", "-i",
                          os.environ["DISPLAY"], "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=False)
    if got.returncode != 0 or len(got.stdout) != width * height * 3:
        return None
    return np.frombuffer(got.stdout, dtype=np.uint8).reshape(height, width, 3)


def track_on_screen(origin):
    """The middle of the map track's pixels (its plain blue), as an offset in the window, or None."""
    import numpy as np
    rgb = grab_rgb()
    if rgb is None:
        return None
    ys, xs = np.nonzero(np.all(np.abs(rgb.astype(int) - TRACK_BLUE) <= 8, axis=2))
    if len(xs) < 50:
        return None
    return ((int(xs.min()) + int(xs.max())) // 2 - origin[0], (int(ys.min()) + int(ys.max())) // 2 - origin[1])


def run_once(args, recording, with_map, shot):
    """The program on one recording: its open, then the phases of its layout (the three graphs
    alone, or with the map)."""
    home = pathlib.Path(tempfile.mkdtemp(prefix="velkor-views-"))
    (home / ".quarn_viewer_layout.json").write_text(json.dumps(layout(with_map), ensure_ascii=False))
    (home / ".quarn_viewer_prefs.json").write_text(json.dumps({"lang": "Fr", "hide_about_on_startup": True}))
    env = {k: v for k, v in os.environ.items() if not k.startswith("GALLIUM_HUD")}
    env["HOME"] = str(home)
    errors = tempfile.TemporaryFile()
    proc = subprocess.Popen([args.velkor, str(recording)], env=env, stdout=subprocess.DEVNULL, stderr=errors)
    out = {}
    try:
        wid = None
        for _ in range(600):
            got = wf.xdotool("search", "--onlyvisible", "--pid", proc.pid, check=False).split()
            if got:
                wid = got[0]
                break
            time.sleep(0.1)
        if wid is None:
            sys.exit("the window did not appear")
        geo = {}
        for line in wf.xdotool("getwindowgeometry", "--shell", wid).splitlines():
            k, _, v = line.partition("=")
            geo[k] = int(v) if v.isdigit() else v
        origin = (geo["X"], geo["Y"])
        shown = wf.Presented(int(wid))
        shown.start()
        inp = Input()
        inp.move(origin[0] + 800, origin[1] + 995)  # over the status bar, off the graphs
        # The open: done once two seconds pass without a frame (the recording loaded, every curve drawn).
        quiet(shown, 2.0, 120.0)
        out["peak_mib"] = status_kib(proc.pid, "VmHWM") / 1024
        out["kept_mib"] = status_kib(proc.pid, "VmRSS") / 1024
        grab = lambda path: subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size", "1600x1000",
                                            "-i", os.environ["DISPLAY"], "-frames:v", "1", os.path.abspath(path)],
                                           check=False)
        if shot:
            grab(shot)
        map_at = args.map_at
        if with_map and not map_at:
            map_at = track_on_screen(origin)
            if map_at is None:
                sys.exit(f"the map's track is not on screen ({recording})")
        out["map_at"] = map_at
        for name in MAP_PHASES if with_map else GRAPH_PHASES:
            out[name] = phase(name, proc.pid, shown, inp, origin, args, map_at) if name in args.phases else NOT_RUN
        if shot:  # the view the phases left
            grab(shot.with_name(shot.stem + "_after.png"))
        shown.running = False
        out["alive"] = proc.poll() is None
    finally:
        wf.stop(proc, home)
    errors.seek(0)
    text = errors.read().decode(errors="replace").strip()
    out["stderr"] = text[-500:] if text else ""
    return out


def med(values):
    v = sorted(x for x in values if x == x)
    return v[len(v) // 2] if v else float("nan")


def report(label, runs):
    load = os.getloadavg()
    print(f"{label}: {len(runs)} runs (median), load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} "
          f"({os.cpu_count()} cores){'' if all(r['alive'] for r in runs) else ', THE PROGRAM DIED'}")
    peak, kept = med([r["peak_mib"] for r in runs]), med([r["kept_mib"] for r in runs])
    print(f"  open: resident peak {peak:.0f} MiB, kept once quiet {kept:.0f} MiB, "
          f"peak / kept {med([r['peak_mib'] / r['kept_mib'] for r in runs]):.2f}")
    print(f"  the map's phases with the pointer at {', '.join(str(r['map_at']) for r in runs)} in the window")
    for name in PHASES:
        m = lambda key: med([r[name][key] for r in runs])
        print(f"  {name:9s} frames/s {m('fps'):6.1f}  intervals p50 {m('p50'):5.1f} p95 {m('p95'):5.1f} "
              f"max {m('max'):6.1f} ms  steps {m('steps'):.0f} ({m('steps_hz'):.0f}/s) drawn {m('drawn'):.0f}  "
              f"step to frame p50 {m('d50'):5.1f} p95 {m('d95'):5.1f} max {m('dmax'):6.1f} ms  "
              f"cores {m('cores'):.2f} (own thread {m('own'):.2f}, renderer {m('render'):.2f})  "
              f"{m('ms_frame'):.1f} ms a frame  load {m('load'):.1f}")
    for r in runs:
        if r["stderr"]:
            print(f"  standard error: {r['stderr']}")


def judge(big, small, ran):
    print("long recording against the sample, run by run (median):")
    for name in PHASES:
        fps = med([b[name]["fps"] / s[name]["fps"] for b, s in zip(big, small) if s[name]["fps"]])
        cost = med([b[name]["ms_frame"] / s[name]["ms_frame"] for b, s in zip(big, small) if s[name]["ms_frame"]])
        print(f"  {name:9s} frames/s x{fps:.2f}  ms a frame x{cost:.2f}  load {med([b[name]['load'] for b in big]):.1f}")
    w, p, mw = [b["wheel"] for b in big], [b["pan"] for b in big], [b["map-wheel"] for b in big]
    # Each goal with the phases it reads: one whose phases were not all run is not judged.
    goals = [
        ("open: peak <= 1.2 x kept", (), lambda: all(b["peak_mib"] <= 1.2 * b["kept_mib"] for b in big)),
        ("wheel: every step drawn", ("wheel",), lambda: all(x["drawn"] == x["steps"] for x in w)),
        ("wheel: no step waits over 50 ms for its frame", ("wheel",), lambda: all(x["dmax"] <= 50 for x in w)),
        ("pan: >= 60 frames/s", ("pan",), lambda: all(x["fps"] >= 60 for x in p)),
        ("pan: no interval over 50 ms", ("pan",), lambda: all(x["max"] <= 50 for x in p)),
        ("map-drag: >= 60 frames/s", ("map-drag",), lambda: all(b["map-drag"]["fps"] >= 60 for b in big)),
        ("map-wheel: every step drawn", ("map-wheel",), lambda: all(x["drawn"] == x["steps"] for x in mw)),
        ("map-wheel: no step waits over 50 ms for its frame", ("map-wheel",),
         lambda: all(x["dmax"] <= 50 for x in mw)),
        ("map-drag and map-wheel: ms a frame within 1.5 x the sample's", ("map-drag", "map-wheel"),
         lambda: all(b[n]["ms_frame"] <= 1.5 * s[n]["ms_frame"] for b, s in zip(big, small)
                     for n in ("map-drag", "map-wheel"))),
        ("move (the cursor follows): ms a frame within 1.5 x the sample's", ("move",),
         lambda: all(b["move"]["ms_frame"] <= 1.5 * s["move"]["ms_frame"] for b, s in zip(big, small))),
        ("map-move (nothing changes): under 0.1 core", ("map-move",),
         lambda: all(b["map-move"]["cores"] < 0.1 for b in big)),
        ("wheel and pan: ms a frame within 1.5 x the sample's", ("wheel", "pan"),
         lambda: all(b[n]["ms_frame"] <= 1.5 * s[n]["ms_frame"] for b, s in zip(big, small) for n in ("wheel", "pan"))),
    ]
    for name, phases, ok in goals:
        verdict = "not run" if not all(n in ran for n in phases) else "met" if ok() else "MISSED"
        print(f"  goal, every run: {name}: {verdict}")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--velkor", default=str(ROOT / "build" / "velkor"))
    p.add_argument("--file", help="the long recording (default: bench/make_khz_csv.py's, written when missing)")
    p.add_argument("--repeats", type=int, default=3)
    p.add_argument("--seconds", type=float, default=5.0)
    p.add_argument("--wheel-hz", type=float, default=20.0)
    p.add_argument("--move-ms", type=float, default=5.0)
    p.add_argument("--shots", help="a folder for a screenshot of each recording once opened")
    p.add_argument("--phases", default=",".join(PHASES), help="the phases run (comma-separated; default: all)")
    p.add_argument("--map-at", help="where the pointer goes over the map, in the window (x,y; default: the "
                                    "middle of the track on screen)")
    args = p.parse_args()
    args.phases = args.phases.split(",")
    args.map_at = tuple(int(v) for v in args.map_at.split(",")) if args.map_at else None
    if not pathlib.Path(args.velkor).exists():
        sys.exit(f"{args.velkor} is missing: scripts/build release velkor")
    if not os.environ.get("DISPLAY") or os.environ.get("VELKOR_VIEWS_INNER") != "1":
        cmd = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__, *sys.argv[1:]]
        sys.exit(subprocess.run(cmd, env=dict(os.environ, VELKOR_VIEWS_INNER="1")).returncode)
    big_file = args.file
    if not big_file:
        made = subprocess.run([sys.executable, str(ROOT / "bench" / "make_khz_csv.py")], check=True,
                              capture_output=True, text=True).stdout
        big_file = made.rsplit(":", 1)[0]
    sample = ROOT / "samples" / "sample_run.csv"
    small, big = [], []
    for i in range(args.repeats):
        shots = pathlib.Path(args.shots) if args.shots and i == 0 else None
        if shots:
            shots.mkdir(parents=True, exist_ok=True)
        runs = []
        for recording, name in ((sample, "sample"), (big_file, "long")):
            graphs = run_once(args, recording, False, shots / f"{name}.png" if shots else None)
            with_map = run_once(args, recording, True, shots / f"{name}_map.png" if shots else None)
            graphs.update({k: with_map[k] for k in (*MAP_PHASES, "map_at")})
            graphs["alive"] = graphs["alive"] and with_map["alive"]
            graphs["stderr"] += with_map["stderr"]
            runs.append(graphs)
        small.append(runs[0])
        big.append(runs[1])
    # The reader alone in a fresh process, as a plain reference for the open's peak.
    reader = ROOT / "build" / "velkor_bench"
    if reader.exists():
        got = subprocess.run([str(reader), f"--peak-load={big_file}"], capture_output=True, text=True)
        print("the reader alone (velkor_bench --peak-load):", got.stdout.strip().splitlines()[-1] if got.stdout.strip() else got.stderr.strip())
    report(f"sample ({sample.name})", small)
    report(f"long recording ({pathlib.Path(big_file).name}, {os.path.getsize(big_file) / 1e6:.0f} MB)", big)
    judge(big, small, args.phases)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Frames a second of the real window under Xvfb's software renderer, the pointer moving.

Starts build/velkor on the sample in a virtual X server (1600x1000), with a fresh HOME holding
the layout asked for, and measures the same window three times in one run: at rest, with the
pointer moving over it from one xdotool process so that each move draws a frame, and resized
between two sizes every 20 ms through the window system (whole frames on either path; on the
partial path each new size also shows the last picture again before the new one). It does so on
each presentation path: `partial`, as users get it (frames drawn in part and copied), and `whole`,
every frame drawn whole and swapped (Mesa's HUD set, which also gives its own frame rate,
fragments and primitives). For each it prints the frames shown a second, counted outside the
program by the X server's DAMAGE extension on the window, the pointer moves the window received
(its MotionNotify events, counted the same way) and the share of them that got a frame, the cores
used by the renderer's threads (llvmpipe-N) and by the program's own thread (/proc/<pid>/task),
the renderer time a frame, what the program wrote on standard error, the ratio of the partial path
to the whole-frame one, and the load average.

    bench/window_frames.py [--layout empty|graphs|map] [--path partial|whole|both] [--threads N]
                           [--seconds S] [--shot FILE]

--threads sets LP_NUM_THREADS (1: the renderer's time a frame is the fragment work alone).
"""
import argparse
import ctypes
import json
import os
import pathlib
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
TICK = os.sysconf("SC_CLK_TCK")


def time_graph(title, channels, colours):
    return {
        "title": title,
        "y_layout": "Lanes",
        "kind": "Time",
        "curves": [{"channel": c, "color": list(col), "filter": "None"} for c, col in zip(channels, colours)],
    }


def layout(kind):
    """The layout file of a scenario: no window, three time graphs, or the map with a lap report."""
    tab = {"name": "Panneau 1", "windows": [], "map_open": False}
    colours = [(230, 90, 60, 255), (60, 150, 230, 255), (90, 200, 90, 255)]
    if kind == "graphs":
        tab["windows"] = [
            time_graph("Vitesse", ["gps_speed_kmh"], colours),
            time_graph("Accélérations", ["bno_ax", "bno_ay"], colours),
            time_graph("Gyros", ["bno_gx", "bno_gy", "bno_gz"], colours),
        ]
    elif kind == "map":
        tab["windows"] = [
            time_graph("Vitesse", ["gps_speed_kmh"], colours),
            {"title": "Rapport de laps", "y_layout": "SharedAuto", "curves": [], "kind": "LapReport"},
        ]
        tab["map_open"] = True
    return {"tabs": [tab], "active_tab": 0, "mode": "Tiles", "lang": "Fr"}


class XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class XDamageNotifyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong), ("damage", ctypes.c_ulong),
                ("level", ctypes.c_int), ("more", ctypes.c_int), ("timestamp", ctypes.c_ulong),
                ("area", XRectangle), ("geometry", XRectangle)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("damage", XDamageNotifyEvent), ("pad", ctypes.c_long * 24)]


class Presented(threading.Thread):
    """What the X server receives for the window, as its DAMAGE extension reports it: one report
    each time the window's pixels change after the last one was taken (a frame shown), and every
    rectangle written (the pixels a frame shows)."""

    def __init__(self, window):
        super().__init__(daemon=True)
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xd = ctypes.CDLL("libXdamage.so.1")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for f in ("XPending", "XNextEvent", "XFlush", "XConnectionNumber", "XCloseDisplay"):
            getattr(self.x11, f).argtypes = [ctypes.c_void_p] + ([ctypes.c_void_p] if f == "XNextEvent" else [])
        self.xd.XDamageCreate.restype = ctypes.c_ulong
        self.xd.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.xd.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        self.xd.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                  ctypes.POINTER(ctypes.c_int)]
        self.x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.dpy = self.x11.XOpenDisplay(None)
        base, err = ctypes.c_int(), ctypes.c_int()
        if not self.dpy or not self.xd.XDamageQueryExtension(self.dpy, ctypes.byref(base), ctypes.byref(err)):
            sys.exit("the X server has no DAMAGE extension")
        self.notify = base.value
        self.frames_damage = self.xd.XDamageCreate(self.dpy, window, 3)  # non-empty
        self.rects_damage = self.xd.XDamageCreate(self.dpy, window, 0)  # raw rectangles
        self.x11.XSelectInput(self.dpy, window, 1 << 6)  # PointerMotionMask: the moves it gets
        self.x11.XFlush(self.dpy)
        self.lock = threading.Lock()
        self.frames = []  # times of the frames shown
        self.pixels = []  # (time, pixels) of each rectangle written
        self.moves = []  # times of the pointer moves the window received
        self.running = True

    def run(self):
        fd = self.x11.XConnectionNumber(self.dpy)
        ev = XEvent()
        while self.running:
            if not self.x11.XPending(self.dpy):
                select.select([fd], [], [], 0.01)
                continue
            self.x11.XNextEvent(self.dpy, ctypes.byref(ev))
            now = time.monotonic()
            if ev.type == 6:  # MotionNotify
                with self.lock:
                    self.moves.append(now)
                continue
            if ev.type != self.notify:
                continue
            d = ev.damage
            with self.lock:
                if d.damage == self.frames_damage:
                    self.frames.append(now)
                    self.xd.XDamageSubtract(self.dpy, self.frames_damage, 0, 0)
                    self.x11.XFlush(self.dpy)
                else:
                    self.pixels.append((now, d.area.width * d.area.height, d.timestamp))

    def between(self, t0, t1):
        with self.lock:
            frames = sum(1 for t in self.frames if t0 <= t < t1)
            pixels = sum(p for t, p, _ in self.pixels if t0 <= t < t1)
        return frames, pixels

    def server_ms_between(self, t0, t1):
        """Distinct X server milliseconds in which pixels were written: a second count of the
        frames shown, at most one a millisecond. The damage reports above count a frame copied in
        several rectangles more than once when the report is taken between two of them."""
        with self.lock:
            return len({ms for t, _, ms in self.pixels if t0 <= t < t1})

    def moves_between(self, t0, t1):
        with self.lock:
            return sum(1 for t in self.moves if t0 <= t < t1)


def thread_ticks(pid):
    """(renderer ticks, own-thread ticks, all threads' ticks) of the process, from each thread's stat."""
    render = own = total = 0
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            stat = (task / "stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1 : stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2 :].split()
        ticks = int(fields[11]) + int(fields[12])  # utime, stime
        total += ticks
        if name.startswith("llvmpipe-"):
            render += ticks
        elif task.name == str(pid):
            own += ticks
    return render, own, total


def hud_lines(folder, name):
    try:
        return [float(x) for x in (folder / name).read_text().split()]
    except (OSError, ValueError):
        return []


def xdotool(*args, check=True):
    return subprocess.run(["xdotool", *map(str, args)], check=check, capture_output=True, text=True).stdout


def pointer_path(kind, x0, y0, moves):
    """Points where each move changes the picture: from one hovered menu title, button or lap
    card to another (no plot window), or along the first time graph, whose cursor follows the
    pointer."""
    widgets = [(28, 12), (77, 12), (130, 12), (187, 12), (237, 12), (290, 12), (340, 12), (160, 632),
               (250, 632), (380, 632), (462, 632), (1183, 634), (1180, 43), (90, 700), (270, 700)]
    pts = []
    for i in range(moves):
        if kind == "empty":
            x, y = widgets[i % len(widgets)]
            pts.append((x0 + x, y0 + y))
        else:
            t = (i % 150) / 149.0
            sweep = t if (i // 150) % 2 == 0 else 1.0 - t
            pts.append((int(x0 + 300 + 390 * sweep), y0 + 200))
    return pts


def measure(pid, hud, seconds, moving, geometry, shown, kind, resized=None):
    """Frames a second, renderer and own-thread cores over `seconds`, the pointer moving or not,
    or the window `resized` (its id) between two sizes every 20 ms: whole frames on either path."""
    fps_before = len(hud_lines(hud, "fps"))
    r0, o0, a0 = thread_ticks(pid)
    t0 = time.monotonic()
    mover = None
    if moving:
        x0, y0, w, h = geometry
        # One xdotool process moving the pointer every 2 ms for the whole interval.
        args = []
        for x, y in pointer_path(kind, x0, y0, int(seconds * 500)):
            args += ["mousemove", x, y, "sleep", "0.002"]
        mover = subprocess.Popen(["xdotool", *map(str, args)])
        deadline = t0 + seconds
        while time.monotonic() < deadline and mover.poll() is None:
            time.sleep(0.05)
        if mover.poll() is None:
            mover.terminate()
        mover.wait()
    elif resized:
        w, h = geometry[2], geometry[3]
        args = []
        for i in range(int(seconds * 50)):
            args += ["windowsize", resized, w + 50 * (i % 2), h + 50 * (i % 2), "sleep", "0.02"]
        sizer = subprocess.Popen(["xdotool", *map(str, args)])
        deadline = t0 + seconds
        while time.monotonic() < deadline and sizer.poll() is None:
            time.sleep(0.05)
        if sizer.poll() is None:
            sizer.terminate()
        sizer.wait()
        xdotool("windowsize", resized, w, h)
    else:
        time.sleep(seconds)
    t1 = time.monotonic()
    elapsed = t1 - t0
    r1, o1, a1 = thread_ticks(pid)
    frames, pixels = shown.between(t0, t1)
    moves = shown.moves_between(t0, t1)
    server_ms = shown.server_ms_between(t0, t1)
    fps = hud_lines(hud, "fps")[fps_before:]
    frags = hud_lines(hud, "ps_invocations")[fps_before:]
    prims = hud_lines(hud, "primitives_generated")[fps_before:]
    # The first and last periods straddle the interval's edges.
    inner = slice(1, -1) if len(fps) > 3 else slice(0, len(fps))
    fps_in, frags_in, prims_in = fps[inner], frags[inner], prims[inner]
    hud_fps = sum(fps_in) / len(fps_in) if fps_in else 0.0
    mean_fps = frames / elapsed
    render_cores = (r1 - r0) / TICK / elapsed
    out = {
        "fps": mean_fps,
        "moves": moves / elapsed,
        "server_ms": server_ms / elapsed,
        "hud_fps": hud_fps,
        "pixels_per_frame": pixels / frames if frames else 0.0,
        "render_cores": render_cores,
        "own_cores": (o1 - o0) / TICK / elapsed,
        "process_cores": (a1 - a0) / TICK / elapsed,
        "process_ms_per_frame": (a1 - a0) / TICK * 1000.0 / server_ms if server_ms else 0.0,
        "render_ms_per_frame": render_cores * 1000.0 * elapsed / server_ms if server_ms else 0.0,
        "fragments_per_frame": sum(frags_in) / len(frags_in) if frags_in else 0.0,
        "primitives_per_frame": sum(prims_in) / len(prims_in) if prims_in else 0.0,
        "hud_periods": len(fps),
        "raw": (fps, frags, prims),
    }
    return out


def run_path(args, path):
    """The program on one presentation path: its window at rest and with the pointer moving."""
    velkor = pathlib.Path(args.velkor)
    home = pathlib.Path(tempfile.mkdtemp(prefix="velkor-frames-"))
    hud = home / "hud"
    hud.mkdir()
    (home / ".quarn_viewer_layout.json").write_text(json.dumps(layout(args.layout), ensure_ascii=False))
    (home / ".quarn_viewer_prefs.json").write_text(json.dumps({"lang": "Fr", "hide_about_on_startup": True}))
    env = {k: v for k, v in os.environ.items() if not k.startswith("GALLIUM_HUD")}
    env["HOME"] = str(home)
    if path == "whole":
        # With the HUD the program draws whole frames and swaps them (the HUD counts swaps).
        env.update(GALLIUM_HUD="simple,fps,ps-invocations,primitives-generated", GALLIUM_HUD_DUMP_DIR=str(hud),
                   GALLIUM_HUD_PERIOD="1")
    if args.threads:
        env["LP_NUM_THREADS"] = str(args.threads)
    errors = tempfile.TemporaryFile()
    proc = subprocess.Popen([str(velkor), str(ROOT / "samples" / "sample_run.csv")], env=env,
                            stdout=subprocess.DEVNULL, stderr=errors)
    try:
        wid = None
        for _ in range(300):
            out = xdotool("search", "--onlyvisible", "--pid", proc.pid, check=False).split()
            if out:
                wid = out[0]
                break
            time.sleep(0.1)
        if wid is None:
            sys.exit("the window did not appear")
        geo = {}
        for line in xdotool("getwindowgeometry", "--shell", wid).splitlines():
            k, _, v = line.partition("=")
            geo[k] = int(v) if v.isdigit() else v
        geometry = (geo["X"], geo["Y"], geo["WIDTH"], geo["HEIGHT"])
        shown = Presented(int(wid))
        shown.start()
        # Start-up: the sample loads, the layout opens; then the pointer enters and rests until
        # two seconds pass without a frame shown.
        xdotool("mousemove", geometry[0] + geometry[2] // 2, geometry[1] + geometry[3] // 2)
        quiet_since = time.monotonic()
        seen = -1
        while time.monotonic() - quiet_since < 2.0:
            n = shown.between(0, time.monotonic() + 1)[0]
            if n != seen:
                seen, quiet_since = n, time.monotonic()
            time.sleep(0.1)
        if args.shot:
            subprocess.run(["import", "-window", "root", args.shot], check=False)
        rest = measure(proc.pid, hud, args.rest, False, geometry, shown, args.layout)
        moving = measure(proc.pid, hud, args.seconds, True, geometry, shown, args.layout)
        resizing = measure(proc.pid, hud, args.seconds, False, geometry, shown, args.layout, resized=wid)
        shown.running = False
        alive = proc.poll() is None
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(home, ignore_errors=True)
    errors.seek(0)
    stderr = errors.read().decode(errors="replace").strip()
    load = os.getloadavg()
    print(f"{path} frames: window {geometry[2]}x{geometry[3]}, layout {args.layout}, "
          f"LP_NUM_THREADS={args.threads or 'not set by the benchmark'}, load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} "
          f"({os.cpu_count()} cores){'' if alive else ', THE PROGRAM DIED'}")
    for name, m in (("at rest", rest), ("pointer moving", moving), ("resizing", resizing)):
        hud_part = (f"  HUD: {m['hud_fps']:.1f} frames/s, {m['fragments_per_frame']:.0f} fragments and "
                    f"{m['primitives_per_frame']:.0f} primitives a frame" if m["hud_fps"] else "")
        # Of the moves, the share that got a frame, by the count that never counts a frame twice.
        share = f" ({m['server_ms'] / m['moves']:.2f} of them at least)" if m["moves"] else ""
        print(f"  {name:15s} {m['fps']:6.1f} damage reports/s ({m['server_ms']:6.1f} server ms with pixels written) "
              f"for {m['moves']:6.1f} moves/s{share}  "
              f"renderer {m['render_cores']:5.2f} cores  own thread {m['own_cores']:4.2f} cores  "
              f"renderer {m['render_ms_per_frame']:6.2f} ms/frame  whole process {m['process_cores']:5.2f} cores "
              f"{m['process_ms_per_frame']:6.2f} ms/frame  {m['pixels_per_frame']:8.0f} pixels shown/frame"
              f"{hud_part}")
    if os.environ.get("FRAMES_RAW"):
        print(rest["raw"], moving["raw"])
    extra = moving["render_cores"] - rest["render_cores"]
    print(f"  moving minus rest: renderer {extra:+.2f} cores, own thread "
          f"{moving['own_cores'] - rest['own_cores']:+.2f} cores")
    print(f"  standard error: {stderr if stderr else 'nothing'}")
    return {"moving": moving, "resizing": resizing}


def run(args):
    velkor = pathlib.Path(args.velkor)
    if not velkor.exists():
        sys.exit(f"{velkor} is missing: scripts/build release velkor")
    paths = ["partial", "whole"] if args.path == "both" else [args.path]
    measured = {p: run_path(args, p) for p in paths}
    if len(measured) == 2:

        def ratio(a, b):
            return f"{a / b:.2f}" if b else "-"

        for phase in ("moving", "resizing"):
            part, whole = measured["partial"][phase], measured["whole"][phase]
            print(f"partial / whole, {phase}: frames shown {ratio(part['server_ms'], whole['server_ms'])}, "
                  f"renderer cores {ratio(part['render_cores'], whole['render_cores'])}, "
                  f"renderer ms/frame {ratio(part['render_ms_per_frame'], whole['render_ms_per_frame'])}")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--velkor", default=str(ROOT / "build" / "velkor"))
    p.add_argument("--layout", choices=["empty", "graphs", "map"], default="empty")
    p.add_argument("--path", choices=["partial", "whole", "both"], default="both")
    p.add_argument("--threads", type=int, default=0)
    p.add_argument("--seconds", type=float, default=6.0)
    p.add_argument("--rest", type=float, default=3.0)
    p.add_argument("--shot", help="a screenshot of the screen at rest before the pointer moves (PNG)")
    args = p.parse_args()
    if not os.environ.get("DISPLAY") or os.environ.get("VELKOR_FRAMES_INNER") != "1":
        cmd = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__, *sys.argv[1:]]
        sys.exit(subprocess.run(cmd, env=dict(os.environ, VELKOR_FRAMES_INNER="1")).returncode)
    run(args)


if __name__ == "__main__":
    main()

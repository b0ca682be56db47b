#!/usr/bin/python3
"""Frames a second of the real window under Xvfb's software renderer, the pointer moving.

Starts build/velkor on the sample in a virtual X server (1600x1000), with a fresh HOME holding
the layout asked for, and measures the same window, `--repeats` times in one run: at rest (the
pointer still, nothing playing), with the pointer moving over it from one xdotool process (a move
every `--move-ms`, each one changing the picture), and resized through the window system by one
xdotool process, a new size every `--resize-ms`, each unlike the one before (whole frames on
either path; the driver asks for more sizes than the window shows, so the figure is the
program's). It does so on each presentation path:
`partial`, as users get it (frames drawn in part and copied), and `whole`, every frame drawn whole
and swapped (Mesa's HUD set, which also gives its own frame rate).

For each interval: the frames shown a second, counted outside the program from the X server's
DAMAGE reports on the window (the copies of one frame never overlap, so a write overlapping the
frame being shown starts the next one), and while resizing the sizes shown (frames whose extent
differs from the frame's before: the partial path shows the last picture again before a new
size), the share of the window's reads meanwhile (its top left corner, every 40 ms) that show a
drawn picture rather than a cleared buffer, and the sizes shown times that share; the moves the
mover sent (the interval is the time it
runs) and those the window received (MotionNotify); the cores of the renderer's threads
(llvmpipe-N), of the program's own thread and of the whole process, from /proc over the same
interval; and the load average. Each figure is printed as the median of the repeats and their
range. With --check the program also writes a line for each frame it draws (VELKOR_LOG_PRESENTS)
and the two counts are compared; frames drawn that show nothing are counted, and a frame's wall
time building, drawing and showing it is printed. With the graphs layout the partial path's goals
are judged on every repeat.

    bench/window_frames.py [--layout empty|graphs|map] [--path partial|whole|both] [--threads N]
                           [--seconds S] [--rest S] [--repeats N] [--move-ms MS] [--resize-ms MS]
                           [--check]
                           [--against REFERENCE_BINARY] [--shot FILE]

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


def stop(proc, home):
    """Ends the program (killed if it does not end within 10 s) and removes its HOME."""
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
    shutil.rmtree(home, ignore_errors=True)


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
    """What the X server receives for the window, as its DAMAGE extension reports it: every area
    written, each reported as one or more rectangles (a chain flagged `more`). A frame drawn in part
    is shown by several copies, one a changed rectangle, and those rectangles never overlap: so a
    write that overlaps one already in the current frame starts the next frame. Two frames in a row
    that change disjoint places count once; a whole frame covers the window and is always counted.
    --check compares this count with the program's own. The pointer moves the window receives
    (MotionNotify) are counted beside."""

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
        self.xd.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                  ctypes.POINTER(ctypes.c_int)]
        self.x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.dpy = self.x11.XOpenDisplay(None)
        base, err = ctypes.c_int(), ctypes.c_int()
        if not self.dpy or not self.xd.XDamageQueryExtension(self.dpy, ctypes.byref(base), ctypes.byref(err)):
            sys.exit("the X server has no DAMAGE extension")
        self.notify = base.value
        self.damage = self.xd.XDamageCreate(self.dpy, window, 0)  # raw rectangles
        self.x11.XSelectInput(self.dpy, window, 1 << 6)  # PointerMotionMask: the moves it gets
        self.x11.XFlush(self.dpy)
        self.lock = threading.Lock()
        self.frames = []  # [time, pixels, right, bottom] of each frame shown: its extent on the window
        self.moves = []  # times of the pointer moves the window received
        self.current = []  # rectangles (x, y, w, h) of the frame being shown
        self.write = []  # rectangles of the write being reported
        self.running = True

    @staticmethod
    def overlap(a, b):
        return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]

    def written(self, now, rects):
        """One write of the window (one request): a new frame when it overlaps the current one."""
        area = sum(r[2] * r[3] for r in rects)
        right, bottom = max(r[0] + r[2] for r in rects), max(r[1] + r[3] for r in rects)
        if not self.frames or any(self.overlap(r, c) for r in rects for c in self.current):
            self.frames.append([now, area, right, bottom])
            self.current = list(rects)
        else:
            f = self.frames[-1]
            f[1] += area
            f[2], f[3] = max(f[2], right), max(f[3], bottom)
            self.current += rects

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
            if ev.type != self.notify or ev.damage.damage != self.damage:
                continue
            a = ev.damage.area
            self.write.append((a.x, a.y, a.width, a.height))
            if ev.damage.more:
                continue
            with self.lock:
                self.written(now, self.write)
            self.write = []

    def between(self, t0, t1):
        """(frames, pixels) shown between two times."""
        with self.lock:
            shown = [f[1] for f in self.frames if t0 <= f[0] < t1]
        return len(shown), sum(shown)

    def sizes_between(self, t0, t1):
        """Frames shown between two times whose extent differs from the frame's before."""
        with self.lock:
            return sum(1 for a, b in zip(self.frames, self.frames[1:]) if t0 <= b[0] < t1 and a[2:] != b[2:])

    def moves_between(self, t0, t1):
        with self.lock:
            return sum(1 for t in self.moves if t0 <= t < t1)


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Corner(threading.Thread):
    """The window's top left corner (the menu bar and the channel list, inside every size the
    resize driver sends) read from the X server every `period` seconds on a connection of its own:
    a read showing a single colour is the renderer's cleared buffer, not a drawn picture."""

    def __init__(self, window, period=0.04, w=300, h=200):
        super().__init__(daemon=True)
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XGetImage.restype = ctypes.POINTER(XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.window, self.period, self.w, self.h = window, period, w, h
        self.reads = []  # (time, drawn) of each read
        self.running = True

    def run(self):
        dpy = self.x11.XOpenDisplay(None)
        while self.running:
            img = self.x11.XGetImage(dpy, self.window, 0, 0, self.w, self.h, (1 << 32) - 1, 2)  # ZPixmap
            if img:
                i = img.contents
                data = ctypes.string_at(i.data, i.bytes_per_line * i.height)
                step = i.bits_per_pixel // 8
                colours = {data[k:k + step] for k in range(0, len(data), step * 7)}
                self.reads.append((time.monotonic(), len(colours) >= 8))
                self.x11.XFree(i.data)
                self.x11.XFree(img)
            time.sleep(self.period)
        self.x11.XCloseDisplay(dpy)

    def drawn_share(self, t0, t1):
        """The share of the reads between two times that showed a drawn picture."""
        got = [d for t, d in self.reads if t0 <= t < t1]
        return sum(got) / len(got) if got else 0.0


class Presents:
    """The program's own count: with VELKOR_LOG_PRESENTS=1 it writes a line on standard error for
    each frame it draws, `present <monotonic ns> <copies> <pixels drawn> <build us> <draw us>
    <show us>`; copies is 0 for a frame that drew nothing new (a swap writes 0 too)."""

    def __init__(self, file):
        self.file = file

    def lines(self, t0, t1):
        self.file.flush()
        out = []
        for line in pathlib.Path(self.file.name).read_text(errors="replace").splitlines():
            f = line.split()
            if len(f) == 7 and f[0] == "present":
                t = int(f[1]) / 1e9
                if t0 <= t < t1:
                    out.append(tuple(int(x) for x in f[2:]))
        return out


def cpu_ticks(pid):
    """(renderer, own thread, whole process) ticks: the renderer's threads (llvmpipe-N) and the
    program's own thread from /proc/<pid>/task/*/stat, the process from /proc/<pid>/stat."""
    render = own = 0
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            stat = (task / "stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1 : stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2 :].split()
        ticks = int(fields[11]) + int(fields[12])  # utime, stime
        if name.startswith("llvmpipe-"):
            render += ticks
        elif task.name == str(pid):
            own += ticks
    stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    fields = stat[stat.rindex(")") + 2 :].split()
    return render, own, int(fields[11]) + int(fields[12])


def hud_lines(folder, name):
    try:
        return [float(x) for x in (folder / name).read_text().split()]
    except (OSError, ValueError):
        return []


def xdotool(*args, check=True):
    return subprocess.run(["xdotool", *map(str, args)], check=check, capture_output=True, text=True).stdout


def pointer_path(kind, x0, y0, moves):
    """Points where each move changes the picture, each unlike the one before: from one hovered
    menu title, button or lap card to another (no plot window), or back and forth along the first
    time graph, whose cursor follows the pointer."""
    widgets = [(28, 12), (77, 12), (130, 12), (187, 12), (237, 12), (290, 12), (340, 12), (160, 632),
               (250, 632), (380, 632), (462, 632), (1183, 634), (1180, 43), (90, 700), (270, 700)]
    pts = []
    for i in range(moves):
        if kind == "empty":
            x, y = widgets[i % len(widgets)]
            pts.append((x0 + x, y0 + y))
        else:
            step = i % 298  # 150 points out, 148 back: no point twice in a row
            pts.append((x0 + 300 + 390 * (step if step < 150 else 298 - step) // 149, y0 + 200))
    return pts


def run_xdotool_for(args, seconds):
    """Runs one xdotool process to its end, or stops it after twice `seconds`; its start and end."""
    t0 = time.monotonic()
    proc = subprocess.Popen(["xdotool", *map(str, args)])
    try:
        proc.wait(timeout=2 * seconds + 10)
    except subprocess.TimeoutExpired:
        proc.terminate()
        proc.wait()
    return t0, time.monotonic(), proc.returncode == 0


def resize_path(w, h, sizes):
    """Sizes about (w, h), each unlike the one before: the width and the height go up and down
    in 4 px steps, at two periods."""
    tri = lambda i, n: i % (2 * n) if i % (2 * n) < n else 2 * n - i % (2 * n)
    return [(w + 4 * tri(i, 25), h + 4 * tri(i, 18)) for i in range(1, sizes + 1)]


def measure(pid, hud, seconds, phase, geometry, shown, corner, presents, kind, move_ms, wid, resize_ms):
    """One interval of `phase`: "rest" (the pointer still, nothing playing), "moving" (one xdotool
    process moving the pointer `seconds * 1000 / move_ms` times, `move_ms` apart, the interval being
    the time it runs) or "resizing" (one xdotool process sending the window a new size every
    `resize_ms` through the window system: whole frames on either path). Frames shown and moves received come from the X
    server; cores from /proc over the same interval."""
    fps_before = len(hud_lines(hud, "fps"))
    r0, o0, p0 = cpu_ticks(pid)
    sent = 0
    if phase == "moving":
        x0, y0, w, h = geometry
        sent = int(seconds * 1000 / move_ms)
        args = []
        for x, y in pointer_path(kind, x0, y0, sent):
            args += ["mousemove", x, y, "sleep", f"{move_ms / 1000:.4f}"]
        t0, t1, complete = run_xdotool_for(args, seconds)
        if not complete:
            sent = 0  # stopped: how many it sent is unknown
    elif phase == "resizing":
        w, h = geometry[2], geometry[3]
        args = []
        sent = int(seconds * 1000 / resize_ms)
        for sw, sh in resize_path(w, h, sent):
            args += ["windowsize", wid, sw, sh, "sleep", f"{resize_ms / 1000:.4f}"]
        t0, t1, complete = run_xdotool_for(args, seconds)
        if not complete:
            sent = 0
    else:
        t0 = time.monotonic()
        time.sleep(seconds)
        t1 = time.monotonic()
    r1, o1, p1 = cpu_ticks(pid)
    # Events of the interval's end still on their way.
    time.sleep(0.2)
    if phase == "resizing":
        xdotool("windowsize", wid, w, h)
    elapsed = t1 - t0
    frames, pixels = shown.between(t0, t1)
    own_count = presents.lines(t0, t1) if presents else []
    fps = hud_lines(hud, "fps")[fps_before:]
    # The first and last periods straddle the interval's edges.
    fps_in = fps[1:-1] if len(fps) > 3 else fps
    frame_cpu = lambda i: sum(x[i] for x in own_count if x[0]) / 1000 / max(1, sum(1 for x in own_count if x[0]))
    return {
        "fps": frames / elapsed,
        "frames": frames,
        "sizes": shown.sizes_between(t0, t1) / elapsed,
        "drawn_share": corner.drawn_share(t0, t1),
        "elapsed": elapsed,
        "sent": sent / elapsed,
        "received": shown.moves_between(t0, t1) / elapsed,
        "pixels_per_frame": pixels / frames if frames else 0.0,
        "render_cores": (r1 - r0) / TICK / elapsed,
        "own_cores": (o1 - o0) / TICK / elapsed,
        "process_cores": (p1 - p0) / TICK / elapsed,
        "process_ms_per_frame": (p1 - p0) / TICK * 1000.0 / frames if frames else 0.0,
        "hud_fps": sum(fps_in) / len(fps_in) if fps_in else 0.0,
        # The program's own count, when asked: frames that wrote to the window, frames drawn
        # that wrote nothing, and a frame's wall time building, drawing and showing.
        "logged": sum(1 for x in own_count if x[0]) if presents else None,
        "logged_empty": sum(1 for x in own_count if not x[0]) if presents else None,
        "build_ms": frame_cpu(2), "draw_ms": frame_cpu(3), "show_ms": frame_cpu(4),
        "load": os.getloadavg()[0],
    }


def median_range(values, fmt):
    v = sorted(values)
    if not v:
        return "-"
    m = v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2
    return f"{m:{fmt}} [{v[0]:{fmt}}-{v[-1]:{fmt}}]"


def run_path(args, path, velkor=None, repeats=None, label=None):
    """The program on one presentation path: its window at rest, with the pointer moving and
    being resized, `--repeats` times."""
    velkor = pathlib.Path(velkor or args.velkor)
    repeats = repeats or args.repeats
    home = pathlib.Path(tempfile.mkdtemp(prefix="velkor-frames-"))
    hud = home / "hud"
    hud.mkdir()
    (home / ".quarn_viewer_layout.json").write_text(json.dumps(layout(args.layout), ensure_ascii=False))
    (home / ".quarn_viewer_prefs.json").write_text(json.dumps({"lang": "Fr", "hide_about_on_startup": True}))
    env = {k: v for k, v in os.environ.items() if not k.startswith("GALLIUM_HUD")}
    env["HOME"] = str(home)
    if path == "whole":
        # With the HUD the program draws whole frames and swaps them (the HUD counts swaps).
        env.update(GALLIUM_HUD="simple,fps", GALLIUM_HUD_DUMP_DIR=str(hud), GALLIUM_HUD_PERIOD="1")
    if args.threads:
        env["LP_NUM_THREADS"] = str(args.threads)
    if args.check:
        env["VELKOR_LOG_PRESENTS"] = "1"
    errors = tempfile.NamedTemporaryFile(prefix="velkor-frames-err-")
    proc = subprocess.Popen([str(velkor), str(ROOT / "samples" / "sample_run.csv")], env=env,
                            stdout=subprocess.DEVNULL, stderr=errors)
    presents = Presents(errors) if args.check else None
    phases = {"rest": [], "moving": [], "resizing": []}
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
        corner = Corner(int(wid))
        corner.start()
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
            # The screen as the X server holds it, grabbed by ffmpeg (no ImageMagick needed).
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size", "1600x1000",
                            "-i", os.environ["DISPLAY"], "-frames:v", "1", os.path.abspath(args.shot)], check=False)
        for _ in range(repeats):
            for phase, secs in (("rest", args.rest), ("moving", args.seconds), ("resizing", args.seconds)):
                phases[phase].append(measure(proc.pid, hud, secs, phase, geometry, shown, corner, presents, args.layout,
                                             args.move_ms, wid, args.resize_ms))
            # The pointer still again after the moves; the next rest starts from a quiet window.
            time.sleep(0.5)
        shown.running = corner.running = False
        alive = proc.poll() is None
    finally:
        stop(proc, home)
    errors.seek(0)
    stderr = "\n".join(l for l in errors.read().decode(errors="replace").splitlines() if not l.startswith("present "))
    errors.close()
    report(args, label or path, phases, geometry, alive, stderr)
    return phases


def report(args, label, phases, geometry, alive, stderr):
    load = os.getloadavg()
    print(f"{label} frames: window {geometry[2]}x{geometry[3]}, layout {args.layout}, "
          f"LP_NUM_THREADS={args.threads or 'not set by the benchmark'}, {len(phases['moving'])} repeats (median [range]), "
          f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} ({os.cpu_count()} cores)"
          f"{'' if alive else ', THE PROGRAM DIED'}")
    for name, ms in phases.items():
        mr = lambda key, fmt=".1f": median_range([m[key] for m in ms], fmt)
        line = (f"  {name:9s} frames shown/s {mr('fps')}  renderer cores {mr('render_cores', '.2f')}  "
                f"own thread {mr('own_cores', '.2f')}  process {mr('process_cores', '.2f')} cores, {mr('process_ms_per_frame', '.1f')} ms/frame  "
                f"pixels/frame {mr('pixels_per_frame', '.0f')}  load {mr('load', '.1f')}")
        if name == "moving":
            line += (f"\n            moves sent/s {mr('sent')}  received/s {mr('received')}  "
                     f"frames / moves sent {median_range([m['fps'] / m['sent'] for m in ms if m['sent']], '.2f')}")
        if name == "resizing":
            line += (f"\n            sizes sent/s {mr('sent')}  sizes shown/s {mr('sizes')}  "
                     f"sizes shown / sent {median_range([m['sizes'] / m['sent'] for m in ms if m['sent']], '.2f')}"
                     f"\n            window reads showing a drawn picture {mr('drawn_share', '.2f')}  "
                     f"drawn sizes shown/s {median_range([m['sizes'] * m['drawn_share'] for m in ms], '.1f')}")
        if label == "whole" and name != "rest":
            line += f"  HUD frames/s {mr('hud_fps')}"
        if args.check:
            line += (f"\n            the program's count: frames shown/s "
                     f"{median_range([m['logged'] / m['elapsed'] for m in ms], '.1f')}"
                     f"  counted / its own {median_range([m['frames'] / m['logged'] for m in ms if m['logged']], '.3f')}"
                     f"  frames drawn showing nothing {sum(m['logged_empty'] for m in ms)}"
                     f"  ms a frame: build {mr('build_ms', '.2f')} draw {mr('draw_ms', '.2f')} show {mr('show_ms', '.2f')}")
        print(line)
    print(f"  standard error: {stderr if stderr else 'nothing'}")


def judge(phases):
    """The goals of the partial path with the pointer moving, and at rest, per repeat."""
    moving, rest = phases["moving"], phases["rest"]
    checks = [
        ("frames shown >= 120 a second", all(m["fps"] >= 120 for m in moving)),
        ("frames shown >= 0.9 of the moves sent", all(m["sent"] and m["fps"] >= 0.9 * m["sent"] for m in moving)),
        ("renderer <= 0.5 core", all(m["render_cores"] <= 0.5 for m in moving)),
        ("nothing shown at rest", all(m["frames"] == 0 for m in rest)),
    ]
    for name, ok in checks:
        print(f"  goal, every repeat: {name}: {'met' if ok else 'MISSED'}")


def run_against(args):
    """Each path asked (--path) of the program and of a reference build (--against), one repeat of
    each in turn, so that both meet the same load; then the ratios round by round, with the
    pointer moving and while resizing."""
    for path in ["partial", "whole"] if args.path == "both" else [args.path]:
        rounds = {"reference": [], "program": []}
        for _ in range(args.repeats):
            for who, binary in (("reference", args.against), ("program", args.velkor)):
                rounds[who].append(run_path(args, path, binary, 1, f"{path} ({who}: {binary})"))
        for who, got in rounds.items():
            merged = {phase: [r[phase][0] for r in got] for phase in ("rest", "moving", "resizing")}
            print(f"{who}, all rounds:")
            report(args, f"{path} ({who})", merged, ("-", "-", "-", "-"), True, "see above")
            if args.layout == "graphs" and path == "partial":
                judge(merged)
        for phase in ("moving", "resizing"):
            ref, new = [r[phase][0] for r in rounds["reference"]], [r[phase][0] for r in rounds["program"]]
            shown = "sizes" if phase == "resizing" else "fps"
            print(f"{path}, program / reference, {phase}, round by round: frames shown "
                  f"{median_range([a['fps'] / b['fps'] for a, b in zip(new, ref) if b['fps']], '.2f')}, "
                  f"{'sizes shown' if phase == 'resizing' else 'frames / moves sent'} "
                  f"{median_range([a[shown] / b[shown] if phase == 'resizing' else (a['fps'] / a['sent']) / (b['fps'] / b['sent']) for a, b in zip(new, ref) if a['sent'] and b['sent'] and b['fps'] and b[shown]], '.2f')}, "
                  f"renderer cores {median_range([a['render_cores'] / b['render_cores'] for a, b in zip(new, ref) if b['render_cores']], '.2f')}, "
                  f"renderer ms a frame {median_range([a['render_cores'] / a['fps'] * 1000 for a in new if a['fps']], '.1f')} "
                  f"against {median_range([b['render_cores'] / b['fps'] * 1000 for b in ref if b['fps']], '.1f')}, "
                  f"own thread {median_range([a['own_cores'] / b['own_cores'] for a, b in zip(new, ref) if b['own_cores']], '.2f')}, "
                  + (f"drawn sizes shown {median_range([a['sizes'] * a['drawn_share'] / (b['sizes'] * b['drawn_share']) for a, b in zip(new, ref) if b['sizes'] * b['drawn_share']], '.2f')} "
                     f"({median_range([a['sizes'] * a['drawn_share'] for a in new], '.1f')} against "
                     f"{median_range([b['sizes'] * b['drawn_share'] for b in ref], '.1f')} a second), " if phase == "resizing" else "")
                  + f"load {median_range([a['load'] for a in new + ref], '.1f')}")


def run(args):
    velkor = pathlib.Path(args.velkor)
    if not velkor.exists():
        sys.exit(f"{velkor} is missing: scripts/build release velkor")
    if args.against:
        run_against(args)
        return
    paths = ["partial", "whole"] if args.path == "both" else [args.path]
    measured = {p: run_path(args, p) for p in paths}
    if "partial" in measured and args.layout == "graphs":
        judge(measured["partial"])
    if len(measured) == 2:
        for phase in ("moving", "resizing"):
            part, whole = measured["partial"][phase], measured["whole"][phase]
            print(f"partial / whole, {phase}, repeat by repeat: frames shown "
                  f"{median_range([a['fps'] / b['fps'] for a, b in zip(part, whole) if b['fps']], '.2f')}, "
                  f"renderer cores "
                  f"{median_range([a['render_cores'] / b['render_cores'] for a, b in zip(part, whole) if b['render_cores']], '.2f')}")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--velkor", default=str(ROOT / "build" / "velkor"))
    p.add_argument("--layout", choices=["empty", "graphs", "map"], default="graphs")
    p.add_argument("--path", choices=["partial", "whole", "both"], default="both")
    p.add_argument("--threads", type=int, default=0)
    p.add_argument("--seconds", type=float, default=5.0)
    p.add_argument("--rest", type=float, default=3.0)
    p.add_argument("--repeats", type=int, default=5)
    p.add_argument("--move-ms", type=float, default=4.0, help="between two pointer moves (4: about 200 a second)")
    p.add_argument("--resize-ms", type=float, default=5.0,
                   help="between two sizes sent while resizing (5: 200 a second, more than the window shows)")
    p.add_argument("--check", action="store_true",
                   help="the program also counts the frames it shows (a debug line each) to check the count")
    p.add_argument("--against", help="a reference build of the program: the paths asked measured in turn with this one")
    p.add_argument("--shot", help="a screenshot of the screen at rest before the pointer moves (PNG)")
    args = p.parse_args()
    if not os.environ.get("DISPLAY") or os.environ.get("VELKOR_FRAMES_INNER") != "1":
        cmd = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__, *sys.argv[1:]]
        sys.exit(subprocess.run(cmd, env=dict(os.environ, VELKOR_FRAMES_INNER="1")).returncode)
    run(args)


if __name__ == "__main__":
    main()

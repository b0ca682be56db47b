#!/usr/bin/python3
"""The real window resized through the window system, checked against whole frames.

Starts build/velkor on the sample in a virtual X server (1920x1200, no GALLIUM_HUD) with the
three-graph layout, twice: on the path users get (frames drawn in part) and with every frame drawn
whole (VELKOR_WHOLE_FRAMES=1). Each run takes the same sizes through xdotool: grown, shrunk,
maximised to the screen, restored, then 100 random sizes between 400x300 and 1920x1200 sent in
quick succession by one xdotool process and a last size. After each step, once the window has the
size and has shown no frame for a second, its pixels are read from the X server and kept as a PNG.

It checks that the program lives through every step and writes nothing on standard error, that
each picture has the size asked for, and that the picture drawn in part equals the whole-frame one
within 0.5 % of its pixels, over the whole window and over its bottom 30 rows (the status bar,
where a stale strip or a picture drawn too low shows).

    bench/resize_check.py [--velkor BINARY] [--out FOLDER]
"""
import argparse
import ctypes
import json
import os
import pathlib
import random
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
import window_frames as wf  # noqa: E402

SCREEN = (1920, 1200)
STEPS = [("grown", [(1500, 1000)]), ("shrunk", [(900, 640)]), ("maximised", [SCREEN]), ("restored", [(1200, 800)])]


def random_sizes():
    rng = random.Random(70)
    sizes = [(rng.randint(400, 1920), rng.randint(300, 1200)) for _ in range(100)]
    return sizes + [(1300, 760)]


def window_pixels(window):
    """The window's pixels as the X server holds them: (width, height, RGB bytes)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XGetImage.restype = ctypes.POINTER(wf.XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                              ctypes.c_ulong, ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    geo = geometry(window)
    dpy = x11.XOpenDisplay(None)
    img = x11.XGetImage(dpy, window, 0, 0, geo[2], geo[3], (1 << 32) - 1, 2)  # ZPixmap
    if not img:
        x11.XCloseDisplay(dpy)
        return geo[2], geo[3], b""
    i = img.contents
    data = ctypes.string_at(i.data, i.bytes_per_line * i.height)
    w, h, stride = i.width, i.height, i.bytes_per_line
    x11.XFree(i.data)
    x11.XFree(img)
    x11.XCloseDisplay(dpy)
    rgb = bytearray(w * h * 3)
    for y in range(h):
        row = data[y * stride : y * stride + w * 4]
        rgb[y * w * 3 : (y + 1) * w * 3 : 3] = row[2::4]
        rgb[y * w * 3 + 1 : (y + 1) * w * 3 : 3] = row[1::4]
        rgb[y * w * 3 + 2 : (y + 1) * w * 3 : 3] = row[0::4]
    return w, h, bytes(rgb)


def write_png(path, w, h, rgb):
    raw = b"".join(b"\0" + rgb[y * w * 3 : (y + 1) * w * 3] for y in range(h))
    chunk = lambda kind, body: struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                     chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def differing_share(a, b, w, rows):
    """The share of pixels of rows `rows` that differ between two RGB pictures `w` wide."""
    n = differ = 0
    for y in rows:
        ra, rb = a[y * w * 3 : (y + 1) * w * 3], b[y * w * 3 : (y + 1) * w * 3]
        if ra == rb:
            n += w
            continue
        for x in range(w):
            differ += ra[x * 3 : x * 3 + 3] != rb[x * 3 : x * 3 + 3]
        n += w
    return differ / n if n else 1.0


def geometry(window):
    geo = {}
    for line in wf.xdotool("getwindowgeometry", "--shell", window).splitlines():
        k, _, v = line.partition("=")
        geo[k] = int(v) if v.isdigit() else v
    return geo["X"], geo["Y"], geo["WIDTH"], geo["HEIGHT"]


def wait_for_rest(shown, proc, quiet=1.0, limit=60.0):
    """Until the window has shown no frame for `quiet` seconds (or `limit` passes)."""
    start = time.monotonic()
    seen, since = -1, time.monotonic()
    while time.monotonic() - since < quiet and time.monotonic() - start < limit and proc.poll() is None:
        n = shown.between(0, time.monotonic() + 1)[0]
        if n != seen:
            seen, since = n, time.monotonic()
        time.sleep(0.05)


def run(velkor, whole, out):
    """The program through every step: per step (name, size asked, picture), whether it lived, and
    its standard error."""
    home = pathlib.Path(tempfile.mkdtemp(prefix="velkor-resize-"))
    (home / ".quarn_viewer_layout.json").write_text(json.dumps(wf.layout("graphs"), ensure_ascii=False))
    (home / ".quarn_viewer_prefs.json").write_text(json.dumps({"lang": "Fr", "hide_about_on_startup": True}))
    env = {k: v for k, v in os.environ.items() if not k.startswith("GALLIUM_HUD") and k != "VELKOR_WHOLE_FRAMES"}
    env["HOME"] = str(home)
    if whole:
        env["VELKOR_WHOLE_FRAMES"] = "1"
    errors = tempfile.TemporaryFile()
    proc = subprocess.Popen([str(velkor), str(ROOT / "samples" / "sample_run.csv")], env=env,
                            stdout=subprocess.DEVNULL, stderr=errors)
    shots = []
    try:
        window = None
        for _ in range(300):
            found = wf.xdotool("search", "--onlyvisible", "--pid", proc.pid, check=False).split()
            if found:
                window = found[0]
                break
            time.sleep(0.1)
        if window is None:
            sys.exit("the window did not appear")
        shown = wf.Presented(int(window))
        shown.start()
        # The pointer where no size puts a widget under it: the menu bar's empty right end when
        # the window fills the screen, outside the window otherwise.
        wf.xdotool("mousemove", SCREEN[0] - 20, 8)
        wait_for_rest(shown, proc, quiet=2.0)
        for name, sizes in STEPS + [("random", random_sizes())]:
            args = []
            for w, h in sizes:
                args += ["windowsize", window, w, h]
            wf.xdotool(*args, check=False)
            want = sizes[-1]
            until = time.monotonic() + 60
            while geometry(window)[2:] != want and time.monotonic() < until and proc.poll() is None:
                time.sleep(0.05)
            wait_for_rest(shown, proc)
            if proc.poll() is not None:
                break
            w, h, rgb = window_pixels(int(window))
            png = out / f"resize-{name}-{w}x{h}-{'whole' if whole else 'part'}.png"
            write_png(png, w, h, rgb)
            shots.append((name, want, (w, h, rgb), png))
        shown.running = False
        alive = proc.poll() is None
    finally:
        wf.stop(proc, home)
    errors.seek(0)
    return shots, alive, errors.read().decode(errors="replace").strip()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--velkor", default=str(ROOT / "build" / "velkor"))
    p.add_argument("--out", default=str(ROOT / "build" / "resize_check"))
    args = p.parse_args()
    if not os.environ.get("DISPLAY") or os.environ.get("VELKOR_RESIZE_INNER") != "1":
        cmd = ["xvfb-run", "-a", "-s", f"-screen 0 {SCREEN[0]}x{SCREEN[1]}x24", sys.executable, __file__, *sys.argv[1:]]
        sys.exit(subprocess.run(cmd, env=dict(os.environ, VELKOR_RESIZE_INNER="1")).returncode)
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    part, part_alive, part_err = run(args.velkor, False, out)
    whole, whole_alive, whole_err = run(args.velkor, True, out)
    ok = True

    def check(what, good):
        nonlocal ok
        ok = ok and good
        print(f"  {'ok    ' if good else 'FAILED'} {what}")

    print(f"resize check of {args.velkor}, screen {SCREEN[0]}x{SCREEN[1]}, pictures in {out}")
    check("the program drawing in part lived through every step", part_alive and len(part) == len(STEPS) + 1)
    check("the program drawing whole frames lived through every step", whole_alive and len(whole) == len(STEPS) + 1)
    check(f"nothing on standard error (drawing in part: {part_err!r})", not part_err)
    check(f"nothing on standard error (whole frames: {whole_err!r})", not whole_err)
    for (name, want, (w, h, a), png), (_, _, (w2, h2, b), _) in zip(part, whole):
        check(f"{name}: {w}x{h} as asked ({want[0]}x{want[1]}), whole frames {w2}x{h2}", (w, h) == want == (w2, h2))
        if (w, h) != (w2, h2):
            continue
        share = differing_share(a, b, w, range(h))
        bottom = differing_share(a, b, w, range(max(0, h - 30), h))
        check(f"{name}: {share * 100:.3f} % of pixels unlike the whole-frame picture, {bottom * 100:.3f} % "
              f"of the bottom 30 rows ({png.name})", share <= 0.005 and bottom <= 0.005)
    print("resize check: " + ("passed" if ok else "FAILED"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()

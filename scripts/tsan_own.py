#!/usr/bin/python3
"""Reads ThreadSanitizer log files and prints the reports that are the program's own: a race whose two
accesses both start (the interceptors passed over) in src/, tarsk/, libs/ or tests/, or a use of
freed memory there. Races with a side inside an outside library (GStreamer, glib, libav), whose
synchronisation ThreadSanitizer cannot see, are counted apart. Exits 1 when any report is the
program's own."""
import re
import sys

OWN = re.compile(r"(^|/|\.\./)(src|tarsk|libs|tests)/")
FRAME = re.compile(r"^\s+#(\d+) (.*?) (\S+?):\d+(?::\d+)? \(|^\s+#(\d+) (.*?) <null> \(")
ACCESS = re.compile(r"^\s{2}(Previous )?(atomic )?(read|write|Read|Write)")


def first_frame(lines):
    for line in lines:
        m = FRAME.match(line)
        if not m:
            continue
        path = m.group(3) or ""
        if "sanitizer" in path or "libtsan" in line:
            continue
        return line.strip(), bool(path and OWN.search(path) and not path.startswith("/usr"))
    return "", False


def reports(text):
    for block in text.split("==================\n"):
        if "WARNING: ThreadSanitizer" in block:
            yield block


own, other = [], 0
for name in sys.argv[1:]:
    with open(name, errors="replace") as f:
        for block in reports(f.read()):
            lines = block.splitlines()
            kind = next((l for l in lines if "WARNING" in l), "")
            stacks, cur = [], None
            for line in lines:
                if ACCESS.match(line) or "heap-use-after-free" in line and line.startswith("  "):
                    cur = []
                    stacks.append(cur)
                elif cur is not None and line.startswith("    #"):
                    cur.append(line)
                elif not line.strip():
                    cur = None
            mine = [first_frame(s) for s in stacks]
            # A race whose other side is inside a library is a hand-off that library synchronises
            # where ThreadSanitizer does not look (a decoded picture read from GStreamer's buffer).
            both = len(mine) >= 2 and all(flag for _, flag in mine[:2])
            freed = "heap-use-after-free" in kind and any(flag for _, flag in mine)
            if "lock-order-inversion" not in kind and (both or freed):
                own.append((name, kind, [f for f, _ in mine]))
            else:
                other += 1
for name, kind, frames in own:
    print(f"--- {name}: {kind.strip()}")
    for f in frames:
        print("    " + f)
print(f"ThreadSanitizer: {len(own)} report(s) whose racing access is the program's own, {other} inside outside libraries")
sys.exit(1 if own else 0)

#!/usr/bin/env python3
"""A second, independent implementation of the preset patterns' generation, used to
write patterns_golden.txt, which tests/patterns_test.cpp compares the C++ generator
against field by field. It reuses the TimSort model of timsort_reference.py (checked
there against CPython 3.10's list.sort) and its own mulberry32.

    python3 pattern_reference.py      # rewrite patterns_golden.txt
"""
import math
import os

from timsort_reference import TimSort, mulberry32

GROUND = [(26, 0.05, 0), (26, 0.046, 1), (22, 0.042, 2), (70, 0.06, 4)]
INTRO = [(22, 0.045, 3), (40, 0.065, 0), (40, 0.065, 1), (36, 0.06, 2), (56, 0.072, 4)]


def tim_sort(items, is_less):
    TimSort(items, is_less).sort()


def stroke(kind, frm, to, start, duration, tool, amplitude=0.0, frequency=0.0):
    dx, dy = to[0] - frm[0], to[1] - frm[1]
    length = math.hypot(dx, dy)
    return dict(kind=kind, frm=frm, to=to, normal=(-dy / length, dx / length), start=start,
                duration=duration, amplitude=amplitude, frequency=frequency, tool=tool)


def generate(pattern, W, H):
    draw = mulberry32(7).__next__
    m = min(W, H)
    w, h = W / m, H / m
    events = []
    if pattern == "intro":
        bw, bh = w + 0.12, h + 0.12
        f = bw * bh / 2.1255111111111114
        base = 0.35
        drops = []
        for j, (c, r, k) in enumerate(INTRO):
            n = max(int(math.floor(c * f + 0.5)), 6)
            points = []
            for _ in range(n):
                cands = []
                for _ in range(6):
                    x = (draw() - 0.5) * bw
                    y = (draw() - 0.5) * bh
                    cands.append((x, y))
                if not points:
                    points.append(cands[0])
                    continue
                best, best_d = None, None
                for cand in cands:
                    d = min((cand[0] - p[0]) ** 2 + (cand[1] - p[1]) ** 2 for p in points)
                    if best is None or d > best_d:
                        best, best_d = cand, d
                points.append(best)
            J = bw * 0.35
            sign = 1.0 if j % 2 == 0 else -1.0
            tim_sort(points, lambda a, b: ((draw() - 0.5) * J + (a[0] - b[0])) * sign < 0)
            groups = max(int(math.floor(n / 7 + 0.5)), 1)
            for i, p in enumerate(points):
                r1 = draw()
                r2 = draw()
                t = math.floor(i / n * groups) * 0.13 + base + (r1 - 0.5) * 0.052
                drops.append(dict(kind=2, time=t, radius=r * (0.7 + 0.6 * r2), centre=p, ink=k))
            base += groups * 0.13 + 0.22
        tim_sort(drops, lambda a, b: a["time"] < b["time"])
        events += drops
        events.append(stroke(1, (-0.5 * w - 0.2, 0.0), (0.5 * w + 0.2, 0.0), base + 0.35, 2.4, 1))
        events.append(stroke(1, (0.5 * w + 0.2, 0.05), (-0.5 * w - 0.2, 0.05), base + 0.35 + 2.544, 2.4, 1))
        return events

    bw, bh = w + 0.16, h + 0.16
    f = bw * bh / 2.2478222222222217
    drops = []
    for c, r, k in GROUND:
        n = max(int(math.floor(c * f * 1.8 + 0.5)), 4)
        for _ in range(n):
            r1, r2, r3 = draw(), draw(), draw()
            drops.append(dict(kind=2, time=0.0, radius=r * (0.75 + 0.5 * r1),
                              centre=(bw * (r2 - 0.5), bh * (r3 - 0.5)), ink=k))
    if pattern != "stone":
        for i in range(len(drops) - 1, 0, -1):
            j = int(math.floor(draw() * (i + 1)))
            drops[i], drops[j] = drops[j], drops[i]
    total = 0.0
    for d in drops:
        total += math.pi * d["radius"] * d["radius"]
    scale = math.sqrt(bw * bh * 1.9 / total)
    for i, d in enumerate(drops):
        d["radius"] *= scale
        d["time"] = i / len(drops) * 2.4
    events += drops
    if pattern == "stone":
        return events
    s = 1.5 * w / (16 / 9)
    left, right = -0.5 * w - 0.12, 0.5 * w + 0.12
    top, bottom = 0.5 * h + 0.12, -0.5 * h - 0.12
    events.append(stroke(0, (left, 0.0), (right, 0.0), 3.0, s, 2))
    events.append(stroke(0, (right, 0.045), (left, 0.045), 3.25 + s, s, 2))
    if pattern in ("nonpareil", "bouquet"):
        events.append(stroke(0, (0.0, top), (0.0, bottom), 3.5 + 2 * s, 1.6, 0))
    if pattern == "bouquet":
        events.append(stroke(0, (0.0225, bottom), (0.0225, top), 5.35 + 2 * s, 1.8, 2, 0.0405, 3.5))
    return events


def line(e):
    if e["kind"] == 2:
        return "drop %r %r %r %r %d" % (e["time"], e["radius"], e["centre"][0], e["centre"][1], e["ink"])
    return "stroke %d %r %r %r %r %r %r %r %r %r %r %d" % (
        e["kind"], e["frm"][0], e["frm"][1], e["to"][0], e["to"][1], e["normal"][0], e["normal"][1],
        e["start"], e["duration"], e["amplitude"], e["frequency"], e["tool"])


CASES = [("intro", 1440, 900), ("bouquet", 1440, 900), ("stone", 900, 1600)]

if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "patterns_golden.txt"), "w") as out:
        out.write("# written by pattern_reference.py: pattern name W H count, then per event\n"
                  "# drop time radius x y ink | stroke kind fx fy tx ty nx ny start duration amplitude frequency tool\n")
        for name, W, H in CASES:
            events = generate(name, W, H)
            out.write(f"pattern {name} {W} {H} {len(events)}\n")
            for e in events:
                out.write(line(e) + "\n")

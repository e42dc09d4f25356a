#!/usr/bin/env python3
"""Reference model of the classic TimSort merge logic, used to write the expected
comparison sequences that tests/sort_test.cpp checks the C++ sort against.

The model follows Tim Peters' listsort.txt and the merge code of CPython's
listobject.c as published up to Python 3.10 (run stack invariants of
merge_collapse, merge_force_collapse, merge_at, gallop_left/right, merge_lo/hi with
min_gallop starting at 7).  Python 3.11 switched the merge order to powersort, so
only a 3.10 or older interpreter is a valid cross-check; `--check PYTHON` runs the
model against that interpreter's list.sort on many random inputs, including
comparators that answer inconsistently.

    python3 timsort_reference.py                 # rewrite timsort_comparisons.txt
    python3 timsort_reference.py --check /path/to/python3.10
"""
import os
import random
import subprocess
import sys

MIN_GALLOP = 7


def merge_compute_minrun(n):
    r = 0
    while n >= 64:
        r |= n & 1
        n >>= 1
    return n + r


class TimSort:
    def __init__(self, a, lt):
        self.a = a
        self.lt = lt
        self.min_gallop = MIN_GALLOP
        self.pending = []  # [base, len]

    # --- runs ---
    def count_run(self, lo, hi):
        a, lt = self.a, self.lt
        if lo + 1 == hi:
            return 1, False
        n = 2
        if lt(a[lo + 1], a[lo]):
            i = lo + 2
            while i < hi:
                if lt(a[i], a[i - 1]):
                    n += 1
                else:
                    break
                i += 1
            return n, True
        i = lo + 2
        while i < hi:
            if lt(a[i], a[i - 1]):
                break
            n += 1
            i += 1
        return n, False

    def binarysort(self, lo, hi, start):
        a, lt = self.a, self.lt
        if lo == start:
            start += 1
        while start < hi:
            pivot = a[start]
            l, r = lo, start
            while l < r:
                p = l + ((r - l) >> 1)
                if lt(pivot, a[p]):
                    r = p
                else:
                    l = p + 1
            a[l + 1:start + 1] = a[l:start]
            a[l] = pivot
            start += 1

    # --- galloping; `a` is a separate list here, offsets are into it ---
    def gallop_left(self, key, a, base, n, hint):
        lt = self.lt
        lastofs, ofs = 0, 1
        if lt(a[base + hint], key):
            maxofs = n - hint
            while ofs < maxofs:
                if lt(a[base + hint + ofs], key):
                    lastofs = ofs
                    ofs = (ofs << 1) + 1
                else:
                    break
            if ofs > maxofs:
                ofs = maxofs
            lastofs += hint
            ofs += hint
        else:
            maxofs = hint + 1
            while ofs < maxofs:
                if lt(a[base + hint - ofs], key):
                    break
                lastofs = ofs
                ofs = (ofs << 1) + 1
            if ofs > maxofs:
                ofs = maxofs
            k = lastofs
            lastofs = hint - ofs
            ofs = hint - k
        lastofs += 1
        while lastofs < ofs:
            m = lastofs + ((ofs - lastofs) >> 1)
            if lt(a[base + m], key):
                lastofs = m + 1
            else:
                ofs = m
        return ofs

    def gallop_right(self, key, a, base, n, hint):
        lt = self.lt
        lastofs, ofs = 0, 1
        if lt(key, a[base + hint]):
            maxofs = hint + 1
            while ofs < maxofs:
                if lt(key, a[base + hint - ofs]):
                    lastofs = ofs
                    ofs = (ofs << 1) + 1
                else:
                    break
            if ofs > maxofs:
                ofs = maxofs
            k = lastofs
            lastofs = hint - ofs
            ofs = hint - k
        else:
            maxofs = n - hint
            while ofs < maxofs:
                if lt(key, a[base + hint + ofs]):
                    break
                lastofs = ofs
                ofs = (ofs << 1) + 1
            if ofs > maxofs:
                ofs = maxofs
            lastofs += hint
            ofs += hint
        lastofs += 1
        while lastofs < ofs:
            m = lastofs + ((ofs - lastofs) >> 1)
            if lt(key, a[base + m]):
                ofs = m
            else:
                lastofs = m + 1
        return ofs

    # --- merges ---
    def merge_lo(self, pa, na, pb, nb):
        a, lt = self.a, self.lt
        tmp = a[pa:pa + na]
        ia = 0          # into tmp
        dest = pa
        a[dest] = a[pb]; dest += 1; pb += 1; nb -= 1
        if nb == 0:
            return self._lo_succeed(tmp, ia, na, dest)
        if na == 1:
            return self._lo_copyb(tmp, ia, pb, nb, dest)
        min_gallop = self.min_gallop
        while True:
            acount = bcount = 0
            while True:
                if lt(a[pb], tmp[ia]):
                    a[dest] = a[pb]; dest += 1; pb += 1
                    bcount += 1; acount = 0; nb -= 1
                    if nb == 0:
                        return self._lo_succeed(tmp, ia, na, dest)
                    if bcount >= min_gallop:
                        break
                else:
                    a[dest] = tmp[ia]; dest += 1; ia += 1
                    acount += 1; bcount = 0; na -= 1
                    if na == 1:
                        return self._lo_copyb(tmp, ia, pb, nb, dest)
                    if acount >= min_gallop:
                        break
            min_gallop += 1
            while True:
                min_gallop -= 1 if min_gallop > 1 else 0
                self.min_gallop = min_gallop
                k = self.gallop_right(a[pb], tmp, ia, na, 0)
                acount = k
                if k:
                    a[dest:dest + k] = tmp[ia:ia + k]
                    dest += k; ia += k; na -= k
                    if na == 1:
                        return self._lo_copyb(tmp, ia, pb, nb, dest)
                    if na == 0:
                        return self._lo_succeed(tmp, ia, na, dest)
                a[dest] = a[pb]; dest += 1; pb += 1; nb -= 1
                if nb == 0:
                    return self._lo_succeed(tmp, ia, na, dest)
                k = self.gallop_left(tmp[ia], a, pb, nb, 0)
                bcount = k
                if k:
                    a[dest:dest + k] = a[pb:pb + k]
                    dest += k; pb += k; nb -= k
                    if nb == 0:
                        return self._lo_succeed(tmp, ia, na, dest)
                a[dest] = tmp[ia]; dest += 1; ia += 1; na -= 1
                if na == 1:
                    return self._lo_copyb(tmp, ia, pb, nb, dest)
                if not (acount >= MIN_GALLOP or bcount >= MIN_GALLOP):
                    break
            min_gallop += 1
            self.min_gallop = min_gallop

    def _lo_succeed(self, tmp, ia, na, dest):
        if na:
            self.a[dest:dest + na] = tmp[ia:ia + na]

    def _lo_copyb(self, tmp, ia, pb, nb, dest):
        a = self.a
        a[dest:dest + nb] = a[pb:pb + nb]
        a[dest + nb] = tmp[ia]

    def merge_hi(self, pa, na, pb, nb):
        a, lt = self.a, self.lt
        tmp = a[pb:pb + nb]
        basea = pa
        dest = pb + nb - 1
        ib = nb - 1      # into tmp
        ia = pa + na - 1  # into a
        a[dest] = a[ia]; dest -= 1; ia -= 1; na -= 1
        if na == 0:
            return self._hi_succeed(tmp, nb, dest)
        if nb == 1:
            return self._hi_copya(tmp, ib, ia, na, dest)
        min_gallop = self.min_gallop
        while True:
            acount = bcount = 0
            while True:
                if lt(tmp[ib], a[ia]):
                    a[dest] = a[ia]; dest -= 1; ia -= 1
                    acount += 1; bcount = 0; na -= 1
                    if na == 0:
                        return self._hi_succeed(tmp, nb, dest)
                    if acount >= min_gallop:
                        break
                else:
                    a[dest] = tmp[ib]; dest -= 1; ib -= 1
                    bcount += 1; acount = 0; nb -= 1
                    if nb == 1:
                        return self._hi_copya(tmp, ib, ia, na, dest)
                    if bcount >= min_gallop:
                        break
            min_gallop += 1
            while True:
                min_gallop -= 1 if min_gallop > 1 else 0
                self.min_gallop = min_gallop
                k = self.gallop_right(tmp[ib], a, basea, na, na - 1)
                k = na - k
                acount = k
                if k:
                    dest -= k; ia -= k
                    a[dest + 1:dest + 1 + k] = a[ia + 1:ia + 1 + k]
                    na -= k
                    if na == 0:
                        return self._hi_succeed(tmp, nb, dest)
                a[dest] = tmp[ib]; dest -= 1; ib -= 1; nb -= 1
                if nb == 1:
                    return self._hi_copya(tmp, ib, ia, na, dest)
                k = self.gallop_left(a[ia], tmp, 0, nb, nb - 1)
                k = nb - k
                bcount = k
                if k:
                    dest -= k; ib -= k
                    a[dest + 1:dest + 1 + k] = tmp[ib + 1:ib + 1 + k]
                    nb -= k
                    if nb == 1:
                        return self._hi_copya(tmp, ib, ia, na, dest)
                    if nb == 0:
                        return self._hi_succeed(tmp, nb, dest)
                a[dest] = a[ia]; dest -= 1; ia -= 1; na -= 1
                if na == 0:
                    return self._hi_succeed(tmp, nb, dest)
                if not (acount >= MIN_GALLOP or bcount >= MIN_GALLOP):
                    break
            min_gallop += 1
            self.min_gallop = min_gallop

    def _hi_succeed(self, tmp, nb, dest):
        if nb:
            self.a[dest - (nb - 1):dest + 1] = tmp[0:nb]

    def _hi_copya(self, tmp, ib, ia, na, dest):
        a = self.a
        dest -= na
        ia -= na
        a[dest + 1:dest + 1 + na] = a[ia + 1:ia + 1 + na]
        a[dest] = tmp[ib]

    def merge_at(self, i):
        p = self.pending
        pa, na = p[i]
        pb, nb = p[i + 1]
        p[i] = [pa, na + nb]
        del p[i + 1]
        a = self.a
        k = self.gallop_right(a[pb], a, pa, na, 0)
        pa += k
        na -= k
        if na == 0:
            return
        nb = self.gallop_left(a[pa + na - 1], a, pb, nb, nb - 1)
        if nb <= 0:
            return
        if na <= nb:
            self.merge_lo(pa, na, pb, nb)
        else:
            self.merge_hi(pa, na, pb, nb)

    def merge_collapse(self):
        p = self.pending
        while len(p) > 1:
            n = len(p) - 2
            if (n > 0 and p[n - 1][1] <= p[n][1] + p[n + 1][1]) or \
               (n > 1 and p[n - 2][1] <= p[n - 1][1] + p[n][1]):
                if p[n - 1][1] < p[n + 1][1]:
                    n -= 1
                self.merge_at(n)
            elif p[n][1] <= p[n + 1][1]:
                self.merge_at(n)
            else:
                break

    def merge_force_collapse(self):
        p = self.pending
        while len(p) > 1:
            n = len(p) - 2
            if n > 0 and p[n - 1][1] < p[n + 1][1]:
                n -= 1
            self.merge_at(n)

    def sort(self):
        a = self.a
        nremaining = len(a)
        if nremaining < 2:
            return
        minrun = merge_compute_minrun(nremaining)
        lo = 0
        hi = len(a)
        while nremaining:
            n, descending = self.count_run(lo, hi)
            if descending:
                a[lo:lo + n] = a[lo:lo + n][::-1]
            if n < minrun:
                force = min(nremaining, minrun)
                self.binarysort(lo, lo + force, lo + n)
                n = force
            self.pending.append([lo, n])
            self.merge_collapse()
            lo += n
            nremaining -= n
        self.merge_force_collapse()


def mulberry32(seed):
    s = seed & 0xFFFFFFFF
    while True:
        s = (s + 0x6D2B79F5) & 0xFFFFFFFF
        t = ((s ^ (s >> 15)) * (s | 1)) & 0xFFFFFFFF
        t = (t ^ ((t + ((t ^ (t >> 7)) * (t | 61))) & 0xFFFFFFFF)) & 0xFFFFFFFF
        yield (t ^ (t >> 14)) / 4294967296.0


def timsort(items, is_less):
    """Sorts a copy of `items` (any values) with is_less; returns the sorted list."""
    work = list(items)
    TimSort(work, is_less).sort()
    return work


# --- the cases the C++ test replays ---

def runs_case(rng, lengths, spread):
    """Concatenated natural runs: each length > 0 ascending, < 0 strictly descending,
    a string 'r<len>' random. Small `spread` gives many equal values."""
    values = []
    for shape in lengths:
        if isinstance(shape, str):
            values += [rng.randrange(spread) for _ in range(int(shape[1:]))]
            continue
        if shape < 0:
            values += sorted(rng.sample(range(spread * 4), -shape), reverse=True)
        else:
            values += sorted(rng.randrange(spread) for _ in range(shape))
    return values


def cases():
    rng = random.Random(20240607)
    out = []
    out.append(("five", "plain", [3, 1, 4, 1, 5]))
    out.append(("forty_random_duplicates", "plain", [rng.randrange(12) for _ in range(40)]))
    # minrun 35 for 280: natural runs longer and shorter than it, a strict descent,
    # interleaved value ranges so that merging gallops in both directions.
    out.append(("runs_280", "plain",
                runs_case(rng, [100, -60, 40, "r35", 45], 60)))
    # blocks that sit wholly inside each other's ranges: long gallops, min_gallop adapts
    blocks = list(range(0, 90)) + list(range(40, 50)) * 3 + list(range(0, 200, 2)) + \
        [rng.randrange(200) for _ in range(40)] + list(range(300, 240, -1))
    out.append(("galloping_blocks", "plain", blocks))
    # two runs that interleave in long chunks: galloping pays, min_gallop falls
    chunks = [v // 2 for v in list(range(0, 100)) + list(range(200, 300)) + list(range(400, 460))] + \
        [v // 2 for v in list(range(100, 200)) + list(range(300, 400))]
    out.append(("interleaved_chunks", "plain", chunks))
    # blocks longer than the gallop threshold alternating between two runs: every
    # round gallops, so min_gallop falls to 1 (merge_lo), then the same from the right
    lo_blocks = [v for k in range(0, 40, 2) for v in range(10 * k, 10 * k + 10)] + \
        [v for k in range(1, 40, 2) for v in range(10 * k, 10 * k + 10)]
    out.append(("gallop_floor_lo", "plain", lo_blocks))
    hi_blocks = [v // 2 for k in range(0, 50, 2) for v in range(12 * k, 12 * k + 12)] + \
        [v // 2 for k in range(1, 40, 2) for v in range(12 * k, 12 * k + 9)]
    out.append(("gallop_floor_hi", "plain", hi_blocks))
    # after the long gallops, pairs of wins: whether they gallop again depends on how
    # low min_gallop went
    pairs_a = lo_blocks[:200] + [1000 + v for k in range(0, 60, 2) for v in (2 * k, 2 * k + 1)]
    pairs_b = lo_blocks[200:] + [1000 + v for k in range(1, 60, 2) for v in (2 * k, 2 * k + 1)]
    out.append(("gallop_threshold_memory", "plain", pairs_a + pairs_b))
    # runs of 240, 160, 50, 40, 60: after merging 50 and 40 only the run below the
    # top three breaks the invariant (the case the check two deep exists for)
    deep = []
    for length in (240, 160, 50, 40, 60, 40):
        run = sorted(rng.randrange(1, 999) for _ in range(length - 2))
        deep += [0] + run + [999]
    out.append(("deep_invariant", "plain", deep))
    # many short runs: the stack invariants pick merges on both sides
    out.append(("stack_invariants_600", "plain",
                runs_case(rng, [80, 70, 20, 200, 30, 30, 60, -40, 10, 50], 500)))
    # the pattern's use: an inconsistent jittered comparison drawing from mulberry32
    out.append(("jittered_220", "jitter", [rng.randrange(1000) for _ in range(220)]))
    return out


JITTER = 120.0
JITTER_SEED = 7


def run_case(kind, values, sorter):
    """Returns (comparisons as index pairs, resulting index order)."""
    calls = []
    if kind == "plain":
        def lt(x, y):
            calls.append((x[1], y[1]))
            return x[0] < y[0]
    else:
        draws = mulberry32(JITTER_SEED)

        def lt(x, y):
            calls.append((x[1], y[1]))
            r = next(draws)
            return (r - 0.5) * JITTER + (x[0] - y[0]) < 0
    result = sorter([(v, i) for i, v in enumerate(values)], lt)
    return calls, [i for _, i in result]


def write_data(path):
    with open(path, "w") as f:
        f.write("# written by timsort_reference.py: case name kind n / values / compares (index pairs) / order\n")
        for name, kind, values in cases():
            calls, order = run_case(kind, values, timsort)
            f.write(f"case {name} {kind} {len(values)}\n")
            f.write("values " + " ".join(map(str, values)) + "\n")
            f.write(f"compares {len(calls)} " + " ".join(f"{a} {b}" for a, b in calls) + "\n")
            f.write("order " + " ".join(map(str, order)) + "\n")


# --- cross-check against a CPython <= 3.10 list.sort ---

CHILD = r"""
import sys, json
data = json.load(sys.stdin)
out = []
for kind, values, answers in data:
    calls = []
    class K:
        __slots__ = ("v", "i")
        def __init__(self, v, i): self.v, self.i = v, i
        def __lt__(self, other):
            calls.append((self.i, other.i))
            if kind == "plain":
                return self.v < other.v
            return answers[(len(calls) - 1) % len(answers)]
    items = [K(v, i) for i, v in enumerate(values)]
    items.sort()
    out.append([calls, [k.i for k in items]])
json.dump(out, sys.stdout)
"""


def check_against(python):
    import json
    rng = random.Random(1)
    batch = []
    for name, kind, values in cases():
        if kind == "plain":
            batch.append(("plain", values, [False]))
    for trial in range(1500):
        n = rng.choice([rng.randrange(0, 70), rng.randrange(60, 400), rng.randrange(400, 1500)])
        style = rng.randrange(4)
        if style == 0:
            values = [rng.randrange(max(1, n // 3 + 1)) for _ in range(n)]
        elif style == 1:
            pieces = []
            while len(pieces) < n:
                length = rng.randrange(1, 150)
                run = sorted(rng.randrange(400) for _ in range(length))
                pieces += run[::-1] if rng.random() < 0.3 else run
            values = pieces[:n]
        elif style == 2:
            values = sorted(rng.randrange(50) for _ in range(n))
            for _ in range(rng.randrange(1, 8)):
                if n:
                    values[rng.randrange(n)] = rng.randrange(50)
        else:
            values = list(range(n))
        if rng.random() < 0.25:
            answers = [rng.random() < 0.5 for _ in range(997)]
            batch.append(("answers", values, answers))
        else:
            batch.append(("plain", values, [False]))
    proc = subprocess.run([python, "-c", CHILD], input=json.dumps(batch), capture_output=True,
                          text=True, check=True)
    expected = json.loads(proc.stdout)
    for (kind, values, answers), (calls, order) in zip(batch, expected):
        mine = []
        if kind == "plain":
            def lt(x, y):
                mine.append([x[1], y[1]])
                return x[0] < y[0]
        else:
            def lt(x, y):
                mine.append([x[1], y[1]])
                return answers[(len(mine) - 1) % len(answers)]
        result = timsort([(v, i) for i, v in enumerate(values)], lt)
        if mine != calls or [i for _, i in result] != order:
            print(f"MISMATCH kind={kind} n={len(values)} values={values}")
            return 1
    print(f"model agrees with {python} on {len(batch)} sorts")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        sys.exit(check_against(sys.argv[2]))
    here = os.path.dirname(os.path.abspath(__file__))
    write_data(os.path.join(here, "timsort_comparisons.txt"))

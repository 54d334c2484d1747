#!/usr/bin/env python3
"""Largest differences between the results of two builds of the offline benchmark.

Run bench/offline's process cases of each build with QUORVEL_OFFLINE_BENCH_RESULTS set to its
own folder, then compare one case of each:

    python3 scripts/compare_offline_results.py before/300f_1core after/300f_1core

Prints, for the 3D keypoint cache (as stored: rounded to the micrometre), the actor
performance (stored exactly) and the character animation (written exactly by the benchmark),
the largest absolute difference of any number and how many numbers differ.
"""
import json
import sys

def floats(x):
    if isinstance(x, (int, float)) and not isinstance(x, bool):
        yield float(x)
    elif isinstance(x, list):
        for v in x: yield from floats(v)
    elif isinstance(x, dict):
        for k in sorted(x): yield from floats(x[k])

def jsonl_max(a, b, key=None):
    worst = 0.0; n = 0; differ = 0
    with open(a) as fa, open(b) as fb:
        for la, lb in zip(fa, fb):
            ja, jb = json.loads(la), json.loads(lb)
            if key: ja, jb = {k: ja.get(k) for k in key}, {k: jb.get(k) for k in key}
            va, vb = list(floats(ja)), list(floats(jb))
            if len(va) != len(vb): return float('inf'), n, -1
            for x, y in zip(va, vb):
                n += 1
                d = abs(x - y)
                if d > 0: differ += 1
                worst = max(worst, d)
    return worst, n, differ

def exact_max(a, b):
    worst = 0.0; n = 0; differ = 0
    with open(a) as fa, open(b) as fb:
        for la, lb in zip(fa, fb):
            for x, y in zip(la.split(), lb.split()):
                n += 1; d = abs(float(x) - float(y))
                if d > 0: differ += 1
                worst = max(worst, d)
    return worst, n, differ

if len(sys.argv) != 3:
    sys.exit("usage: compare_offline_results.py <results of one build> <results of another>")
a, b = sys.argv[1], sys.argv[2]
for name, fn in [
    ("keypoints3d (rounded to 1e-6 m)", lambda: jsonl_max(f"{a}/offline/keypoints3d/frames.jsonl", f"{b}/offline/keypoints3d/frames.jsonl")),
    ("actor performance (exact)", lambda: jsonl_max(f"{a}/offline/actor/performance.jsonl", f"{b}/offline/actor/performance.jsonl")),
    ("character animation (exact)", lambda: exact_max(f"{a}/animation_exact.txt", f"{b}/animation_exact.txt")),
]:
    w, n, d = fn()
    print(f"{name:34s} max |diff| {w:.3e} over {n} values, {d} differ")

#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The receive scan and the round trip of this tree against the first bus core, paired in one run.

    python3 bench/compare_first_core.py [--rounds 6] [--repetitions 5] [--base b12421d]

Builds the library of the base commit (default b12421d, the first bus core) in a temporary git
worktree, and this tree's library and zugripper_bench, both in Release. The one harness then runs
against each library in turn (LD_LIBRARY_PATH picks the library; the harness sees only the public
header and the exports, which did not change), alternating which goes first, for --rounds rounds of
--repetitions randomly interleaved repetitions, on the same two cores (ZU_BENCH_CPUS, else the
least busy at the start of each run). It prints the median of every benchmark per library and their
ratio, and for the paired round trip the ratio of the transaction to the bare ping-pong of each.
Takes a few minutes: CI's bench smoke job does not run it.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

BENCHMARKS = [
    "BM_Dispatch/hooks:1/listens:0/path:none",
    "BM_Dispatch/hooks:1/listens:0/path:first",
    "BM_Dispatch/hooks:16/listens:0/path:none",
    "BM_Dispatch/hooks:16/listens:16/path:none",
    "BM_Dispatch/hooks:16/listens:16/path:first",
    "BM_Dispatch/hooks:64/listens:255/path:none",
    "BM_RoundTripPaired",
]
# This tree's floor figures (the harness of the base commit has none): printed beside the table.
FLOOR = [
    "BM_ScanFloor/hooks:1/listens:0/fence:0",
    "BM_ScanFloor/hooks:1/listens:0/fence:1",
    "BM_ScanFloor/hooks:16/listens:16/fence:0",
    "BM_ScanFloor/hooks:16/listens:16/fence:1",
    "BM_ScanFloor/hooks:64/listens:255/fence:0",
    "BM_ScanFloor/hooks:64/listens:255/fence:1",
]


def run(cmd, **kw):
    print("+", " ".join(cmd), file=sys.stderr)
    subprocess.run(cmd, check=True, **kw)


def build(source, build_dir, targets):
    run(["cmake", "-S", source, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DZU_BUILD_TESTS=OFF"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build_dir, "-j", os.environ.get("ZU_BENCH_JOBS", "6"), "--target", *targets],
        stdout=subprocess.DEVNULL)


def bench_once(bench, libdir, reps, min_time, out, floor):
    env = dict(os.environ, LD_LIBRARY_PATH=libdir)
    # The library the harness loads must be the one asked for.
    ldd = subprocess.run(["ldd", bench], env=env, capture_output=True, text=True, check=True).stdout
    line = next(l for l in ldd.splitlines() if "libZuGripperLib" in l)
    if os.path.realpath(libdir) not in line:
        sys.exit(f"the harness would load {line.strip()}, not the library in {libdir}")
    pattern = "^(" + "|".join(BENCHMARKS + (FLOOR if floor else [])) + ")(/manual_time)?$"
    run([bench, f"--benchmark_filter={pattern}", f"--benchmark_repetitions={reps}",
         f"--benchmark_min_time={min_time}", "--benchmark_enable_random_interleaving=true",
         f"--benchmark_out={out}", "--benchmark_out_format=json"], env=env, stdout=subprocess.DEVNULL)
    with open(out) as f:
        doc = json.load(f)
    rows = {}
    for b in doc["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        if b.get("error_occurred"):
            sys.exit(f"{b['run_name']}: {b.get('error_message')}")
        rows.setdefault(b["run_name"].replace("/manual_time", ""), []).append(b)
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--base", default="b12421d")
    ap.add_argument("--rounds", type=int, default=6)
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--min-time", default="0.05")
    ap.add_argument("--keep", help="build directory to keep (default: a temporary one)")
    args = ap.parse_args()

    here = subprocess.run(["git", "rev-parse", "--show-toplevel"], capture_output=True, text=True,
                          check=True).stdout.strip()
    work = args.keep or tempfile.mkdtemp(prefix="zu-compare-")
    base_tree = os.path.join(work, "base")
    if not os.path.isdir(base_tree):
        run(["git", "-C", here, "worktree", "add", "--detach", base_tree, args.base], stdout=subprocess.DEVNULL)
    try:
        build(base_tree, os.path.join(work, "base-build"), ["ZuGripperLib"])
        build(here, os.path.join(work, "this-build"), ["ZuGripperLib", "zugripper_bench"])
        bench = os.path.join(work, "this-build", "bench", "zugripper_bench")
        base = "first core" if args.base == "b12421d" else args.base
        libs = {base: os.path.join(work, "base-build"), "this tree": os.path.join(work, "this-build")}
        runs = {name: {} for name in libs}
        for r in range(args.rounds):
            order = list(libs) if r % 2 == 0 else list(reversed(list(libs)))
            for name in order:
                rows = bench_once(bench, libs[name], args.repetitions, args.min_time,
                                  os.path.join(work, f"round{r}-{name.replace(' ', '_')}.json"), name == "this tree")
                for bench_name, reps in rows.items():
                    runs[name].setdefault(bench_name, []).extend(reps)
    finally:
        if not args.keep:
            subprocess.run(["git", "-C", here, "worktree", "remove", "--force", base_tree])

    def ns(row):
        return row["real_time"] * {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[row.get("time_unit", "ns")]

    print(f"\n{args.rounds} rounds of {args.repetitions} repetitions per library, medians (ns per frame):\n")
    base = next(iter(libs))
    print(f"| benchmark | {base} | this tree | ratio |")
    print("|---|---:|---:|---:|")
    for b in BENCHMARKS:
        if b == "BM_RoundTripPaired":
            continue
        old = statistics.median(ns(x) for x in runs[base].get(b, []))
        new = statistics.median(ns(x) for x in runs["this tree"].get(b, []))
        print(f"| {b} | {old:.1f} | {new:.1f} | {new / old:.2f} |")
    print("\nThe floor (this tree's harness; the public ttl stores alone, with and without one fence):\n")
    print("| benchmark | ns |")
    print("|---|---:|")
    for b in FLOOR:
        print(f"| {b} | {statistics.median(ns(x) for x in runs['this tree'].get(b, [])):.1f} |")
    print("\nBM_RoundTripPaired (transaction and bare 72-byte ping-pong in alternating blocks, same two threads):\n")
    print("| library | ping-pong ns | transaction ns | ratio, median | ratios |")
    print("|---|---:|---:|---:|---|")
    for name in libs:
        reps = runs[name].get("BM_RoundTripPaired", [])
        ratios = sorted(x["ratio"] for x in reps)
        print(f"| {name} | {statistics.median(x['pingpong_ns'] for x in reps):.0f} | "
              f"{statistics.median(x['transact_ns'] for x in reps):.0f} | {statistics.median(ratios):.2f} | "
              f"{ratios[0]:.2f} to {ratios[-1]:.2f} |")


if __name__ == "__main__":
    main()

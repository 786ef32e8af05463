#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Turns the JSON output of zugripper_bench into the tables of docs/performance-history.md.

    build/bench/bench/zugripper_bench --benchmark_min_time=0.05 --benchmark_repetitions=10 \
        --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
        --benchmark_out=results.json --benchmark_out_format=json
    python3 bench/summarize.py results.json

With repetitions it takes the median of each benchmark (and shows the fastest repetition beside the
round trips, and every repetition of the paired round trip); without, the single run. It also fits the dispatch figures to
    ns = c[what takes the frame] + a * hooks compared + b * listeners compared
and prints how far each figure lies from that line.
"""
import json
import sys
from collections import defaultdict


def load(path):
    with open(path) as f:
        doc = json.load(f)
    by_name = defaultdict(dict)
    for b in doc["benchmarks"]:
        name = b["run_name"].replace("/manual_time", "")
        kind = b.get("aggregate_name", "") if b.get("run_type") == "aggregate" else "run"
        if kind == "run":
            by_name[name].setdefault("runs", []).append(b)
        else:
            by_name[name][kind] = b
    figures = {}
    for name, rows in by_name.items():
        pick = rows.get("median") or sorted(rows["runs"], key=lambda r: r["real_time"])[len(rows["runs"]) // 2]
        fastest = rows.get("min") or min(rows["runs"], key=lambda r: r["real_time"])
        figures[name] = {"ns": to_ns(pick), "min_ns": to_ns(fastest), "row": pick, "runs": rows.get("runs", [])}
    return doc.get("context", {}), figures


def to_ns(row):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[row.get("time_unit", "ns")]
    return row["real_time"] * scale


def solve(a, y):
    """Least squares by the normal equations (a handful of unknowns)."""
    n = len(a[0])
    m = [[sum(r[i] * r[j] for r in a) for j in range(n)] + [sum(r[i] * v for r, v in zip(a, y))] for i in range(n)]
    for col in range(n):
        pivot = max(range(col, n), key=lambda r: abs(m[r][col]))
        m[col], m[pivot] = m[pivot], m[col]
        for r in range(n):
            if r != col and m[col][col] != 0:
                f = m[r][col] / m[col][col]
                m[r] = [x - f * p for x, p in zip(m[r], m[col])]
    return [m[i][n] / m[i][i] if m[i][i] else 0.0 for i in range(n)]


def dispatch_rows(figures):
    rows = []
    for name, fig in figures.items():
        if not name.startswith("BM_Dispatch/"):
            continue
        args = dict(part.split(":") for part in name.split("/")[1:])
        hooks, listens, path = int(args["hooks"]), int(args["listens"]), args["path"]
        taker = "none" if path == "none" else "listener" if path == "last" and listens > 0 else "hook"
        rows.append({"name": name, "hooks": hooks, "listens": listens, "path": path, "taker": taker,
                     "hc": fig["row"].get("hook_compares", 0), "lc": fig["row"].get("listen_compares", 0),
                     "ns": fig["ns"], "dropped": fig["row"].get("dropped", 0.0)})
    return sorted(rows, key=lambda r: (r["hooks"], r["listens"], ["first", "lasthook", "last", "none"].index(r["path"])))


def main():
    context, figures = load(sys.argv[1])
    print(f"Run: {context.get('date', '?')}, {context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz, "
          f"{context.get('zugripper_cores', '')}\n")

    rows = dispatch_rows(figures)
    if rows:
        print("| hooks | listens | path | ns per frame | frames per second |\n|---:|---:|---|---:|---:|")
        for r in rows:
            print(f"| {r['hooks']} | {r['listens']} | {r['path']} | {r['ns']:.1f} | {1e3 / r['ns']:.1f} M |")
        takers = ["hook", "listener", "none"]
        design = [[1.0 if r["taker"] == t else 0.0 for t in takers] + [r["hc"], r["lc"]] for r in rows]
        coef = solve(design, [r["ns"] for r in rows])
        print(f"\nFit: ns = {coef[0]:.1f} (a hook takes it) | {coef[1]:.1f} (a listener takes it) | {coef[2]:.1f} (nothing "
              f"takes it) + {coef[3]:.2f} per hook compared + {coef[4]:.2f} per listener compared\n")
        print("| benchmark | measured ns | fitted ns | off by |\n|---|---:|---:|---:|")
        for r, d in zip(rows, design):
            fitted = sum(c * x for c, x in zip(coef, d))
            print(f"| {r['name']} | {r['ns']:.1f} | {fitted:.1f} | {100 * (r['ns'] - fitted) / fitted:+.0f} % |")

    ping, transact = figures.get("BM_AtomicPingPong"), figures.get("BM_TransactRoundTrip")
    if ping and transact:
        print("\n| round trip | median ns | fastest repetition ns |\n|---|---:|---:|")
        for name, fig in (("BM_AtomicPingPong", ping), ("BM_TransactRoundTrip", transact)):
            print(f"| {name} | {fig['ns']:.0f} | {fig['min_ns']:.0f} |")
        print(f"\nRatio BM_TransactRoundTrip / BM_AtomicPingPong: {transact['ns'] / ping['ns']:.2f} (medians), "
              f"{transact['min_ns'] / ping['min_ns']:.2f} (fastest repetitions)")

    paired = figures.get("BM_RoundTripPaired")
    if paired:
        runs = paired["runs"] or [paired["row"]]
        print("\nBM_RoundTripPaired, each repetition (blocks of 64 of each kind, alternating on the same two threads):\n")
        print("| repetition | ping-pong ns | transact ns | library adds ns | ratio |\n|---:|---:|---:|---:|---:|")
        for k, r in enumerate(sorted(runs, key=lambda r: r["pingpong_ns"]), 1):
            print(f"| {k} | {r['pingpong_ns']:.0f} | {r['transact_ns']:.0f} | {r['transact_ns'] - r['pingpong_ns']:.0f} | "
                  f"{r['ratio']:.2f} |")

    parsers = [(n, f) for n, f in figures.items() if n.startswith("BM_Parse/")]
    if parsers:
        print("\n| parser | ns per frame |\n|---|---:|")
        for name, fig in parsers:
            print(f"| {name[len('BM_Parse/'):]} | {fig['ns']:.1f} |")


if __name__ == "__main__":
    main()

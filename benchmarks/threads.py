"""quavel's worker threads: PageRank step time, total PageRank to 1e-10 and the ranking cache's
build, against the thread count, on the shipped Debian network and power-law graphs.

    python3 benchmarks/threads.py                          # Debian, 10^6 and 10^7 nodes
    python3 benchmarks/threads.py --nodes 1e6 --threads 1 2 4 8
    python3 benchmarks/threads.py --smoke                  # tiny, for CI

Each (graph, thread count) runs in a fresh process, so that one run's memory and caches do not
favour the next. Prints one Markdown row per run: the best of --rounds for the first ranking
(build of the cache included), for a second PageRank to 1e-10, and per step (20 steps at
tolerance 0), the speed-up over one thread, and whether PageRank is bit for bit the one of one
thread.
"""

from __future__ import annotations

import os

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

import argparse  # noqa: E402
import hashlib  # noqa: E402
import json  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

import graphs  # noqa: E402
import numpy as np  # noqa: E402
import scipy.sparse as sp  # noqa: E402

import quavel  # noqa: E402


def measure(path: str, threads: int, rounds: int) -> dict:
    A = sp.load_npz(path).tocsc()
    quavel.set_num_threads(threads)
    first = total = step = float("inf")
    for _ in range(rounds):
        g = quavel.Graph(A)
        started = time.perf_counter()
        g.rank()
        first = min(first, time.perf_counter() - started)
        started = time.perf_counter()
        g.rank()
        total = min(total, time.perf_counter() - started)
        started = time.perf_counter()
        g.rank(tolerance=0, max_iter=20)
        step = min(step, (time.perf_counter() - started) / 20)
    g.rank()
    digest = hashlib.sha256(np.ascontiguousarray(g.PageRank).tobytes()).hexdigest()
    return {"first": first, "total": total, "step": step, "steps": g.iterations["Page"], "digest": digest}


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--nodes", type=float, nargs="*", default=[1e6, 1e7], help="power-law graph sizes")
    p.add_argument("--threads", type=int, nargs="*", default=None, help="default: 1, 2, 4, 8, all CPUs")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--smoke", action="store_true")
    p.add_argument("--measure", nargs=3, help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.measure:
        print(json.dumps(measure(args.measure[0], int(args.measure[1]), int(args.measure[2]))))
        return 0
    cpus = len(os.sched_getaffinity(0))
    counts = args.threads or sorted({1, 2, 4, 8, cpus} & set(range(1, cpus + 1)) | {1})
    if args.smoke:
        counts, sizes, rounds = [1, 2], [3000], 1
    else:
        sizes, rounds = [int(n) for n in args.nodes], args.rounds
    print(f"CPUs available: {cpus}; load average at start: {os.getloadavg()[0]:.1f}")
    print(
        "| graph | links | threads | first rank, build included | second PageRank | steps | ms per step |",
        end="",
    )
    print(" speed-up | same bits |")
    print("|---|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as tmp:
        networks = [graphs.real_network(Path(tmp))[0]] + [graphs.power_law_graph(n) for n in sizes]
        for net in networks:
            path = str(Path(tmp) / "A.npz")
            sp.save_npz(path, net.A, compressed=False)
            one = None
            for threads in counts:
                out = subprocess.run(
                    [sys.executable, __file__, "--measure", path, str(threads), str(rounds)],
                    check=True,
                    capture_output=True,
                    text=True,
                )
                row = json.loads(out.stdout)
                one = one or row
                cells = [
                    net.name,
                    f"{net.links:,}",
                    str(threads),
                    f"{row['first']:.3f} s",
                    f"{row['total'] * 1e3:.1f} ms",
                    str(row["steps"]),
                    f"{row['step'] * 1e3:.2f}",
                    f"{one['step'] / row['step']:.2f}",
                    "yes" if row["digest"] == one["digest"] else "NO",
                ]
                print("| " + " | ".join(cells) + " |", flush=True)
            del net
    return 0


if __name__ == "__main__":
    raise SystemExit(main())

"""Building a Graph and ordering its rankings against quavel's thread count, on power-law graphs.

    python3 benchmarks/build.py --nodes 1e6 --threads 1 2 4 8
    python3 benchmarks/build.py --nodes 1e7 --dir /tmp/quavel-build   # 10^8 links: about 8 GB
    python3 benchmarks/build.py --smoke                                # tiny, for CI

For each graph (benchmarks/graphs.py's power_law_graph, cached as .npy files in --dir) and thread
count, each measure runs in a fresh process: Graph(csc) on the CSC arrays; from_edges on the same
links as int32 node numbers in a shuffled order with their weights; and, after compute_PCB, the
orderings K, Ks, Kb, K2 and all_K. Prints one Markdown row per run: the best of --rounds, the peak
resident memory the build adds to what the process held before it (VmHWM, reset before each build)
in bytes per link, the speed-up over one thread, and whether the results (the record's matrix, the
orderings) are the one-thread run's bit for bit.
"""

from __future__ import annotations

import os

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

import argparse  # noqa: E402
import gc  # noqa: E402
import hashlib  # noqa: E402
import json  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

import graphs  # noqa: E402
import numpy as np  # noqa: E402
from memory_probe import _reset_high_water, _status_bytes  # noqa: E402

import quavel  # noqa: E402

ORDERINGS = ("K", "Ks", "Kb", "K2", "all_K")


def prepare(n: int, directory: Path) -> Path:
    """The graph's CSC arrays and its links, shuffled, once per size and directory."""
    folder = directory / f"power-law-{n}"
    if (folder / "weight.npy").exists():
        return folder
    A = graphs.power_law_graph(n).A
    graphs.save_arrays(A, folder)
    order = np.random.default_rng(0).permutation(A.nnz)
    np.save(folder / "target.npy", A.indices[order])
    source = np.repeat(np.arange(n, dtype=np.int32), np.diff(A.indptr))
    np.save(folder / "source.npy", source[order])
    del source
    np.save(folder / "weight.npy", A.data[order])
    return folder


def digest(*arrays: np.ndarray) -> str:
    h = hashlib.sha256()
    for a in arrays:
        h.update(np.ascontiguousarray(a).tobytes())
    return h.hexdigest()


def timed_build(build, rounds: int) -> tuple[float, int, quavel.Graph]:
    """Best time of `rounds` builds and the peak the first added: the heap keeps what a build
    freed, so later rounds start from more."""
    best, added, g = float("inf"), 0, None
    for r in range(rounds):
        g = None
        gc.collect()
        before = _status_bytes("VmRSS") or 0
        _reset_high_water()
        started = time.perf_counter()
        g = build()
        best = min(best, time.perf_counter() - started)
        if r == 0:
            added = (_status_bytes("VmHWM") or 0) - before
    return best, added, g


def measure(folder: Path, threads: int, rounds: int, what: str) -> dict:
    quavel.set_num_threads(threads)
    if what == "edges":
        n = np.load(folder / "indptr.npy").size - 1
        source, target, weight = (np.load(folder / f"{a}.npy") for a in ("source", "target", "weight"))
        t, added, g = timed_build(lambda: quavel.from_edges(source, target, weight, num_nodes=n), rounds)
        links = source.size
        del source, target, weight
    else:
        A = graphs.load_arrays(folder)
        links = A.nnz
        t, added, g = timed_build(lambda: quavel.Graph(A), rounds)
        del A
    if what != "order":
        B = g.to_scipy()
        return {"time": t, "added": added, "links": links, "digest": digest(B.indptr, B.indices, B.data)}
    g.compute_PCB()
    times, places = {}, []
    for name in ORDERINGS:
        best = float("inf")
        for _ in range(rounds):
            started = time.perf_counter()
            got = getattr(g, name)()
            best = min(best, time.perf_counter() - started)
        times[name] = best
        places.extend(np.asarray(p, dtype=np.int32) for p in (got if name == "all_K" else [got]))
    return {"times": times, "links": links, "digest": digest(*places)}


def run(folder: Path, threads: int, rounds: int, what: str) -> dict:
    out = subprocess.run(
        [sys.executable, __file__, "--measure", str(folder), str(threads), str(rounds), what],
        check=True,
        capture_output=True,
        text=True,
    )
    return json.loads(out.stdout)


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--nodes", type=float, nargs="*", default=[1e6], help="power-law graph sizes")
    p.add_argument("--threads", type=int, nargs="*", default=[1, 2, 4, 8])
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--what", nargs="*", default=["csc", "edges", "order"], choices=["csc", "edges", "order"])
    p.add_argument("--dir", type=Path, default=None, help="where the graphs are kept (default: temporary)")
    p.add_argument("--smoke", action="store_true")
    p.add_argument("--measure", nargs=4, help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.measure:
        folder, threads, rounds, what = args.measure
        print(json.dumps(measure(Path(folder), int(threads), int(rounds), what)))
        return 0
    sizes, counts, rounds = [int(n) for n in args.nodes], args.threads, args.rounds
    if args.smoke:
        sizes, counts, rounds = [3000], [1, 2], 1
    print(f"CPUs available: {len(os.sched_getaffinity(0))}; load average at start: {os.getloadavg()[0]:.1f}")
    print("| graph | links | build | threads | time | speed-up | peak added, bytes per link | same bits |")
    print("|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as tmp:
        directory = args.dir or Path(tmp)
        for n in sizes:
            folder = prepare(n, directory)
            name = f"{n:.0e}".replace("+0", "")
            for what in args.what:
                one = None
                for threads in counts:
                    row = run(folder, threads, rounds, what)
                    one = one or row
                    same = "yes" if row["digest"] == one["digest"] else "NO"
                    if what == "order":
                        times = row["times"].items()
                        cells = [f"{k} {v * 1e3:.1f} ms ({one['times'][k] / v:.2f})" for k, v in times]
                        time_cell, speed, added = ", ".join(cells), "", ""
                    else:
                        time_cell = f"{row['time']:.3f} s"
                        speed = f"{one['time'] / row['time']:.2f}"
                        added = f"{row['added'] / row['links']:.1f}"
                    label = {"csc": "Graph(csc)", "edges": "from_edges", "order": "orderings"}[what]
                    cells = [name, f"{row['links']:,}", label, str(threads), time_cell, speed, added, same]
                    print("| " + " | ".join(cells) + " |", flush=True)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())

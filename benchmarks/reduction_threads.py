"""The sparse reduced Google matrix against the thread count, on power-law graphs.

    python3 benchmarks/reduction_threads.py --nodes 1e6 --threads 1 2 4 8
    python3 benchmarks/reduction_threads.py --nodes 1e7 --threads 8 2 --chosen 20
    python3 benchmarks/reduction_threads.py --smoke            # tiny, for CI

Each (graph, thread count) runs in a fresh process: it builds the graph, ranks it (which builds
the ranking cache the reduction's single-vector products use; timed apart), then reduces the top
--chosen nodes by PageRank with method="sparse". Prints one Markdown row per run: the ranking, the
reduction, its series for G_R and its eigenpair part (from the times of the progress reports of
their stages), the peak RSS of the process, the speed-up over the first thread count, and whether
G_R, G_rr, G_pr and G_qr are bit for bit those of the first thread count.
"""

from __future__ import annotations

import os

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

import argparse  # noqa: E402
import hashlib  # noqa: E402
import json  # noqa: E402
import resource  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

import graphs  # noqa: E402
import numpy as np  # noqa: E402


def measure(directory: str, threads: int, chosen: int) -> dict:
    import quavel

    quavel.set_num_threads(threads)
    g = quavel.Graph(graphs.load_arrays(Path(directory)))
    started = time.perf_counter()
    g.rank()
    ranking = time.perf_counter() - started
    top = [int(i) for i in np.argsort(-g.PageRank, kind="stable")[:chosen]]
    stages: dict[str, list[float]] = {}

    def progress(stage, step, total, change):
        now = time.perf_counter()
        stages.setdefault(stage, [now, now])[1] = now

    started = time.perf_counter()
    r = g.reduced_google_matrix(top, method="sparse", progress=progress)
    reduction = time.perf_counter() - started
    # A stage lasts from before its first report to its last: the gap to the next stage's first
    # report holds its first step, so each stage is timed from the previous stage's last report.
    marks = sorted(stages.items(), key=lambda item: item[1][0])
    series = eigenpair = 0.0
    previous = started
    for stage, (_, last) in marks:
        if "series for G_R" in stage:
            series += last - previous
        else:
            eigenpair += last - previous
        previous = last
    digest = hashlib.sha256()
    for part in (r.G_R, r.G_rr, r.G_pr, r.G_qr):
        digest.update(np.ascontiguousarray(part).tobytes())
    return {
        "ranking": ranking,
        "reduction": reduction,
        "series": series,
        "eigenpair": eigenpair,
        "peak": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024,
        "digest": digest.hexdigest(),
    }


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--nodes", type=float, nargs="*", default=[1e6], help="power-law graph sizes")
    p.add_argument("--threads", type=int, nargs="*", default=[1, 2, 4, 8])
    p.add_argument("--chosen", type=int, default=20, help="nodes reduced: the top ones by PageRank")
    p.add_argument("--smoke", action="store_true", help="a 10^4-node graph, 1 and 2 threads")
    p.add_argument("--measure", nargs=3, metavar=("DIR", "THREADS", "CHOSEN"), help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.measure:
        print(json.dumps(measure(args.measure[0], int(args.measure[1]), int(args.measure[2]))))
        return 0
    sizes, counts = ([1e4], [1, 2]) if args.smoke else (args.nodes, args.threads)
    columns = ["nodes", "threads", "ranking", "reduction", "series for G_R", "eigenpair", "peak RSS"]
    print("| " + " | ".join([*columns, "speed-up", "same bits"]) + " |")
    print("|---" * (len(columns) + 2) + "|")
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            directory = graphs.save_arrays(graphs.power_law_graph(int(n)).A, Path(tmp) / f"g{int(n)}")
            first = None
            for threads in counts:
                out = subprocess.run(
                    [sys.executable, __file__, "--measure", str(directory), str(threads), str(args.chosen)],
                    check=True,
                    capture_output=True,
                    text=True,
                    cwd=Path(__file__).parent,
                ).stdout
                m = json.loads(out.splitlines()[-1])
                first = first or m
                print(
                    f"| {int(n):.0e} | {threads} | {m['ranking']:.2f} s | {m['reduction']:.1f} s "
                    f"| {m['series']:.1f} s | {m['eigenpair']:.1f} s | {m['peak'] / 2**30:.2f} GiB "
                    f"| {first['reduction'] / m['reduction']:.2f} | {m['digest'] == first['digest']} |",
                    flush=True,
                )
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""quavel's dense work against the caller's BLAS thread count: the demo's spectrum (the 200
eigenvalues of S of largest modulus of the shipped Debian network) and a dense reduction
(N = 3000, 30 chosen nodes, its LU solve in blocks), each in a fresh interpreter with
OPENBLAS_NUM_THREADS unset and set to each count asked for.

    python3 benchmarks/blas_threads.py                     # unset, 1 and 4, three runs each
    python3 benchmarks/blas_threads.py --threads 1,2,4,15 --repeats 5
    python3 benchmarks/blas_threads.py --load 14           # beside 14 busy processes

--load starts that many busy processes first, as a test run's workers or a batch job are:
there a threaded BLAS waits for its threads. Prints, per task and setting, the median and range
of the times, whether the result has the same bits as with one thread, and whether the
caller's thread count was the same after each call. quavel's calls run on one BLAS thread, so
every row should read alike.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

import graphs

CHILD = textwrap.dedent(
    """
    import ctypes, hashlib, json, sys, time
    import numpy as np
    import scipy.linalg.cython_blas as cython_blas
    sys.path.insert(0, {benchmarks!r})
    import graphs
    import quavel

    task, repeats, edges = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    blas = ctypes.CDLL(cython_blas.__file__)
    count = getattr(blas, "scipy_openblas_get_num_threads", None) or getattr(blas, "openblas_get_num_threads")
    if task == "spectrum":
        g = quavel.from_edgelist(edges)
        call = lambda: g.stoch_eigenvalues(k=200)
    else:
        g = quavel.Graph(graphs.power_law_graph(3000, seed=4).A)
        call = lambda: g.reduced_google_matrix(range(0, 3000, 100), method="dense").G_R
    times, digests, kept = [], set(), True
    for _ in range(repeats):
        before = count()
        started = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - started)
        kept = kept and count() == before
        digests.add(hashlib.sha256(np.ascontiguousarray(result).tobytes()).hexdigest())
    print(json.dumps({{"times": times, "digests": sorted(digests), "count": before, "kept": kept}}))
    """
)


def run(task: str, threads: str | None, repeats: int, edges: Path) -> dict:
    env = os.environ.copy()
    env.pop("OPENBLAS_NUM_THREADS", None)
    if threads is not None:
        env["OPENBLAS_NUM_THREADS"] = threads
    code = CHILD.format(benchmarks=str(Path(__file__).resolve().parent))
    done = subprocess.run(
        [sys.executable, "-c", code, task, str(repeats), str(edges)],
        capture_output=True,
        text=True,
        env=env,
        check=False,
    )
    if done.returncode != 0:
        raise SystemExit(f"{task} with OPENBLAS_NUM_THREADS={threads}: {done.stderr}")
    return json.loads(done.stdout)


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--threads", default="1,4", help="counts to set besides unset (default: 1,4)")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--load", type=int, default=0, help="busy processes to run beside (default: 0)")
    parser.add_argument("--tasks", default="spectrum,reduction")
    args = parser.parse_args()
    settings: list[str | None] = [None, *args.threads.split(",")]
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(args.load)]
    try:
        with tempfile.TemporaryDirectory() as tmp:
            _, edges = graphs.real_network(Path(tmp))
            print(f"{os.cpu_count()} cores, {args.load} busy processes beside, {args.repeats} runs each")
            print(
                f"{'task':<10} {'OPENBLAS_NUM_THREADS':<21} {'median s':>9} {'range s':>15}  same bits  kept"
            )
            for task in args.tasks.split(","):
                results = {threads: run(task, threads, args.repeats, edges) for threads in settings}
                reference = results.get("1", {}).get("digests")
                for threads, r in results.items():
                    same = "?" if reference is None else ("yes" if r["digests"] == reference else "NO")
                    label = "unset" if threads is None else threads
                    spread = f"{min(r['times']):.3f}-{max(r['times']):.3f}"
                    print(
                        f"{task:<10} {label:<21} {statistics.median(r['times']):>9.3f} {spread:>15}  "
                        f"{same:<9}  {'yes' if r['kept'] else 'NO'} ({r['count']})",
                        flush=True,
                    )
    finally:
        for process in busy:
            process.kill()
            process.wait()


if __name__ == "__main__":
    main()

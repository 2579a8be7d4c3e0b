"""What the progress argument costs a PageRank: the same fixed number of steps without it, with
progress=None, with a callable and with a tqdm bar, in turns.

    python3 benchmarks/progress_overhead.py                      # 10^6 nodes, 60 steps, 7 rounds
    python3 benchmarks/progress_overhead.py --nodes 1e5 --steps 600 --rounds 11
    python3 benchmarks/progress_overhead.py --settings plain     # a module built without progress

Each round runs every setting once, on the same graph, in an order that turns with the round, so
that a machine's drift falls on all of them alike. Prints, per setting, the median and the range of
the times, the median's ratio to the median without the argument, how many reports reached Python
(callable) and whether the ranking has the same bits as without the argument. The bar writes to
standard error, which the script sends nowhere.
"""

from __future__ import annotations

import os

# One BLAS thread, as in run.py; a PageRank does not call the BLAS, the graph's build does.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

import argparse  # noqa: E402
import contextlib  # noqa: E402
import statistics  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

import graphs  # noqa: E402
import numpy as np  # noqa: E402

import quavel  # noqa: E402

SETTINGS = ("plain", "none", "callable", "bar")


class Count:
    """A callable that counts the reports it gets."""

    def __init__(self) -> None:
        self.reports = 0

    def __call__(self, **report: object) -> None:
        self.reports += 1


def run(g: quavel.Graph, setting: str, steps: int, counter: Count) -> float:
    started = time.perf_counter()
    if setting == "plain":
        g.rank(tolerance=0, max_iter=steps)
    elif setting == "none":
        g.rank(tolerance=0, max_iter=steps, progress=None)
    elif setting == "callable":
        g.rank(tolerance=0, max_iter=steps, progress=counter)
    else:
        with open(os.devnull, "w") as sink, contextlib.redirect_stderr(sink):
            g.rank(tolerance=0, max_iter=steps, progress=True)
    return time.perf_counter() - started


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--nodes", type=float, default=1e6, help="nodes of the power-law graph (10 links each)")
    p.add_argument("--steps", type=int, default=60, help="power-iteration steps per call")
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--settings", default=",".join(SETTINGS), help=f"a subset of {','.join(SETTINGS)}")
    args = p.parse_args()
    settings = [s for s in args.settings.split(",") if s]
    if "bar" in settings:
        try:
            import tqdm  # noqa: F401
        except ImportError:
            print("tqdm is not installed: the bar is left out", file=sys.stderr)
            settings.remove("bar")
    net = graphs.power_law_graph(int(args.nodes))
    g = quavel.Graph(net.A)
    print(f"power-law graph: {net.n} nodes, {net.links} links; {args.steps} steps per call", flush=True)
    g.rank(tolerance=0, max_iter=2)  # the ranking cache is built once, before the timing
    counter = Count()
    times: dict[str, list[float]] = {s: [] for s in settings}
    bits: dict[str, bytes] = {}
    for r in range(args.rounds):
        for setting in settings[r % len(settings) :] + settings[: r % len(settings)]:
            times[setting].append(run(g, setting, args.steps, counter))
            bits[setting] = np.ascontiguousarray(g.PageRank).tobytes()
    reference = settings[0]
    base = statistics.median(times[reference])
    print(f"{'setting':<10} {'median s':>9} {'range s':>15} {'ratio':>7}  same bits")
    for setting in settings:
        median = statistics.median(times[setting])
        spread = f"{min(times[setting]):.3f}-{max(times[setting]):.3f}"
        same = "yes" if bits[setting] == bits[reference] else "NO"
        print(f"{setting:<10} {median:>9.3f} {spread:>15} {median / base:>7.3f}  {same}", flush=True)
    if "callable" in settings:
        print(f"callable: {counter.reports / args.rounds:.1f} reports per call of {args.steps} steps")


if __name__ == "__main__":
    main()

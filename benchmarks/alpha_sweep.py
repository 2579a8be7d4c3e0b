"""PageRank as alpha -> 1: the power iteration against method="gmres", to tolerance 1e-10 (the
L1 change of a power step), on the shipped Debian network and a power-law graph.

    python3 benchmarks/alpha_sweep.py                    # Debian and 10^6 nodes, 3 rounds
    python3 benchmarks/alpha_sweep.py --nodes 0 --rounds 5
    python3 benchmarks/alpha_sweep.py --smoke            # tiny, for CI

Prints, per graph and alpha, the best time and the steps of each method, their ratio, and the L1
distance between the two rankings (both stop on the same rule, so it is of the order of
tolerance / (1 - alpha)).
"""

from __future__ import annotations

import os

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

import argparse  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402
from pathlib import Path  # noqa: E402

import graphs  # noqa: E402
import numpy as np  # noqa: E402

import quavel  # noqa: E402

ALPHAS = (0.85, 0.99, 0.999)


def timed(A, alpha: float, method: str, rounds: int) -> tuple[float, int, np.ndarray]:
    g = quavel.Graph(A)
    g.alpha = alpha
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", quavel.ConvergenceWarning)
        g.rank(max_iter=1, method=method)  # the ranking cache, built once
        best = float("inf")
        for _ in range(rounds):
            started = time.perf_counter()
            g.rank(tolerance=1e-10, max_iter=1_000_000, method=method)
            best = min(best, time.perf_counter() - started)
    return best, g.iterations["Page"], g.PageRank.copy()


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--nodes", type=float, default=1e6, help="power-law graph size; 0 for none")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--smoke", action="store_true")
    args = p.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        networks = [graphs.real_network(Path(tmp))[0]]
    nodes = 2000 if args.smoke else int(args.nodes)
    if nodes:
        networks.append(graphs.power_law_graph(nodes))
    rounds = 1 if args.smoke else args.rounds
    print("| graph | alpha | power: time, steps | gmres: time, products | gmres / power | L1 between |")
    print("|---|---|---|---|---|---|")
    for net in networks:
        for alpha in ALPHAS:
            power = timed(net.A, alpha, "power", rounds)
            gmres = timed(net.A, alpha, "gmres", rounds)
            between = np.abs(power[2] - gmres[2]).sum()
            cells = [
                net.name,
                str(alpha),
                f"{power[0] * 1e3:.1f} ms, {power[1]}",
                f"{gmres[0] * 1e3:.1f} ms, {gmres[1]}",
                f"{gmres[0] / power[0]:.3f}",
                f"{between:.1e}",
            ]
            print("| " + " | ".join(cells) + " |", flush=True)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())

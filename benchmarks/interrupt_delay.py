"""How long each long call takes to stop after Ctrl-C: SIGINT to KeyboardInterrupt.

    python3 benchmarks/interrupt_delay.py                 # every call, 4 signals each
    python3 benchmarks/interrupt_delay.py --calls rank,A  # some of them
    python3 benchmarks/interrupt_delay.py --trials 8

Each trial starts a fresh interpreter that builds its input, says it is ready, and
enters the call; the signal comes a random 0.2 to 1.5 s later (later for the dense
calls, so that it falls inside their factorisations). The delay is measured
from the signal to the moment the child caught KeyboardInterrupt (same clock). A call that
finished before the signal counts as such, not as a delay. Prints one line per call:
the worst and the median delay, and how many trials were interrupted.
"""

from __future__ import annotations

import argparse
import gzip
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

import graphs
import read_edges

PRELUDE = textwrap.dedent(
    """
    import os, sys
    import numpy as np
    import scipy.sparse as sp
    sys.path.insert(0, {benchmarks!r})
    import graphs
    import quavel

    def big():
        return quavel.Graph(graphs.load_arrays(graphs.Path({arrays!r})))

    def dense_graph(n, links=5, seed=0):
        rng = np.random.default_rng(seed)
        k = links * n
        rows, cols = rng.integers(0, n, k), rng.integers(0, n, k)
        return quavel.Graph(sp.csc_matrix((np.ones(k), (rows, cols)), shape=(n, n)))

    three = quavel.Graph(sp.csc_matrix(np.array([[0.0, 0, 0], [2, 0, 0], [2, 1, 0]])))

    def ignore(**report):
        pass  # a progress callable

    def one_link(n):
        # Every other column of S is uniform: the reduction's power iterations settle at
        # once, and its LU factorisation takes nearly all the time.
        return quavel.Graph(sp.csc_matrix(([1.0], ([1], [0])), shape=(n, n)))
    """
)

# name: (setup, call[, (earliest, latest) signal in seconds after the child is ready]).
# The setup runs before the child says it is ready.
CALLS = {
    "rank-3-nodes": ("g = three", "g.rank(tolerance=0, max_iter=2**32 - 1)"),
    "rank": ("g = big()", "g.rank(tolerance=0, max_iter=10**6)"),
    "compute_PCB": ("g = big()", "g.compute_PCB(tolerance=0, max_iter=10**6)"),
    # A progress callable runs Python at each report: up to ten a second.
    "compute_PCB-progress": ("g = big()", "g.compute_PCB(tolerance=0, max_iter=10**6, progress=ignore)"),
    "linear_perturbation": ("g = big()", "g.linear_perturbation('Page', 1, 0, tolerance=0, max_iter=10**6)"),
    "K": ("g = big()", "g.K()"),
    "Graph(csc)": ("m = graphs.load_arrays(graphs.Path({arrays!r}))", "quavel.Graph(m)", (0.05, 3.0)),
    "from_numpy": ("a = np.broadcast_to(0.0, (10**5, 10**5))", "quavel.from_numpy(a)"),
    "from_edgelist": ("", "quavel.from_edgelist({edges!r})"),
    "from_edgelist-fifo": ("os.mkfifo('fifo')", "quavel.from_edgelist('fifo')"),
    # A SNAP file of 10 links per node: read on the workers, then the graph built.
    "read_edges": ("", "quavel.read_edges({snap!r})", (0.05, 1.5)),
    "read_edges-gz": ("", "quavel.read_edges({snap!r} + '.gz')", (0.05, 3.0)),
    # Ids read as names: numbered on the calling thread.
    "read_edges-names": ("", "quavel.read_edges({snap!r} + '.names')", (0.05, 3.0)),
    "A": ("g = dense_graph(15000)", "g.A"),
    "google_matrix": ("g = dense_graph(15000)", "g.google_matrix()"),
    "reduced_google_matrix": ("g = dense_graph(10000)", "g.reduced_google_matrix(list(range(20)))"),
    # The signal comes while G and its blocks are formed, copied and transposed.
    "reduced_google_matrix-blocks": (
        "g = one_link(10000)",
        "g.reduced_google_matrix([0, 1, 2], method='dense')",
        (0.5, 15.0),
    ),
    # The signal comes during the LU factorisation, after G and its blocks are formed.
    "reduced_google_matrix-lu": (
        "g = one_link(10000)",
        "g.reduced_google_matrix([0, 1, 2], method='dense')",
        (8.0, 40.0),
    ),
    # The series' block products, then the cache's build and single-vector products.
    "reduced_google_matrix-sparse": (
        "g = big()",
        "g.reduced_google_matrix(list(range(20)), method='sparse')",
        (0.2, 60.0),
    ),
    "stoch_eigenvalues": ("g = dense_graph(2000)", "g.stoch_eigenvalues()", (0.2, 6.0)),
    "google_eigenvectors": ("g = dense_graph(2000)", "g.google_eigenvectors()", (0.2, 12.0)),
    # The signal comes while the compressed operator is set up, then in the Krylov loop.
    "stoch_eigenvalues-k": ("g = big()", "g.stoch_eigenvalues(k=50)", (0.05, 3.0)),
    "stoch_eigenvalues-k-progress": ("g = big()", "g.stoch_eigenvalues(k=50, progress=ignore)", (0.05, 3.0)),
    "rank-gmres": ("g = big(); g.alpha = 0.9999", "g.rank(tolerance=0, max_iter=10**6, method='gmres')"),
    "linear_response": (
        "g = big()",
        "g.linear_response('Page', [(1, 0), (2, 0)], tolerance=0, max_iter=10**6)",
    ),
    # The ranking's cache is built, then the Krylov loops on S and on S^T.
    "eigs": ("g = big()", "g.eigs(50, left=True)", (0.05, 3.0)),
    # The strong components, then the core's copy of its links, then the Krylov loop.
    "subspace_eigenvalues": ("g = big()", "g.subspace_eigenvalues(k=50)", (0.05, 3.0)),
}
DEFAULT_WAIT = (0.2, 1.5)

CHILD = textwrap.dedent(
    """
    import time
    {setup}
    print("ready", flush=True)
    try:
        {call}
    except KeyboardInterrupt:
        print("interrupted", time.time(), flush=True)
    else:
        print("finished", flush=True)
    """
)


def trial(code: str, cwd: Path, wait: float) -> float | None:
    """Seconds from SIGINT to exit, or None when the call finished first."""
    child = subprocess.Popen([sys.executable, "-c", code], cwd=cwd, stdout=subprocess.PIPE, text=True)
    assert child.stdout is not None
    if child.stdout.readline().strip() != "ready":
        child.wait()
        raise RuntimeError("the child failed before its call")
    time.sleep(wait)
    sent = time.time()
    child.send_signal(signal.SIGINT)
    outcome = child.stdout.read().split()
    child.wait()
    if outcome == ["finished"]:
        return None
    if len(outcome) != 2 or outcome[0] != "interrupted":
        raise RuntimeError(f"the child ended with {outcome!r}, exit {child.returncode}")
    return float(outcome[1]) - sent


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--calls", default=",".join(CALLS), help=f"comma-separated subset of {','.join(CALLS)}")
    p.add_argument("--trials", type=int, default=4)
    p.add_argument("--nodes", type=float, default=1e6, help="nodes of the power-law graph (10 links each)")
    args = p.parse_args()
    rng = random.Random(0)
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        network = graphs.power_law_graph(int(args.nodes))
        arrays = graphs.save_arrays(network.A, work / "arrays")
        edges = graphs.write_edgelist(network.A, work / "graph.edges")
        snap = work / "graph.txt"
        if any(name.startswith("read_edges") for name in args.calls.split(",")):
            read_edges.write_file(snap, network.links)
            with open(snap, "rb") as plain, gzip.open(f"{snap}.gz", "wb", compresslevel=1) as packed:
                shutil.copyfileobj(plain, packed)
            Path(f"{snap}.names").write_bytes(snap.read_bytes().replace(b"\t", b"\tn"))
        fields = {
            "snap": str(snap),
            "benchmarks": str(Path(__file__).resolve().parent),
            "arrays": str(arrays),
            "edges": str(edges),
        }
        print(f"power-law graph: {network.n} nodes, {network.links} links", file=sys.stderr)
        for name in args.calls.split(","):
            setup, call = (part.format(**fields) for part in CALLS[name][:2])
            wait = CALLS[name][2] if len(CALLS[name]) > 2 else DEFAULT_WAIT
            code = PRELUDE.format(**fields) + CHILD.format(setup=setup, call=call)
            delays = []
            for _ in range(args.trials):
                if os.path.exists(work / "fifo"):
                    os.unlink(work / "fifo")
                delay = trial(code, work, rng.uniform(*wait))
                if delay is not None:
                    delays.append(delay)
            if delays:
                print(
                    f"{name:28s} worst {max(delays) * 1000:8.1f} ms"
                    f"  median {statistics.median(delays) * 1000:8.1f} ms"
                    f"  ({len(delays)}/{args.trials} interrupted)"
                )
            else:
                print(f"{name:28s} finished before every signal")


if __name__ == "__main__":
    main()

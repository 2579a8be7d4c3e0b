"""Peak memory and time of Graph.eigs beyond the graph, against the bound its docstring states,
and the time of one eigs run against the two runs of stoch_eigenvalues(k) and
stoch_eigenvectors(k).

    python3 benchmarks/eigs_memory.py                    # 10^6 power-law nodes, k = 50
    python3 benchmarks/eigs_memory.py --nodes 2e5 --k 20 --max-restarts 3
    python3 benchmarks/eigs_memory.py --debian --k 200   # the shipped network, and the two runs

The power-law graphs' closed groups keep the leading values from converging in 500 restarts
(for the older calls too); the basis is full from the first restart on, so a few restarts
measure the peak.

Each measurement runs in a fresh interpreter that builds the graph and the ranking's cache
(one rank() call), resets the kernel's high-water mark and makes one call: the peak less the
resident size before it is what the call took. Prints one line per call.
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

import graphs

CHILD = textwrap.dedent(
    """
    import ctypes, gc, json, sys, time, warnings
    sys.path.insert(0, {benchmarks!r})
    import graphs, quavel

    def status(field):
        with open("/proc/self/status") as f:
            return next(int(l.split()[1]) * 1024 for l in f if l.startswith(field + ":"))

    g = {build}
    g.rank(max_iter=1)  # builds the cache the products run on, kept by the graph
    gc.collect()
    ctypes.CDLL(None).malloc_trim(0)
    before = status("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    warnings.simplefilter("ignore")
    start = time.perf_counter()
    r = {call}
    seconds = time.perf_counter() - start
    extra = {{"restarts": r.restarts, "products": r.products}} if hasattr(r, "restarts") else {{}}
    print(json.dumps({{"N": g.N, "links": int(g.to_scipy().nnz), "peak": status("VmHWM") - before,
                      "seconds": seconds, **extra}}))
    """
)

# name: (call, the docstring's bound in bytes, as a function of N, k and ncv)
CALLS = {
    "eigs(k, vectors=False)": (
        "g.eigs({k}, vectors=False, max_restarts={restarts})",
        lambda n, k, ncv: 8 * n * (ncv + 50) + 32768 * (ncv + k),
    ),
    "eigs(k)": (
        "g.eigs({k}, max_restarts={restarts})",
        lambda n, k, ncv: 8 * n * (ncv + 2 * k + 20) + 32768 * (ncv + k),
    ),
    "eigs(k, left=True)": (
        "g.eigs({k}, left=True, max_restarts={restarts})",
        lambda n, k, ncv: 8 * n * (ncv + 4 * k + 30) + 32768 * (ncv + k),
    ),
}
# Timed against one eigs run on the shipped network.
OLDER = {
    "stoch_eigenvalues(k=k)": ("g.stoch_eigenvalues(k={k})", None),
    "stoch_eigenvectors(k=k)": ("g.stoch_eigenvectors(k={k})", None),
}


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--nodes", type=float, default=1e6)
    p.add_argument("--k", type=int, default=50)
    p.add_argument("--max-restarts", type=int, default=500)
    p.add_argument("--debian", action="store_true", help="the shipped network instead of a power-law graph")
    args = p.parse_args()
    benchmarks = str(Path(__file__).resolve().parent)
    with tempfile.TemporaryDirectory() as tmp:
        if args.debian:
            _, path = graphs.real_network(Path(tmp))
            build = f"quavel.from_edgelist({str(path)!r})"
        else:
            arrays = graphs.save_arrays(graphs.power_law_graph(int(args.nodes)).A, Path(tmp) / "arrays")
            build = f"quavel.Graph(graphs.load_arrays(graphs.Path({str(arrays)!r})))"
        calls = {**CALLS, **OLDER} if args.debian else CALLS
        for name, (call, bound) in calls.items():
            code = CHILD.format(
                benchmarks=benchmarks, build=build, call=call.format(k=args.k, restarts=args.max_restarts)
            )
            out = json.loads(
                subprocess.run(
                    [sys.executable, "-c", code], check=True, capture_output=True, text=True
                ).stdout
            )
            line = (
                f"{name:26s} N {out['N']:>9d}  {out['seconds']:7.2f} s  peak {out['peak'] / 2**20:9.1f} MiB"
            )
            if bound is not None:
                stated = bound(out["N"], args.k, 2 * args.k + 20)
                line += f"  bound {stated / 2**20:9.1f} MiB"
                line += f"  restarts {out['restarts']}  products {out['products']}"
            print(line, flush=True)


if __name__ == "__main__":
    main()

"""quavel against SciPy, NumPy, igraph, NetworkX and scikit-network: one table of times, ratios and targets.

    python3 benchmarks/run.py                      # synthetic 1e5, 1e6, 1e7 plus the shipped real network
    python3 benchmarks/run.py --sizes 1e5,1e6      # choose the synthetic sizes (nodes)
    python3 benchmarks/run.py --tasks rank,pcb     # only some tasks
    python3 benchmarks/run.py --smoke              # every task on tiny inputs, for CI

Progress goes to standard error, the table to standard output. The exit status is 1 when
quavel's results disagree with a peer's (never for a missed speed target).
"""

from __future__ import annotations

import os

# Every library must run on one thread, and they read these only when first imported.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

import argparse  # noqa: E402
import platform  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
from importlib import metadata  # noqa: E402
from pathlib import Path  # noqa: E402

import graphs  # noqa: E402
import tasks  # noqa: E402
from table import LEGEND, Row, render  # noqa: E402

TASKS = (
    "construct",
    "rank",
    "personal",
    "pcb",
    "order",
    "edgelist",
    "from_numpy",
    "reduced",
    "sparse_reduction",
    "eigen",
    "from_edges",
    "leading",
)


def parse_args() -> argparse.Namespace:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--sizes", default="1e5,1e6,1e7", help="synthetic graph sizes in nodes, comma-separated")
    p.add_argument("--tasks", default=",".join(TASKS), help=f"comma-separated subset of {','.join(TASKS)}")
    p.add_argument("--smoke", action="store_true", help="every task on tiny inputs (well under a minute)")
    p.add_argument("--no-real", action="store_true", help="leave out the shipped Debian network")
    p.add_argument("--edgelist-lines", default="1e7", help="lines of the generated edge-list file")
    args = p.parse_args()
    args.tasks = {t.strip() for t in args.tasks.split(",") if t.strip()}
    unknown = args.tasks - set(TASKS)
    if unknown:
        p.error(f"unknown task(s) {', '.join(sorted(unknown))}; choose from {', '.join(TASKS)}")
    return args


def size_label(n: int) -> str:
    exponent = len(str(n)) - 1
    return f"1e{exponent}" if n == 10**exponent else str(n)


def versions() -> str:
    names = ("quavel", "numpy", "scipy", "igraph", "networkx", "scikit-network")
    found = []
    for name in names:
        try:
            found.append(f"{name} {metadata.version(name)}")
        except metadata.PackageNotFoundError:
            found.append(f"{name} missing")
    import quavel

    built = time.strftime("%Y-%m-%d %H:%M", time.localtime(Path(quavel.__file__).stat().st_mtime))
    return f"Python {platform.python_version()}; " + ", ".join(found) + f" (quavel module built {built})"


def describe(net: graphs.Network, label: str) -> str:
    no_out, no_in = net.dangling_counts()
    return (
        f"{label}: {net.n} nodes, {net.links} links ({net.links / net.n:.1f} per node), "
        f"{no_out} without out-links, {no_in} without in-links"
    )


def network_rows(
    net: graphs.Network,
    label: str,
    settings: tasks.Settings,
    wanted: set[str],
    edgelist: Path | None,
    real: bool,
) -> list[Row]:
    files = None
    if edgelist is not None:
        tasks.log(f"{label}: writing the edge-list and Matrix Market files")
        if not edgelist.exists():
            graphs.write_edgelist(net.A, edgelist)
        files = (edgelist, graphs.write_matrix_market(net.A, settings.tmp / f"{net.name}.mtx"))
    rows = tasks.NetworkBench(net, settings, label, real=real).run(wanted, files)
    if files is not None:
        for f in files:
            f.unlink()
    return rows


def sparse_reduction_rows(args: argparse.Namespace, settings: tasks.Settings, notes: list[str]) -> list[Row]:
    """10, 20 and 100 nodes of the shipped network and of a 10^6-node power-law graph (smoke: 2000)."""
    rows: list[Row] = []
    n = 2000 if args.smoke else 10**6
    net = graphs.power_law_graph(n)
    rows += tasks.sparse_reduction(net, size_label(n), [10, 20] if args.smoke else [10, 20, 100], settings)
    del net
    if not args.no_real and not args.smoke:
        net, _ = graphs.real_network(settings.tmp)
        rows += tasks.sparse_reduction(net, "debian", [10, 20, 100], settings)
    return rows


def main() -> int:
    args = parse_args()
    started = time.perf_counter()
    header = versions()  # before the runs: a rebuild during them must not relabel the results
    if args.smoke:
        sizes, edgelist_n, numpy_n, reduced_sizes, eigen_sizes = [2000], 2000, 300, [60, 120], [60, 120]
    else:
        sizes = [int(float(s)) for s in args.sizes.split(",") if s.strip()]
        edgelist_n = int(float(args.edgelist_lines)) // 10
        numpy_n, reduced_sizes, eigen_sizes = 5000, [500, 1000, 2000], [1000, 2000]
    edges_n = 2000 if args.smoke else 10**6  # about 10 links per node
    wanted = args.tasks
    rows: list[Row] = []
    notes: list[str] = []

    with tempfile.TemporaryDirectory(prefix="quavel-bench-") as tmp_name:
        settings = tasks.Settings(tmp=Path(tmp_name), smoke=args.smoke)
        if args.smoke:
            settings.networkx_max_nodes = 5000
        sparse_tasks = wanted & {"construct", "rank", "personal", "pcb", "order"}
        synthetic = sizes if sparse_tasks else []
        if "edgelist" in wanted and edgelist_n not in synthetic:
            synthetic = sorted([*synthetic, edgelist_n])
        for n in synthetic:
            label = size_label(n)
            tasks.log(f"{label}: generating the graph")
            net = graphs.power_law_graph(n)
            notes.append(describe(net, label))
            own = sparse_tasks if n in sizes else set()
            if "edgelist" in wanted and n == edgelist_n:
                own = own | {"edgelist"}
            path = settings.tmp / f"{net.name}.edges" if "edgelist" in own else None
            rows += network_rows(net, label, settings, own, path, real=False)
            del net

        if not args.no_real and (sparse_tasks or "edgelist" in wanted):
            tasks.log("debian: loading the real network")
            net, path = graphs.real_network(settings.tmp)
            notes.append(describe(net, "debian (real network)"))
            rows += network_rows(
                net, "debian", settings, wanted, path if "edgelist" in wanted else None, real=True
            )
            del net

        if "from_numpy" in wanted:
            rows += tasks.from_numpy(numpy_n, 0.01, settings)
        if "reduced" in wanted:
            for n in reduced_sizes:
                rows += tasks.reduced(n, 20, settings)
        if "sparse_reduction" in wanted:
            rows += sparse_reduction_rows(args, settings, notes)
        if "eigen" in wanted:
            for n in eigen_sizes:
                rows += tasks.spectra(n, settings)
        if "from_edges" in wanted:
            rows += tasks.from_edges(edges_n, settings)
        if "leading" in wanted:
            if args.smoke or args.no_real:
                rows += tasks.leading_spectra(graphs.power_law_graph(2000).A, "2e3", [5, 20], settings)
            else:
                net, _ = graphs.real_network(settings.tmp)
                rows += tasks.leading_spectra(net.A, "debian", [50, 200], settings)
                del net

    print(header)
    print("Single-threaded (OMP/OPENBLAS/MKL_NUM_THREADS=1). Graphs:")
    for note in notes:
        print("  " + note)
    print()
    print(render(rows))
    print()
    print(LEGEND)
    elapsed = time.perf_counter() - started
    print(f"\nwall time {elapsed:.1f} s")
    failed = [r for r in rows if not r.check_ok]
    for r in failed:
        print(f"DISAGREEMENT: {r.task} at {r.size}: {r.check}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

"""read_edges against the other ways of turning a SNAP file into a Graph.

    python3 benchmarks/read_edges.py                    # 10^5 lines: a smoke run, for CI
    python3 benchmarks/read_edges.py --lines 1e7        # the figures of benchmarks/results/
    python3 benchmarks/read_edges.py --lines 1e8 --cpus 8 --dir /tmp

Writes a SNAP-style file (comment lines, then "source<TAB>target" lines whose ids leave gaps, as
SNAP's do) and times, each in a fresh process on the same CPUs: read_edges; pyarrow.csv.read_csv
then from_edges; pandas.read_csv (C engine, and its pyarrow engine) then from_edges; NumPy's
fromstring on the text without its comments, then from_edges; and, up to 10^7 lines, np.loadtxt,
the old recipe; and from_edges alone on node numbers already in memory, the construction of the
graph that every route ends in. Every route but those marked "relabel=False" builds the same graph
as read_edges (checked); relabel=False keeps the ids as node numbers, with a node for every gap. The file is
deleted afterwards unless --keep. Progress goes to standard error, the table to standard output.
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import resource
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

HEADER = "# Directed graph (each unordered pair of nodes is saved once)\n# FromNodeId\tToNodeId\n"
HEADER_LINES = 2

ROUTES = {
    "read_edges": "quavel.read_edges(path)",
    "pyarrow": "pyarrow.csv.read_csv + from_edges(relabel=True)",
    "pyarrow_ids": "pyarrow.csv.read_csv + from_edges (relabel=False)",
    "pandas": "pandas.read_csv (C engine) + from_edges(relabel=True)",
    "pandas_pyarrow": "pandas.read_csv (pyarrow engine) + from_edges(relabel=True)",
    "fromstring": "np.fromstring on the text without comments + from_edges(relabel=True)",
    "loadtxt": "np.loadtxt + from_edges (relabel=False), the old recipe",
    "build": "from_edges(num_nodes=N) alone, on int32 node numbers already in memory",
}
SAME_GRAPH = {"read_edges", "pyarrow", "pandas", "pandas_pyarrow", "fromstring", "build"}


def log(message: str) -> None:
    print(message, file=sys.stderr, flush=True)


def write_file(path: Path, lines: int, seed: int = 7) -> None:
    """Power-law-ish out-degrees over lines / 10 nodes whose ids skip about one in ten numbers."""
    import numpy as np
    import pyarrow as pa
    import pyarrow.csv as pacsv

    rng = np.random.default_rng(seed)
    n = max(lines // 10, 10)
    ids = np.sort(rng.choice(n + n // 9, size=n, replace=False)).astype(np.int64)
    with open(path, "w") as f:
        f.write(HEADER)
    block = 10**7
    with open(path, "ab") as f:
        for start in range(0, lines, block):
            m = min(block, lines - start)
            source = ids[np.minimum((rng.pareto(1.5, m) * n / 50).astype(np.int64), n - 1)]
            target = ids[rng.integers(0, n, m)]
            table = pa.table({"s": source, "t": target})
            options = pacsv.WriteOptions(include_header=False, delimiter="\t")
            pacsv.write_csv(table, f, write_options=options)


def fingerprint(g) -> dict:
    a = g.to_scipy()
    return {
        "N": g.N,
        "nnz": int(a.nnz),
        "crc": zlib.crc32(a.indices.tobytes(), zlib.crc32(a.indptr.tobytes(), zlib.crc32(a.data.tobytes()))),
    }


def run_route(route: str, path: Path, cpus: int) -> dict:
    """One route in this process; its time, the graph's fingerprint and the peak memory."""
    import numpy as np

    import quavel

    # Imported before the clock starts.
    if "pyarrow" in route or route == "build":
        import pyarrow as pa
        import pyarrow.csv as pacsv

        pa.set_cpu_count(cpus)
        pa.set_io_thread_count(cpus)
    if "pandas" in route:
        import pandas as pd

    def pyarrow_columns():
        read = pacsv.ReadOptions(skip_rows=HEADER_LINES, column_names=["s", "t"])
        table = pacsv.read_csv(path, read_options=read, parse_options=pacsv.ParseOptions(delimiter="\t"))
        return table.column("s").to_numpy(), table.column("t").to_numpy()

    def pandas_columns(engine: str):
        if engine == "pyarrow":
            df = pd.read_csv(path, sep="\t", header=None, skiprows=HEADER_LINES, engine="pyarrow")
        else:
            df = pd.read_csv(path, sep="\t", header=None, comment="#", engine="c")
        return df[0].to_numpy(), df[1].to_numpy()

    def fromstring_columns():
        text = path.read_bytes()
        body = text[text.index(b"\n", text.rindex(b"#")) + 1 :]
        pairs = np.fromstring(body, dtype=np.int64, sep=" ")  # tabs and newlines are whitespace
        return pairs[0::2], pairs[1::2]

    if route == "build":  # the graph's construction, which every route ends in
        source, target = pyarrow_columns()
        ids, codes = np.unique(np.concatenate([source, target]), return_inverse=True)
        codes = codes.astype(np.int32)
        source, target = codes[: source.size], codes[source.size :]
    start = time.perf_counter()
    if route == "build":
        g = quavel.from_edges(source, target, num_nodes=ids.size)
    elif route == "read_edges":
        g = quavel.read_edges(path)
    elif route == "pyarrow":
        g = quavel.from_edges(*pyarrow_columns(), relabel=True)
    elif route == "pyarrow_ids":
        g = quavel.from_edges(*pyarrow_columns())
    elif route == "pandas":
        g = quavel.from_edges(*pandas_columns("c"), relabel=True)
    elif route == "pandas_pyarrow":
        g = quavel.from_edges(*pandas_columns("pyarrow"), relabel=True)
    elif route == "fromstring":
        g = quavel.from_edges(*fromstring_columns(), relabel=True)
    elif route == "loadtxt":
        source, target = np.loadtxt(path, dtype=np.int64, comments="#", unpack=True)
        g = quavel.from_edges(source, target)
    else:
        raise ValueError(route)
    seconds = time.perf_counter() - start
    return {
        "seconds": seconds,
        **fingerprint(g),
        "max_rss_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024,
    }


def child(route: str, path: Path, cpus: int) -> dict:
    command = [sys.executable, __file__, "--route", route, "--file", str(path), "--cpus", str(cpus)]
    out = subprocess.run(command, check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def table(lines: int, results: dict[str, dict], cpus: int, repeat: int) -> str:
    base = results["read_edges"]["seconds"]
    rows = [
        "<!-- table -->",
        "| route | time | read_edges / route | peak memory | graph |",
        "|---|---|---|---|---|",
    ]
    for route, r in results.items():
        same = "same" if route == "read_edges" or r["same"] else "other (a node per id up to the largest)"
        seconds, memory = r["seconds"], r["max_rss_mb"]
        cells = [ROUTES[route], f"{seconds:.2f} s", f"{base / seconds:.2f}", f"{memory:.0f} MB"]
        rows.append("| " + " | ".join([*cells, same]) + " |")
    rows.append("<!-- end of table -->")
    head = (
        f"{lines:.0e} lines, {cpus} CPUs for read_edges and pyarrow, best of {repeat}; "
        f"CPython {platform.python_version()}"
    )
    return head + "\n\n" + "\n".join(rows)


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--lines", default="1e5", help="lines of the generated file")
    p.add_argument("--cpus", type=int, default=0, help="run on the first CPUs of this process only (0: all)")
    p.add_argument("--dir", default=None, help="where to write the file (default: a temporary directory)")
    p.add_argument("--keep", action="store_true", help="keep the file")
    p.add_argument("--repeat", type=int, default=1, help="runs of each route (fresh processes); the best")
    p.add_argument("--routes", default=",".join(ROUTES), help="comma-separated subset of " + ",".join(ROUTES))
    p.add_argument("--route", help=argparse.SUPPRESS)
    p.add_argument("--file", help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.route:
        print(json.dumps(run_route(args.route, Path(args.file), args.cpus)))
        return 0

    available = sorted(os.sched_getaffinity(0))
    if args.cpus:
        os.sched_setaffinity(0, available[: args.cpus])  # inherited by the children
    cpus = len(os.sched_getaffinity(0))
    lines = int(float(args.lines))
    routes = [r.strip() for r in args.routes.split(",") if r.strip()]
    if lines > 10**7 and "loadtxt" in routes:
        routes.remove("loadtxt")
    with tempfile.TemporaryDirectory(dir=args.dir) as tmp:
        path = Path(tmp) / f"snap-{lines}.txt"
        log(f"writing {lines} lines to {path}")
        write_file(path, lines)
        log(f"{path.stat().st_size / 1e6:.0f} MB")
        results: dict[str, dict] = {}
        for route in ["read_edges", *[r for r in routes if r != "read_edges"]]:
            log(f"{route} ...")
            runs = [child(route, path, cpus) for _ in range(args.repeat)]
            results[route] = min(runs, key=lambda r: r["seconds"])
            log("  " + ", ".join(f"{r['seconds']:.2f} s" for r in runs))
        if args.keep:
            kept = Path(args.dir or ".") / path.name
            path.rename(kept)
            log(f"kept {kept}")
    mine = results["read_edges"]
    disagree = []
    for route, r in results.items():
        r["same"] = all(r[k] == mine[k] for k in ("N", "nnz", "crc"))
        if route in SAME_GRAPH and not r["same"]:
            disagree.append(route)
    print(table(lines, results, cpus, args.repeat))
    if disagree:
        log(f"different graphs from {', '.join(disagree)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

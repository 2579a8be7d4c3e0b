"""PageRank beside its peers at 1 and T threads, each step set against the memory-bandwidth bound.

    python3 benchmarks/pagerank_peers.py                            # Debian network, 1e6 and 1e7 nodes
    python3 benchmarks/pagerank_peers.py --graphs debian,1e6 --threads 8
    python3 benchmarks/pagerank_peers.py --smoke                    # seconds, for CI

The same PageRank for every tool: alpha 0.85, uniform teleport and dangling spread, stop when the
L1 change of a step falls below 1e-10, from the uniform vector. Each tool runs in its own process
(for its peak RSS) on the graph's CSC arrays and builds its input untimed. Then per round, after an
untimed 2-step run that brings its input into the caches: the total to 1e-10, and runs of 2 and of
2 + --steps steps, whose difference gives the time per step without what a call costs beyond its
steps. Rounds alternate between the tools (above --resident-links, to bound the memory, only
between the thread counts, one tool at a time). quavel's total is its first ranking on a fresh
Graph, which builds its cached copy of the product structure; its second ranking on the same Graph
is shown as "quavel (2nd call)".

Peers: SciPy by hand, igraph (PRPACK), NetworKit, graphblas-algorithms, scikit-network and NetworkX;
a peer that is not installed is left out with a line saying so. Threads: igraph (OpenMP, through
threadpoolctl), NetworKit, GraphBLAS and, when the module has set_num_threads, quavel run at 1 and T,
the others at 1; threadpoolctl, where installed, holds BLAS and OpenMP to the same count. The bound
per step is the time to stream the graph once at the best DRAM read rate of bandwidth.cpp at that
thread count: 12 bytes per link + 16 per node for a plain CSR layout, 4 + 16 for 4-byte entries.
Progress goes to standard error, the tables to standard output. The exit status is 1 when a tool's
ranking disagrees with quavel's (never for speed).
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import platform
import re
import resource
import subprocess
import sys
import tempfile
import time
import warnings
from dataclasses import dataclass, field
from importlib import metadata
from pathlib import Path
from typing import Any

import numpy as np

HERE = Path(__file__).resolve().parent
ALPHA = 0.85
TOLERANCE = 1e-10
AGREEMENT = 5e-10  # L1; the stopping rule itself leaves up to alpha / (1 - alpha) * 1e-10
CONVERGED_TOLERANCE = 1e-13  # the converged reference: far inside the agreement asked for
FIRST_STEPS = 2  # the shorter of the two fixed-step runs

# name: (module whose presence it needs, distribution names for the versions, has threads)
TOOLS: dict[str, tuple[str, tuple[str, ...], bool]] = {
    "quavel": ("quavel", ("quavel",), True),
    "SciPy": ("scipy", ("scipy",), False),
    "igraph": ("igraph", ("igraph",), False),
    "NetworKit": ("networkit", ("networkit",), True),
    "graphblas": ("graphblas_algorithms", ("graphblas-algorithms", "python-graphblas"), True),
    "sknetwork": ("sknetwork", ("scikit-network",), False),
    "NetworkX": ("networkx", ("networkx",), False),
}
LIBRARIES = ("numpy", "scipy", "suitesparse-graphblas", "threadpoolctl")


def log(message: str) -> None:
    print(f"[{time.strftime('%H:%M:%S')}] {message}", file=sys.stderr, flush=True)


# ================================================================ worker: one tool in its own process


class Runner:
    """One tool's prepared input, its thread setting, its total run and its fixed-step run."""

    threaded = False
    steps: int | None = None  # of the last total run, where the tool counts them

    def set_threads(self, threads: int) -> None:
        pass

    def total(self) -> np.ndarray:
        raise NotImplementedError

    def fixed(self, steps: int) -> bool:
        """Runs exactly `steps` steps; False when the tool has no such run."""
        return False


class QuavelRunner(Runner):
    def __init__(self, A: Any):
        import quavel

        self.quavel = quavel
        self.A = A
        self.threaded = hasattr(quavel, "set_num_threads")
        self.graph = None

    def set_threads(self, threads: int) -> None:
        if self.threaded:
            self.quavel.set_num_threads(threads)

    def fresh(self) -> None:
        self.graph = None
        gc.collect()
        self.graph = self.quavel.Graph(self.A)

    def total(self) -> np.ndarray:
        self.graph.rank("Page", TOLERANCE)
        self.steps = self.graph.iterations["Page"]
        return np.array(self.graph.PageRank)

    def fixed(self, steps: int) -> bool:
        self.graph.rank("Page", 0.0, steps)
        return True

    def converged(self) -> np.ndarray:
        self.fresh()
        self.graph.rank("Page", CONVERGED_TOLERANCE, 1000)
        return np.array(self.graph.PageRank)


class ScipyRunner(Runner):
    def __init__(self, A: Any):
        import peers

        self.ranker = peers.ScipyRanker(peers.column_normalised(A))

    def total(self) -> np.ndarray:
        x, self.steps = self.ranker.rank(TOLERANCE)
        return x

    def fixed(self, steps: int) -> bool:
        self.ranker.rank(0.0, steps)
        return True


class IgraphRunner(Runner):
    """PRPACK solves the system directly on the acyclic part: no step count, no fixed-step run.
    Its loops are OpenMP's, which threadpoolctl limits."""

    def __init__(self, A: Any):
        import peers

        self.ranker = peers.IgraphRanker(A)
        self.threaded = OPENMP_LIMITS

    def total(self) -> np.ndarray:
        return self.ranker.rank()


class NetworkitRunner(Runner):
    threaded = True

    def __init__(self, A: Any):
        import networkit
        import peers

        self.networkit = networkit
        self.ranker = peers.NetworkitRanker(A)

    def set_threads(self, threads: int) -> None:
        self.networkit.setNumberOfThreads(threads)

    def total(self) -> np.ndarray:
        x = self.ranker.rank(TOLERANCE)
        self.steps = self.ranker.steps
        return x

    def fixed(self, steps: int) -> bool:
        self.ranker.rank(0.0, steps)
        return True


class GraphblasRunner(Runner):
    threaded = True

    def __init__(self, A: Any):
        import graphblas
        import peers

        self.graphblas = graphblas
        self.ranker = peers.GraphblasRanker(A)

    def set_threads(self, threads: int) -> None:
        self.graphblas.ss.config["nthreads"] = threads

    def total(self) -> np.ndarray:
        x = self.ranker.rank(TOLERANCE)
        self.steps = self.ranker.steps
        return x

    def fixed(self, steps: int) -> bool:
        self.ranker.rank(0.0, steps)
        return True


class SknetworkRunner(Runner):
    def __init__(self, A: Any):
        import peers

        self.ranker = peers.SknetworkRanker(A)

    def total(self) -> np.ndarray:
        return self.ranker.rank(TOLERANCE)

    def fixed(self, steps: int) -> bool:
        from sknetwork.linalg.ppr_solver import get_pagerank

        get_pagerank(self.ranker.operator, self.ranker.seeds, ALPHA, n_iter=steps, tol=0.0)
        return True


class NetworkxRunner(Runner):
    def __init__(self, A: Any):
        import peers

        self.ranker = peers.NetworkxRanker(A)

    def total(self) -> np.ndarray:
        return self.ranker.rank(TOLERANCE)

    def fixed(self, steps: int) -> bool:
        import networkx as nx

        try:
            nx.pagerank(self.ranker.graph, alpha=ALPHA, tol=0.0, max_iter=steps, weight="weight")
        except nx.PowerIterationFailedConvergence:
            pass
        return True


RUNNERS: dict[str, type[Runner]] = {
    "quavel": QuavelRunner,
    "SciPy": ScipyRunner,
    "igraph": IgraphRunner,
    "NetworKit": NetworkitRunner,
    "graphblas": GraphblasRunner,
    "sknetwork": SknetworkRunner,
    "NetworkX": NetworkxRunner,
}


try:
    import threadpoolctl
except ImportError:
    threadpoolctl = None
# Without threadpoolctl a worker's OpenMP loops cannot be held to 1 thread once loaded.
OPENMP_LIMITS = threadpoolctl is not None


def rss_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def timed(fn: Any) -> tuple[float, float, Any]:
    """(wall seconds, CPU seconds of the whole process, result), the collector held off."""
    gc.collect()
    gc.disable()
    try:
        cpu, wall = time.process_time(), time.perf_counter()
        result = fn()
        return time.perf_counter() - wall, time.process_time() - cpu, result
    finally:
        gc.enable()


def worker(args: argparse.Namespace) -> int:
    """Serves one tool: a line "T" on standard input runs one round at T threads and answers with
    a JSON line; end of input answers with the peak RSS."""
    if not OPENMP_LIMITS and args.worker not in ("NetworKit", "graphblas"):
        os.environ["OMP_NUM_THREADS"] = "1"
    sys.path.insert(0, str(HERE))
    import graphs

    A = graphs.load_arrays(Path(args.arrays))
    loaded = rss_bytes()
    runner = RUNNERS[args.worker](A)
    if not isinstance(runner, QuavelRunner):
        del A
    gc.collect()
    print(json.dumps({"ready": True, "threaded": runner.threaded, "loaded": loaded}), flush=True)
    saved: set[int] = set()
    for line in sys.stdin:
        threads = int(line)
        limits = threadpoolctl.threadpool_limits(limits=threads) if OPENMP_LIMITS else None
        runner.set_threads(threads)
        answer: dict[str, Any] = {"threads": threads}
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # fixed-step runs warn of not converging, by design
            # Every tool starts with its input in the caches, as quavel's Graph is when just built.
            if isinstance(runner, QuavelRunner):
                runner.fresh()
            elif not runner.fixed(FIRST_STEPS):
                runner.total()
            answer["total"], cpu, x = timed(runner.total)
            answer["cpu"] = cpu / answer["total"]
            answer["steps"] = runner.steps
            if isinstance(runner, QuavelRunner):
                answer["second"], _, _ = timed(runner.total)
            # Two runs of fixed length: their difference leaves out what a call costs beyond its steps.
            for name, steps in (("short", FIRST_STEPS), ("long", FIRST_STEPS + args.steps)):
                wall, _, has_fixed = timed(lambda steps=steps: runner.fixed(steps))
                answer[name] = wall if has_fixed else None
        if threads not in saved:
            np.save(Path(args.out) / f"{args.worker}-{threads}.npy", x)
            saved.add(threads)
        del x
        if limits is not None:
            limits.restore_original_limits()
        print(json.dumps(answer), flush=True)
    if isinstance(runner, QuavelRunner):
        np.save(Path(args.out) / "converged.npy", runner.converged())
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"peak": peak}), flush=True)
    return 0


# ================================================================ parent: graphs, schedule, tables


@dataclass
class Result:
    tool: str
    threads: int
    totals: list[float] = field(default_factory=list)
    seconds: list[float] = field(default_factory=list)  # quavel's 2nd call
    short: list[float] = field(default_factory=list)  # fixed-step runs
    long: list[float] = field(default_factory=list)
    extra_steps: int = 0  # the long run's steps beyond the short one's
    cpu: float = float("nan")
    steps: int | None = None
    peak: int | None = None
    loaded: int | None = None
    l1: float = float("nan")
    l1_converged: float = float("nan")

    @property
    def total(self) -> float:
        return min(self.totals)

    @property
    def step(self) -> float | None:
        if not self.long:
            return None
        step = (min(self.long) - min(self.short)) / self.extra_steps
        return step if step > 0 else None  # lost in the noise of a single round


class Worker:
    def __init__(self, tool: str, arrays: Path, out: Path, steps: int, threads: int):
        env = dict(os.environ)
        # OpenMP pools size themselves once; the largest count is allowed, the tools' own settings pick.
        env["OMP_NUM_THREADS"] = str(threads)
        env.setdefault("OPENBLAS_NUM_THREADS", "1")
        command = [sys.executable, str(Path(__file__).resolve()), "--worker", tool]
        command += ["--arrays", str(arrays), "--out", str(out), "--steps", str(steps)]
        self.tool = tool
        self.process = subprocess.Popen(
            command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env
        )
        hello = self.answer()
        self.threaded = hello["threaded"]
        self.loaded = hello["loaded"]

    def answer(self) -> dict[str, Any]:
        assert self.process.stdout is not None
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError(f"{self.tool}: the worker ended (exit status {self.process.wait()})")
        return json.loads(line)

    def round(self, threads: int) -> dict[str, Any]:
        assert self.process.stdin is not None
        self.process.stdin.write(f"{threads}\n")
        self.process.stdin.flush()
        return self.answer()

    def finish(self) -> int:
        assert self.process.stdin is not None
        self.process.stdin.close()
        peak = self.answer()["peak"]
        self.process.wait()
        return peak


def record(
    results: dict[tuple[str, int], Result], tool: str, answer: dict[str, Any], extra_steps: int
) -> None:
    r = results.setdefault(
        (tool, answer["threads"]), Result(tool, answer["threads"], extra_steps=extra_steps)
    )
    r.totals.append(answer["total"])
    if answer["total"] == min(r.totals):
        r.cpu = answer["cpu"]
    if "second" in answer:
        r.seconds.append(answer["second"])
    if answer["long"] is not None:
        r.short.append(answer["short"])
        r.long.append(answer["long"])
    r.steps = answer["steps"]


def thread_counts(worker: Worker, threads: int) -> list[int]:
    return [1, threads] if worker.threaded and threads > 1 else [1]


def measure(
    tools: list[str], arrays: Path, out: Path, args: argparse.Namespace, resident: bool
) -> dict[tuple[str, int], Result]:
    """Best of the rounds for each tool and thread count. A peer whose process fails is left out
    with a line saying so; quavel's failure ends the run."""
    results: dict[tuple[str, int], Result] = {}
    groups = [tools] if resident else [[tool] for tool in tools]

    def fail(w: Worker | str, error: RuntimeError) -> None:
        tool = w if isinstance(w, str) else w.tool
        if tool == "quavel":
            raise error
        if not isinstance(w, str):
            w.process.kill()
        for key in [k for k in results if k[0] == tool]:
            del results[key]
        print(f"{tool}: left out, {error}")

    for group in groups:
        workers = []
        for tool in group:
            log(f"  {tool}: building its input")
            try:
                workers.append(Worker(tool, arrays, out, args.steps, args.threads))
            except RuntimeError as error:
                fail(tool, error)
        for k in range(args.rounds):
            for w in list(workers):
                try:
                    for t in thread_counts(w, args.threads):
                        log(f"  round {k + 1}: {w.tool} at {t} thread{'s' if t > 1 else ''}")
                        record(results, w.tool, w.round(t), args.steps)
                except RuntimeError as error:
                    workers.remove(w)
                    fail(w, error)
        for w in workers:
            try:
                peak = w.finish()
            except RuntimeError as error:
                fail(w, error)
                continue
            for r in results.values():
                if r.tool == w.tool:
                    r.peak, r.loaded = peak, w.loaded
    return results


def check(results: dict[tuple[str, int], Result], out: Path) -> bool:
    reference = np.load(out / "quavel-1.npy")
    converged = np.load(out / "converged.npy")
    ok = True
    for r in results.values():
        x = np.load(out / f"{r.tool}-{r.threads}.npy")
        r.l1 = float(np.abs(x - reference).sum())
        r.l1_converged = float(np.abs(x - converged).sum())
        # A direct solver lands nearer the converged vector than any iteration stopped at 1e-10.
        if not min(r.l1, r.l1_converged) <= AGREEMENT:
            ok = False
            log(f"DISAGREEMENT: {r.tool} at {r.threads} threads: L1 {r.l1:.1e} to quavel's rank()")
    return ok


# ---------------------------------------------------------------- inputs


@dataclass
class GraphInput:
    label: str
    arrays: Path
    n: int
    links: int
    description: str


def prepare(label: str, directory: Path, tmp: Path) -> GraphInput:
    """The graph's CSC arrays on disk (kept in `directory` and reused), built here once."""
    sys.path.insert(0, str(HERE))
    import graphs

    arrays = directory / f"arrays-{label}"
    if not (arrays / "data.npy").exists():
        log(f"{label}: building the graph")
        if label == "debian":
            net, _ = graphs.real_network(tmp)
        else:
            net = graphs.power_law_graph(int(float(label)))
        graphs.save_arrays(net.A, arrays)
        del net
        gc.collect()
    indptr = np.load(arrays / "indptr.npy", mmap_mode="r")
    n, links = indptr.size - 1, int(indptr[-1])
    empty_columns = int(np.count_nonzero(np.diff(indptr) == 0))
    name = "Debian 12 dependencies" if label == "debian" else f"power law, {label} nodes"
    description = (
        f"{name}: {n} nodes, {links} links ({links / n:.1f} per node), {empty_columns} without out-links"
    )
    return GraphInput(label, arrays, n, links, description)


# ---------------------------------------------------------------- bandwidth


def bandwidth(threads: list[int], mib: int, passes: int) -> dict[int, float]:
    """Best DRAM read rate (bytes per second) at each thread count, from benchmarks/bandwidth.sh."""
    command = ["bash", str(HERE / "bandwidth.sh"), "--mib", str(mib), "--passes", str(passes)]
    out = subprocess.run(command + [str(t) for t in threads], check=True, capture_output=True, text=True)
    rates = {}
    for line in out.stdout.splitlines():
        m = re.match(r"read threads=(\d+) mib=\d+ best_gbps=([\d.]+)", line)
        if m:
            rates[int(m[1])] = float(m[2]) * 1e9
    return rates


def bounds(g: GraphInput, rate: float) -> tuple[float, float]:
    """Seconds per step: (plain CSR, 4-byte entries)."""
    return (12 * g.links + 16 * g.n) / rate, (4 * g.links + 16 * g.n) / rate


# ---------------------------------------------------------------- tables


def ms(seconds: float | None) -> str:
    if seconds is None:
        return "—"
    return f"{seconds * 1e3:.3g}" if seconds < 1 else f"{seconds * 1e3:.0f}"


def detail_table(g: GraphInput, results: dict[tuple[str, int], Result], rates: dict[int, float]) -> str:
    base = results[("quavel", 1)].total
    head = (
        "| tool | threads | total ms | × quavel | steps | ms/step | step / CSR bound | step / 4-byte bound "
        "| CPU/wall | peak RSS MB (input) | L1 to quavel | L1 to converged |"
    )
    lines = [head, "|" + "---|" * 12]
    rows = sorted(results.values(), key=lambda r: (list(RUNNERS).index(r.tool), r.threads))
    for r in rows:
        csr, entries = bounds(g, rates[r.threads])
        ratios = ("—", "—") if r.step is None else (f"{r.step / csr:.1f}", f"{r.step / entries:.1f}")
        cells = [
            r.tool,
            str(r.threads),
            ms(r.total),
            f"{r.total / base:.2f}",
            "—" if r.steps is None else str(r.steps),
            ms(r.step),
            *ratios,
            f"{r.cpu:.2f}",
            f"{(r.peak or 0) / 1e6:.0f} ({(r.loaded or 0) / 1e6:.0f})",
            f"{r.l1:.1e}",
            f"{r.l1_converged:.1e}",
        ]
        lines.append("| " + " | ".join(cells) + " |")
        if r.seconds:
            second = min(r.seconds)
            cells = ["quavel (2nd call)", str(r.threads), ms(second), f"{second / base:.2f}"] + ["—"] * 8
            lines.append("| " + " | ".join(cells) + " |")
    csr1, entries1 = bounds(g, rates[1])
    note = f"Bound per step at 1 thread: CSR {ms(csr1)} ms, 4-byte {ms(entries1)} ms"
    for t in sorted(rates):
        if t > 1:
            csr, entries = bounds(g, rates[t])
            note += f"; at {t} threads: CSR {ms(csr)} ms, 4-byte {ms(entries)} ms"
    return "\n".join(lines) + "\n\n" + note + "."


def summary_table(summary: list[tuple[GraphInput, dict[tuple[str, int], Result]]]) -> str:
    """Total time to 1e-10 as a multiple of quavel's on 1 thread, one row per graph."""
    columns: list[tuple[str, int]] = []
    for _, results in summary:
        for key in sorted(results, key=lambda k: (list(RUNNERS).index(k[0]), k[1])):
            if key not in columns:
                columns.append(key)
    head = ["graph"] + [f"{tool}, {t} thr" for tool, t in columns]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for g, results in summary:
        q = results[("quavel", 1)]
        cells = [f"{g.label} ({g.n} nodes, {g.links} links)"]
        for key in columns:
            if key not in results:
                cells.append("—")
            elif key == ("quavel", 1):
                cells.append(f"1.00 ({ms(q.total)} ms, {q.steps} steps)")
            else:
                cells.append(f"{results[key].total / q.total:.2f}")
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


# ---------------------------------------------------------------- the machine


def machine(rates: dict[int, float], args: argparse.Namespace) -> list[str]:
    lines = []
    try:
        lscpu = subprocess.run(["lscpu"], capture_output=True, text=True, check=True).stdout
        model = re.search(r"Model name:\s*(.+)", lscpu)
        l3 = re.search(r"L3 cache:\s*(.+)", lscpu)
        lines.append(f"CPU: {model[1] if model else '?'}, L3 {l3[1] if l3 else '?'}")
    except (OSError, subprocess.CalledProcessError):
        pass
    with open("/proc/meminfo") as f:
        total = int(f.readline().split()[1]) * 1024
    lines.append(
        f"cores: {os.cpu_count()} ({len(os.sched_getaffinity(0))} allowed), memory {total / 2**30:.1f} GiB, "
        f"load average at start {' '.join(f'{x:.1f}' for x in os.getloadavg())}"
    )
    lines.append(
        "DRAM read (bandwidth.cpp, "
        + f"{args.bandwidth_mib} MiB): "
        + ", ".join(f"{rates[t] / 1e9:.1f} GB/s on {t} thread{'s' if t > 1 else ''}" for t in sorted(rates))
    )
    found = []
    for name in (
        "quavel",
        *sorted({d for _, dists, _ in TOOLS.values() for d in dists} - {"quavel"}),
        *LIBRARIES,
    ):
        try:
            found.append(f"{name} {metadata.version(name)}")
        except metadata.PackageNotFoundError:
            pass
    lines.append(f"Python {platform.python_version()}; " + ", ".join(dict.fromkeys(found)))
    return lines


def available(tool: str) -> bool:
    import importlib.util

    return importlib.util.find_spec(TOOLS[tool][0]) is not None


def parse_args() -> argparse.Namespace:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--graphs", default="debian,1e6,1e7", help="debian and power-law sizes in nodes")
    p.add_argument("--threads", type=int, default=min(8, len(os.sched_getaffinity(0))), help="T")
    p.add_argument("--tools", default=",".join(TOOLS), help="comma-separated subset of the tools")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--steps", type=int, default=10, help="steps that the time per step is measured over")
    p.add_argument(
        "--dir", type=Path, help="where the graphs' arrays are kept and reused (default: temporary)"
    )
    p.add_argument("--resident-links", type=float, default=2e7, help="above: one tool process at a time")
    p.add_argument("--igraph-max-links", type=float, default=3e7, help="igraph's graph takes ~80 B per link")
    p.add_argument("--networkx-max-nodes", type=float, default=1e5)
    p.add_argument("--bandwidth-mib", type=int, default=2048)
    p.add_argument("--smoke", action="store_true", help="a 2000-node graph, one round: seconds")
    p.add_argument("--worker", help=argparse.SUPPRESS)
    p.add_argument("--arrays", help=argparse.SUPPRESS)
    p.add_argument("--out", help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.smoke:
        args.graphs, args.rounds, args.steps, args.bandwidth_mib = "2e3", 1, 5, 64
        args.threads = min(args.threads, 2)
    return args


def main() -> int:
    args = parse_args()
    if args.worker:
        return worker(args)
    wanted = [t.strip() for t in args.tools.split(",") if t.strip()]
    unknown = set(wanted) - set(TOOLS)
    if unknown or "quavel" not in wanted:
        sys.exit(f"--tools: quavel and any of {', '.join(TOOLS)}; unknown: {', '.join(sorted(unknown))}")
    tools = []
    for tool in wanted:
        if available(tool):
            tools.append(tool)
        else:
            print(f"{tool}: not installed, left out (pip install '.[bench]')")
    started = time.perf_counter()
    threads = sorted({1, args.threads})
    log(f"bandwidth probe at {', '.join(map(str, threads))} threads")
    rates = bandwidth(threads, args.bandwidth_mib, 3 if args.smoke else 10)
    header = machine(rates, args)
    ok = True
    summary = []
    with tempfile.TemporaryDirectory(prefix="quavel-peers-") as tmp_name:
        tmp = Path(tmp_name)
        directory = args.dir or tmp
        directory.mkdir(parents=True, exist_ok=True)
        details = []
        for label in [s.strip() for s in args.graphs.split(",") if s.strip()]:
            g = prepare(label, directory, tmp)
            here = []
            for tool in tools:
                if tool == "igraph" and g.links > args.igraph_max_links:
                    print(
                        f"{label}: igraph left out (> {args.igraph_max_links:.0e} links, --igraph-max-links)"
                    )
                elif tool == "NetworkX" and g.n > args.networkx_max_nodes:
                    print(f"{label}: NetworkX left out (> {args.networkx_max_nodes:.0e} nodes)")
                else:
                    here.append(tool)
            out = tmp / f"out-{label}"
            out.mkdir()
            resident = g.links <= args.resident_links
            order = "rounds alternate between the tools" if resident else "one tool at a time"
            log(f"{g.description}; {order}")
            results = measure(here, g.arrays, out, args, resident)
            ok &= check(results, out)
            details.append((g, detail_table(g, results, rates)))
            summary.append((g, results))
    print()
    print("\n".join(header))
    print()
    print(
        f"Total time to 1e-10 as a multiple of quavel's on 1 thread (best of {args.rounds}, build excluded):"
    )
    print()
    print(summary_table(summary))
    for g, table in details:
        print()
        print(g.description)
        print()
        print(table)
    load = " ".join(f"{x:.1f}" for x in os.getloadavg())
    print(f"\nwall time {time.perf_counter() - started:.0f} s; load average at the end {load}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

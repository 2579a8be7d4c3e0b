"""The benchmark tasks. Each returns table rows; inputs come from graphs.py, peers from peers.py."""

from __future__ import annotations

import gc
import json
import math
import subprocess
import sys
import time
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import graphs
import numpy as np
import peers
import scipy.io
import scipy.sparse as sp
from table import Row, seconds

import quavel

HERE = Path(__file__).resolve().parent
RANK_PEERS = ("igraph", "NetworkX", "sknetwork")


@dataclass
class Settings:
    tmp: Path
    smoke: bool = False
    networkx_max_nodes: int = 100_000
    igraph_max_links: int = 30_000_000  # building its graph costs ~2 µs per link, and ~80 bytes

    def repeats(self, work: float) -> int:
        if self.smoke:
            return 1
        return 5 if work <= 2e6 else 3 if work <= 2e7 else 1


def log(message: str) -> None:
    print(f"[{time.strftime('%H:%M:%S')}] {message}", file=sys.stderr, flush=True)


def best_time(fn: Callable[[], Any], repeat: int, budget: float = 10.0) -> tuple[float, Any]:
    """Best of up to `repeat` runs; runs that already took `budget` seconds in all are not repeated."""
    best = math.inf
    spent = 0.0
    result = None
    for _ in range(repeat):
        result = None  # let the previous result go before the next run allocates its own
        gc.collect()
        gc.disable()
        try:
            start = time.perf_counter()
            result = fn()
            elapsed = time.perf_counter() - start
        finally:
            gc.enable()
        best = min(best, elapsed)
        spent += elapsed
        if spent >= budget:
            break
    return best, result


def best_times(
    fns: dict[str, Callable[..., Any]],
    repeat: int,
    setups: dict[str, Callable[[], Any]] | None = None,
    budget: float = 20.0,
) -> tuple[dict[str, float], dict[str, Any]]:
    """Best of up to `repeat` rounds for each function, run in turn within each round, so that
    the ones compared meet the same load on a shared machine. A function named in `setups`
    takes the result of its setup, made afresh and untimed before each call."""
    setups = setups or {}
    best = {name: math.inf for name in fns}
    results: dict[str, Any] = {}
    spent = 0.0
    for _ in range(repeat):
        for name, fn in fns.items():
            results[name] = None
            args = (setups[name](),) if name in setups else ()
            gc.collect()
            gc.disable()
            try:
                start = time.perf_counter()
                results[name] = fn(*args)
                elapsed = time.perf_counter() - start
            finally:
                gc.enable()
            del args
            best[name] = min(best[name], elapsed)
            spent += elapsed
        if spent >= budget:
            break
    return best, results


def l1(a: np.ndarray, b: np.ndarray) -> float:
    return float(np.abs(np.asarray(a) - np.asarray(b)).sum())


def fastest(times: dict[str, float | str]) -> float | None:
    ran = [t for t in times.values() if not isinstance(t, str)]
    return min(ran) if ran else None


def agreement(deviations: list[float], limit: float = 1e-8) -> tuple[str, bool]:
    if not deviations:
        return "", True
    worst = max(deviations)
    return f"L1 ≤ {worst:.1e}", worst <= limit


def count(k: int) -> str:
    return f"{k / 1e6:.3g}M" if k >= 1e6 else f"{k / 1e3:.3g}k" if k >= 1e3 else str(k)


def header_lines(path: Path) -> int:
    """Lines up to and including the size header: what loadtxt must skip."""
    count = 0
    with open(path) as f:
        for line in f:
            count += 1
            if line.strip() and not line.startswith("%"):
                return count
    return count


def single_threaded_mmread(path: Path):
    try:
        import scipy.io._fast_matrix_market as fmm

        fmm.PARALLELISM = 1
    except (ImportError, AttributeError):
        pass
    return scipy.io.mmread(str(path))


# ---------------------------------------------------------------- tasks on one network


class NetworkBench:
    """Every sparse task on one network; quavel's Graph and the peers' inputs are built once."""

    def __init__(self, net: graphs.Network, settings: Settings, size: str, real: bool = False):
        self.net = net
        self.A = net.A
        self.s = settings
        self.size = size
        self.real = real
        self.repeat = settings.repeats(net.links)
        self._graph: quavel.Graph | None = None
        self._normalised: tuple[sp.spmatrix, sp.spmatrix] | None = None
        self._rankers: dict[tuple[str, bool], Any] = {}

    # -- inputs built outside the timed regions

    def graph(self) -> quavel.Graph:
        if self._graph is None:
            self._graph = quavel.Graph(self.A)
        return self._graph

    def ranker(self, name: str, transposed: bool) -> Any:
        """The peer's prepared ranker for A (or A.T), or the reason it does not run."""
        key = (name, transposed)
        if key in self._rankers:
            return self._rankers[key]
        # NetworkX is too slow for the large graphs; the real network it always gets, except in a smoke run.
        networkx_runs = self.net.n <= self.s.networkx_max_nodes or (self.real and not self.s.smoke)
        if name == "NetworkX" and not networkx_runs:
            return f"skipped (N > {self.s.networkx_max_nodes:.0e})"
        if name == "igraph" and self.net.links > self.s.igraph_max_links:
            return f"skipped (> {self.s.igraph_max_links:.0e} links)"
        log(f"{self.size}: preparing {name}{' on A.T' if transposed else ''}")
        if name == "SciPy":
            if self._normalised is None:
                self._normalised = peers.both_normalised(self.A)
            ranker = peers.ScipyRanker(self._normalised[1 if transposed else 0])
            if ("SciPy", not transposed) in self._rankers:
                self._normalised = None
        else:
            A = self.A.T.tocsc() if transposed else self.A
            ranker = {
                "igraph": peers.IgraphRanker,
                "NetworkX": peers.NetworkxRanker,
                "sknetwork": peers.SknetworkRanker,
            }[name](A)
        self._rankers[key] = ranker
        return ranker

    def drop(self, name: str) -> None:
        """Peers' inputs are large (the biggest graphs hold several copies of A): free them when done."""
        for transposed in (False, True):
            self._rankers.pop((name, transposed), None)

    def peer_repeat(self, name: str) -> int:
        return 1 if name == "NetworkX" else self.repeat

    # -- Graph(csc)

    def construct(self) -> list[Row]:
        log(f"{self.size}: Graph(csc)")
        t_q, g = best_time(lambda: quavel.Graph(self.A), self.repeat)
        self._graph = g
        t_s, normalised = best_time(lambda: peers.both_normalised(self.A), self.repeat)
        self._normalised = normalised
        check, ok = "", True
        if self.net.n <= 3000:
            dev = max(
                float(np.abs(g.semiS - normalised[0].toarray()).max()),
                float(np.abs(g.semiS_T - normalised[1].toarray()).max()),
            )
            check, ok = f"max|ΔS| {dev:.1e}", dev <= 1e-14
        return [
            Row(
                "Graph(csc)",
                self.size,
                t_q,
                {"SciPy": t_s},
                target="≤ 1 × SciPy",
                ratio=t_q / t_s,
                bound=1.0,
                check=check,
                check_ok=ok,
            ),
            *self.memory(),
        ]

    def memory(self) -> list[Row]:
        log(f"{self.size}: Graph(csc) memory probe")
        directory = graphs.save_arrays(self.A, self.s.tmp / f"arrays-{self.net.name}")
        out = subprocess.run(
            [sys.executable, str(HERE / "memory_probe.py"), str(directory)],
            check=True,
            capture_output=True,
            text=True,
        )
        probe = json.loads(out.stdout.strip().splitlines()[-1])
        for f in directory.iterdir():
            f.unlink()
        links, n = self.net.links, self.net.n
        budget = 40 * links + 64 * n
        peak = probe["peak"] - probe["before"]
        kept = probe["after"] - probe["before"]
        cell = (
            f"peak {peak / 2**20:.0f} MiB = {peak / links:.1f} B/l, kept {kept / links:.1f} B/l; "
            f"budget {budget / links:.1f} B/l"
        )
        # compute_PCB adds the three result vectors and the two cached copies.
        copies = probe["pcb_after"] - probe["after"] - 3 * 8 * n
        copies_budget = 2 * (4 * links + 16 * n)
        record = probe["pcb_after"] - probe["before"]
        pcb_peak = probe["pcb_peak"] - probe["after"]
        copies_cell = (
            f"copies {copies / links:.1f} B/l (budget {copies_budget / links:.1f}); whole record "
            f"{record / links:.1f} B/l; compute_PCB peak +{pcb_peak / links:.1f} B/l"
        )
        return [
            Row(
                "Graph(csc) memory",
                self.size,
                None,
                {},
                target="peak ≤ 40 B/link + 64 B/node",
                ratio=peak / budget,
                bound=1.0,
                memory=cell,
            ),
            Row(
                "cached copies memory",
                self.size,
                None,
                {},
                target="≤ 4 B/link + 16 B/node each",
                ratio=copies / copies_budget,
                bound=1.0,
                memory=copies_cell,
            ),
        ]

    # -- rank("Page")

    def fresh_graph(self) -> quavel.Graph:
        """A Graph that has not ranked yet: its first ranking builds its cached copy."""
        self._graph = None
        return quavel.Graph(self.A)

    def rank(self) -> list[Row]:
        scipy_ranker = self.ranker("SciPy", False)
        target_step = 0.30 if self.real else 0.35

        steps = max(10, min(100, int(1e8 / max(self.net.links, 1))))
        log(f"{self.size}: rank('Page') {steps} fixed steps, and SciPy's")
        g = self.graph()
        g.rank("Page", 0.0, 0)
        t, _ = best_times(
            {"quavel": lambda: g.rank("Page", 0.0, steps), "SciPy": lambda: scipy_ranker.rank(0.0, steps)},
            self.repeat + 2,
        )
        t_step, t_scipy_step = t["quavel"] / steps, t["SciPy"] / steps

        log(f"{self.size}: rank('Page') to 1e-10 from a fresh Graph, and SciPy's")
        t, results = best_times(
            {
                "setup": lambda g: g.rank("Page", 0.0, 0),
                "quavel": lambda g: (g.rank("Page"), np.array(g.PageRank))[1],
                "SciPy": lambda: scipy_ranker.rank(),
            },
            self.repeat,
            setups={"setup": self.fresh_graph, "quavel": self.fresh_graph},
        )
        t_q, t_setup, x_q = t["quavel"], t["setup"], results["quavel"]
        x, iters = results["SciPy"]
        times: dict[str, float | str] = {"SciPy": t["SciPy"]}
        devs = [l1(x, x_q)]
        for name in RANK_PEERS:
            ranker = self.ranker(name, False)
            if isinstance(ranker, str):
                times[name] = ranker
                continue
            log(f"{self.size}: {name} pagerank")
            t, x = best_time(ranker.rank, self.peer_repeat(name))
            times[name] = t
            devs.append(l1(x, x_q))
        check, ok = agreement(devs)
        total_sum = abs(math.fsum(x_q) - 1.0)
        total = Row(
            "rank(Page) total",
            self.size,
            t_q,
            times,
            target="≤ 0.5 × SciPy",
            ratio=t_q / times["SciPy"],
            bound=0.5,
            check=f"{check}, {iters} it, |Σ−1| {total_sum:.0e}",
            check_ok=ok and total_sum <= 1e-14,
        )
        per_step = Row(
            "rank(Page) per iteration",
            self.size,
            t_step,
            {"SciPy": t_scipy_step},
            target=f"≤ {target_step} × SciPy",
            ratio=t_step / t_scipy_step,
            bound=target_step,
            unit="ms/it",
            check=f"{steps} steps; first call's setup {seconds(t_setup)}"
            f" = {t_setup / t_scipy_step:.1f} SciPy steps",
        )
        return [total, per_step]

    # -- rank("Page", personalization=...)

    def personalised(self) -> list[Row]:
        g = self.graph()
        steps = max(10, min(100, int(1e8 / max(self.net.links, 1))))
        p = np.random.default_rng(self.net.n).random(self.net.n)
        log(f"{self.size}: rank('Page') {steps} fixed steps, uniform and personalised")
        # Taken in turns, so that a change in the machine's load hits both alike.
        t_u = t_p = math.inf
        for _ in range(max(self.repeat, 3)):
            t_u = min(t_u, best_time(lambda: g.rank("Page", 0.0, steps), 1)[0])
            t_p = min(t_p, best_time(lambda: g.rank("Page", 0.0, steps, personalization=p), 1)[0])
        x_q = np.array(g.PageRank)
        scipy_ranker = self.ranker("SciPy", False)
        t_s, (x_s, _) = best_time(lambda: scipy_ranker.rank(0.0, steps, personalization=p), self.repeat)
        check, ok = agreement([l1(x_s, x_q)])
        return [
            Row(
                "rank(Page) personalised per iteration",
                self.size,
                t_p / steps,
                {"quavel uniform": t_u / steps, "SciPy personalised": t_s / steps},
                target="≤ 1.1 × uniform",
                ratio=t_p / t_u,
                bound=1.1,
                unit="ms/it",
                check=f"{check}, {steps} steps",
                check_ok=ok,
            )
        ]

    # -- compute_PCB

    def pcb(self) -> list[Row]:
        log(f"{self.size}: compute_PCB from a fresh Graph")
        t, results = best_times(
            {"quavel": lambda g: (g.compute_PCB(), np.array(g.PageRank), np.array(g.CheiRank))[1:]},
            self.repeat,
            setups={"quavel": self.fresh_graph},
        )
        t_q = t["quavel"]
        page, chei = results["quavel"]
        times: dict[str, float | str] = {}
        devs = []

        for name in ("SciPy", *RANK_PEERS):
            on_a, on_at = self.ranker(name, False), self.ranker(name, True)
            if isinstance(on_a, str):
                times[name] = on_a
                continue
            log(f"{self.size}: {name} on A and A.T")

            def both(on_a=on_a, on_at=on_at, name=name):
                p = on_a.rank()
                c = on_at.rank()
                if name == "SciPy":
                    p, c = p[0], c[0]
                return p, c, peers.balance(p, c)

            t, (p, c, _) = best_time(both, self.peer_repeat(name))
            del on_a, on_at, both
            self.drop(name)
            times[name] = t
            devs += [l1(p, page), l1(c, chei)]
        check, ok = agreement(devs)
        return [
            Row(
                "compute_PCB",
                self.size,
                t_q,
                times,
                target="≤ 0.5 × SciPy",
                ratio=t_q / times["SciPy"],
                bound=0.5,
                check=check,
                check_ok=ok,
            )
        ]

    # -- K, Ks, Kb

    def orderings(self) -> list[Row]:
        g = self.graph()
        if len(g.Balance) == 0:
            g.compute_PCB()
        rows = []
        for method, values in (("K", g.PageRank), ("Ks", g.CheiRank), ("Kb", g.Balance)):
            values = np.array(values)
            log(f"{self.size}: {method}()")
            t_q, places = best_time(getattr(g, method), self.repeat)
            t_n, _ = best_time(lambda values=values: peers.ordering(values), self.repeat)
            places = np.asarray(places)
            ok = bool(np.array_equal(np.sort(places), np.arange(values.size))) and bool(
                np.all(np.diff(values[np.argsort(places)]) <= 0)
            )
            rows.append(
                Row(
                    f"{method}()",
                    self.size,
                    t_q,
                    {"NumPy argsort": t_n},
                    target="≤ 1 × NumPy",
                    ratio=t_q / t_n,
                    bound=1.0,
                    check="decreasing order" if ok else "not an ordering",
                    check_ok=ok,
                )
            )
        return rows

    # -- from_edgelist

    def edgelist(self, path: Path, mtx: Path) -> list[Row]:
        lines = self.net.links
        repeat = self.s.repeats(lines / 5)
        log(f"{self.size}: from_edgelist on {lines} lines")
        t_q, g = best_time(lambda: quavel.from_edgelist(str(path)), repeat)
        ok = g.N == self.net.n and bool(np.allclose(g.in_degree(), np.asarray(self.A.sum(axis=0)).ravel()))
        del g
        # Reading the Matrix Market file and building the Graph from it is the same work.
        log(f"{self.size}: mmread, then Graph(csc)")
        t, _ = best_times(
            {
                "read": lambda: single_threaded_mmread(mtx),
                "read and build": lambda: quavel.Graph(sp.csc_matrix(single_threaded_mmread(mtx))),
            },
            repeat,
        )
        log(f"{self.size}: loadtxt")
        skip = header_lines(path)
        t_l, _ = best_time(lambda: np.loadtxt(path, skiprows=skip), repeat)
        return [
            Row(
                "from_edgelist",
                f"{self.size}, {count(lines)} lines",
                t_q,
                {"mmread + Graph(csc)": t["read and build"], "mmread": t["read"], "NumPy loadtxt": t_l},
                target="≤ 1 × mmread + Graph(csc)",
                ratio=t_q / t["read and build"],
                bound=1.0,
                check="same in-degrees" if ok else "different matrix",
                check_ok=ok,
            )
        ]

    def run(self, tasks: set[str], files: tuple[Path, Path] | None = None) -> list[Row]:
        rows: list[Row] = []
        if "construct" in tasks:
            rows += self.construct()
        if "rank" in tasks:
            rows += self.rank()
        if "personal" in tasks:
            rows += self.personalised()
        if "pcb" in tasks:
            rows += self.pcb()
        if "order" in tasks:
            rows += self.orderings()
        # The file tasks need none of the above; free it before they allocate their own.
        self._graph = None
        self._rankers.clear()
        self._normalised = None
        if "edgelist" in tasks and files is not None:
            rows += self.edgelist(*files)
        return rows


# ---------------------------------------------------------------- links as arrays


def shuffled_links(A: sp.csc_matrix, seed: int = 0) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The links of A as a user's edge table holds them: source, target and weight columns
    (int64, as pandas keeps them) in no particular order."""
    coo = A.tocoo()
    order = np.random.default_rng(seed).permutation(coo.nnz)
    return coo.col.astype(np.int64)[order], coo.row.astype(np.int64)[order], coo.data[order]


def from_edges(n: int, settings: Settings) -> list[Row]:
    net = graphs.power_law_graph(n)
    source, target, weight = shuffled_links(net.A)
    links = source.size
    del net
    log(f"from_edges on {links} links")
    repeat = 1 if settings.smoke else 3
    t_q, g = best_time(lambda: quavel.from_edges(source, target, weight, num_nodes=n), repeat)
    mine = g.to_scipy()
    del g

    def scipy_route() -> quavel.Graph:
        return quavel.Graph(sp.csc_matrix((weight, (target, source)), shape=(n, n)))

    t_s, h = best_time(scipy_route, repeat)
    theirs = h.to_scipy()
    del h
    ok = all(np.array_equal(getattr(mine, a), getattr(theirs, a)) for a in ("indptr", "indices", "data"))
    del mine, theirs
    times: dict[str, float | str] = {"SciPy csc_matrix + Graph(csc)": t_s}
    if links <= settings.igraph_max_links:
        import igraph  # noqa: F401  (imported before the timed region)

        log(f"igraph Graph(edges) on {links} links")
        times["igraph Graph(edges)"], _ = best_time(
            lambda: peers.igraph_from_edges(n, source, target, weight), repeat
        )
    return [
        Row(
            "from_edges",
            f"{count(n)} nodes, {count(links)} links",
            t_q,
            times,
            target="≤ 1 × SciPy route",
            ratio=t_q / t_s,
            bound=1.0,
            check="same matrix" if ok else "different matrix",
            check_ok=ok,
        )
    ]


# ---------------------------------------------------------------- dense tasks


def from_numpy(n: int, density: float, settings: Settings) -> list[Row]:
    log(f"from_numpy {n} x {n}")
    dense = graphs.dense_with_density(n, density)
    repeat = 1 if settings.smoke else 3
    t_q, g = best_time(lambda: quavel.from_numpy(dense), repeat)
    t_s, m = best_time(lambda: sp.csc_matrix(dense), repeat)
    ok = g.N == n and bool(np.allclose(g.in_degree(), np.asarray(m.sum(axis=0)).ravel()))
    return [
        Row(
            "from_numpy",
            f"{n}², {density:.0%} non-zero",
            t_q,
            {"SciPy csc_matrix": t_s},
            target="≤ 1 × SciPy",
            ratio=t_q / t_s,
            bound=1.0,
            check="same in-degrees" if ok else "different matrix",
            check_ok=ok,
        )
    ]


def reduced(n: int, chosen: int, settings: Settings) -> list[Row]:
    log(f"reduced_google_matrix N={n}")
    A = graphs.power_law_graph(n).A
    g = quavel.Graph(A)
    indices = sorted(np.random.default_rng(n).choice(n, size=chosen, replace=False).tolist())
    repeat = 1 if settings.smoke else 3
    t_q, r = best_time(lambda: g.reduced_google_matrix(indices, method="dense"), repeat)
    t_solve, ref = best_time(lambda: peers.reduced_google_matrix(A, indices, use_inverse=False), repeat)
    t_inv, _ = best_time(lambda: peers.reduced_google_matrix(A, indices, use_inverse=True), repeat)
    dev_r = float(np.abs(r.G_R - ref[0]).max())
    dev_pr = float(np.abs(r.G_pr - ref[2]).max())
    ok = dev_r <= 1e-10 and dev_pr <= 1e-6
    return [
        Row(
            'reduced_google_matrix(method="dense")',
            f"N={n}, {chosen} nodes",
            t_q,
            {"NumPy solve": t_solve, "NumPy inv": t_inv},
            target="≤ 1 × NumPy solve",
            ratio=t_q / t_solve,
            bound=1.0,
            check=f"max|ΔG_R| {dev_r:.0e}, |ΔG_pr| {dev_pr:.0e}",
            check_ok=ok,
        )
    ]


def spectra(n: int, settings: Settings) -> list[Row]:
    A = graphs.power_law_graph(n).A
    g = quavel.Graph(A)
    repeat = 1 if settings.smoke else 3
    log(f"google_eigenvalues N={n}")
    t_q, ev = best_time(g.google_eigenvalues, repeat)
    t_n, ref = best_time(lambda: peers.google_eigenvalues(A), repeat)
    # Repeated eigenvalues make a one-to-one match fragile; the trace and the spectral radius are not.
    dev = max(abs(ev.sum() - ref.sum()), abs(np.abs(ev).max() - np.abs(ref).max()))
    values = Row(
        "google_eigenvalues",
        f"N={n}",
        t_q,
        {"NumPy eigvals": t_n},
        target="≤ 1.2 × NumPy",
        ratio=t_q / t_n,
        bound=1.2,
        check=f"trace, radius Δ {dev:.0e}",
        check_ok=bool(dev <= 1e-8),
    )
    del ev, ref
    log(f"stoch_eigenvectors N={n}")
    t_q, vectors = best_time(g.stoch_eigenvectors, repeat)
    t_n, _ = best_time(lambda: peers.stoch_eigenvectors(A), repeat)
    residual = peers.eigenvector_residual(g.stoch_matrix(), vectors)
    unit = float(np.abs(np.linalg.norm(vectors, axis=0) - 1.0).max())
    return [
        values,
        Row(
            "stoch_eigenvectors",
            f"N={n}",
            t_q,
            {"NumPy eig": t_n},
            target="≤ 1.2 × NumPy",
            ratio=t_q / t_n,
            bound=1.2,
            check=f"max|Sv − ρv| {residual:.0e}, | |v| − 1 | {unit:.0e}",
            check_ok=bool(residual <= 1e-10 and unit <= 1e-12),
        ),
    ]


def _probe(directory: Path, who: str, alpha: float, indices: list[int], out: Path) -> dict[str, Any]:
    args = [sys.executable, str(HERE / "reduction_probe.py"), str(directory), who, str(alpha)]
    done = subprocess.run(
        [*args, ",".join(map(str, indices)), str(out)], capture_output=True, text=True, check=True, cwd=HERE
    )
    result: dict[str, Any] = json.loads(done.stdout.splitlines()[-1])
    return result


def sparse_reduction(net: graphs.Network, label: str, chosen: list[int], settings: Settings) -> list[Row]:
    """The matrix-free reduction of the top nodes by PageRank against the SciPy reference of the
    same algorithm, each in a fresh process (one at a time), for alpha 0.85."""
    directory = graphs.save_arrays(net.A, settings.tmp / f"{net.name}-arrays")
    g = quavel.Graph(net.A)
    g.rank()
    top = np.argsort(-g.PageRank).tolist()
    del g
    rows = []
    for n_r in chosen:
        indices = top[:n_r]
        log(f"{label}: sparse reduction of {n_r} nodes")
        q = _probe(directory, "quavel", 0.85, indices, settings.tmp / "q.npz")
        ref = _probe(directory, "scipy", 0.85, indices, settings.tmp / "r.npz")
        got, want = np.load(settings.tmp / "q.npz"), np.load(settings.tmp / "r.npz")
        dev_r = float(np.abs(got["arr_0"] - want["arr_0"]).max())
        dev_pr = float(np.abs(got["arr_2"] - want["arr_2"]).max())
        budget = 8 * net.n * (n_r + 8)
        rows.append(
            Row(
                'reduced_google_matrix(method="sparse")',
                f"{label}, {n_r} nodes",
                q["time"],
                {"SciPy, same algorithm": ref["time"]},
                target="≤ 0.5 × SciPy",
                ratio=q["time"] / ref["time"],
                bound=0.5,
                memory=f"{q['peak'] / 1e6:.0f} MB = {q['peak'] / budget:.2f} × 8 N (n_r + 8) "
                f"(SciPy {ref['peak'] / 1e6:.0f} MB)",
                check=f"max|ΔG_R| {dev_r:.0e}, |ΔG_pr| {dev_pr:.0e}; {ref['series steps']} series steps, "
                f"{ref['eigenpair products']} eigenpair products",
                check_ok=dev_r <= 1e-11 and dev_pr <= 1e-8,
            )
        )
    return rows


def leading_spectra(A: sp.csc_matrix, label: str, ks: list[int], settings: Settings) -> list[Row]:
    """stoch_eigenvectors(k=k) against ARPACK on a LinearOperator of S, both to residual <= 1e-10.
    ARPACK's tolerance is relative to each |lambda|; 1e-10 gives residuals of a few 1e-13."""
    g = quavel.Graph(A)
    rows = []
    for k in ks:
        log(f"leading spectrum {label}, k={k}")
        # Alternating rounds while they take under a minute: a run takes seconds to tens of
        # seconds, and one round of each was at the mercy of a shared machine's load.
        t, results = best_times(
            {
                "quavel": lambda k=k: g.stoch_eigenvectors(k=k),
                "arpack": lambda k=k: peers.arpack_leading(A, k, 1e-10),
            },
            3,
            budget=60.0,
        )
        t_q, t_a = t["quavel"], t["arpack"]
        vectors, (ref_values, ref_vectors, products) = results["quavel"], results["arpack"]
        del results
        values = g.stoch_eigenvalues(k=k)
        residual = peers.operator_residual(A, values, vectors)
        ref_residual = peers.operator_residual(A, ref_values, ref_vectors)
        # The top of the spectrum only: moduli far below 1 are ill-conditioned.
        top = max(1, k // 5)
        moduli = float(np.abs(np.abs(values[:top]) - np.abs(ref_values[:top])).max())
        ok = residual <= 1e-10 and ref_residual <= 1e-10 and moduli <= 1e-8
        rows.append(
            Row(
                "stoch_eigenvectors(k=k)",
                f"{label}, k={k}",
                t_q,
                {"ARPACK eigs": t_a},
                target="≤ 0.5 × ARPACK",
                ratio=t_q / t_a,
                bound=0.5,
                check=f"residual {residual:.0e} (ARPACK {ref_residual:.0e}, {products} products), "
                f"top {top} |λ| Δ {moduli:.0e}",
                check_ok=bool(ok),
            )
        )
        del vectors, ref_vectors
    return rows

"""PageRank and CheiRank of graphs too large for one machine, on the workers of a Dask cluster.

The rows of the matrix S that a ranking runs on (target nodes for PageRank, source nodes for
CheiRank) are cut into blocks fixed by the node count and the number of blocks; each block
lives on a worker as quavel's own native block of rows, with its part of the iterate x. A
step runs one task per block, whose inputs are the parts of x that its rows reference, which
Dask moves from worker to worker, and three numbers of every block's last step (the L1 change,
the sum and the dangling nodes' share), which each task adds up in block order; the client
receives the change and the sum alone. So the result does not depend on how many workers there
are or where the blocks run.

Needs ``pip install 'quavel[dask]'``; every function takes the client to use, the default
client (the last one made) otherwise.
"""

from __future__ import annotations

import math
import operator
import warnings
from collections.abc import Callable, Sequence
from typing import Any

import numpy as np

import quavel

__all__ = ["DistributedGraph", "from_arrays", "from_dataframe", "from_graph"]

_RANK_TYPES = ("Page", "Chei")


def _client(client: Any) -> Any:
    if client is not None:
        return client
    from distributed import default_client

    return default_client()


def _rank_type(rank_type: Any) -> str:
    if isinstance(rank_type, bytes | bytearray):
        rank_type = rank_type.decode()
    if rank_type not in _RANK_TYPES:
        raise ValueError("rank_type is either 'Page' or 'Chei'")
    return rank_type


def _bounds(n: int, blocks: int) -> np.ndarray:
    """Block b holds nodes bounds[b] ... bounds[b + 1] - 1: fixed by n and blocks alone."""
    return np.array([b * n // blocks for b in range(blocks + 1)], dtype=np.int64)


# Tasks. They run on the workers and see nothing but their arguments.


def _columns(frame: Any, source: str, target: str, weight: str | None) -> tuple:
    w = np.ones(len(frame)) if weight is None else frame[weight].to_numpy()
    return frame[source].to_numpy(), frame[target].to_numpy(), w


def _node_kind(links: tuple, relabel: bool) -> tuple:
    """("numbers", largest) for node numbers, else ("labels", the labels in order of appearance)."""
    source, target = links[0], links[1]
    if not relabel and all(_is_numeric(a) for a in (source, target)):
        return "numbers", max((int(np.max(a)) for a in (source, target) if len(a)), default=-1)
    import pandas as pd

    both = np.empty(2 * len(source), dtype=object)
    both[0::2], both[1::2] = source, target
    return "labels", pd.unique(both)


def _is_numeric(a: np.ndarray) -> bool:
    return a.dtype.kind in "iuf"


def _node_numbers(values: np.ndarray, name: str, offset: int, n: int) -> np.ndarray:
    """values as int64 node numbers; ValueError naming the first that is none."""
    if values.dtype.kind not in "iuf":
        raise ValueError(f"{name} must hold integer node numbers, got {values.dtype}")
    fractional = values != np.floor(values) if values.dtype.kind == "f" else np.zeros(len(values), dtype=bool)
    negative, outside = values < 0, values >= n
    bad = fractional | negative | outside
    if bad.any():
        k = int(np.argmax(bad))
        what = (
            "is not an integer"
            if fractional[k]
            else "is negative"
            if negative[k]
            else f"is not a node of a graph with {n} nodes"
        )
        raise ValueError(f"{name}[{offset + k}] = {values[k].item()!r} {what}")
    return values.astype(np.int64)


def _length(links: tuple) -> int:
    return len(links[0])


def _numbered(links: tuple, offset: int, n: int, index: Any) -> tuple:
    """The links as int64 node numbers and float64 weights, checked."""
    source, target, weight = links
    if len(source) != len(target) or len(source) != len(weight):
        raise ValueError("source, target and weight must have one length")
    if index is None:
        source = _node_numbers(np.asarray(source), "source", offset, n)
        target = _node_numbers(np.asarray(target), "target", offset, n)
    else:
        source = index.get_indexer(source).astype(np.int64)
        target = index.get_indexer(target).astype(np.int64)
    try:
        weight = np.asarray(weight, dtype=np.float64)
    except (TypeError, ValueError) as error:
        raise TypeError("weights must be numbers") from error
    return source, target, weight


def _split(links: tuple, bounds: np.ndarray, by: int) -> list:
    """The links cut by the block of their source (by 0) or target (by 1), in link order."""
    block = np.searchsorted(bounds, links[by], side="right") - 1
    order = np.argsort(block, kind="stable")
    starts = np.searchsorted(block[order], np.arange(len(bounds)))
    return [tuple(a[order[starts[b] : starts[b + 1]]] for a in links) for b in range(len(bounds) - 1)]


def _joined(*pieces: tuple) -> tuple:
    return tuple(np.concatenate([p[k] for p in pieces]) for k in range(3))


def _totals(links: tuple, by: int, first: int, last: int) -> np.ndarray:
    """The total weight of the links of each node of [first, last) as their source (by 0) or target."""
    return np.bincount(links[by] - first, weights=links[2], minlength=last - first)


def _row_block(links: tuple, rows: int, bounds: np.ndarray, b: int, *totals: np.ndarray) -> Any:
    cols = links[1 - rows]
    every = np.concatenate(totals)
    first, last = int(bounds[b]), int(bounds[b + 1])
    return quavel._RowBlock(bounds, first, last, links[rows], cols, links[2], every[cols])


def _reads(block: Any) -> tuple:
    return list(block.sources), list(block.needed_from_sources)


def _read_elsewhere(bounds: np.ndarray, own: list, *blocks: Any) -> int:
    """How many entries of x held by blocks other than own the given blocks read, each once."""
    needed = np.unique(np.concatenate([block.needed for block in blocks]))
    owner = np.searchsorted(bounds, needed, side="right") - 1
    return int(np.count_nonzero(~np.isin(owner, own)))


def _part(values: np.ndarray) -> np.ndarray:
    return np.asarray(values, dtype=np.float64)


def _check_part(values: np.ndarray, first: int) -> tuple:
    """(node of the first NaN or infinite entry, of the first negative one, largest entry)."""
    bad = ~np.isfinite(values)
    negative = values < 0
    return (
        first + int(np.argmax(bad)) if bad.any() else -1,
        first + int(np.argmax(negative)) if negative.any() else -1,
        float(values.max()) if len(values) else 0.0,
    )


def _scaled(values: np.ndarray, largest: float) -> np.ndarray:
    return values / largest


def _divided(values: np.ndarray, total: float) -> np.ndarray:
    return values / total


def _uniform(n: int, total: int) -> np.ndarray:
    return np.full(n, 1.0 / total) if total else np.zeros(0)


def _sum(values: np.ndarray) -> float:
    return float(np.sum(values))


def _start_state(x: np.ndarray, dangling: np.ndarray) -> tuple:
    return x, np.array([0.0, 0.0, np.sum(x[dangling])])


def _dangling_nodes(totals: np.ndarray) -> np.ndarray:
    return totals == 0.0


def _combined(alpha: float, first: bool, *numbers: np.ndarray) -> tuple:
    """The step's L1 change and sum, and the next step's coefficients, from the blocks' numbers:
    added in block order, each exactly rounded, so the same whatever ran where. The start vector
    sums to 1 already (first)."""
    change = math.fsum(x[0] for x in numbers)
    total = 1.0 if first else math.fsum(x[1] for x in numbers)
    dangling = math.fsum(x[2] for x in numbers)
    scale = 1.0 / total if total > 0.0 else 1.0
    return change, total, (alpha * scale, 1.0 - alpha, alpha * scale * dangling, scale)


def _step(
    block: Any, state: tuple, dangling: np.ndarray, v: Any, d: Any, last: tuple, *parts: tuple
) -> tuple:
    """The block's rows of the new x, (alpha scale S x + (1 - alpha) v) + alpha scale (x over the
    dangling nodes) d, with its L1 distance to scale x, its sum and its sum over the dangling nodes.
    last is (alpha, whether it is the first step, every block's numbers of the last step): each
    block combines them itself, which saves the step a wait for a task that would."""
    a, beta, teleport, scale = _combined(*last[:2], *last[2])[2]
    # At one thread, off the pool and without the interpreter lock, so that the worker goes on
    # serving its parts to the others meanwhile.
    pool = quavel.get_num_threads() > 1
    return block.step([p[0] for p in parts], state[0], dangling, v, d, a, beta, teleport, scale, pool=pool)


def _numbers(state: tuple) -> np.ndarray:
    return state[1]


def _awaited(future: Any) -> Any:
    """The future's result, waited for in slices of 0.1 s: Dask's own wait wakes only every
    10 s, and Ctrl-C reaches the client only when it wakes."""
    while True:
        try:
            return future.result(timeout=0.1)
        except TimeoutError:
            continue


def _result(state: tuple, total: float) -> np.ndarray:
    return state[0] / total if total > 0.0 else state[0]


def _copy(values: Any) -> Any:
    return values


class DistributedGraph:
    """A graph whose links are held by the workers of a Dask cluster, cut into blocks of nodes.

    Made by from_dataframe, from_arrays or from_graph. The links stay on the workers, twice
    (grouped by the block of their source and of their target: 48 bytes a link), and each
    ranking type adds its blocks of rows of S (12 bytes a link, 8 a node and 8 per column a
    block reads) the first time it runs. A worker that is lost takes its part of these with it;
    Dask recomputes them from the links' source when they are needed again, or the call raises.
    """

    def __init__(
        self, client: Any, links: dict, bounds: np.ndarray, homes: list, labels: Any, alpha: float
    ) -> None:
        self._client = client
        self._homes = homes  # the worker first given each block
        self._links = links  # "source" / "target": per block, the links of its nodes as such
        self._bounds = bounds
        self._labels = labels
        self._alpha = 0.85
        self.alpha = alpha
        self._layouts: dict[str, tuple] = {}
        self._rankings: dict[str, list] = {}
        self._iterations: dict[str, int] = {}

    @property
    def N(self) -> int:
        """The number of nodes."""
        return int(self._bounds[-1])

    @property
    def blocks(self) -> int:
        """The number of blocks of nodes."""
        return len(self._bounds) - 1

    @property
    def bounds(self) -> np.ndarray:
        """Block b holds the nodes bounds[b] ... bounds[b + 1] - 1 (a new int64 array)."""
        return self._bounds.copy()

    @property
    def labels(self) -> np.ndarray | None:
        """The node labels, entry i labelling node i, when the links named their nodes by labels
        (or relabel=True renumbered them); None for links given by node numbers."""
        return None if self._labels is None else np.asarray(self._labels)

    @property
    def alpha(self) -> float:
        """The damping factor, as Graph.alpha: writeable with a value in [0, 1]."""
        return self._alpha

    @alpha.setter
    def alpha(self, value: float) -> None:
        value = float(value)
        if not 0.0 <= value <= 1.0:
            raise ValueError(f"alpha must lie in [0, 1], got {value!r}")
        self._alpha = value

    @property
    def iterations(self) -> dict[str, int]:
        """Steps of the iteration behind each ranking computed, by rank type ("Page", "Chei")."""
        return dict(self._iterations)

    @property
    def client(self) -> Any:
        """The Dask client that runs the graph's tasks."""
        return self._client

    def _at(self, b: int) -> dict:
        return _at(self._homes, b)

    def _layout(self, rank_type: str) -> tuple:
        """The blocks of rows of S (rows by target for PageRank, by source for CheiRank) and
        each block's dangling nodes, built on the workers the first time."""
        if rank_type not in self._layouts:
            c, bounds = self._client, self._bounds
            rows = 1 if rank_type == "Page" else 0
            by_row = self._links["target" if rows else "source"]
            by_column = self._links["source" if rows else "target"]
            at = self._at
            totals = [
                c.submit(_totals, by_column[b], 1 - rows, int(bounds[b]), int(bounds[b + 1]), **at(b))
                for b in range(self.blocks)
            ]
            blocks = [
                c.submit(_row_block, by_row[b], rows, bounds, b, *totals, **at(b)) for b in range(self.blocks)
            ]
            dangling = [c.submit(_dangling_nodes, t, **at(b)) for b, t in enumerate(totals)]
            reads = c.gather([c.submit(_reads, block) for block in blocks])
            self._layouts[rank_type] = (blocks, dangling, reads)
        return self._layouts[rank_type]

    def _distribution(self, what: str, weights: Any) -> list:
        """weights (N entries, a NumPy array-like or a Dask array) checked and scaled to sum 1 as
        Graph.rank does, as one future per block."""
        c, bounds, n = self._client, self._bounds, self.N
        if hasattr(weights, "dask") and hasattr(weights, "rechunk"):
            weights = weights.astype(np.float64)
            if weights.ndim != 1 or weights.shape[0] != n:
                raise ValueError(f"{what} has {weights.shape[0]} entries, the graph has {n} nodes")
            chunks = weights.rechunk((tuple(np.diff(bounds).tolist()),)).to_delayed().ravel().tolist()
            parts = c.compute(chunks)
        else:
            values = np.asarray(weights, dtype=np.float64)
            if values.ndim != 1:
                raise TypeError(f"{what} must be one-dimensional")
            if len(values) != n:
                raise ValueError(f"{what} has {len(values)} entries, the graph has {n} nodes")
            # Task arguments rather than scattered data: a lost worker's copy can be made again.
            parts = [c.submit(_part, values[bounds[b] : bounds[b + 1]]) for b in range(self.blocks)]
        checks = c.gather([c.submit(_check_part, p, int(bounds[b])) for b, p in enumerate(parts)])
        for k, fault in ((0, "has a NaN or infinite entry"), (1, "has a negative entry")):
            bad = [check[k] for check in checks if check[k] >= 0]
            if bad:
                raise ValueError(f"{what} {fault} at node {bad[0]}")
        largest = max((check[2] for check in checks), default=0.0)
        if n == 0:
            return parts
        if largest == 0.0:
            raise ValueError(f"{what} is all zeros")
        # Divided by the largest weight first, so that huge weights do not overflow the sum.
        parts = [c.submit(_scaled, p, largest) for p in parts]
        total = math.fsum(c.gather([c.submit(_sum, p) for p in parts]))
        return [c.submit(_divided, p, total) for p in parts]

    def rank(
        self,
        rank_type: str | bytes | bytearray = "Page",
        tolerance: float = 1e-10,
        max_iter: int = 1000,
        *,
        personalization: Any = None,
        start: Any = None,
        dangling: Any = None,
        gather: bool = False,
        progress: Callable[..., Any] | None = None,
    ) -> Any:
        """PageRank ("Page") or CheiRank ("Chei") by power iteration on the workers, with the rules of
        Graph.rank: from the uniform vector (or the normalised start), stopping when the L1 change
        of a step falls below tolerance or after max_iter steps; personalization replaces the
        uniform teleport vector, dangling (else personalization, else the uniform vector) spreads
        the dangling nodes' score; each of them N non-negative finite weights, not all zero, as a
        NumPy array-like or a Dask array, normalised to sum 1 (ValueError otherwise, with
        Graph.rank's messages). Warns quavel.ConvergenceWarning when max_iter steps did not reach
        tolerance (tolerance <= 0 asks for exactly max_iter steps and never warns).

        Returns the ranking as a Dask array with a chunk per block, or gathered into a NumPy
        array with gather=True; it is kept (PageRank, CheiRank, K(), Ks()) and its step count
        goes into iterations. The same vector as Graph.rank on one machine, to about 1e-15 in L1,
        whatever the number of workers.

        Each step submits one task per block, whose inputs are that block's part of x, the parts
        of x its rows reference and three numbers of every block's last step (the L1 change, the
        sum and the dangling nodes' share); x never passes through the client, which receives
        the change and the sum of each step. progress, a callable, is called on the client after
        every step as
        progress(stage="rank('Page')" or "rank('Chei')", step=k, total=max_iter, change=...);
        what it raises stops the call. Ctrl-C raises KeyboardInterrupt at once and releases the
        tasks submitted; a call that fails stores nothing. The workers run one step ahead of the
        step the client judges, so that they need not wait for the client between steps; the
        step beyond the one that converged is released unused."""
        rank_type = _rank_type(rank_type)
        tolerance = float(tolerance)
        if math.isnan(tolerance):
            raise ValueError("tolerance must not be NaN")
        max_iter = operator.index(max_iter)
        if not 0 <= max_iter < 2**32:
            raise ValueError(f"max_iter must lie in [0, 4294967295], got {max_iter}")
        if progress is not None and progress is not False and not callable(progress):
            raise TypeError("progress must be None, False or a callable")
        c, bounds, n = self._client, self._bounds, self.N
        v = self._distribution("personalization", personalization) if personalization is not None else None
        x0 = self._distribution("start", start) if start is not None else None
        d = self._distribution("dangling", dangling) if dangling is not None else None
        blocks, dangling_nodes, reads = self._layout(rank_type)
        sizes = np.diff(bounds).tolist()
        if x0 is None:
            x0 = [c.submit(_uniform, size, n, **self._at(b)) for b, size in enumerate(sizes)]
        states = [
            c.submit(_start_state, x, m, **self._at(b))
            for b, (x, m) in enumerate(zip(x0, dangling_nodes, strict=True))
        ]
        v_of = v if v is not None else [1.0 / n if n else 0.0] * self.blocks
        d_of = d if d is not None else [None] * self.blocks
        stage = f"rank('{rank_type}')"
        submitted: list = []
        try:
            # Keys of this call's own (pure=False), so that releasing the steps beyond the last one
            # touches no equal task that another call keeps.
            def numbers(states: list) -> list:
                return [c.submit(_numbers, s, pure=False, **self._at(b)) for b, s in enumerate(states)]

            def submit(states: list, last: tuple) -> tuple:
                new = [
                    c.submit(
                        _step,
                        blocks[b],
                        states[b],
                        dangling_nodes[b],
                        v_of[b],
                        d_of[b],
                        last,
                        *(states[s] for s in reads[b][0]),
                        pure=False,
                        **self._at(b),
                    )
                    for b in range(self.blocks)
                ]
                each = numbers(new)
                # For the client alone: the next step combines the numbers itself.
                judged = c.submit(_combined, self._alpha, False, *each, pure=False)
                return new, (self._alpha, False, each), judged

            start = (self._alpha, True, numbers(states))
            states, steps, change, total, converged = self._iterate(
                submit, states, start, submitted, tolerance, max_iter if n > 0 else 0, stage, progress
            )
            result = [c.submit(_result, s, total, pure=False, **self._at(b)) for b, s in enumerate(states)]
        finally:
            # Released, the steps beyond the one that converged (all of them when the call fails)
            # stop where they have not begun. Not cancelled: Dask's cancel asserts that each of
            # their dependents is wanted by a client.
            submitted.clear()
        if not converged and tolerance > 0.0 and n > 0:
            warnings.warn(
                f"{stage} did not converge in {steps} steps: last change {change:g}, tolerance {tolerance:g}",
                quavel.ConvergenceWarning,
                stacklevel=2,
            )
        self._rankings[rank_type] = result
        self._iterations[rank_type] = steps
        return self._gathered(result) if gather else self._array(result)

    @staticmethod
    def _iterate(submit, states, start, submitted, tolerance, max_iter, stage, progress) -> tuple:
        """The power steps, submitted one ahead of the step the client judges: while the client
        waits for the change of step k, the workers run step k + 1, whose blocks combine step k's
        numbers themselves. Returns the states of the last step judged, the step count, its
        change and sum, and whether it converged; submitted holds the steps beyond."""
        steps, change, total, converged = 0, math.nan, 1.0, False
        while steps < max_iter and not converged:
            while len(submitted) < 2 and steps + len(submitted) < max_iter:
                ahead = submitted[-1][:2] if submitted else (states, start)
                submitted.append(submit(*ahead))
            states, _, judged = submitted.pop(0)
            change, total, _ = _awaited(judged)
            steps += 1
            converged = change < tolerance
            if progress:
                progress(stage=stage, step=steps, total=max_iter, change=change)
        return states, steps, change, total, converged

    def _array(self, parts: list) -> Any:
        import dask.array as da

        sizes = np.diff(self._bounds).tolist()
        if not parts:
            return da.zeros(0)
        chunks = zip(parts, sizes, strict=True)
        return da.concatenate([da.from_delayed(p, shape=(size,), dtype=np.float64) for p, size in chunks])

    def _gathered(self, parts: list) -> np.ndarray:
        return np.concatenate(self._client.gather(parts)) if parts else np.zeros(0)

    def _ranking(self, rank_type: str) -> list:
        if rank_type not in self._rankings:
            self.rank(rank_type)
        return self._rankings[rank_type]

    @property
    def PageRank(self) -> Any:
        """The last PageRank computed, as a Dask array; None before rank("Page")."""
        parts = self._rankings.get("Page")
        return None if parts is None else self._array(parts)

    @property
    def CheiRank(self) -> Any:
        """The last CheiRank computed, as a Dask array; None before rank("Chei")."""
        parts = self._rankings.get("Chei")
        return None if parts is None else self._array(parts)

    def K(self) -> np.ndarray:
        """Each node's place by decreasing PageRank, 0 for the highest, as an int64 NumPy array (ties
        by node number, NaN last), as Graph.K gives it. Computes PageRank (tolerance 1e-10, 1000
        steps) if none is kept. Gathers the N values to the client: 16 N bytes there."""
        return _places(self._gathered(self._ranking("Page")))

    def Ks(self) -> np.ndarray:
        """Each node's place by decreasing CheiRank, as K() does for PageRank."""
        return _places(self._gathered(self._ranking("Chei")))

    def traffic(self, rank_type: str | bytes | bytearray = "Page") -> dict[str, int]:
        """What a step of the ranking moves, in bytes, where the blocks lie now: "needed", 8 for
        every entry of x that a block's rows read from another block; "parts", 8 for every entry
        of the other blocks' parts that a block reads from (Dask moves whole parts); "moved", the
        same for the parts held by another worker, counted once per worker (what Dask moves);
        "needed by workers", 8 for every entry of x that a worker's blocks read from another
        worker's, counted once per worker (what an exchange of single entries would move)."""
        rank_type = _rank_type(rank_type)
        c = self._client
        blocks, _, reads = self._layout(rank_type)
        sizes = np.diff(self._bounds)
        where = c.who_has(blocks)
        # A block's home, or where it was made again; Dask may keep copies elsewhere too.
        held = [where.get(block.key, ()) for block in blocks]
        home = [h if h in w else min(w, default="") for h, w in zip(self._homes, held, strict=True)]
        figures = {"needed": 0, "parts": 0, "moved": 0, "needed by workers": 0}
        fetched = set()
        for b, (sources, counts) in enumerate(reads):
            for s, count in zip(sources, counts, strict=True):
                if s != b:
                    figures["needed"] += 8 * count
                    figures["parts"] += 8 * int(sizes[s])
                if home[s] != home[b] and (home[b], s) not in fetched:
                    fetched.add((home[b], s))
                    figures["moved"] += 8 * int(sizes[s])
        for worker in sorted(set(home)):
            own = [b for b in range(self.blocks) if home[b] == worker]
            on_worker = [blocks[b] for b in own]
            count = c.submit(
                _read_elsewhere, self._bounds, own, *on_worker, workers=[worker], allow_other_workers=True
            )
            figures["needed by workers"] += 8 * count.result()
        return figures


def _places(values: np.ndarray) -> np.ndarray:
    order = np.argsort(-values, kind="stable")
    places = np.empty(len(values), dtype=np.int64)
    places[order] = np.arange(len(values))
    return places


def _build(
    client: Any, links: Sequence, num_nodes: Any, relabel: bool, blocks: Any, alpha: float
) -> DistributedGraph:
    """The graph of the link partitions (futures of (source, target, weight) tuples)."""
    c = client
    kinds = c.gather([c.submit(_node_kind, part, relabel) for part in links])
    index = None
    if any(kind == "labels" for kind, _ in kinds):
        # Numbers beside labels are labels too.
        kinds = c.gather([c.submit(_node_kind, part, True) for part in links])
        if num_nodes is not None:
            raise ValueError("num_nodes cannot be given with labels or with relabel=True")
        index = _label_index([part for kind, part in kinds if kind == "labels"])
        n = len(index)
    else:
        largest = max((top for _, top in kinds), default=-1)
        n = largest + 1 if num_nodes is None else operator.index(num_nodes)
        if n < 0:
            raise ValueError(f"num_nodes must not be negative, got {n}")
    lengths = c.gather([c.submit(_length, part) for part in links])
    offsets = np.concatenate([[0], np.cumsum(lengths)]).astype(np.int64)
    index_future = c.submit(_copy, index) if index is not None else None
    numbered = [c.submit(_numbered, part, int(offsets[p]), n, index_future) for p, part in enumerate(links)]
    count = _block_count(c, blocks, n)
    workers = sorted(c.scheduler_info(n_workers=-1)["workers"])
    homes = [workers[b % len(workers)] for b in range(count)] if workers else [None] * count
    bounds = _bounds(n, count)
    grouped = {}
    for name, by in (("source", 0), ("target", 1)):
        split = [c.submit(_split, part, bounds, by) for part in numbered]
        pieces = [[c.submit(operator.getitem, s, b) for s in split] for b in range(count)]
        grouped[name] = [c.submit(_joined, *row, **_at(homes, b)) for b, row in enumerate(pieces)]
    # Checked here, so that a bad link raises from the call that was given it.
    c.gather([c.submit(len, part) for part in grouped["source"]])
    labels = None if index is None else index.to_numpy()
    return DistributedGraph(c, grouped, bounds, homes, labels, alpha)


def _at(homes: list, b: int) -> dict:
    """Block b's tasks go to its worker, in turn over the workers, so that each holds an equal
    share; to another one when that worker is gone."""
    return {} if homes[b] is None else {"workers": [homes[b]], "allow_other_workers": True}


def _label_index(appearances: list) -> Any:
    """Labels numbered in sorted order, or in order of first appearance when they do not sort,
    as from_edges numbers them."""
    import pandas as pd

    every = pd.unique(np.concatenate(appearances)) if appearances else np.array([], dtype=object)
    try:
        every = np.array(sorted(every), dtype=object)
    except TypeError:
        pass
    if all(isinstance(label, int | np.integer) for label in every):
        every = every.astype(np.int64)
    return pd.Index(every)


def _block_count(client: Any, blocks: Any, n: int) -> int:
    if blocks is None:
        # A few per worker, so that a slow or lost worker holds up a small share.
        blocks = 2 * max(1, len(client.scheduler_info(n_workers=-1)["workers"]))
    blocks = operator.index(blocks)
    if blocks < 1:
        raise ValueError(f"blocks must be at least 1, got {blocks}")
    return max(1, min(blocks, n))


def from_dataframe(
    frame: Any,
    source: str = "source",
    target: str = "target",
    weight: str | None = "weight",
    *,
    num_nodes: int | None = None,
    relabel: bool = False,
    blocks: int | None = None,
    alpha: float = 0.85,
    client: Any = None,
) -> DistributedGraph:
    """The graph of the links in a Dask (or pandas) DataFrame: a link per row, from node
    frame[source] to node frame[target] with weight frame[weight] (1.0 each when weight is None);
    repeated links add up, as in quavel.from_edges. Nodes are node numbers (integers, or whole
    floating-point numbers), num_nodes defaulting to the largest + 1, or labels (any other
    values: strings, say) numbered in sorted order, or in order of first appearance when they do
    not sort; relabel=True takes integers as labels too, and the graph keeps the labels. The nodes
    are cut into blocks (default: twice the workers) of consecutive numbers, fixed by N and
    blocks. The partitions are read on the workers; ValueError names a bad node ("source[3] = -1
    is negative", the position counting rows across the partitions), and for num_nodes given with
    labels; TypeError for weights that are not numbers."""
    c = _client(client)
    if not hasattr(frame, "to_delayed"):
        import dask.dataframe as dd

        frame = dd.from_pandas(frame, npartitions=1)
    weight_column = weight if weight is not None and weight in frame.columns else None
    if weight is not None and weight_column is None:
        raise ValueError(f"no column {weight!r} for the weights; weight=None gives every link 1.0")
    import dask

    parts = [dask.delayed(_columns)(part, source, target, weight_column) for part in frame.to_delayed()]
    return _build(c, c.compute(parts), num_nodes, relabel, blocks, alpha)


def from_arrays(
    source: Any,
    target: Any,
    weight: Any = None,
    *,
    num_nodes: int | None = None,
    relabel: bool = False,
    blocks: int | None = None,
    alpha: float = 0.85,
    client: Any = None,
) -> DistributedGraph:
    """The graph of parallel one-dimensional Dask arrays (or NumPy array-likes) of links: link k goes
    from node source[k] to node target[k] with weight weight[k] (1.0 when weight is None); nodes,
    blocks and errors as in from_dataframe. target and weight are cut as source is."""
    import dask
    import dask.array as da

    c = _client(client)
    source = source if isinstance(source, da.Array) else _array(source)
    if source.ndim != 1:
        raise ValueError("source, target and weight must be one-dimensional")
    columns = [source]
    for other in (target, weight):
        if other is None:
            continue
        other = other if isinstance(other, da.Array) else _array(other)
        if other.shape != source.shape:
            raise ValueError("source, target and weight must have one length")
        columns.append(other.rechunk(source.chunks))
    delayed = [a.to_delayed().ravel().tolist() for a in columns]
    if weight is None:
        delayed.append([dask.delayed(np.ones)(size) for size in source.chunks[0]])
    parts = [dask.delayed(tuple)(list(part)) for part in zip(*delayed, strict=True)]
    return _build(c, c.compute(parts), num_nodes, relabel, blocks, alpha)


def _array(values: Any) -> Any:
    import dask.array as da

    values = np.asarray(values)
    # One chunk: Dask cannot size chunks of objects (labels) by itself.
    return da.from_array(values, chunks=max(1, len(values)) if values.ndim == 1 else -1)


def from_graph(
    graph: Any, *, partitions: int = 1, blocks: int | None = None, client: Any = None
) -> DistributedGraph:
    """The graph of a quavel.Graph (its links, labels and alpha) or of an adjacency matrix that
    quavel.Graph accepts (A[i, j] the link from j to i), its links cut into partitions of about
    equal size and sent with the tasks: for graphs that fit on the client, and for tests."""
    import scipy.sparse as sp

    if isinstance(graph, quavel.Graph):
        matrix, labels, alpha = graph.to_scipy(), graph.labels, graph.alpha
    else:
        matrix, labels, alpha = sp.csc_matrix(graph), None, 0.85
    coo = sp.coo_matrix(matrix)
    cuts = np.linspace(0, coo.nnz, max(1, operator.index(partitions)) + 1).astype(np.int64)
    c = _client(client)
    with warnings.catch_warnings():
        # The links go with the tasks, so that a lost worker's share can be made again; Dask
        # warns of every large graph.
        warnings.filterwarnings("ignore", "Sending large graph", UserWarning)
        parts = [
            c.submit(
                _copy, (coo.col[a:b].astype(np.int64), coo.row[a:b].astype(np.int64), coo.data[a:b].copy())
            )
            for a, b in zip(cuts[:-1], cuts[1:], strict=True)
        ]
    distributed = _build(c, parts, coo.shape[0], False, blocks, alpha)
    distributed._labels = None if labels is None else np.asarray(labels)
    return distributed

"""Fuzz target for the Python entry points.

Each input builds one or more small graphs (sparse, non-canonical sparse, dense, from a
file, from CSC arrays that are strided, reversed, read-only or of another integer type;
with NaN, infinities, negative and cancelling weights, stored zeros; empty and 1x1
ones) and calls their methods in an order the input decides, with random node numbers,
index lists, rank types, tolerances and alpha, pickling and copying the graph,
interrupting long calls (iterations, dense kernels, builders) at random points, and
raising Ctrl-C from an argument's __index__ at a random entry. A call may fail only with the documented
exceptions; results must have their documented shapes, orderings must be permutations,
copies must equal their original, an interrupted call must leave the graph as it was (or
as the finished call would), and views of the rankings must stay readable after their
graph is gone.

    python3 fuzz/fuzz_api.py [libFuzzer options] [corpus folders or files]
"""

import copy
import os
import pickle
import re
import signal
import sys
import warnings

import numpy as np
import scipy.sparse as sp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from common import Finding, captured_stderr, run_target, scratch_file  # noqa: E402

import quavel  # noqa: E402

MAX_N = 7

VALUES = [
    1.0,
    2.0,
    0.5,
    3.0,
    -1.0,
    -2.5,
    0.0,
    -0.0,
    1e-13,
    1e-12,
    1.5e-12,
    float("nan"),
    float("inf"),
    float("-inf"),
    1e308,
    -1e308,
    5e-324,
]
ALPHAS = [0.85, 0.0, 1.0, 0.5, 1e-9, 1 - 1e-9, -1.0, 2.0, float("nan"), float("inf")]
TOLERANCES = [1e-10, 0.0, -1.0, 1e-3, 1.0, float("nan"), float("inf")]
RANK_TYPES = ["Page", "Chei", "page", "Chei ", "", "PageRank", "Pag\x00e"]

NODE = r"-?\d+ is not a node of a graph with \d+ nodes"
RANK_TYPE = re.escape("rank_type is either 'Page' or 'Chei'")
VECTOR = (
    r"(personalization|start) (has \d+ entries, the graph has \d+ nodes"
    r"|has a (negative|NaN or infinite) entry at node \d+|is all zeros)$"
)
NAN_TOLERANCE = r"tolerance must not be NaN$"
NOT_CONVERGED = (
    r"^(rank|linear_perturbation)\('(Page|Chei)'\) did not converge in \d+ steps: "
    r"last change \S+, tolerance \S+$"
)
# The reduction's series converge like alpha^l, too slowly for their step limit when alpha
# is within about 1e-4 of 1; two or more closed classes outside the chosen nodes make
# lambda_c a multiple eigenvalue.
REDUCTION = (
    r"^reduced_google_matrix: the (series for G_R|eigenvector series|left eigenvector series) "
    r"did not converge in \d+ steps: last change \S+, tolerance \S+$",
    r"^reduced_google_matrix: the leading eigenvalue of G_ss did not converge in 100 Newton steps$",
    r"^reduced_google_matrix: the leading eigenvalue lambda_c of G_ss is degenerate to working accuracy "
    r"\(\d+ closed classes of nodes outside indices, lambda_c - alpha = \S+\): ",
)
ALLOWED = {
    "alpha": [r"alpha must lie in \[0, 1\], got "],
    "rank": [RANK_TYPE, VECTOR, NAN_TOLERANCE],
    "linear_perturbation": [RANK_TYPE, "(row|col) " + NODE, VECTOR, NAN_TOLERANCE],
    "reduced_google_matrix": [
        "index " + NODE,
        "reduced_google_matrix needs at least one node outside indices",
    ],
    "eigen": ["the eigen-decomposition failed"],
    "build": [
        r"array is not writeable$",
        r"adjacency matrix must be square, got \d+ x \d+",
        r"from_numpy expects a two-dimensional array, got \d+ dimensions",
    ],
}

_path = None


def _expect(condition, what):
    if not condition:
        raise Finding(what)


def _call(kind, fn, *args, **kwargs):
    """Calls fn; returns (result, None) or (None, exception) for a documented failure."""
    try:
        return fn(*args, **kwargs), None
    except MemoryError as e:
        return None, e
    except ValueError as e:
        if any(re.match(pattern, str(e)) for pattern in ALLOWED.get(kind, [])):
            return None, e
        raise Finding(f"{kind}: undocumented ValueError {str(e)!r}") from e


def _is_ordering(order, n):
    return sorted(order) == list(range(len(order))) and len(order) in (0, n)


def _dense(fdp, n):
    a = np.zeros((n, n))
    for _ in range(fdp.ConsumeIntInRange(0, n * n + 2) if n else 0):
        i, j = fdp.ConsumeIntInRange(0, n - 1), fdp.ConsumeIntInRange(0, n - 1)
        a[i, j] = fdp.PickValueInList(VALUES) if fdp.ConsumeBool() else fdp.ConsumeRegularFloat()
    return a


def _non_canonical(fdp, n):
    """A CSC matrix with unsorted rows, repeated positions and stored zeros in a column."""
    indptr, indices, data = [0], [], []
    for _ in range(n):
        for _ in range(fdp.ConsumeIntInRange(0, 3)):
            indices.append(fdp.ConsumeIntInRange(0, n - 1))
            data.append(fdp.PickValueInList(VALUES))
        indptr.append(len(indices))
    m = sp.csc_matrix(
        (np.array(data, dtype=float), np.array(indices, dtype=np.int32), np.array(indptr)), shape=(n, n)
    )
    m.has_canonical_format = False
    return m


def _odd_layout(fdp, a):
    """The same values as a strided, reversed or read-only array, or as another integer type."""
    if a.dtype.kind in "iu":
        a = a.astype(fdp.PickValueInList([np.int32, np.int64, np.uint32, np.int16]))
    how = fdp.ConsumeIntInRange(0, 3)
    if how == 1:
        padded = np.zeros(2 * a.size, dtype=a.dtype)
        padded[::2] = a
        return padded[::2]
    if how == 2:
        return a[::-1].copy()[::-1]
    if how == 3:
        a = a.copy()
        a.flags.writeable = False
    return a


def _from_odd_arrays(fdp, n):
    """A graph from CSC arrays in unusual layouts; it must equal the one from plain arrays."""
    plain = sp.csc_matrix(_dense(fdp, n))
    odd = plain.copy()
    odd.data, odd.indices, odd.indptr = (
        _odd_layout(fdp, a) for a in (plain.data, plain.indices, plain.indptr)
    )
    g, error = _call("build", quavel.Graph, odd)
    # Arrays that would be read in place must be writeable: float64 values, int32 indices.
    taken_read_only = any(
        not a.flags.writeable and a.dtype == dtype
        for a, dtype in ((odd.data, np.float64), (odd.indices, np.int32), (odd.indptr, np.int32))
    )
    if taken_read_only:
        _expect(isinstance(error, ValueError), "a read-only array that is read in place was taken")
        return None
    reference = quavel.Graph(plain)
    _expect(g is not None and _same_graph(g, reference), "arrays in another layout gave another graph")
    return g


def _same_graph(a, b):
    same = a.N == b.N and a.is_dangling == b.is_dangling and (a.alpha == b.alpha or a.alpha != a.alpha)
    for name in ("A", "semiS", "semiS_T", "PageRank", "CheiRank", "Balance"):
        same = same and np.array_equal(getattr(a, name), getattr(b, name), equal_nan=True)
    return same


def _build(fdp):
    n = fdp.ConsumeIntInRange(0, MAX_N)
    how = fdp.ConsumeIntInRange(0, 7)
    if how == 0:
        return _call("build", quavel.Graph, sp.csc_matrix(_dense(fdp, n)))[0], n
    if how == 1:
        return _call("build", quavel.Graph, _non_canonical(fdp, n) if n else sp.csc_matrix((0, 0)))[0], n
    if how == 2:
        return _call("build", quavel.from_numpy, _dense(fdp, n))[0], n
    if how == 3:
        return _call("build", quavel.Graph, _dense(fdp, n))[0], n
    if how == 4:
        return quavel.Graph(), 0
    if how == 7:
        return _from_odd_arrays(fdp, n), n
    if how == 5:
        # Not square, or not two-dimensional: must be refused, never built.
        if fdp.ConsumeBool():
            make = quavel.from_numpy
            shape = [fdp.ConsumeIntInRange(0, 3) for _ in range(fdp.PickValueInList([0, 1, 3]))]
        else:
            make = fdp.PickValueInList([quavel.from_numpy, quavel.Graph])
            rows, cols = fdp.ConsumeIntInRange(0, 3), fdp.ConsumeIntInRange(0, 3)
            shape = [rows, cols + 1 if cols == rows else cols]
        g, error = _call("build", make, np.ones(shape))
        _expect(g is None and isinstance(error, ValueError), f"{make.__name__} built from shape {shape}")
        return quavel.Graph(), 0
    global _path
    if _path is None:
        _path = scratch_file("api.edges")
    a = _dense(fdp, n)
    with open(_path, "w") as f:
        f.write(f"{n}\n")
        for (i, j), v in np.ndenumerate(a):
            if v != 0.0 or fdp.ConsumeBool():
                f.write(f"{i} {j} {v!r}\n")
    return quavel.from_edgelist(_path), n


def _indices(fdp, n):
    return [fdp.ConsumeIntInRange(-1, n) for _ in range(fdp.ConsumeIntInRange(0, n + 1))]


def _weights(fdp, n):
    """None, or a personalization or start vector: mostly of length n, sometimes not."""
    if fdp.ConsumeBool():
        return None
    length = n if fdp.ConsumeBool() else fdp.ConsumeIntInRange(0, n + 1)
    return [fdp.PickValueInList(VALUES) for _ in range(length)]


def _duplicate(fdp, g):
    how = fdp.ConsumeIntInRange(0, pickle.HIGHEST_PROTOCOL + 2)
    if how > pickle.HIGHEST_PROTOCOL:
        return (copy.copy if how == pickle.HIGHEST_PROTOCOL + 1 else copy.deepcopy)(g)
    return pickle.loads(pickle.dumps(g, how))


_armed = [False]


def _stop(signum, frame):
    """Ctrl-C, as the timer delivers it inside a call; nothing once the call is over."""
    if _armed[0]:
        raise KeyboardInterrupt


def _edges_of(g):
    links = g.to_scipy().tocoo()
    return quavel.from_edges(links.col, links.row, links.data, num_nodes=g.N)


# Calls that can be interrupted part way, as (name, call on a graph): the iterations, the
# dense kernels and the builders (which leave the graph alone whatever happens).
_LONG_CALLS = [
    ("compute_PCB", lambda g: g.compute_PCB(0.0, 100_000)),
    ("rank", lambda g: g.rank("Chei", 0.0, 100_000)),
    ("K", lambda g: g.K()),
    ("all_K", lambda g: g.all_K()),
    ("linear_perturbation", lambda g: g.linear_perturbation("Page", 0, 0, 0.0, 100_000)),
    ("reduced_google_matrix", lambda g: _call("reduced_google_matrix", g.reduced_google_matrix, [0])),
    ("google_eigenvectors", lambda g: _call("eigen", g.google_eigenvectors)),
    ("stoch_eigenvalues", lambda g: _call("eigen", g.stoch_eigenvalues)),
    ("Graph(csc)", lambda g: quavel.Graph(g.to_scipy())),
    ("from_numpy", lambda g: quavel.from_numpy(g.A)),
    ("from_edges", _edges_of),
]
_NEEDS_NODES = {"linear_perturbation": 1, "reduced_google_matrix": 2}


def _interrupted(fdp, g, n):
    """Interrupts a long call at a random point: the graph must then be as it was before
    the call, or as the finished call leaves it (the signal came as it returned)."""
    name, call = fdp.PickValueInList(_LONG_CALLS)
    if n < _NEEDS_NODES.get(name, 0):
        return
    before = _duplicate(fdp, g)
    after = _duplicate(fdp, g)
    with captured_stderr([b""]):
        call(after)
    previous = signal.signal(signal.SIGALRM, _stop)
    try:
        _armed[0] = True
        delay = fdp.ConsumeIntInRange(1, 3000) * 1e-6
        try:
            signal.setitimer(signal.ITIMER_REAL, delay)
            with captured_stderr([b""]):
                call(g)
        except KeyboardInterrupt:
            _expect(
                _same_graph(g, before) or _same_graph(g, after), f"an interrupted {name} changed the graph"
            )
        finally:
            _armed[0] = False
            signal.setitimer(signal.ITIMER_REAL, 0)
    finally:
        signal.signal(signal.SIGALRM, previous)


class _StopAt:
    """A node number whose conversion stops with Ctrl-C after `count` others."""

    def __init__(self, left, value):
        self.left, self.value = left, value

    def __index__(self):
        self.left[0] -= 1
        if self.left[0] < 0:
            raise KeyboardInterrupt
        return self.value


def _interrupted_conversion(fdp, g, n):
    """Ctrl-C while the arguments are converted, at a random entry: it must come out as
    KeyboardInterrupt, never as another error, and leave the graph as it was."""
    before = _duplicate(fdp, g)
    left = [fdp.ConsumeIntInRange(0, n + 2)]
    indices = [_StopAt(left, fdp.ConsumeIntInRange(0, max(n - 1, 0))) for _ in range(n + 2)]
    calls = [
        ("reduced_google_matrix", g.reduced_google_matrix, indices),
        ("rank", g.rank, "Page", 1e-10, _StopAt(left, 10)),
        ("linear_perturbation", g.linear_perturbation, "Chei", _StopAt(left, 0), _StopAt(left, 0)),
        ("build", quavel.from_edges, indices, indices[::-1]),
    ]
    try:
        with captured_stderr([b""]):
            _call(*fdp.PickValueInList(calls))
    except KeyboardInterrupt:
        _expect(_same_graph(g, before), "an interrupted conversion changed the graph")


def _step(fdp, g, n, views):
    op = fdp.ConsumeIntInRange(0, 19)
    if op == 0:
        before = g.alpha
        value = fdp.PickValueInList(ALPHAS) if fdp.ConsumeBool() else fdp.ConsumeProbability()
        _, error = _call("alpha", setattr, g, "alpha", value)
        _expect((error is None) == (0.0 <= value <= 1.0), f"alpha = {value!r} gave {error!r}")
        _expect(error is None or g.alpha == before, "a rejected alpha changed the graph")
    elif op == 1:
        _call(
            "rank",
            g.rank,
            fdp.PickValueInList(RANK_TYPES),
            fdp.PickValueInList(TOLERANCES),
            fdp.ConsumeIntInRange(0, 60),
            personalization=_weights(fdp, n),
            start=_weights(fdp, n),
        )
    elif op == 2:
        _call(
            "rank",
            g.compute_PCB,
            fdp.PickValueInList(TOLERANCES),
            fdp.ConsumeIntInRange(0, 60),
            personalization=_weights(fdp, n),
        )
    elif op == 3:
        g.balance()
    elif op == 4:
        method = fdp.PickValueInList(["K", "Ks", "Kb", "K2"])
        order = getattr(g, method)()
        _expect(_is_ordering(order, n), f"{method}() = {order} is not an ordering of {n} nodes")
    elif op == 5:
        orders = g.all_K()
        _expect(len(orders) == 3 and all(_is_ordering(o, n) for o in orders), f"all_K() = {orders}")
    elif op == 6:
        kind = fdp.PickValueInList(RANK_TYPES[:3])
        row, col = fdp.ConsumeIntInRange(-2, n + 1), fdp.ConsumeIntInRange(-2, n + 1)
        r, _ = _call(
            "linear_perturbation",
            g.linear_perturbation,
            kind,
            row,
            col,
            tolerance=fdp.PickValueInList(TOLERANCES),
            max_iter=fdp.ConsumeIntInRange(0, 60),
            personalization=_weights(fdp, n),
        )
        _expect(
            r is None or r.shape == (n,), f"linear_perturbation gave shape {None if r is None else r.shape}"
        )
    elif op == 7:
        indices = _indices(fdp, n)
        r, _ = _call("reduced_google_matrix", g.reduced_google_matrix, indices)
        if r is not None:
            k = len(indices)
            shapes = [m.shape for m in (r.G_R, r.G_rr, r.G_pr, r.G_qr)]
            _expect(shapes == [(k, k)] * 4, f"reduced_google_matrix({indices}) shapes {shapes}")
    elif op == 8:
        for m in (g.stoch_matrix(), g.google_matrix()):
            _expect(m.shape == (n, n), f"dense operator of shape {m.shape} for {n} nodes")
    elif op == 9:
        method = fdp.PickValueInList(["stoch_eigenvalues", "google_eigenvalues"])
        w, _ = _call("eigen", getattr(g, method))
        _expect(w is None or w.shape == (n,), f"{method} shape {None if w is None else w.shape}")
    elif op == 10:
        method = fdp.PickValueInList(["stoch_eigenvectors", "google_eigenvectors"])
        v, _ = _call("eigen", getattr(g, method))
        _expect(v is None or v.shape == (n, n), f"{method} shape {None if v is None else v.shape}")
    elif op == 11:
        for d in (g.in_degree(), g.out_degree()):
            _expect(d.shape == (n,), f"degree shape {d.shape} for {n} nodes")
    elif op == 12:
        views.append(getattr(g, fdp.PickValueInList(["PageRank", "CheiRank", "Balance"])))
    elif op == 13:
        for m in (g.A, g.semiS, g.semiS_T):
            _expect(m.shape == (n, n), f"matrix property of shape {m.shape} for {n} nodes")
        _expect(len(g.is_dangling) == n and g.N == n, "N or is_dangling disagrees with the input")
    elif op == 14:
        return "rebuild"
    elif op == 15:
        return "drop"
    elif op == 16:
        twin = _duplicate(fdp, g)
        _expect(type(twin) is type(g) and _same_graph(twin, g), "a copied graph differs from its original")
        r, _ = _call("reduced_google_matrix", g.reduced_google_matrix, _indices(fdp, n))
        if r is not None:
            copied = _duplicate(fdp, r)
            for name in ("G_R", "G_rr", "G_pr", "G_qr"):
                _expect(
                    np.array_equal(getattr(copied, name), getattr(r, name), equal_nan=True), f"copied {name}"
                )
    elif op == 17:
        _interrupted(fdp, g, n)
    elif op == 18:
        _interrupted_conversion(fdp, g, n)
    else:
        _call("rank", g.rank, fdp.PickValueInList(RANK_TYPES[:2]))
    return None


def check(data):
    """Runs one input; raises Finding (or lets an unexpected exception through)."""
    import atheris

    fdp = atheris.FuzzedDataProvider(data)
    views = []
    g, n = _build(fdp)
    if g is None:
        return
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", quavel.ConvergenceWarning)
        for _ in range(fdp.ConsumeIntInRange(0, 24)):
            action = _step(fdp, g, n, views)
            if action == "drop":
                del g
                g, n = quavel.Graph(), 0
            elif action == "rebuild":
                built, m = _build(fdp)
                if built is not None:
                    g, n = built, m
            _expect(set(g.iterations) <= {"Page", "Chei"}, f"iterations {g.iterations}")
    for w in caught:
        _expect(
            w.category is quavel.ConvergenceWarning
            and any(re.match(p, str(w.message)) for p in (NOT_CONVERGED, *REDUCTION)),
            f"unexpected warning {w.category.__name__}: {w.message}",
        )
    del g
    for v in views:
        _expect(v.ndim == 1 and not v.flags.writeable, "a ranking view changed its kind")
        v.tobytes()  # still readable after its graph has gone; memcpy, which the sanitizer checks


def main():
    run_target(check, _build, _step, _call)


if __name__ == "__main__":
    main()

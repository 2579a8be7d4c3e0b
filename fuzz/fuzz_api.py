"""Fuzz target for the Python entry points.

Each input builds one or more small graphs (sparse, non-canonical sparse, dense, from a
file; with NaN, infinities, negative and cancelling weights, stored zeros; empty and
1x1 ones) and calls their methods in an order the input decides, with random
node numbers, index lists, rank types, tolerances and alpha. A call may fail only with
the documented exceptions; results must have their documented shapes, orderings must be
permutations, and views of the rankings must stay readable after their graph is gone.

    python3 fuzz/fuzz_api.py [libFuzzer options] [corpus folders or files]
"""

import os
import re
import sys
import warnings

import numpy as np
import scipy.sparse as sp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from common import Finding, load_atheris, scratch_file, stderr_to  # noqa: E402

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
NOT_CONVERGED = (
    r"^(rank|linear_perturbation)\('(Page|Chei)'\) did not converge in \d+ steps: "
    r"last change \S+, tolerance \S+$"
)
ALLOWED = {
    "alpha": [r"alpha must lie in \[0, 1\], got "],
    "rank": [RANK_TYPE, VECTOR],
    "linear_perturbation": [RANK_TYPE, "(row|col) " + NODE, VECTOR],
    "reduced_google_matrix": [
        "index " + NODE,
        "reduced_google_matrix needs at least one node outside indices",
    ],
    "eigen": ["the eigen-decomposition failed"],
    "build": [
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


def _build(fdp):
    n = fdp.ConsumeIntInRange(0, MAX_N)
    how = fdp.ConsumeIntInRange(0, 6)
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


def _step(fdp, g, n, views):
    op = fdp.ConsumeIntInRange(0, 16)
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
            w.category is quavel.ConvergenceWarning and re.match(NOT_CONVERGED, str(w.message)),
            f"unexpected warning {w.category.__name__}: {w.message}",
        )
    del g
    for v in views:
        _expect(v.ndim == 1 and not v.flags.writeable, "a ranking view changed its kind")
        float(np.sum(v))  # still readable after its graph has gone


def main():
    atheris = load_atheris()
    atheris.instrument_func(_build)
    atheris.instrument_func(_step)
    atheris.instrument_func(_call)

    # The native diagnostics would flood the fuzzer's log. They are dropped only when the
    # sanitizer reports go to files of their own, as .ci/fuzz.sh arranges.
    quiet = bool(os.environ.get("QUAVEL_UBSAN_LOG")) and "log_path=" in os.environ.get("ASAN_OPTIONS", "")

    with open(os.devnull, "wb") as devnull:

        def one_input(data):
            if quiet:
                with stderr_to(devnull):
                    check(data)
            else:
                check(data)

        atheris.Setup(sys.argv, one_input)
        atheris.Fuzz()


if __name__ == "__main__":
    main()

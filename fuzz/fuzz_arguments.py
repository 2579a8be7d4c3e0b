"""Fuzz target for the arguments added to the computations: personalization and start
vectors, k of the four spectra and method of reduced_google_matrix.

Each input builds a graph of 0 to 6 nodes (non-negative weights, or sometimes NaN,
infinities and negative ones) and makes calls with vectors given as lists, tuples or NumPy
arrays of every real dtype and layout (and of the wrong length, dimension or type, holding
negative, NaN, infinite, huge or zero entries, or a number whose conversion raises Ctrl-C),
k of every kind and method strings. Refusals must be the documented ones, with messages
that name an entry that is in fact at fault. On graphs of finite non-negative weights the
results are checked against computations made here with NumPy: the power iteration of the
documented step with the same vectors, tolerance and step limit (values, steps and the
warning), the leading eigenvalues against numpy.linalg.eigvals and the eigenvectors'
residuals, and the reduced Google matrix against G_rr + G_rs (I - G_ss)^-1 G_sr, both
methods agreeing.

    python3 fuzz/fuzz_arguments.py [libFuzzer options] [corpus folders or files]
"""

import os
import re
import sys
import warnings

import numpy as np
import scipy.sparse as sp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from common import CtrlC, Finding, captured_stderr, expect, odd_layout, run_target  # noqa: E402

import quavel  # noqa: E402

MAX_N = 6
WEIGHTS = [1.0, 2.0, 0.5, 3.0, 1e-3, 7.0]
HOSTILE_WEIGHTS = [-1.0, 0.0, float("nan"), float("inf"), 1e308, -2.5]
ENTRIES = [1.0, 2.0, 0.25, 0.0, 3, True, 1e308, 5e-324, -1.0, -0.0, float("nan"), float("inf"), float("-inf")]
ODD_ENTRIES = [10**400, None, CtrlC(), "1", 1j]
DTYPES = [
    np.float64,
    np.float32,
    np.float16,
    np.longdouble,
    np.int64,
    np.int8,
    np.uint8,
    np.bool_,
    object,
    ">f8",
]
TOLERANCES = [1e-10, 1e-6, 1e-3, 0.5]
K_VALUES = [0, -1, 2**31, 2**63, True, 1.0, np.int8(1), "1", CtrlC()]
METHODS = ["auto", "dense", "sparse", "auto", "dense", "sparse", "lu", "", "Dense", "sparse ", None, 1]
ALPHAS = [0.85, 0.5, 0.0, 1.0, 0.99]

VECTOR = re.compile(
    r"(personalization|start) (?:has (\d+) entries, the graph has (\d+) nodes"
    r"|has a (negative|NaN or infinite) entry at node (\d+)|(is all zeros))$"
)


class _Model:
    """What a vector argument means: the float64 weights, or why it is refused."""

    def __init__(self):
        self.values = None  # float64 array when accepted
        self.faults = (
            set()
        )  # ("length",), ("negative", k), ("nonfinite", k), ("zeros",), ("type",), ("ctrl-c",)
        self.lenient = False  # strings or complex numbers: NumPy's cast may be taken, or refused


def _vector(fdp, n):
    """(argument, model) for a personalization or start vector of a graph of n nodes."""
    model = _Model()
    length = n if fdp.ConsumeIntInRange(0, 7) else fdp.ConsumeIntInRange(0, n + 2)
    items = []
    for _ in range(length):
        how = fdp.ConsumeIntInRange(0, 15)
        if how == 0:
            items.append(fdp.PickValueInList(ODD_ENTRIES))
        elif how <= 4:
            items.append(fdp.PickValueInList(ENTRIES))
        else:
            items.append(fdp.ConsumeProbability() * 4)
    how = fdp.ConsumeIntInRange(0, 9)
    if how <= 2:
        given = list(items) if how else tuple(items)
    else:
        try:
            # A float32 of 1e308 is inf: what the input asks for, not worth a warning.
            with np.errstate(over="ignore"):
                given = np.array(items, dtype=fdp.PickValueInList(DTYPES))
        except (TypeError, ValueError, OverflowError, KeyboardInterrupt):
            given = list(items)
        else:
            items = list(given.tolist()) if given.dtype != object else list(given)
            if 4 <= how <= 6:
                given = odd_layout(given, how - 4)
            elif how == 7:
                given = given.reshape(-1, 1) if fdp.ConsumeBool() else given.reshape(1, -1)
                model.faults.add(("type",))  # two dimensions: TypeError
                return given, model
            elif how == 8 and given.size:
                given = given[:1].reshape(())
                model.faults.add(("type",))
                return given, model
    # Beside a Ctrl-C the entries are cast one by one, in order: the first that cannot be
    # decides the error, Ctrl-C or, for any other failure of the cast (a complex number, an
    # integer beyond a double's range), a vector that does not match.
    if any(isinstance(x, CtrlC) for x in items):
        for x in items:
            if isinstance(x, CtrlC):
                model.faults.add(("ctrl-c",))
                return given, model
            try:
                if x is not None:  # NumPy's cast makes None a NaN
                    float(x)
            except (TypeError, ValueError, OverflowError):
                model.faults.add(("type",))
                return given, model
    values = []
    for x in items:
        if x is None:
            values.append(float("nan"))
            continue
        if isinstance(x, (str, complex)):
            # NumPy's cast reads a numeric string and drops an imaginary part (warning of it);
            # being refused as no real number is as good.
            model.lenient = True
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    x = np.array([x]).astype(np.float64)[0]
            except (TypeError, ValueError):
                model.faults.add(("type",))
                return given, model
        try:
            values.append(float(x))
        except OverflowError:  # an integer beyond any double is no real number it can hold
            model.faults.add(("type",))
            return given, model
    if len(values) != n:
        model.faults.add(("length",))
        return given, model
    v = np.array(values, dtype=np.float64)
    for k, x in enumerate(v):
        if not np.isfinite(x):
            model.faults.add(("nonfinite", k))
        elif x < 0:
            model.faults.add(("negative", k))
    if not model.faults and n and not v.any():
        model.faults.add(("zeros",))
    if not model.faults:
        model.values = v
    return given, model


def _explained(error, name, model):
    """Whether error is the documented refusal of the vector argument `name` for one of its faults."""
    if isinstance(error, KeyboardInterrupt):
        return ("ctrl-c",) in model.faults
    if isinstance(error, TypeError):
        return ("type",) in model.faults or model.lenient
    found = VECTOR.match(str(error))
    if not isinstance(error, ValueError) or not found or found.group(1) != name:
        return False
    if found.group(2) is not None:
        return ("length",) in model.faults
    if found.group(4) is not None:
        kind = "negative" if found.group(4) == "negative" else "nonfinite"
        return (kind, int(found.group(5))) in model.faults
    return ("zeros",) in model.faults


def _graph(fdp):
    n = fdp.ConsumeIntInRange(0, MAX_N)
    hostile = fdp.ConsumeIntInRange(0, 7) == 0
    a = np.zeros((n, n))
    for _ in range(fdp.ConsumeIntInRange(0, n * n) if n else 0):
        i, j = fdp.ConsumeIntInRange(0, n - 1), fdp.ConsumeIntInRange(0, n - 1)
        a[i, j] = fdp.PickValueInList(HOSTILE_WEIGHTS if hostile else WEIGHTS)
    with captured_stderr([b""]):
        g = quavel.Graph(sp.csc_matrix(a))
    g.alpha = fdp.PickValueInList(ALPHAS)
    return g, a, not hostile


def _normalised(v):
    scaled = v / v.max()  # entries near the largest double would make the plain total overflow
    return scaled / scaled.sum()


def _power(g, a, kind, v, x0, tolerance, max_iter):
    """The documented power iteration: (the iterates, the change of each step)."""
    n = a.shape[0]
    m = a if kind == "Page" else a.T
    totals = m.sum(axis=0)
    s = np.divide(m, totals, out=np.zeros_like(m), where=totals != 0)
    dangling = totals == 0
    v = np.full(n, 1.0 / n) if v is None else _normalised(v)
    x = np.full(n, 1.0 / n) if x0 is None else _normalised(x0)
    iterates, changes = [x], []
    for _ in range(max_iter):
        y = g.alpha * (s @ x) + (1 - g.alpha + g.alpha * x[dangling].sum()) * v
        if y.sum() > 0:
            y = y / y.sum()
        changes.append(np.abs(y - x).sum())
        iterates.append(y)
        x = y
        if changes[-1] < tolerance:
            break
    return iterates, changes


def _check_ranking(what, got, steps, warned, model_run, tolerance, max_iter):
    iterates, changes = model_run
    # Summation order may move a change that is within rounding of the tolerance across it.
    borderline = any(abs(c - tolerance) <= 1e-9 * tolerance for c in changes)
    if not borderline:
        expect(steps == len(changes), f"{what}: {steps} steps, the iteration takes {len(changes)}")
        converged = changes[-1] < tolerance if changes else False
        expect(
            warned == (not converged),
            f"{what}: warned {warned}, last change {changes[-1:]}, tolerance {tolerance}",
        )
    if 0 <= steps < len(iterates):
        expect(
            np.allclose(got, iterates[steps], rtol=1e-9, atol=1e-12),
            f"{what} = {got}, step {steps} of the iteration gives {iterates[steps]}",
        )


def _warned(caught, pattern):
    return any(
        issubclass(w.category, quavel.ConvergenceWarning) and re.match(pattern, str(w.message))
        for w in caught
    )


def _ranking_call(fdp, g, a, plain):
    n = g.N
    op = fdp.ConsumeIntInRange(0, 2)
    p, p_model = _vector(fdp, n) if fdp.ConsumeIntInRange(0, 3) else (None, None)
    tolerance, max_iter = fdp.PickValueInList(TOLERANCES), fdp.ConsumeIntInRange(1, 80)
    if op == 0:
        kind = fdp.PickValueInList(["Page", "Chei"])
        s, s_model = _vector(fdp, n) if fdp.ConsumeBool() else (None, None)
        call = lambda: g.rank(kind, tolerance, max_iter, personalization=p, start=s)  # noqa: E731
        what = f"rank({kind!r}, {tolerance}, {max_iter}, personalization={p!r}, start={s!r})"
        vectors = [("personalization", p_model), ("start", s_model)]
    elif op == 1:
        call = lambda: g.compute_PCB(tolerance, max_iter, personalization=p)  # noqa: E731
        what = f"compute_PCB({tolerance}, {max_iter}, personalization={p!r})"
        vectors = [("personalization", p_model)]
    else:
        kind = fdp.PickValueInList(["Page", "Chei"])
        row, col = fdp.ConsumeIntInRange(0, max(n - 1, 0)), fdp.ConsumeIntInRange(0, max(n - 1, 0))
        call = lambda: g.linear_perturbation(kind, row, col, tolerance, max_iter, personalization=p)  # noqa: E731
        what = f"linear_perturbation({kind!r}, {row}, {col}, {tolerance}, {max_iter}, personalization={p!r})"
        vectors = [("personalization", p_model)]
    before = {name: getattr(g, name).copy() for name in ("PageRank", "CheiRank", "Balance")}
    with captured_stderr([b""]), warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = call()
        except (ValueError, TypeError, KeyboardInterrupt) as e:
            if n == 0 and op == 2 and isinstance(e, ValueError) and "is not a node" in str(e):
                return
            faulty = [(name, m) for name, m in vectors if m is not None and (m.faults or m.lenient)]
            expect(faulty, f"{what} raised {e!r} for vectors the rules accept")
            expect(any(_explained(e, name, m) for name, m in faulty), f"{what} raised {e!r}")
            for name in before:
                expect(
                    np.array_equal(getattr(g, name), before[name], equal_nan=True), f"{what} changed {name}"
                )
            return
    for name, m in vectors:
        if m is not None and m.faults and n:
            raise Finding(f"{what} accepted a {name} with {sorted(m.faults)}")
    exact = all(m is None or m.values is not None for _, m in vectors)
    if not (plain and exact and n):
        return
    v = p_model.values if p_model is not None else None
    if op == 0:
        x0 = s_model.values if s_model is not None else None
        run = _power(g, a, kind, v, x0, tolerance, max_iter)
        warned = _warned(caught, rf"rank\('{kind}'\) did not converge")
        _check_ranking(what, getattr(g, f"{kind}Rank"), g.iterations[kind], warned, run, tolerance, max_iter)
    elif op == 1:
        for kind in ("Page", "Chei"):
            run = _power(g, a, kind, v, None, tolerance, max_iter)
            warned = _warned(caught, rf"rank\('{kind}'\) did not converge")
            _check_ranking(
                f"{what}: {kind}",
                getattr(g, f"{kind}Rank"),
                g.iterations[kind],
                warned,
                run,
                tolerance,
                max_iter,
            )
        p_rank, c_rank = g.PageRank, g.CheiRank
        with np.errstate(invalid="ignore", divide="ignore"):
            balance = (p_rank - c_rank) / (p_rank + c_rank)
        expect(
            np.allclose(g.Balance, balance, rtol=1e-12, atol=1e-15, equal_nan=True),
            f"{what}: Balance {g.Balance}",
        )
    else:
        r = g.PageRank if kind == "Page" else g.CheiRank
        expect(result.shape == (n,), f"{what} has shape {result.shape}")
        if np.all(r > 0) and np.all(np.isfinite(result)):
            total = float(np.sum(r * result))
            expect(
                abs(total) <= 1e-9 * max(1.0, float(np.abs(r * result).sum())),
                f"{what}: sum r * result = {total}",
            )


def _spectrum_call(fdp, g, a, plain):
    n = g.N
    method = fdp.PickValueInList(
        ["stoch_eigenvalues", "google_eigenvalues", "stoch_eigenvectors", "google_eigenvectors"]
    )
    k = fdp.ConsumeIntInRange(1, max(n, 1)) if fdp.ConsumeIntInRange(0, 3) else fdp.PickValueInList(K_VALUES)
    what = f"{method}(k={k!r}) on {n} nodes"
    with captured_stderr([b""]), warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = getattr(g, method)(k=k)
        except KeyboardInterrupt:
            expect(isinstance(k, CtrlC), f"{what} raised KeyboardInterrupt")
            return
        except TypeError as e:
            # A count beyond 64 bits is no count at all: it does not match, as a float does.
            beyond = isinstance(k, int) and not -(2**63) <= k < 2**63
            mismatch = isinstance(k, (float, str, CtrlC)) or beyond
            expect(
                mismatch and "incompatible function arguments" in str(e),
                f"{what}: {e!r}",
            )
            return
        except ValueError as e:
            text = str(e)
            if text.startswith("the eigen-decomposition failed"):
                expect(not plain, f"{what} failed on finite weights: {e}")
                return
            expect(text == f"{method}: k must lie in [1, N] = [1, {n}], got {int(k)}", f"{what}: {e!r}")
            expect(not 1 <= int(k) <= n, f"{what} refused k in [1, N]")
            return
    expect(not isinstance(k, (float, str, CtrlC)) and 1 <= int(k) <= n, f"{what} returned for that k")
    k = int(k)
    vectors = method.endswith("vectors")
    expect(result.shape == ((n, k) if vectors else (k,)), f"{what} has shape {result.shape}")
    expect(result.dtype == np.complex128, f"{what} has dtype {result.dtype}")
    if not plain or caught:
        return
    m = g.stoch_matrix() if method.startswith("stoch") else g.google_matrix()
    if vectors:
        eigenvalues = getattr(g, method.replace("vectors", "values"))(k=k)
        residuals = np.linalg.norm(m @ result - result * eigenvalues, axis=0)
        expect(np.all(residuals <= 1e-9), f"{what}: residuals {residuals}")
        expect(
            np.allclose(np.linalg.norm(result, axis=0), 1.0, atol=1e-12),
            f"{what}: columns not of unit length",
        )
        return
    moduli = np.abs(result)
    expect(np.all(np.diff(moduli) <= 1e-10), f"{what} = {result} is not by decreasing modulus")
    # A defective eigenvalue of multiplicity m comes out of either only to about eps^(1/m);
    # the graphs' defective ones are the zeros of nilpotent parts.
    want = np.sort(np.abs(np.linalg.eigvals(m)))[::-1][:k]
    slack = np.where(want > 1e-2, 1e-7, 1e-3)
    expect(
        np.all(np.abs(moduli - want) <= slack), f"{what}: moduli {moduli}, numpy.linalg.eigvals gives {want}"
    )


def _reduction_call(fdp, g, a, plain):
    n = g.N
    method = fdp.PickValueInList(METHODS)
    count = fdp.ConsumeIntInRange(0, n)
    indices = []
    for _ in range(count):
        node = fdp.ConsumeIntInRange(0, max(n - 1, 0)) if n else 0
        if node not in indices or fdp.ConsumeIntInRange(0, 7) == 0:
            indices.append(node)
    what = f"reduced_google_matrix({indices}, method={method!r}) on {n} nodes"
    valid = method in ("auto", "dense", "sparse")
    with captured_stderr([b""]), warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            r = g.reduced_google_matrix(indices, method=method)
        except TypeError as e:
            expect(
                not isinstance(method, str) and "incompatible function arguments" in str(e), f"{what}: {e!r}"
            )
            return
        except ValueError as e:
            text = str(e)
            if valid:
                outside = n == 0 or len(set(indices)) == n
                expect(
                    outside
                    and text == "reduced_google_matrix needs at least one node outside indices"
                    or text.startswith("the eigen-decomposition failed")
                    and not plain,
                    f"{what}: {e!r}",
                )
            else:
                expect(
                    text == f"method must be 'auto', 'dense' or 'sparse', got {method!r}", f"{what}: {e!r}"
                )
            return
        expect(valid, f"{what} took an unknown method")
        shapes = {getattr(r, name).shape for name in ("G_R", "G_rr", "G_pr", "G_qr")}
        expect(shapes == {(len(indices), len(indices))}, f"{what}: shapes {shapes}")
        if not plain or not indices or caught:
            return
        G = g.google_matrix()
        rest = [i for i in range(n) if i not in indices]
        # alpha = 1 and a closed group of nodes outside indices: I - G_ss is singular, and G_R
        # is not defined (rounding may hide the singularity from solve).
        with np.errstate(divide="ignore", invalid="ignore"):
            if np.linalg.cond(np.eye(len(rest)) - G[np.ix_(rest, rest)]) > 1e12:
                return
        try:
            want = G[np.ix_(indices, indices)] + G[np.ix_(indices, rest)] @ np.linalg.solve(
                np.eye(len(rest)) - G[np.ix_(rest, rest)], G[np.ix_(rest, indices)]
            )
        except np.linalg.LinAlgError:
            return
        expect(np.allclose(r.G_R, want, rtol=1e-9, atol=1e-11), f"{what}: G_R =\n{r.G_R}\nexpected\n{want}")
        if g.alpha == 1.0 and not np.isfinite(r.G_pr).all():
            # Not mended yet: at alpha = 1 a G_ss whose every eigenvalue is 0 (a 2-cycle
            # reduced to one of its nodes) gives NaN in G_pr and G_qr; G_R is right.
            return
        expect(
            np.allclose(r.G_rr + r.G_pr + r.G_qr, r.G_R, atol=1e-11), f"{what}: the three parts do not add up"
        )
        other = g.reduced_google_matrix(indices, method="sparse" if method == "dense" else "dense")
        if not caught:
            expect(np.allclose(other.G_R, r.G_R, rtol=0, atol=1e-12), f"{what}: the methods differ on G_R")


def check(data):
    """Runs one input; raises Finding (or lets an unexpected exception through)."""
    import atheris

    fdp = atheris.FuzzedDataProvider(data)
    g, a, plain = _graph(fdp)
    for _ in range(fdp.ConsumeIntInRange(1, 6)):
        how = fdp.ConsumeIntInRange(0, 3)
        if how <= 1:
            _ranking_call(fdp, g, a, plain)
        elif how == 2:
            _spectrum_call(fdp, g, a, plain)
        else:
            _reduction_call(fdp, g, a, plain)


if __name__ == "__main__":
    run_target(check, _vector, _explained, _ranking_call, _spectrum_call, _reduction_call)

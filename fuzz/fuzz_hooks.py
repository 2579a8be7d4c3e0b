"""Fuzz target for Python code that runs inside a call: signal handlers and warning hooks.

The module runs Python signal handlers at its interruption checks and Python warning hooks
where it warns, both in the middle of its work. Each input does one of two things:

- Builds a graph with Graph(csc_matrix) or from_edges from arrays of 2^17 to 2^19 entries
  (large enough to reach the interruption checks while they are read), under a fast interval
  timer whose SIGALRM handler, at the invocation the input picks of those that come while the
  call runs, changes one entry of the caller's indptr, indices, data, source, target or weight
  array (to a valid or an invalid value), and may then raise KeyboardInterrupt. The call must
  either build the graph of the arrays as they were before or after the change, or refuse the
  changed value with the documented ValueError, or pass the KeyboardInterrupt on.
- Makes a ranking call on a small graph (rank, compute_PCB, linear_perturbation, K, Ks, K2,
  all_K) whose warning hook (warnings.showwarning) or SIGALRM handler takes views of
  PageRank, CheiRank and Balance, may call back into the same graph, and then may raise. The
  hook's exception must come out as it is, a failed call must leave the graph as it was (unless
  the hook changed it), and every view must stay readable, and show the stored values when it
  has their length, after the call and after the graph is gone.

The arrays are drawn from a seed in the input, so the decoded input is the same on every run;
when the timer fires is not, so a replayed input may take another path, never a false alarm.

    python3 fuzz/fuzz_hooks.py [libFuzzer options] [corpus folders or files]
"""

import contextlib
import copy
import gc
import os
import re
import signal
import sys
import warnings

import numpy as np
import scipy.sparse as sp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from common import captured_stderr, expect, run_target  # noqa: E402

import quavel  # noqa: E402

# The builders check for interruption once per 2^18 entries they read: each size reaches one
# or more checks while the arrays are checked, copied or assembled.
BIG = 1 << 18
CSC_SIZES = [(1000, BIG), (BIG // 2, BIG // 2), (64, 2 * BIG), (BIG + 3, 16)]
EDGE_SIZES = [(1000, BIG), (50, 2 * BIG), (7, BIG + BIG // 2)]
DELAYS = [1e-6, 5e-5, 2e-4, 1e-3]
INTERVALS = [2e-5, 1e-4, 5e-4]

BUILD_REFUSALS = re.compile(
    r"malformed csc_matrix: (row index -?\d+ outside 0 \.\.\. \d+|indptr must not decrease"
    r"|indptr must run from 0 to nnz)$"
    r"|(source|target)\[\d+\] = \S+ (is negative|is not a node of a graph with \d+ nodes"
    r"|exceeds 2147483646, the largest node number)$"
)


class _HookError(Exception):
    """Raised by a hook: it must come out of the call as it is."""


class _Timer:
    """SIGALRM every `interval` s after `delay` s, calling on_signal(count) while armed, with
    the number of deliveries so far; with `inside`, only those that come while a frame of that
    function runs (inside the native call it makes, as the interpreter runs handlers in the
    frame that is current) are counted and passed on."""

    def __init__(self, on_signal, inside=None):
        self.on_signal, self.count, self.armed = on_signal, 0, False
        self.inside = inside.__code__ if inside is not None else None

    def _handler(self, signum, frame):
        if self.armed and (self.inside is None or (frame is not None and frame.f_code is self.inside)):
            self.count += 1
            self.on_signal(self.count)

    @contextlib.contextmanager
    def running(self, delay, interval=0.0):
        previous = signal.signal(signal.SIGALRM, self._handler)
        try:
            self.armed = True
            signal.setitimer(signal.ITIMER_REAL, delay, interval)
            yield
        finally:
            self.armed = False
            signal.setitimer(signal.ITIMER_REAL, 0)
            # A signal that fired just before the disarm may still be on its way (to any of
            # the process's threads). Finding no Python handler then, the interpreter raises
            # "Signal 14 ignored due to race condition" at some later point, so an inert one
            # stays in place of the default.
            signal.signal(signal.SIGALRM, previous if callable(previous) else _inert)


def _inert(signum, frame):
    """A late SIGALRM of a disarmed timer: nothing to do."""


def _canonical(m):
    m = sp.csc_matrix(m, copy=True)
    m.sum_duplicates()
    m.sort_indices()
    return m


def _same_matrix(g, want):
    got = g.to_scipy()
    return (
        got.shape == want.shape
        and np.array_equal(got.indptr, want.indptr)
        and np.array_equal(got.indices, want.indices)
        and np.array_equal(got.data, want.data, equal_nan=True)
    )


def _build(matrix, arrays, num_nodes):
    if matrix is not None:
        return quavel.Graph(matrix)
    return quavel.from_edges(arrays["source"], arrays["target"], arrays["weight"], num_nodes=num_nodes)


def _changed_build(fdp):
    rng = np.random.default_rng(fdp.ConsumeIntInRange(0, 2**32 - 1))
    csc = fdp.ConsumeBool()
    n, m = fdp.PickValueInList(CSC_SIZES if csc else EDGE_SIZES)
    m += fdp.ConsumeIntInRange(0, 4096)
    # int32 and int64 are read in place; other types are converted into a copy first.
    index_type = fdp.PickValueInList([np.int32, np.int32, np.int64, np.int64, np.uint32, np.uint64])
    # Small whole weights: any order of summation gives the same totals.
    weights = rng.integers(1, 4, m).astype(np.float64)
    if csc:
        cols = np.sort(rng.integers(0, n, m))
        indptr = np.searchsorted(cols, np.arange(n + 1)).astype(index_type)
        arrays = {"indptr": indptr, "indices": rng.integers(0, n, m).astype(index_type), "data": weights}
        matrix = sp.csc_matrix((n, n))
        matrix.indptr, matrix.indices, matrix.data = arrays["indptr"], arrays["indices"], arrays["data"]
        targets = ["indptr", "indices", "indices", "data"]
    else:
        arrays = {
            "source": rng.integers(0, n, m).astype(index_type),
            "target": rng.integers(0, n, m).astype(index_type),
            "weight": weights,
        }
        targets = ["source", "target", "source", "target", "weight"]
    num_nodes = None if csc or fdp.ConsumeBool() else n
    name = fdp.PickValueInList(targets)
    victim = arrays[name]
    k = min(int(fdp.ConsumeProbability() * victim.size), victim.size - 1)
    if name in ("data", "weight"):
        value = fdp.PickValueInList([float("nan"), -1.0, 0.0, 2.5, 1e308])
    else:
        info = np.iinfo(victim.dtype)
        value = fdp.PickValueInList([-1, 0, n - 1, n, n + 1000, 2**31 - 1, info.max, info.min, m, m + 1])
        value = int(np.clip(value, info.min, info.max))
    at = fdp.ConsumeIntInRange(1, 3)
    stop_at = fdp.ConsumeIntInRange(at, 12) if fdp.ConsumeIntInRange(0, 3) == 0 else None
    delay, interval = fdp.PickValueInList(DELAYS), fdp.PickValueInList(INTERVALS)

    before = {key: a.copy() for key, a in arrays.items()}
    after = {key: a.copy() for key, a in arrays.items()}
    after[name][k] = value
    changed = [False]

    def on_signal(count):
        if count == at:
            victim[k] = value
            changed[0] = True
        if count == stop_at:
            raise KeyboardInterrupt

    what = (
        f"{'Graph(csc)' if csc else 'from_edges'} of {m} entries of {victim.dtype} among {n} nodes, "
        f"{name}[{k}] = {value} at signal {at}, Ctrl-C at {stop_at}, timer {delay} + {interval}"
    )
    g = error = None
    timer = _Timer(on_signal, inside=_build)
    with captured_stderr([b""]):
        try:
            with timer.running(delay, interval):
                g = _build(matrix if csc else None, arrays, num_nodes)
        except (ValueError, KeyboardInterrupt) as e:
            error = e
    if isinstance(error, KeyboardInterrupt):
        expect(
            stop_at is not None and timer.count >= stop_at,
            f"{what}: KeyboardInterrupt after {timer.count} signals",
        )
        return
    outcomes = []  # per state: None when invalid, else (N, the canonical matrix or None when too large)
    for state in [before, after] if changed[0] else [before]:
        if csc:
            ok = (
                state["indptr"][0] == 0
                and state["indptr"][-1] == m
                and np.all(np.diff(state["indptr"].astype(np.int64)) >= 0)
                and np.all((state["indices"] >= 0) & (state["indices"] < n))
            )
            want = (
                (n, _canonical(sp.csc_matrix((state["data"], state["indices"], state["indptr"]), (n, n))))
                if ok
                else None
            )
        else:
            s, t = state["source"].astype(np.int64), state["target"].astype(np.int64)
            limit = num_nodes if num_nodes is not None else 2147483647
            ok = bool(np.all((s >= 0) & (s < limit) & (t >= 0) & (t < limit)))
            size = num_nodes if num_nodes is not None else int(max(s.max(), t.max())) + 1 if ok else 0
            want = None
            if ok:
                # A far node number makes a graph too large to compare entry by entry.
                small = size <= 4 * n + 2000
                want = (
                    size,
                    _canonical(sp.csc_matrix((state["weight"], (t, s)), (size, size))) if small else None,
                )
        outcomes.append(want)
    if error is not None:
        expect(BUILD_REFUSALS.match(str(error)), f"{what}: ValueError({str(error)!r})")
        expect(changed[0] and outcomes[-1] is None, f"{what} refused {error} arrays it can build")
        return
    expect(
        any(
            want is not None and g.N == want[0] and (want[1] is None or _same_matrix(g, want[1]))
            for want in outcomes
        ),
        f"{what} built a graph of neither the arrays before nor after the change ({changed[0]}): {g!r}",
    )


# ---------------------------------------------------------------- views taken from hooks

RANKINGS = ("PageRank", "CheiRank", "Balance")


def _small_graph(fdp):
    n = fdp.ConsumeIntInRange(1, 8)
    a = np.zeros((n, n))
    if fdp.ConsumeBool():
        for j in range(n):  # a cycle, which never settles at alpha = 1
            a[(j + 1) % n, j] = 1.0
    for _ in range(fdp.ConsumeIntInRange(0, 2 * n)):
        a[fdp.ConsumeIntInRange(0, n - 1), fdp.ConsumeIntInRange(0, n - 1)] = fdp.PickValueInList(
            [1.0, 2.0, 0.5]
        )
    g = quavel.Graph(sp.csc_matrix(a))
    g.alpha = fdp.PickValueInList([0.85, 1.0, 0.99, 0.5])
    done = fdp.ConsumeIntInRange(0, 3)  # none, PageRank, CheiRank, all three
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if done in (1, 3):
            g.rank("Page")
        if done in (2, 3):
            g.rank("Chei")
        if done == 3:
            g.balance()
    return g


def _snapshot(g):
    return {name: getattr(g, name).copy() for name in RANKINGS} | {"iterations": g.iterations}


def _same_snapshot(a, b):
    return (
        all(np.array_equal(a[name], b[name], equal_nan=True) for name in RANKINGS)
        and a["iterations"] == b["iterations"]
    )


def _calls(fdp, n):
    tolerance = fdp.PickValueInList([0.0, 1e-300, 1e-12])
    steps = fdp.ConsumeIntInRange(1, 40)
    kind = fdp.PickValueInList(["Page", "Chei"])
    row, col = fdp.ConsumeIntInRange(0, n - 1), fdp.ConsumeIntInRange(0, n - 1)
    return [
        ("rank", lambda g: g.rank(kind, tolerance, steps)),
        ("compute_PCB", lambda g: g.compute_PCB(tolerance, steps)),
        ("linear_perturbation", lambda g: g.linear_perturbation(kind, row, col, tolerance, steps)),
        ("K", lambda g: g.K()),
        ("Ks", lambda g: g.Ks()),
        ("K2", lambda g: g.K2()),
        ("all_K", lambda g: g.all_K()),
    ]


REENTRANT = [
    lambda g: g.rank("Page"),
    lambda g: g.rank("Chei", 1e-3, 5),
    lambda g: g.compute_PCB(),
    lambda g: g.balance(),
    lambda g: setattr(g, "alpha", 0.5),
    lambda g: g.K2(),
]
LONG_CALLS = {
    "rank": lambda g: g.rank("Chei", 0.0, 10**6),
    "compute_PCB": lambda g: g.compute_PCB(0.0, 10**6),
    "linear_perturbation": lambda g: g.linear_perturbation("Page", 0, 0, 0.0, 10**6),
}


def _views_from_hooks(fdp):
    g = _small_graph(fdp)
    n = g.N
    name, call = fdp.PickValueInList(_calls(fdp, n))
    take = [r for r in RANKINGS if fdp.ConsumeBool()] or ["PageRank"]
    raise_at = fdp.ConsumeIntInRange(0, 3)  # 0: never; k: at the k-th time the hook runs
    by_signal = fdp.ConsumeIntInRange(0, 3) == 0
    delay, interval = fdp.ConsumeIntInRange(1, 3000) * 1e-6, fdp.PickValueInList([0.0, 2e-4])
    if by_signal and name in LONG_CALLS:
        # Calls that run until the timer stops them, one interruption check per step.
        g.alpha = min(g.alpha, 0.999)
        call = LONG_CALLS[name]
        raise_at, interval = max(raise_at, 1), 2e-4
    # A hook may also call back into the graph it interrupts (another thread may, while a hook runs).
    reenter = fdp.PickValueInList([None, None, None, *REENTRANT])
    views, runs, raised = [], [0], []
    held = [g]  # dropped with g, so that the views alone keep the graph alive

    def hook(*args, **kwargs):
        runs[0] += 1
        views.extend(getattr(held[0], r) for r in take)
        if reenter is not None and runs[0] == 1:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                reenter(held[0])
        if runs[0] == raise_at:
            raised.append("warning" if args else "signal")
            raise KeyboardInterrupt if by_signal else _HookError(runs[0])

    before = _snapshot(g)
    # How the call leaves the graph when it finishes: a signal may come just after it returned.
    twin = None
    if not (by_signal and name in LONG_CALLS):
        twin = copy.deepcopy(g)
        with captured_stderr([b""]), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            call(twin)
    what = (
        f"{name} on {g!r} with views of {take} taken by a {'signal handler' if by_signal else 'warning hook'}"
    )
    error = None
    with captured_stderr([b""]), warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = hook
        try:
            if by_signal:
                with _Timer(lambda count: hook()).running(delay, interval):
                    call(g)
            else:
                call(g)
        except (_HookError, KeyboardInterrupt) as e:
            error = e
    # The views first: a view of freed storage must show as a sanitizer report, whatever else is wrong.
    shown = _read_views(g, views, what)
    if error is not None:
        expect(
            raised and (type(error) is KeyboardInterrupt) == by_signal,
            f"{what}: {error!r}, hook runs {runs[0]}",
        )
        if not by_signal:
            expect(error.args == (raise_at,), f"{what}: the hook's exception came out as {error!r}")
        after = _snapshot(g)
        finished = twin is not None and all(
            np.array_equal(after[r], getattr(twin, r), equal_nan=True) for r in RANKINGS
        )
        expect(
            _same_snapshot(before, after) or (raised == ["signal"] and finished) or reenter is not None,
            f"{what}: the failed call changed the graph from {before} to {after}",
        )
    for r in RANKINGS:
        expect(getattr(g, r).size in (0, n), f"{what}: {r} has {getattr(g, r).size} entries")
    del g
    held.clear()
    gc.collect()
    for v, values in shown:
        expect(v.ndim == 1 and not v.flags.writeable, f"{what}: a view changed its kind")
        expect(
            values is None or np.array_equal(v, values, equal_nan=True),
            f"{what}: a view changed once its graph went",
        )


def _read_views(g, views, what):
    """Reads every entry of every view; a view of a stored ranking of its length must show its
    values. Returns (view, the values it must keep showing, or None)."""
    shown = []
    for v in views:
        v.tobytes()  # memcpy, which the sanitizer checks: NumPy's own loops it does not see
        values = None
        for r in RANKINGS:
            current = getattr(g, r)
            if v.size and v.size == current.size and np.shares_memory(v, current):
                expect(
                    np.array_equal(v, current, equal_nan=True),
                    f"{what}: a view of {r} shows {v}, stored {current}",
                )
                values = current.copy()
        shown.append((v, values))
    return shown


def check(data):
    """Runs one input; raises Finding (or lets an unexpected exception through)."""
    import atheris

    fdp = atheris.FuzzedDataProvider(data)
    if fdp.ConsumeIntInRange(0, 2) == 0:
        _changed_build(fdp)
    else:
        for _ in range(fdp.ConsumeIntInRange(1, 3)):
            _views_from_hooks(fdp)


if __name__ == "__main__":
    run_target(check, _changed_build, _views_from_hooks)

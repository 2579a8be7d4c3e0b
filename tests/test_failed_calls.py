"""A call that fails (an error, Ctrl-C, a warning turned into an error) leaves the graph as it
was: its rankings, balance and step counts, and the storage that views of them show.

A view taken while such a call runs (from a warning's handler or a signal handler) must stay
readable afterwards; those cases read freed memory when they go wrong, so they run in a fresh
interpreter, where AddressSanitizer (in the asan build) or a segfault shows the fault.
"""

import os
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest
import scipy.sparse as sp

import quavel

RESULTS = ("PageRank", "CheiRank", "Balance")

# Nodes 0, 1, 2 with every ranking converging in tens of steps; 3 steps converge nothing.
THREE = np.array([[0.0, 1, 1], [2, 0, 0], [2, 1, 0]])
# A NaN link reaches both nodes: no ranking ever converges, so those computed on demand warn.
NAN_PAIR = np.array([[0.0, 1], [np.nan, 0]])


def fresh():
    return quavel.Graph(sp.csc_matrix(THREE))


def ranked():
    g = fresh()
    g.compute_PCB()
    return g


def never_converging():
    return quavel.Graph(sp.csc_matrix(NAN_PAIR))


def state(g):
    return [getattr(g, name).copy() for name in RESULTS] + [g.iterations]


def assert_same_state(got, expected):
    for a, b, name in zip(got[:3], expected[:3], RESULTS, strict=True):
        np.testing.assert_array_equal(a, b, err_msg=name)
    assert got[3] == expected[3]


class Raise:
    """A warning handler that raises `error` at the warning whose text starts with `at`, and
    shows nothing for the others."""

    def __init__(self, at, error):
        self.at, self.error, self.seen = at, error, []

    def __call__(self, message, category, *args, **kwargs):
        self.seen.append(str(message))
        if str(message).startswith(self.at):
            raise self.error(str(message))


# (graph, call, the warning that fails it); every earlier warning of the call is let through.
FAILING = [
    pytest.param(fresh, lambda g: g.rank(max_iter=3), "rank('Page')", id="rank"),
    pytest.param(ranked, lambda g: g.rank("Chei", max_iter=3), "rank('Chei')", id="rank-over-stored"),
    pytest.param(fresh, lambda g: g.compute_PCB(max_iter=3), "rank('Chei')", id="compute_PCB-chei-half"),
    pytest.param(
        ranked, lambda g: g.compute_PCB(max_iter=3), "rank('Chei')", id="compute_PCB-over-stored-chei-half"
    ),
    pytest.param(never_converging, lambda g: g.K(), "rank('Page')", id="K"),
    pytest.param(never_converging, lambda g: g.Ks(), "rank('Chei')", id="Ks"),
    pytest.param(never_converging, lambda g: g.K2(), "rank('Chei')", id="K2-chei-half"),
    pytest.param(never_converging, lambda g: g.all_K(), "rank('Page')", id="all_K-page-half"),
    pytest.param(
        fresh,
        lambda g: g.linear_perturbation("Page", 1, 0, max_iter=2),
        "linear_perturbation('Page')",
        id="linear_perturbation-after-its-ranking",
    ),
    pytest.param(
        never_converging,
        lambda g: g.linear_perturbation("Chei", 0, 1),
        "rank('Chei')",
        id="linear_perturbation-ranking-on-demand",
    ),
]


@pytest.mark.parametrize("error", [KeyboardInterrupt, quavel.ConvergenceWarning])
@pytest.mark.parametrize(("make", "call", "at"), FAILING)
def test_a_call_stores_all_or_nothing(make, call, at, error, capfd):
    g = make()
    before = state(g)
    views = [getattr(g, name) for name in RESULTS]
    handler = Raise(at, error)
    with warnings.catch_warnings():
        warnings.simplefilter("always", quavel.ConvergenceWarning)
        warnings.showwarning = handler
        with pytest.raises(error):
            call(g)
    assert handler.seen[-1].startswith(at)
    assert_same_state(state(g), before)
    for view, expected in zip(views, before[:3], strict=True):
        np.testing.assert_array_equal(view, expected)

    # The same call with its warnings let through stores everything, into the storage that
    # the views taken before show.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", quavel.ConvergenceWarning)
        call(g)
    after = state(g)
    assert after[3] != before[3]
    for view, stored, old in zip(views, after[:3], before[:3], strict=True):
        np.testing.assert_array_equal(view, stored if old.size else old)
    capfd.readouterr()  # all_K's "Empty Balance"


def test_a_warning_handler_sees_the_graph_as_it_was():
    # A warning's handler sees the graph as it was before the call, not half of it.
    g = ranked()
    before = state(g)
    seen = []

    def look(message, *args, **kwargs):
        seen.append((str(message)[:12], state(g)))

    with warnings.catch_warnings():
        warnings.simplefilter("always", quavel.ConvergenceWarning)
        warnings.showwarning = look
        g.compute_PCB(max_iter=3)
    assert [what for what, _ in seen] == ["rank('Page')", "rank('Chei')"]
    for _, during in seen:
        assert_same_state(during, before)
    assert g.iterations == {"Page": 3, "Chei": 3}


# ---------------------------------------------------------------- views taken during the call

CHILD = textwrap.dedent(
    """
    import warnings
    import numpy as np
    import scipy.sparse as sp
    import quavel

    RESULTS = ("PageRank", "CheiRank", "Balance")

    def random_graph(n):
        rng = np.random.default_rng(3)
        m = sp.random(n, n, density=4 / n, format="csc", random_state=rng)
        m.data[:] = 1.0
        return m

    def state(g):
        return [getattr(g, name).copy() for name in RESULTS] + [g.iterations]

    views = []

    def take():
        views.extend((name, getattr(g, name)) for name in RESULTS)

    def hook(message, *args, **kwargs):
        take()
        if str(message).startswith(RAISE_AT):
            raise KeyboardInterrupt

    {setup}
    before = state(g)
    warnings.simplefilter("always")
    warnings.showwarning = hook
    failed = False
    try:
        {call}
        print("finished")
    except KeyboardInterrupt:
        failed = True
        print("failed")
    for name, view in views:
        seen = view.copy()  # freed storage: ASan reports it here, or the copy segfaults
        assert np.array_equal(seen, getattr(g, name), equal_nan=True), (name, seen.shape)
    after = state(g)
    if failed:
        assert all(np.array_equal(a, b, equal_nan=True) for a, b in zip(after[:3], before[:3])), "changed"
        assert after[3] == before[3], (before[3], after[3])
    print("views", len(views))
    """
)


def run_child(setup, call, tmp_path, timeout=120):
    code = CHILD.format(setup=setup, call=call)
    return subprocess.run(
        [sys.executable, "-c", code],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=timeout,
        env=os.environ.copy(),
    )


def child_case(id, setup, call, raise_at):
    return pytest.param(f"RAISE_AT = {raise_at!r}\n{setup}", call, id=id)


COLUMN_OF_TWO = "col = int(np.flatnonzero(np.diff(m.indptr) >= 2)[0]); row = int(m.indices[m.indptr[col]])"

VIEW_CASES = [
    # The size at which reading the freed ranking (2.4 MB) was reported to segfault.
    child_case(
        "linear_perturbation",
        f"m = random_graph(300_000); g = quavel.Graph(m); {COLUMN_OF_TWO}",
        "g.linear_perturbation('Page', row, col, max_iter=2)",
        "linear_perturbation('Page')",
    ),
    child_case(
        "compute_PCB",
        "g = quavel.Graph(random_graph(3000))",
        "g.compute_PCB(max_iter=3)",
        "rank('Chei')",
    ),
    child_case(
        "compute_PCB-over-stored",
        "g = quavel.Graph(random_graph(3000)); g.compute_PCB()",
        "g.compute_PCB(max_iter=3)",
        "rank('Chei')",
    ),
    child_case(
        "K",
        "g = quavel.Graph(sp.csc_matrix(np.array([[0.0, 1], [np.nan, 0]])))",
        "g.K()",
        "rank('Page')",
    ),
]


@pytest.mark.slow
@pytest.mark.parametrize(("setup", "call"), VIEW_CASES)
def test_view_taken_during_a_failed_call_stays_readable(setup, call, tmp_path):
    done = run_child(setup, call, tmp_path)
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stderr[-3000:]}"
    lines = done.stdout.splitlines()
    assert lines[0] == "failed"
    assert lines[-1].startswith("views ") and int(lines[-1].split()[1]) > 0


SIGINT_DURING_K = textwrap.dedent(
    """
    import signal
    import numpy as np
    import scipy.sparse as sp
    import quavel

    n = 1_000_000
    rng = np.random.default_rng(3)
    g = quavel.Graph(sp.random(n, n, density=4 / n, format="csc", random_state=rng))
    g.alpha = 0.3  # few steps of the ranking: much of the call is its ordering
    armed, calls, views = [False], [0], []

    def interrupt(signum, frame):
        # Ctrl-C as a Python handler sees it: the handler runs inside the call's checks.
        if not armed[0]:
            return
        calls[0] += 1
        if g.PageRank.size:  # the new ranking shows
            views.append(g.PageRank)
            armed[0] = False
            raise KeyboardInterrupt

    signal.signal(signal.SIGALRM, interrupt)
    armed[0] = True
    signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
    try:
        g.K()
    except KeyboardInterrupt:
        pass
    armed[0] = False
    signal.setitimer(signal.ITIMER_REAL, 0)
    for view in views:
        seen = view.copy()  # freed storage: ASan reports it here, or the copy segfaults
        assert np.array_equal(seen, g.PageRank), seen.shape
    if g.PageRank.size == 0:
        assert g.iterations == {}  # interrupted within the call: unchanged
    else:
        assert list(g.iterations) == ["Page"]  # the signal came as the call returned
    print("handler ran", calls[0])
    """
)


@pytest.mark.slow
def test_view_taken_by_a_signal_handler_during_k_stays_readable(tmp_path):
    done = subprocess.run(
        [sys.executable, "-c", SIGINT_DURING_K], cwd=tmp_path, capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stderr[-3000:]}"
    assert int(done.stdout.split()[-1]) > 0

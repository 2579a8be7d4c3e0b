"""Ctrl-C stops every long call within a second, and leaves the graph as it was.

Each case runs in a fresh interpreter: it builds its input, says it is ready and enters
the call; SIGINT comes one second later. The child must catch KeyboardInterrupt within
one more second (by its own clock, which is the parent's) and then check that its graph
kept the state it had before the call.
"""

import os
import random
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest
import scipy.sparse as sp

import quavel

PRELUDE = textwrap.dedent(
    """
    import os, signal, sys, time
    import numpy as np
    import scipy.sparse as sp
    import quavel

    # A shell's background job starts with SIGINT ignored, and Python keeps it so.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    def three():
        return quavel.Graph(sp.csc_matrix(np.array([[0.0, 0, 0], [2, 0, 0], [2, 1, 0]])))

    def random_graph(n, links=10, seed=0):
        rng = np.random.default_rng(seed)
        k = links * n
        m = sp.csc_matrix((rng.random(k), (rng.integers(0, n, k), rng.integers(0, n, k))), shape=(n, n))
        return quavel.Graph(m)

    def two_halves(n, links=10, seed=0):
        # Random halves joined by one link: near alpha = 1 the ranking creeps for many steps.
        rng = np.random.default_rng(seed)
        k, h = links * n, n // 2
        cols = rng.integers(0, n, k)
        rows = rng.integers(0, h, k) + np.where(cols >= h, h, 0)
        m = sp.csc_matrix((rng.random(k), (rows, cols)), shape=(n, n))
        m[h, 0] = 1.0
        return quavel.Graph(m)

    def two_cycles(n):
        # i <-> i + 1 for even i: at alpha = 1 the power iterations never settle.
        rows = np.arange(n) ^ 1
        g = quavel.Graph(sp.csc_matrix((np.ones(n), (rows, np.arange(n))), shape=(n, n)))
        g.alpha = 1.0
        return g

    def cycle(n):
        return quavel.Graph(sp.csc_matrix((np.ones(n), ((np.arange(n) + 1) % n, np.arange(n))), shape=(n, n)))

    def one_link(n):
        # Every other column of S is uniform: the reduction's power iterations settle at
        # once and its LU factorisation takes all the time.
        return quavel.Graph(sp.csc_matrix(([1.0], ([1], [0])), shape=(n, n)))

    def unsorted_links(n, links=20, seed=0):
        # Random rows, unsorted within each column: construction sorts every column and
        # then scatters the transpose all over memory.
        rows = np.random.default_rng(seed).integers(0, n, n * links, dtype=np.int32)
        indptr = np.arange(0, n * links + 1, links, dtype=np.int32)
        return sp.csc_matrix((np.ones(n * links), rows, indptr), shape=(n, n))

    def snapshot(g):
        return (g.alpha, g.PageRank.copy(), g.CheiRank.copy(), g.Balance.copy())

    def same(a, b):
        return a[0] == b[0] and all(np.array_equal(x, y, equal_nan=True) for x, y in zip(a[1:], b[1:]))
    """
)

CHILD = textwrap.dedent(
    """
    {setup}
    before = snapshot(g) if "g" in globals() else None
    print("ready", flush=True)
    try:
        {call}
    except KeyboardInterrupt:
        caught = time.time()
        kept = before is None or same(before, snapshot(g))
        print("interrupted", caught, "kept" if kept else "changed", flush=True)
    else:
        print("finished", flush=True)
    """
)

# The checks come after a fixed amount of work, which the sanitizer build does
# several times slower.
LIMIT = 3.0 if "QUAVEL_UBSAN_RUNTIME" in os.environ else 1.0

CASES = {
    "rank-3-nodes": ("g = three()", "g.rank(tolerance=0, max_iter=2**32 - 1)"),
    "rank": ("g = random_graph(200_000)\ng.rank()", "g.rank('Page', 0.0, 10**6)"),
    "compute_PCB-keeps-both": (
        "g = random_graph(100_000)\ng.compute_PCB()\ng.alpha = 0.5",
        "g.compute_PCB(tolerance=0, max_iter=10**6)",
    ),
    "linear_perturbation": (
        "g = three()",
        "g.linear_perturbation('Chei', 0, 1, tolerance=0, max_iter=2**32 - 1)",
    ),
    # Near alpha = 1 the ranking K computes first takes all its 1000 steps.
    "K-fills-nothing": ("g = two_halves(400_000)\ng.alpha = 0.9999", "g.K()"),
    "Graph(csc_matrix)": ("m = unsorted_links(10**6)", "quavel.Graph(m)"),
    "from_numpy": ("a = np.broadcast_to(0.0, (10**5, 10**5))", "quavel.from_numpy(a)"),
    "from_edges": (
        "rng = np.random.default_rng(0)\nsource, target = rng.integers(0, 10**6, (2, 3 * 10**7))",
        "quavel.from_edges(source, target)",
    ),
    "from_edgelist-fifo-no-writer": ("os.mkfifo('links')", "quavel.from_edgelist('links')"),
    "reduced_google_matrix": ("g = two_cycles(2000)", "g.reduced_google_matrix([0, 1, 2], method='dense')"),
    # Near alpha = 1 the series for G_R takes thousands of steps.
    "reduced_google_matrix-sparse": (
        "g = random_graph(200_000)\ng.alpha = 0.999",
        "g.reduced_google_matrix(range(20), method='sparse')",
    ),
    # Every eigenvalue of a long cycle has modulus 1: the restarts go on and on.
    "stoch_eigenvectors-k": ("g = cycle(200_000)", "g.stoch_eigenvectors(k=100)"),
    "reduced_google_matrix-lu": ("g = one_link(6000)", "g.reduced_google_matrix([0, 1, 2], method='dense')"),
    # The dense spectra run for seconds at N = 2000; at 1 s the Hessenberg reduction or the
    # QR iteration is under way, each checking between blocks.
    "stoch_eigenvalues": ("g = random_graph(2000)", "g.stoch_eigenvalues()"),
    "google_eigenvectors": ("g = random_graph(2000)", "g.google_eigenvectors()"),
}


def interrupt(code, cwd, wait=1.0, writer=None):
    """Runs code in a child; returns (seconds from SIGINT to KeyboardInterrupt, kept state)."""
    with subprocess.Popen([sys.executable, "-c", code], cwd=cwd, stdout=subprocess.PIPE, text=True) as child:
        try:
            assert child.stdout.readline().strip() == "ready"
            if writer is not None:
                threading.Thread(target=writer, daemon=True).start()
            time.sleep(wait)
            sent = time.time()
            child.send_signal(signal.SIGINT)
            outcome = child.stdout.readline().split()
            child.wait(timeout=60)
        finally:
            if child.poll() is None:
                child.kill()
    assert outcome[:1] == ["interrupted"], f"the call ended with {outcome}"
    return float(outcome[1]) - sent, outcome[2] == "kept"


@pytest.mark.parametrize("case", CASES)
def test_long_call_stops_within_a_second(case, tmp_path):
    setup, call = CASES[case]
    delay, kept = interrupt(PRELUDE + CHILD.format(setup=setup, call=call), tmp_path)
    assert delay < LIMIT, f"KeyboardInterrupt came {delay:.2f} s after SIGINT"
    assert kept, "the interrupted call changed the graph"


@pytest.mark.parametrize("endless", [False, True], ids=["writer-waits", "writer-streams"])
def test_reading_a_fifo_stops_within_a_second(tmp_path, endless):
    """The reader blocked in read() with a writer that sends nothing more, or busy with one
    that never stops."""
    fifo = tmp_path / "links"
    os.mkfifo(fifo)

    def writer():
        try:
            with open(fifo, "wb") as f:
                f.write(b"3\n")
                f.flush()
                while endless:
                    f.write(b"0 1 1\n" * 100_000)
                time.sleep(5)
        except BrokenPipeError:
            pass

    code = PRELUDE + CHILD.format(setup="", call=f"quavel.from_edgelist({str(fifo)!r})")
    delay, _ = interrupt(code, tmp_path, writer=writer)
    assert delay < LIMIT


def test_interrupted_compute_pcb_keeps_both_rankings():
    """Interruptions at random points of both phases: the rankings are all as they were,
    or, when the signal came as the call returned, all new; never one of each."""
    rng = random.Random(1)
    m = sp.csc_matrix(np.array([[0.0, 1, 1], [2, 0, 0], [2, 1, 0]]))
    steps = 200_000  # per phase: a few hundredths of a second

    def rankings(g):
        return [g.PageRank.copy(), g.CheiRank.copy(), g.Balance.copy()]

    def graph():
        g = quavel.Graph(m)
        g.compute_PCB()
        g.alpha = 0.5
        return g

    before = rankings(graph())
    finished = graph()
    finished.compute_PCB(tolerance=0, max_iter=steps)
    after = rankings(finished)

    # A timer that fires after the call has returned is ignored: raised there, it would
    # escape the loop (and take the test's process with it).
    armed = [False]

    def stop(signum, frame):
        if armed[0]:
            raise KeyboardInterrupt

    kept = 0
    previous = signal.signal(signal.SIGALRM, stop)
    try:
        for _ in range(40):
            g = graph()
            views = g.PageRank, g.CheiRank
            armed[0] = True
            signal.setitimer(signal.ITIMER_REAL, rng.uniform(0.001, 0.05))
            try:
                g.compute_PCB(tolerance=0, max_iter=steps)
                armed[0] = False
            except KeyboardInterrupt:
                now = rankings(g)
                same = [
                    all(np.array_equal(a, b) for a, b in zip(now, ref, strict=True))
                    for ref in (before, after)
                ]
                assert any(same), "an interrupted compute_PCB left a mix of old and new rankings"
                kept += same[0]
                for view, ranking in zip(views, now[:2], strict=True):
                    np.testing.assert_array_equal(view, ranking)
            finally:
                armed[0] = False
                signal.setitimer(signal.ITIMER_REAL, 0)
    finally:
        signal.signal(signal.SIGALRM, previous)
    assert kept > 0

"""Ctrl-C stops every long call within a second, and leaves the graph as it was.

Each case runs in a fresh interpreter: it builds its input, says it is ready and enters
the call; SIGINT comes a fraction of a second later, while the call still runs. The child
must catch KeyboardInterrupt within one more second (by its own clock, which is the
parent's) and then check that its graph kept the state it had before the call. A call that
ends before the signal, as on a faster machine, is run again in a fresh child with the
signal at a quarter of the time it took.
"""

import os
import random
import select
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

pytestmark = pytest.mark.slow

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
    entered = time.time()
    try:
        try:
            {call}
        except KeyboardInterrupt:
            caught = time.time()
            kept = before is None or same(before, snapshot(g))
            print("interrupted", caught, "kept" if kept else "changed", flush=True)
        else:
            returned = time.time()
            print("finished", returned, returned - entered, flush=True)
            # A SIGINT sent as the call returned arrives here.
            time.sleep(2)
    except KeyboardInterrupt:
        # Outside the call: the signal came too late to test anything.
        print("late", entered, time.time(), flush=True)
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
    # A progress callable runs Python at every report: the signal still stops the call.
    "compute_PCB-with-progress": (
        "g = random_graph(100_000)\ng.compute_PCB()\ng.alpha = 0.5",
        "g.compute_PCB(tolerance=0, max_iter=10**6, progress=lambda **report: None)",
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
    "eigs-left": ("g = cycle(200_000)", "g.eigs(100, left=True)"),
    "stoch_eigenvectors-k-with-progress": (
        "g = cycle(200_000)",
        "g.stoch_eigenvectors(k=100, progress=lambda **report: None)",
    ),
    # The compressed operator's set-up before the Krylov loop: seconds at 10^6 nodes.
    "stoch_eigenvalues-k-setup": ("g = random_graph(10**6, links=30)", "g.stoch_eigenvalues(k=50)"),
    "reduced_google_matrix-lu": ("g = one_link(6000)", "g.reduced_google_matrix([0, 1, 2], method='dense')"),
    # The dense spectra run for seconds at N = 2000; when the signal comes the Hessenberg
    # reduction or the QR iteration is under way, each checking between blocks.
    "stoch_eigenvalues": ("g = random_graph(2000)", "g.stoch_eigenvalues()"),
    "google_eigenvectors": ("g = random_graph(2000)", "g.google_eigenvectors()"),
}


# Every call runs for a second or more here; where one ends within the first wait, on a
# faster machine, the next attempts wait a quarter of what it took.
FIRST_WAIT = 0.4
ATTEMPTS = 5
SHORTEST = 0.05  # seconds: a call this short is gone before a signal can mean anything


class Lines:
    """The child's output, line by line, with a timeout; read from the pipe itself, so that
    select() sees every line not yet returned."""

    def __init__(self, pipe):
        self.fd = pipe.fileno()
        self.pending = b""

    def next(self, timeout):
        """The next line's words; None when none came within timeout, [] at the end."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return None
            chunk = os.read(self.fd, 4096)
            if not chunk:
                line, self.pending = self.pending, b""
                return line.decode().split()
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode().split()


def attempt(code, cwd, wait, writer):
    """One child, signalled after wait seconds in the call: ("interrupted", delay, kept), or
    ("ended", seconds the call took) when it returned before the signal reached it."""
    stop = threading.Event()
    with subprocess.Popen([sys.executable, "-c", code], cwd=cwd, stdout=subprocess.PIPE) as child:
        try:
            lines = Lines(child.stdout)
            ready = lines.next(600)
            assert ready == ["ready"], f"the child said {ready} instead of ready"
            if writer is not None:
                threading.Thread(target=writer, args=(cwd, stop), daemon=True).start()
            outcome = lines.next(wait)
            if outcome is not None:
                assert outcome[:1] == ["finished"], f"the call ended with {outcome}"
                return "ended", float(outcome[2])
            sent = time.time()
            child.send_signal(signal.SIGINT)
            outcome = lines.next(60)
            assert outcome, f"the child said {outcome} in the minute after SIGINT"
            if outcome[0] == "interrupted":
                child.wait(timeout=60)
                return "interrupted", float(outcome[1]) - sent, outcome[2] == "kept"
            if outcome[0] == "late":
                return "ended", sent - float(outcome[1])
            assert outcome[0] == "finished", f"the call ended with {outcome}"
            returned, took = float(outcome[1]), float(outcome[2])
            # A signal sent just before the call returned reaches the child just after.
            if returned < sent or (lines.next(1.0) or [None])[0] == "late":
                return "ended", took
            pytest.fail(f"the call ended with {outcome}: it returned {returned - sent:.2f} s after SIGINT")
        finally:
            stop.set()
            if child.poll() is None:
                child.kill()


def interrupt(code, folder, writer=None):
    """Runs code in a child until SIGINT comes while the call runs; returns (seconds from
    SIGINT to KeyboardInterrupt, kept state). writer(cwd, stop), if given, runs beside it."""
    wait = FIRST_WAIT
    for n in range(ATTEMPTS):
        cwd = folder / f"attempt-{n}"
        cwd.mkdir()
        outcome = attempt(code, cwd, wait, writer)
        if outcome[0] == "interrupted":
            return outcome[1:]
        took = outcome[1]
        assert took >= SHORTEST, f"the call took {took * 1000:.0f} ms: too short to be interrupted"
        wait = took / 4
    pytest.fail(f"the call ended before SIGINT in all {ATTEMPTS} attempts (the last took {took:.2f} s)")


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

    def writer(cwd, stop):
        try:
            with open(cwd / "links", "wb") as f:
                f.write(b"3\n")
                f.flush()
                while endless:
                    f.write(b"0 1 1\n" * 100_000)
                # No end of file either, until the child is done.
                stop.wait(60)
        except BrokenPipeError:
            pass

    code = PRELUDE + CHILD.format(setup="os.mkfifo('links')", call="quavel.from_edgelist('links')")
    delay, _ = interrupt(code, tmp_path, writer=writer)
    assert delay < LIMIT


def test_interrupted_compute_pcb_keeps_both_rankings():
    """Interruptions at random points of both phases: the rankings are all as they were,
    or, when the signal came as the call returned, all new; never one of each."""
    rng = random.Random(1)
    m = sp.csc_matrix(np.array([[0.0, 1, 1], [2, 0, 0], [2, 1, 0]]))
    steps = 200_000  # per phase; raised below on a machine that runs both in under 10 ms

    def rankings(g):
        return [g.PageRank.copy(), g.CheiRank.copy(), g.Balance.copy()]

    def graph():
        g = quavel.Graph(m)
        g.compute_PCB()
        g.alpha = 0.5
        return g

    before = rankings(graph())
    while True:
        finished = graph()
        start = time.perf_counter()
        finished.compute_PCB(tolerance=0, max_iter=steps)
        took = time.perf_counter() - start
        if took >= 0.01:
            break
        steps *= 4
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
            try:
                # Anywhere in the call as timed above, and a little past its end; set within
                # the try, since under load the timer can fire before the call has begun.
                signal.setitimer(signal.ITIMER_REAL, rng.uniform(0.02, 1.25) * took)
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

"""The progress argument of the long calls: what the callable receives, that results stay the
same to the bit, that what it raises stops the call and leaves the graph as it was, the tqdm
bar, and the values it refuses."""

import ctypes
import importlib.util
import re
import sys
import time

import numpy as np
import pytest
import scipy.sparse as sp

import quavel

# The stages of the two rankings, named as their warnings name the calls.
PAGE, CHEI = "rank('Page')", "rank('Chei')"


def power_law(n, seed=0):
    """Heavy-tailed degrees, a few dangling nodes: rankings take some tens of steps."""
    rng = np.random.default_rng(seed)
    links = 8 * n
    source = (n * rng.random(links) ** 2).astype(int)
    target = rng.permutation(n)[(n * rng.random(links) ** 2.5).astype(int)]
    keep = source % 17 != 0  # nodes 0, 17, 34, ... without out-links
    return sp.csc_matrix((np.ones(keep.sum()), (target[keep], source[keep])), shape=(n, n))


@pytest.fixture(scope="module")
def matrix():
    return power_law(1500)


@pytest.fixture
def g(matrix):
    return quavel.Graph(matrix)


class Record:
    """A progress callable that keeps what it receives, as (stage, step, total, change)."""

    def __init__(self):
        self.calls = []

    def __call__(self, *, stage, step, total, change):
        self.calls.append((stage, step, total, change))

    def stages(self):
        """Each run of a stage name with its reports, in order."""
        runs = []
        for call in self.calls:
            if not runs or runs[-1][0] != call[0]:
                runs.append((call[0], []))
            runs[-1][1].append(call)
        return runs

    def last(self, stage):
        return [call for call in self.calls if call[0] == stage][-1]


# Each long call with progress, the stage names it reports in order (a name ending in "*" stands
# for those that start with it) and the largest final change of each.
CALLS = {
    "rank": (lambda g, p: g.rank(progress=p), [PAGE], 1e-10),
    "rank-Chei": (lambda g, p: g.rank("Chei", progress=p), [CHEI], 1e-10),
    "compute_PCB": (lambda g, p: g.compute_PCB(progress=p), [PAGE, CHEI], 1e-10),
    "linear_perturbation": (
        lambda g, p: g.linear_perturbation("Page", 5, 1, progress=p),
        [PAGE, "linear_perturbation('Page')"],
        1e-10,
    ),
    "reduced-sparse": (
        lambda g, p: g.reduced_google_matrix(range(12), method="sparse", progress=p),
        [
            "reduced_google_matrix: the series for G_R, columns 1-8 of 12",
            "reduced_google_matrix: the series for G_R, columns 9-12 of 12",
            "reduced_google_matrix: the uniform series",
            "reduced_google_matrix: the eigenvector series, Newton step *",
            "reduced_google_matrix: the left eigenvector series",
        ],
        1e-15,
    ),
    "reduced-dense": (
        lambda g, p: g.reduced_google_matrix(range(12), method="dense", progress=p),
        ["reduced_google_matrix: psi_R of G_ss", "reduced_google_matrix: psi_L of G_ss", "*"],
        1e-10,
    ),
    "stoch_eigenvalues": (lambda g, p: g.stoch_eigenvalues(k=8, progress=p), ["stoch_eigenvalues"], 1e-8),
    "google_eigenvalues": (lambda g, p: g.google_eigenvalues(k=8, progress=p), ["google_eigenvalues"], 1e-8),
    "stoch_eigenvectors": (lambda g, p: g.stoch_eigenvectors(k=8, progress=p), ["stoch_eigenvectors"], 1e-8),
    "google_eigenvectors": (
        lambda g, p: g.google_eigenvectors(k=8, progress=p),
        ["google_eigenvectors"],
        1e-8,
    ),
}


def matches(name, pattern):
    return name.startswith(pattern[:-1]) if pattern.endswith("*") else name == pattern


def in_order(names, patterns):
    """names follow patterns, a pattern ending in "*" taking one or more names ("*" alone: any
    number, none included)."""
    i = 0
    for pattern in patterns:
        if pattern == "*":
            return True
        if i >= len(names) or not matches(names[i], pattern):
            return False
        i += 1
        while pattern.endswith("*") and i < len(names) and matches(names[i], pattern):
            i += 1
    return i == len(names)


# ---------------------------------------------------------------- what the callable receives


@pytest.mark.parametrize("name", list(CALLS))
def test_each_stage_reports_increasing_steps_to_a_small_final_change(g, name):
    call, patterns, final = CALLS[name]
    record = Record()
    call(g, record)
    runs = record.stages()
    assert in_order([stage for stage, _ in runs], patterns), [stage for stage, _ in runs]
    for stage, reports in runs:
        steps = [step for _, step, _, _ in reports]
        assert steps[0] == 1, stage
        assert all(a < b for a, b in zip(steps, steps[1:], strict=False)), (stage, steps)
        assert len({total for _, _, total, _ in reports}) == 1, stage
        total, change = reports[-1][2:]
        assert total is None or steps[-1] <= total
        assert 0.0 <= change <= final, (stage, change)


def test_the_last_report_of_each_ranking_has_its_step_count_and_converged_change(g):
    record = Record()
    g.compute_PCB(tolerance=1e-9, max_iter=500, progress=record)
    for stage, key in ((PAGE, "Page"), (CHEI, "Chei")):
        _, step, total, change = record.last(stage)
        assert (step, total) == (g.iterations[key], 500)
        assert change < 1e-9


def test_the_change_reported_is_the_l1_change_of_the_step(matrix):
    # Against the rankings after k - 1 and k steps, from separate calls.
    record = Record()
    g = quavel.Graph(matrix)
    g.rank(tolerance=0, max_iter=12, progress=record)
    _, step, total, change = record.calls[-1]
    assert (step, total) == (12, 12)
    after = g.PageRank.copy()
    g.rank(tolerance=0, max_iter=11)
    assert change == pytest.approx(np.abs(after - g.PageRank).sum(), rel=1e-9, abs=1e-16)


def test_a_ranking_that_runs_out_of_steps_reports_its_limit(g):
    record = Record()
    with pytest.warns(quavel.ConvergenceWarning):
        g.rank(tolerance=1e-14, max_iter=5, progress=record)
    _, step, total, change = record.calls[-1]
    assert step == total == 5
    assert change > 1e-14


def test_no_step_reports_nothing(g, three_node):
    record = Record()
    with pytest.warns(quavel.ConvergenceWarning):
        g.rank(max_iter=0, progress=record)
    three_node.stoch_eigenvalues(progress=record)  # the dense decomposition has no steps to report
    assert record.calls == []


def test_reports_between_the_first_and_last_come_at_most_ten_times_a_second(matrix):
    g = quavel.Graph(matrix)
    times = []
    record = Record()

    def timed(**report):
        times.append(time.monotonic())
        record(**report)

    started = time.monotonic()
    g.rank(tolerance=0, max_iter=100000, progress=timed)
    elapsed = time.monotonic() - started
    steps = [step for _, step, _, _ in record.calls]
    assert steps[0] == 1 and steps[-1] == 100000
    assert len(steps) <= elapsed / 0.1 + 3
    gaps = np.diff(times[:-1])
    assert (gaps >= 0.09).all(), gaps


def test_a_call_made_from_the_callable_reports_to_its_own(matrix):
    g, other = quavel.Graph(matrix), quavel.Graph(matrix)
    inner = Record()
    outer = Record()

    def nested(**report):
        outer(**report)
        if report["step"] == 1:
            other.rank("Chei", progress=inner)
            other.K()  # no progress argument: reports nowhere

    g.rank(progress=nested)
    assert {stage for stage, *_ in outer.calls} == {PAGE}
    assert {stage for stage, *_ in inner.calls} == {CHEI}
    assert inner.calls[-1][1] == other.iterations["Chei"]


# ---------------------------------------------------------------- results are the same


SAME = {
    "rank": lambda g, p: g.rank(progress=p) or g.PageRank,
    "compute_PCB": lambda g, p: g.compute_PCB(progress=p) or np.concatenate([g.PageRank, g.Balance]),
    "linear_perturbation": lambda g, p: g.linear_perturbation("Chei", 5, 1, progress=p),
    "reduced-sparse": lambda g, p: g.reduced_google_matrix([3, 1, 4, 1], method="sparse", progress=p),
    "reduced-dense": lambda g, p: g.reduced_google_matrix([3, 1, 4, 1], method="dense", progress=p),
    "stoch_eigenvalues": lambda g, p: g.stoch_eigenvalues(k=6, progress=p),
    "google_eigenvectors": lambda g, p: g.google_eigenvectors(k=6, progress=p),
}
HAS_TQDM = importlib.util.find_spec("tqdm") is not None


def bits(result):
    if isinstance(result, quavel.ReducedGoogleMatrix):
        return b"".join(getattr(result, name).tobytes() for name in ("G_R", "G_rr", "G_pr", "G_qr"))
    return np.ascontiguousarray(result).tobytes()


def seeded(call):
    # The dense reduction's power iterations start from the C library's rand(): the same
    # seed before each call gives the same start.
    ctypes.CDLL(None).srand(1)
    return call()


@pytest.mark.parametrize("name", list(SAME))
def test_results_are_the_same_to_the_bit_with_progress(matrix, name):
    record = Record()
    progresses = [None, False, record] + ([True] if HAS_TQDM else [])
    outcomes = {bits(seeded(lambda p=p: SAME[name](quavel.Graph(matrix), p))) for p in progresses}
    assert record.calls
    assert len(outcomes) == 1


# ---------------------------------------------------------------- what the callable raises


class Stop(Exception):
    pass


class RaiseAt(Record):
    """Raises error(stage) at the first report of that stage."""

    def __init__(self, stage, error=Stop):
        super().__init__()
        self.stage, self.error = stage, error

    def __call__(self, *, stage, **report):
        super().__call__(stage=stage, **report)
        if stage == self.stage:
            raise self.error(stage)


def stored(g):
    return [g.PageRank.copy(), g.CheiRank.copy(), g.Balance.copy(), g.iterations]


def assert_same(got, expected):
    for a, b in zip(got[:3], expected[:3], strict=True):
        np.testing.assert_array_equal(a, b)
    assert got[3] == expected[3]


@pytest.mark.parametrize(
    ("call", "stage"),
    [
        (lambda g, p: g.compute_PCB(tolerance=1e-12, progress=p), CHEI),
        (lambda g, p: g.compute_PCB(tolerance=1e-12, progress=p), PAGE),
        (lambda g, p: g.rank("Chei", tolerance=1e-12, progress=p), CHEI),
    ],
    ids=["compute_PCB-at-Chei", "compute_PCB-at-Page", "rank"],
)
@pytest.mark.parametrize("error", [Stop, KeyboardInterrupt])
def test_what_the_callable_raises_propagates_and_leaves_the_rankings(g, call, stage, error):
    g.compute_PCB(tolerance=1e-6)
    before = stored(g)
    progress = RaiseAt(stage, error)
    with pytest.raises(error, match=re.escape(stage)):
        call(g, progress)
    assert_same(stored(g), before)
    reports = len(progress.calls)
    g.compute_PCB()  # the callable went with its call
    assert len(progress.calls) == reports


def test_a_ranking_computed_on_the_way_is_not_stored_when_the_callable_raises(g):
    with pytest.raises(Stop):
        g.linear_perturbation("Page", 5, 1, progress=RaiseAt("linear_perturbation('Page')"))
    assert g.PageRank.shape == (0,)
    assert g.iterations == {}


@pytest.mark.parametrize("method", ["sparse", "dense"])
def test_a_reduction_stops_at_what_the_callable_raises(g, method):
    def stop(**report):
        raise Stop(report["stage"])

    with pytest.raises(Stop, match="reduced_google_matrix"):
        g.reduced_google_matrix(range(12), method=method, progress=stop)


# ---------------------------------------------------------------- the tqdm bar


def test_true_shows_a_tqdm_bar_on_standard_error(g, capsys):
    pytest.importorskip("tqdm")
    g.compute_PCB(progress=True)
    out, err = capsys.readouterr()
    assert out == ""
    for stage, key in ((PAGE, "Page"), (CHEI, "Chei")):
        assert f"{stage}:" in err
        assert f"| {g.iterations[key]}/1000 [" in err
    assert "change=" in err


def test_true_without_tqdm_raises_import_error_before_any_work(g, monkeypatch):
    monkeypatch.setitem(sys.modules, "tqdm", None)  # what import finds for a missing module
    with pytest.raises(ImportError, match="pip install tqdm"):
        g.rank(progress=True)
    assert g.PageRank.shape == (0,)


@pytest.mark.parametrize("progress", [None, False])
def test_none_and_false_show_nothing(g, capfd, progress):
    g.compute_PCB(progress=progress)
    g.stoch_eigenvalues(k=4, progress=progress)
    assert capfd.readouterr() == ("", "")


# ---------------------------------------------------------------- values refused


METHODS = {
    "compute_PCB": lambda g, p: g.compute_PCB(progress=p),
    "rank": lambda g, p: g.rank(progress=p),
    "linear_perturbation": lambda g, p: g.linear_perturbation("Page", 0, 1, progress=p),
    "reduced_google_matrix": lambda g, p: g.reduced_google_matrix([0], progress=p),
    "stoch_eigenvalues": lambda g, p: g.stoch_eigenvalues(k=2, progress=p),
    "google_eigenvalues": lambda g, p: g.google_eigenvalues(progress=p),
    "stoch_eigenvectors": lambda g, p: g.stoch_eigenvectors(progress=p),
    "google_eigenvectors": lambda g, p: g.google_eigenvectors(k=2, progress=p),
}


@pytest.mark.parametrize("name", list(METHODS))
@pytest.mark.parametrize("progress", [3, "tqdm", np.True_, 1.0, [print]], ids=repr)
def test_a_progress_that_is_neither_bool_nor_callable_is_refused(three_node, name, progress):
    message = f"progress must be None, True, False or a callable, got {type(progress).__name__}"
    with pytest.raises(TypeError, match=f"^{message}$"):
        METHODS[name](three_node, progress)
    assert three_node.PageRank.shape == (0,)


def test_progress_is_keyword_only(g):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        g.rank("Page", 1e-10, 1000, None, None, print)

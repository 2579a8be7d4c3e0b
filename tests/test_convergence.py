"""Iterations that stop at max_iter say so with a ConvergenceWarning; g.iterations keeps the step counts."""

import math
import re
import warnings

import numpy as np
import pytest
import scipy.sparse as sp
from conftest import csc, random_graph

import quavel

NUMBER = r"([-+.\deinaf]+)"


def message_pattern(what, steps, tolerance):
    return (
        rf"^{re.escape(what)} did not converge in {steps} steps: last change {NUMBER}, tolerance {tolerance}$"
    )


def python_rank(a, steps):
    """The ranking's iteration on dense A, uniform start and teleport: the iterate after
    `steps` steps and the L1 change of the last step (taken before normalising)."""
    n = a.shape[0]
    totals = a.sum(axis=0)
    s = a / np.where(totals == 0.0, 1.0, totals)
    dangling = totals == 0.0
    x = np.full(n, 1.0 / n)
    change = None
    for _ in range(steps):
        new = 0.85 * (s @ x) + (0.15 + 0.85 * x[dangling].sum()) / n
        change = np.abs(new - x).sum()
        x = new / new.sum()
    return x, change


@pytest.fixture
def graph():
    return quavel.Graph(sp.csc_matrix(random_graph(12, 5)))


def test_warning_class():
    assert issubclass(quavel.ConvergenceWarning, RuntimeWarning)
    assert quavel.ConvergenceWarning.__module__ == "quavel"


# ---------------------------------------------------------------- rank and compute_PCB


def test_rank_warns_and_stores_last_iterate(graph):
    with pytest.warns(quavel.ConvergenceWarning, match=message_pattern("rank('Page')", 5, "1e-10")) as caught:
        graph.rank(max_iter=5)
    assert len(caught) == 1
    x, change = python_rank(random_graph(12, 5), 5)
    np.testing.assert_allclose(graph.PageRank, x, rtol=1e-13)
    reported = float(re.match(message_pattern("rank('Page')", 5, "1e-10"), str(caught[0].message)).group(1))
    assert reported == pytest.approx(change, rel=1e-5)  # printed to six digits
    assert graph.iterations == {"Page": 5}


@pytest.mark.parametrize(("tolerance", "shown"), [(1e-2, "0.01"), (1e-3, "0.001"), (2.5e-12, "2.5e-12")])
def test_message_shows_the_tolerance(graph, tolerance, shown):
    with pytest.warns(quavel.ConvergenceWarning, match=message_pattern("rank('Chei')", 1, shown)):
        graph.rank("Chei", tolerance=tolerance, max_iter=1)


def test_compute_pcb_warns_for_each_ranking(graph):
    with pytest.warns(quavel.ConvergenceWarning) as caught:
        graph.compute_PCB(max_iter=3)
    assert [str(w.message).split(" did")[0] for w in caught] == ["rank('Page')", "rank('Chei')"]
    assert graph.iterations == {"Page": 3, "Chei": 3}
    assert graph.Balance.shape == (12,)


@pytest.mark.parametrize("max_iter", [37, 0])
@pytest.mark.parametrize("tolerance", [0.0, -1.0, -0.0])
def test_non_positive_tolerance_runs_exactly_max_iter_without_warning(graph, tolerance, max_iter):
    graph.compute_PCB(tolerance=tolerance, max_iter=max_iter)  # warnings are errors here
    assert graph.iterations == {"Page": max_iter, "Chei": max_iter}


def test_zero_steps_warn_and_store_the_start(graph):
    # Nothing was compared with the tolerance: no last change to show.
    with pytest.warns(quavel.ConvergenceWarning, match=message_pattern("rank('Page')", 0, "1e-10")) as caught:
        graph.rank(max_iter=0)
    assert str(caught[0].message).endswith("last change nan, tolerance 1e-10")
    np.testing.assert_array_equal(graph.PageRank, np.full(12, 1 / 12))
    assert graph.iterations == {"Page": 0}
    with pytest.warns(quavel.ConvergenceWarning) as caught:
        graph.compute_PCB(max_iter=0)
    assert [str(w.message) for w in caught] == [
        f"rank('{kind}') did not converge in 0 steps: last change nan, tolerance 1e-10"
        for kind in ("Page", "Chei")
    ]
    assert graph.iterations == {"Page": 0, "Chei": 0}


@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
def test_zero_steps_of_linear_perturbation_warn(three_node, rank_type):
    three_node.rank(rank_type)
    pattern = message_pattern(f"linear_perturbation('{rank_type}')", 0, "0.001")
    with pytest.warns(quavel.ConvergenceWarning, match=pattern):
        result = three_node.linear_perturbation(rank_type, 1, 0, tolerance=1e-3, max_iter=0)
    np.testing.assert_array_equal(result, np.zeros(3))


def test_empty_graph_has_nothing_to_converge():
    g = quavel.Graph()
    g.compute_PCB(max_iter=0)  # warnings are errors here
    g.rank("Chei", max_iter=0)
    assert g.iterations == {"Page": 0, "Chei": 0}


NAN_TOLERANCE = "^tolerance must not be NaN$"


@pytest.mark.parametrize(
    "call",
    [
        lambda g: g.rank(tolerance=math.nan, max_iter=10**5),
        lambda g: g.rank("Chei", -math.nan),
        lambda g: g.compute_PCB(math.nan, 10**5),
        lambda g: g.linear_perturbation("Page", 1, 0, tolerance=math.nan),
        lambda g: g.linear_perturbation("Chei", 1, 0, math.nan, 0),
    ],
    ids=["rank", "rank-negative-nan", "compute_PCB", "linear_perturbation", "linear_perturbation-no-steps"],
)
def test_nan_tolerance_is_refused_before_anything_runs(graph, call):
    # A NaN tolerance is never met: refused at once, rather than run for max_iter steps.
    graph.rank("Chei", tolerance=0.0, max_iter=3)
    before = graph.CheiRank.copy()
    with pytest.raises(ValueError, match=NAN_TOLERANCE):
        call(graph)
    assert graph.iterations == {"Chei": 3}
    np.testing.assert_array_equal(graph.CheiRank, before)
    assert graph.PageRank.shape == (0,)


def test_infinite_tolerance_is_met_at_the_first_step(graph):
    graph.compute_PCB(tolerance=math.inf)
    assert graph.iterations == {"Page": 1, "Chei": 1}


def test_converged_ranking_warns_nothing_and_counts_its_steps(graph):
    graph.rank(tolerance=1e-8)
    steps = graph.iterations["Page"]
    # The reference takes the same steps; at the step before, the change was still above 1e-8.
    assert python_rank(random_graph(12, 5), steps)[1] < 1e-8
    assert python_rank(random_graph(12, 5), steps - 1)[1] >= 1e-8


def test_convergence_on_the_last_allowed_step_warns_nothing(graph):
    graph.rank(tolerance=1e-8)
    steps = graph.iterations["Page"]
    graph.rank(tolerance=1e-8, max_iter=steps)
    with pytest.warns(quavel.ConvergenceWarning):
        graph.rank(tolerance=1e-8, max_iter=steps - 1)


@pytest.mark.parametrize("max_iter", [4, 0])
def test_warning_as_error_stores_nothing(graph, max_iter):
    graph.rank(tolerance=0.0, max_iter=7)
    before = graph.PageRank.copy()
    with warnings.catch_warnings():
        warnings.simplefilter("error", quavel.ConvergenceWarning)
        with pytest.raises(quavel.ConvergenceWarning):
            graph.rank(max_iter=max_iter)
    np.testing.assert_array_equal(graph.PageRank, before)
    assert graph.iterations == {"Page": 7}


def test_warning_can_be_filtered(graph):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", quavel.ConvergenceWarning)
        graph.compute_PCB(max_iter=2)
    assert graph.iterations == {"Page": 2, "Chei": 2}


def test_on_demand_ranking_warns_under_its_own_name():
    # A NaN link never lets the change fall below the tolerance.
    g = quavel.Graph(csc(2, {(1, 0): np.nan, (0, 1): 1.0}))
    with pytest.warns(quavel.ConvergenceWarning, match=message_pattern("rank('Chei')", 1000, "1e-10")):
        g.Ks()
    assert g.iterations == {"Chei": 1000}


# ---------------------------------------------------------------- linear_perturbation


@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
def test_linear_perturbation_warns_and_returns_last_iterate(rank_type):
    g = quavel.Graph(sp.csc_matrix(random_graph(12, 5)))
    g.rank(rank_type)
    m = g.semiS if rank_type == "Page" else g.semiS_T
    col = int(np.argmax((m != 0).sum(axis=0)))
    row = int(np.flatnonzero(m[:, col])[0])
    pattern = message_pattern(f"linear_perturbation('{rank_type}')", 3, "1e-10")
    with pytest.warns(quavel.ConvergenceWarning, match=pattern):
        result = g.linear_perturbation(rank_type, row, col, max_iter=3)
    np.testing.assert_array_equal(
        result, g.linear_perturbation(rank_type, row, col, tolerance=0.0, max_iter=3)
    )
    assert np.abs(result).max() > 0.0
    assert set(g.iterations) == {rank_type}  # the response is not a stored ranking


def test_linear_perturbation_that_converges_warns_nothing(three_node):
    three_node.linear_perturbation("Page", 1, 0)


# ---------------------------------------------------------------- iterations


def test_iterations_start_empty_and_follow_each_ranking(graph):
    assert graph.iterations == {}
    graph.rank("Chei", tolerance=0.0, max_iter=9)
    assert graph.iterations == {"Chei": 9}
    graph.rank("Page", tolerance=0.0, max_iter=4)
    assert list(graph.iterations.items()) == [("Page", 4), ("Chei", 9)]
    graph.K()  # PageRank is stored: nothing is computed
    assert graph.iterations == {"Page": 4, "Chei": 9}
    graph.rank("Chei", tolerance=0.0, max_iter=2)
    assert graph.iterations == {"Page": 4, "Chei": 2}


def test_orderings_on_demand_record_their_steps(three_node):
    three_node.K()
    three_node.Ks()
    reference = quavel.Graph(sp.csc_matrix(three_node.A))
    reference.compute_PCB()
    assert three_node.iterations == reference.iterations
    assert all(0 < steps < 1000 for steps in reference.iterations.values())


def test_iterations_is_a_read_only_snapshot(graph):
    graph.rank(tolerance=0.0, max_iter=6)
    counts = graph.iterations
    counts["Page"] = 99
    counts["Chei"] = 1
    assert graph.iterations == {"Page": 6}
    with pytest.raises(AttributeError):
        graph.iterations = {}
    with pytest.raises(AttributeError):
        del graph.iterations


def test_iterations_unchanged_by_a_failing_call(graph):
    graph.rank(tolerance=0.0, max_iter=6)
    with pytest.raises(ValueError):
        graph.rank(personalization=[1.0])
    with pytest.raises(ValueError):
        graph.rank("Page ")
    assert graph.iterations == {"Page": 6}


def test_empty_graph_counts_one_step(capfd):
    g = quavel.Graph()
    g.rank()
    assert g.iterations == {"Page": 1}
    assert capfd.readouterr().err == ""


def test_iterations_survive_a_move_into_python():
    g = quavel.from_numpy(np.array([[0.0, 1.0], [1.0, 0.0]]))
    g.compute_PCB()
    assert g.iterations == {"Page": 1, "Chei": 1}

"""Rank orderings K, Ks, Kb and all_K."""

import math

import numpy as np
import pytest
import scipy.sparse as sp
from conftest import EMPTY_BALANCE, csc
from reference import places

import quavel


def assert_ordering(ordering, values):
    """ordering is a permutation and puts larger values first; NaN after every number."""
    values = np.asarray(values)
    n = len(values)
    assert type(ordering) is list
    assert all(type(p) is int for p in ordering)
    assert sorted(ordering) == list(range(n))
    by_place = values[np.argsort(ordering)]
    numbers = by_place[~np.isnan(by_place)]
    assert not np.isnan(by_place[: len(numbers)]).any(), "NaN placed before a number"
    assert np.all(np.diff(numbers) <= 0)


def test_orderings_sort_by_decreasing_value(random_dense):
    g = quavel.Graph(sp.csc_matrix(random_dense))
    g.compute_PCB()
    k, ks, kb = g.K(), g.Ks(), g.Kb()
    # Nodes without in-links tie, so the check allows any order among equal values.
    assert_ordering(k, g.PageRank)
    assert_ordering(ks, g.CheiRank)
    assert_ordering(kb, g.Balance)
    assert g.all_K() == (k, ks, kb)


def test_orderings_match_argsort_without_ties():
    rng = np.random.default_rng(5)
    a = rng.random((12, 12)) + np.eye(12)
    g = quavel.Graph(sp.csc_matrix(a))
    g.compute_PCB()
    for values in (g.PageRank, g.CheiRank, g.Balance):
        assert len(set(values.tolist())) == len(values)
    assert g.all_K() == (places(g.PageRank), places(g.CheiRank), places(g.Balance))


def test_ordering_gives_places_not_ranked_nodes():
    # PageRank of node 1 > node 2 > node 0.
    g = quavel.Graph(csc(3, {(1, 0): 3.0, (2, 0): 1.0, (1, 2): 1.0, (2, 1): 1.0}))
    g.compute_PCB()
    assert g.PageRank[1] > g.PageRank[2] > g.PageRank[0]
    assert g.K() == [2, 0, 1]


def test_two_node_orderings(two_node):
    two_node.compute_PCB()
    assert two_node.all_K() == ([1, 0], [0, 1], [1, 0])


def test_k_and_ks_compute_missing_ranking(three_node, capfd):
    assert three_node.K() == places(three_node.PageRank)
    assert three_node.PageRank.shape == (3,)
    assert three_node.CheiRank.shape == (0,)
    assert three_node.Ks() == places(three_node.CheiRank)
    assert three_node.CheiRank.shape == (3,)
    reference = quavel.Graph(sp.csc_matrix(three_node.A))
    reference.rank("Page", 1e-10, 1000)
    reference.rank("Chei", 1e-10, 1000)
    np.testing.assert_array_equal(three_node.PageRank, reference.PageRank)
    np.testing.assert_array_equal(three_node.CheiRank, reference.CheiRank)
    assert capfd.readouterr().err == ""
    assert three_node.Balance.shape == (0,)


def test_stored_ranking_is_not_recomputed(three_node):
    three_node.rank(tolerance=0.0, max_iter=0)
    three_node.alpha = 0.5
    three_node.K()
    np.testing.assert_array_equal(three_node.PageRank, np.full(3, 1.0 / 3.0))


def test_kb_without_balance(three_node, capfd):
    three_node.compute_PCB()
    fresh = quavel.Graph(sp.csc_matrix(three_node.A))
    capfd.readouterr()
    assert fresh.Kb() == []
    assert capfd.readouterr().err == EMPTY_BALANCE
    assert fresh.Balance.shape == (0,)
    assert fresh.PageRank.shape == (0,)


def test_all_k_on_fresh_graph(three_node, capfd):
    k, ks, kb = three_node.all_K()
    assert capfd.readouterr().err == EMPTY_BALANCE
    assert kb == []
    assert three_node.Balance.shape == (0,)
    assert three_node.PageRank.shape == (3,)
    assert three_node.CheiRank.shape == (3,)
    assert k == places(three_node.PageRank)
    assert ks == places(three_node.CheiRank)


def test_orderings_of_empty_graph(capfd):
    g = quavel.Graph()
    assert g.all_K() == ([], [], [])
    assert capfd.readouterr().err == EMPTY_BALANCE


@pytest.mark.parametrize("n", [1, 5, 40])
def test_ties_still_give_a_permutation(n):
    g = quavel.Graph(sp.csc_matrix((n, n)))
    g.compute_PCB()
    for ordering, values in zip(g.all_K(), (g.PageRank, g.CheiRank, g.Balance), strict=True):
        assert_ordering(ordering, values)


def test_partial_ties():
    # Nodes 1, 2 and 3 are interchangeable targets of node 0.
    g = quavel.Graph(csc(4, {(1, 0): 1.0, (2, 0): 1.0, (3, 0): 1.0}))
    k = g.K()
    assert_ordering(k, g.PageRank)
    assert k[0] == 3


@pytest.mark.parametrize(
    ("entries", "nan_nodes"),
    [
        # Node 1 only loops on itself behind the NaN link; nodes 0 and 2 stay finite.
        ({(1, 0): math.nan, (1, 1): 1.0, (0, 2): 1.0}, [1]),
        # NaN on the lowest node number must still go last.
        ({(0, 1): math.nan, (0, 0): 1.0, (1, 2): 1.0}, [0]),
        # Two NaN nodes among four finite ones.
        ({(4, 0): math.nan, (5, 0): 1.0, (4, 4): 1.0, (5, 5): 1.0, (1, 2): 1.0, (2, 3): 2.0}, [4, 5]),
    ],
    ids=["middle", "first", "two"],
)
def test_nan_values_come_last(entries, nan_nodes):
    n = 1 + max(max(k) for k in entries)
    g = quavel.Graph(csc(n, entries))
    with pytest.warns(quavel.ConvergenceWarning, match="last change nan"):
        g.rank("Page")
    assert np.flatnonzero(np.isnan(g.PageRank)).tolist() == nan_nodes
    k = g.K()
    assert_ordering(k, g.PageRank)
    assert sorted(k[i] for i in nan_nodes) == list(range(n - len(nan_nodes), n))


def test_nan_ordering_of_finite_nodes():
    g = quavel.Graph(csc(3, {(1, 0): math.nan, (1, 1): 1.0, (0, 2): 1.0}))
    with pytest.warns(quavel.ConvergenceWarning):
        assert g.K() == [0, 2, 1]

"""Degree vectors and the dense stochastic and Google matrices."""

import numpy as np
import pytest
import scipy.sparse as sp
from conftest import EMPTY_GRAPH, csc
from reference import column_totals, row_totals, stoch

import quavel


def test_two_node_example(two_node_weight2):
    g = two_node_weight2
    np.testing.assert_array_equal(g.in_degree(), [2.0, 0.0])
    np.testing.assert_array_equal(g.out_degree(), [0.0, 2.0])
    S = g.stoch_matrix()
    G = g.google_matrix()
    for M in (S, G):
        assert M.dtype == np.float64
        assert M.shape == (2, 2)
        assert M.flags.f_contiguous
    np.testing.assert_allclose(S, [[0.0, 0.5], [1.0, 0.5]], rtol=0, atol=1e-15)
    np.testing.assert_allclose(G, [[0.075, 0.5], [0.925, 0.5]], rtol=0, atol=1e-15)


@pytest.mark.parametrize("alpha", [0.85, 0.3, 1.0, 0.0])
def test_no_links_give_uniform_matrices(alpha):
    g = quavel.Graph(sp.csc_matrix((4, 4)))
    g.alpha = alpha
    np.testing.assert_array_equal(g.in_degree(), np.zeros(4))
    np.testing.assert_array_equal(g.out_degree(), np.zeros(4))
    np.testing.assert_array_equal(g.stoch_matrix(), np.full((4, 4), 0.25))
    np.testing.assert_allclose(g.google_matrix(), np.full((4, 4), 0.25), rtol=0, atol=1e-15)


def test_cancelling_column_is_uniform():
    # Column 0 stores +1 and -1: its total is exactly zero, so the node counts as dangling.
    g = quavel.Graph(csc(3, {(1, 0): 1.0, (2, 0): -1.0, (0, 1): 3.0}))
    assert g.in_degree()[0] == 0.0
    S = g.stoch_matrix()
    np.testing.assert_array_equal(S[:, 0], np.full(3, 1.0 / 3))
    np.testing.assert_array_equal(S[:, 1], [1.0, 0.0, 0.0])


def test_negative_total_flips_signs():
    g = quavel.Graph(csc(3, {(0, 1): 1.0, (2, 1): -3.0}))
    S = g.stoch_matrix()
    np.testing.assert_array_equal(S[:, 1], [-0.5, 0.0, 1.5])
    np.testing.assert_allclose(S.sum(axis=0), np.ones(3), rtol=0, atol=1e-15)


def test_alpha_one_gives_stoch_matrix(three_node):
    three_node.alpha = 1.0
    np.testing.assert_array_equal(three_node.google_matrix(), three_node.stoch_matrix())


def test_alpha_change_shows_in_next_call(three_node):
    S = three_node.stoch_matrix()
    before = three_node.google_matrix()
    np.testing.assert_allclose(before, 0.85 * S + 0.15 / 3, rtol=0, atol=1e-15)
    three_node.alpha = 0.5
    np.testing.assert_allclose(three_node.google_matrix(), 0.5 * S + 0.5 / 3, rtol=0, atol=1e-15)
    np.testing.assert_array_equal(three_node.stoch_matrix(), S)


@pytest.mark.parametrize("method", ["stoch_matrix", "google_matrix"])
def test_empty_graph(method, capfd):
    g = quavel.Graph()
    capfd.readouterr()
    M = getattr(g, method)()
    assert M.shape == (0, 0)
    assert M.dtype == np.float64
    assert capfd.readouterr().err == EMPTY_GRAPH


def test_against_numpy(random_dense):
    g = quavel.Graph(sp.csc_matrix(random_dense))
    n = random_dense.shape[0]
    np.testing.assert_allclose(g.in_degree(), column_totals(random_dense), rtol=1e-14, atol=1e-15)
    np.testing.assert_allclose(g.out_degree(), row_totals(random_dense), rtol=1e-14, atol=1e-15)
    S = stoch(random_dense)
    np.testing.assert_allclose(g.stoch_matrix(), S, rtol=1e-13, atol=1e-15)
    G = g.google_matrix()
    np.testing.assert_allclose(G, 0.85 * S + 0.15 / n, rtol=1e-13, atol=1e-15)
    np.testing.assert_allclose(G.sum(axis=0), np.ones(n), rtol=0, atol=1e-13)

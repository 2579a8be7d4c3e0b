"""PageRank, CheiRank and balance."""

import math

import numpy as np
import pytest
import scipy.sparse as sp
from conftest import NEED_BOTH, RANK_TYPE, csc, random_graph
from reference import pagerank

import quavel

# ---------------------------------------------------------------- known answers


def test_two_node_pagerank_and_cheirank(two_node):
    two_node.compute_PCB()
    np.testing.assert_allclose(two_node.PageRank, [20 / 57, 37 / 57], rtol=1e-9)
    # CheiRank walks the reversed link, whose source node 1 has no out-links there.
    np.testing.assert_allclose(two_node.CheiRank, [37 / 57, 20 / 57], rtol=1e-9)
    np.testing.assert_allclose(two_node.Balance, [-17 / 57, 17 / 57], rtol=1e-8)


def test_weight_does_not_matter_for_a_single_link(two_node, two_node_weight2):
    for g in (two_node, two_node_weight2):
        g.compute_PCB()
    np.testing.assert_allclose(two_node_weight2.PageRank, two_node.PageRank, rtol=1e-15)
    np.testing.assert_allclose(two_node_weight2.CheiRank, two_node.CheiRank, rtol=1e-15)


@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
def test_symmetric_pair_is_uniform(rank_type):
    g = quavel.Graph(csc(2, {(0, 1): 1.0, (1, 0): 1.0}))
    g.rank(rank_type)
    result = g.PageRank if rank_type == "Page" else g.CheiRank
    np.testing.assert_array_equal(result, [0.5, 0.5])


@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
@pytest.mark.parametrize("n", [1, 4, 7])
def test_graph_without_links_is_uniform(n, rank_type):
    g = quavel.Graph(sp.csc_matrix((n, n)))
    g.rank(rank_type)
    result = g.PageRank if rank_type == "Page" else g.CheiRank
    np.testing.assert_allclose(result, np.full(n, 1.0 / n), rtol=1e-15)


def test_directed_cycle_is_uniform(three_cycle):
    three_cycle.compute_PCB()
    np.testing.assert_allclose(three_cycle.PageRank, [1 / 3] * 3, rtol=1e-12)
    np.testing.assert_allclose(three_cycle.CheiRank, [1 / 3] * 3, rtol=1e-12)
    np.testing.assert_allclose(three_cycle.Balance, [0, 0, 0], atol=1e-12)


@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
def test_max_iter_zero_stores_the_uniform_start(three_node, rank_type):
    with pytest.warns(quavel.ConvergenceWarning, match="did not converge in 0 steps"):
        three_node.rank(rank_type, max_iter=0)
    result = three_node.PageRank if rank_type == "Page" else three_node.CheiRank
    np.testing.assert_array_equal(result, np.full(3, 1.0 / 3.0))


# ---------------------------------------------------------------- against dense NumPy


@pytest.mark.parametrize("alpha", [0.85, 0.5, 0.99])
def test_pagerank_and_cheirank_match_dense_model(random_dense, alpha):
    g = quavel.Graph(sp.csc_matrix(random_dense))
    g.alpha = alpha
    g.compute_PCB()
    # Error after stopping is about diff * alpha / (1 - alpha).
    tol = 1e-8 if alpha < 0.9 else 1e-7
    np.testing.assert_allclose(g.PageRank, pagerank(random_dense, alpha), rtol=0, atol=tol)
    np.testing.assert_allclose(g.CheiRank, pagerank(random_dense.T, alpha), rtol=0, atol=tol)
    assert g.PageRank.sum() == pytest.approx(1.0, abs=1e-12)
    assert g.CheiRank.sum() == pytest.approx(1.0, abs=1e-12)


@pytest.mark.parametrize(
    ("n", "seed", "rows", "cols"), [(5, 11, 2, 0), (8, 12, 0, 3), (12, 13, 3, 1), (20, 14, 1, 4)]
)
def test_cheirank_is_pagerank_of_transpose(n, seed, rows, cols):
    a = random_graph(n, seed, dangling_rows=rows, dangling_cols=cols)
    assert list(a.sum(axis=0) == 0) != list(a.sum(axis=1) == 0)
    g = quavel.Graph(sp.csc_matrix(a))
    g.rank("Chei")
    gt = quavel.Graph(sp.csc_matrix(a.T))
    gt.rank("Page")
    np.testing.assert_allclose(g.CheiRank, gt.PageRank, rtol=0, atol=1e-12)


def test_cheirank_ignores_column_dangling_flags():
    # Row 2 cancels (1 - 1): node 2 has no out-links in the reversed graph, though its column is not dangling.
    a = np.array([[0.0, 2.0, 2.0], [1.0, 0.0, 1.0], [1.0, -1.0, 0.0]])
    g = quavel.Graph(sp.csc_matrix(a))
    assert g.is_dangling == [False, False, False]
    g.rank("Chei")
    gt = quavel.Graph(sp.csc_matrix(a.T))
    gt.rank("Page")
    np.testing.assert_allclose(g.CheiRank, gt.PageRank, rtol=0, atol=1e-14)


def test_alpha_change_changes_pagerank(three_node_reduced):
    g = three_node_reduced
    g.rank()
    first = g.PageRank.copy()
    g.alpha = 0.5
    g.rank()
    assert np.abs(g.PageRank - first).max() > 1e-3
    a = g.A
    np.testing.assert_allclose(g.PageRank, pagerank(a, 0.5), rtol=0, atol=1e-10)
    # Rankings already stored are not refreshed by a change of alpha alone.
    g.alpha = 0.85
    np.testing.assert_allclose(g.PageRank, pagerank(a, 0.5), rtol=0, atol=1e-10)


def test_rank_writes_only_its_own_vector(three_node):
    three_node.rank("Chei")
    assert three_node.PageRank.shape == (0,)
    assert three_node.CheiRank.shape == (3,)
    assert three_node.Balance.shape == (0,)


# ---------------------------------------------------------------- rank_type


@pytest.mark.parametrize(
    "rank_type", ["page", "PAGE", "chei", "Page ", " Chei", "", "PageRank", "CheiRank", "Pag"]
)
def test_bad_rank_type_leaves_vectors_unchanged(three_node, rank_type):
    three_node.compute_PCB()
    page, chei = three_node.PageRank.copy(), three_node.CheiRank.copy()
    three_node.alpha = 0.5
    with pytest.raises(ValueError, match=f"^{RANK_TYPE}$"):
        three_node.rank(rank_type)
    np.testing.assert_array_equal(three_node.PageRank, page)
    np.testing.assert_array_equal(three_node.CheiRank, chei)


def test_bad_rank_type_on_fresh_graph_stores_nothing(three_node):
    with pytest.raises(ValueError, match=f"^{RANK_TYPE}$"):
        three_node.rank("chei")
    assert three_node.PageRank.shape == (0,)
    assert three_node.CheiRank.shape == (0,)


# ---------------------------------------------------------------- balance


def test_balance_is_normalised_difference(random_dense):
    g = quavel.Graph(sp.csc_matrix(random_dense))
    g.compute_PCB()
    p, c = g.PageRank, g.CheiRank
    np.testing.assert_allclose(g.Balance, (p - c) / (p + c), rtol=1e-15, atol=0)
    assert np.all(np.abs(g.Balance) <= 1.0)


def test_balance_from_separate_rank_calls(three_node):
    three_node.rank("Page")
    three_node.rank("Chei")
    three_node.balance()
    p, c = three_node.PageRank, three_node.CheiRank
    np.testing.assert_allclose(three_node.Balance, (p - c) / (p + c), rtol=1e-15, atol=0)


def test_balance_is_not_refreshed_by_rank(three_node):
    three_node.compute_PCB()
    kept = three_node.Balance.copy()
    three_node.alpha = 0.5
    three_node.rank("Page")
    np.testing.assert_array_equal(three_node.Balance, kept)
    three_node.balance()
    assert not np.array_equal(three_node.Balance, kept)


@pytest.mark.parametrize("computed", [(), ("Page",), ("Chei",)])
def test_balance_needs_both_rankings(three_node, capfd, computed):
    for rank_type in computed:
        three_node.rank(rank_type)
    capfd.readouterr()
    three_node.balance()
    assert capfd.readouterr().err == NEED_BOTH
    assert three_node.Balance.shape == (0,)


def test_compute_pcb_on_empty_graph(capfd):
    g = quavel.Graph()
    g.compute_PCB()
    assert capfd.readouterr().err == NEED_BOTH
    for result in (g.PageRank, g.CheiRank, g.Balance):
        assert result.shape == (0,)


def test_compute_pcb_passes_its_arguments(three_node):
    with pytest.warns(quavel.ConvergenceWarning, match="did not converge in 0 steps"):
        three_node.compute_PCB(max_iter=0)
    np.testing.assert_array_equal(three_node.PageRank, np.full(3, 1.0 / 3.0))
    np.testing.assert_array_equal(three_node.CheiRank, np.full(3, 1.0 / 3.0))
    np.testing.assert_array_equal(three_node.Balance, np.zeros(3))


def test_nan_weight_spreads_with_only_a_warning(capfd):
    # Both nodes sit on a cycle through the NaN link, so every score becomes NaN.
    g = quavel.Graph(csc(2, {(1, 0): math.nan, (0, 1): 1.0}))
    with pytest.warns(quavel.ConvergenceWarning) as caught:
        g.compute_PCB()
    assert [str(w.message)[:12] for w in caught] == ["rank('Page')", "rank('Chei')"]
    for result in (g.PageRank, g.CheiRank, g.Balance):
        assert result.shape == (2,)
        assert np.isnan(result).all()
    assert capfd.readouterr().err == ""

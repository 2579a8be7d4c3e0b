"""Rankings on the renumbered, segmented copy of the product structure that a Graph builds
at its first ranking of each type: the same numbers as the plain iteration, stored in
node order, for every shape of graph that takes a different path through the copy."""

import copy
import math

import numpy as np
import pytest
import scipy.sparse as sp
from conftest import csc, random_graph

import quavel


def semi_stochastic(a):
    """Columns divided by their sums; columns whose stored values sum to 0 are dropped."""
    a = sp.csc_matrix(a)
    sums = np.asarray(a.sum(axis=0)).ravel()
    per_column = np.diff(a.indptr)
    keep = np.repeat(sums != 0, per_column)
    values = a.data[keep] / np.repeat(sums, per_column)[keep]
    indptr = np.concatenate([[0], np.cumsum(np.where(sums != 0, per_column, 0))])
    return sp.csc_matrix((values, a.indices[keep], indptr), shape=a.shape)


def plain_iteration(a, alpha, steps, tolerance=0.0):
    """The ranking iteration in node order: dangling nodes are the empty columns of S,
    and every sum is exact (math.fsum), so that only the product rounds."""
    s = semi_stochastic(a)
    n = s.shape[0]
    dangling = np.flatnonzero(np.diff(s.indptr) == 0)
    x = np.full(n, 1.0 / n)
    for _ in range(steps):
        dangling_sum = math.fsum(x[dangling])
        y = (alpha * (s @ x) + (1.0 - alpha) / n) + (alpha * dangling_sum) / n
        diff = math.fsum(np.abs(y - x))
        total = math.fsum(y)
        if total > 0.0:
            y = y / total
        x = y
        if diff < tolerance:
            break
    return x


def leading_eigenvector(a, alpha):
    """The dense Google matrix's eigenvector for eigenvalue 1, summing to 1."""
    a = np.asarray(sp.csc_matrix(a).toarray())
    n = a.shape[0]
    sums = a.sum(axis=0)
    g = np.full((n, n), 1.0 / n)
    keep = sums != 0.0
    g[:, keep] = a[:, keep] / sums[keep]
    w, v = np.linalg.eig(alpha * g + (1.0 - alpha) / n)
    x = v[:, np.argmax(w.real)].real
    return x / x.sum()


def matrix_for(a, rank_type):
    return sp.csc_matrix(a) if rank_type == "Page" else sp.csc_matrix(sp.csc_matrix(a).T)


def ranking(g, rank_type):
    return g.PageRank if rank_type == "Page" else g.CheiRank


# ---------------------------------------------------------------- graphs


def unweighted(n=40, seed=1):
    """Every column holds one value: all of the product goes through the segments."""
    return sp.csc_matrix((random_graph(n, seed, dangling_rows=3, dangling_cols=4) > 0).astype(float))


def weighted(n=40, seed=2):
    """Every column holds different values: all of it is scattered."""
    return sp.csc_matrix(random_graph(n, seed, dangling_rows=2, dangling_cols=3))


def mixed(n=60, seed=3):
    """Columns of ones, columns holding another value throughout, columns of distinct values."""
    rng = np.random.default_rng(seed)
    a = (rng.random((n, n)) < 0.15).astype(float)
    a[:, ::5] *= 3.0
    a[:, 1::7] *= rng.random((n, len(range(1, n, 7)))) + 0.5
    a[:, 2] = 0.0
    a[4, :] = 0.0
    return sp.csc_matrix(a)


def cancelling():
    """Columns and rows whose stored values sum to exactly 0: the other semi-stochastic
    matrix then no longer lists the rows, and the copy is built by sorting."""
    a = mixed(30, 4).toarray()
    a[:, 6] = 0.0
    a[[3, 9], 6] = [1.0, -1.0]
    a[11, :] = 0.0
    a[11, [2, 8]] = [2.0, -2.0]
    m = sp.coo_matrix(a)
    # and a stored zero
    return sp.csc_matrix((np.append(m.data, 0.0), (np.append(m.row, 0), np.append(m.col, 1))), shape=a.shape)


def many_segments(n=140_000, seed=5):
    """Several segments; every third node links to the last node and the others to node 0,
    so that a segment's rows lie far apart, plus random links, some of them weighted."""
    rng = np.random.default_rng(seed)
    j = np.arange(n)
    rows = [np.where(j % 3 == 0, n - 1, 0)]
    cols = [j]
    extra = 3 * n
    rows.append(rng.integers(0, n, extra))
    cols.append(rng.integers(0, n, extra))
    a = sp.csc_matrix((np.ones(n + extra), (np.concatenate(rows), np.concatenate(cols))), shape=(n, n))
    a.sum_duplicates()  # repeated links become weights above 1
    keep = np.ones(n, bool)
    keep[::11] = False  # dangling columns
    return sp.csc_matrix(a @ sp.diags(keep.astype(float)))


SMALL = {
    "unweighted": unweighted,
    "weighted": weighted,
    "mixed": mixed,
    "cancelling": cancelling,
    "self-loop": lambda: csc(1, {(0, 0): 2.0}),
    "one node": lambda: sp.csc_matrix((1, 1)),
    "no links": lambda: sp.csc_matrix((5, 5)),
}


@pytest.fixture(scope="module")
def large():
    return many_segments()


# ---------------------------------------------------------------- equal to the plain iteration


@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
@pytest.mark.parametrize("steps", [1, 7, 60])
@pytest.mark.parametrize("name", SMALL)
def test_fixed_steps_match_plain_iteration(name, steps, rank_type):
    a = SMALL[name]()
    g = quavel.Graph(a)
    g.rank(rank_type, 0.0, steps)
    expected = plain_iteration(matrix_for(a, rank_type), 0.85, steps)
    assert np.abs(ranking(g, rank_type) - expected).sum() <= 1e-14


@pytest.mark.slow
@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
def test_large_graph_matches_plain_iteration(large, rank_type):
    g = quavel.Graph(large)
    g.rank(rank_type, 0.0, 25)
    expected = plain_iteration(matrix_for(large, rank_type), 0.85, 25)
    assert np.abs(ranking(g, rank_type) - expected).sum() <= 1e-14


@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
@pytest.mark.parametrize("name", ["unweighted", "weighted", "mixed", "cancelling"])
def test_converged_ranking_is_leading_eigenvector(name, rank_type):
    a = SMALL[name]()
    g = quavel.Graph(a)
    g.rank(rank_type)
    assert np.abs(ranking(g, rank_type) - leading_eigenvector(matrix_for(a, rank_type), 0.85)).sum() <= 1e-8


@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
def test_sum_is_one_to_rounding(large, rank_type):
    g = quavel.Graph(large)
    g.rank(rank_type)
    assert abs(math.fsum(ranking(g, rank_type)) - 1.0) <= 1e-14


def test_empty_graph_stores_empty_rankings():
    g = quavel.Graph(sp.csc_matrix((0, 0)))
    g.compute_PCB()
    assert g.PageRank.shape == (0,) and g.CheiRank.shape == (0,)


# ---------------------------------------------------------------- one copy, many computations


@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
def test_alpha_changes_between_calls(rank_type):
    a = mixed()
    g = quavel.Graph(a)
    m = matrix_for(a, rank_type)
    for alpha in (0.85, 0.5, 1.0, 0.85):
        g.alpha = alpha
        g.rank(rank_type, 0.0, 30)
        assert np.abs(ranking(g, rank_type) - plain_iteration(m, alpha, 30)).sum() <= 1e-14


@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
def test_views_stay_live_after_reranking(rank_type):
    a = unweighted()
    g = quavel.Graph(a)
    g.rank(rank_type)
    view = ranking(g, rank_type)
    address = view.__array_interface__["data"][0]
    g.alpha = 0.5
    g.rank(rank_type, 0.0, 20)
    assert view.__array_interface__["data"][0] == address
    np.testing.assert_array_equal(view, ranking(g, rank_type))
    assert np.abs(view - plain_iteration(matrix_for(a, rank_type), 0.5, 20)).sum() <= 1e-14
    g.rank(rank_type, 0.0, 0)
    np.testing.assert_array_equal(view, np.full(a.shape[0], 1.0 / a.shape[0]))


@pytest.mark.skipif(not hasattr(quavel.Graph, "__getstate__"), reason="Graph has no copy")
@pytest.mark.parametrize("ranked_first", [False, True])
def test_copies_rank_alike(ranked_first):
    a = mixed()
    g = quavel.Graph(a)
    if ranked_first:
        g.compute_PCB()
    kept = g.PageRank.copy()
    c = copy.copy(g)
    c.alpha = 0.6
    c.compute_PCB()
    assert np.abs(c.PageRank - plain_iteration(a, 0.6, 1000, 1e-10)).sum() <= 1e-14
    assert np.abs(c.CheiRank - plain_iteration(matrix_for(a, "Chei"), 0.6, 1000, 1e-10)).sum() <= 1e-14
    np.testing.assert_array_equal(g.PageRank, kept)


# ---------------------------------------------------------------- linear response on the same copy


def response_reference(a, r, alpha, row, col, tolerance=1e-10):
    """The fixed-point iteration of the linear response, in node order, with the ranking's
    own operator: the empty (dangling) columns of M spread their share uniformly."""
    m = semi_stochastic(a)
    n = m.shape[0]
    dangling = np.diff(m.tocsc().indptr) == 0
    c = m[:, [col]].toarray().ravel()
    p = c[row]
    new_column = -p * c
    new_column[row] += p
    rhs = new_column * r[col]
    x = np.zeros(n)
    for _ in range(1000):
        spread = (alpha * math.fsum(x[dangling]) + (1.0 - alpha) * math.fsum(x)) / n
        x_new = (alpha * (m @ x) + spread) + rhs
        error = np.linalg.norm(x_new - x)
        x = x_new
        if error < tolerance:
            break
    return x / r


@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
@pytest.mark.parametrize("name", ["mixed", "cancelling"])
def test_linear_perturbation_matches_node_order_iteration(name, rank_type):
    a = SMALL[name]()
    g = quavel.Graph(a)
    m = matrix_for(a, rank_type)
    s = semi_stochastic(m).tocoo()
    for row, col in list(zip(s.row, s.col, strict=True))[::7]:
        result = g.linear_perturbation(rank_type, int(row), int(col))
        expected = response_reference(m, ranking(g, rank_type), 0.85, row, col)
        np.testing.assert_allclose(result, expected, rtol=1e-10, atol=1e-13)

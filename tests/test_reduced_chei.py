"""The reduced Google matrix of the CheiRank side: that of the reversed graph, from semiS_T."""

import numpy as np
import pytest
import scipy.sparse as sp

import quavel

INDICES = [3, 17, 40, 99, 250]


def graph_with_both_dangling_kinds(n=300, seed=2):
    rng = np.random.default_rng(seed)
    A = sp.random(n, n, density=0.03, random_state=rng, format="lil")
    A[:, 5] = 0  # no out-links: dangling for PageRank
    A[7, :] = 0  # no in-links: dangling for CheiRank
    return A.tocsc()


@pytest.mark.parametrize("method", ["dense", "sparse"])
def test_chei_side_is_the_reduction_of_the_reversed_graph(method):
    A = graph_with_both_dangling_kinds()
    ours = quavel.Graph(A).reduced_google_matrix(INDICES + [7], method=method, rank_type="Chei")
    reversed_graph = quavel.Graph(A.T.tocsc()).reduced_google_matrix(INDICES + [7], method=method)
    for name in ("G_R", "G_rr"):
        np.testing.assert_allclose(getattr(ours, name), getattr(reversed_graph, name), rtol=0, atol=1e-14)
    # G_pr of the dense method comes from power iterations to 1e-10.
    np.testing.assert_allclose(ours.G_pr, reversed_graph.G_pr, rtol=0, atol=1e-9)
    assert ours.nodes.tolist() == INDICES + [7]


def test_dense_and_sparse_agree_and_differ_from_the_page_side():
    g = quavel.Graph(graph_with_both_dangling_kinds())
    dense = g.reduced_google_matrix(INDICES, method="dense", rank_type="Chei")
    sparse = g.reduced_google_matrix(INDICES, method="sparse", rank_type="Chei")
    np.testing.assert_allclose(dense.G_R, sparse.G_R, rtol=0, atol=1e-12)
    page = g.reduced_google_matrix(INDICES, method="sparse")
    assert np.abs(page.G_R - sparse.G_R).max() > 1e-3


def test_reduced_cheirank_is_the_cheirank_of_the_nodes():
    g = quavel.Graph(graph_with_both_dangling_kinds())
    r = g.reduced_google_matrix(INDICES, method="sparse", rank_type="Chei")
    g.rank("Chei", tolerance=1e-15, max_iter=10_000)
    restricted = g.CheiRank[INDICES]
    np.testing.assert_allclose(r.reduced_pagerank(), restricted / restricted.sum(), rtol=0, atol=1e-10)


def test_labels_and_bad_rank_type():
    g = quavel.from_edges(["a", "b", "c", "d"], ["b", "c", "a", "a"])
    r = g.reduced_google_matrix(["a", "c"], rank_type="Chei")
    assert r.labels.tolist() == ["a", "c"]
    with pytest.raises(ValueError, match="^rank_type is either 'Page' or 'Chei'$"):
        g.reduced_google_matrix([0, 1], rank_type="chei")

"""Linear response to a set of links: each link's weight multiplied by 1 + eps f_k, the
columns renormalised."""

import numpy as np
import pytest
import scipy.sparse as sp

import quavel

ALPHA = 0.85


def random_csc(n=40, density=0.12, seed=5):
    rng = np.random.default_rng(seed)
    A = sp.random(n, n, density=density, random_state=rng, format="csc")
    A.data = rng.uniform(0.5, 2.0, A.nnz)
    return A


def stored_entries(A, count, seed=0):
    rows, cols = A.nonzero()
    pick = np.random.default_rng(seed).choice(len(rows), count, replace=False)
    return [(int(rows[k]), int(cols[k])) for k in pick]


def log_ranking(A, rank_type, links, factors, eps):
    B = A.copy().tolil()
    for (row, col), f in zip(links, factors, strict=True):
        # The entry of the matrix the ranking runs on: A(row, col) for PageRank, A(col, row) for CheiRank.
        i, j = (row, col) if rank_type == "Page" else (col, row)
        B[i, j] *= 1 + eps * f
    g = quavel.Graph(B.tocsc())
    g.rank(rank_type, tolerance=1e-15, max_iter=100_000)
    return np.log(g.PageRank if rank_type == "Page" else g.CheiRank)


@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
def test_against_finite_differences(rank_type):
    A = random_csc()
    # Two links in one column and others elsewhere, with factors of both signs.
    links = stored_entries(A, 5)
    rows, cols = A.nonzero()
    same_column = [(int(r), int(c)) for r, c in zip(rows, cols, strict=True) if c == cols[0]][:2]
    links = same_column + links
    factors = [1.0, -0.5, 2.0, 0.3, -1.0, 1.5, 0.7]
    if rank_type == "Chei":
        links = [(c, r) for r, c in links]
    h = 1e-6
    numeric = (
        log_ranking(A, rank_type, links, factors, h) - log_ranking(A, rank_type, links, factors, -h)
    ) / (2 * h)
    g = quavel.Graph(A)
    response = g.linear_response(rank_type, links, tolerance=1e-15, max_iter=100_000, factors=factors)
    np.testing.assert_allclose(response, numeric / ALPHA, rtol=0, atol=2e-7)


def test_is_the_weighted_sum_of_single_link_responses():
    A = random_csc(seed=8)
    links = stored_entries(A, 4, seed=2)
    factors = [0.5, 1.0, -2.0, 3.0]
    g = quavel.Graph(A)
    together = g.linear_response("Page", links, tolerance=1e-14, factors=factors)
    apart = sum(
        f * g.linear_perturbation("Page", r, c, tolerance=1e-14)
        for (r, c), f in zip(links, factors, strict=True)
    )
    np.testing.assert_allclose(together, apart, rtol=0, atol=1e-9)


def test_one_link_is_linear_perturbation():
    A = random_csc(seed=9)
    ((row, col),) = stored_entries(A, 1)
    g = quavel.Graph(A)
    np.testing.assert_array_equal(
        g.linear_response("Page", [(row, col)]), g.linear_perturbation("Page", row, col)
    )


def test_links_by_label():
    g = quavel.from_edges(["a", "b", "c", "a"], ["b", "c", "a", "c"])
    h = quavel.from_edges(["a", "b", "c", "a"], ["b", "c", "a", "c"])
    # The links a -> c and b -> c: rows c, columns a and b.
    np.testing.assert_array_equal(
        g.linear_response("Page", [("c", "a"), ("c", "b")], factors=[1.0, 2.0]),
        h.linear_response("Page", [(2, 0), (2, 1)], factors=[1.0, 2.0]),
    )


@pytest.mark.parametrize(
    ("links", "kwargs", "message"),
    [
        ([(0, 1, 2)], {}, r"^links\[0\] = \(0, 1, 2\) is not a \(row, col\) pair$"),
        (["ab"], {}, r"^links\[0\] = 'ab' is not a \(row, col\) pair$"),
        ([(0, "x")], {}, r"^links\[0\]\.col = 'x' is not a node$"),
        ([(0, 5)], {}, "^col 5 is not a node of a graph with 3 nodes$"),
        ([(0, 1)], {"factors": [1.0, 2.0]}, "^factors must have one entry per link, got 2 for 1$"),
        ([(0, 1)], {"factors": [float("nan")]}, "^factor 0 is NaN or infinite$"),
    ],
    ids=["triple", "string", "unknown", "out-of-range", "factors-length", "nan-factor"],
)
def test_bad_links(links, kwargs, message):
    g = quavel.from_edges([0, 1, 2], [1, 2, 0])
    with pytest.raises(ValueError, match=message):
        g.linear_response("Page", links, **kwargs)
    assert g.PageRank.shape == (0,)

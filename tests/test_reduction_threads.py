"""The sparse reduced Google matrix on several threads: the same bits on every thread count,
and the by-rows copy of semiS it builds for itself when a row of A sums to zero."""

import numpy as np
import pytest
import scipy.sparse as sp
from reference import google, reduced

import quavel

PARTS = ("G_R", "G_rr", "G_pr", "G_qr")


@pytest.fixture
def threads():
    """Sets the pool for one test and gives the suite's setting back afterwards."""
    before = quavel.get_num_threads()
    yield quavel.set_num_threads
    quavel.set_num_threads(before)


def with_closed_classes(rows, cols, n):
    """The links with nodes n - 5 ... n - 1 made a closed 3-cycle and a closed 2-cycle: their
    own out-links dropped, a few links into them kept."""
    keep = cols < n - 5
    cycles = ([n - 4, n - 3, n - 5, n - 1, n - 2], [n - 5, n - 4, n - 3, n - 2, n - 1])
    into = (np.array([n - 5, n - 2, n - 1]), np.array([7, 11, 13]))
    return np.concatenate([rows[keep], cycles[0], into[0]]), np.concatenate([cols[keep], cycles[1], into[1]])


def heavy_tailed(n, per_node, weighted, zero_row=False):
    """A heavy-tailed graph with dangling nodes and two closed classes: at 120 000 nodes and
    about 700 000 links the series' products run over a dozen bands of rows. With zero_row,
    node 3 has only links of weight 0 in: its row of A sums to zero, so semiS_T leaves it out
    and the series copies semiS by rows itself."""
    rng = np.random.default_rng(n + per_node)
    m = per_node * n
    cols = (n * rng.random(m) ** 2).astype(np.int64)
    rows = (n * rng.random(m) ** 2.5).astype(np.int64)
    keep = (cols % 13 != 0) & (rows != 3)
    rows, cols = with_closed_classes(rows[keep], cols[keep], n)
    values = rng.random(rows.size) + 0.5 if weighted else np.ones(rows.size)
    if zero_row:
        rows, cols = np.append(rows, [3, 3]), np.append(cols, [20, 40])
        values = np.append(values, [0.0, 0.0])
    A = sp.csc_matrix((values, (rows, cols)), shape=(n, n))
    if not weighted:
        A.data[A.data != 0] = 1.0  # merged duplicates too: every weight equal
    return A


def reductions(A, chosen, rank_type):
    g = quavel.Graph(A)
    r = g.reduced_google_matrix(chosen, method="sparse", rank_type=rank_type)
    return {name: getattr(r, name) for name in PARTS}


# 20 nodes: three passes of the block series (8 + 8 + 4 columns), a repeated index among them.
CHOSEN = [0, 1, 2, 5, 8, 9, 10, 12, 14, 15, 17, 21, 23, 30, 31, 34, 50, 64, 99, 2]
LARGE = [
    pytest.param(True, False, "Page", id="weighted-Page"),
    pytest.param(True, False, "Chei", id="weighted-Chei"),
    pytest.param(False, False, "Page", id="unweighted-Page"),
    pytest.param(True, True, "Page", id="zero-row-Page"),
    pytest.param(False, True, "Chei", id="zero-row-unweighted-Chei"),
]


@pytest.mark.parametrize(("weighted", "zero_row", "rank_type"), LARGE)
def test_bit_identical_on_every_thread_count(threads, weighted, zero_row, rank_type):
    A = heavy_tailed(120_000, 6, weighted, zero_row)
    threads(1)
    reference = reductions(A, CHOSEN, rank_type)
    assert np.all(np.isfinite(reference["G_R"]))
    # Columns of G_R sum to 1 over the distinct nodes (the last index repeats the third).
    np.testing.assert_allclose(reference["G_R"][:-1].sum(axis=0), 1.0, rtol=0, atol=1e-12)
    for count in (2, 4, 8):
        threads(count)
        got = reductions(A, CHOSEN, rank_type)
        for name in PARTS:
            np.testing.assert_array_equal(got[name], reference[name], err_msg=f"{name} on {count} threads")


@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
@pytest.mark.parametrize("alpha", [0.85, 0.99])
def test_zero_row_matches_the_dense_model(rank_type, alpha):
    """Links of weight 0 into one node: the series' own copy of semiS by rows against NumPy."""
    n = 300
    rng = np.random.default_rng(5)
    rows, cols = rng.integers(0, n, (2, 3 * n))
    keep = (rows != 3) & (cols % 11 != 0)
    rows, cols = with_closed_classes(rows[keep], cols[keep], n)
    rows, cols = np.append(rows, [3, 3, 3]), np.append(cols, [20, 40, 60])
    values = np.append(rng.uniform(0.5, 2.0, rows.size - 3), [0.0, 0.0, 0.0])
    A = sp.csc_matrix((values, (rows, cols)), shape=(n, n))
    assert A.nnz == np.count_nonzero(A.data) + 3  # the zeros are stored links
    g = quavel.Graph(A)
    g.alpha = alpha
    chosen = [3, 0, 7, 20, 41]
    got = g.reduced_google_matrix(chosen, method="sparse", rank_type=rank_type)
    a = A.toarray() if rank_type == "Page" else A.toarray().T
    want = dict(zip(PARTS, reduced(google(a, alpha), chosen), strict=True))
    for name in PARTS:
        atol = 1e-12 if name in ("G_R", "G_rr") else 1e-8
        np.testing.assert_allclose(getattr(got, name), want[name], rtol=0, atol=atol, err_msg=name)

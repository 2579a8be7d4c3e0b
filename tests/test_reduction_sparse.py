"""The reduced Google matrix by method: the matrix-free path against the dense one and an
independent dense computation, closed classes of nodes, and the dense path's eigenpair."""

import warnings

import numpy as np
import pytest
import scipy.sparse as sp
from conftest import NOTHING_OUTSIDE, not_a_node
from reference import google, reduced, reduced_by_arnoldi, reduced_matrix_free

import quavel

PARTS = ("G_R", "G_rr", "G_pr", "G_qr")


def graph_with_traps(n, seed, alpha, degree=3):
    """A sparse random graph (column j: links out of j) with dangling nodes, a closed 2-cycle,
    a closed 3-cycle and a closed self-loop: the closed classes that pin lambda_c near alpha."""
    rng = np.random.default_rng(seed)
    k = degree * n
    a = sp.coo_matrix(
        (rng.uniform(0.5, 2.0, k), (rng.integers(0, n, k), rng.integers(0, n, k))), shape=(n, n)
    )
    a = a.tocsc().toarray()
    a[:, rng.choice(n, n // 10, replace=False)] = 0.0  # dangling
    closed = [[n - 2, n - 1], [n - 5, n - 4, n - 3], [n - 6]]
    for cycle in closed:
        a[:, cycle] = 0.0
        for j, i in zip(cycle, cycle[1:] + cycle[:1], strict=True):
            a[i, j] = 1.0
    a[n - 6, rng.integers(0, n - 6, 3)] = 1.0  # links into the classes
    a[n - 1, rng.integers(0, n - 6, 3)] = 1.0
    g = quavel.Graph(sp.csc_matrix(a))
    g.alpha = alpha
    return g, a


def chosen(n, n_r, seed):
    r = np.random.default_rng(seed + 1).choice(n - 6, n_r, replace=False).tolist()
    return r


def parts(result):
    return {name: getattr(result, name) for name in PARTS}


# The NumPy reference with two dense eigen-decompositions only up to 300 nodes, beyond that
# with ARPACK's leading eigenpair: the suite stays fast. The dense method is no independent
# check of G_pr there, as it takes the sparse method's eigenpair where its own is unsettled.
# The "deg80" cases have 80 links per node: long columns, most of them weighted.
CASES = [
    *(
        pytest.param(n, alpha, n_r, 3, id=f"N{n}-a{alpha}-r{n_r}")
        for n in (50, 300)
        for alpha in (0.85, 0.99)
        for n_r in (1, 5, 20)
    ),
    pytest.param(1000, 0.85, 1, 3, id="N1000-a0.85-r1", marks=pytest.mark.slow),
    pytest.param(1000, 0.99, 20, 3, id="N1000-a0.99-r20", marks=pytest.mark.slow),
    pytest.param(2000, 0.85, 5, 3, id="N2000-a0.85-r5", marks=pytest.mark.slow),
    pytest.param(2000, 0.85, 5, 80, id="N2000-a0.85-r5-deg80", marks=pytest.mark.slow),
    pytest.param(2000, 0.99, 20, 80, id="N2000-a0.99-r20-deg80", marks=pytest.mark.slow),
]


@pytest.mark.parametrize(("n", "alpha", "n_r", "degree"), CASES)
def test_sparse_equals_dense_and_reference(n, alpha, n_r, degree):
    g, a = graph_with_traps(n, seed=n + n_r, alpha=alpha, degree=degree)
    r = chosen(n, n_r, seed=n)
    sparse = parts(g.reduced_google_matrix(r, method="sparse"))
    expected = [parts(g.reduced_google_matrix(r, method="dense"))]
    independent = reduced if n <= 300 else reduced_by_arnoldi
    expected.append(dict(zip(PARTS, independent(google(a, alpha), r), strict=True)))
    for want in expected:
        for name in PARTS:
            atol = 1e-12 if name in ("G_R", "G_rr") else 1e-8
            np.testing.assert_allclose(sparse[name], want[name], rtol=0, atol=atol, err_msg=name)
    np.testing.assert_allclose(sparse["G_R"].sum(axis=0), 1.0, rtol=0, atol=1e-12)


def short_column_graph(weighted):
    """40 000 nodes, about 4.5 links each, 10 % dangling and a closed 2-cycle. Weighted, nearly
    every column of semiS holds values of its own; unweighted, each column holds one value, and
    the products take the other path through the ranking cache. Every other node also links to
    one of the 5 chosen hubs, so that the reference's Sherman-Morrison denominator
    1 - w^T (I - alpha T_ss)^-1 u stays far from 0 and its cancellation is harmless."""
    n, hubs, rng = 40_000, 5, np.random.default_rng(8)
    rows, cols = rng.integers(0, n - 2, (2, 4 * n))
    rows = np.concatenate([rows, np.arange(0, n - 2, 2) % hubs])
    cols = np.concatenate([cols, np.arange(0, n - 2, 2)])
    keep = ~np.isin(cols, rng.choice(n - 2, n // 10, replace=False))  # dangling nodes
    rows = np.concatenate([rows[keep], [n - 1, n - 2], np.full(3, n - 1)])
    cols = np.concatenate([cols[keep], [n - 2, n - 1], rng.integers(0, n - 2, 3)])
    values = rng.uniform(0.5, 2.0, len(rows)) if weighted else np.ones(len(rows))
    a = sp.csc_matrix((values, (rows, cols)), shape=(n, n))
    if not weighted:
        a.data[:] = 1.0  # repeated links merged: one value per column again
    return a, list(range(hubs))


@pytest.mark.slow
@pytest.mark.parametrize("weighted", [True, False], ids=["weighted", "unweighted"])
def test_large_graph_of_short_columns(weighted):
    a, r = short_column_graph(weighted)
    got = parts(quavel.Graph(a).reduced_google_matrix(r, method="sparse"))
    for name, want in zip(PARTS, reduced_matrix_free(a, 0.85, r), strict=True):
        atol = 1e-12 if name in ("G_R", "G_rr") else 1e-8
        np.testing.assert_allclose(got[name], want, rtol=0, atol=atol, err_msg=name)


def test_ranking_before_or_after_gives_the_same_reduction():
    """The reduction's single-vector products go through the ranking cache, which a ranking
    builds when the reduction has not, and the rankings stay as they were."""
    a, r = short_column_graph(weighted=False)
    fresh, ranked = quavel.Graph(a), quavel.Graph(a)
    ranked.rank()
    before = ranked.PageRank.copy()
    first = parts(fresh.reduced_google_matrix(r, method="sparse"))
    second = parts(ranked.reduced_google_matrix(r, method="sparse"))
    fresh.rank()
    for name in PARTS:
        np.testing.assert_array_equal(first[name], second[name], err_msg=name)
    np.testing.assert_array_equal(fresh.PageRank, before)


def test_repeated_index_repeats_rows_and_columns():
    g, a = graph_with_traps(200, seed=3, alpha=0.85)
    once = parts(g.reduced_google_matrix([7, 11], method="sparse"))
    twice = parts(g.reduced_google_matrix([11, 7, 11], method="sparse"))
    dense = parts(g.reduced_google_matrix([11, 7, 11], method="dense"))
    order = [1, 0, 1]
    for name in PARTS:
        np.testing.assert_array_equal(twice[name], once[name][np.ix_(order, order)], err_msg=name)
        atol = 1e-12 if name in ("G_R", "G_rr") else 1e-8
        np.testing.assert_allclose(twice[name], dense[name], rtol=0, atol=atol, err_msg=name)


def test_without_closed_classes_or_dangling_nodes():
    rng = np.random.default_rng(5)
    a = (rng.random((120, 120)) < 0.05) * rng.uniform(0.5, 1.5, (120, 120))
    a[np.arange(120), (np.arange(120) + 1) % 120] = 1.0  # one big cycle: strongly connected
    g = quavel.Graph(sp.csc_matrix(a))
    r = [3, 50, 99]
    ref = reduced(google(a), r)
    got = g.reduced_google_matrix(r, method="sparse")
    for name, want in zip(PARTS, ref, strict=True):
        np.testing.assert_allclose(getattr(got, name), want, rtol=0, atol=1e-10, err_msg=name)


def test_every_node_but_closed_ones_chosen():
    """Nothing left to iterate over: everything outside indices is one closed class."""
    g, a = graph_with_traps(50, seed=2, alpha=0.85)
    r = list(range(48))
    got = g.reduced_google_matrix(r, method="sparse")
    for name, want in zip(PARTS, reduced(google(a), r), strict=True):
        np.testing.assert_allclose(getattr(got, name), want, rtol=0, atol=1e-10, err_msg=name)


# ---------------------------------------------------------------- method and errors


def test_auto_takes_the_dense_path_on_small_graphs():
    g, _ = graph_with_traps(60, seed=1, alpha=0.85)
    auto = parts(g.reduced_google_matrix([4, 9]))
    dense = parts(g.reduced_google_matrix([4, 9], method="dense"))
    for name in ("G_R", "G_rr"):
        np.testing.assert_array_equal(auto[name], dense[name], err_msg=name)


@pytest.mark.parametrize("method", ["Sparse", "", "lu"])
def test_unknown_method(method):
    g, _ = graph_with_traps(50, seed=1, alpha=0.85)
    with pytest.raises(ValueError, match=f"method must be 'auto', 'dense' or 'sparse', got '{method}'"):
        g.reduced_google_matrix([1], method=method)


@pytest.mark.parametrize("method", ["auto", "dense", "sparse"])
@pytest.mark.parametrize(
    ("indices", "message"),
    [
        ([1, 50], not_a_node("index", 50, 50)),
        ([-1], not_a_node("index", -1, 50)),
        (range(50), NOTHING_OUTSIDE),
    ],
)
def test_bad_indices_by_method(method, indices, message):
    g, _ = graph_with_traps(50, seed=1, alpha=0.85)
    with pytest.raises(ValueError, match=message):
        g.reduced_google_matrix(indices, method=method)


def test_method_is_keyword_only():
    g, _ = graph_with_traps(50, seed=1, alpha=0.85)
    with pytest.raises(TypeError):
        g.reduced_google_matrix([1], "sparse")


def test_empty_indices_give_empty_matrices():
    g, _ = graph_with_traps(50, seed=1, alpha=0.85)
    got = g.reduced_google_matrix([], method="sparse")
    assert all(getattr(got, name).shape == (0, 0) for name in PARTS)


# ---------------------------------------------------------------- the dense path's eigenpair


@pytest.mark.parametrize("alpha", [0.85, 0.99])
def test_dense_path_repeats_itself_with_closed_classes(alpha):
    g, a = graph_with_traps(300, seed=4, alpha=alpha)
    r = [10, 20, 30]
    first, second = (parts(g.reduced_google_matrix(r, method="dense")) for _ in range(2))
    ref = reduced(google(a, alpha), r)
    for name, want in zip(PARTS, ref, strict=True):
        np.testing.assert_allclose(first[name], second[name], rtol=0, atol=1e-9, err_msg=name)
        np.testing.assert_allclose(first[name], want, rtol=0, atol=1e-8, err_msg=name)


@pytest.mark.parametrize("method", ["dense", "sparse"])
def test_degenerate_leading_eigenvalue_warns(method):
    g, _ = graph_with_traps(60, seed=6, alpha=1.0 - 1e-14)
    with pytest.warns(quavel.ConvergenceWarning, match="degenerate to working accuracy"):
        got = g.reduced_google_matrix([0, 1], method=method)
    if method == "sparse":
        np.testing.assert_allclose(got.G_R.sum(axis=0), 1.0, rtol=0, atol=1e-12)


def test_separated_eigenvalue_does_not_warn():
    g, _ = graph_with_traps(60, seed=6, alpha=0.85)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        g.reduced_google_matrix([0, 1], method="sparse")
        g.reduced_google_matrix([0, 1], method="dense")

"""The native calls on several threads: the setting, results that do not depend on it, and
a pool that survives fork()."""

import multiprocessing
import os
import warnings

import numpy as np
import pytest
import scipy.sparse as sp

import quavel


@pytest.fixture
def threads():
    """Sets the pool for one test and gives the suite's setting back afterwards."""
    before = quavel.get_num_threads()
    yield quavel.set_num_threads
    quavel.set_num_threads(before)


class TestSetting:
    def test_round_trip(self, threads):
        threads(3)
        assert quavel.get_num_threads() == 3
        threads(1)
        assert quavel.get_num_threads() == 1

    @pytest.mark.parametrize("n", [0, -1, 65537])
    def test_out_of_range(self, threads, n):
        before = quavel.get_num_threads()
        with pytest.raises(ValueError, match=f"set_num_threads takes 1 to 65536 threads, got {n}"):
            threads(n)
        assert quavel.get_num_threads() == before

    @pytest.mark.parametrize("n", [2.5, "4", None])
    def test_not_an_integer(self, threads, n):
        with pytest.raises(TypeError):
            threads(n)

    def test_numpy_integer(self, threads):
        threads(np.int64(2))
        assert quavel.get_num_threads() == 2


def links(n, per_node, seed, weighted):
    """A heavy-tailed graph of n nodes with some dangling nodes: with n > 65535 and millions
    of links, the products run over several segments of columns and several bands of rows."""
    rng = np.random.default_rng(seed)
    m = per_node * n
    src = (n * rng.random(m) ** 2).astype(np.int64)
    dst = (n * rng.random(m) ** 2.5).astype(np.int64)
    keep = src % 17 != 0
    A = sp.csc_matrix(
        (rng.random(keep.sum()) + 0.5 if weighted else np.ones(keep.sum()), (dst[keep], src[keep])),
        shape=(n, n),
    )
    if not weighted:
        A.data[:] = 1.0  # merged duplicates too: every weight equal
    return A


@pytest.fixture(scope="module", params=["unweighted", "weighted"])
def large(request):
    return links(150_000, 12, 1, request.param == "weighted")


def results(A):
    """Everything that runs on the products, from a graph built on the current threads."""
    g = quavel.Graph(A)
    g.compute_PCB()
    n = g.N
    out = {"PageRank": g.PageRank, "CheiRank": g.CheiRank, "iterations": g.iterations}
    h = quavel.Graph(A)
    v = np.linspace(1.0, 2.0, n)
    h.rank("Page", personalization=v, dangling=v[::-1], tolerance=1e-12)
    out["personalised"] = h.PageRank
    h.rank("Chei", method="gmres")
    out["gmres"] = h.CheiRank
    out["perturbation"] = g.linear_perturbation("Page", 3, 0)
    out["response"] = g.linear_response("Chei", [(0, 3), (5, 1)])
    out["G_R"] = g.reduced_google_matrix([0, 1, 2, 7], method="sparse").G_R
    # A few restarts suffice: the Krylov products and Gram-Schmidt passes are what is compared.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", quavel.ConvergenceWarning)
        pairs = quavel.Graph(A).eigs(3, ncv=12, max_restarts=2)
    out["eigs"], out["eigenvectors"] = pairs.values, pairs.vectors
    return out


class TestSameOnEveryThreadCount:
    def test_bit_identical(self, large, threads):
        threads(1)
        reference = results(large)
        for count in (2, 4, 8):
            threads(count)
            got = results(large)
            for name, value in reference.items():
                if isinstance(value, dict):
                    assert got[name] == value, (name, count)
                else:
                    np.testing.assert_array_equal(got[name], value, err_msg=f"{name} on {count} threads")

    def test_pagerank_against_scipy(self, large, threads):
        threads(8)
        g = quavel.Graph(large)
        g.rank(tolerance=1e-13)
        totals = np.asarray(large.sum(axis=0)).ravel()
        S = (large @ sp.diags(np.divide(1.0, totals, out=np.zeros_like(totals), where=totals > 0))).tocsr()
        dangling = totals == 0
        n = large.shape[0]
        x = np.full(n, 1.0 / n)
        for _ in range(500):
            y = 0.85 * (S @ x) + (0.85 * x[dangling].sum() + 0.15) / n
            y /= y.sum()
            if np.abs(y - x).sum() < 1e-14:
                break
            x = y
        assert np.abs(g.PageRank - y).sum() < 1e-11


@pytest.mark.slow
def test_propagated_products_on_every_thread_count(threads):
    """Past 1.57 million nodes the products go through propagation blocks: the rankings and the
    reduction, whose products run both ways, are the same on any thread count, and PageRank is
    SciPy's."""
    A = links(1_600_000, 2, 3, False)
    got = {}
    for count in (1, 3):
        threads(count)
        g = quavel.Graph(A)
        g.compute_PCB()
        got[count] = (g.PageRank, g.CheiRank, g.reduced_google_matrix([0, 1], method="sparse").G_R)
    for a, b in zip(got[1], got[3], strict=True):
        np.testing.assert_array_equal(a, b)
    totals = np.asarray(A.sum(axis=0)).ravel()
    S = (A @ sp.diags(np.divide(1.0, totals, out=np.zeros_like(totals), where=totals > 0))).tocsr()
    dangling = totals == 0
    n = A.shape[0]
    x = np.full(n, 1.0 / n)
    for _ in range(200):
        y = 0.85 * (S @ x) + (0.85 * x[dangling].sum() + 0.15) / n
        y /= y.sum()
        if np.abs(y - x).sum() < 1e-13:
            break
        x = y
    assert np.abs(got[1][0] - y).sum() < 1e-10


def test_subspace_spectrum_on_every_thread_count(threads):
    # A random core of 0.3 M links (bands of rows) with 36 dangling nodes, and two closed
    # 2-cycles on nodes 0-3; k = 1, as the bulk of a random graph's spectrum converges slowly.
    n = 20_000
    A = sp.random(n, n, density=15 / n, random_state=np.random.default_rng(4), format="csc")
    keep = np.ones(n)
    keep[:40] = 0.0
    cycles = sp.csc_matrix(([1.0, 1.0, 1.0, 1.0], ([1, 0, 3, 2], [0, 1, 2, 3])), shape=A.shape)
    g = quavel.Graph((A @ sp.diags(keep) + cycles).tocsc())
    threads(1)
    reference = g.subspace_eigenvalues(k=1, max_size=10, vectors=True)
    assert reference[1].sum() == 4
    for count in (2, 4, 8):
        threads(count)
        got = g.subspace_eigenvalues(k=1, max_size=10, vectors=True)
        for value, expected in zip(got, reference, strict=True):
            np.testing.assert_array_equal(value, expected, err_msg=f"on {count} threads")


def _rank_in_child(A, queue):
    g = quavel.Graph(A)
    g.rank()
    queue.put((quavel.get_num_threads(), g.PageRank))


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork()")
def test_fork_after_threads_ran(threads):
    """A child of fork() has none of the parent's workers: it must start its own, not wait
    forever on the parent's."""
    A = links(100_000, 12, 2, False)
    threads(4)
    g = quavel.Graph(A)
    g.rank()
    context = multiprocessing.get_context("fork")
    queue = context.Queue()
    child = context.Process(target=_rank_in_child, args=(A, queue))
    child.start()
    count, pagerank = queue.get(timeout=120)
    child.join(timeout=60)
    assert child.exitcode == 0
    assert count == 4
    np.testing.assert_array_equal(pagerank, g.PageRank)

"""PageRank as alpha -> 1: the linear system (I - alpha S) x = (1 - alpha) v by restarted
GMRES (method="gmres"), with the power iteration's stopping rule."""

import numpy as np
import pytest
import scipy.sparse as sp

import quavel


def chain_graph(n=300, seed=4):
    """Long dependency chains with a few back links and dangling ends, where the power
    iteration needs about 1/(1 - alpha) steps."""
    rng = np.random.default_rng(seed)
    source = np.arange(1, n)
    target = source - 1 - rng.integers(0, 3, n - 1).clip(max=source - 1)
    back = rng.integers(0, n, 20)
    source = np.concatenate([source, back])
    target = np.concatenate([target, rng.integers(0, n, 20)])
    return sp.csc_matrix((rng.uniform(0.5, 2.0, len(source)), (target, source)), shape=(n, n))


def dense_google(A, alpha, v=None, dangling=None):
    n = A.shape[0]
    totals = np.asarray(A.sum(axis=0)).ravel()
    v = np.full(n, 1 / n) if v is None else v / v.sum()
    d = v if dangling is None else dangling / dangling.sum()
    S = A.toarray() / np.where(totals == 0, 1, totals)
    S[:, totals == 0] = d[:, None]
    return alpha * S + (1 - alpha) * np.outer(v, np.ones(n))


def exact_pagerank(G, alpha, v):
    n = G.shape[0]
    # (I - G + (1 - alpha) v 1^T) x = (1 - alpha) v has the ranking as its solution.
    x = np.linalg.solve(np.eye(n) - G + (1 - alpha) * np.outer(v, np.ones(n)), (1 - alpha) * v)
    return x / x.sum()


@pytest.mark.parametrize("alpha", [0.85, 0.99, 0.999])
@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
def test_gmres_gives_the_ranking(alpha, rank_type):
    A = chain_graph()
    rng = np.random.default_rng(1)
    p, d = rng.uniform(0, 1, A.shape[0]), rng.uniform(0, 1, A.shape[0])
    g = quavel.Graph(A)
    g.alpha = alpha
    g.rank(rank_type, tolerance=1e-13, max_iter=10_000, personalization=p, dangling=d, method="gmres")
    M = A if rank_type == "Page" else A.T.tocsc()
    G = dense_google(M, alpha, p, d)
    expected = exact_pagerank(G, alpha, p / p.sum())
    got = g.PageRank if rank_type == "Page" else g.CheiRank
    # The stopping rule is the power iteration's: one more power step changes x by < tolerance.
    assert np.abs(G @ got - got).sum() < 1e-13
    np.testing.assert_allclose(got, expected, rtol=0, atol=1e-13 / (1 - alpha))


def test_gmres_takes_fewer_steps_as_alpha_nears_one():
    A = chain_graph()
    g, h = quavel.Graph(A), quavel.Graph(A)
    g.alpha = h.alpha = 0.999
    g.rank(tolerance=1e-10, max_iter=100_000, method="gmres")
    h.rank(tolerance=1e-10, max_iter=100_000)
    assert g.iterations["Page"] < h.iterations["Page"] / 2
    np.testing.assert_allclose(g.PageRank, h.PageRank, rtol=0, atol=1e-10 / (1 - 0.999))


def test_compute_pcb_takes_the_method_for_both():
    A = chain_graph()
    g = quavel.Graph(A)
    g.alpha = 0.99
    g.compute_PCB(tolerance=1e-12, max_iter=10_000, method="gmres")
    for ranking, M in ((g.PageRank, A), (g.CheiRank, A.T.tocsc())):
        G = dense_google(M, 0.99)
        assert np.abs(G @ ranking - ranking).sum() < 1e-12
    np.testing.assert_array_equal(g.Balance, (g.PageRank - g.CheiRank) / (g.PageRank + g.CheiRank))


def test_step_limit_warns_and_stores_the_last_iterate():
    g = quavel.Graph(chain_graph())
    g.alpha = 0.999
    with pytest.warns(
        quavel.ConvergenceWarning, match=r"^rank\('Page'\) did not converge in 5 steps: last change "
    ):
        g.rank(tolerance=1e-14, max_iter=5, method="gmres")
    assert g.iterations == {"Page": 5}
    assert g.PageRank.sum() == pytest.approx(1.0, abs=1e-12)


def test_progress_counts_products():
    g = quavel.Graph(chain_graph())
    g.alpha = 0.99
    seen = []
    g.rank(method="gmres", progress=lambda **report: seen.append(report))
    assert all(r["stage"] == "rank('Page')" for r in seen)
    assert seen[-1]["step"] == g.iterations["Page"]
    assert seen[-1]["change"] < 1e-10


@pytest.mark.parametrize("method", ["Power", "cg", ""])
def test_unknown_method(method):
    g = quavel.Graph(chain_graph(20))
    with pytest.raises(ValueError, match=f"^method must be 'power' or 'gmres', got '{method}'$"):
        g.rank(method=method)
    with pytest.raises(ValueError, match="^method must be"):
        g.compute_PCB(method=method)

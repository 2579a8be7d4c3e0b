"""What the literature derives from a reduced Google matrix: G_qrnd, the weights, the reduced
PageRank, its sensitivity to one link of G_R and the strongest links per node."""

import numpy as np
import pytest
import scipy.sparse as sp

import quavel


def random_graph(n=60, density=0.08, seed=3):
    rng = np.random.default_rng(seed)
    A = sp.random(n, n, density=density, random_state=rng, format="csc")
    A.data = rng.uniform(0.5, 2.0, A.nnz)
    names = [f"page_{k:02d}" for k in range(n)]
    coo = A.tocoo()
    # Link coo.col -> coo.row, as A's orientation puts it.
    return quavel.from_edges([names[j] for j in coo.col], [names[i] for i in coo.row], coo.data)


CHOSEN = ["page_07", "page_21", "page_33", "page_02", "page_48"]


@pytest.fixture(scope="module")
def reduced():
    return random_graph().reduced_google_matrix(CHOSEN)


def stationary(G):
    values, vectors = np.linalg.eig(G)
    v = np.real(vectors[:, np.argmax(np.real(values))])
    return v / v.sum()


def test_qrnd_and_weights(reduced):
    np.testing.assert_array_equal(np.diag(reduced.G_qrnd), 0.0)
    off = ~np.eye(len(CHOSEN), dtype=bool)
    np.testing.assert_array_equal(reduced.G_qrnd[off], reduced.G_qr[off])
    n = len(CHOSEN)
    w = reduced.weights()
    for name in ("G_R", "G_rr", "G_pr", "G_qr", "G_qrnd"):
        assert w["W" + name[1:]] == pytest.approx(getattr(reduced, name).sum() / n, abs=1e-15)
    assert w["W_R"] == pytest.approx(1.0, abs=1e-12)
    assert w["W_rr"] + w["W_pr"] + w["W_qr"] == pytest.approx(w["W_R"], abs=1e-12)


def test_reduced_pagerank_is_the_stationary_vector_and_the_graphs_own():
    g = random_graph()
    r = g.reduced_google_matrix(CHOSEN, method="dense")
    P = r.reduced_pagerank()
    np.testing.assert_allclose(P, stationary(r.G_R), rtol=0, atol=1e-12)
    g.rank(tolerance=1e-15, max_iter=10_000)
    restricted = g.PageRank[r.nodes]
    np.testing.assert_allclose(P, restricted / restricted.sum(), rtol=0, atol=1e-10)


@pytest.mark.parametrize(("row", "col"), [(1, 0), (0, 4), (3, 3), (2, 1)])
def test_sensitivity_against_finite_differences(reduced, row, col):
    G = reduced.G_R

    def log_pagerank(eps):
        H = G.copy()
        H[row, col] *= 1 + eps
        H[:, col] /= H[:, col].sum()
        return np.log(stationary(H))

    h = 1e-5
    numeric = (log_pagerank(h) - log_pagerank(-h)) / (2 * h)
    np.testing.assert_allclose(reduced.sensitivity(row, col), numeric, rtol=0, atol=1e-8)


def test_sensitivity_is_linear_perturbation_of_the_graph_of_g_r(reduced):
    g = quavel.Graph(reduced.G_R)
    g.alpha = 1.0
    expected = g.linear_perturbation("Page", 4, 1, tolerance=1e-15, max_iter=100_000)
    np.testing.assert_allclose(reduced.sensitivity("page_48", "page_21"), expected, rtol=0, atol=1e-10)


@pytest.mark.parametrize(
    ("row", "col", "message"),
    [
        (5, 0, r"^row = 5 is neither a place 0 \.\.\. 4 nor a label of the chosen nodes$"),
        (0, "page_99", r"^col = 'page_99' is neither a place"),
        (-1, 0, r"^row = -1 is neither"),
    ],
    ids=["place-past-end", "unknown-label", "negative"],
)
def test_sensitivity_refuses_other_nodes(reduced, row, col, message):
    with pytest.raises(ValueError, match=message):
        reduced.sensitivity(row, col)


@pytest.mark.parametrize("matrix", ["G_rr", "G_qrnd", "G_R"])
def test_strongest_links_are_the_largest_off_diagonal_entries(reduced, matrix):
    M = getattr(reduced, matrix)
    expected = []
    for j in range(len(CHOSEN)):
        column = [(-M[i, j], i) for i in range(len(CHOSEN)) if i != j and M[i, j] > 0]
        expected += [(CHOSEN[j], CHOSEN[i], -w) for w, i in sorted(column)[:2]]
    assert reduced.strongest_links(2, matrix=matrix) == expected


def test_strongest_links_name_nodes_by_number_without_labels():
    g = quavel.Graph(sp.csc_matrix(np.array([[0, 1.0, 2.0], [3.0, 0, 1.0], [1.0, 1.0, 0]])))
    r = g.reduced_google_matrix([2, 0])
    assert r.strongest_links(1, matrix="G_rr") == [(2, 0, r.G_rr[1, 0]), (0, 2, r.G_rr[0, 1])]
    with pytest.raises(
        ValueError, match="^matrix must be 'G_R', 'G_rr', 'G_pr', 'G_qr' or 'G_qrnd', got 'S'$"
    ):
        r.strongest_links(1, matrix="S")
    with pytest.raises(ValueError, match="^k must lie in 0"):
        r.strongest_links(-1)

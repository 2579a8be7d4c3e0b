"""The k eigenvalues and eigenvectors of largest modulus, computed matrix-free, against
dense NumPy and SciPy results."""

import gzip
import shutil
from pathlib import Path

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as sla
from conftest import EIGEN_FAILED

import quavel

OMEGA = np.exp(2j * np.pi / 3)
DEBIAN = Path(__file__).resolve().parent.parent / "data" / "debian-bookworm-depends.edges.gz"


def with_classes(n=400, seed=0, dangling=10):
    """A random transient part that leaks into three closed classes: a 3-cycle (1, OMEGA,
    conj(OMEGA)), a 2-cycle (1, -1) and an aperiodic 4-node class (1 and smaller values).
    S then has eigenvalue 1 three times. The first `dangling` nodes have no links."""
    rng = np.random.default_rng(seed)
    m = n - 9
    links = 4 * m
    rows, cols = rng.integers(0, n, links), rng.integers(dangling, m, links)
    cycle3 = [(m, m + 1), (m + 1, m + 2), (m + 2, m)]
    cycle2 = [(m + 3, m + 4), (m + 4, m + 3)]
    c4 = m + 5
    aperiodic = [
        (c4, c4 + 1),
        (c4 + 1, c4 + 2),
        (c4 + 2, c4 + 3),
        (c4 + 3, c4),
        (c4, c4 + 2),
        (c4 + 2, c4 + 2),
    ]
    closed = cycle3 + cycle2 + aperiodic
    rows = np.concatenate([rows, [t for _, t in closed]])  # A[target, source]
    cols = np.concatenate([cols, [s for s, _ in closed]])
    weights = np.concatenate([rng.uniform(0.5, 2.0, links), np.ones(len(closed))])
    return quavel.Graph(sp.csc_matrix((weights, (rows, cols)), shape=(n, n)))


def random_graph(n, seed, links=5):
    rng = np.random.default_rng(seed)
    k = links * n
    sources = rng.integers(n // 20, n, k)  # the first n / 20 nodes are dangling
    return quavel.Graph(sp.csc_matrix((rng.random(k), (rng.integers(0, n, k), sources)), shape=(n, n)))


def in_order(values, tie=1e-10):
    """The order the methods promise: decreasing modulus; ties by decreasing real, then imaginary part."""
    moduli = np.abs(values)
    for a, b, ma, mb in zip(values, values[1:], moduli, moduli[1:], strict=False):
        assert mb <= ma + tie
        if ma - mb <= tie:
            assert (b.real, b.imag) <= (a.real + 1e-9, a.imag + 1e-9)


def matched(values, reference, tolerance):
    """Every value has its own reference value within tolerance (multiplicities count)."""
    unused = list(reference)
    for v in values:
        distances = np.abs(np.array(unused) - v)
        best = int(np.argmin(distances))
        assert distances[best] <= tolerance, (v, unused[best])
        unused.pop(best)


def top_of(reference, k, margin=5):
    return reference[np.argsort(-np.abs(reference), kind="stable")[: k + margin]]


def residuals(M, values, vectors):
    return np.linalg.norm(M @ vectors - vectors * values, axis=0)


# ---------------------------------------------------------------- against dense results


@pytest.mark.parametrize(
    ("make", "k"),
    [
        pytest.param(lambda: with_classes(), 12, id="closed-classes"),
        pytest.param(lambda: random_graph(300, 1), 20, id="random-300"),
        pytest.param(lambda: random_graph(1000, 2), 10, id="random-1000", marks=pytest.mark.slow),
    ],
)
@pytest.mark.parametrize("matrix", ["stoch", "google"])
def test_leading_values_and_vectors_match_dense(make, k, matrix):
    g = make()
    M = g.stoch_matrix() if matrix == "stoch" else g.google_matrix()
    reference = np.linalg.eigvals(M)
    gap = np.sort(np.abs(reference))[::-1]
    while gap[k - 1] - gap[k] < 1e-6:  # k must not cut a pair or a cluster of moduli
        k -= 1
    values = getattr(g, f"{matrix}_eigenvalues")(k=k)
    vectors = getattr(g, f"{matrix}_eigenvectors")(k=k)
    assert values.dtype == vectors.dtype == np.complex128
    assert values.shape == (k,) and vectors.shape == (g.N, k)
    in_order(values)
    matched(values, top_of(reference, k, margin=0), 1e-9)
    np.testing.assert_allclose(np.abs(values), gap[:k], atol=1e-10)
    np.testing.assert_allclose(np.linalg.norm(vectors, axis=0), 1.0, atol=1e-12)
    assert residuals(M, values, vectors).max() <= 1e-10


def test_multiplicities_and_tie_order():
    """1 three times, then the other values of modulus 1 by decreasing real part."""
    g = with_classes()
    values = g.stoch_eigenvalues(k=6)
    np.testing.assert_allclose(values, [1, 1, 1, OMEGA, OMEGA.conjugate(), -1], atol=1e-10)
    vectors = g.stoch_eigenvectors(k=6)
    rank = np.linalg.matrix_rank(vectors[:, :3], tol=1e-6)
    assert rank == 3, "three independent vectors for the threefold eigenvalue 1"


def test_google_spectrum_is_alpha_times_the_stochastic_one():
    g = with_classes(seed=3)
    g.alpha = 0.7
    s = g.stoch_eigenvalues(k=15)
    expected = np.concatenate([[1.0], 0.7 * s[1:]])  # s[0] is one copy of 1
    np.testing.assert_allclose(g.google_eigenvalues(k=15), expected[:15], atol=1e-10)
    # An eigenvector of S for a value other than 1 is one of G, and G's vector for 1 is PageRank.
    vectors = g.google_eigenvectors(k=15)
    g.rank(tolerance=1e-14, max_iter=10_000)
    p = vectors[:, 0].real * np.sign(vectors[0, 0].real)
    np.testing.assert_allclose(p / p.sum(), g.PageRank, atol=1e-10)


def test_values_and_vectors_belong_together_and_repeat():
    g = random_graph(500, 4)
    values = g.stoch_eigenvalues(k=10)
    np.testing.assert_array_equal(values, g.stoch_eigenvalues(k=10))
    vectors = g.stoch_eigenvectors(k=10)
    assert residuals(g.stoch_matrix(), values, vectors).max() <= 1e-10


def test_k_near_n_gives_the_whole_sorted_spectrum():
    g = random_graph(30, 5)
    values = g.stoch_eigenvalues(k=30)
    in_order(values)
    matched(values, g.stoch_eigenvalues(), 1e-9)
    vectors = g.google_eigenvectors(k=30)
    assert residuals(g.google_matrix(), g.google_eigenvalues(k=30), vectors).max() <= 1e-10


def test_without_k_nothing_changes():
    g = random_graph(40, 6)
    np.testing.assert_array_equal(g.stoch_eigenvalues(), g.stoch_eigenvalues(k=None))
    np.testing.assert_array_equal(g.google_eigenvectors(), g.google_eigenvectors(k=None))


# ---------------------------------------------------------------- arguments and failures


@pytest.mark.parametrize("method", ["stoch_eigenvalues", "google_eigenvalues", "stoch_eigenvectors",
                                    "google_eigenvectors"])  # fmt: skip
@pytest.mark.parametrize(
    ("k", "error"),
    [
        (0, ValueError),
        (-3, ValueError),
        (41, ValueError),
        (2.0, TypeError),
        ("3", TypeError),
        (2**31, ValueError),
        (2**40, ValueError),
        (2**64, TypeError),
    ],
)
def test_k_must_be_a_count_of_eigenvalues(method, k, error):
    g = random_graph(40, 7)
    with pytest.raises(
        error, match=r"k must lie in \[1, N\] = \[1, 40\], got" if error is ValueError else None
    ):
        getattr(g, method)(k=k)


def test_k_is_keyword_only():
    with pytest.raises(TypeError):
        random_graph(40, 7).stoch_eigenvalues(3)


def test_no_nodes():
    with pytest.raises(ValueError, match=r"\[1, 0\], got 1"):
        quavel.Graph().stoch_eigenvalues(k=1)


def test_not_finite_weights():
    A = sp.random(200, 200, density=0.05, format="csc", random_state=1)
    A.data[7] = np.nan
    with pytest.raises(ValueError, match=EIGEN_FAILED):
        quavel.Graph(A).stoch_eigenvalues(k=5)


def test_no_convergence_warns():
    """A long directed cycle: every eigenvalue has modulus 1, and no small Krylov space
    separates them."""
    n = 500
    g = quavel.Graph(sp.csc_matrix((np.ones(n), ((np.arange(n) + 1) % n, np.arange(n))), shape=(n, n)))
    with pytest.warns(quavel.ConvergenceWarning, match="stoch_eigenvalues did not converge"):
        values = g.stoch_eigenvalues(k=10)
    assert values.shape == (10,)


# ---------------------------------------------------------------- the shipped network


@pytest.fixture(scope="module")
def debian(tmp_path_factory):
    path = tmp_path_factory.mktemp("debian") / "debian.edges"
    with gzip.open(DEBIAN, "rb") as src, open(path, "wb") as dst:
        shutil.copyfileobj(src, dst)
    return quavel.from_edgelist(str(path))


def stochastic_operator(A):
    """S as a SciPy LinearOperator, built independently of the module."""
    sums = np.asarray(A.sum(axis=0)).ravel()
    dangling = sums == 0
    semi = A @ sp.diags(np.where(dangling, 0.0, 1.0 / np.where(dangling, 1.0, sums)))
    n = A.shape[0]
    return sla.LinearOperator((n, n), matvec=lambda x: semi @ x + x[dangling].sum() / n, dtype=np.float64)


def test_top_of_the_debian_spectrum_matches_arpack(debian):
    k = 10
    values = debian.stoch_eigenvalues(k=k)
    reference = sla.eigs(
        stochastic_operator(debian.to_scipy()), k=k + 4, tol=1e-12, return_eigenvectors=False
    )
    matched(values, reference, 1e-8)
    np.testing.assert_allclose(values[:3], [1, 1, -1], atol=1e-10)

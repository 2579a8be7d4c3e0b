"""Eigenvalues and eigenvectors of the dense stochastic and Google matrices."""

import numpy as np
import pytest
import scipy.sparse as sp
from conftest import EIGEN_FAILED, EMPTY_GRAPH, csc

import quavel

SPECTRA = ("stoch_eigenvalues", "stoch_eigenvectors", "google_eigenvalues", "google_eigenvectors")


def assert_same_multiset(got, want, atol):
    """Greedy nearest match of two lists of complex numbers."""
    assert len(got) == len(want)
    left = list(want)
    for z in got:
        k = int(np.argmin(np.abs(np.asarray(left) - z)))
        assert abs(left[k] - z) <= atol, (z, left)
        left.pop(k)


def assert_parallel(v, w, atol=1e-12):
    """v equals the unit vector w up to sign."""
    w = np.asarray(w, dtype=float) / np.linalg.norm(w)
    sign = 1.0 if np.vdot(w, v).real >= 0 else -1.0
    np.testing.assert_allclose(v, sign * w, rtol=0, atol=atol)


def assert_eigenpairs(M, values, vectors, atol=1e-12):
    n = M.shape[0]
    assert vectors.shape == (n, n)
    np.testing.assert_allclose(np.linalg.norm(vectors, axis=0), np.ones(n), rtol=0, atol=1e-13)
    for k in range(n):
        v = vectors[:, k]
        np.testing.assert_allclose(M @ v, values[k] * v, rtol=0, atol=atol, err_msg=f"column {k}")


def test_two_node_example(two_node):
    S_values = two_node.stoch_eigenvalues()
    G_values = two_node.google_eigenvalues()
    for values in (S_values, G_values):
        assert values.dtype == np.complex128
        assert values.shape == (2,)
        np.testing.assert_array_equal(values.imag, [0.0, 0.0])
    assert_same_multiset(S_values, [1.0, -0.5], atol=1e-14)
    assert_same_multiset(G_values, [1.0, -0.425], atol=1e-14)

    vectors = two_node.stoch_eigenvectors()
    assert vectors.dtype == np.complex128
    for k in range(2):
        expected = [1.0, 2.0] if np.isclose(S_values[k], 1.0) else [1.0, -1.0]
        assert_parallel(vectors[:, k], expected)


def test_three_cycle(three_cycle):
    pair = -0.5 + np.sqrt(3) / 2 * 1j
    for values_of, vectors_of, scale in (
        (three_cycle.stoch_eigenvalues, three_cycle.stoch_eigenvectors, 1.0),
        (three_cycle.google_eigenvalues, three_cycle.google_eigenvectors, 0.85),
    ):
        values = values_of()
        assert_same_multiset(values, [1.0, scale * pair, scale * np.conj(pair)], atol=1e-14)
        k = int(np.argmax(values.imag))
        # The conjugate pair sits side by side, positive imaginary part first.
        assert values[k].imag > 0
        assert k + 1 < 3
        assert values[k + 1] == np.conj(values[k])
        vectors = vectors_of()
        np.testing.assert_array_equal(vectors[:, k + 1], np.conj(vectors[:, k]))


@pytest.mark.parametrize("n", [1, 4])
def test_no_links(n):
    g = quavel.Graph(sp.csc_matrix((n, n)))
    for values in (g.stoch_eigenvalues(), g.google_eigenvalues()):
        assert_same_multiset(values, [1.0] + [0.0] * (n - 1), atol=1e-14)


def test_against_numpy(random_dense):
    g = quavel.Graph(sp.csc_matrix(random_dense))
    for M, values_of, vectors_of in (
        (g.stoch_matrix(), g.stoch_eigenvalues, g.stoch_eigenvectors),
        (g.google_matrix(), g.google_eigenvalues, g.google_eigenvectors),
    ):
        values = values_of()
        # A defective zero eigenvalue is only pinned down to about sqrt(eps).
        assert_same_multiset(values, np.linalg.eigvals(M), atol=1e-7)
        assert np.max(np.abs(values)) <= 1.0 + 1e-12
        assert np.min(np.abs(values - 1.0)) <= 1e-12
        vectors = vectors_of()
        assert_eigenpairs(M, values, vectors)
        np.testing.assert_array_equal(values_of(), values)
        np.testing.assert_array_equal(vectors_of(), vectors)


def test_google_stationary_vector(three_node):
    values = three_node.google_eigenvalues()
    k = int(np.argmin(np.abs(values - 1.0)))
    v = three_node.google_eigenvectors()[:, k]
    G = three_node.google_matrix()
    w, right = np.linalg.eig(G)
    assert_parallel(v, right[:, np.argmin(np.abs(w - 1.0))].real)
    assert np.all(v.imag == 0.0)


def test_alpha_change_affects_google_only(three_node):
    before = {name: getattr(three_node, name)() for name in SPECTRA}
    three_node.alpha = 0.5
    after = {name: getattr(three_node, name)() for name in SPECTRA}
    np.testing.assert_array_equal(after["stoch_eigenvalues"], before["stoch_eigenvalues"])
    np.testing.assert_array_equal(after["stoch_eigenvectors"], before["stoch_eigenvectors"])
    # Eigenvalues of G are 1 and alpha times the other eigenvalues of S.
    S_values = list(before["stoch_eigenvalues"])
    S_values.pop(int(np.argmin(np.abs(np.asarray(S_values) - 1.0))))
    assert_same_multiset(after["google_eigenvalues"], [1.0] + [0.5 * z for z in S_values], atol=1e-13)
    assert not np.allclose(after["google_eigenvalues"], before["google_eigenvalues"])
    assert_eigenpairs(three_node.google_matrix(), after["google_eigenvalues"], after["google_eigenvectors"])


@pytest.mark.parametrize("method", SPECTRA)
def test_empty_graph(method, capfd):
    g = quavel.Graph()
    capfd.readouterr()
    result = getattr(g, method)()
    assert result.dtype == np.complex128
    assert result.shape == ((0,) if method.endswith("values") else (0, 0))
    assert capfd.readouterr().err == EMPTY_GRAPH


@pytest.mark.parametrize("bad", [np.nan, np.inf])
@pytest.mark.parametrize("method", SPECTRA)
def test_non_finite_weight_fails(method, bad):
    # Any NaN makes its column total NaN, so the column of S holds NaN; inf gives inf/inf.
    g = quavel.Graph(csc(3, {(1, 0): bad, (2, 0): 1.0, (2, 1): 1.0}))
    assert np.isnan(g.stoch_matrix()[1, 0])
    with pytest.raises(ValueError, match=f"^{EIGEN_FAILED}"):
        getattr(g, method)()

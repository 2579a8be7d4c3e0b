"""The dense kernels: SciPy's LAPACK when it can be loaded, Eigen's own otherwise."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest
import scipy.linalg
import scipy.sparse as sp
from conftest import random_graph

import quavel

# Above 75 rows LAPACK's QR iteration takes its windowed variant, whose order of
# deflation depends on whether the whole Schur form is wanted.
SIZES = [(40, 11), (120, 12), (200, 13)]


def sparse_graph(n, seed):
    return quavel.Graph(sp.csc_matrix(random_graph(n, seed, density=0.05)))


@pytest.fixture(params=SIZES, ids=lambda p: f"n{p[0]}")
def graph(request):
    return sparse_graph(*request.param)


def decompositions(g):
    return (
        ("S", g.stoch_matrix(), g.stoch_eigenvalues(), g.stoch_eigenvectors()),
        ("G", g.google_matrix(), g.google_eigenvalues(), g.google_eigenvectors()),
    )


def matched(got, want, atol):
    """Greedy nearest match of two lists of complex numbers."""
    left = list(want)
    for z in got:
        k = int(np.argmin(np.abs(np.asarray(left) - z)))
        assert abs(left[k] - z) <= atol, (z, left[k])
        left.pop(k)


def test_spectra_come_from_scipy_lapack(graph):
    # The same routine with the same workspace on the same matrix as scipy.linalg.eig:
    # the same numbers in the same order, which Eigen's solver does not give.
    for name, M, values, vectors in decompositions(graph):
        want_values, want_vectors = scipy.linalg.eig(M)
        np.testing.assert_allclose(values, want_values, rtol=0, atol=1e-13, err_msg=name)
        np.testing.assert_allclose(vectors, want_vectors, rtol=0, atol=1e-12, err_msg=name)


def assert_eigenpairs(name, M, values, vectors):
    n = M.shape[0]
    np.testing.assert_allclose(M @ vectors, vectors * values, rtol=0, atol=1e-12, err_msg=name)
    np.testing.assert_allclose(np.linalg.norm(vectors, axis=0), np.ones(n), rtol=0, atol=1e-13)
    k = 0
    while k < n:
        if values[k].imag == 0.0:
            assert np.all(vectors[:, k].imag == 0.0)
            k += 1
            continue
        # A conjugate pair, positive imaginary part first, with conjugate columns.
        assert values[k].imag > 0.0 and k + 1 < n
        assert values[k + 1] == np.conj(values[k])
        np.testing.assert_array_equal(vectors[:, k + 1], np.conj(vectors[:, k]))
        k += 2


def test_values_pair_with_vectors(graph):
    for name, M, values, vectors in decompositions(graph):
        assert_eigenpairs(name, M, values, vectors)


def test_values_agree_with_numpy(graph):
    for name, M, values, _ in decompositions(graph):
        want = np.linalg.eigvals(M)
        assert values.shape == want.shape, name
        assert sum(np.iscomplex(values)) > 0, name
        # Clusters of defective eigenvalues near 0 are only pinned down to about sqrt(eps).
        matched(values[np.abs(values) > 0.05], want[np.abs(want) > 0.04], atol=1e-10)
        matched(values, want, atol=1e-6)


def closed_classes(n=300, seed=5):
    """Cycles of 3, 3, 4, 5 and 2 nodes and a self-loop with no way out, amid random links:
    eigenvalue 1 of S six times, the pairs of the two 3-cycles twice."""
    dense = random_graph(n, seed, density=0.03)
    first = 0
    for size in (3, 3, 4, 5, 2, 1):
        members = np.arange(first, first + size)
        dense[:, members] = 0.0
        dense[np.roll(members, -1), members] = 1.0
        first += size
    return quavel.Graph(sp.csc_matrix(dense)), 6, (1, 298)


def isolated_by_balancing(n=300, seed=6):
    """No dangling node; 40 nodes without in-links and 10 with a self-loop alone, which
    balancing permutes out of S's active block."""
    dense = random_graph(n, seed, density=0.03, dangling_rows=0, dangling_cols=0)
    sources, loops = np.arange(n - 40, n), np.arange(1, 11)
    dense[sources, :] = 0.0
    dense[0, sources] = 1.0
    dense[:, loops] = 0.0
    dense[loops, loops] = 1.0
    empty = np.flatnonzero(dense.sum(axis=0) == 0)
    dense[(empty + 1) % n, empty] = 1.0
    return quavel.Graph(sp.csc_matrix(dense)), 10, (10, 259)


def triangular(n=120, seed=7):
    """Links only from lower to higher numbers, a self-loop on each node without out-links:
    balancing permutes S to triangular form, leaving no QR iteration to do."""
    rng = np.random.default_rng(seed)
    dense = np.tril(rng.random((n, n)) * (rng.random((n, n)) < 0.05), -1)
    sinks = np.flatnonzero(dense.sum(axis=0) == 0)
    dense[sinks, sinks] = 1.0
    return quavel.Graph(sp.csc_matrix(dense)), len(sinks), (0, 0)


@pytest.mark.parametrize("build", [closed_classes, isolated_by_balancing, triangular])
def test_multishift_spectra_of_structured_graphs(build):
    g, closed, active = build()
    # Balancing leaves S an active block of these rows (0-based), the rest triangular.
    assert scipy.linalg.lapack.dgebal(g.stoch_matrix(), scale=1, permute=1)[1:3] == active
    for name, M, values, vectors in decompositions(g):
        want, want_vectors = scipy.linalg.eig(M)
        np.testing.assert_allclose(values, want, rtol=0, atol=1e-13, err_msg=name)
        numpy_values = np.linalg.eigvals(M)
        matched(values[np.abs(values) > 0.05], numpy_values[np.abs(numpy_values) > 0.04], atol=1e-10)
        assert_eigenpairs(name, M, values, vectors)
        ones = np.sum(np.abs(values - 1.0) < 1e-9)
        assert ones == (closed if name == "S" else 1), name
        # Within the eigenspace of a repeated eigenvalue any basis will do, and the
        # rounding of dtrevc against dgeev's dtrevc3 picks another one.
        gaps = np.abs(values[:, None] - values[None, :]) + np.eye(len(values))
        simple = gaps.min(axis=1) > 1e-6
        np.testing.assert_allclose(vectors[:, simple], want_vectors[:, simple], rtol=0, atol=1e-10)


def numpy_reduced(M, indices):
    s = np.setdiff1d(np.arange(M.shape[0]), indices)
    r = np.asarray(indices)
    X = np.linalg.solve(np.eye(s.size) - M[np.ix_(s, s)], M[np.ix_(s, r)])
    return M[np.ix_(r, s)] @ X + M[np.ix_(r, r)]


@pytest.mark.parametrize(
    ("n", "seed", "indices"), [(150, 3, [7, 0, 149, 60]), (300, 4, list(range(0, 300, 15)))]
)
def test_reduced_matrix_agrees_with_numpy_solve(n, seed, indices):
    g = sparse_graph(n, seed)
    result = g.reduced_google_matrix(indices)
    np.testing.assert_allclose(result.G_R, numpy_reduced(g.google_matrix(), indices), rtol=0, atol=1e-12)
    np.testing.assert_allclose(result.G_R.sum(axis=0), np.ones(len(indices)), rtol=0, atol=1e-12)
    np.testing.assert_allclose(result.G_rr + result.G_pr + result.G_qr, result.G_R, rtol=0, atol=1e-12)


# Run in a fresh interpreter, where the LAPACK is withheld before the first dense call.
FALLBACK_CHECK = """
import numpy as np
import scipy.sparse as sp
import quavel

rng = np.random.default_rng(13)
dense = rng.random((200, 200)) * (rng.random((200, 200)) < 0.05)
dense[:, 0] = 0.0
g = quavel.Graph(sp.csc_matrix(dense))
for M, values, vectors in ((g.stoch_matrix(), g.stoch_eigenvalues(), g.stoch_eigenvectors()),
                           (g.google_matrix(), g.google_eigenvalues(), g.google_eigenvectors())):
    assert np.all(np.isfinite(values)) and np.any(values.imag > 0)
    assert np.abs(M @ vectors - vectors * values).max() <= 1e-12
    assert np.abs(np.linalg.norm(vectors, axis=0) - 1.0).max() <= 1e-13
    want = sorted(np.linalg.eigvals(M), key=lambda z: (round(z.real, 6), round(z.imag, 6)))
    got = sorted(values, key=lambda z: (round(z.real, 6), round(z.imag, 6)))
    assert np.abs(np.asarray(got) - np.asarray(want)).max() <= 1e-6
indices = [5, 0, 199]
r = g.reduced_google_matrix(indices)
G = g.google_matrix()
s = np.setdiff1d(np.arange(200), indices)
want = G[np.ix_(indices, s)] @ np.linalg.solve(np.eye(s.size) - G[np.ix_(s, s)], G[np.ix_(s, indices)])
assert np.abs(r.G_R - want - G[np.ix_(indices, indices)]).max() <= 1e-12
print("checked")
"""

WITHHELD = {
    # SciPy's LAPACK module cannot be imported.
    "missing": """
        import sys
        sys.modules["scipy.linalg.cython_lapack"] = None
        """,
    # A routine exported under another declaration is not called: here dgeev names a
    # function of one argument, which the module must refuse rather than call.
    "other declaration": """
        import ctypes
        import scipy.linalg.cython_lapack as cython_lapack
        new_capsule = ctypes.pythonapi.PyCapsule_New
        new_capsule.restype = ctypes.py_object
        new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
        declaration = ctypes.c_char_p(b"void (int *)")
        exported = dict(cython_lapack.__pyx_capi__)
        one_argument = ctypes.cast(ctypes.CDLL(None).abs, ctypes.c_void_p)
        exported["dgeev"] = new_capsule(one_argument, declaration, None)
        cython_lapack.__pyx_capi__ = exported
        """,
}


@pytest.mark.slow
@pytest.mark.parametrize("how", WITHHELD)
def test_without_scipy_lapack_eigen_takes_over(how):
    script = textwrap.dedent(WITHHELD[how]) + FALLBACK_CHECK
    done = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, env=os.environ.copy(), timeout=120
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == "checked\n"
    assert done.stderr == ""


@pytest.mark.slow
def test_lapack_is_loaded_at_the_first_dense_operation():
    script = """
import sys
import numpy as np
import quavel
g = quavel.from_numpy(np.ones((3, 3)))
g.rank()
assert "scipy.linalg.cython_lapack" not in sys.modules
g.google_eigenvalues()
assert "scipy.linalg.cython_lapack" in sys.modules
print("checked")
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "checked\n"

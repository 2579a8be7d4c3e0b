"""Invariant subspaces of S and the spectrum that uses them: every subspace eigenvalue exactly,
the core's leading values by Krylov-Schur."""

import warnings

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as sla

import quavel


def planted(n=200, cycles=10, length=3, seed=3, density=0.05):
    """A random graph whose first cycles * length nodes form closed cycles (links only inside),
    which the rest links into."""
    rng = np.random.default_rng(seed)
    A = sp.random(n, n, density=density, random_state=rng, format="lil")
    groups = [list(range(length * c, length * (c + 1))) for c in range(cycles)]
    for nodes in groups:
        for j in nodes:
            A[:, j] = 0
        for i, j in zip(nodes, nodes[1:] + nodes[:1], strict=True):
            A[i, j] = 1.0
    return A.tocsc(), groups


def matched(a, b, tol):
    """Whether the multisets of complex values a and b agree within tol."""
    left = list(b)
    for x in a:
        k = int(np.argmin(np.abs(np.array(left) - x)))
        if abs(left[k] - x) > tol:
            return False
        left.pop(k)
    return not left


def test_planted_cycles_are_the_subspaces():
    A, groups = planted()
    subspaces, core = quavel.Graph(A).invariant_subspaces(max_size=10)
    assert sorted(s.tolist() for s in subspaces) == groups
    assert core.tolist() == list(range(30, 200))
    assert core.dtype == np.int64


def test_whole_spectrum_is_the_dense_one():
    A, _ = planted()
    g = quavel.Graph(A)
    core = g.invariant_subspaces(max_size=10)[1]
    values, in_subspace = g.subspace_eigenvalues(k=len(core), max_size=10)
    assert in_subspace.sum() == 30
    assert matched(values, np.linalg.eigvals(g.stoch_matrix()), 1e-9)
    # Sorted as stoch_eigenvalues sorts: by decreasing modulus.
    assert np.all(np.diff(np.abs(values)) <= 1e-12)


def test_every_copy_of_one_is_found():
    A, _ = planted(n=400, cycles=40, length=2, density=0.02)
    values, in_subspace = quavel.Graph(A).subspace_eigenvalues(k=30, max_size=4)
    ones = np.abs(values - 1) < 1e-12
    assert ones.sum() == 40
    assert in_subspace[ones].all()


def test_core_values_match_dense_and_arpack_on_the_core_block():
    A, _ = planted(n=1500, cycles=20, length=4, density=0.004, seed=7)
    g = quavel.Graph(A)
    core = g.invariant_subspaces(max_size=10)[1]
    values, in_subspace = g.subspace_eigenvalues(k=12, max_size=10)
    block = g.stoch_matrix()[np.ix_(core, core)]
    dense = np.linalg.eigvals(block)
    dense = dense[np.argsort(-np.abs(dense))][:12]
    # ARPACK needs a wider basis than its default here to find 0.50227 among the 12.
    arpack = sla.eigs(sp.csr_matrix(block), k=12, which="LM", ncv=60, tol=1e-13, return_eigenvectors=False)
    got = values[~in_subspace]
    assert len(got) == 12
    assert matched(got, dense, 1e-9)
    assert matched(got, arpack, 1e-9)


def test_what_reaches_a_subspace_joins_it_and_dangling_reach_stays_core():
    # 0 <-> 1 closed; 2 -> 0 reaches only the cycle; 3 -> 4 with 4 dangling; 5 -> 6 -> 5 closed,
    # 7 -> 5 and 7 -> 0 join both cycles into one subspace.
    links = [(0, 1), (1, 0), (2, 0), (3, 4), (5, 6), (6, 5), (7, 5), (7, 0)]
    g = quavel.from_edges([s for s, _ in links], [t for _, t in links], num_nodes=8)
    subspaces, core = g.invariant_subspaces(max_size=8)
    assert [s.tolist() for s in subspaces] == [[0, 1, 2, 5, 6, 7]]
    assert core.tolist() == [3, 4]
    # A limit below the merged reachable set of 7 leaves 7 out, and the two cycles apart.
    subspaces, core = g.invariant_subspaces(max_size=3)
    assert sorted(s.tolist() for s in subspaces) == [[0, 1, 2], [5, 6]]
    assert core.tolist() == [3, 4, 7]


@pytest.mark.parametrize(
    ("kwargs", "message"),
    [
        ({"k": 171}, r"k must lie in \[0, 170\], the size of the core space, got 171"),
        ({"k": -1}, r"k must lie in \[0, 170\]"),
        ({"k": 5, "max_size": 0}, "max_size must be at least 1, got 0"),
    ],
    ids=["k-past-core", "negative-k", "max-size"],
)
def test_bad_arguments(kwargs, message):
    A, _ = planted()
    with pytest.raises(ValueError, match=message):
        quavel.Graph(A).subspace_eigenvalues(max_size=kwargs.pop("max_size", 10), **kwargs)


# Eigenvectors with the subspace spectrum: vectors=True.


def two_component_subspace(core=40, seed=5):
    """A random core (a few of its nodes dangling) that links into a subspace of three strong
    components: 0 -> 1 -> 2 -> 0 with exits to 3 and 5, the lone node 5 with a self-link and a
    link to 3, and the closed 2-cycle 3 <-> 4 below both."""
    rng = np.random.default_rng(seed)
    n = 6 + core
    A = sp.random(n, n, density=0.12, random_state=rng, format="lil")
    A[:6, :] = 0
    A[:, :6] = 0
    for node in (6, 7, 8):
        A[:, node] = 0
    for source, target, weight in [
        (0, 1, 1),
        (1, 2, 1),
        (2, 0, 1),
        (2, 3, 2),
        (1, 5, 1),
        (5, 5, 1),
        (5, 3, 2),
        (3, 4, 1),
        (4, 3, 1),
    ]:
        A[target, source] = weight
    for source in range(9, n, 3):
        A[int(rng.integers(6)), source] = 1.0
    return A.tocsc()


def with_vectors(A, k, max_size):
    g = quavel.Graph(A)
    values, in_subspace, vectors = g.subspace_eigenvalues(k=k, max_size=max_size, vectors=True)
    return g, values, in_subspace, vectors


SPECTRA = {
    "planted-cycles-krylov": (lambda: planted(n=120, cycles=6, length=3, density=0.06)[0], 10, 10),
    "planted-cycles-whole-core": (lambda: planted(n=120, cycles=6, length=3, density=0.06)[0], 102, 10),
    "two-components-krylov": (two_component_subspace, 8, 10),
    "two-components-whole-core": (two_component_subspace, 40, 10),
}


@pytest.fixture(params=list(SPECTRA), ids=list(SPECTRA))
def spectrum(request):
    build, k, max_size = SPECTRA[request.param]
    A = build()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return (A, *with_vectors(A, k, max_size), k, max_size)


def test_vectors_are_unit_eigenvectors_of_the_whole_matrix(spectrum):
    A, g, values, in_subspace, vectors, k, max_size = spectrum
    assert vectors.dtype == np.complex128
    assert vectors.shape == (A.shape[0], len(values))
    S = g.stoch_matrix()
    np.testing.assert_allclose(np.linalg.norm(vectors, axis=0), 1.0, atol=1e-14)
    assert np.linalg.norm(S @ vectors - vectors * values, axis=0).max() <= 1e-10
    # The option adds the vectors and changes nothing else.
    plain_values, plain_flags = g.subspace_eigenvalues(k=k, max_size=max_size)
    np.testing.assert_array_equal(values, plain_values)
    np.testing.assert_array_equal(in_subspace, plain_flags)


def test_subspace_vectors_vanish_on_the_core(spectrum):
    _, g, _, in_subspace, vectors, _, max_size = spectrum
    core = g.invariant_subspaces(max_size=max_size)[1]
    assert np.abs(vectors[np.ix_(core, np.flatnonzero(in_subspace))]).max() == 0.0


def test_vectors_of_simple_values_are_numpys(spectrum):
    _, g, values, _, vectors, _, _ = spectrum
    dense_values, dense_vectors = np.linalg.eig(g.stoch_matrix())
    compared = 0
    for j, value in enumerate(values):
        distance = np.abs(dense_values - value)
        nearest = int(np.argmin(distance))
        if np.partition(distance, 1)[1] < 1e-6:
            continue  # a repeated value: its vector is not unique
        assert distance[nearest] <= 1e-9
        assert abs(np.vdot(dense_vectors[:, nearest], vectors[:, j])) == pytest.approx(1.0, abs=1e-8)
        compared += 1
    assert compared >= 8


def test_lower_copy_of_a_defective_value_is_returned_with_a_warning():
    # 3 -> 2 -> the closed 2-cycle 0 <-> 1, with a core node 4 -> 3 and 4 -> 5 -> 4: the lone
    # nodes 2 and 3 both have value 0, which is defective (one eigenvector, e_2 - e_1).
    links = [(0, 1), (1, 0), (2, 0), (3, 2), (4, 3), (4, 5), (5, 4), (5, 6)]
    g = quavel.from_edges([s for s, _ in links], [t for _, t in links], num_nodes=7)
    with pytest.warns(
        quavel.ConvergenceWarning, match="subspace_eigenvalues: 1 eigenvalues are also eigenvalues"
    ):
        values, in_subspace, vectors = g.subspace_eigenvalues(k=2, max_size=4, vectors=True)
    zeros = np.flatnonzero(in_subspace & (np.abs(values) == 0))
    assert len(zeros) == 2
    expected = np.zeros(7)
    expected[[2, 1]] = [1, -1]
    for j in zeros:
        assert abs(np.vdot(expected / np.sqrt(2), vectors[:, j])) == pytest.approx(1.0, abs=1e-14)
    assert np.linalg.norm(g.stoch_matrix() @ vectors - vectors * values, axis=0).max() <= 1e-12


def test_closed_class_in_the_core_keeps_its_own_vector():
    # A closed 3-cycle (nodes 0-2) too large for max_size=2 stays in the core and gives it the
    # values 1 and exp(+-2 pi i / 3); the closed 2-cycle 3 <-> 4 is a subspace with 1 and -1.
    # The core's 1 meets the subspace's singular block with an inflow that is only rounding:
    # its vector stays the 3-cycle's, without a warning.
    rng = np.random.default_rng(11)
    n = 45
    A = sp.random(n, n, density=0.15, random_state=rng, format="lil")
    A[:, :5] = 0
    A[:, 5:7] = 0  # two dangling core nodes
    for source, target in [(0, 1), (1, 2), (2, 0), (3, 4), (4, 3)]:
        A[target, source] = 1.0
    for source in range(7, n, 4):
        A[int(rng.integers(5)), source] = 1.0
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        g, values, in_subspace, vectors = with_vectors(A.tocsc(), 3, 2)
    cycle = np.zeros(n)
    cycle[:3] = 1 / np.sqrt(3)
    core_one = np.flatnonzero(~in_subspace & (np.abs(values - 1) < 1e-10))
    assert len(core_one) == 1
    assert abs(np.vdot(cycle, vectors[:, core_one[0]])) == pytest.approx(1.0, abs=1e-10)
    assert np.linalg.norm(g.stoch_matrix() @ vectors - vectors * values, axis=0).max() <= 1e-10

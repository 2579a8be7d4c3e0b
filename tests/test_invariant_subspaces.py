"""Invariant subspaces of S and the spectrum that uses them: every subspace eigenvalue exactly,
the core's leading values by Krylov-Schur."""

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

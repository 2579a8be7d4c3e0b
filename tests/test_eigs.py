"""Graph.eigs, the steerable Krylov-Schur solver, against dense NumPy and SciPy decompositions."""

import warnings

import numpy as np
import pytest
import scipy.linalg as sl
import scipy.sparse as sp

import quavel

EPS = np.finfo(float).eps


def random_graph(n, seed, links=5, dangling=0.05):
    """Random weighted links; the first fraction `dangling` of the nodes have none."""
    rng = np.random.default_rng(seed)
    m = links * n
    sources = rng.integers(int(n * dangling), n, m)
    return quavel.Graph(sp.csc_matrix((rng.random(m), (rng.integers(0, n, m), sources)), shape=(n, n)))


def with_closed_classes(n=200, seed=1):
    """A random transient part leaking into a 3-cycle, a 2-cycle and two isolated loops: the
    eigenvalue 1 four times (semisimple), and -1, omega, conj(omega) among the leading values."""
    rng = np.random.default_rng(seed)
    m = n - 7
    rows, cols = list(rng.integers(0, n, 4 * m)), list(rng.integers(0, m, 4 * m))
    for s, t in [(m, m + 1), (m + 1, m + 2), (m + 2, m), (m + 3, m + 4), (m + 4, m + 3), (m + 5, m + 5)]:
        rows.append(t)
        cols.append(s)
    rows.append(m + 6)
    cols.append(m + 6)
    return quavel.Graph(sp.csc_matrix((np.ones(len(rows)), (rows, cols)), shape=(n, n)))


def with_chain(core=40, chain=12, seed=0):
    """A strongly connected random core fed by a chain of `chain` nodes: S holds a Jordan block
    of eigenvalue 0 of that size, whose values are not determined to working accuracy."""
    rng = np.random.default_rng(seed)
    rows, cols = [], []
    for j in range(core):
        rows += list(rng.choice(core, 4, replace=False))
        cols += [j] * 4
    for i in range(chain - 1):
        rows.append(core + i + 1)
        cols.append(core + i)
    rows.append(0)
    cols.append(core + chain - 1)
    n = core + chain
    return quavel.Graph(sp.csc_matrix((np.ones(len(rows)), (rows, cols)), shape=(n, n)))


def dense(g, matrix):
    return g.stoch_matrix() if matrix == "S" else g.google_matrix()


def leading(values, k):
    """The k values of largest modulus, as the module orders them."""
    return np.array(sorted(values, key=lambda v: (-round(abs(v), 9), -v.real, -v.imag))[:k])


def unit_condition(M):
    """Each eigenvalue of M with 1 / |y^H x| for its unit right and left vectors, from SciPy."""
    w, vl, vr = sl.eig(M, left=True, right=True)
    vl /= np.linalg.norm(vl, axis=0)
    vr /= np.linalg.norm(vr, axis=0)
    return w, vl, 1.0 / np.abs(np.sum(vl.conj() * vr, axis=0))


def quiet(call, *args, **kwargs):
    """The call with every warning an error."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return call(*args, **kwargs)


# ---------------------------------------------------------------- values, vectors, residuals

# (graph, k, ncv): Krylov restarts, the dense path (ncv >= N), and copies of 1 found by the
# look-out spaces after the leading values converged.
CASES = {
    "krylov": (lambda: random_graph(400, seed=3), 12, None),
    "small-basis": (with_closed_classes, 8, 16),
    "dense": (lambda: random_graph(60, seed=5), 20, 60),
    "closed-classes": (with_closed_classes, 10, None),
}


@pytest.mark.parametrize("matrix", ["S", "G"])
@pytest.mark.parametrize("case", list(CASES))
def test_values_vectors_and_residuals_agree_with_a_dense_decomposition(case, matrix):
    build, k, ncv = CASES[case]
    g = build()
    M = dense(g, matrix)
    r = quiet(g.eigs, k, matrix=matrix, ncv=ncv)
    assert r.matrix == matrix
    assert r.values.shape == (k,) and r.values.dtype == np.complex128
    assert r.vectors.shape == (g.N, k) and r.vectors.dtype == np.complex128
    np.testing.assert_allclose(r.values, leading(np.linalg.eigvals(M), k), atol=1e-9)
    np.testing.assert_allclose(np.linalg.norm(r.vectors, axis=0), 1.0, atol=1e-12)
    residuals = np.linalg.norm(M @ r.vectors - r.vectors * r.values, axis=0)
    np.testing.assert_allclose(r.residuals, residuals, rtol=1e-3, atol=1e-15)
    assert (r.residuals <= 1e-10).all() and r.converged.all()
    # The order and the values of the call that gives values alone.
    previous = g.stoch_eigenvalues(k=k) if matrix == "S" else g.google_eigenvalues(k=k)
    np.testing.assert_allclose(r.values, previous, atol=1e-9)


def test_the_copies_of_one_are_independent_eigenvectors():
    g = with_closed_classes()
    r = quiet(g.eigs, 6)
    ones = np.abs(r.values - 1.0) < 1e-10
    assert ones.sum() == 4
    assert np.linalg.matrix_rank(r.vectors[:, ones], tol=1e-8) == 4


def test_a_conjugate_pair_has_conjugate_vectors():
    r = quiet(random_graph(300, seed=8).eigs, 8)
    pairs = np.flatnonzero(r.values.imag > 0)
    assert pairs.size > 0
    np.testing.assert_array_equal(r.values[pairs + 1], r.values[pairs].conj())
    np.testing.assert_array_equal(r.vectors[:, pairs + 1], r.vectors[:, pairs].conj())


def test_without_vectors_the_values_and_residuals_are_those_of_the_run_with_them():
    g = random_graph(400, seed=6)
    full, bare = quiet(g.eigs, 10), quiet(g.eigs, 10, vectors=False)
    assert bare.vectors is None and bare.left_vectors is None
    np.testing.assert_array_equal(bare.values, full.values)
    np.testing.assert_allclose(bare.residuals, full.residuals, rtol=1e-6, atol=1e-16)


def test_a_larger_basis_and_a_looser_tolerance_take_fewer_restarts():
    g = with_closed_classes()
    narrow, wide = quiet(g.eigs, 8, ncv=16), quiet(g.eigs, 8, ncv=40)
    assert wide.restarts < narrow.restarts
    np.testing.assert_allclose(wide.values, narrow.values, atol=1e-9)
    loose = quiet(g.eigs, 8, ncv=40, tolerance=1e-4)
    assert loose.restarts < wide.restarts
    assert (loose.residuals <= 1e-4).all() and loose.converged.all()
    # Copies of 1 known to 1e-4 may fall on either side of -1 in the order.
    assert np.abs(loose.values[:, None] - narrow.values[None, :]).min(axis=1).max() <= 1e-4


def test_the_record_is_read_only_and_says_what_it_holds():
    r = quiet(random_graph(100, seed=9).eigs, 4, matrix="G")
    for name in ("values", "vectors", "residuals", "condition"):
        with pytest.raises(ValueError, match="read-only"):
            getattr(r, name)[0] = 0
    assert repr(r) == "<quavel.EigenResult: 4 eigenvalues of G, 4 converged>"
    with pytest.raises(TypeError, match="No constructor defined"):
        quavel.EigenResult()
    assert r.products >= r.restarts > 0


# ---------------------------------------------------------------- the restart limit


def messages(record):
    return [str(w.message) for w in record if issubclass(w.category, quavel.ConvergenceWarning)]


def test_at_the_restart_limit_the_call_returns_what_it_has_with_one_warning():
    g = random_graph(3000, seed=10)
    with pytest.warns(quavel.ConvergenceWarning) as record:
        r = g.eigs(20, ncv=24, max_restarts=2)
    (message,) = messages(record)
    missed = int((~r.converged).sum())
    assert message.startswith(
        f"eigs: {missed} of 20 eigenvalues did not converge in 2 restarts: largest residual"
    )
    assert r.restarts == 2 and missed > 0
    assert r.values.shape == (20,) and r.vectors.shape == (g.N, 20)
    M = g.stoch_matrix()
    residuals = np.linalg.norm(M @ r.vectors - r.vectors * r.values, axis=0)
    np.testing.assert_allclose(r.residuals, residuals, rtol=1e-6, atol=1e-15)
    np.testing.assert_array_equal(r.converged, r.residuals <= 1e-10)


def test_at_the_restart_limit_the_left_vectors_warn_with_their_residuals():
    g = random_graph(3000, seed=10)
    with pytest.warns(quavel.ConvergenceWarning) as record:
        r = g.eigs(20, ncv=24, max_restarts=2, left=True)
    assert any(
        m.startswith("eigs: ") and "left eigenvectors did not converge in 2 restarts" in m
        for m in messages(record)
    )
    Y = r.left_vectors
    residuals = np.linalg.norm(Y.conj().T @ g.stoch_matrix() - r.values[:, None] * Y.conj().T, axis=1)
    np.testing.assert_allclose(r.left_residuals, residuals, rtol=1e-6, atol=1e-15)


# ---------------------------------------------------------------- left eigenvectors


@pytest.mark.parametrize("matrix", ["S", "G"])
@pytest.mark.parametrize("ncv", [None, 60])
def test_left_vectors_agree_with_scipy(ncv, matrix):
    g = random_graph(60 if ncv else 400, seed=11)
    M = dense(g, matrix)
    r = quiet(g.eigs, 10, matrix=matrix, ncv=ncv, left=True)
    Y = r.left_vectors
    assert Y.shape == (g.N, 10)
    assert (r.left_residuals <= 1e-10).all()
    np.testing.assert_allclose(np.linalg.norm(Y, axis=0), 1.0, atol=1e-12)
    np.testing.assert_allclose(Y.conj().T @ M, r.values[:, None] * Y.conj().T, atol=1e-9)
    w, vl, condition = unit_condition(M)
    for j, value in enumerate(r.values):
        i = np.argmin(np.abs(w - value))
        # Unit vectors of a simple eigenvalue: the same up to a phase.
        assert abs(np.vdot(vl[:, i], Y[:, j])) == pytest.approx(1.0, abs=1e-8)
        # With left vectors the condition is that of M.
        assert r.condition[j] == pytest.approx(condition[i], rel=1e-6)


def test_left_vectors_of_copies_are_biorthogonal_to_the_right_ones():
    g = with_closed_classes()
    r = quiet(g.eigs, 6, left=True)
    ones = np.abs(r.values - 1.0) < 1e-10
    products = r.left_vectors[:, ones].conj().T @ r.vectors[:, ones]
    np.testing.assert_allclose(products - np.diag(np.diag(products)), 0.0, atol=1e-9)
    M = g.stoch_matrix()
    Y = r.left_vectors
    np.testing.assert_allclose(Y.conj().T @ M, r.values[:, None] * Y.conj().T, atol=1e-9)


# ---------------------------------------------------------------- accuracy


def test_the_dense_condition_is_that_of_scipy():
    g = random_graph(50, seed=12)
    r = quiet(g.eigs, 15, ncv=50)
    w, _, condition = unit_condition(g.stoch_matrix())
    expected = [condition[np.argmin(np.abs(w - v))] for v in r.values]
    np.testing.assert_allclose(r.condition, expected, rtol=1e-6)


def test_the_projected_condition_is_a_lower_bound():
    g = random_graph(400, seed=13)
    r = quiet(g.eigs, 12)
    w, _, condition = unit_condition(g.stoch_matrix())
    expected = np.array([condition[np.argmin(np.abs(w - v))] for v in r.values])
    assert (r.condition >= 1.0 - 1e-12).all()
    assert (r.condition <= expected * (1 + 1e-6)).all()


@pytest.mark.parametrize(
    ("k", "ncv", "left"),
    [(45, 52, False), (45, 50, False), (45, 50, True)],
    ids=["dense", "krylov", "krylov-left"],
)
def test_a_defective_eigenvalue_is_reported_as_not_determined(k, ncv, left):
    g = with_chain()
    with pytest.warns(quavel.ConvergenceWarning) as record:
        r = g.eigs(k, ncv=ncv, left=left)
    undetermined = [m for m in messages(record) if "are not determined" in m]
    assert len(undetermined) == 1
    assert (
        undetermined[0].startswith("eigs: ")
        and " of 45 eigenvalues are not determined to the tolerance 1e-10" in undetermined[0]
    )
    flagged = r.condition * np.maximum(r.residuals, EPS) > 1e-10
    # The values of the Jordan block (near 0) are among the flagged, the leading 1 is not.
    assert flagged[np.abs(r.values) < 0.15].all()
    assert not flagged[0]


def test_a_well_conditioned_spectrum_gives_no_warning():
    quiet(random_graph(500, seed=14).eigs, 20, left=True)


# ---------------------------------------------------------------- arguments and progress


@pytest.mark.parametrize(
    ("kwargs", "message"),
    [
        ({"k": 0}, r"eigs: k must lie in \[1, N\] = \[1, 30\], got 0"),
        ({"k": 31}, r"eigs: k must lie in \[1, N\] = \[1, 30\], got 31"),
        ({"k": 5, "ncv": 6}, r"eigs: ncv must be at least k \+ 2 = 7, got 6"),
        ({"k": 5, "tolerance": 0.0}, "eigs: tolerance must be a positive number, got 0"),
        ({"k": 5, "tolerance": -1e-8}, "eigs: tolerance must be a positive number, got -1e-08"),
        ({"k": 5, "tolerance": float("nan")}, "eigs: tolerance must be a positive number, got nan"),
        ({"k": 5, "tolerance": float("inf")}, "eigs: tolerance must be a positive number, got inf"),
        ({"k": 5, "max_restarts": 0}, "eigs: max_restarts must be at least 1, got 0"),
        ({"k": 5, "matrix": "P"}, "matrix must be 'S' or 'G', got 'P'"),
    ],
)
def test_bad_arguments_raise_value_error(kwargs, message):
    with pytest.raises(ValueError, match=message):
        random_graph(30, seed=15).eigs(**kwargs)


def test_non_finite_weights_raise_value_error():
    A = sp.csc_matrix(np.array([[0.0, 1.0], [np.nan, 0.0]]))
    with pytest.raises(ValueError, match="the eigen-decomposition failed"):
        quavel.Graph(A).eigs(1)


def test_progress_reports_each_restart_of_each_run():
    reports = []
    quiet(
        random_graph(400, seed=16).eigs,
        8,
        left=True,
        max_restarts=300,
        progress=lambda **report: reports.append((report["stage"], report["step"], report["total"])),
    )
    stages = [stage for stage, _, _ in reports]
    assert stages[0] == "eigs" and stages[-1] == "eigs (left vectors)"
    assert {total for _, _, total in reports} == {300}
    for stage in ("eigs", "eigs (left vectors)"):
        steps = [step for s, step, _ in reports if s == stage]
        assert steps[0] == 1 and steps == sorted(steps)

"""Properties on random small graphs, checked against a dense NumPy model."""

import warnings

import numpy as np
import scipy.sparse as sp
from hypothesis import HealthCheck, assume, given, note, settings
from hypothesis import strategies as st
from hypothesis.extra.numpy import arrays
from reference import (
    column_totals,
    dangling,
    google,
    kept_by_from_numpy,
    pagerank,
    reduced,
    row_totals,
    semi,
    stoch,
)

import quavel

# On a failure Hypothesis imports its patch writer, whose dependencies warn on import; with
# warnings as errors that would end the whole session instead of reporting the example.
with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    try:
        import hypothesis.extra._patching  # noqa: F401
    except ImportError:
        pass

FAST = settings(max_examples=50, deadline=None, suppress_health_check=[HealthCheck.too_slow])


# ---------------------------------------------------------------- strategies

# Sums of these are exact in any order, so a cancelling column is exactly 0.0 whatever
# order the native code adds in.
EXACT = st.sampled_from([0.0, 0.0, 0.0, 1.0, 2.0, 0.5, 3.0, -1.0, -0.5, -2.0])
ANY = st.one_of(
    EXACT,
    st.floats(-10, 10, allow_nan=False),
    st.sampled_from([float("nan"), float("inf"), float("-inf"), 1e-13, 1e-12, 1.5e-12]),
)
NON_NEGATIVE = st.one_of(st.sampled_from([0.0, 0.0, 0.0, 1.0, 2.0]), st.floats(0.01, 10))


def square(elements, min_n=0, max_n=8):
    return st.integers(min_n, max_n).flatmap(lambda n: arrays(np.float64, (n, n), elements=elements))


ALPHA = st.one_of(st.just(0.85), st.floats(0.0, 0.95))


def built(a):
    return quavel.Graph(sp.csc_matrix(a))


# ---------------------------------------------------------------- construction


@FAST
@given(square(EXACT))
def test_semi_stochastic_matrices_and_dangling_flags(a):
    g = built(a)
    n = a.shape[0]
    assert g.N == n
    np.testing.assert_array_equal(g.A, a)
    np.testing.assert_array_equal(g.semiS, semi(a))
    np.testing.assert_array_equal(g.semiS_T, semi(a.T))
    assert g.is_dangling == dangling(a)
    np.testing.assert_array_equal(g.in_degree(), column_totals(a))
    np.testing.assert_array_equal(g.out_degree(), row_totals(a))


@FAST
@given(square(ANY, min_n=1))
def test_construction_with_any_values(a):
    """NaN and infinities included: a NaN total is not 0.0, so its column is divided through."""
    g = built(a)
    np.testing.assert_allclose(g.semiS, semi(a), rtol=1e-14, atol=0)
    np.testing.assert_allclose(g.semiS_T, semi(a.T), rtol=1e-14, atol=0)
    totals = g.in_degree()
    np.testing.assert_allclose(totals, column_totals(a), rtol=1e-12, atol=1e-12)
    assert g.is_dangling == [bool(t == 0.0) for t in totals]


@FAST
@given(square(ANY))
def test_from_numpy_drops_tiny_and_nan_entries(a):
    g, h = quavel.from_numpy(a), built(kept_by_from_numpy(a))
    for name in ("A", "semiS", "semiS_T"):
        np.testing.assert_array_equal(getattr(g, name), getattr(h, name))
    assert g.is_dangling == h.is_dangling


@st.composite
def non_canonical_csc(draw):
    """A CSC matrix as SciPy allows it: rows unsorted within a column, positions repeated."""
    n = draw(st.integers(1, 6))
    indptr, indices, data = [0], [], []
    for _ in range(n):
        column = draw(st.lists(st.tuples(st.integers(0, n - 1), EXACT), max_size=4))
        indices += [i for i, _ in column]
        data += [v for _, v in column]
        indptr.append(len(indices))
    m = sp.csc_matrix((np.array(data, float), np.array(indices, np.int32), np.array(indptr)), shape=(n, n))
    m.has_canonical_format = False
    return m


@FAST
@given(non_canonical_csc())
def test_repeated_positions_add_up(m):
    note(f"data {m.data.tolist()}, indices {m.indices.tolist()}, indptr {m.indptr.tolist()}")
    a = m.toarray()  # SciPy adds repeated positions up
    g = quavel.Graph(m)
    np.testing.assert_array_equal(g.A, a)
    np.testing.assert_allclose(g.semiS, semi(a), rtol=1e-15, atol=0)
    np.testing.assert_allclose(g.semiS_T, semi(a.T), rtol=1e-15, atol=0)
    assert g.is_dangling == dangling(a)


# ---------------------------------------------------------------- dense operators


@FAST
@given(square(ANY, min_n=1), ALPHA)
def test_stoch_and_google_matrix(a, alpha):
    g = built(a)
    g.alpha = alpha
    s, gm = g.stoch_matrix(), g.google_matrix()
    np.testing.assert_allclose(s, stoch(a), rtol=1e-14, atol=0)
    np.testing.assert_allclose(gm, google(a, alpha), rtol=1e-12, atol=1e-15)
    # Every column sums to 1, up to rounding that grows as the column's total cancels.
    totals = column_totals(a)
    for j, total in enumerate(totals):
        if not (np.isfinite(total) and np.isfinite(a[:, j]).all()):
            continue
        # A total that cancels to a subnormal makes the bound infinite: nothing left to check.
        with np.errstate(over="ignore"):
            tol = 1e-13 * (1.0 + (abs(a[:, j]).sum() / abs(total) if total != 0.0 else 0.0))
        assert abs(s[:, j].sum() - 1.0) <= tol * len(a)
        assert abs(gm[:, j].sum() - 1.0) <= tol * len(a)


# ---------------------------------------------------------------- rankings


@FAST
@given(square(NON_NEGATIVE, min_n=1), ALPHA)
def test_pagerank_and_cheirank_are_stationary_vectors(a, alpha):
    g = built(a)
    g.alpha = alpha
    g.compute_PCB()
    page, chei = pagerank(a, alpha), pagerank(a.T, alpha)
    np.testing.assert_allclose(g.PageRank, page, rtol=0, atol=1e-8)
    # CheiRank is the PageRank of the graph with every link reversed.
    np.testing.assert_allclose(g.CheiRank, chei, rtol=0, atol=1e-8)
    np.testing.assert_allclose(g.Balance, (g.PageRank - g.CheiRank) / (g.PageRank + g.CheiRank), rtol=1e-15)
    reversed_graph = built(np.ascontiguousarray(a.T))
    reversed_graph.alpha = alpha
    reversed_graph.rank("Page")
    np.testing.assert_allclose(g.CheiRank, reversed_graph.PageRank, rtol=0, atol=1e-9)
    for vector in (g.PageRank, g.CheiRank):
        assert (vector >= 0).all()
        assert abs(vector.sum() - 1.0) < 1e-12


def places_follow(values, order):
    """A larger value never gets a later place, and NaN comes after every number."""
    for i, vi in enumerate(values):
        for j, vj in enumerate(values):
            if vi > vj or (np.isnan(vj) and not np.isnan(vi)):
                assert order[i] < order[j], (values, order)


@FAST
@given(square(ANY), ALPHA)
def test_orderings_are_permutations(a, alpha):
    g = built(a)
    g.alpha = alpha
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", quavel.ConvergenceWarning)
        g.compute_PCB(max_iter=50)
    n = a.shape[0]
    k, ks, kb = g.all_K()
    for order, values in ((k, g.PageRank), (ks, g.CheiRank), (kb, g.Balance)):
        assert sorted(order) == list(range(n))
        places_follow(values, order)
    assert (k, ks, kb) == (g.K(), g.Ks(), g.Kb())


# ---------------------------------------------------------------- reduced Google matrix


@st.composite
def graph_and_indices(draw):
    a = draw(square(NON_NEGATIVE, min_n=2))
    n = a.shape[0]
    r = draw(st.lists(st.integers(0, n - 1), min_size=1, max_size=n - 1, unique=True))
    return a, r


@FAST
@given(graph_and_indices(), st.floats(0.05, 0.9))
def test_reduced_google_matrix_against_dense_formula(case, alpha):
    a, r = case
    g = built(a)
    g.alpha = alpha
    got = g.reduced_google_matrix(r)
    g_r, g_rr, g_pr, g_qr = reduced(google(a, alpha), r)
    np.testing.assert_allclose(got.G_rr, g_rr, rtol=1e-14, atol=0)
    np.testing.assert_allclose(got.G_R, g_r, rtol=1e-10, atol=1e-12)
    np.testing.assert_allclose(got.G_pr + got.G_qr, g_r - g_rr, rtol=0, atol=1e-10)
    # The projector part comes from two power iterations stopped at 1e-10; where the
    # leading eigenvalue of G_ss is barely dominant they end far from converged.
    s = [i for i in range(a.shape[0]) if i not in r]
    magnitudes = np.sort(abs(np.linalg.eigvals(google(a, alpha)[np.ix_(s, s)])))
    assume(len(s) < 2 or magnitudes[-2] < 0.9 * magnitudes[-1])
    np.testing.assert_allclose(got.G_pr, g_pr, rtol=0, atol=1e-6)
    np.testing.assert_allclose(got.G_qr, g_qr, rtol=0, atol=1e-6)
    # Columns of G_R sum to 1: the walk returns to the chosen nodes for sure.
    np.testing.assert_allclose(got.G_R.sum(axis=0), 1.0, rtol=0, atol=1e-10)

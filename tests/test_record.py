"""The Graph record: adjacency matrix, semi-stochastic matrices and dangling flags."""

import math

import numpy as np
import pytest
import scipy.sparse as sp
from conftest import EMPTY_GRAPH, csc, not_square, random_graph
from reference import dangling, semi

import quavel


def test_worked_example_entry_for_entry(three_node):
    g = three_node
    assert g.N == 3
    assert g.alpha == 0.85
    np.testing.assert_array_equal(g.A, [[0, 0, 0], [2, 0, 0], [2, 1, 0]])
    np.testing.assert_array_equal(g.semiS, [[0, 0, 0], [0.5, 0, 0], [0.5, 1, 0]])
    np.testing.assert_array_equal(g.semiS_T, [[0, 1, 2.0 / 3.0], [0, 0, 1.0 / 3.0], [0, 0, 0]])
    assert g.is_dangling == [False, False, True]
    for result in (g.PageRank, g.CheiRank, g.Balance):
        assert result.shape == (0,)


def test_semi_stochastic_matrices_match_numpy(random_dense):
    g = quavel.Graph(sp.csc_matrix(random_dense))
    np.testing.assert_array_equal(g.A, random_dense)
    np.testing.assert_allclose(g.semiS, semi(random_dense), rtol=1e-15, atol=0)
    np.testing.assert_allclose(g.semiS_T, semi(random_dense.T), rtol=1e-15, atol=0)
    assert g.is_dangling == dangling(random_dense)


@pytest.mark.parametrize(
    ("indices", "indptr", "data"),
    [
        ([2, 0, 1, 2, 0], [0, 2, 3, 5], [1.0, 2.0, 4.0, 0.5, 3.0]),  # rows unsorted
        ([1, 1, 0, 0, 2, 0], [0, 3, 4, 6], [1.0, 2.0, 3.0, 5.0, 1.0, 1.0]),  # repeated rows
        ([1, 1, 0], [0, 2, 3, 3], [1.0, -1.0, 2.0]),  # repeated rows cancelling
    ],
    ids=["unsorted", "duplicates", "cancelling-duplicates"],
)
def test_non_canonical_input_matches_summed_matrix(indices, indptr, data):
    m = sp.csc_matrix((np.array(data), np.array(indices), np.array(indptr)), shape=(3, 3))
    assert not m.has_canonical_format
    summed = m.toarray()  # SciPy adds repeated positions
    g = quavel.Graph(m)
    np.testing.assert_allclose(g.semiS, semi(summed), rtol=1e-15, atol=0)
    np.testing.assert_allclose(g.semiS_T, semi(summed.T), rtol=1e-15, atol=0)
    assert g.is_dangling == dangling(summed)
    reference = quavel.Graph(sp.csc_matrix(summed))
    g.compute_PCB()
    reference.compute_PCB()
    np.testing.assert_allclose(g.PageRank, reference.PageRank, rtol=1e-13)
    np.testing.assert_allclose(g.CheiRank, reference.CheiRank, rtol=1e-13)


def test_empty_row_leaves_transposed_column_empty_without_dangling_flag():
    # Row 1 has no entries: node 1 has no out-links in the reversed graph only.
    g = quavel.Graph(csc(3, {(0, 1): 1.0, (2, 0): 1.0, (0, 2): 3.0}))
    assert not g.semiS_T[:, 1].any()
    assert g.is_dangling == [False, False, False]


@pytest.mark.parametrize(
    ("value", "semi", "dangling"),
    [(5.0, 1.0, False), (0.0, 0.0, True), (-0.0, 0.0, True)],
    ids=["five", "stored-zero", "stored-negative-zero"],
)
def test_single_node(value, semi, dangling):
    g = quavel.Graph(csc(1, {(0, 0): value}))
    assert g.N == 1
    np.testing.assert_array_equal(g.semiS, [[semi]])
    np.testing.assert_array_equal(g.semiS_T, [[semi]])
    assert not np.signbit(g.semiS).any()
    assert g.is_dangling == [dangling]


@pytest.mark.parametrize(
    "column",
    [
        [1.0, -1.0],
        [0.0, 0.0],
        [0.1, 0.2, -0.3],  # sums to 5.55e-17, not to zero
        [-2.0, 4.0],
        [math.nan, 1.0],
        [math.inf, 1.0],
    ],
    ids=["cancelling", "stored-zeros", "almost-cancelling", "negative", "nan", "inf"],
)
def test_column_total_decides_dangling_and_normalisation(column):
    # Column 0 carries the values under test; the other columns are ordinary.
    entries = {(i, 0): v for i, v in enumerate(column)}
    entries[(0, 1)] = 1.0
    entries[(1, 2)] = 1.0
    g = quavel.Graph(csc(3, entries))

    total = 0.0
    for v in column:  # storage order is row order
        total += v
    assert g.is_dangling == [total == 0.0, False, False]
    expected = np.zeros(3)
    if total != 0.0:
        with np.errstate(invalid="ignore"):  # inf / inf
            expected[: len(column)] = np.array(column) / total
    np.testing.assert_array_equal(g.semiS[:, 0], expected)
    # The adjacency matrix keeps what was stored even when the column cancels.
    np.testing.assert_array_equal(g.A[: len(column), 0], column)


def test_nan_column_is_not_dangling_and_holds_nan():
    g = quavel.Graph(csc(2, {(0, 0): 1.0, (1, 0): math.nan, (0, 1): 1.0}))
    assert g.is_dangling == [False, False]
    assert np.isnan(g.semiS[:, 0]).all()
    np.testing.assert_array_equal(g.semiS[:, 1], [1.0, 0.0])


def test_stored_zero_survives_in_non_dangling_column():
    # A stored -0.0 stays a stored entry: dividing it keeps its sign, while
    # positions that were never stored densify to +0.0.
    g = quavel.Graph(csc(2, {(0, 0): -0.0, (1, 0): 1.0, (0, 1): 1.0}))
    assert g.is_dangling == [False, False]
    for m in (g.A, g.semiS, g.semiS_T):
        np.testing.assert_array_equal(np.signbit(m), [[True, False], [False, False]])


@pytest.mark.parametrize(
    ("build", "expected_err"),
    [(lambda: quavel.Graph(sp.csc_matrix((0, 0))), EMPTY_GRAPH * 2), (quavel.Graph, "")],
    ids=["empty-csc", "default-constructor"],
)
def test_empty_graph(capfd, build, expected_err):
    g = build()
    assert capfd.readouterr().err == expected_err
    assert g.N == 0
    assert g.alpha == 0.85
    for m in (g.A, g.semiS, g.semiS_T):
        assert m.shape == (0, 0)
        assert m.dtype == np.float64
    assert g.is_dangling == []
    for result in (g.PageRank, g.CheiRank, g.Balance):
        assert result.shape == (0,)


@pytest.mark.parametrize("shape", [(2, 3), (3, 2), (0, 3)])
@pytest.mark.parametrize(
    "convert", [sp.csc_matrix, sp.csr_matrix, sp.coo_matrix, np.asarray], ids=["csc", "csr", "coo", "dense"]
)
def test_non_square_matrix_is_rejected(shape, convert):
    m = convert(np.ones(shape))
    with pytest.raises(ValueError, match=f"^{not_square(*shape)}$"):
        quavel.Graph(m)


def test_derived_matrices_do_not_follow_alpha():
    a = random_graph(8, 7)
    g = quavel.Graph(sp.csc_matrix(a))
    before = (g.A, g.semiS, g.semiS_T, g.is_dangling)
    g.alpha = 0.3
    g.compute_PCB()
    after = (g.A, g.semiS, g.semiS_T, g.is_dangling)
    for b, c in zip(before[:3], after[:3], strict=True):
        np.testing.assert_array_equal(b, c)
    assert before[3] == after[3]

"""Building graphs from dense arrays with from_numpy."""

import re

import numpy as np
import pytest
import scipy.sparse as sp
from conftest import EMPTY_GRAPH, not_square, not_two_dimensional
from reference import kept_by_from_numpy as kept

import quavel


def sample(n=6, seed=3):
    rng = np.random.default_rng(seed)
    d = rng.random((n, n)) * (rng.random((n, n)) < 0.5)
    d[:, 1] = 0.0  # a dangling node
    d[n - 1, :] = 0.0  # a node without out-links
    return d


def test_nested_list_of_ints():
    g = quavel.from_numpy([[0, 1], [0, 0]])
    assert g.N == 2
    a = g.A
    assert a.dtype == np.float64
    np.testing.assert_array_equal(a, [[0.0, 1.0], [0.0, 0.0]])
    assert g.is_dangling == [True, False]
    np.testing.assert_array_equal(g.semiS, [[0.0, 1.0], [0.0, 0.0]])
    np.testing.assert_array_equal(g.semiS_T, [[0.0, 0.0], [1.0, 0.0]])


@pytest.mark.parametrize(
    ("value", "stored"),
    [
        (1.0, True),
        (1e-13, False),
        (-1e-12, False),
        (1e-12, False),
        (5e-324, False),
        (-0.0, False),
        (1.5e-12, True),
        (-1.5e-12, True),
        (-3.0, True),
        (np.nan, False),
        (np.inf, True),
        (-np.inf, True),
    ],
    ids=repr,
)
def test_storage_rule(value, stored):
    d = np.zeros((2, 2))
    d[0, 1] = value
    d[1, 0] = 2.0
    g = quavel.from_numpy(d)
    a = g.A
    if stored:
        assert a[0, 1] == value
    else:
        assert a[0, 1] == 0.0 and not np.signbit(a[0, 1])
    assert a[1, 0] == 2.0
    # A column is dangling only when nothing in it was stored.
    assert g.is_dangling == [False, not stored]


def test_boolean_array():
    b = np.array([[False, True, True], [False, False, False], [True, False, False]])
    g = quavel.from_numpy(b)
    np.testing.assert_array_equal(g.A, b.astype(np.float64))
    assert g.is_dangling == [False, False, False]


@pytest.mark.parametrize(
    "dtype", [np.int32, np.int64, np.uint8, np.float32, np.float16, np.bool_], ids=lambda t: t.__name__
)
def test_other_dtypes_are_converted(dtype):
    d = (sample() * 10).astype(dtype)
    g = quavel.from_numpy(d)
    want = d.astype(np.float64)
    np.testing.assert_array_equal(g.A, kept(want))
    np.testing.assert_array_equal(quavel.from_numpy(want).semiS, g.semiS)


def test_float32_values_are_widened_exactly():
    d = np.array([[0.0, 0.1], [0.3, 0.0]], dtype=np.float32)
    a = quavel.from_numpy(d).A
    assert a[0, 1] == np.float64(np.float32(0.1))
    assert a[1, 0] == np.float64(np.float32(0.3))


def _layouts():
    big = sample(12, seed=5)
    m = sample(6, seed=4)
    return [
        pytest.param(np.asfortranarray(m), id="fortran"),
        pytest.param(m.T, id="transposed"),
        pytest.param(big[::2, ::2], id="strided"),
        pytest.param(big[1::3, 2::3], id="offset-strided"),
        pytest.param(m[::-1, ::-1], id="reversed"),
        pytest.param(m[::-1, :], id="rows-reversed"),
        pytest.param(big[3:9, 2:8], id="sub-block"),
        pytest.param(np.broadcast_to(np.array([0.0, 1.0, 2.0]), (3, 3)), id="broadcast"),
    ]


@pytest.mark.parametrize("view", _layouts())
def test_memory_layout_gives_graph_of_logical_array(view):
    g = quavel.from_numpy(view)
    logical = np.array(view, order="C")
    np.testing.assert_array_equal(g.A, kept(logical))
    ref = quavel.from_numpy(logical)
    for attr in ("A", "semiS", "semiS_T"):
        np.testing.assert_array_equal(getattr(g, attr), getattr(ref, attr))
    assert g.is_dangling == ref.is_dangling


def test_transpose_gives_graph_of_reversed_links():
    m = sample()
    g = quavel.from_numpy(m)
    gt = quavel.from_numpy(m.T)
    np.testing.assert_array_equal(gt.A, g.A.T)
    np.testing.assert_array_equal(gt.semiS, g.semiS_T)
    np.testing.assert_array_equal(gt.semiS_T, g.semiS)


@pytest.mark.parametrize("dtype", [np.float64, np.int32])
def test_read_only_input_accepted_and_unchanged(dtype):
    m = (sample() * 8).astype(dtype)
    m.flags.writeable = False
    before = m.copy()
    g = quavel.from_numpy(m)
    np.testing.assert_array_equal(g.A, kept(before.astype(np.float64)))
    np.testing.assert_array_equal(m, before)
    assert not m.flags.writeable


def test_input_changed_afterwards_does_not_change_graph():
    m = sample()
    want = m.copy()
    g = quavel.from_numpy(m)
    m[:] = 7.0
    np.testing.assert_array_equal(g.A, want)


@pytest.mark.parametrize("n", [1, 4])
def test_all_zero(n):
    g = quavel.from_numpy(np.zeros((n, n)))
    assert g.N == n
    np.testing.assert_array_equal(g.A, np.zeros((n, n)))
    np.testing.assert_array_equal(g.semiS, np.zeros((n, n)))
    np.testing.assert_array_equal(g.semiS_T, np.zeros((n, n)))
    assert g.is_dangling == [True] * n


@pytest.mark.parametrize(
    "empty", [np.zeros((0, 0)), np.zeros((0, 0), dtype=np.int32), np.zeros((4, 4))[:0, :0]]
)
def test_zero_by_zero_gives_empty_graph(capfd, empty):
    capfd.readouterr()
    g = quavel.from_numpy(empty)
    assert capfd.readouterr().err == EMPTY_GRAPH * 2
    assert g.N == 0
    assert g.A.shape == (0, 0)
    assert g.semiS.shape == (0, 0)
    assert g.semiS_T.shape == (0, 0)
    assert g.is_dangling == []
    assert g.alpha == 0.85


@pytest.mark.parametrize(
    ("shape", "rows", "cols"),
    [((2, 3), 2, 3), ((3, 2), 3, 2), ((1, 0), 1, 0), ((0, 3), 0, 3)],
)
def test_non_square_rejected(capfd, shape, rows, cols):
    capfd.readouterr()
    with pytest.raises(ValueError, match=f"^{not_square(rows, cols)}$"):
        quavel.from_numpy(np.ones(shape))
    assert capfd.readouterr().err == ""


def test_non_square_nested_list_rejected():
    with pytest.raises(ValueError, match=f"^{not_square(2, 3)}$"):
        quavel.from_numpy([[0, 1, 0], [1, 0, 0]])


@pytest.mark.parametrize(
    ("value", "ndim"),
    [
        (np.float64(1.0), 0),
        (5, 0),
        (None, 0),  # NumPy turns None into a 0-d NaN
        (np.ones(3), 1),
        ([1.0, 2.0], 1),
        (np.zeros(0), 1),
        (np.ones((2, 2, 2)), 3),
        (np.ones((1, 1, 1, 1)), 4),
        (np.zeros((0, 0, 0)), 3),
    ],
    ids=["scalar", "int", "none", "vector", "list", "empty-vector", "cube", "4d", "empty-cube"],
)
def test_not_two_dimensional_rejected(value, ndim):
    with pytest.raises(ValueError, match="^" + re.escape(not_two_dimensional(ndim)) + "$"):
        quavel.from_numpy(value)


@pytest.mark.parametrize(
    "bad",
    [{}, {"a": 1}, [[1, 2], [3]], [[0, 1], [0]], [["a", "b"], ["c", "d"]]],
    ids=["empty-dict", "dict", "ragged", "ragged-2", "strings"],
)
def test_unconvertible_input_is_type_error(bad):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        quavel.from_numpy(bad)


def test_graph_and_from_numpy_differ_only_by_storage_rule():
    d = np.array(
        [
            [0.0, 2.0, 1e-13, 0.0],
            [np.nan, 0.0, 0.0, 1.0],
            [1.0, -1e-12, 0.0, 3.0],
            [0.0, 0.0, 0.0, 0.0],
        ]
    )
    via_sparse = quavel.Graph(d)
    via_numpy = quavel.from_numpy(d)
    np.testing.assert_array_equal(via_sparse.A, d)  # NaN compared equal to NaN
    np.testing.assert_array_equal(via_numpy.A, kept(d))
    np.testing.assert_array_equal(via_numpy.A, np.nan_to_num(kept(d), nan=0.0))
    # Column 0 holds a NaN only through Graph; column 2 holds only a tiny value.
    assert via_sparse.is_dangling == [False, False, False, False]
    assert via_numpy.is_dangling == [False, False, True, False]
    np.testing.assert_array_equal(via_sparse.semiS[:, 0], [0.0, np.nan, np.nan, 0.0])
    np.testing.assert_array_equal(via_numpy.semiS[:, 0], [0.0, 0.0, 1.0, 0.0])
    np.testing.assert_array_equal(via_sparse.semiS[:, 2], [1.0, 0.0, 0.0, 0.0])
    np.testing.assert_array_equal(via_numpy.semiS[:, 2], np.zeros(4))
    # Column 1 keeps its -1e-12 only through Graph; column 3 has no small entries and agrees.
    np.testing.assert_allclose(via_sparse.semiS[:, 1], d[:, 1] / (2.0 - 1e-12), rtol=1e-15, atol=0)
    np.testing.assert_array_equal(via_numpy.semiS[:, 1], [1.0, 0.0, 0.0, 0.0])
    np.testing.assert_array_equal(via_sparse.semiS[:, 3], via_numpy.semiS[:, 3])
    np.testing.assert_array_equal(via_numpy.semiS[:, 3], [0.0, 0.25, 0.75, 0.0])


def test_matches_sparse_constructor(random_dense):
    g = quavel.from_numpy(random_dense)
    ref = quavel.Graph(sp.csc_matrix(random_dense))
    assert g.N == ref.N == random_dense.shape[0]
    for attr in ("A", "semiS", "semiS_T"):
        np.testing.assert_array_equal(getattr(g, attr), getattr(ref, attr))
    assert g.is_dangling == ref.is_dangling


def test_from_numpy_docstring():
    assert "Create Graph from numpy array" in quavel.from_numpy.__doc__

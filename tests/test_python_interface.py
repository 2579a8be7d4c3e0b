"""How Graph and the module look from Python: attributes, conversions and views."""

import gc
import re
import warnings

import numpy as np
import pytest
import scipy.sparse as sp
from conftest import csc

import quavel

GRAPH_ATTRIBUTES = [
    "N", "alpha", "A", "semiS", "semiS_T", "PageRank", "CheiRank", "Balance", "is_dangling",
    "K", "Ks", "Kb", "stoch_eigenvalues", "google_eigenvalues", "stoch_eigenvectors",
    "google_eigenvectors", "stoch_matrix", "google_matrix", "balance", "compute_PCB", "rank",
    "linear_perturbation", "reduced_google_matrix", "in_degree", "out_degree", "all_K",
]  # fmt: skip
GRAPH_ADDITIONS = {
    "iterations", "K2", "to_scipy", "labels", "to_pandas", "linear_response", "invariant_subspaces",
    "subspace_eigenvalues", "eigs",
}  # fmt: skip

DENSE = np.array([[0.0, 1.0, 0.0, 2.0], [3.0, 0.0, 0.0, 0.0], [1.0, 1.0, 0.0, 0.0], [0.0, 0.0, 0.0, 0.0]])


@pytest.fixture
def graph():
    return quavel.Graph(sp.csc_matrix(DENSE))


# ---------------------------------------------------------------- module and class


MODULE_NAMES = ["ReducedGoogleMatrix", "Graph", "from_numpy", "from_edgelist"]
ADDITIONS = {
    "ConvergenceWarning",
    "from_edges",
    "from_networkx",
    "read_edges",
    "set_num_threads",
    "get_num_threads",
    "EigenResult",
}
REDUCED_ATTRIBUTES = ["G_R", "G_rr", "G_pr", "G_qr"]
REDUCED_ADDITIONS = {
    "nodes", "labels", "alpha", "to_pandas", "save", "load",
    "G_qrnd", "weights", "reduced_pagerank", "sensitivity", "strongest_links",
}  # fmt: skip


def public(namespace):
    return [name for name in namespace if not name.startswith("_")]


def test_module_docstring_and_public_names():
    assert quavel.__doc__ == "PageRank calculation using C++ sparse matrix implementation"
    assert set(public(vars(quavel))) == set(MODULE_NAMES) | ADDITIONS


def test_class_attributes():
    assert quavel.Graph.__module__ == "quavel"
    assert quavel.Graph.__qualname__ == "Graph"
    assert set(public(quavel.Graph.__dict__)) == set(GRAPH_ATTRIBUTES) | GRAPH_ADDITIONS
    assert "__init__" in quavel.Graph.__dict__
    assert set(public(quavel.ReducedGoogleMatrix.__dict__)) == set(REDUCED_ATTRIBUTES) | REDUCED_ADDITIONS


def test_registration_order():
    """The order in which the module registers its names, which is also the order of
    the attributes in each class's namespace. The additions follow the core names."""
    assert public(vars(quavel))[: len(MODULE_NAMES)] == MODULE_NAMES
    assert public(quavel.Graph.__dict__)[: len(GRAPH_ATTRIBUTES)] == GRAPH_ATTRIBUTES
    assert public(quavel.ReducedGoogleMatrix.__dict__)[: len(REDUCED_ATTRIBUTES)] == REDUCED_ATTRIBUTES


def test_graph_can_be_subclassed(graph):
    class Weighted(quavel.Graph):
        pass

    w = Weighted(sp.csc_matrix(DENSE))
    np.testing.assert_array_equal(w.A, graph.A)


def test_reduced_google_matrix_has_no_constructor():
    with pytest.raises(TypeError, match=r": No constructor defined!$"):
        quavel.ReducedGoogleMatrix()


# ---------------------------------------------------------------- properties


def test_no_instance_dict(graph):
    with pytest.raises(AttributeError):
        graph.colour = "red"
    assert not hasattr(graph, "__dict__")


@pytest.mark.parametrize(
    ("name", "value"),
    [("N", 4), ("PageRank", None), ("CheiRank", np.zeros(4)), ("Balance", None), ("A", DENSE),
     ("semiS", DENSE), ("semiS_T", DENSE), ("is_dangling", [])],
)  # fmt: skip
def test_read_only_properties_reject_assignment(graph, name, value):
    before = graph.N, graph.A
    with pytest.raises(AttributeError):
        setattr(graph, name, value)
    with pytest.raises(AttributeError):
        delattr(graph, name)
    assert graph.N == before[0]
    np.testing.assert_array_equal(graph.A, before[1])


class Half:
    def __float__(self):
        return 0.5


class Three:
    def __index__(self):
        return 3


class One:
    def __index__(self):
        return 1


@pytest.mark.parametrize(
    ("value", "stored"), [(1, 1.0), (0.25, 0.25), (np.float64(0.7), 0.7), (Half(), 0.5), (One(), 1.0)]
)
def test_alpha_setter_converts_to_float(graph, value, stored):
    graph.alpha = value
    assert type(graph.alpha) is float
    assert graph.alpha == stored


def test_alpha_rejects_str_and_cannot_be_deleted(graph):
    with pytest.raises(TypeError):
        graph.alpha = "0.5"
    assert graph.alpha == 0.85
    with pytest.raises(AttributeError):
        del graph.alpha


@pytest.mark.parametrize(
    ("value", "shown"),
    [(2, "2.0"), (1789, "1789.0"), (-0.1, "-0.1"), (1.0000000000000002, "1.0000000000000002"),
     (-5e-324, "-5e-324"), (float("nan"), "nan"), (float("inf"), "inf"), (-float("inf"), "-inf"),
     (Three(), "3.0")],
)  # fmt: skip
def test_alpha_outside_unit_interval_is_rejected(graph, value, shown):
    graph.alpha = 0.6
    with pytest.raises(ValueError, match=f"^alpha must lie in \\[0, 1\\], got {re.escape(shown)}$"):
        graph.alpha = value
    assert graph.alpha == 0.6


@pytest.mark.parametrize("value", [0, 1, 0.0, 1.0, -0.0, 5e-324])
def test_alpha_bounds_are_allowed(graph, value):
    graph.alpha = value
    assert graph.alpha == value
    graph.compute_PCB(tolerance=0.0, max_iter=50)
    assert abs(graph.PageRank.sum() - 1.0) < 1e-12


@pytest.mark.parametrize("name", ["A", "semiS", "semiS_T"])
def test_dense_properties_are_fresh_writeable_copies(graph, name):
    first = getattr(graph, name)
    assert first.dtype == np.float64
    assert first.shape == (4, 4)
    assert first.flags.writeable
    assert first.flags.f_contiguous
    kept = first.copy()
    first[:] = 99.0
    second = getattr(graph, name)
    assert second is not first
    np.testing.assert_array_equal(second, kept)


def test_is_dangling_is_a_new_list_of_bool(graph):
    flags = graph.is_dangling
    assert flags == [False, False, True, False]
    assert all(type(f) is bool for f in flags)
    flags[2] = False
    assert graph.is_dangling == [False, False, True, False]


# ---------------------------------------------------------------- result views


@pytest.mark.parametrize("name", ["PageRank", "CheiRank", "Balance"])
def test_result_views_are_read_only_and_follow_recomputation(graph, name):
    before = getattr(graph, name)
    assert before.shape == (0,)
    assert not before.flags.writeable
    graph.compute_PCB()
    view = getattr(graph, name)
    assert view.shape == (4,)
    assert view.dtype == np.float64
    assert not view.flags.writeable
    assert before.shape == (0,)  # taken before the first fill, it stays empty
    with pytest.raises(ValueError, match="read-only"):
        view[0] = 1.0
    old = view.copy()
    graph.alpha = 0.5
    graph.compute_PCB()
    # Same length: the values are written into the storage the view points at.
    assert not np.array_equal(view, old)
    np.testing.assert_array_equal(view, getattr(graph, name))


def test_result_view_keeps_graph_alive():
    g = quavel.Graph(sp.csc_matrix(DENSE))
    g.rank()
    view = g.PageRank
    expected = view.copy()
    assert isinstance(view.base, quavel.Graph)
    del g
    gc.collect()
    # Churn the allocator: a freed graph would let this overwrite the view's storage.
    junk = [quavel.Graph(sp.csc_matrix(DENSE * k)) for k in range(1, 20)]
    for j in junk:
        j.rank(tolerance=0.0, max_iter=0)
    np.testing.assert_array_equal(view, expected)
    np.testing.assert_array_equal(view.base.PageRank, expected)


# ---------------------------------------------------------------- constructor choice


@pytest.mark.parametrize(
    "convert",
    [sp.csr_matrix, sp.coo_matrix, sp.csc_array, np.asarray, lambda m: m.tolist(),
     lambda m: sp.csc_matrix(m.astype(np.int64)), lambda m: m.astype(np.int32)],
    ids=["csr", "coo", "csc_array", "dense", "nested-list", "int-csc", "int-dense"],
)  # fmt: skip
def test_other_matrix_forms_give_the_same_graph(graph, convert):
    g = quavel.Graph(convert(DENSE))
    assert g.N == 4
    for name in ("A", "semiS", "semiS_T"):
        m = getattr(g, name)
        assert m.dtype == np.float64
        np.testing.assert_array_equal(m, getattr(graph, name))
    assert g.is_dangling == graph.is_dangling


def test_input_matrix_is_copied():
    m = sp.csc_matrix(DENSE)
    g = quavel.Graph(m)
    m.data[:] = 7.0
    del m
    np.testing.assert_array_equal(g.A, DENSE)


@pytest.mark.parametrize("as_name", [str, lambda p: str(p).encode(), lambda p: bytearray(str(p).encode())],
                         ids=["str", "bytes", "bytearray"])  # fmt: skip
def test_file_name_selects_file_constructor(tmp_path, as_name):
    path = tmp_path / "edges.txt"
    path.write_text("3\n1 0 2.0\n2 0 2.0\n2 1 1.0\n")
    g = quavel.Graph(as_name(path))
    np.testing.assert_array_equal(g.A, [[0, 0, 0], [2, 0, 0], [2, 1, 0]])


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [((sp.csc_matrix(DENSE), sp.csc_matrix(DENSE)), {}), ((), {"matrix": sp.csc_matrix(DENSE)}),
     ((object(),), {}), (([[1.0, 2.0], [3.0]],), {}), ((None,), {})],
    ids=["two-args", "keyword", "object", "ragged-list", "none"],
)  # fmt: skip
def test_unmatched_constructor_arguments_raise_type_error(args, kwargs):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        quavel.Graph(*args, **kwargs)


def read_only(a):
    a = a.copy()
    a.flags.writeable = False
    return a


@pytest.mark.parametrize(
    ("array", "other_dtype"), [("data", np.float32), ("indices", np.int64), ("indptr", np.int64)]
)
def test_read_only_csc_arrays_are_refused_unless_converted(array, other_dtype):
    m = sp.csc_matrix(DENSE)
    getattr(m, array).flags.writeable = False
    with pytest.raises(ValueError, match="^array is not writeable$"):
        quavel.Graph(m)
    # Of another dtype, the array is converted first, and the copy is writeable.
    setattr(m, array, read_only(getattr(m, array).astype(other_dtype)))
    np.testing.assert_array_equal(quavel.Graph(m).A, DENSE)
    # A pickled state is not a matrix argument: its arrays may be read-only.
    state = list(quavel.Graph(sp.csc_matrix(DENSE)).__getstate__())
    state[1:4] = map(read_only, state[1:4])
    g = quavel.Graph.__new__(quavel.Graph)
    g.__setstate__(tuple(state))
    np.testing.assert_array_equal(g.A, DENSE)


# ---------------------------------------------------------------- argument conversion


@pytest.mark.parametrize("max_iter", [-1, 2.5, 2**32, "10", None])
def test_max_iter_out_of_uint32_is_type_error(graph, max_iter):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        graph.rank(max_iter=max_iter)
    assert graph.PageRank.shape == (0,)


@pytest.mark.parametrize(
    "max_iter", [0, 2**32 - 1, Three(), np.int64(5)], ids=["0", "max", "index", "np.int64"]
)
def test_max_iter_accepted(max_iter):
    # No links: the iteration converges after one step, whatever the bound (0 steps warn).
    g = quavel.Graph(sp.csc_matrix((3, 3)))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", quavel.ConvergenceWarning)
        g.rank(max_iter=max_iter)
    np.testing.assert_allclose(g.PageRank, [1 / 3] * 3, rtol=1e-15)


def test_keyword_arguments(graph):
    graph.rank(rank_type="Chei", tolerance=1, max_iter=50)
    assert graph.CheiRank.shape == (4,)
    assert graph.PageRank.shape == (0,)
    with pytest.warns(quavel.ConvergenceWarning):
        graph.compute_PCB(tolerance=1e-12, max_iter=10)
    with pytest.warns(quavel.ConvergenceWarning):
        r = graph.linear_perturbation(rank_type="Page", row=1, col=0, tolerance=1e-9, max_iter=5)
    assert r.shape == (4,)
    assert r.flags.writeable


def test_rank_type_as_bytes(graph):
    graph.rank(b"Chei")
    assert graph.CheiRank.shape == (4,)


@pytest.mark.parametrize(("row", "col"), [(1.0, 0), (1, 0.0), ("1", 0)])
def test_row_and_col_must_be_integers(graph, row, col):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        graph.linear_perturbation("Page", row, col)


@pytest.mark.parametrize(
    "make",
    [lambda: (0, 2), lambda: {0, 2}, lambda: frozenset({2, 0}), lambda: np.array([0, 2]),
     lambda: (i for i in (0, 2)), lambda: map(int, "02"), lambda: {0: "a", 2: "b"}.keys()],
    ids=["tuple", "set", "frozenset", "array", "generator", "map", "dict-keys"],
)  # fmt: skip
def test_indices_accept_sequences_and_sets(make):
    indices = make()
    # Node 0's links go to 1 and 2 only; any two index forms name the same nodes.
    g = quavel.Graph(csc(3, {(1, 0): 1.0, (2, 0): 1.0, (2, 1): 1.0, (0, 2): 1.0}))
    reference = g.reduced_google_matrix([0, 2]).G_R
    result = g.reduced_google_matrix(indices)
    np.testing.assert_allclose(result.G_R, reference, rtol=1e-8, atol=1e-12)


def test_indices_reject_str():
    g = quavel.Graph(csc(3, {(1, 0): 1.0, (2, 1): 1.0, (0, 2): 1.0}))
    with pytest.raises(TypeError, match="incompatible function arguments"):
        g.reduced_google_matrix("02")

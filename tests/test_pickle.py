"""Pickling and copying Graph and ReducedGoogleMatrix: every protocol round-trips to an equal object."""

import copy
import pickle
import re
import warnings
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import pytest
import scipy.sparse as sp
from conftest import csc, random_graph

import quavel

PROTOCOLS = list(range(pickle.HIGHEST_PROTOCOL + 1))
COPIES = [
    pytest.param(lambda x, p=p: pickle.loads(pickle.dumps(x, p)), id=f"protocol-{p}") for p in PROTOCOLS
] + [
    pytest.param(copy.copy, id="copy"),
    pytest.param(copy.deepcopy, id="deepcopy"),
]


def assert_same_graph(a, b):
    assert type(a) is type(b)
    assert a.N == b.N
    assert a.alpha == b.alpha
    for name in ("A", "semiS", "semiS_T", "PageRank", "CheiRank", "Balance"):
        np.testing.assert_array_equal(getattr(a, name), getattr(b, name), err_msg=name)
    assert a.is_dangling == b.is_dangling
    assert a.iterations == b.iterations


def graphs_to_copy():
    ranked = quavel.Graph(sp.csc_matrix(random_graph(9, 2)))
    ranked.alpha = 0.6
    ranked.compute_PCB()
    page_only = quavel.Graph(csc(3, {(1, 0): 2.0, (2, 0): 2.0, (2, 1): 1.0}))
    page_only.rank()
    weighted = quavel.Graph(csc(3, {(1, 0): -1.5, (2, 0): np.nan, (0, 2): np.inf, (2, 1): 0.0}))
    chei_only = quavel.Graph(csc(3, {(1, 0): 1.0, (2, 1): 1.0}))
    chei_only.rank("Chei", tolerance=0, max_iter=7)
    # No node, yet a ranking was computed: its count is all that shows it.
    empty_ranked = quavel.Graph()
    empty_ranked.rank()
    return {
        "empty": quavel.Graph(),
        "ranked": ranked,
        "page-only": page_only,
        "chei-only": chei_only,
        "empty-ranked": empty_ranked,
        "odd-weights": weighted,
    }


@pytest.mark.parametrize("which", list(graphs_to_copy()))
@pytest.mark.parametrize("duplicate", COPIES)
def test_graph_round_trip(which, duplicate, capfd):
    g = graphs_to_copy()[which]
    capfd.readouterr()
    twin = duplicate(g)
    assert capfd.readouterr().err == "", "restoring wrote diagnostics"
    assert g.iterations or which in ("empty", "odd-weights")
    assert_same_graph(g, twin)
    assert twin is not g
    # The copy is a graph of its own, with its own storage.
    twin.alpha = 0.3
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", quavel.ConvergenceWarning)  # the NaN graph never converges
        twin.rank()
    assert g.alpha != 0.3


@pytest.mark.parametrize("duplicate", COPIES)
def test_reduced_google_matrix_round_trip(duplicate):
    g = quavel.Graph(sp.csc_matrix(random_graph(15, 3)))
    for indices in ([4, 0, 9], []):
        r = g.reduced_google_matrix(indices)
        twin = duplicate(r)
        assert type(twin) is quavel.ReducedGoogleMatrix
        for name in ("G_R", "G_rr", "G_pr", "G_qr"):
            np.testing.assert_array_equal(getattr(twin, name), getattr(r, name), err_msg=name)


class Tagged(quavel.Graph):
    def __init__(self, m, tag):
        super().__init__(m)
        self.tag = tag


@pytest.mark.parametrize("protocol", [0, pickle.HIGHEST_PROTOCOL])
def test_subclass_keeps_its_class_and_attributes(protocol):
    g = Tagged(csc(2, {(1, 0): 1.0}), tag="links")
    g.rank("Chei")
    twin = pickle.loads(pickle.dumps(g, protocol))
    assert_same_graph(g, twin)
    assert twin.tag == "links"


def _page_rank(g):
    g.rank()
    return g.PageRank.copy()


def test_graphs_cross_process_boundaries():
    graphs = [quavel.Graph(sp.csc_matrix(random_graph(n, n))) for n in (6, 9)]
    with ProcessPoolExecutor(max_workers=1) as pool:
        results = list(pool.map(_page_rank, graphs))
    for g, result in zip(graphs, results, strict=True):
        np.testing.assert_array_equal(result, _page_rank(g))


def _state_with(g, position, value):
    state = list(g.__getstate__())
    state[position] = value
    return tuple(state)


ITERATIONS = (
    "cannot restore pickled state: iterations must map 'Page' or 'Chei' to a step count from 0 to 4294967295"
)


@pytest.mark.parametrize(
    ("position", "value", "message"),
    [
        (5, np.ones(2), "cannot restore pickled state: a ranking needs no entry or one per node"),
        (0, -1, "cannot restore pickled state: negative node count"),
        (4, 2.0, "cannot restore pickled state: alpha must lie in [0, 1]"),
        (4, float("nan"), "cannot restore pickled state: alpha must lie in [0, 1]"),
        (2, np.array([0, 7], dtype=np.int32), "malformed csc_matrix: row index 7 outside 0 ... 2"),
        (1, np.array([0, 2, 1, 2], dtype=np.int32), "malformed csc_matrix: indptr must not decrease"),
        (0, 2**31, "cannot restore pickled state: node count exceeds 2147483647"),
        (0, 2**70, "cannot restore pickled state: node count exceeds 2147483647"),
        (0, 3.0, "cannot restore pickled state: the node count is not an integer"),
        (0, "3", "cannot restore pickled state: the node count is not an integer"),
        (4, "0.5", "cannot restore pickled state: alpha is not a number"),
        (4, None, "cannot restore pickled state: alpha is not a number"),
        (4, 10**400, "cannot restore pickled state: alpha is not a number"),
        (5, np.array(["a", "b", "c"]), "cannot restore pickled state: a ranking must hold numbers"),
        (2, 5, "cannot restore pickled state: the row indices of A are not an array"),
        (3, np.array(["a", "b"]), "cannot restore pickled state: the arrays of A must hold numbers"),
        (8, [("tag", 1)], "cannot restore pickled state: the instance attributes are not a dict"),
        (8, {"tag": 1}, "cannot restore pickled state: instance attributes for a class that has none"),
        (9, [("Page", 3)], ITERATIONS),
        (9, {"page": 3}, ITERATIONS),
        (9, {"Page": -1}, ITERATIONS),
        (9, {"Page": 2**32}, ITERATIONS),
        (9, {"Page": 3.0}, ITERATIONS),
        (9, {"Page": "3"}, ITERATIONS),
        (9, {"Chei": 3}, "cannot restore pickled state: an iteration count needs its ranking"),
    ],
    ids=[
        "ranking-length",
        "negative-N",
        "alpha-above-1",
        "alpha-nan",
        "row-past-end",
        "indptr-decreasing",
        "N-past-int32",
        "N-huge",
        "N-float",
        "N-str",
        "alpha-str",
        "alpha-none",
        "alpha-past-float",
        "ranking-of-str",
        "indices-unsized",
        "data-of-str",
        "attributes-not-dict",
        "attributes-without-dict",
        "iterations-not-dict",
        "iterations-key",
        "iterations-negative",
        "iterations-past-uint32",
        "iterations-float",
        "iterations-str",
        "iterations-without-ranking",
    ],
)
def test_malformed_state_is_refused(position, value, message):
    g = quavel.Graph(csc(3, {(1, 0): 1.0, (2, 1): 1.0}))
    state = _state_with(g, position, value)
    fresh = quavel.Graph.__new__(quavel.Graph)
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        fresh.__setstate__(state)
    with pytest.raises(TypeError, match="not initialised"):
        fresh.N  # noqa: B018


class Interrupting:
    """A number whose conversion is stopped by Ctrl-C."""

    def __index__(self):
        raise KeyboardInterrupt

    def __float__(self):
        raise KeyboardInterrupt


@pytest.mark.parametrize(
    ("position", "value"), [(0, Interrupting()), (4, Interrupting()), (9, {"Page": Interrupting()})]
)
def test_ctrl_c_while_a_state_is_read_propagates(position, value):
    g = quavel.Graph(csc(3, {(1, 0): 1.0, (2, 1): 1.0}))
    g.rank()
    fresh = quavel.Graph.__new__(quavel.Graph)
    with pytest.raises(KeyboardInterrupt):
        fresh.__setstate__(_state_with(g, position, value))
    with pytest.raises(TypeError, match="not initialised"):
        fresh.N  # noqa: B018


@pytest.mark.parametrize("fields", [8, 12])
def test_graph_state_of_the_wrong_size_is_refused(fields):
    state = quavel.Graph(csc(2, {(1, 0): 1.0})).__getstate__()
    state = (state + (None, None))[:fields]
    with pytest.raises(ValueError, match="^cannot restore pickled state: a Graph needs 10 fields$"):
        quavel.Graph.__new__(quavel.Graph).__setstate__(state)


def test_state_without_iterations_still_loads():
    # The nine fields a graph's state had before its iterations were kept.
    g = graphs_to_copy()["ranked"]
    old = g.__getstate__()[:9]
    restored = quavel.Graph.__new__(quavel.Graph)
    restored.__setstate__(old)
    assert restored.iterations == {}
    for name in ("A", "PageRank", "CheiRank", "Balance"):
        np.testing.assert_array_equal(getattr(restored, name), getattr(g, name), err_msg=name)
    assert restored.alpha == g.alpha


@pytest.mark.parametrize(
    ("state", "message"),
    [
        ((np.eye(2), np.eye(3), np.eye(2), np.eye(2)), "the four matrices must be n x n for one n"),
        ((np.eye(2),) * 3 + (np.zeros((0, 0)),), "the four matrices must be n x n for one n"),
        ((np.zeros((2, 3)),) * 4, "the four matrices must be n x n for one n"),
        ((np.array([["a"]]),) + (np.eye(1),) * 3, "a ReducedGoogleMatrix holds matrices of numbers"),
    ],
    ids=["mixed-sizes", "one-empty", "not-square", "strings"],
)
def test_reduced_state_of_mismatched_matrices_is_refused(state, message):
    fresh = quavel.ReducedGoogleMatrix.__new__(quavel.ReducedGoogleMatrix)
    with pytest.raises(ValueError, match="^" + re.escape("cannot restore pickled state: " + message) + "$"):
        fresh.__setstate__(state)
    with pytest.raises(TypeError, match="not initialised"):
        fresh.G_R  # noqa: B018


def test_state_of_the_wrong_size_is_refused():
    fresh = quavel.ReducedGoogleMatrix.__new__(quavel.ReducedGoogleMatrix)
    with pytest.raises(ValueError, match="needs 4 matrices"):
        fresh.__setstate__((np.zeros((1, 1)),))
    with pytest.raises(ValueError, match="two-dimensional"):
        fresh.__setstate__((np.zeros(1),) * 4)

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


def graphs_to_copy():
    ranked = quavel.Graph(sp.csc_matrix(random_graph(9, 2)))
    ranked.alpha = 0.6
    ranked.compute_PCB()
    page_only = quavel.Graph(csc(3, {(1, 0): 2.0, (2, 0): 2.0, (2, 1): 1.0}))
    page_only.rank()
    weighted = quavel.Graph(csc(3, {(1, 0): -1.5, (2, 0): np.nan, (0, 2): np.inf, (2, 1): 0.0}))
    return {"empty": quavel.Graph(), "ranked": ranked, "page-only": page_only, "odd-weights": weighted}


@pytest.mark.parametrize("which", ["empty", "ranked", "page-only", "odd-weights"])
@pytest.mark.parametrize("duplicate", COPIES)
def test_graph_round_trip(which, duplicate, capfd):
    g = graphs_to_copy()[which]
    capfd.readouterr()
    twin = duplicate(g)
    assert capfd.readouterr().err == "", "restoring wrote diagnostics"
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


@pytest.mark.parametrize(
    ("position", "value", "message"),
    [
        (5, np.ones(2), "cannot restore pickled state: a ranking needs no entry or one per node"),
        (0, -1, "cannot restore pickled state: negative node count"),
        (4, 2.0, "cannot restore pickled state: alpha must lie in [0, 1]"),
        (4, float("nan"), "cannot restore pickled state: alpha must lie in [0, 1]"),
        (2, np.array([0, 7], dtype=np.int32), "malformed csc_matrix: row index 7 outside 0 ... 2"),
        (1, np.array([0, 2, 1, 2], dtype=np.int32), "malformed csc_matrix: indptr must not decrease"),
    ],
    ids=["ranking-length", "negative-N", "alpha-above-1", "alpha-nan", "row-past-end", "indptr-decreasing"],
)
def test_malformed_state_is_refused(position, value, message):
    g = quavel.Graph(csc(3, {(1, 0): 1.0, (2, 1): 1.0}))
    state = _state_with(g, position, value)
    fresh = quavel.Graph.__new__(quavel.Graph)
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        fresh.__setstate__(state)
    with pytest.raises(TypeError, match="not initialised"):
        fresh.N  # noqa: B018


def test_state_of_the_wrong_size_is_refused():
    fresh = quavel.ReducedGoogleMatrix.__new__(quavel.ReducedGoogleMatrix)
    with pytest.raises(ValueError, match="needs 4 matrices"):
        fresh.__setstate__((np.zeros((1, 1)),))
    with pytest.raises(ValueError, match="two-dimensional"):
        fresh.__setstate__((np.zeros(1),) * 4)

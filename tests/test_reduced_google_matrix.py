"""Reduced Google matrix of a chosen list of nodes and its three parts."""

import numpy as np
import pytest
import scipy.sparse as sp
from conftest import NOTHING_OUTSIDE, csc, not_a_node
from reference import blocks, reduced

import quavel

# G_pr and G_qr rest on two power iterations stopped at 1e-10.
ITER_TOL = 1e-6
PARTS = ("G_R", "G_rr", "G_pr", "G_qr")


def parts(result):
    return {name: getattr(result, name) for name in PARTS}


def check_parts(result, expected, atol_exact=1e-12):
    got = parts(result)
    for name, want in expected.items():
        atol = ITER_TOL if name in ("G_pr", "G_qr") else atol_exact
        np.testing.assert_allclose(got[name], want, rtol=0, atol=atol, err_msg=name)


# ---------------------------------------------------------------- worked examples


@pytest.mark.parametrize(
    ("indices", "expected"),
    [
        ([0], {"G_R": [[1.0]], "G_rr": [[0.075]], "G_pr": [[0.925]], "G_qr": [[0.0]]}),
        ([1], {"G_R": [[1.0]], "G_rr": [[0.5]], "G_pr": [[0.5]], "G_qr": [[0.0]]}),
    ],
)
def test_two_node_example(two_node_weight2, indices, expected):
    check_parts(two_node_weight2.reduced_google_matrix(indices), expected)


THREE_NODE_20 = {
    "G_rr": [[0.05, 0.475], [0.9, 0.05]],
    "G_R": [[37 / 380, 0.925], [343 / 380, 0.075]],
    "G_pr": [[9 / 190, 0.45], [1 / 380, 0.025]],
    "G_qr": [[0.0, 0.0], [0.0, 0.0]],
}


@pytest.mark.parametrize(
    ("indices", "expected"),
    [
        ([2, 0], THREE_NODE_20),
        ([0, 2], {name: np.array(m)[::-1, ::-1] for name, m in THREE_NODE_20.items()}),
    ],
    ids=["2,0", "0,2"],
)
def test_three_node_example(three_node_reduced, indices, expected):
    check_parts(three_node_reduced.reduced_google_matrix(indices), expected)


def test_three_node_single_chosen_node(three_node_reduced):
    result = three_node_reduced.reduced_google_matrix([0])
    check_parts(result, {"G_R": [[1.0]], "G_rr": [[0.05]]})
    # The quoted figures are rounded to five decimals.
    np.testing.assert_allclose(result.G_pr, [[1.53861]], rtol=0, atol=5e-6)
    np.testing.assert_allclose(result.G_qr, [[-0.58861]], rtol=0, atol=5e-6)
    # Outside nodes 1 and 2: G_ss = [[0.05, 0.05], [0.9, 0.05]], dominant eigenvalue 0.05 + sqrt(0.045).
    G = three_node_reduced.google_matrix()
    G_ss = blocks(G, [0])[3]
    np.testing.assert_allclose(G_ss, [[0.05, 0.05], [0.9, 0.05]], rtol=0, atol=1e-15)
    assert np.isclose(np.linalg.eigvals(G_ss).real.max(), 0.05 + np.sqrt(0.045), rtol=0, atol=1e-14)
    _, _, G_pr, G_qr = reduced(G, [0])
    np.testing.assert_allclose(result.G_pr, G_pr, rtol=0, atol=ITER_TOL)
    np.testing.assert_allclose(result.G_qr, G_qr, rtol=0, atol=ITER_TOL)


# ---------------------------------------------------------------- random graphs


def index_lists(n, seed):
    rng = np.random.default_rng(seed)
    return [[int(i) for i in rng.choice(n, size=k, replace=False)] for k in (1, 2, n // 2, n - 1)]


def test_against_numpy(random_dense):
    n = random_dense.shape[0]
    g = quavel.Graph(sp.csc_matrix(random_dense))
    G = g.google_matrix()
    for indices in index_lists(n, n):
        result = g.reduced_google_matrix(indices)
        G_R, G_rr, G_pr, _ = reduced(G, indices)
        k = len(indices)
        for name in PARTS:
            assert getattr(result, name).shape == (k, k)
        np.testing.assert_array_equal(result.G_rr, G_rr)
        np.testing.assert_allclose(result.G_R, G_R, rtol=1e-12, atol=1e-14)
        np.testing.assert_allclose(result.G_R.sum(axis=0), np.ones(k), rtol=0, atol=1e-12)
        np.testing.assert_allclose(result.G_rr + result.G_pr + result.G_qr, result.G_R, rtol=0, atol=1e-13)
        np.testing.assert_allclose(result.G_pr, G_pr, rtol=0, atol=1e-8)
        if k >= 2:
            assert np.linalg.matrix_rank(result.G_pr) == 1
        if k == n - 1:
            # One node outside: the projector carries every indirect path.
            np.testing.assert_allclose(result.G_qr, np.zeros((k, k)), rtol=0, atol=1e-12)


def test_repeated_index():
    g = quavel.Graph(csc(4, {(1, 0): 1.0, (2, 0): 2.0, (3, 1): 1.0, (0, 2): 1.0, (1, 2): 1.0, (2, 3): 3.0}))
    single = parts(g.reduced_google_matrix([2]))
    twice = g.reduced_google_matrix([2, 2])
    for name in PARTS:
        atol = ITER_TOL if name in ("G_pr", "G_qr") else 1e-14
        np.testing.assert_allclose(
            getattr(twice, name), np.full((2, 2), single[name][0, 0]), rtol=0, atol=atol
        )


def test_alpha_change_shows_in_next_call(three_node_reduced):
    g = three_node_reduced
    g.alpha = 0.5
    result = g.reduced_google_matrix([2, 0])
    G = 0.5 * g.stoch_matrix() + 0.5 / 3
    np.testing.assert_allclose(result.G_rr, G[np.ix_([2, 0], [2, 0])], rtol=0, atol=1e-15)
    np.testing.assert_allclose(result.G_R, reduced(G, [2, 0])[0], rtol=0, atol=1e-14)


def test_indices_by_keyword(three_node_reduced):
    result = three_node_reduced.reduced_google_matrix(indices=[2, 0])
    np.testing.assert_allclose(result.G_rr, THREE_NODE_20["G_rr"], rtol=0, atol=1e-15)


@pytest.mark.parametrize("n", [0, 3])
def test_empty_list_gives_empty_matrices(n):
    g = quavel.Graph(sp.csc_matrix((n, n))) if n else quavel.Graph()
    result = g.reduced_google_matrix([])
    for name in PARTS:
        M = getattr(result, name)
        assert M.shape == (0, 0)
        assert M.dtype == np.float64


# ---------------------------------------------------------------- rejected lists


@pytest.mark.parametrize(
    ("n", "indices", "message"),
    [
        (3, [0, 7], not_a_node("index", 7, 3)),
        (3, [3], not_a_node("index", 3, 3)),
        (3, [-1], not_a_node("index", -1, 3)),
        (3, [2, 0, 1], NOTHING_OUTSIDE),
        (3, [1, 1, 0, 2, 0], NOTHING_OUTSIDE),
        (0, [0], NOTHING_OUTSIDE),
    ],
)
def test_rejected_indices(n, indices, message, capfd):
    g = quavel.Graph(csc(n, {(1, 0): 1.0, (2, 0): 1.0, (0, 2): 1.0})) if n else quavel.Graph()
    capfd.readouterr()
    with pytest.raises(ValueError) as excinfo:
        g.reduced_google_matrix(indices)
    assert str(excinfo.value) == message
    assert capfd.readouterr().err == ""


# ---------------------------------------------------------------- the result object


def test_properties_are_fresh_copies(three_node_reduced):
    result = three_node_reduced.reduced_google_matrix([2, 0])
    for name in PARTS:
        first = getattr(result, name)
        kept = first.copy()
        second = getattr(result, name)
        assert first is not second
        assert not np.shares_memory(first, second)
        first[:] = 99.0
        np.testing.assert_array_equal(second, kept)
        np.testing.assert_array_equal(getattr(result, name), kept)
        with pytest.raises(AttributeError):
            setattr(result, name, kept)

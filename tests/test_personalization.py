"""Personalised rankings and start vectors, against NetworkX's pagerank and dense NumPy."""

import numpy as np
import pytest
import scipy.sparse as sp
from conftest import csc, random_graph

import quavel

# Converged to rounding: 0.85^400 and 0.95^1500 are far below 1e-16, and a zero tolerance
# asks for exactly these steps without a warning.
STEPS = {0.5: 200, 0.85: 400, 0.95: 1500}


def digraph(a):
    """NetworkX's graph of A: A(i, j) is the weight of the link j -> i."""
    nx = pytest.importorskip("networkx")
    g = nx.DiGraph()
    g.add_nodes_from(range(a.shape[0]))
    for i, j in zip(*np.nonzero(a), strict=True):
        g.add_edge(int(j), int(i), weight=float(a[i, j]))
    return g


def as_dict(v):
    return None if v is None else dict(enumerate(map(float, v)))


def networkx_rank(a, rank_type, alpha, personalization=None, nstart=None):
    nx = pytest.importorskip("networkx")
    g = digraph(a)
    if rank_type == "Chei":
        g = g.reverse(copy=True)
    found = nx.pagerank(
        g,
        alpha=alpha,
        personalization=as_dict(personalization),
        nstart=as_dict(nstart),
        tol=1e-15,
        max_iter=20000,
    )
    return np.array([found[k] for k in range(a.shape[0])])


def ranked(a, rank_type, alpha, **vectors):
    g = quavel.Graph(sp.csc_matrix(a))
    g.alpha = alpha
    g.rank(rank_type, tolerance=0.0, max_iter=STEPS[alpha], **vectors)
    return g, np.array(g.PageRank if rank_type == "Page" else g.CheiRank)


def dense_google(a, alpha, v):
    """G = alpha S + v (alpha d + (1 - alpha))^T on A, d flagging the columns without entries."""
    totals = a.sum(axis=0)
    s = a / np.where(totals == 0.0, 1.0, totals)
    dangling = ~a.any(axis=0)
    return alpha * s + np.outer(v, alpha * dangling + (1.0 - alpha))


GRAPHS = {
    "n6": random_graph(6, 1),
    "n15": random_graph(15, 3, density=0.3, dangling_rows=2, dangling_cols=3),
    "n40": random_graph(40, 4, density=0.1, dangling_rows=5, dangling_cols=4),
}


def weights(n, kind):
    rng = np.random.default_rng(n)
    if kind == "random":
        return rng.random(n)
    if kind == "sparse":  # most weight on two nodes, the rest zero
        w = np.zeros(n)
        w[[1, n - 1]] = [3.0, 1.0]
        return w
    return np.eye(n)[n // 2] * 5.0  # "one-node": every teleport lands on one node


# ---------------------------------------------------------------- against NetworkX


@pytest.mark.parametrize("kind", ["random", "sparse", "one-node"])
@pytest.mark.parametrize("alpha", [0.85, 0.5, 0.95])
@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
@pytest.mark.parametrize("name", GRAPHS)
def test_personalised_ranking_matches_networkx(name, rank_type, alpha, kind):
    a = GRAPHS[name]
    p = weights(a.shape[0], kind)
    _, ours = ranked(a, rank_type, alpha, personalization=p)
    np.testing.assert_allclose(
        ours, networkx_rank(a, rank_type, alpha, personalization=p), rtol=1e-11, atol=1e-14
    )
    assert abs(ours.sum() - 1.0) < 1e-14


@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
@pytest.mark.parametrize("name", GRAPHS)
def test_personalised_ranking_matches_igraph(name, rank_type):
    ig = pytest.importorskip("igraph")
    a = GRAPHS[name] if rank_type == "Page" else GRAPHS[name].T
    rows, cols = np.nonzero(a)
    g = ig.Graph(n=a.shape[0], edges=list(zip(cols.tolist(), rows.tolist(), strict=True)), directed=True)
    p = weights(a.shape[0], "random")
    reference = g.personalized_pagerank(damping=0.85, reset=p.tolist(), weights=a[rows, cols].tolist())
    _, ours = ranked(GRAPHS[name], rank_type, 0.85, personalization=p)
    np.testing.assert_allclose(ours, reference, rtol=1e-11, atol=1e-14)


# NetworkX's own test cases: Google's six-node example (node 2 dangling) and the complete graph
# on four nodes with two personalizations.
GOOGLE = [(1, 2), (1, 3), (3, 1), (3, 2), (3, 5), (4, 5), (4, 6), (5, 4), (5, 6), (6, 4)]
GOOGLE_ANSWER = [0.03721197, 0.05395735, 0.04150565, 0.37508082, 0.20599833, 0.28624589]


def from_edges(n, edges, first=0):
    a = np.zeros((n, n))
    for u, v in edges:
        a[v - first, u - first] = 1.0
    return a


@pytest.mark.parametrize(
    "start", [None, np.random.default_rng(3).random(6)], ids=["uniform", "random-nstart"]
)
def test_networkx_google_example(start):
    g = quavel.Graph(sp.csc_matrix(from_edges(6, GOOGLE, first=1)))
    g.alpha = 0.9
    g.rank(tolerance=1e-12, start=start)
    np.testing.assert_allclose(g.PageRank, GOOGLE_ANSWER, rtol=0, atol=1e-7)


@pytest.mark.parametrize(
    ("personalization", "answer"),
    [
        ([1, 1, 4, 4], [0.2324673261566759, 0.2324673261566759, 0.26753267384332413, 0.26753267384332413]),
        ([0, 0, 0, 1], [0.22077931820379193, 0.22077931820379193, 0.22077931820379193, 0.3376620453886241]),
    ],
)
def test_networkx_complete_graph_personalised(personalization, answer):
    both_ways = [(u, v) for u in range(4) for v in range(4) if u != v]
    _, ours = ranked(from_edges(4, both_ways), "Page", 0.85, personalization=personalization)
    # NetworkX's answers stop at its default tolerance, 1e-6 in L1 per node.
    np.testing.assert_allclose(ours, answer, rtol=0, atol=1e-6)


@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
@pytest.mark.parametrize("name", GRAPHS)
def test_start_vector_matches_networkx_nstart(name, rank_type):
    a = GRAPHS[name]
    n = a.shape[0]
    start = np.random.default_rng(7).random(n) * 1e3
    p = weights(n, "random")
    _, ours = ranked(a, rank_type, 0.85, personalization=p, start=start)
    reference = networkx_rank(a, rank_type, 0.85, personalization=p, nstart=start)
    np.testing.assert_allclose(ours, reference, rtol=1e-11, atol=1e-14)


@pytest.mark.parametrize("name", GRAPHS)
def test_personalised_steps_follow_dense_google_matrix(name):
    """Each step is x <- G x over the personalised G, then x / sum(x), from the normalised start."""
    a = GRAPHS[name]
    n = a.shape[0]
    p = weights(n, "sparse")
    start = np.arange(1.0, n + 1.0)
    g = quavel.Graph(sp.csc_matrix(a))
    g.rank(tolerance=0.0, max_iter=7, personalization=p, start=start)
    google = dense_google(a, 0.85, p / p.sum())
    x = start / start.sum()
    for _ in range(7):
        x = google @ x
        x /= x.sum()
    np.testing.assert_allclose(g.PageRank, x, rtol=1e-13, atol=1e-16)


# ---------------------------------------------------------------- what personalization leaves alone


def test_uniform_personalization_gives_todays_numbers():
    a = GRAPHS["n15"]
    g = quavel.Graph(sp.csc_matrix(a))
    g.compute_PCB()
    page, chei = np.array(g.PageRank), np.array(g.CheiRank)
    for uniform in (np.ones(15), np.full(15, 0.25), [7] * 15):
        g.compute_PCB(personalization=uniform)
        np.testing.assert_array_equal(g.PageRank, page)
        np.testing.assert_array_equal(g.CheiRank, chei)
    g.compute_PCB(personalization=None)
    np.testing.assert_array_equal(g.PageRank, page)


def test_scaling_the_weights_changes_nothing():
    a = GRAPHS["n15"]
    p = weights(15, "random")
    _, once = ranked(a, "Page", 0.85, personalization=p)
    _, scaled = ranked(a, "Page", 0.85, personalization=p * 1e300)
    _, tiny = ranked(a, "Page", 0.85, personalization=p * 1e-300)
    np.testing.assert_allclose(scaled, once, rtol=1e-13)
    np.testing.assert_allclose(tiny, once, rtol=1e-13)


def test_stored_teleport_vector_stays_uniform():
    a = GRAPHS["n6"]
    g = quavel.Graph(sp.csc_matrix(a))
    google = g.google_matrix()
    g.compute_PCB(personalization=weights(6, "one-node"))
    personalised = np.array(g.PageRank)
    np.testing.assert_array_equal(g.google_matrix(), google)
    g.rank()
    fresh = quavel.Graph(sp.csc_matrix(a))
    fresh.rank()
    np.testing.assert_array_equal(g.PageRank, fresh.PageRank)
    assert np.abs(personalised - fresh.PageRank).max() > 1e-3


def test_orderings_on_demand_use_the_uniform_vector():
    a = GRAPHS["n15"]
    g = quavel.Graph(sp.csc_matrix(a))
    g.rank("Chei", personalization=weights(15, "one-node"))
    fresh = quavel.Graph(sp.csc_matrix(a))
    assert g.K() == fresh.K()  # PageRank was missing: computed with the uniform vector
    np.testing.assert_array_equal(g.PageRank, fresh.PageRank)


def test_compute_pcb_personalises_both_rankings():
    a = GRAPHS["n15"]
    p = weights(15, "sparse")
    g = quavel.Graph(sp.csc_matrix(a))
    g.compute_PCB(personalization=p)
    page = quavel.Graph(sp.csc_matrix(a))
    page.rank("Page", personalization=p)
    chei = quavel.Graph(sp.csc_matrix(a))
    chei.rank("Chei", personalization=p)
    np.testing.assert_array_equal(g.PageRank, page.PageRank)
    np.testing.assert_array_equal(g.CheiRank, chei.CheiRank)
    np.testing.assert_allclose(g.Balance, (g.PageRank - g.CheiRank) / (g.PageRank + g.CheiRank), rtol=1e-15)


@pytest.mark.parametrize(
    "as_given",
    [list, tuple, lambda w: np.asarray(w, dtype=np.float32), lambda w: np.asarray(w)[::-1][::-1]],
    ids=["list", "tuple", "float32", "strided"],
)
def test_array_likes_are_accepted(as_given):
    w = [1, 0, 2, 0, 3, 1]
    exact = np.array(w, dtype=float)
    _, expected = ranked(GRAPHS["n6"], "Page", 0.85, personalization=exact, start=exact)
    _, got = ranked(GRAPHS["n6"], "Page", 0.85, personalization=as_given(w), start=as_given(w))
    np.testing.assert_allclose(got, expected, rtol=1e-13)


# ---------------------------------------------------------------- start vector


def test_converged_start_stops_after_one_step():
    g = quavel.Graph(sp.csc_matrix(GRAPHS["n40"]))
    p = weights(40, "random")
    g.rank(personalization=p)
    assert g.iterations["Page"] > 20
    converged = np.array(g.PageRank)
    g.rank(personalization=p, start=converged)
    assert g.iterations == {"Page": 1}
    np.testing.assert_allclose(g.PageRank, converged, rtol=0, atol=1e-10)


def test_start_with_zero_steps_is_stored_normalised():
    g = quavel.Graph(csc(3, {(1, 0): 1.0, (2, 1): 1.0}))
    with pytest.warns(quavel.ConvergenceWarning, match="did not converge in 0 steps"):
        g.rank("Chei", max_iter=0, start=[2, 0, 6])
    np.testing.assert_array_equal(g.CheiRank, [0.25, 0.0, 0.75])


# ---------------------------------------------------------------- rejected vectors


BAD_VECTORS = [
    ([1.0, 1.0], "{} has 2 entries, the graph has 3 nodes"),
    ([1.0, 1.0, 1.0, 1.0], "{} has 4 entries, the graph has 3 nodes"),
    ([], "{} has 0 entries, the graph has 3 nodes"),
    ([1.0, -0.5, 1.0], "{} has a negative entry at node 1"),
    ([1.0, 1.0, -1e-300], "{} has a negative entry at node 2"),
    ([np.nan, 1.0, 1.0], "{} has a NaN or infinite entry at node 0"),
    ([1.0, np.inf, 1.0], "{} has a NaN or infinite entry at node 1"),
    ([1.0, 1.0, -np.inf], "{} has a NaN or infinite entry at node 2"),
    ([0.0, 0.0, 0.0], "{} is all zeros"),
    ([0.0, -0.0, 0.0], "{} is all zeros"),
]


@pytest.mark.parametrize(("vector", "message"), BAD_VECTORS)
@pytest.mark.parametrize(
    ("call", "name"),
    [
        (lambda g, v: g.rank(personalization=v), "personalization"),
        (lambda g, v: g.rank("Chei", start=v), "start"),
        (lambda g, v: g.compute_PCB(personalization=v), "personalization"),
        (lambda g, v: g.linear_perturbation("Page", 1, 0, personalization=v), "personalization"),
    ],
    ids=["rank", "rank-start", "compute_PCB", "linear_perturbation"],
)
def test_bad_vectors_are_rejected(three_node, call, name, vector, message, capfd):
    with pytest.raises(ValueError, match="^" + message.format(name).replace("(", r"\(") + "$"):
        call(three_node, vector)
    for result in (three_node.PageRank, three_node.CheiRank, three_node.Balance):
        assert result.shape == (0,)
    assert three_node.iterations == {}
    assert capfd.readouterr().err == ""


def test_rank_type_is_checked_first(three_node):
    with pytest.raises(ValueError, match="^rank_type is either 'Page' or 'Chei'$"):
        three_node.rank("page", personalization=[1.0])


@pytest.mark.parametrize(
    "vector",
    [
        "abc",
        np.ones((3, 3)),
        [[1.0, 2.0, 3.0]],
        np.ones((3, 1)),
        [[1.0], [2.0], [3.0]],
        np.float64(1),
    ],
    ids=["str", "square", "row", "column", "nested-column", "scalar"],
)
@pytest.mark.parametrize("keyword", ["personalization", "start"])
def test_not_a_vector_is_type_error(three_node, vector, keyword):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        three_node.rank(**{keyword: vector})
    assert three_node.PageRank.shape == (0,)


def test_new_arguments_are_keyword_only(three_node):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        three_node.rank("Page", 1e-10, 1000, [1.0, 1.0, 1.0])
    with pytest.raises(TypeError, match="incompatible function arguments"):
        three_node.compute_PCB(1e-10, 1000, [1.0, 1.0, 1.0])


def test_empty_graph_takes_empty_vectors(capfd):
    g = quavel.Graph()
    g.rank(personalization=[], start=np.array([]))
    assert g.PageRank.shape == (0,)
    with pytest.raises(ValueError, match="^personalization has 1 entries, the graph has 0 nodes$"):
        g.rank(personalization=[1.0])
    assert capfd.readouterr().err == ""

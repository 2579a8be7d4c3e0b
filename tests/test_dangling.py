"""A dangling distribution of its own: the score of nodes without out-links spreads by it
instead of by the personalization, as NetworkX's pagerank(G, dangling=...) does."""

import numpy as np
import pytest

import quavel


def networkx():
    """NetworkX, or a skip where it is not installed (the CPython 3.14 leg has none)."""
    return pytest.importorskip("networkx")


# "e" and "f" have no out-links; "a" has no in-links from "e"/"f", so the reversed graph has
# dangling nodes of its own too.
LINKS = [("b", "a", 1.0), ("a", "c", 2.0), ("c", "b", 1.0), ("d", "a", 0.5), ("a", "d", 1.0), ("d", "e", 3.0),
         ("c", "f", 1.0)]  # fmt: skip


def graph():
    s, t, w = zip(*LINKS, strict=True)
    return quavel.from_edges(list(s), list(t), list(w))


def networkx_rank(reverse=False, **kwargs):
    G = networkx().DiGraph()
    G.add_weighted_edges_from(LINKS)
    return networkx().pagerank(
        G.reverse() if reverse else G, alpha=0.85, tol=1e-15, max_iter=10_000, **kwargs
    )


@pytest.mark.parametrize(
    "kwargs",
    [
        {"dangling": {"a": 1.0, "f": 2.0}},
        {"dangling": {"b": 1.0}, "personalization": {"c": 1.0, "d": 3.0}},
        {"dangling": {"c": 2.0, "e": 1.0}, "personalization": {"a": 1.0}},
    ],
    ids=["dangling", "both", "dangling-beside-personalization"],
)
@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
def test_rank_matches_networkx(kwargs, rank_type):
    g = graph()
    g.rank(rank_type, tolerance=1e-15, max_iter=10_000, **kwargs)
    expected = networkx_rank(reverse=rank_type == "Chei", **kwargs)
    ranking = g.PageRank if rank_type == "Page" else g.CheiRank
    np.testing.assert_allclose(ranking, [expected[label] for label in g.labels], rtol=0, atol=1e-13)


def test_vector_and_dict_agree_and_compute_pcb_uses_it_for_both():
    g, h = graph(), graph()
    labels = list(graph().labels)
    weights = {"a": 1.0, "f": 2.0}
    g.compute_PCB(tolerance=1e-14, dangling=weights)
    h.compute_PCB(tolerance=1e-14, dangling=np.array([weights.get(label, 0.0) for label in labels]))
    np.testing.assert_array_equal(g.PageRank, h.PageRank)
    np.testing.assert_array_equal(g.CheiRank, h.CheiRank)
    k = graph()
    k.rank("Chei", tolerance=1e-14, dangling=weights)
    np.testing.assert_array_equal(g.CheiRank, k.CheiRank)


def test_none_changes_nothing():
    g, h = graph(), graph()
    g.compute_PCB(personalization={"a", "b"})
    h.compute_PCB(personalization={"a", "b"}, dangling=None)
    np.testing.assert_array_equal(g.PageRank, h.PageRank)
    assert g.iterations == h.iterations


def test_linear_perturbation_against_finite_differences():
    """The response of the ranking computed with its dangling distribution."""
    d = {"b": 1.0, "c": 3.0}
    labels = list(graph().labels)
    place = {label: i for i, label in enumerate(labels)}
    row, col = place["c"], place["a"]  # the link a -> c

    def log_rank(eps):
        links = [(s, t, w * (1 + eps) if (s, t) == ("a", "c") else w) for s, t, w in LINKS]
        s, t, w = zip(*links, strict=True)
        g = quavel.from_edges(list(s), list(t), list(w))
        g.rank(tolerance=1e-15, max_iter=10_000, dangling=d)
        return np.log(g.PageRank)

    h = 1e-6
    numeric = (log_rank(h) - log_rank(-h)) / (2 * h) / 0.85
    g = graph()
    response = g.linear_perturbation("Page", row, col, tolerance=1e-15, max_iter=10_000, dangling=d)
    np.testing.assert_allclose(response, numeric, rtol=0, atol=1e-7)
    # The ranking it computed on the way is the one with that distribution.
    ranked = graph()
    ranked.rank(dangling=d)
    np.testing.assert_array_equal(g.PageRank, ranked.PageRank)


@pytest.mark.parametrize(
    ("dangling", "message"),
    [
        (np.ones(3), "^dangling has 3 entries, the graph has 6 nodes$"),
        (np.array([1.0, -1, 0, 0, 0, 0]), "^dangling has a negative entry at node 1$"),
        (np.zeros(6), "^dangling is all zeros$"),
        ({"zz": 1.0}, "^dangling key = 'zz' is not a label of the graph$"),
    ],
    ids=["length", "negative", "zeros", "unknown-label"],
)
def test_bad_dangling_is_refused(dangling, message):
    g = graph()
    with pytest.raises(ValueError, match=message):
        g.rank(dangling=dangling)
    assert g.PageRank.shape == (0,)

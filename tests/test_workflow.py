"""A researcher's first day: the five tasks of the field in a line or two each, with names, giving
NetworkX's numbers."""

import gzip

import numpy as np
import pytest

import quavel


def networkx():
    """NetworkX, or a skip where it is not installed (the CPython 3.14 leg has none)."""
    return pytest.importorskip("networkx")


# A SNAP-style file: comments, ids with gaps, one dangling id (9001) and a cycle.
SNAP = """# Directed graph (each unordered pair of nodes is saved once)
# FromNodeId\tToNodeId
17\t40
40\t17
17\t9001
40\t512
512\t17
512\t40
77\t512
77\t40
"""
CSV = """src,dst,weight
Berlin,Paris,2.0
Paris,Rome,1.0
Rome,Berlin,0.5
Madrid,Paris,1.5
Paris,Madrid,1.0
Lisbon,Madrid,2.0
"""


def networkx_pagerank(G, **kwargs):
    return networkx().pagerank(G, alpha=0.85, tol=1e-15, max_iter=10_000, **kwargs)


@pytest.fixture
def snap(tmp_path):
    path = tmp_path / "web-tiny.txt.gz"
    with gzip.open(path, "wt") as f:
        f.write(SNAP)
    return path


@pytest.fixture
def csv(tmp_path):
    path = tmp_path / "capitals.csv"
    path.write_text(CSV)
    return path


def test_snap_file_with_gaps(snap):
    g = quavel.read_edges(snap)  # one line, no phantom nodes
    G = networkx().read_edgelist(gzip.open(snap, "rt"), create_using=networkx().DiGraph, nodetype=int)
    assert g.labels.tolist() == sorted(G)
    g.rank(tolerance=1e-15, max_iter=10_000)
    expected = networkx_pagerank(G)
    np.testing.assert_allclose(g.PageRank, [expected[n] for n in g.labels.tolist()], rtol=0, atol=1e-12)


def test_csv_of_named_nodes_and_top_by_pagerank(csv):
    pytest.importorskip("pandas")
    g = quavel.read_edges(csv, weight="weight")
    top = g.to_pandas().nsmallest(3, "K")  # names and values side by side
    G = networkx().read_weighted_edgelist(
        (line.replace(",", " ") for line in CSV.splitlines()[1:]), create_using=networkx().DiGraph
    )
    expected = networkx_pagerank(G)
    assert top.index.tolist() == sorted(expected, key=lambda n: -expected[n])[:3]
    np.testing.assert_allclose(top["PageRank"], [expected[n] for n in top.index], rtol=0, atol=1e-10)


def test_personalized_pagerank_on_seed_nodes(csv):
    g = quavel.read_edges(csv, weight="weight")
    seeds = {"Rome", "Lisbon"}
    g.rank(tolerance=1e-15, max_iter=10_000, personalization=seeds)
    G = networkx().read_weighted_edgelist(
        (line.replace(",", " ") for line in CSV.splitlines()[1:]), create_using=networkx().DiGraph
    )
    expected = networkx_pagerank(G, personalization=dict.fromkeys(seeds, 1.0))
    np.testing.assert_allclose(g.PageRank, [expected[n] for n in g.labels], rtol=0, atol=1e-12)


def test_reduced_google_matrix_of_named_nodes(csv, tmp_path):
    g = quavel.read_edges(csv, weight="weight")
    r = g.reduced_google_matrix(["Paris", "Berlin", "Madrid"])  # names kept with the record
    assert r.labels.tolist() == ["Paris", "Berlin", "Madrid"]
    r.save(tmp_path / "r.npz")
    assert quavel.ReducedGoogleMatrix.load(tmp_path / "r.npz").labels.tolist() == [
        "Paris",
        "Berlin",
        "Madrid",
    ]
    # Against the Schur complement of the dense Google matrix in NumPy.
    G = g.google_matrix()
    chosen = [g.labels.tolist().index(n) for n in ["Paris", "Berlin", "Madrid"]]
    rest = [k for k in range(g.N) if k not in chosen]
    G_R = G[np.ix_(chosen, chosen)] + G[np.ix_(chosen, rest)] @ np.linalg.solve(
        np.eye(len(rest)) - G[np.ix_(rest, rest)], G[np.ix_(rest, chosen)]
    )
    np.testing.assert_allclose(r.G_R, G_R, rtol=0, atol=1e-12)

"""K2: each node's place in the 2DRank order of the PageRank-CheiRank plane."""

import gzip
from pathlib import Path

import numpy as np
import pytest
import scipy.sparse as sp
from conftest import csc, random_graph

import quavel

DATA = Path(__file__).resolve().parent.parent / "data"


def grown_square(K, Ks):
    """2DRank built literally: grow the square K <= k, K* <= k one step at a time; the nodes
    that enter at the same step come by min(K, K*), then by K. Returns each node's place."""
    n = len(K)
    order = []
    inside = set()
    for k in range(n):
        entering = [i for i in range(n) if K[i] <= k and Ks[i] <= k and i not in inside]
        entering.sort(key=lambda i: (min(K[i], Ks[i]), K[i]))
        order += entering
        inside.update(entering)
    places = [0] * n
    for place, node in enumerate(order):
        places[node] = place
    return places


GRAPHS = {
    "random-n6": random_graph(6, 1),
    "random-n15": random_graph(15, 3, density=0.2, dangling_rows=2, dangling_cols=2),
    "random-n40": random_graph(40, 5, density=0.1, dangling_rows=4, dangling_cols=3),
    "random-n200": random_graph(200, 6, density=0.02, dangling_rows=20, dangling_cols=20),
    # Every node ties on both rankings.
    "no-links": np.zeros((7, 7)),
    # A cycle: all places tie too, and K, K* are whatever the sorts give.
    "cycle": np.roll(np.eye(9), 1, axis=0),
    # A star: one hub above many equal leaves.
    "star": np.vstack([np.r_[0.0, np.ones(11)], np.c_[np.ones(11), np.zeros((11, 11))]]),
}


@pytest.mark.parametrize("name", GRAPHS)
def test_k2_is_the_grown_square(name):
    g = quavel.Graph(sp.csc_matrix(GRAPHS[name]))
    g.compute_PCB()
    k2 = g.K2()
    assert type(k2) is list
    assert all(type(p) is int for p in k2)
    assert k2 == grown_square(g.K(), g.Ks())


def test_grown_square_reference():
    # Places K = (0, 2, 1, 3), K* = (3, 1, 0, 2): node 2 enters at k = 1, node 1 at k = 2,
    # nodes 0 and 3 at k = 3, node 0 first by min(K, K*) = 0 against 2.
    assert grown_square([0, 2, 1, 3], [3, 1, 0, 2]) == [2, 1, 0, 3]
    # Nodes 0 and 1 both enter at k = 2 with min 1: the smaller K (node 1) goes first.
    assert grown_square([2, 1, 0], [1, 2, 0]) == [2, 1, 0]


def test_k2_computes_missing_rankings(three_node, capfd):
    k2 = three_node.K2()
    assert three_node.PageRank.shape == (3,)
    assert three_node.CheiRank.shape == (3,)
    assert three_node.Balance.shape == (0,)
    assert set(three_node.iterations) == {"Page", "Chei"}
    reference = quavel.Graph(sp.csc_matrix(three_node.A))
    reference.compute_PCB()
    np.testing.assert_array_equal(three_node.PageRank, reference.PageRank)
    np.testing.assert_array_equal(three_node.CheiRank, reference.CheiRank)
    assert k2 == grown_square(three_node.K(), three_node.Ks())
    assert capfd.readouterr().err == ""


def test_k2_uses_stored_rankings_as_they_are():
    g = quavel.Graph(csc(3, {(1, 0): 2.0, (2, 0): 2.0, (2, 1): 1.0}))
    g.rank("Page")
    with pytest.warns(quavel.ConvergenceWarning):
        g.rank("Chei", max_iter=1)
    stored = np.array(g.CheiRank)
    assert g.K2() == grown_square(g.K(), g.Ks())
    np.testing.assert_array_equal(g.CheiRank, stored)


def test_k2_on_empty_graph(capfd):
    g = quavel.Graph()
    assert g.K2() == []
    assert capfd.readouterr().err == ""


def test_k2_on_shipped_network(tmp_path):
    """The demo's printed top 10 by 2DRank on the Debian dependency network."""
    path = tmp_path / "debian.edges"
    with gzip.open(DATA / "debian-bookworm-depends.edges.gz", "rb") as src, open(path, "wb") as dst:
        dst.write(src.read())
    with gzip.open(DATA / "debian-bookworm-depends.names.gz", "rt", encoding="utf-8") as f:
        names = f.read().splitlines()
    g = quavel.from_edgelist(str(path))
    g.compute_PCB()
    k2 = np.asarray(g.K2())
    top = [names[node] for node in np.argsort(k2)[:10]]
    assert top == [
        "jekyll", "gnome-shell", "libcatalyst-perl", "python3-astropy", "libplack-perl",
        "libguestfs0", "ejabberd", "libmoose-perl", "libdist-zilla-perl", "gnupg",
    ]  # fmt: skip
    assert sorted(k2.tolist()) == list(range(g.N))
    assert k2.tolist() == grown_square_fast(g.K(), g.Ks())


def grown_square_fast(K, Ks):
    """The same order by sorting on (max, min, K): too many nodes for the literal square."""
    K, Ks = np.asarray(K), np.asarray(Ks)
    order = np.lexsort((K, np.minimum(K, Ks), np.maximum(K, Ks)))
    places = np.empty_like(order)
    places[order] = np.arange(order.size)
    return places.tolist()

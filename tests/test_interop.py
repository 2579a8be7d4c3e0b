"""Users' own data in and out: from_edges, from_networkx, to_scipy, file names as paths, repr."""

import gzip
import os
import shutil
import sys
from pathlib import Path

import numpy as np
import pytest
import scipy.sparse as sp
from conftest import csc

import quavel

DATA = Path(__file__).parent.parent / "data"
EMPTY_GRAPH_ERR = "StockMatrix Error : Empty Graph\n" * 2


def reference(source, target, weight=None, n=None):
    """The graph of the links through SciPy: A(target, source) += weight."""
    source = np.asarray(source, dtype=np.int64)
    target = np.asarray(target, dtype=np.int64)
    weight = np.ones(source.size) if weight is None else np.asarray(weight, dtype=np.float64)
    if n is None:
        n = int(max(source.max(initial=-1), target.max(initial=-1))) + 1
    return quavel.Graph(sp.csc_matrix((weight, (target, source)), shape=(n, n)))


def assert_same_matrix(a, b):
    """Two canonical CSC matrices with identical arrays."""
    assert a.shape == b.shape
    np.testing.assert_array_equal(a.indptr, b.indptr)
    np.testing.assert_array_equal(a.indices, b.indices)
    np.testing.assert_array_equal(a.data, b.data)


def assert_same_graph(g, h):
    assert g.N == h.N
    assert_same_matrix(g.to_scipy(), h.to_scipy())
    assert g.is_dangling == h.is_dangling
    np.testing.assert_array_equal(g.in_degree(), h.in_degree())
    np.testing.assert_array_equal(g.out_degree(), h.out_degree())


def random_links(seed, n=40, links=300):
    """Links with repeats, self-links, nodes without out-links and without in-links, dyadic
    weights (so that every order of summation gives the same sums)."""
    rng = np.random.default_rng(seed)
    source = rng.integers(0, n - 3, links)
    target = rng.integers(3, n, links)
    weight = rng.integers(1, 64, links) / 8.0
    return source, target, weight


# ---------------------------------------------------------------- from_edges: the graph built


@pytest.mark.parametrize("seed", [0, 1, 2])
@pytest.mark.parametrize("weighted", [True, False], ids=["weighted", "unweighted"])
def test_from_edges_equals_the_scipy_route(seed, weighted):
    source, target, weight = random_links(seed)
    w = weight if weighted else None
    g = quavel.from_edges(source, target, w)
    assert_same_graph(g, reference(source, target, w))
    g.compute_PCB()
    h = reference(source, target, w)
    h.compute_PCB()
    np.testing.assert_array_equal(g.PageRank, h.PageRank)
    np.testing.assert_array_equal(g.CheiRank, h.CheiRank)


@pytest.mark.parametrize(
    ("n", "links"),
    [(5000, 60_000), pytest.param(2**21 + 5, 20_000, marks=pytest.mark.slow)],
    ids=["several-column-blocks", "two-million-nodes"],
)
def test_large_graphs_with_hubs_equal_the_scipy_route(n, links):
    """Links in random order over many columns, a hub whose column is long, repeats in it."""
    rng = np.random.default_rng(n)
    source = rng.integers(0, n, links)
    target = rng.integers(0, n, links)
    source[::7] = n - 1  # the hub: every seventh link leaves it
    target[::7] = rng.integers(0, 50, source[::7].size)  # so many of them repeat
    weight = rng.integers(1, 1024, links) / 64.0
    g = quavel.from_edges(source, target, weight)
    assert g.N == n
    assert_same_graph(g, reference(source, target, weight, n))


def test_link_orientation_and_repeats_adding_up():
    # 0 -> 1 twice (2 + 3), 0 -> 2, 2 -> 0, self-link 1 -> 1; node 3 only receives.
    g = quavel.from_edges([0, 0, 2, 0, 1, 2], [1, 2, 0, 1, 1, 3], [2.0, 1.0, 4.0, 3.0, 0.5, 1.0])
    want = np.zeros((4, 4))
    want[1, 0], want[2, 0], want[0, 2], want[1, 1], want[3, 2] = 5.0, 1.0, 4.0, 0.5, 1.0
    np.testing.assert_array_equal(g.A, want)
    assert g.is_dangling == [False, False, False, True]


def test_repeated_links_add_up_in_link_order():
    # 1e16 + 1 + 1 - 1e16 in this order gives 0.0 exactly: the column is dangling.
    g = quavel.from_edges([0, 0, 0, 0], [1, 1, 1, 1], [1e16, 1.0, 1.0, -1e16])
    assert g.to_scipy().data.tolist() == [0.0]
    assert g.is_dangling == [True, True]


def test_num_nodes_adds_nodes_without_links():
    g = quavel.from_edges([0], [1], num_nodes=4)
    assert g.N == 4
    assert g.is_dangling == [False, True, True, True]
    assert quavel.from_edges([0], [1]).N == 2


def node_arrays():
    """The same node numbers in every form a user may hand over."""
    values = [0, 3, 1, 3, 2]
    forms = {f"numpy-{np.dtype(t).name}": np.array(values, dtype=t) for t in
             (np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64)}  # fmt: skip
    forms["float64-whole"] = np.array(values, dtype=np.float64)
    forms["float32-whole"] = np.array(values, dtype=np.float32)
    forms["big-endian"] = np.array(values, dtype=">i8")
    forms["strided"] = np.repeat(np.array(values), 2)[::2]
    forms["list"] = values
    forms["tuple"] = tuple(values)
    forms["range-like"] = np.arange(5)[[0, 3, 1, 3, 2]]
    forms["object"] = np.array(values, dtype=object)
    return forms


@pytest.mark.parametrize("form", list(node_arrays()))
def test_node_numbers_of_any_integer_form(form):
    nodes = node_arrays()[form]
    g = quavel.from_edges(nodes, [1, 0, 4, 2, 3], [1.0, 2.0, 3.0, 4.0, 5.0])
    assert_same_graph(g, reference([0, 3, 1, 3, 2], [1, 0, 4, 2, 3], [1.0, 2.0, 3.0, 4.0, 5.0]))
    h = quavel.from_edges([1, 0, 4, 2, 3], nodes)  # as target, with the other array of another type
    assert_same_graph(h, reference([1, 0, 4, 2, 3], [0, 3, 1, 3, 2]))


def test_pandas_columns():
    pd = pytest.importorskip("pandas")
    df = pd.DataFrame({"src": [0, 2, 2, 1], "dst": [1, 0, 1, 2], "w": [0.5, 1.5, 2.0, 1.0]})
    g = quavel.from_edges(df.src, df.dst, df.w)
    assert_same_graph(g, reference(df.src.to_numpy(), df.dst.to_numpy(), df.w.to_numpy()))
    with_na = pd.Series([0, None, 1], dtype="Int64")
    with pytest.raises(ValueError, match=r"^source\[1\] = nan is not an integer$"):
        quavel.from_edges(with_na, [1, 1, 1])


@pytest.mark.parametrize(
    ("weight", "stored"),
    [
        ([1, 2, 3], [1.0, 2.0, 3.0]),
        (np.array([True, False, True]), [1.0, 0.0, 1.0]),
        (np.array([0.5, -2.0, 4.0], dtype=np.float32), [0.5, -2.0, 4.0]),
        ([np.inf, np.nan, 0.0], [np.inf, np.nan, 0.0]),
    ],
    ids=["ints", "bools", "float32", "non-finite"],
)
def test_weights_are_stored_as_given(weight, stored):
    # Links 0 -> 1, 1 -> 2, 2 -> 0 are the three columns in order.
    g = quavel.from_edges([0, 1, 2], [1, 2, 0], weight)
    m = g.to_scipy()
    np.testing.assert_array_equal(m.data, stored)
    assert_same_graph(g, reference([0, 1, 2], [1, 2, 0], stored))


def test_nan_weight_behaves_as_in_a_sparse_matrix():
    g = quavel.from_edges([0, 0, 1], [1, 2, 0], [np.nan, 1.0, 1.0])
    assert_same_graph(g, reference([0, 0, 1], [1, 2, 0], [np.nan, 1.0, 1.0]))
    assert g.is_dangling == [False, False, True]  # a NaN total is not 0.0
    assert np.isnan(g.semiS[[1, 2], 0]).all()


def test_no_links(capfd):
    g = quavel.from_edges([], [])
    assert g.N == 0
    assert capfd.readouterr().err == EMPTY_GRAPH_ERR
    g = quavel.from_edges(np.array([], dtype=np.int32), [], [], num_nodes=3)
    assert g.N == 3
    assert g.is_dangling == [True, True, True]
    assert capfd.readouterr().err == ""


def test_input_arrays_are_left_alone():
    source = np.array([0, 1, 1], dtype=np.int32)
    target = np.array([1, 0, 0], dtype=np.int32)
    weight = np.array([1.0, 2.0, 3.0])
    for a in (source, target, weight):
        a.flags.writeable = False
    quavel.from_edges(source, target, weight)
    assert source.tolist() == [0, 1, 1] and target.tolist() == [1, 0, 0]
    assert weight.tolist() == [1.0, 2.0, 3.0]


# ---------------------------------------------------------------- from_edges: errors


@pytest.mark.parametrize(
    ("args", "kwargs", "message"),
    [
        (([0, -1], [1, 2]), {}, r"source\[1\] = -1 is negative"),
        (([0, 1], [1, -3]), {}, r"target\[1\] = -3 is negative"),
        (([0, 1.5], [1, 2]), {}, r"source\[1\] = 1.5 is not an integer"),
        (([0, 1], [np.nan, 2]), {}, r"target\[0\] = nan is not an integer"),
        (
            (np.array([0, 2], np.float32), [1, np.inf]),
            {},
            r"target\[1\] = inf exceeds 2147483646, the largest",
        ),
        (([0, 1], [1, 5]), {"num_nodes": 3}, r"target\[1\] = 5 is not a node of a graph with 3 nodes"),
        (([3, 0], [0, 1]), {"num_nodes": 3}, r"source\[0\] = 3 is not a node of a graph with 3 nodes"),
        (([0], [2**31 - 1]), {}, r"target\[0\] = 2147483647 exceeds 2147483646, the largest node number"),
        ((np.array([2**64 - 1], np.uint64), [0]), {}, r"source\[0\] = 18446744073709551615 exceeds "),
        (([0, 2**70], [1, 1]), {}, r"source\[1\] = 1180591620717411303424 exceeds 2147483646"),
        ((["0", "1"], [1, 0]), {"num_nodes": 2}, "num_nodes cannot be given for links between labels"),
        (([True, False], [1, 0]), {}, r"source\[0\] = True is not an integer"),
        (([0, None], [1, 0]), {}, r"source\[1\] = None is not an integer"),
        (([0, 1], [1j, 0]), {}, r"target\[0\] = 1j is not an integer"),
        (([0, 1, 2], [1, 0]), {}, r"source and target must have the same length, got 3 and 2"),
        (([0, 1], [1, 0], [1.0]), {}, r"weight must have one entry per link, got 1 for 2 links"),
        (([[0, 1]], [[1, 0]]), {}, r"source must be one-dimensional, got 2 dimensions"),
        ((0, 1), {}, r"source must be one-dimensional, got 0 dimensions"),
        (([0], [1], [[1.0]]), {}, r"weight must be one-dimensional, got 2 dimensions"),
        (([0], [1]), {"num_nodes": -1}, r"num_nodes must not be negative, got -1"),
        (([0], [1]), {"num_nodes": 2**31}, r"num_nodes 2147483648 exceeds 2147483647"),
    ],
    ids=lambda v: None if not isinstance(v, str) else v[:40],
)
def test_bad_input_names_the_first_bad_entry(args, kwargs, message):
    with pytest.raises(ValueError, match=f"^{message}"):
        quavel.from_edges(*args, **kwargs)


@pytest.mark.parametrize(
    ("source", "target", "message"),
    [
        ([0, 0, 0, 0, 0, -1], [1, 1, -2, 1, 1, 1], r"target\[2\] = -2 is negative"),
        ([0, 0, -1, 0], [1, 1, 9, 9], r"source\[2\] = -1 is negative"),
        ([0, 7, 0], [1.5, 1, 1], r"target\[0\] = 1.5 is not an integer"),
    ],
    ids=["target-first", "same-link-source", "target-before-source"],
)
def test_the_first_bad_link_counts_across_both_arrays(source, target, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        quavel.from_edges(source, target, num_nodes=5)


@pytest.mark.parametrize(
    ("kwargs", "match"),
    [
        ({"weight": ["a", "b"]}, "weight must hold real numbers, got dtype <U1"),
        ({"weight": [1j, 2]}, "weight must hold real numbers, got dtype complex128"),
        ({"num_nodes": 2.5}, "incompatible function arguments"),
        ({"num_nodes": "3"}, "incompatible function arguments"),
    ],
)
def test_wrong_types_raise_type_error(kwargs, match):
    with pytest.raises(TypeError, match=match):
        quavel.from_edges([0, 1], [1, 0], **kwargs)


def test_num_nodes_is_keyword_only():
    with pytest.raises(TypeError, match="incompatible function arguments"):
        quavel.from_edges([0], [1], None, 3)


# ---------------------------------------------------------------- from_networkx


def networkx():
    return pytest.importorskip("networkx")


def nx_ranks(nx, G, reverse=True):
    """NetworkX's PageRank (and its PageRank of the reversed graph), iterated to the bottom."""
    page = nx.pagerank(G, alpha=0.85, tol=1e-15, max_iter=10_000)
    if not reverse:
        return np.array([page[v] for v in G])
    chei = nx.pagerank(G.reverse(), alpha=0.85, tol=1e-15, max_iter=10_000)
    return np.array([page[v] for v in G]), np.array([chei[v] for v in G])


def weighted_digraph(nx, seed, multi=False):
    """Random weighted directed graph on string labels, with self-loops, two nodes without
    out-links, an isolated node and some edges without a weight attribute."""
    rng = np.random.default_rng(seed)
    G = nx.MultiDiGraph() if multi else nx.DiGraph()
    labels = [f"n{k}" for k in rng.permutation(25)]
    G.add_nodes_from(labels)
    for _ in range(90):
        u, v = labels[rng.integers(0, 22)], labels[rng.integers(0, 24)]
        if rng.random() < 0.1:
            G.add_edge(u, v)
        else:
            G.add_edge(u, v, weight=float(rng.uniform(0.1, 3.0)))
    return G


@pytest.mark.parametrize("seed", [3, 4])
@pytest.mark.parametrize("multi", [False, True], ids=["DiGraph", "MultiDiGraph"])
def test_rankings_equal_networkx_pagerank(seed, multi):
    nx = networkx()
    G = weighted_digraph(nx, seed, multi)
    g = quavel.from_networkx(G)
    g.compute_PCB(tolerance=1e-15, max_iter=10_000)
    page, chei = nx_ranks(nx, G)
    np.testing.assert_allclose(g.PageRank, page, rtol=0, atol=1e-13)
    np.testing.assert_allclose(g.CheiRank, chei, rtol=0, atol=1e-13)


@pytest.mark.parametrize("multi", [False, True], ids=["Graph", "MultiGraph"])
def test_undirected_links_go_both_ways(multi):
    nx = networkx()
    G = nx.MultiGraph() if multi else nx.Graph()
    G.add_edge("a", "b", weight=2.0)
    G.add_edge("b", "c", weight=1.0)
    G.add_edge("c", "c", weight=4.0)  # a self-loop counts once
    G.add_edge("b", "a", weight=3.0)  # a second a-b edge in a multigraph, a new weight otherwise
    G.add_node("d")
    g = quavel.from_networkx(G)
    ab = 5.0 if multi else 3.0
    want = np.array([[0, ab, 0, 0], [ab, 0, 1, 0], [0, 1, 4, 0], [0, 0, 0, 0]])
    np.testing.assert_array_equal(g.A, want)
    g.rank(tolerance=1e-15, max_iter=10_000)
    np.testing.assert_allclose(g.PageRank, nx_ranks(nx, G, reverse=False), rtol=0, atol=1e-13)


def test_parallel_edges_add_up_and_missing_weights_count_one():
    nx = networkx()
    G = nx.MultiDiGraph()
    G.add_edge(0, 1, weight=2.0)
    G.add_edge(0, 1, weight=0.5)
    G.add_edge(0, 1)  # no weight: 1.0
    G.add_edge(1, 0, cost=7.0)
    np.testing.assert_array_equal(quavel.from_networkx(G).A, [[0, 1], [3.5, 0]])
    np.testing.assert_array_equal(quavel.from_networkx(G, weight=None).A, [[0, 1], [3, 0]])
    np.testing.assert_array_equal(quavel.from_networkx(G, weight="cost").A, [[0, 7], [3, 0]])


def test_nodelist_orders_and_selects_nodes():
    nx = networkx()
    G = weighted_digraph(nx, 5)
    nodelist = sorted(G)[::-1][:18]
    g = quavel.from_networkx(G, nodelist=nodelist)
    assert g.N == 18
    # NetworkX puts the source in the row: its matrix is the transpose of A.
    want = nx.to_scipy_sparse_array(G, nodelist=nodelist, weight="weight").T.toarray()
    np.testing.assert_allclose(g.A, want, rtol=1e-15, atol=0)
    np.testing.assert_allclose(quavel.from_networkx(G).A, nx.to_numpy_array(G).T, rtol=1e-15, atol=0)


def test_node_order_follows_the_graph():
    nx = networkx()
    G = nx.DiGraph([(("x", 1), "hub"), (3.5, "hub"), ("hub", 7)])
    g = quavel.from_networkx(G)
    assert list(G) == [("x", 1), "hub", 3.5, 7]
    want = np.zeros((4, 4))
    want[1, 0] = want[1, 2] = want[3, 1] = 1.0
    np.testing.assert_array_equal(g.A, want)


@pytest.mark.parametrize(
    ("call", "error", "match"),
    [
        (lambda nx: quavel.from_networkx(nx.path_graph(3), nodelist=[0, 1, 0]), ValueError,
         r"^nodelist\[2\] = 0 repeats nodelist\[0\]$"),
        (lambda nx: quavel.from_networkx(nx.path_graph(3), nodelist=[0, "z"]), ValueError,
         r"^nodelist\[1\] = 'z' is not a node of G$"),
        (lambda nx: quavel.from_networkx({0: [1]}), TypeError,
         r"^from_networkx expects a NetworkX graph, got dict$"),
        (lambda nx: quavel.from_networkx(nx.DiGraph([(0, 1, {"weight": "heavy"})])), TypeError,
         r"^edge \(0, 1\) has weight 'heavy', not a number$"),
    ],
    ids=["repeated-node", "unknown-node", "not-a-graph", "weight-not-a-number"],
)  # fmt: skip
def test_from_networkx_errors(call, error, match):
    nx = networkx()
    with pytest.raises(error, match=match):
        call(nx)


def test_from_networkx_without_networkx(monkeypatch):
    nx = networkx()
    G = nx.path_graph(3)
    monkeypatch.setitem(sys.modules, "networkx", None)
    with pytest.raises(
        ImportError, match="^from_networkx needs NetworkX, which is not installed: pip install"
    ):
        quavel.from_networkx(G)


# ---------------------------------------------------------------- to_scipy


def test_to_scipy_is_a_canonical_float64_csc_copy(three_node):
    m = three_node.to_scipy()
    assert type(m) is sp.csc_matrix
    assert m.dtype == np.float64 and m.shape == (3, 3)
    assert m.indices.dtype == m.indptr.dtype == np.int32
    assert m.has_canonical_format and m.has_sorted_indices
    np.testing.assert_array_equal(m.toarray(), three_node.A)
    m.data[:] = 99.0
    assert three_node.to_scipy().data.tolist() == [2.0, 2.0, 1.0]


def test_to_scipy_round_trips(random_dense):
    g = quavel.Graph(sp.csc_matrix(random_dense))
    h = quavel.Graph(g.to_scipy())
    assert_same_graph(g, h)
    np.testing.assert_array_equal(g.semiS, h.semiS)
    np.testing.assert_array_equal(g.semiS_T, h.semiS_T)


def test_to_scipy_gives_the_canonical_form_of_what_was_given():
    # Column 0 lists rows 2, 0, 2 (unsorted, row 2 twice, once as an explicit zero); column 2 row 1.
    m = sp.csc_matrix(
        (np.array([1.0, 2.0, 0.0, 4.0]), np.array([2, 0, 2, 1]), np.array([0, 3, 3, 4])), shape=(3, 3)
    )
    out = quavel.Graph(m).to_scipy()
    assert out.indptr.tolist() == [0, 2, 2, 3]
    assert out.indices.tolist() == [0, 2, 1]
    assert out.data.tolist() == [2.0, 1.0, 4.0]
    assert_same_matrix(out, csc(3, {(0, 0): 2.0, (2, 0): 1.0, (1, 2): 4.0}))


def test_to_scipy_of_an_empty_graph():
    m = quavel.Graph().to_scipy()
    assert m.shape == (0, 0) and m.nnz == 0 and m.indptr.tolist() == [0]


def test_to_scipy_of_the_shipped_network(tmp_path):
    path = tmp_path / "debian.edges"
    with gzip.open(DATA / "debian-bookworm-depends.edges.gz", "rb") as src, open(path, "wb") as dst:
        shutil.copyfileobj(src, dst)
    g = quavel.from_edgelist(path)
    m = g.to_scipy()
    assert m.shape == (63436, 63436) and m.nnz == 244451
    np.testing.assert_array_equal(np.asarray(m.sum(axis=0)).ravel(), g.in_degree())
    np.testing.assert_array_equal(np.asarray(m.sum(axis=1)).ravel(), g.out_degree())
    coo = m.tocoo()
    assert_same_graph(quavel.from_edges(coo.col, coo.row, coo.data), g)
    assert repr(g) == "<quavel.Graph: 63436 nodes, 244451 links, 9162 dangling, alpha=0.85>"


# ---------------------------------------------------------------- file names as paths


class FsPath:
    """An os.PathLike that is not a pathlib.Path, giving bytes."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return os.fsencode(self.path)


@pytest.mark.parametrize(
    "name",
    [Path, str, os.fsencode, lambda p: bytearray(os.fsencode(p)), FsPath],
    ids=["Path", "str", "bytes", "bytearray", "PathLike-bytes"],
)
@pytest.mark.parametrize("build", [quavel.Graph, quavel.from_edgelist], ids=["Graph", "from_edgelist"])
def test_file_names_of_every_kind(tmp_path, name, build):
    path = tmp_path / "g.edges"
    path.write_text("% x\n3\n1 0 2\n2 1 1\n")
    g = build(name(path))
    np.testing.assert_array_equal(g.A, [[0, 0, 0], [2, 0, 0], [0, 1, 0]])


def test_missing_file_as_path(tmp_path, capfd):
    path = tmp_path / "missing.edges"
    assert quavel.from_edgelist(path).N == 0
    assert capfd.readouterr().err == f"Error: Could not open file Ostrel{path}\n" + EMPTY_GRAPH_ERR


# ---------------------------------------------------------------- repr


@pytest.mark.parametrize(
    ("build", "text"),
    [
        (lambda: quavel.Graph(), "<quavel.Graph: 0 nodes, 0 links, 0 dangling, alpha=0.85>"),
        (lambda: quavel.from_edges([0], [0], num_nodes=1),
         "<quavel.Graph: 1 node, 1 link, 0 dangling, alpha=0.85>"),
        (lambda: quavel.from_edges([0, 0], [1, 2], [1.0, 0.0]),
         "<quavel.Graph: 3 nodes, 2 links, 2 dangling, alpha=0.85>"),
    ],
    ids=["empty", "one-node", "stored-zero"],
)  # fmt: skip
def test_graph_repr(build, text, capfd):
    assert repr(build()) == text
    capfd.readouterr()


def test_repr_follows_alpha_and_subclass(three_node):
    three_node.alpha = 0.5
    assert repr(three_node) == "<quavel.Graph: 3 nodes, 3 links, 1 dangling, alpha=0.5>"
    three_node.alpha = 1
    assert repr(three_node).endswith("alpha=1.0>")

    class Citations(quavel.Graph):
        pass

    name = f"{__name__}.test_repr_follows_alpha_and_subclass.<locals>.Citations"
    assert repr(Citations(csc(2, {(1, 0): 1.0}))) == f"<{name}: 2 nodes, 1 link, 1 dangling, alpha=0.85>"


def test_reduced_google_matrix_repr(three_node_reduced):
    assert repr(three_node_reduced.reduced_google_matrix([2, 0])) == "<quavel.ReducedGoogleMatrix: 2 x 2>"
    assert repr(three_node_reduced.reduced_google_matrix([])) == "<quavel.ReducedGoogleMatrix: 0 x 0>"


# ---------------------------------------------------------------- docstrings


@pytest.mark.parametrize(
    ("function", "words"),
    [
        (quavel.from_edges, ["source[k]", "target[k]", "num_nodes", "ValueError"]),
        (quavel.from_networkx, ["nodelist", "undirected", "ImportError"]),
        (quavel.Graph.to_scipy, ["csc_matrix", "canonical", "to_scipy().T"]),
    ],
    ids=["from_edges", "from_networkx", "to_scipy"],
)
def test_new_functions_carry_docstrings(function, words):
    for word in words:
        assert word in function.__doc__

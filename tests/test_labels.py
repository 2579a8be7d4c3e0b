"""Named nodes: labelled links, labels carried by graphs and reduced matrices, nodes and
weights given by label, results as tables."""

import copy
import pickle

import numpy as np
import pytest

import quavel


def networkx():
    """NetworkX, or a skip where it is not installed (the CPython 3.14 leg has none)."""
    return pytest.importorskip("networkx")


# A small citation-like network of named nodes with one dangling node ("e").
LINKS = [("b", "a", 1.0), ("a", "c", 2.0), ("c", "b", 1.0), ("d", "a", 0.5), ("a", "d", 1.0), ("d", "e", 3.0)]


def labelled():
    source, target, weight = zip(*LINKS, strict=True)
    return quavel.from_edges(list(source), list(target), list(weight))


def nx_pagerank(links, **kwargs):
    G = networkx().DiGraph()
    G.add_weighted_edges_from(links)
    return networkx().pagerank(G, alpha=0.85, tol=1e-14, max_iter=10_000, **kwargs)


def by_label(g, vector):
    return dict(zip(g.labels.tolist(), vector, strict=True))


# ---------------------------------------------------------------- building from labels


def test_string_labels_are_sorted_and_rank_as_networkx_does():
    g = labelled()
    assert g.labels.tolist() == ["a", "b", "c", "d", "e"]
    assert not g.labels.flags.writeable
    g.rank(tolerance=1e-14)
    expected = nx_pagerank(LINKS)
    for label, value in by_label(g, g.PageRank).items():
        assert value == pytest.approx(expected[label], abs=1e-10)


def test_links_follow_their_labels():
    g = labelled()
    A = g.to_scipy().toarray()
    place = {label: i for i, label in enumerate(g.labels.tolist())}
    for s, t, w in LINKS:
        assert A[place[t], place[s]] == w
    assert np.count_nonzero(A) == len(LINKS)


@pytest.mark.parametrize(
    ("source", "target", "labels"),
    [
        # Unsortable (str beside int): in order of first appearance, source before target.
        (["x", 7, "y"], [7, "z", "x"], ["x", 7, "z", "y"]),
        # Tuples stay single labels, sorted.
        ([(1, 2), (0, 5)], [(0, 5), (1, 2)], [(0, 5), (1, 2)]),
        # A NumPy array of strings and a numeric array beside it: the numbers become labels.
        (np.array(["p", "q"]), np.array([3, 4]), ["p", 3, "q", 4]),
    ],
    ids=["mixed", "tuples", "str-array-beside-numbers"],
)
def test_label_order(source, target, labels):
    g = quavel.from_edges(source, target)
    assert g.labels.tolist() == labels
    assert g.N == len(labels)


def test_relabel_compacts_ids_with_gaps():
    # SNAP-style ids: 999 919 would be the node count without relabelling.
    source = np.array([17, 999_918, 40, 17])
    target = np.array([40, 17, 999_918, 999_918])
    g = quavel.from_edges(source, target, relabel=True)
    assert g.N == 3
    assert g.labels.dtype == np.int64
    assert g.labels.tolist() == [17, 40, 999_918]
    g.rank(tolerance=1e-14)
    expected = nx_pagerank([(int(s), int(t), 1.0) for s, t in zip(source, target, strict=True)])
    for label, value in by_label(g, g.PageRank).items():
        assert value == pytest.approx(expected[label], abs=1e-10)


def test_numbers_stay_unlabelled():
    assert quavel.from_edges([0, 1], [1, 2]).labels is None
    assert quavel.Graph().labels is None


@pytest.mark.parametrize(
    ("args", "kwargs", "message"),
    [
        ((["a", None], ["b", "c"]), {}, r"^source\[1\] = None is not a node label$"),
        ((["a", "b"], ["c", [1]]), {}, r"^target\[1\] = \[1\] is not a node label$"),
        ((["a", "b"], ["c"]), {}, "^source and target must have the same length, got 2 and 1$"),
        ((["a"], ["b"]), {"num_nodes": 3}, "^num_nodes cannot be given for links between labels$"),
        (([1, 5], [5, 9]), {"num_nodes": 10, "relabel": True}, "^num_nodes cannot be given with relabel"),
        (([1.5, 2.0], [2.0, 1.0]), {"relabel": True}, r"^source\[0\] = 1.5 is not an integer$"),
    ],
    ids=["none", "unhashable", "lengths", "num_nodes", "relabel-num_nodes", "relabel-fraction"],
)
def test_bad_labelled_links(args, kwargs, message):
    with pytest.raises(ValueError, match=message):
        quavel.from_edges(*args, **kwargs)


def test_from_networkx_keeps_the_nodes_as_labels():
    G = networkx().DiGraph([("u", "v"), ("v", ("w", 1))])
    G.add_node("alone")
    assert quavel.from_networkx(G).labels.tolist() == ["u", "v", ("w", 1), "alone"]
    assert quavel.from_networkx(G, nodelist=["v", "u"]).labels.tolist() == ["v", "u"]


# ---------------------------------------------------------------- nodes given by label


def test_reduced_google_matrix_by_label_is_by_number():
    g = labelled()
    by_name = g.reduced_google_matrix(["d", "a"])
    by_number = g.reduced_google_matrix([3, 0])
    np.testing.assert_array_equal(by_name.G_R, by_number.G_R)
    for r in (by_name, by_number):
        assert r.nodes.tolist() == [3, 0]
        assert r.labels.tolist() == ["d", "a"]
        assert r.alpha == 0.85
    # Numbers and labels mixed; an integer is a node number on every graph.
    np.testing.assert_array_equal(g.reduced_google_matrix(["d", 0]).G_R, by_number.G_R)


def test_linear_perturbation_by_label_is_by_number():
    g = labelled()
    # The link a -> c sits at row c, column a.
    np.testing.assert_array_equal(
        g.linear_perturbation("Page", "c", "a"), labelled().linear_perturbation("Page", 2, 0)
    )


@pytest.mark.parametrize(
    ("personalization", "vector"),
    [
        ({"a": 2.0, "e": 1.0}, [2.0, 0, 0, 0, 1.0]),
        ({"b", "c"}, [0, 1.0, 1.0, 0, 0]),
        (["b", "c"], [0, 1.0, 1.0, 0, 0]),
        ({1, 2}, [0, 1.0, 1.0, 0, 0]),
        ({0: 1.0, "a": 1.0}, [2.0, 0, 0, 0, 0]),
    ],
    ids=["dict", "set-of-labels", "list-of-labels", "set-of-numbers", "number-and-label-add-up"],
)
def test_personalization_per_node_is_its_vector(personalization, vector):
    g, h = labelled(), labelled()
    g.rank(personalization=personalization, start=personalization)
    h.rank(personalization=np.array(vector), start=np.array(vector))
    np.testing.assert_array_equal(g.PageRank, h.PageRank)


def test_personalized_pagerank_matches_networkx():
    g = labelled()
    seeds = {"b": 1.0, "d": 3.0}
    g.rank(tolerance=1e-14, personalization=seeds)
    expected = nx_pagerank(LINKS, personalization=seeds)
    for label, value in by_label(g, g.PageRank).items():
        assert value == pytest.approx(expected[label], abs=1e-10)


def test_compute_pcb_takes_seeds_on_an_unlabelled_graph():
    g = quavel.from_edges([0, 1, 2, 3], [1, 2, 0, 0])
    h = quavel.from_edges([0, 1, 2, 3], [1, 2, 0, 0])
    g.compute_PCB(personalization={0, 3})
    h.compute_PCB(personalization=[1.0, 0.0, 0.0, 1.0])
    np.testing.assert_array_equal(g.CheiRank, h.CheiRank)


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda g: g.reduced_google_matrix(["a", "nope"]), r"^indices\[1\] = 'nope' is not a label"),
        (lambda g: g.linear_perturbation("Page", "zz", "a"), r"^row = 'zz' is not a label of the graph$"),
        (lambda g: g.rank(personalization={"zz": 1.0}), r"^personalization key = 'zz' is not a label of the"),
        (lambda g: g.rank(personalization={7: 1.0}), r"^personalization key = 7 is not a node of a"),
        (lambda g: g.rank(start={"a", -1}), r"^start seed = -1 is not a node of a graph with 5 nodes$"),
    ],
    ids=["indices", "row", "dict-key", "dict-number", "seed-number"],
)
def test_unknown_nodes_are_named(call, message):
    g = labelled()
    with pytest.raises(ValueError, match=message):
        call(g)
    assert g.PageRank.shape == (0,)


@pytest.mark.parametrize(
    "call",
    [
        lambda g: g.reduced_google_matrix(["a"]),
        lambda g: g.linear_perturbation("Page", "a", 0),
        lambda g: g.rank(personalization=["a"]),
        lambda g: g.rank(personalization={"a": "heavy"}),
    ],
    ids=["indices", "row", "seeds", "weight"],
)
def test_labels_on_an_unlabelled_graph_do_not_match(call):
    g = quavel.from_edges([0, 1], [1, 0])
    with pytest.raises(TypeError):
        call(g)


def test_integer_labels_are_not_node_numbers():
    g = quavel.from_edges([10, 20], [20, 30], relabel=True)
    # 1 is node number 1 (label 20), never a label.
    assert g.reduced_google_matrix([1]).labels.tolist() == [20]


# ---------------------------------------------------------------- labels kept


@pytest.mark.parametrize("protocol", [0, 2, pickle.HIGHEST_PROTOCOL])
def test_pickling_keeps_labels(protocol):
    g = labelled()
    g.compute_PCB()
    h = pickle.loads(pickle.dumps(g, protocol=protocol))
    assert h.labels.tolist() == g.labels.tolist()
    np.testing.assert_array_equal(h.PageRank, g.PageRank)
    assert copy.deepcopy(g).labels.tolist() == g.labels.tolist()
    r = g.reduced_google_matrix(["a", "c"])
    q = pickle.loads(pickle.dumps(r, protocol=protocol))
    assert (q.labels.tolist(), q.nodes.tolist(), q.alpha) == (["a", "c"], [0, 2], 0.85)


def test_old_states_load_without_nodes():
    r = labelled().reduced_google_matrix([0, 1])
    old = quavel.ReducedGoogleMatrix.__new__(quavel.ReducedGoogleMatrix)
    old.__setstate__(r.__getstate__()[:4])
    assert (old.nodes, old.labels, old.alpha) == (None, None, None)


@pytest.mark.parametrize(
    "labels",
    [["a"], ["a", "a"], [["a"], ["b"]]],
    ids=["too-few", "repeated", "unhashable"],
)
def test_state_with_bad_labels_is_refused(labels):
    state = quavel.from_edges([0, 1], [1, 0]).__getstate__() + (labels,)
    with pytest.raises(ValueError, match="labels must be one distinct hashable label per node"):
        quavel.Graph.__new__(quavel.Graph).__setstate__(state)


@pytest.mark.parametrize(
    ("source", "pickled"),
    [(["b", "a", "c"], False), ([3, 1, 2], False), ([("t", 1), ("t", 0), "u"], True)],
    ids=["strings", "integers", "objects"],
)
def test_saved_record_loads_back(tmp_path, source, pickled):
    g = quavel.from_edges(source, source[1:] + source[:1], relabel=True)
    r = g.reduced_google_matrix([2, 0])
    path = tmp_path / "reduced.npz"
    r.save(path)
    if pickled:
        with pytest.raises(ValueError, match="allow_pickle"):
            quavel.ReducedGoogleMatrix.load(path)
    q = quavel.ReducedGoogleMatrix.load(path, allow_pickle=pickled)
    for name in ("G_R", "G_rr", "G_pr", "G_qr"):
        np.testing.assert_array_equal(getattr(q, name), getattr(r, name))
    assert q.labels.tolist() == r.labels.tolist()
    assert (q.nodes.tolist(), q.alpha) == ([2, 0], 0.85)


def test_load_refuses_another_archive(tmp_path):
    path = tmp_path / "other.npz"
    np.savez(path, G_R=np.eye(2))
    with pytest.raises(ValueError, match="^not a saved ReducedGoogleMatrix: no G_rr$"):
        quavel.ReducedGoogleMatrix.load(path)


# ---------------------------------------------------------------- tables


def test_graph_table_has_one_row_per_label():
    pd = pytest.importorskip("pandas")
    g = labelled()
    table = g.to_pandas()
    assert table.index.tolist() == g.labels.tolist()
    columns = ["PageRank", "CheiRank", "Balance", "K", "Ks", "K2", "in_weight", "out_weight"]
    assert list(table.columns) == columns
    np.testing.assert_array_equal(table["PageRank"], g.PageRank)
    np.testing.assert_array_equal(table["Balance"], g.Balance)
    assert table["K"].tolist() == g.K()
    assert table["K2"].tolist() == g.K2()
    # "b" has one link out (to "a") and one in (from "c").
    np.testing.assert_array_equal(table["out_weight"], g.in_degree())
    np.testing.assert_array_equal(table["in_weight"], g.out_degree())
    assert table.loc["d", "out_weight"] == 3.5  # d -> a (0.5) and d -> e (3.0)
    unlabelled = quavel.from_edges([0, 1], [1, 0]).to_pandas()
    pd.testing.assert_index_equal(unlabelled.index, pd.Index([0, 1], name="node"))


def test_reduced_table_is_labelled():
    pytest.importorskip("pandas")
    r = labelled().reduced_google_matrix(["c", "a"])
    table = r.to_pandas(matrix="G_qr")
    assert table.index.tolist() == table.columns.tolist() == ["c", "a"]
    np.testing.assert_array_equal(table.to_numpy(), r.G_qr)
    with pytest.raises(ValueError, match="^matrix must be 'G_R', 'G_rr', 'G_pr' or 'G_qr', got 'G'$"):
        r.to_pandas(matrix="G")

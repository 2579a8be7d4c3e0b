"""Reading graphs from edge-list text files: Graph(name) and from_edgelist(name)."""

import gzip
import re
import shutil
from pathlib import Path

import numpy as np
import pytest
import scipy.sparse as sp
from conftest import COULD_NOT_OPEN, EMPTY_GRAPH, NO_HEADER, fuzz_corpus, fuzz_target, skipped, too_large
from reference import dangling, semi

import quavel

DATA = Path(__file__).parent.parent / "data"

# An empty matrix from the reader makes both semi-stochastic builders complain.
EMPTY_READ = EMPTY_GRAPH * 2

BUILDERS = [
    pytest.param(quavel.Graph, id="Graph"),
    pytest.param(quavel.from_edgelist, id="from_edgelist"),
]


def dense(n, entries=None):
    a = np.zeros((n, n))
    for (i, j), v in (entries or {}).items():
        a[i, j] = v
    return a


def write(tmp_path, data, name="g.edges"):
    # Binary mode keeps carriage returns and a missing final newline exactly as given.
    path = tmp_path / name
    path.write_bytes(data)
    return path


def assert_consistent(g, expected):
    """A, N, is_dangling and semiS agree with the expected dense adjacency matrix."""
    n = expected.shape[0]
    assert g.N == n
    a = g.A
    assert a.dtype == np.float64
    assert a.shape == (n, n)
    np.testing.assert_array_equal(a, expected)
    assert g.is_dangling == dangling(expected)
    np.testing.assert_allclose(g.semiS, semi(expected), rtol=1e-15, atol=0)


# Each row: file bytes, expected dense A (N == 0 for an empty graph), exact standard error.
FILES = [
    pytest.param(
        b"% three nodes\n3\n1 0 2.0\n2 0 2.0\n2 1 1\n",
        dense(3, {(1, 0): 2.0, (2, 0): 2.0, (2, 1): 1.0}),
        "",
        id="three-node-example",
    ),
    pytest.param(b"5 5 7\n4 0 1\n", dense(5, {(4, 0): 1.0}), "", id="header-first-field-only"),
    pytest.param(b"3.7\n2 2 1\n", dense(3, {(2, 2): 1.0}), "", id="header-decimal-truncated"),
    pytest.param(b"4\n", dense(4), "", id="header-only"),
    pytest.param(b"2\n0 1 1.5\n0 1 2.5\n", dense(2, {(0, 1): 4.0}), "", id="repeated-positions-add"),
    pytest.param(b"2\n0 1 1\n1 0 -1\n1 0 1\n", dense(2, {(0, 1): 1.0}), "", id="repeated-positions-cancel"),
    pytest.param(b"2\n0 1\n1 0 3\n", dense(2, {(1, 0): 3.0}), skipped("0 1"), id="two-fields"),
    pytest.param(b"2\n0,1,2\n1 0 3\n", dense(2, {(1, 0): 3.0}), skipped("0,1,2"), id="commas"),
    pytest.param(b"2\n0 1 2 9\n", dense(2, {(0, 1): 2.0}), "", id="fourth-field-ignored"),
    pytest.param(b"2\n0 1 2x\n", dense(2, {(0, 1): 2.0}), "", id="text-glued-after-value"),
    pytest.param(b"2\n\t0\t1\t2\n", dense(2, {(0, 1): 2.0}), "", id="tabs"),
    pytest.param(b"2\n% note\n0 1 1\n%\n", dense(2, {(0, 1): 1.0}), "", id="comments-after-header"),
    pytest.param(b"\n\n2\n\n0 1 1\n\n", dense(2, {(0, 1): 1.0}), "", id="empty-lines-anywhere"),
    pytest.param(
        b"2\n %not a comment\n0 1 1\n",
        dense(2, {(0, 1): 1.0}),
        skipped(" %not a comment"),
        id="blank-before-percent-after-header",
    ),
    pytest.param(b" % x\n2\n0 1 1\n", dense(0), NO_HEADER + EMPTY_READ, id="blank-before-percent-as-header"),
    pytest.param(b" \n2\n0 1 1\n", dense(0), NO_HEADER + EMPTY_READ, id="single-blank-before-header"),
    pytest.param(b"2\n \n0 1 1\n", dense(2, {(0, 1): 1.0}), skipped(" "), id="single-blank-after-header"),
    pytest.param(b"\r\n2\n0 1 1\n", dense(0), NO_HEADER + EMPTY_READ, id="lone-cr-before-header"),
    pytest.param(b"2\n\r\n0 1 1\n", dense(2, {(0, 1): 1.0}), skipped("\r"), id="lone-cr-after-header"),
    pytest.param(b"2\r\n0 1 2.0\r\n1 0 3\r\n", dense(2, {(0, 1): 2.0, (1, 0): 3.0}), "", id="crlf"),
    pytest.param(b"nodes 3\n0 1 1\n1 2 1\n", dense(0), NO_HEADER + EMPTY_READ, id="header-starts-with-word"),
    pytest.param(b"99999999999999999999\n0 1 1\n", dense(0), NO_HEADER + EMPTY_READ, id="header-beyond-long"),
    pytest.param(b"+2\n+0 +1 +2.5\n", dense(2, {(0, 1): 2.5}), "", id="leading-plus"),
    pytest.param(b"", dense(0), NO_HEADER + EMPTY_READ, id="empty-file"),
    pytest.param(b"% only\n\n%comments\n", dense(0), NO_HEADER + EMPTY_READ, id="comments-only"),
    pytest.param(b"0\n", dense(0), EMPTY_READ, id="header-zero"),
    pytest.param(b"0\n0 0 1\n", dense(0), skipped("0 0 1") + EMPTY_READ, id="header-zero-with-data"),
    pytest.param(b"2\n2 0 1\n0 1 1\n", dense(2, {(0, 1): 1.0}), skipped("2 0 1"), id="row-out-of-range"),
    pytest.param(b"2\n0 2 1\n0 1 1\n", dense(2, {(0, 1): 1.0}), skipped("0 2 1"), id="column-out-of-range"),
    pytest.param(
        b"2\n-1 0 1\n0 -1 1\n0 1 1\n",
        dense(2, {(0, 1): 1.0}),
        skipped("-1 0 1") + skipped("0 -1 1"),
        id="negative-indices",
    ),
    pytest.param(
        b"2\n99999999999 0 1\n0 99999999999 1\n0 1 1\n",
        dense(2, {(0, 1): 1.0}),
        skipped("99999999999 0 1") + skipped("0 99999999999 1"),
        id="index-overflows-int",
    ),
    pytest.param(
        b"2\n0 1 inf\n0 1 nan\n1 0 1e400\n",
        dense(2),
        skipped("0 1 inf") + skipped("0 1 nan") + skipped("1 0 1e400"),
        id="value-not-a-finite-double",
    ),
    pytest.param(
        b"3\n0 1 1e3\n1 2 -2.5\n2 0 .5\n",
        dense(3, {(0, 1): 1000.0, (1, 2): -2.5, (2, 0): 0.5}),
        "",
        id="double-forms",
    ),
    pytest.param(b"2\n0 1 7", dense(2, {(0, 1): 7.0}), "", id="no-final-newline"),
]


@pytest.mark.parametrize("build", BUILDERS)
@pytest.mark.parametrize(("text", "expected", "err"), FILES)
def test_file_table(tmp_path, capfd, build, text, expected, err):
    path = write(tmp_path, text)
    capfd.readouterr()
    g = build(str(path))
    assert capfd.readouterr().err == err
    assert_consistent(g, expected)


def test_three_node_example_derived_members(tmp_path, three_node):
    path = write(tmp_path, b"% three nodes\n3\n1 0 2.0\n2 0 2.0\n2 1 1\n")
    g = quavel.from_edgelist(str(path))
    np.testing.assert_array_equal(g.semiS, [[0.0, 0.0, 0.0], [0.5, 0.0, 0.0], [0.5, 1.0, 0.0]])
    np.testing.assert_array_equal(g.semiS_T, [[0.0, 1.0, 2.0 / 3.0], [0.0, 0.0, 1.0 / 3.0], [0.0, 0.0, 0.0]])
    assert g.is_dangling == [False, False, True]
    assert g.alpha == 0.85
    for attr in ("A", "semiS", "semiS_T"):
        np.testing.assert_array_equal(getattr(g, attr), getattr(three_node, attr))
    assert g.is_dangling == three_node.is_dangling


@pytest.mark.parametrize("path", fuzz_corpus("reader"))
def test_reader_corpus_matches_the_line_rules(path):
    """Every seed and every input a fuzzer broke the reader with, through all four entry points:
    the exception, standard error, N, A and the degrees equal fuzz/edgelist_model.py's."""
    check = fuzz_target("fuzz_reader").check
    data = path.read_bytes()
    for how in range(4):
        check(data, how)


@pytest.mark.parametrize("build", BUILDERS)
@pytest.mark.parametrize(
    ("header", "message"),
    [
        (b"2147483648\n", too_large(2147483648)),
        (b"% big\n9223372036854775807 1\n0 0 1\n", too_large(9223372036854775807)),
        (b"-1\n0 0 1\n", "vector::reserve"),
        (b"-2147483649\n", "vector::reserve"),
    ],
    ids=["just-above-int", "long-max", "minus-one", "below-int"],
)
def test_unusable_header_size_raises(tmp_path, capfd, build, header, message):
    path = write(tmp_path, header)
    capfd.readouterr()
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        build(str(path))
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("build", BUILDERS)
def test_missing_file_gives_empty_graph(tmp_path, capfd, build):
    path = tmp_path / "absent.edges"
    capfd.readouterr()
    g = build(str(path))
    assert capfd.readouterr().err == f"{COULD_NOT_OPEN}{path}\n" + EMPTY_READ
    assert g.N == 0
    assert g.A.shape == (0, 0)
    assert g.semiS.shape == (0, 0)
    assert g.semiS_T.shape == (0, 0)
    assert g.is_dangling == []


def test_missing_file_name_passed_as_raw_bytes(tmp_path, capfdbinary):
    name = bytes(tmp_path) + b"/absent-\xff.edges"
    capfdbinary.readouterr()
    g = quavel.from_edgelist(name)
    assert capfdbinary.readouterr().err == COULD_NOT_OPEN.encode() + name + b"\n" + EMPTY_READ.encode()
    assert g.N == 0


@pytest.mark.parametrize("build", BUILDERS)
@pytest.mark.parametrize("kind", [str, bytes, bytearray])
@pytest.mark.parametrize("filename", ["g.edges", "gr\u00e4ph.edges"], ids=["ascii", "utf8"])
def test_file_name_types(tmp_path, capfd, build, kind, filename):
    path = write(tmp_path, b"3\n1 0 2.0\n2 0 2.0\n2 1 1\n", filename)
    name = str(path) if kind is str else kind(str(path).encode())
    capfd.readouterr()
    g = build(name)
    assert capfd.readouterr().err == ""
    np.testing.assert_array_equal(g.A, dense(3, {(1, 0): 2.0, (2, 0): 2.0, (2, 1): 1.0}))


def test_non_utf8_file_name_as_bytes(tmp_path):
    name = bytes(tmp_path) + b"/g\xff.edges"
    with open(name, "wb") as f:
        f.write(b"2\n1 0 4\n")
    for g in (quavel.Graph(name), quavel.from_edgelist(bytearray(name))):
        np.testing.assert_array_equal(g.A, [[0.0, 0.0], [4.0, 0.0]])


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_random_file_matches_sparse_construction(tmp_path, capfd, seed):
    """A shuffled file with repeats and comments equals Graph built from the summed matrix."""
    rng = np.random.default_rng(seed)
    n = 12
    k = 60
    rows = rng.integers(0, n, k)
    cols = rng.integers(0, n, k)
    # Quarters add up exactly in any order.
    vals = rng.integers(-4, 13, k) / 4.0
    body = [f"{i} {j} {float(v)!r}" for i, j, v in zip(rows, cols, vals, strict=True)]
    for pos in sorted(rng.integers(0, k, 5), reverse=True):
        body.insert(int(pos), "% comment")
    text = "% random\n" + f"{n}\n" + "\n".join(body) + "\n"
    path = write(tmp_path, text.encode())
    capfd.readouterr()
    from_file = quavel.Graph(str(path))
    factory = quavel.from_edgelist(str(path))
    assert capfd.readouterr().err == ""
    reference = quavel.Graph(sp.csc_matrix((vals, (rows, cols)), shape=(n, n)))
    for g in (from_file, factory):
        assert g.N == n
        for attr in ("A", "semiS", "semiS_T"):
            np.testing.assert_allclose(getattr(g, attr), getattr(reference, attr), rtol=1e-15, atol=0)
        assert g.is_dangling == reference.is_dangling


def test_from_edgelist_equals_graph_with_dangling_and_empty_rows(tmp_path):
    path = write(tmp_path, b"% x\n5\n1 0 1\n2 0 3\n4 1 2\n1 3 1\n4 3 1\n0 3 0\n")
    a = quavel.Graph(str(path))
    b = quavel.from_edgelist(str(path))
    assert a.N == b.N == 5
    for attr in ("A", "semiS", "semiS_T"):
        np.testing.assert_array_equal(getattr(a, attr), getattr(b, attr))
    assert a.is_dangling == b.is_dangling == [False, False, True, False, True]
    np.testing.assert_array_equal(a.A, dense(5, {(1, 0): 1, (2, 0): 3, (4, 1): 2, (1, 3): 1, (4, 3): 1}))


@pytest.mark.parametrize("bad", [3, 2.5, None, ["g.edges"]], ids=repr)
def test_from_edgelist_rejects_non_string(bad):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        quavel.from_edgelist(bad)


def test_from_edgelist_docstring():
    assert "Create Graph from edgelist file" in quavel.from_edgelist.__doc__


def test_debian_dependency_network(tmp_path, capfd):
    """The shipped real network; its dense A would take 32 GB, so links are counted by degrees."""
    path = tmp_path / "debian.edges"
    with gzip.open(DATA / "debian-bookworm-depends.edges.gz", "rb") as src, open(path, "wb") as dst:
        shutil.copyfileobj(src, dst)
    capfd.readouterr()
    g = quavel.from_edgelist(str(path))
    assert capfd.readouterr().err == ""
    n = 63436
    assert g.N == n

    triples = np.loadtxt(path, comments="%", skiprows=2)
    i = triples[:, 0].astype(np.int64)
    j = triples[:, 1].astype(np.int64)
    reference = sp.csc_matrix((triples[:, 2], (i, j)), shape=(n, n))
    reference.sum_duplicates()
    assert reference.nnz == 244451
    assert np.all(reference.data == 1.0)

    in_deg = g.in_degree()
    out_deg = g.out_degree()
    assert in_deg.sum() == 244451
    np.testing.assert_array_equal(in_deg, np.asarray(reference.sum(axis=0)).ravel())
    np.testing.assert_array_equal(out_deg, np.asarray(reference.sum(axis=1)).ravel())
    assert g.is_dangling == list(np.diff(reference.indptr) == 0)

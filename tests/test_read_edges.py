"""read_edges: the field's file formats, plain and compressed, read as NetworkX, SciPy and pandas
read them; bad lines named by file and line; nothing on standard error."""

import bz2
import gzip
import lzma
import os
import re
import signal
import time
import warnings

import numpy as np
import pytest
import scipy.io
import scipy.sparse as sp
from reference import pagerank

import quavel


def networkx():
    """NetworkX, or a skip where it is not installed (the CPython 3.14 leg has none)."""
    return pytest.importorskip("networkx")


COMPRESSIONS = {"": None, ".gz": gzip.compress, ".bz2": bz2.compress, ".xz": lzma.compress}


@pytest.fixture(autouse=True)
def nothing_on_stderr(capfd):
    yield
    assert capfd.readouterr().err == ""


def write(tmp_path, name, text, compression=""):
    """The file, compressed as its name says; returns its path."""
    data = text.encode() if isinstance(text, str) else text
    pack = COMPRESSIONS[compression]
    path = tmp_path / (name + compression)
    path.write_bytes(pack(data) if pack else data)
    return path


def expected_from_networkx(G):
    """Nodes in sorted order and A in quavel's orientation (A[v, u] for a link u -> v), parallel
    links added up."""
    nodes = sorted(G.nodes)
    a = networkx().to_scipy_sparse_array(G, nodelist=nodes, weight="weight").T.toarray()
    return nodes, a


def assert_graph(g, nodes, a):
    if nodes is None:
        assert g.labels is None
    else:
        assert g.labels.tolist() == list(nodes)
    np.testing.assert_array_equal(g.A, a)
    g.rank(tolerance=1e-14)
    np.testing.assert_allclose(g.PageRank, pagerank(a), rtol=0, atol=1e-10)


# ---------------------------------------------------------------- each format against its reference

RNG = np.random.default_rng(5)
IDS = np.array([0, 3, 4, 17, 18, 100, 2500, 2501, 99999])  # gaps, as SNAP's ids leave them
LINKS = RNG.integers(0, IDS.size, size=(40, 2))
WEIGHTS = RNG.integers(1, 9, size=40) / 4


def snap_text():
    lines = [f"{IDS[s]}\t{IDS[t]}\n" for s, t in LINKS]
    return "# Directed graph: web-Test.txt\n# FromNodeId\tToNodeId\n" + "".join(
        lines[:5] + ["\n"] + lines[5:]
    )


def weighted_text():
    return "".join(f"{IDS[s]} {IDS[t]} {w}\n" for (s, t), w in zip(LINKS, WEIGHTS, strict=True))


def names_dict_text(tmp_path):
    G = networkx().MultiDiGraph()
    for k, ((s, t), w) in enumerate(zip(LINKS, WEIGHTS, strict=True)):
        attributes = {"weight": float(w), "colour": "red"} if k % 3 else {}
        G.add_edge(f"page-{IDS[s]}", f"page-{IDS[t]}", **attributes)
    path = tmp_path / "written.edgelist"
    networkx().write_edgelist(G, path, data=True)
    return path.read_text()


def csv_text(sep):
    rows = [f'"user {IDS[s]}, x"{sep}u{IDS[t]}{sep}{w}' for (s, t), w in zip(LINKS, WEIGHTS, strict=True)]
    return f"from{sep}to{sep}amount\n" + "\n".join(rows) + "\n"


def snap_reference(path):
    return expected_from_networkx(
        networkx().read_edgelist(path, nodetype=int, create_using=networkx().MultiDiGraph)
    )


def weighted_reference(path):
    return expected_from_networkx(
        networkx().read_weighted_edgelist(path, nodetype=int, create_using=networkx().MultiDiGraph)
    )


def dict_reference(path):
    return expected_from_networkx(networkx().read_edgelist(path, create_using=networkx().MultiDiGraph))


def table_reference(sep):
    def read(path):
        pd = pytest.importorskip("pandas")
        df = pd.read_csv(path, sep=sep)
        G = networkx().from_pandas_edgelist(
            df, "from", "to", edge_attr="amount", create_using=networkx().MultiDiGraph
        )
        for _, _, d in G.edges(data=True):
            d["weight"] = d.pop("amount")
        return expected_from_networkx(G)

    return read


EDGE_LISTS = [
    pytest.param("g.txt", lambda tmp: snap_text(), snap_reference, id="snap"),
    pytest.param("g.edges", lambda tmp: weighted_text(), weighted_reference, id="weighted"),
    pytest.param("g.el", names_dict_text, dict_reference, id="networkx-dicts"),
    pytest.param("g.csv", lambda tmp: csv_text(","), table_reference(","), id="csv"),
    pytest.param("g.tsv", lambda tmp: csv_text("\t"), table_reference("\t"), id="tsv"),
]


@pytest.mark.parametrize("compression", COMPRESSIONS)
@pytest.mark.parametrize(("name", "text", "reference"), EDGE_LISTS)
def test_edge_lists_read_as_networkx_reads_them(tmp_path, name, text, reference, compression):
    plain = write(tmp_path, name, text(tmp_path))
    nodes, a = reference(plain)
    path = plain if not compression else write(tmp_path, name, plain.read_bytes(), compression)
    assert_graph(quavel.read_edges(path), nodes, a)


MATRICES = [
    pytest.param("real", "general", id="real-general"),
    pytest.param("integer", "general", id="integer"),
    pytest.param("pattern", "general", id="pattern"),
    pytest.param("real", "symmetric", id="symmetric"),
    pytest.param("real", "skew-symmetric", id="skew-symmetric"),
]


@pytest.mark.parametrize("compression", COMPRESSIONS)
@pytest.mark.parametrize(("field", "symmetry"), MATRICES)
def test_matrix_market_reads_as_scipy_reads_it(tmp_path, field, symmetry, compression):
    m = sp.random(7, 7, density=0.4, random_state=3, format="coo") * 8
    m = sp.coo_matrix(np.round(m.toarray()) + 1.0 * (m.toarray() > 0))  # nonzero integers
    if symmetry == "symmetric":
        m = sp.coo_matrix(np.tril(m.toarray()) + np.tril(m.toarray(), -1).T)
    if symmetry == "skew-symmetric":
        m = sp.coo_matrix(np.tril(m.toarray(), -1) - np.tril(m.toarray(), -1).T)
    plain = tmp_path / "m.mtx"
    scipy.io.mmwrite(plain, m, field=field, symmetry=symmetry)
    assert f"{field} {symmetry}" in plain.read_text().splitlines()[0]
    expected = scipy.io.mmread(plain).toarray().T  # entry (i, j) is a link from i to j: A[j, i]
    path = plain if not compression else write(tmp_path, "m.mtx", plain.read_bytes(), compression)
    g = quavel.read_edges(path)
    assert g.labels is None
    np.testing.assert_array_equal(g.A, expected)
    if symmetry != "skew-symmetric":
        assert_graph(g, None, expected)


def test_matrix_market_relabelled_keeps_the_rows_that_occur(tmp_path):
    path = write(
        tmp_path, "m.mtx", "%%MatrixMarket matrix coordinate pattern general\n% c\n9 9 2\n2 7\n7 9\n"
    )
    g = quavel.read_edges(path, relabel=True)
    assert g.labels.tolist() == [2, 7, 9]
    np.testing.assert_array_equal(g.A, [[0, 0, 0], [1, 0, 0], [0, 1, 0]])
    assert quavel.read_edges(path).N == 9


# ---------------------------------------------------------------- nodes


@pytest.mark.parametrize(
    "ids",
    [
        pytest.param([7, 3, 1000000, -5, 3], id="gaps-and-negative"),
        # Far apart: the distinct ids are sorted rather than looked up in a table over their range.
        pytest.param([10**15, -(10**17), 42, 10**15 + 1, 9 * 10**18], id="spread"),
    ],
)
def test_integer_ids_become_exactly_the_distinct_ids(tmp_path, ids):
    path = write(
        tmp_path, "ids.txt", "".join(f"{a} {b}\n" for a, b in zip(ids, ids[1:] + ids[:1], strict=True))
    )
    g = quavel.read_edges(path)
    distinct = sorted(set(ids))
    assert g.labels.dtype == np.int64
    assert not g.labels.flags.writeable
    assert g.labels.tolist() == distinct
    place = {v: k for k, v in enumerate(distinct)}
    a = np.zeros((len(distinct), len(distinct)))
    for u, v in zip(ids, ids[1:] + ids[:1], strict=True):
        a[place[v], place[u]] += 1
    np.testing.assert_array_equal(g.A, a)


def test_relabel_false_keeps_ids_as_node_numbers(tmp_path):
    path = write(tmp_path, "ids.txt", "1 5\n5 9\n")
    g = quavel.read_edges(path, relabel=False)
    assert g.N == 10
    assert g.labels is None
    assert g.A[5, 1] == 1 and g.A[9, 5] == 1
    negative = write(tmp_path, "neg.txt", "1 5\n-2 9\n")
    with pytest.raises(ValueError, match=r"neg\.txt, line 2: source -2 is negative"):
        quavel.read_edges(negative, relabel=False)


def test_names_are_labels_in_sorted_order(tmp_path):
    # One name makes every id a name: "10" sorts before "9" as text.
    path = write(tmp_path, "names.txt", "9 10\n10 b\nb 9\n")
    g = quavel.read_edges(path)
    assert g.labels.dtype == object
    assert g.labels.tolist() == ["10", "9", "b"]
    expected = quavel.from_edges(["9", "10", "b"], ["10", "b", "9"])
    assert g.labels.tolist() == expected.labels.tolist()
    np.testing.assert_array_equal(g.A, expected.A)


# ---------------------------------------------------------------- columns, formats and details


@pytest.mark.parametrize(
    ("text", "options", "nodes", "links"),
    [
        pytest.param("a,b,w\n1,2,5\n", {}, [1, 2], {(1, 0): 5.0}, id="third-column-weight"),
        pytest.param("a,b,kind\n1,2,x\n", {}, [1, 2], {(1, 0): 1.0}, id="third-column-not-a-number"),
        pytest.param("a,b,w\n1,2,5\n", {"weighted": False}, [1, 2], {(1, 0): 1.0}, id="weighted-false"),
        pytest.param(
            "w,dst,src\n5,1,2\n",
            {"source": "src", "target": "dst", "weight": "w"},
            [1, 2],
            {(0, 1): 5.0},
            id="names",
        ),
        pytest.param(
            "w;dst;src\n5;1;2\n",
            {"source": 2, "target": 1, "weight": 0, "delimiter": ";"},
            [1, 2],
            {(0, 1): 5.0},
            id="places",
        ),
        pytest.param("a,b,t,w\n1,2,99,5\n", {"weight": "w"}, [1, 2], {(1, 0): 5.0}, id="fourth-column"),
        pytest.param('a,b\r\n"x ""q""",y\r\n', {}, ['x "q"', "y"], {(1, 0): 1.0}, id="quotes-crlf"),
    ],
)
def test_csv_columns(tmp_path, text, options, nodes, links):
    g = quavel.read_edges(write(tmp_path, "t.csv", text), **options)
    assert g.labels.tolist() == nodes
    a = np.zeros((len(nodes), len(nodes)))
    for (i, j), w in links.items():
        a[i, j] = w
    np.testing.assert_array_equal(g.A, a)


@pytest.mark.parametrize(
    ("name", "text", "options", "labels"),
    [
        pytest.param(
            "x.dat", "%%MatrixMarket matrix coordinate pattern general\n2 2 1\n1 2\n", {}, None, id="banner"
        ),
        pytest.param("x.dat", "% konect\n1 2\n", {}, [1, 2], id="unknown-extension"),
        pytest.param("x.txt", "a,b\n1,2\n", {"format": "csv"}, [1, 2], id="format-given"),
        pytest.param("x.TXT", "u v # note\n\n  # indented comment\n", {}, ["u", "v"], id="comments"),
        pytest.param("x.txt", "1 2 x 4\n", {"source": 3, "target": 0}, [1, 4], id="columns-of-wide-lines"),
    ],
)
def test_format_guess_and_options(tmp_path, name, text, options, labels):
    g = quavel.read_edges(write(tmp_path, name, text), **options)
    assert (g.labels.tolist() if g.labels is not None else None) == labels
    assert g.A.sum() == 1


def test_lines_off_the_common_form_read_as_plain_ones(tmp_path):
    # Signs, padding, tabs, carriage returns and comments leave the one-pass reading of plain lines.
    plain = quavel.read_edges(write(tmp_path, "a.txt", "1 2 0.5\n2 3 1000\n3 1 -2\n"))
    odd = quavel.read_edges(write(tmp_path, "b.txt", "  +1\t2  0.50 \r\n2 \t+3 +1E3\n3 1 -2.0 # note\n"))
    assert odd.labels.tolist() == plain.labels.tolist() == [1, 2, 3]
    np.testing.assert_array_equal(odd.A, plain.A)


def test_weight_names_the_key_of_networkx_dicts(tmp_path):
    path = write(tmp_path, "g.el", "a b {'w': 2.5, 'weight': 9}\nb a {'w': 4}\n")
    np.testing.assert_array_equal(quavel.read_edges(path, weight="w").A, [[0, 4], [2.5, 0]])
    np.testing.assert_array_equal(quavel.read_edges(path).A, [[0, 1], [9, 0]])
    plain = write(tmp_path, "p.el", "a b 3\n")
    with pytest.raises(ValueError, match=r"p\.el, line 1: weight='w' names a key of NetworkX's attribute"):
        quavel.read_edges(plain, weight="w")


def test_compression_is_recognised_by_its_bytes(tmp_path):
    path = write(tmp_path, "disguised.txt", gzip.compress(b"1 2\n2 3\n"))
    assert quavel.read_edges(path).labels.tolist() == [1, 2, 3]


@pytest.mark.parametrize(
    ("name", "text", "nodes"),
    [
        pytest.param("e.txt", "", 0, id="empty"),
        pytest.param("e.txt", "# only\n\n% comments\n", 0, id="comments-only"),
        pytest.param("e.csv", "a,b\n", 0, id="header-only"),
        pytest.param(
            "e.mtx", "%%MatrixMarket matrix coordinate real general\n4 4 0\n", 4, id="mtx-without-entries"
        ),
    ],
)
def test_files_without_links(tmp_path, name, text, nodes):
    g = quavel.read_edges(write(tmp_path, name, text))
    assert g.N == nodes
    assert g.A.sum() == 0


def test_path_like_and_bytes_names(tmp_path):
    path = write(tmp_path, "p.txt", "1 2\n")
    assert quavel.read_edges(os.fsencode(path)).N == quavel.read_edges(path).N == 2


def test_missing_file_is_file_not_found(tmp_path):
    path = tmp_path / "absent.txt"
    with pytest.raises(FileNotFoundError) as raised:
        quavel.read_edges(path)
    assert raised.value.filename == str(path)


@pytest.mark.parametrize(
    ("options", "error", "message"),
    [
        ({"format": "gml"}, ValueError, "format must be 'snap', 'csv', 'tsv', 'mtx' or None, got 'gml'"),
        ({"on_error": "ignore"}, ValueError, "on_error must be 'raise' or 'warn', got 'ignore'"),
        ({"delimiter": ", "}, ValueError, "delimiter must be one character"),
        ({"source": True}, TypeError, "source must be a column name (str) or a place from 0 (int), got bool"),
        ({"source": -1}, ValueError, "source must be a column name or a place from 0, got -1"),
        ({"relabel": 1}, TypeError, "relabel must be True, False or None, got 1"),
        ({"comments": 35}, TypeError, "comments must be a str or None, got int"),
        ({"source": "src"}, ValueError, "source='src': columns have names only in CSV and TSV files"),
    ],
)
def test_bad_arguments(tmp_path, options, error, message):
    with pytest.raises(error, match=re.escape(message)):
        quavel.read_edges(write(tmp_path, "g.txt", "1 2\n"), **options)


# ---------------------------------------------------------------- bad lines

BAD_LINES = [
    pytest.param(
        "g.txt", "1 2\n2 3\n4\n3 1\n", 3, "expected 2 fields, as line 1 has, got 1: '4'", id="snap-too-few"
    ),
    pytest.param("g.txt", "1 2 1.5\n2 3 x\n", 2, "weight 'x' is not a number: '2 3 x'", id="snap-weight"),
    pytest.param("g.txt", "1 2\n3 #4\n", 2, "expected 2 fields, as line 1 has, got 1: '3 #4'", id="comment"),
    pytest.param(
        "g.txt", "1 2 1 1\n", 1, "expected 2 or 3 fields (source target [weight]), got 4", id="snap-too-many"
    ),
    pytest.param("g.csv", "a,b,w\n1,2,3\n\n1,x,y\n", 4, "weight 'y' is not a number", id="csv-weight"),
    pytest.param(
        "g.csv",
        "a,b\n1,2\n1\n",
        3,
        "expected 2 fields, as the header (line 1) has, got 1: '1'",
        id="csv-too-few",
    ),
    pytest.param("g.csv", 'a,b\n"1,2\n', 2, "a quote is not closed", id="csv-quote"),
    pytest.param(
        "g.el", "a b {'weight': 2}\nb c {'weight': heavy}\n", 2, "no number for 'weight'", id="dict-weight"
    ),
    pytest.param(
        "m.mtx",
        "%%MatrixMarket matrix coordinate real general\n3 3 2\n1 2 1\n1 4 1\n",
        4,
        "column 4 is outside 1 .. 3, the size line's",
        id="mtx-index",
    ),
    pytest.param(
        "m.mtx",
        "%%MatrixMarket matrix coordinate real general\n3 3 2\n1 2\n2 3 1\n",
        3,
        "expected 3 fields",
        id="mtx-fields",
    ),
]


@pytest.mark.parametrize(("name", "text", "line", "message"), BAD_LINES)
def test_bad_line_names_file_and_line(tmp_path, name, text, line, message):
    path = write(tmp_path, name, text)
    with pytest.raises(ValueError, match=re.escape(f"{path}, line {line}: {message}")):
        quavel.read_edges(path)


@pytest.mark.parametrize(("name", "text", "line", "message"), BAD_LINES)
def test_on_error_warn_skips_bad_lines_with_one_warning(tmp_path, name, text, line, message):
    path = write(tmp_path, name, text)
    kept = [k for k in range(len(text.splitlines())) if k + 1 != line]
    with pytest.warns(RuntimeWarning) as caught:
        g = quavel.read_edges(path, on_error="warn")
    assert len(caught) == 1
    assert re.escape(f"skipped 1 bad line; the first: {path}, line {line}: {message}") in re.escape(
        str(caught[0].message)
    )
    if name.endswith(".mtx"):
        return  # the skipped entry still counts against the size line
    good = write(tmp_path, name, "\n".join(text.splitlines()[k] for k in kept) + "\n")
    expected = quavel.read_edges(good)
    np.testing.assert_array_equal(g.A, expected.A)
    assert g.labels.tolist() == expected.labels.tolist()


def test_warning_counts_every_bad_line(tmp_path):
    path = write(tmp_path, "g.txt", "1 2\nx\n2 3\ny\nz\n")
    with pytest.warns(RuntimeWarning, match=r"skipped 3 bad lines; the first: .*g\.txt, line 2: .*'x'"):
        assert quavel.read_edges(path, on_error="warn").N == 3


def test_long_bad_line_is_shown_escaped_and_cut(tmp_path):
    path = write(tmp_path, "g.txt", "1 2\n" + "\x1b[31m" + "z" * 500 + "\n")
    with pytest.raises(ValueError) as raised:
        quavel.read_edges(path)
    shown = str(raised.value).split(": ", 2)[2]
    assert shown.startswith("'\\x1b[31mzzz") and shown.endswith("...'")
    assert len(shown) < 100


FATAL = [
    pytest.param("m.mtx", "1 2 3\n", "m.mtx, line 1: expected the banner %%MatrixMarket", id="mtx-no-banner"),
    pytest.param(
        "m.mtx",
        "%%MatrixMarket matrix array real general\n2 2\n",
        "line 1: 'array' is not the coordinate",
        id="mtx-array",
    ),
    pytest.param(
        "m.mtx",
        "%%MatrixMarket matrix coordinate complex general\n",
        "line 1: 'complex' entries are no weights",
        id="mtx-complex",
    ),
    pytest.param(
        "m.mtx",
        "%%MatrixMarket matrix coordinate real hermitian\n",
        "line 1: symmetry 'hermitian' is not",
        id="mtx-hermitian",
    ),
    pytest.param(
        "m.mtx",
        "%%MatrixMarket matrix coordinate real general\n% c\n3 4 1\n1 2 1\n",
        "line 3: the matrix is 3 x 4, not square",
        id="mtx-not-square",
    ),
    pytest.param(
        "m.mtx",
        "%%MatrixMarket matrix coordinate real general\n3 3\n",
        "line 2: expected the size line",
        id="mtx-size-line",
    ),
    pytest.param(
        "m.mtx",
        "%%MatrixMarket matrix coordinate real general\n3 3 3\n1 2 1\n2 3 1\n",
        "line 2: the size line declares 3 entries, but 2 follow",
        id="mtx-fewer",
    ),
    pytest.param(
        "m.mtx",
        "%%MatrixMarket matrix coordinate real general\n3 3 1\n1 2 1\n2 3 1\n",
        "line 2: the size line declares 1 entries, but 2 follow",
        id="mtx-more",
    ),
]


@pytest.mark.parametrize("on_error", ["raise", "warn"])
@pytest.mark.parametrize(("name", "text", "message"), FATAL)
def test_bad_header_or_size_raises_whatever_on_error(tmp_path, name, text, message, on_error):
    with pytest.raises(ValueError, match=re.escape(message)):
        quavel.read_edges(write(tmp_path, name, text), on_error=on_error)


@pytest.mark.parametrize(
    ("text", "options", "message"),
    [
        ("a,b\n1,2\n", {"source": "from"}, "line 1: no column 'from' for source in the header 'a', 'b'"),
        ("a,b\n1,2\n", {"weight": 2}, "line 1: weight=2, but the header has 2 columns"),
        ("a\n1\n", {}, "line 1: the header has 1 column; a table of links needs two"),
    ],
)
def test_bad_columns(tmp_path, text, options, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        quavel.read_edges(write(tmp_path, "t.csv", text), **options)


@pytest.mark.parametrize("compression", [".gz", ".bz2", ".xz"])
def test_truncated_compressed_file(tmp_path, compression):
    text = "".join(f"{k} {k + 1}\n" for k in range(20000))
    packed = COMPRESSIONS[compression](text.encode())
    path = tmp_path / ("cut.txt" + compression)
    path.write_bytes(packed[: len(packed) * 2 // 3])
    with pytest.raises(
        ValueError, match=rf"cut\.txt\{compression}, line \d+: the \w+ data ends before its end marker"
    ):
        quavel.read_edges(path)


def test_corrupt_gzip_data(tmp_path):
    packed = bytearray(gzip.compress(b"1 2\n" * 1000))
    packed[20:40] = b"\xff" * 20
    path = write(tmp_path, "bad.txt.gz", bytes(packed))
    with pytest.raises(ValueError, match=r"bad\.txt\.gz: not valid gzip data"):
        quavel.read_edges(path)


# ---------------------------------------------------------------- many chunks, any number of threads


@pytest.fixture(scope="module")
def big_file(tmp_path_factory):
    """About 9 MB: three chunks of the reader."""
    rng = np.random.default_rng(11)
    m = 600_000
    ids = np.sort(rng.choice(10**6, 50_000, replace=False))
    s, t = ids[rng.integers(0, ids.size, m)], ids[rng.integers(0, ids.size, m)]
    w = rng.integers(1, 100, m)
    lines = [f"{a}\t{b}\t{c}" for a, b, c in zip(s.tolist(), t.tolist(), w.tolist(), strict=True)]
    path = tmp_path_factory.mktemp("big") / "big.txt"
    path.write_text("\n".join(lines) + "\n")
    return path, s, t, w, lines


def on_cpus(count, call):
    cpus = os.sched_getaffinity(0)
    os.sched_setaffinity(0, sorted(cpus)[:count])
    try:
        return call()
    finally:
        os.sched_setaffinity(0, cpus)


def test_large_file_same_for_any_thread_count(big_file):
    path, s, t, w, _ = big_file
    one = on_cpus(1, lambda: quavel.read_edges(path))
    many = quavel.read_edges(path)
    expected = quavel.from_edges(s, t, w, relabel=True)
    for g in (one, many):
        np.testing.assert_array_equal(g.labels, expected.labels)
        a, b = g.to_scipy(), expected.to_scipy()
        for attribute in ("indptr", "indices", "data"):
            np.testing.assert_array_equal(getattr(a, attribute), getattr(b, attribute))


@pytest.mark.parametrize("cpus", [1, 4])
def test_first_bad_line_of_a_late_chunk(tmp_path, big_file, cpus):
    _, _, _, _, lines = big_file
    bad = lines.copy()
    bad[550_000] = "1 2 oops"
    bad[580_000] = "only"
    bad[590_000] = "a b 5"  # a name after the bad lines: read again as names, still the same fault
    path = tmp_path / "bad.txt"
    path.write_text("\n".join(bad) + "\n")
    with pytest.raises(ValueError, match=r"bad\.txt, line 550001: weight 'oops' is not a number"):
        on_cpus(cpus, lambda: quavel.read_edges(path))
    with pytest.warns(RuntimeWarning, match=r"skipped 2 bad lines; the first: .*line 550001"):
        g = on_cpus(cpus, lambda: quavel.read_edges(path, on_error="warn"))
    assert g.labels.dtype == object


@pytest.mark.slow
def test_ctrl_c_stops_a_long_read(tmp_path, big_file):
    path, *_ = big_file
    names = tmp_path / "names.txt"
    names.write_text(path.read_text().replace("\t", "\tn", 1) * 6)  # names, hashed on one thread
    start = time.perf_counter()
    quavel.read_edges(names)
    took = time.perf_counter() - start
    previous = signal.signal(signal.SIGALRM, signal.default_int_handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, took / 4)
        with pytest.raises(KeyboardInterrupt):
            quavel.read_edges(names)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert quavel.read_edges(names).N > 0


def test_progress_reports_the_chunks_read(tmp_path):
    path = tmp_path / "links.txt"
    path.write_text("".join(f"{k} {k * 7 % 1000}\n" for k in range(200_000)))
    seen = []
    g = quavel.read_edges(path, progress=lambda **report: seen.append(report))
    plain = quavel.read_edges(path)
    assert (g.to_scipy() != plain.to_scipy()).nnz == 0
    np.testing.assert_array_equal(g.labels, plain.labels)
    assert seen, "no report"
    assert all(r["stage"] == "read_edges: reading the links" for r in seen)
    assert seen[-1]["step"] == seen[-1]["total"] >= 1
    assert all(np.isnan(r["change"]) for r in seen)
    with pytest.raises(TypeError, match="^progress must be None, True, False or a callable, got int$"):
        quavel.read_edges(path, progress=3)

"""Reading graphs from edge-list text files: Graph(name) and from_edgelist(name)."""

import gzip
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import textwrap
import time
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
    pytest.param(b"\r\n2\n0 1 1\n", dense(0), NO_HEADER + EMPTY_READ, id="crlf-only-line-before-header"),
    pytest.param(
        b"2\n\r\n0 1 1\n", dense(2, {(0, 1): 1.0}), skipped("\\x0d"), id="crlf-only-line-after-header"
    ),
    pytest.param(b"2\r\n0 1 2.0\r\n1 0 3\r\n", dense(2, {(0, 1): 2.0, (1, 0): 3.0}), "", id="crlf"),
    # A carriage return that no newline follows ends a line too, and is not part of it.
    pytest.param(
        b"% three nodes\r3\r1 0 2.0\r2 0 2.0\r2 1 1\r",
        dense(3, {(1, 0): 2.0, (2, 0): 2.0, (2, 1): 1.0}),
        "",
        id="cr-line-endings",
    ),
    pytest.param(b"2\r0 1\r1 0 3", dense(2, {(1, 0): 3.0}), skipped("0 1"), id="cr-malformed-line-alone"),
    pytest.param(b"\r\r2\r\r0 1 1\r\r", dense(2, {(0, 1): 1.0}), "", id="cr-empty-lines-skipped"),
    pytest.param(
        b"2\r0 1 1\r\n1 0 2\n1 1 3\r\r\n",
        dense(2, {(0, 1): 1.0, (1, 0): 2.0, (1, 1): 3.0}),
        skipped("\\x0d"),
        id="cr-crlf-lf-mixed",
    ),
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


# The reader takes the file 1 MiB at a time.
BLOCK = 1 << 20


@pytest.mark.parametrize(
    ("before", "after", "err"),
    [
        # Read as one line, "0 1\r1 0 3" would be the link (0, 1).
        pytest.param(b"0 1", b"1 0 3\n", skipped("0 1"), id="lone-cr"),
        pytest.param(b"", b"\n1 0 3\n", skipped("\\x0d"), id="crlf"),
    ],
)
def test_carriage_return_ending_a_block(tmp_path, capfd, before, after, err):
    """A carriage return as the last byte of a block ends its line unless the next block
    starts with a newline."""
    head = b"2\n%"
    data = head + b"x" * (BLOCK - len(head) - len(before) - 2) + b"\n" + before + b"\r" + after
    assert data.index(b"\r") == BLOCK - 1
    path = write(tmp_path, data)
    capfd.readouterr()
    g = quavel.from_edgelist(str(path))
    assert capfd.readouterr().err == err
    assert_consistent(g, dense(2, {(1, 0): 3.0}))


# Each row: a file name, as bytes, and how the open-failure line shows it.
NAMES = [
    pytest.param(
        b"absent-\x1b]0;title\x07\x1b[2J.edges", b"absent-\\x1b]0;title\\x07\\x1b[2J.edges", id="esc-bel"
    ),
    pytest.param(
        b"absent-\x9b31m-\xc2\x9b31m.edges", b"absent-\\x9b31m-\\xc2\\x9b31m.edges", id="c1-raw-and-utf8"
    ),
    pytest.param(b"absent-\x7f-\x01.edges", b"absent-\\x7f-\\x01.edges", id="del-c0"),
    # U+00E4, U+20AC, U+0100 and U+26D4 hold bytes 0x80-0x9f inside their encodings.
    pytest.param(
        "absent-\u00e4\u20ac\u0100\u26d4\t.edges".encode(),
        "absent-\u00e4\u20ac\u0100\u26d4\t.edges".encode(),
        id="utf8-and-tab-kept",
    ),
    pytest.param(b"absent-\xff\xa0.edges", b"absent-\xff\xa0.edges", id="other-bytes-kept"),
]


@pytest.mark.parametrize(("name", "shown"), NAMES)
def test_missing_file_name_is_escaped(tmp_path, capfdbinary, name, shown):
    capfdbinary.readouterr()
    g = quavel.from_edgelist(bytes(tmp_path) + b"/" + name)
    expected = COULD_NOT_OPEN.encode() + bytes(tmp_path) + b"/" + shown + b"\n" + EMPTY_READ.encode()
    assert capfdbinary.readouterr().err == expected
    assert g.N == 0


def test_missing_file_name_given_as_str_is_escaped_as_utf8(tmp_path, capfd):
    path = f"{tmp_path}/absent-\x9b\x1b.edges"
    capfd.readouterr()
    quavel.Graph(path)
    assert capfd.readouterr().err == f"{COULD_NOT_OPEN}{tmp_path}/absent-\\xc2\\x9b\\x1b.edges\n" + EMPTY_READ


@pytest.mark.parametrize("length", [4096, 4097, 100_000])
def test_overlong_missing_file_name_is_cut(tmp_path, capfdbinary, length):
    """Names are shown up to 4096 bytes, the longest path the system opens."""
    folder = bytes(tmp_path) + b"/"
    name = folder + b"n" * (length - len(folder))
    capfdbinary.readouterr()
    quavel.from_edgelist(name)
    shown = name if length <= 4096 else name[:4096] + b"... (%d bytes)" % length
    assert capfdbinary.readouterr().err == COULD_NOT_OPEN.encode() + shown + b"\n" + EMPTY_READ.encode()


@pytest.mark.parametrize(
    ("line", "shown"),
    [
        pytest.param(b"0 1 \x9b31m", b"0 1 \\x9b31m", id="c1-raw"),
        pytest.param(
            b"0 1 \xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0",
            b"0 1 \\xc2\\x80\\xc2\\x9b\\xc2\\x9f\xc2\xa0",
            id="c1-utf8",
        ),
        pytest.param(
            b"0 1 \xe2\x82\xac\xc4\x80\xe2\x9b\x94", b"0 1 \xe2\x82\xac\xc4\x80\xe2\x9b\x94", id="utf8-kept"
        ),
        # An overlong form of U+009B is no character: each byte alone.
        pytest.param(b"0 1 \xe0\x82\x9b", b"0 1 \xe0\\x82\\x9b", id="overlong"),
        # The cut leaves the first byte of U+009B, which alone is no control.
        pytest.param(b"x" * 199 + b"\xc2\x9b", b"x" * 199 + b"\xc2... (201 bytes)", id="cut-inside-c1"),
    ],
)
def test_malformed_line_c1_controls_are_escaped(tmp_path, capfdbinary, line, shown):
    path = write(tmp_path, b"2\n" + line + b"\n0 1 1\n")
    capfdbinary.readouterr()
    g = quavel.from_edgelist(str(path))
    assert capfdbinary.readouterr().err == b"Warning: Skipping malformed line: " + shown + b"\n"
    assert_consistent(g, dense(2, {(0, 1): 1.0}))


# ---------------------------------------------------------------- a FIFO written by the reader's own process

# The checks come after a fixed amount of work, which the sanitizer build does several times slower.
INTERRUPT_LIMIT = 3.0 if "QUAVEL_UBSAN_RUNTIME" in os.environ else 1.0


def child(code, cwd):
    """A fresh interpreter running code in cwd, with the module the tests import."""
    path = [str(Path(quavel.__file__).resolve().parent), os.environ.get("PYTHONPATH", "")]
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(path)}
    command = [sys.executable, "-c", textwrap.dedent(code)]
    return subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE, text=True)


def line_within(process, seconds):
    """The child's next line, or None when none came in time."""
    if not select.select([process.stdout], [], [], seconds)[0]:
        return None
    return process.stdout.readline().split()


@pytest.mark.slow
@pytest.mark.parametrize("build", ["quavel.from_edgelist", "quavel.Graph"])
def test_fifo_written_by_a_thread_of_the_same_process(tmp_path, build):
    """The reader waits for the writer in open and then in read without holding the GIL,
    which the writer thread needs between its writes."""
    code = f"""
        import os, threading, time
        import quavel

        os.mkfifo("links")

        def writer():
            time.sleep(0.3)  # the reader waits in open by now
            with open("links", "wb") as f:
                for piece in (b"3\\n1 0 2", b".0\\n2 0 2.0\\n2 1", b" 1\\n"):
                    f.write(piece)
                    f.flush()
                    time.sleep(0.1)

        threading.Thread(target=writer).start()
        print({build}("links").A.tolist(), flush=True)
    """
    with child(code, tmp_path) as reader:
        try:
            out = line_within(reader, 30)
        finally:
            reader.kill()
    assert out is not None, "the reader and its writer thread are stuck"
    assert " ".join(out) == "[[0.0, 0.0, 0.0], [2.0, 0.0, 0.0], [2.0, 1.0, 0.0]]"


@pytest.mark.slow
def test_wait_for_fifo_writer_lets_threads_run_and_stops_on_ctrl_c(tmp_path):
    """Another thread runs, and holds the GIL all it can, while the reader waits in open;
    SIGINT still stops the wait within a second."""
    code = """
        import os, signal, threading, time
        import quavel

        # A shell's background job starts with SIGINT ignored, and Python keeps it so.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        os.mkfifo("links")
        entered = threading.Event()
        done = threading.Event()

        def spin():
            entered.wait()
            time.sleep(0.5)
            print("waiting", flush=True)
            while not done.is_set():
                pass

        threading.Thread(target=spin, daemon=True).start()
        try:
            entered.set()
            quavel.from_edgelist("links")
        except KeyboardInterrupt:
            print("interrupted", time.time(), flush=True)
        done.set()
    """
    with child(code, tmp_path) as reader:
        try:
            waiting = line_within(reader, 30)
            assert waiting == ["waiting"], "no other thread ran while the reader waited for the FIFO's writer"
            sent = time.time()
            reader.send_signal(signal.SIGINT)
            outcome = line_within(reader, 30)
        finally:
            reader.kill()
    assert outcome is not None and outcome[0] == "interrupted", f"the child said {outcome} after SIGINT"
    assert float(outcome[1]) - sent < INTERRUPT_LIMIT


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

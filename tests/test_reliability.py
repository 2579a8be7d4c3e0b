"""What a hostile or careless caller gets: an exception or a right answer, never a crash,
a hang, silent truncation or silently lost data.

Rows that could crash or hang the interpreter run in a fresh one; the rest run here.
"""

import decimal
import errno
import fractions
import os
import re
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest
import scipy.sparse as sp
from conftest import csc

import quavel

# A graph this size has no dense form on any machine (72 TB), and costs nothing sparse.
HUGE = 3 * 10**6


def run_child(code, cwd, timeout=60, env=None):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=timeout,
        env=env or os.environ.copy(),
    )


# ---------------------------------------------------------------- rows that ran into native faults

PRELUDE = textwrap.dedent(
    """
    import pickle
    import numpy as np
    import scipy.sparse as sp
    import quavel

    def eye4():
        return sp.csc_matrix(np.eye(4))

    def arrays(data, indices, indptr, shape=(2, 2)):
        # SciPy checks only the lengths here, not the index values.
        return sp.csc_matrix((data, indices, indptr), shape=shape)

    def strided(values, dtype=float):
        # Every other element of a twice-as-long array: a view with a step of 2.
        pad = np.empty(2 * len(values), dtype=dtype)
        pad[::2] = values
        pad[1::2] = -5
        return pad[::2]

    def reversed_view(values, dtype=float):
        return np.array(values[::-1], dtype=dtype)[::-1]

    def read_only(a):
        a = np.array(a)
        a.flags.writeable = False
        return a

    def unbuilt(cls=quavel.Graph):
        return cls.__new__(cls)

    def three():
        return quavel.Graph(sp.csc_matrix(np.array([[0.0, 0, 0], [2, 0, 0], [2, 1, 0]])))
    """
)

RUNNER = textwrap.dedent(
    """
    try:
        exec(SETUP)
        result = eval(EXPR)
    except Exception as e:
        print(f"{type(e).__name__}: {e}")
    else:
        print("->", result.tolist() if isinstance(result, np.ndarray) else result)
    """
)

UNBUILT = "TypeError: quavel.Graph object is not initialised: it was made without calling __init__"
UNBUILT_REDUCED = UNBUILT.replace("Graph", "ReducedGoogleMatrix")


def row(id, expr, outcome, setup=""):
    return pytest.param(setup, expr, outcome, id=id)


CHILD_ROWS = [
    # ---- objects made by __new__ alone, or built twice
    row("unbuilt-rank", "unbuilt().rank()", UNBUILT),
    row("unbuilt-N", "unbuilt().N", UNBUILT),
    row("unbuilt-alpha-set", "setattr(unbuilt(), 'alpha', 0.5)", UNBUILT),
    row("unbuilt-PageRank", "unbuilt().PageRank", UNBUILT),
    row("unbuilt-A", "unbuilt().A", UNBUILT),
    row("unbuilt-reduced", "unbuilt().reduced_google_matrix([0])", UNBUILT),
    row("unbuilt-pickle", "pickle.dumps(unbuilt(), 0)", UNBUILT),
    row("unbuilt-reduced-matrix", "unbuilt(quavel.ReducedGoogleMatrix).G_R", UNBUILT_REDUCED),
    row("unbuilt-then-built", "(g.__init__(eye4()), g.N)[1]", "-> 4", setup="g = unbuilt()"),
    row(
        "second-init",
        "g.__init__(eye4())",
        "TypeError: __init__() called on a Graph that is already built",
        setup="g = three()",
    ),
    row(
        "second-init-leaves-graph",
        "g.N",
        "-> 3",
        setup="g = three()\ntry: g.__init__(eye4())\nexcept TypeError: pass",
    ),
    row(
        "second-setstate",
        "g.__setstate__(quavel.Graph(eye4()).__getstate__())",
        "TypeError: __setstate__() called on a Graph that is already built",
        setup="g = three()",
    ),
    row(
        "second-setstate-reduced",
        "r.__setstate__(r.__getstate__())",
        "TypeError: __setstate__() called on a ReducedGoogleMatrix that is already built",
        setup="r = three().reduced_google_matrix([0])",
    ),
    row("init-with-unrelated-self", "quavel.Graph.__init__(object())", "TypeError: ..."),
    # ---- CSC arrays that are not plain contiguous int32/float64
    row(
        "csc-strided-data",
        "np.diag(quavel.Graph(m).A)",
        "-> [1.0, 2.0, 3.0, 4.0]",
        setup="m = eye4(); m.data = strided([1.0, 2, 3, 4])",
    ),
    row(
        "csc-reversed-views",
        "quavel.Graph(m).A",
        "-> [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [2.0, 3.0, 0.0]]",
        setup="m = arrays(reversed_view([1.0, 2, 3]), reversed_view([1, 2, 2], np.int32),"
        " reversed_view([0, 2, 3, 3], np.int32), (3, 3))",
    ),
    row(
        "csc-strided-int64-indices",
        "quavel.Graph(m).A",
        "-> [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [2.0, 3.0, 0.0]]",
        setup="m = arrays(np.array([1.0, 2, 3]), strided([1, 2, 2], np.int64),"
        " strided([0, 2, 3, 3], np.int64), (3, 3))",
    ),
    row(
        "csc-read-only-arrays",
        "quavel.Graph(m).A",
        "ValueError: array is not writeable",
        setup="m = arrays(read_only([4.0]), read_only(np.array([0], np.int32)),"
        " read_only(np.array([0, 0, 1], np.int32)))",
    ),
    row(
        "csc-read-only-arrays-converted-first",
        "quavel.Graph(m).A",
        "-> [[0.0, 4.0], [0.0, 0.0]]",
        setup="m = arrays(read_only(np.array([4.0], np.float32)), read_only(np.array([0], np.int64)),"
        " read_only(np.array([0, 0, 1], np.int64)))",
    ),
    row(
        "csc-int64-row-beyond-int32",
        "quavel.Graph(arrays([1.0], np.array([2**32 + 1]), np.array([0, 1, 1])))",
        "ValueError: malformed csc_matrix: row index 4294967297 outside 0 ... 1",
    ),
    row(
        "csc-uint64-row-wrapping-negative",
        "quavel.Graph(arrays([1.0], np.array([2**64 - 1], np.uint64), np.array([0, 1, 1], np.uint64)))",
        "ValueError: malformed csc_matrix: row index -1 outside 0 ... 1",
    ),
    row(
        "csc-int64-indptr-beyond-int32",
        "quavel.Graph(m)",
        "ValueError: malformed csc_matrix: indptr must not decrease",
        setup="m = arrays([1.0], np.array([0]), np.array([0, 1, 1])); m.indptr = np.array([0, 2**32 + 1, 1])",
    ),
    row(
        "csc-float-indices",
        "quavel.Graph(m)",
        "ValueError: malformed csc_matrix: indices must hold integers",
        setup="m = arrays([1.0], np.array([0]), np.array([0, 1, 1])); m.indices = np.array([0.5])",
    ),
    # ---- cheap checks come before expensive passes
    row(
        "from-numpy-shape-before-counting",
        "quavel.from_numpy(np.broadcast_to(1.0, (10**9, 3)))",
        "ValueError: adjacency matrix must be square, got 1000000000 x 3",
    ),
]


@pytest.mark.slow
@pytest.mark.parametrize(("setup", "expr", "outcome"), CHILD_ROWS)
def test_child_row(setup, expr, outcome, tmp_path):
    code = PRELUDE + f"SETUP = {setup!r}\nEXPR = {expr!r}\n" + RUNNER
    done = run_child(code, tmp_path)
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stderr[-3000:]}"
    got = done.stdout.splitlines()[-1]
    if outcome.endswith("..."):
        assert got.startswith(outcome[:-3]), got
    else:
        assert got == outcome


# ---------------------------------------------------------------- inputs changed while they are read

# A Python signal handler runs inside the interruption checks, and here it writes a node number
# far beyond the graph into an entry that the call reads before its first check. Whenever the
# change lands, the call builds the graph of the values it checked, or names the changed entry.
CHANGED_UNDER_THE_READER = """
    import signal
    import numpy as np
    import scipy.sparse as sp
    import quavel

    n, links = 200_000, 4_000_000
    rng = np.random.default_rng(0)
    source = rng.integers(0, n, links).astype({dtype!r})
    target = rng.integers(0, n, links).astype({dtype!r})
    m = sp.csc_matrix((np.ones(links), (target, source)), shape=(n, n))
    m.indices, m.indptr = m.indices.astype({dtype!r}), m.indptr.astype({dtype!r})
    want = {build}.to_scipy()
    changes = 0

    def change(signum, frame):
        global changes
        changes += 1
        {change}

    signal.signal(signal.SIGALRM, change)
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.0005)
    try:
        got = {build}
    except ValueError as e:
        print("ValueError:", e)
    else:
        print("same" if (got.to_scipy() != want).nnz == 0 else "different", changes > 0)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
"""


@pytest.mark.slow
@pytest.mark.parametrize("dtype", ["int32", "int64"])
@pytest.mark.parametrize(
    ("build", "change", "early"),
    [
        (
            "quavel.from_edges(source, target, num_nodes=n)",
            "source[0] = 10**9",
            "source[0] = 1000000000 is not a node of a graph with 200000 nodes",
        ),
        (
            "quavel.Graph(m)",
            "m.indices[0] = 10**9",
            "malformed csc_matrix: row index 1000000000 outside 0 ... 199999",
        ),
        ("quavel.Graph(m)", "m.indptr[1] = 2**30", "malformed csc_matrix: indptr must not decrease"),
    ],
    ids=["from_edges-source", "csc-indices", "csc-indptr"],
)
def test_index_arrays_changed_while_read(build, change, early, dtype, tmp_path):
    code = CHANGED_UNDER_THE_READER.format(build=build, change=change, dtype=dtype)
    done = run_child(code, tmp_path)
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stderr[-3000:]}"
    got = done.stdout.splitlines()[-1]
    # The change comes before the entry is read only if the child stalled before the call.
    assert got in ("same True", f"ValueError: {early}")


# ---------------------------------------------------------------- integer and float arguments


class Index:
    """An object with __index__ only, as NumPy integer scalars are."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"Index({self.value})"


class Raising:
    """Numeric protocols that raise: Ctrl-C or memory exhaustion while converting."""

    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error

    def __float__(self):
        raise self.error


FRACTIONAL = [
    np.float32(1.0),
    np.float32(1.9),
    np.float64(1.0),
    1.0,
    decimal.Decimal(1),
    fractions.Fraction(3, 2),
    np.array([1.0]),
]


@pytest.fixture
def three_node_graph():
    return quavel.Graph(csc(3, {(1, 0): 2.0, (2, 0): 2.0, (2, 1): 1.0}))


@pytest.mark.parametrize("value", FRACTIONAL, ids=repr)
@pytest.mark.parametrize(
    "call",
    [
        lambda g, v: g.linear_perturbation("Page", v, 0),
        lambda g, v: g.linear_perturbation("Chei", 0, v),
        lambda g, v: g.rank(max_iter=v),
        lambda g, v: g.compute_PCB(1e-10, v),
        lambda g, v: g.reduced_google_matrix([0, v]),
        lambda g, v: g.reduced_google_matrix(np.array([v])),
    ],
    ids=["row", "col", "max_iter", "max_iter-positional", "indices-entry", "indices-array"],
)
def test_integer_arguments_refuse_non_integers(three_node_graph, call, value):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(three_node_graph, value)
    assert three_node_graph.PageRank.size == 0


@pytest.mark.parametrize("value", [np.int64(1), np.uint8(1), Index(1), True], ids=repr)
def test_integer_arguments_take_objects_with_index(three_node_graph, value):
    expected = three_node_graph.linear_perturbation("Page", 1, 1)
    np.testing.assert_array_equal(three_node_graph.linear_perturbation("Page", value, value), expected)
    three_node_graph.rank(tolerance=0, max_iter=value)
    assert three_node_graph.iterations["Page"] == 1
    assert three_node_graph.reduced_google_matrix([value]).G_R.shape == (1, 1)


@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError])
@pytest.mark.parametrize(
    "call",
    [
        lambda g, v: g.linear_perturbation("Page", v, 0),
        lambda g, v: g.rank(max_iter=v),
        lambda g, v: g.reduced_google_matrix([v]),
        lambda g, v: g.rank(tolerance=v),
        lambda g, v: setattr(g, "alpha", v),
        lambda g, v: quavel.from_edges([0], [0], num_nodes=v),
    ],
    ids=[
        "row-index",
        "max_iter-index",
        "indices-entry-index",
        "tolerance-float",
        "alpha-float",
        "num_nodes-index",
    ],
)
def test_errors_inside_conversion_propagate(three_node_graph, call, error):
    with pytest.raises(error):
        call(three_node_graph, Raising(error()))
    assert three_node_graph.alpha == 0.85
    assert three_node_graph.PageRank.size == 0


@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError])
def test_errors_inside_a_networkx_weight_propagate(error):
    nx = pytest.importorskip("networkx")
    G = nx.DiGraph()
    G.add_edge(0, 1, weight=Raising(error()))
    with pytest.raises(error):
        quavel.from_networkx(G)


@pytest.mark.parametrize(
    ("error", "raised"),
    [
        (KeyboardInterrupt, KeyboardInterrupt),
        (MemoryError, MemoryError),
        (TypeError, TypeError),
        (ValueError, TypeError),
    ],
)
def test_sparse_conversion_runs_once_and_keeps_fatal_errors(error, raised):
    calls = []

    class Stubborn(sp.csr_matrix):
        def asformat(self, *args, **kwargs):
            calls.append(1)
            raise error("conversion refused")

    with pytest.raises(raised):
        quavel.Graph(Stubborn(np.eye(2)))
    assert len(calls) == 1


@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError])
def test_dense_conversion_keeps_fatal_errors(error):
    class Stubborn:
        def __array__(self, *args, **kwargs):
            raise error()

    with pytest.raises(error):
        quavel.from_numpy(Stubborn())


@pytest.mark.parametrize(
    ("error", "raised"),
    [(KeyboardInterrupt, KeyboardInterrupt), (MemoryError, MemoryError), (ValueError, TypeError)],
)
@pytest.mark.parametrize("keyword", ["personalization", "start"])
def test_vector_conversion_keeps_fatal_errors(three_node_graph, keyword, error, raised):
    class Stubborn:
        def __array__(self, *args, **kwargs):
            raise error()

    with pytest.raises(raised):
        three_node_graph.rank(**{keyword: Stubborn()})
    assert three_node_graph.PageRank.size == 0


# ---------------------------------------------------------------- column sums that overflow


README_LINKS = ([1, 2, 2, 0], [0, 0, 1, 2])  # 0->1, 0->2, 1->2, 2->0


def test_overflowing_column_sum_is_normalised_like_its_scaled_column():
    huge = quavel.Graph(sp.csc_matrix(([1e308, 1e308, 1.0, 1.0], README_LINKS), shape=(3, 3)))
    plain = quavel.Graph(sp.csc_matrix(([1.0, 1.0, 1.0, 1.0], README_LINKS), shape=(3, 3)))
    assert huge.is_dangling == [False, False, False]
    np.testing.assert_array_equal(huge.semiS, plain.semiS)
    np.testing.assert_array_equal(huge.stoch_matrix(), plain.stoch_matrix())
    huge.compute_PCB()
    plain.compute_PCB()
    np.testing.assert_array_equal(huge.PageRank, plain.PageRank)
    np.testing.assert_allclose(huge.PageRank, [0.3878, 0.2148, 0.3974], atol=5e-5)
    # Row sums overflow the same way for CheiRank: node 2 receives two huge links.
    rows = quavel.Graph(sp.csc_matrix(([1.0, 1e308, 1e308, 1.0], README_LINKS), shape=(3, 3)))
    np.testing.assert_array_equal(rows.semiS_T[:, 2], [0.5, 0.5, 0.0])
    np.testing.assert_allclose(rows.semiS_T.sum(axis=0), [1.0, 1.0, 1.0])


def test_only_overflowing_columns_change():
    # Column 0 overflows, column 1 holds an infinity (its sum is infinite, not overflowed),
    # column 2 cancels to zero after scaling, column 3 is ordinary.
    a = np.zeros((4, 4))
    a[:, 0] = [3e307, 9e307, 9e307, 0.0]
    a[:2, 1] = [np.inf, 1.0]
    a[:, 2] = [1e308, 1e308, -1e308, -1e308]
    a[1:, 3] = [0.1, 0.2, 0.7]
    g = quavel.Graph(sp.csc_matrix(a))
    s = g.semiS
    np.testing.assert_allclose(s[:, 0], [1 / 7, 3 / 7, 3 / 7, 0.0], rtol=1e-15)
    with np.errstate(invalid="ignore"):
        np.testing.assert_array_equal(s[:, 1], a[:, 1] / np.inf)
    np.testing.assert_array_equal(s[:, 2], 0.0)
    np.testing.assert_array_equal(s[:, 3], a[:, 3] / a[:, 3].sum())
    assert g.is_dangling == [False, False, True, False]


# ---------------------------------------------------------------- cheap checks and memory


def test_empty_reduction_forms_no_dense_matrix():
    g = quavel.Graph(sp.csc_matrix((HUGE, HUGE)))
    r = g.reduced_google_matrix([])
    assert [m.shape for m in (r.G_R, r.G_rr, r.G_pr, r.G_qr)] == [(0, 0)] * 4


@pytest.mark.parametrize(
    ("name", "call", "matrices"),
    [
        ("A", lambda g: g.A, 1),
        ("semiS", lambda g: g.semiS, 1),
        ("semiS_T", lambda g: g.semiS_T, 1),
        ("stoch_matrix", lambda g: g.stoch_matrix(), 1),
        ("google_matrix", lambda g: g.google_matrix(), 1),
        ("stoch_eigenvalues", lambda g: g.stoch_eigenvalues(), 4),
        ("google_eigenvalues", lambda g: g.google_eigenvalues(), 4),
        ("stoch_eigenvectors", lambda g: g.stoch_eigenvectors(), 8),
        ("google_eigenvectors", lambda g: g.google_eigenvectors(), 8),
        ("reduced_google_matrix", lambda g: g.reduced_google_matrix([0], method="dense"), 2),
    ],
    ids=lambda p: p if isinstance(p, str) else "",
)
def test_dense_results_beyond_physical_memory_raise_memory_error(name, call, matrices):
    g = quavel.Graph(sp.csc_matrix((HUGE, HUGE)))
    needed = HUGE * HUGE * 8 * matrices
    plural = "matrix" if matrices == 1 else "matrices"
    pattern = (
        rf"^{name} needs {needed} bytes for {matrices} dense {HUGE} x {HUGE} {plural}, "
        r"more than the \d+ bytes of physical memory$"
    )
    with pytest.raises(MemoryError, match=pattern):
        call(g)


@pytest.mark.slow
def test_orderings_that_cannot_be_listed_raise_memory_error(tmp_path):
    # CPython's _testcapi fails the k-th Python allocation from here on, for every k in turn:
    # the list, each place in it, the tuple of all_K. The orderings themselves allocate
    # natively, so they are computed every time and only their conversion fails.
    result = run_child(
        """
        import numpy as np
        import quavel
        try:
            import _testcapi
        except ImportError:
            raise SystemExit(77)

        n = 600
        g = quavel.from_edges(np.arange(n), (7 * np.arange(n) + 1) % n)
        g.compute_PCB()
        for name in ("K", "Ks", "Kb", "all_K", "K2"):
            call = getattr(g, name)
            expected = call()
            outcomes = set()
            for k in range(3 * n + 20):
                try:
                    _testcapi.set_nomemory(k, k + 1)
                    try:
                        got = call()
                    finally:
                        _testcapi.remove_mem_hooks()
                except MemoryError:
                    outcomes.add("MemoryError")
                else:
                    assert got == expected, (name, k)
                    outcomes.add("ok")
            print(name, *sorted(outcomes))
        """,
        tmp_path,
        # The module under test, even when it was found through a relative PYTHONPATH.
        env={**os.environ, "PYTHONPATH": os.path.dirname(quavel.__file__)},
    )
    if result.returncode == 77:
        pytest.skip("this interpreter has no _testcapi")
    assert result.returncode == 0, result.stderr
    names = ("K", "Ks", "Kb", "all_K", "K2")
    assert result.stdout.splitlines() == [f"{name} MemoryError ok" for name in names]


# ---------------------------------------------------------------- reading files


def write(tmp_path, data, name="g.edges"):
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


def test_nul_byte_in_path_is_refused(tmp_path):
    good = write(tmp_path, b"2\n0 1 1\n")
    for name in (good + "\x00.bak", (good + "\x00.bak").encode()):
        for build in (quavel.from_edgelist, quavel.Graph):
            with pytest.raises(ValueError, match="^embedded null byte$"):
                build(name)


class PathLike:
    """An os.PathLike giving a name, or raising the exception it was given."""

    def __init__(self, name):
        self.name = name

    def __fspath__(self):
        if isinstance(self.name, BaseException):
            raise self.name
        return self.name


def test_nul_byte_in_a_path_like_is_refused(tmp_path):
    good = write(tmp_path, b"2\n0 1 1\n")
    for build in (quavel.from_edgelist, quavel.Graph):
        with pytest.raises(ValueError, match="^embedded null byte$"):
            build(PathLike(good + "\x00.bak"))


@pytest.mark.parametrize(
    "error",
    [KeyboardInterrupt(), MemoryError(), OSError(errno.EACCES, "no access"), ValueError("no name yet")],
    ids=["KeyboardInterrupt", "MemoryError", "OSError", "ValueError"],
)
@pytest.mark.parametrize("build", [quavel.from_edgelist, quavel.Graph], ids=["from_edgelist", "Graph"])
def test_errors_of_fspath_are_passed_on(build, error):
    with pytest.raises(type(error)) as caught:
        build(PathLike(error))
    assert caught.value is error


def test_directory_cannot_be_opened(tmp_path, capfd):
    capfd.readouterr()
    g = quavel.from_edgelist(str(tmp_path))
    assert capfd.readouterr().err.splitlines()[0] == f"Error: Could not open file Ostrel{tmp_path}"
    assert g.N == 0


def test_read_error_raises_os_error_naming_the_file():
    # Reading this process's memory from offset 0 fails with EIO at the first read.
    with pytest.raises(OSError) as caught:
        quavel.from_edgelist("/proc/self/mem")
    assert caught.value.errno == errno.EIO
    assert caught.value.filename == "/proc/self/mem"
    assert "'/proc/self/mem'" in str(caught.value)


# Fails every read of a file named *.faulty once 1 MB of it has been read.
FAULTY_READ = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

ssize_t read(int fd, void *buf, size_t n) {
    static ssize_t (*real)(int, void *, size_t);
    static size_t served;
    char link[64], target[4096];
    if (!real) real = (ssize_t (*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t len = readlink(link, target, sizeof target - 1);
    if (len > 7 && memcmp(target + len - 7, ".faulty", 7) == 0) {
        if (served >= (1u << 20)) { errno = EIO; return -1; }
        ssize_t got = real(fd, buf, n);
        if (got > 0) served += (size_t)got;
        return got;
    }
    return real(fd, buf, n);
}
"""


@pytest.mark.slow
def test_read_error_part_way_through_is_not_the_end_of_the_file(tmp_path):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler for the fault-injecting read")
    source = tmp_path / "faulty.c"
    source.write_text(FAULTY_READ)
    library = tmp_path / "faulty.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(library), str(source), "-ldl"], check=True)
    lines = b"".join(b"%d %d 1\n" % (i % 1000, i // 1000 % 1000) for i in range(400_000))
    path = write(tmp_path, b"1000\n" + lines, "links.faulty")
    env = os.environ.copy()
    env["LD_PRELOAD"] = " ".join(filter(None, [env.get("LD_PRELOAD"), str(library)]))
    code = f"""
        import quavel
        try:
            g = quavel.from_edgelist({path!r})
        except OSError as e:
            print(type(e).__name__, e.errno, e.filename)
        else:
            print("read", g.A.sum() if g.N else 0)
    """
    done = run_child(code, tmp_path, env=env)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.split() == ["OSError", str(errno.EIO), path]


def warning(shown):
    return b"Warning: Skipping malformed line: " + shown + b"\n"


@pytest.mark.parametrize(
    ("line", "shown"),
    [
        (b"0 1 \x1b[31mred\x1b[0m", b"0 1 \\x1b[31mred\\x1b[0m"),
        (b"\x00\x01\x7f\t\x80\xff x", b"\\x00\\x01\\x7f\t\\x80\xff x"),
        (b"0 1\r", b"0 1\\x0d"),
        (b"x" * 200, b"x" * 200),
        (b"y" * 201, b"y" * 200 + b"... (201 bytes)"),
        (b"\x07" + b"z" * 5000, b"\\x07" + b"z" * 199 + b"... (5001 bytes)"),
    ],
    ids=["escape-sequence", "control-bytes", "carriage-return", "200-bytes", "201-bytes", "long"],
)
def test_malformed_lines_are_escaped_and_cut(tmp_path, capfdbinary, line, shown):
    path = write(tmp_path, b"2\n" + line + b"\n0 1 1\n")
    capfdbinary.readouterr()
    g = quavel.from_edgelist(path)
    assert capfdbinary.readouterr().err == warning(shown)
    assert g.A.sum() == 1.0


def test_warnings_stop_after_100_lines_with_a_count(tmp_path, capfdbinary):
    bad = b"".join(b"bad %d\n" % k for k in range(250))
    path = write(tmp_path, b"2\n" + bad + b"1 0 2\n")
    capfdbinary.readouterr()
    g = quavel.Graph(path)
    err = capfdbinary.readouterr().err
    assert (
        err
        == b"".join(warning(b"bad %d" % k) for k in range(100))
        + b"Warning: Skipped 150 more malformed lines\n"
    )
    assert g.A[1, 0] == 2.0


@pytest.mark.parametrize(
    ("text", "entries", "header_ok"),
    [
        (b"2\n0 1 5" + b" " * (1 << 20) + b"junk\n", {(0, 1): 5.0}, True),
        (b"2\n" + b" " * (1 << 20) + b"0 1 5\n", {}, True),
        (b"2\n0 1 " + b"1" * (1 << 20) + b"\n", {}, True),
        (b"2" + b" " * (1 << 20) + b"\n1 0 3\n", {(1, 0): 3.0}, True),
        (b" " * (1 << 20) + b"2\n1 0 3\n", {}, False),
    ],
    ids=[
        "numbers-then-long-tail",
        "numbers-after-the-cut",
        "value-across-the-cut",
        "long-header",
        "header-after-cut",
    ],
)
def test_lines_longer_than_the_kept_part(tmp_path, capfdbinary, text, entries, header_ok):
    path = write(tmp_path, text)
    capfdbinary.readouterr()
    g = quavel.from_edgelist(path)
    err = capfdbinary.readouterr().err
    if not header_ok:
        assert err.startswith(b"Error: Failed to read matrix dimensions.\n")
        assert g.N == 0
        return
    assert g.N == 2
    assert {(int(i), int(j)): g.A[i, j] for i, j in zip(*np.nonzero(g.A), strict=True)} == entries
    assert (err == b"") == bool(entries)


def test_a_file_without_newlines_is_read_in_bounded_memory(tmp_path):
    # 128 MB in one line: the reader keeps its first MB and counts the rest.
    path = tmp_path / "one-line.edges"
    with open(path, "wb") as f:
        f.write(b"2\n")
        block = b"9" * (1 << 20)
        for _ in range(128):
            f.write(block)
    code = f"""
        import resource, quavel
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        g = quavel.from_edgelist({str(path)!r})
        grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        print(g.N, grown // 1024)
    """
    done = run_child(code, tmp_path)
    assert done.returncode == 0, done.stderr[-3000:]
    n, grown_mb = map(int, done.stdout.split())
    assert n == 2
    assert grown_mb < 32, f"reading grew the resident set by {grown_mb} MB"
    assert done.stderr == "Warning: Skipping malformed line: " + "9" * 200 + f"... ({128 << 20} bytes)\n"


def test_warning_from_a_binary_file_is_bounded(tmp_path, capfdbinary):
    rng = np.random.default_rng(5)
    noise = rng.integers(0, 256, 1 << 20, dtype=np.uint8).tobytes()
    path = write(tmp_path, b"3\n" + noise)
    capfdbinary.readouterr()
    quavel.from_edgelist(path)
    err = capfdbinary.readouterr().err
    lines = err.split(b"\n")
    assert len(lines) <= 102
    assert max(len(line) for line in lines) <= len(b"Warning: Skipping malformed line: ") + 4 * 200 + 30
    assert not re.search(rb"[\x00-\x08\x0a-\x1f\x7f]", err.replace(b"\n", b""))

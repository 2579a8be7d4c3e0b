"""Inputs outside what the operations are defined for, and what each must give.

Every row runs in a fresh interpreter, so a crash fails its row instead of ending the
run. The child prints one outcome line: "-> " and a summary of the value, or the
exception's type and the first line of its message. An expected outcome ending in
"..." only has to start with the text before it.
"""

import os
import subprocess
import sys
import textwrap

import pytest

PRELUDE = textwrap.dedent(
    """
    import sys
    import numpy as np
    import scipy.sparse as sp
    import quavel

    def csc(n, entries):
        rows = [r for r, _ in entries]
        cols = [c for _, c in entries]
        return sp.csc_matrix((list(entries.values()), (rows, cols)), shape=(n, n), dtype=float)

    def raw_csc(data, indices, indptr, shape):
        # SciPy checks only the array lengths here, not the index values.
        return sp.csc_matrix((np.array(data, float), np.array(indices), np.array(indptr)), shape=shape)

    def edges(text):
        with open("input.edges", "wb") as f:
            f.write(text.encode())
        return "input.edges"

    def three():
        # 0 -> 1 and 0 -> 2 of weight 2, 1 -> 2 of weight 1; node 2 is dangling.
        return quavel.Graph(csc(3, {(1, 0): 2.0, (2, 0): 2.0, (2, 1): 1.0}))

    def all_nan():
        return quavel.Graph(sp.csc_matrix(np.full((3, 3), np.nan)))

    def summary(value):
        if isinstance(value, np.generic):
            return repr(value.item())
        if isinstance(value, np.ndarray):
            return f"array{value.shape}"
        if isinstance(value, quavel.Graph):
            return f"Graph(N={value.N})"
        if isinstance(value, quavel.ReducedGoogleMatrix):
            parts = (value.G_R, value.G_rr, value.G_pr, value.G_qr)
            return "Reduced(" + ", ".join("x".join(map(str, m.shape)) for m in parts) + ")"
        if isinstance(value, (list, tuple)):
            parts = [summary(v) for v in value]
            return ("[%s]" if isinstance(value, list) else "(%s)") % ", ".join(parts)
        return repr(value)
    """
)

RUNNER = textwrap.dedent(
    """
    try:
        exec(SETUP)
        result = eval(EXPR)
    except Exception as e:
        line = f"{type(e).__name__}: {str(e).splitlines()[0] if str(e) else ''}"
    else:
        line = "-> " + summary(result)
    sys.stdout.flush()
    print(line)
    """
)

EMPTY = "StockMatrix Error : Empty Graph\n"
NEED_BOTH = "PageRank and CheiRank need to be computed\n"
NO_BALANCE = "Empty Balance\n"
NO_HEADER = "Error: Failed to read matrix dimensions.\n"
EIGEN_FAILED = "ValueError: the eigen-decomposition failed..."


def skipped(line):
    return f"Warning: Skipping malformed line: {line}\n"


def row(id, expr, outcome, stderr="", setup=""):
    return pytest.param(setup, expr, outcome, stderr, id=id)


ROWS = [
    # ---- matrices that are not square or not two-dimensional
    row(
        "sparse-2x3",
        "quavel.Graph(sp.csc_matrix((2, 3)))",
        "ValueError: adjacency matrix must be square, got 2 x 3",
    ),
    row(
        "sparse-0x2",
        "quavel.Graph(sp.csc_matrix((0, 2)))",
        "ValueError: adjacency matrix must be square, got 0 x 2",
    ),
    row(
        "dense-through-scipy-3x2",
        "quavel.Graph(np.ones((3, 2)))",
        "ValueError: adjacency matrix must be square, got 3 x 2",
    ),
    row(
        "from-numpy-2x3",
        "quavel.from_numpy(np.ones((2, 3)))",
        "ValueError: adjacency matrix must be square, got 2 x 3",
    ),
    row(
        "from-numpy-scalar",
        "quavel.from_numpy(5.0)",
        "ValueError: from_numpy expects a two-dimensional array, got 0 dimensions",
    ),
    row(
        "from-numpy-1d",
        "quavel.from_numpy(np.ones(3))",
        "ValueError: from_numpy expects a two-dimensional array, got 1 dimensions",
    ),
    row(
        "from-numpy-3d",
        "quavel.from_numpy(np.ones((2, 2, 2)))",
        "ValueError: from_numpy expects a two-dimensional array, got 3 dimensions",
    ),
    row(
        "graph-3d",
        "quavel.Graph(np.ones((2, 2, 2)))",
        "TypeError: __init__(): incompatible constructor arguments...",
    ),
    # ---- sparse input whose index arrays SciPy accepted without checking them
    row(
        "csc-row-index-past-end",
        "quavel.Graph(raw_csc([1.0, 2.0], [0, 7], [0, 1, 2], (2, 2)))",
        "ValueError: malformed csc_matrix: row index 7 outside 0 ... 1",
    ),
    row(
        "csc-negative-row-index",
        "quavel.Graph(raw_csc([1.0], [-1], [0, 1, 1], (2, 2)))",
        "ValueError: malformed csc_matrix: row index -1 outside 0 ... 1",
    ),
    row(
        "csc-indptr-decreasing",
        "quavel.Graph(raw_csc([1.0, 2.0], [0, 1], [0, 2, 1, 2], (3, 3)))",
        "ValueError: malformed csc_matrix: indptr must not decrease",
    ),
    row(
        "csc-column-start-past-end",
        "quavel.Graph(raw_csc([1.0, 2.0], [0, 1], [0, 5, 2], (2, 2)))",
        "ValueError: malformed csc_matrix: indptr must not decrease",
    ),
    # ---- edge-list files
    row(
        "file-row-past-end",
        "quavel.from_edgelist(edges('3\\n3 0 1\\n0 1 1\\n')).A[0].tolist()",
        "-> [0.0, 1.0, 0.0]",
        skipped("3 0 1"),
    ),
    row("file-negative-column", "quavel.Graph(edges('3\\n0 -1 1\\n')).A.sum()", "-> 0.0", skipped("0 -1 1")),
    row(
        "file-row-beyond-int",
        "quavel.from_edgelist(edges('2\\n99999999999 0 1\\n1234567890 0 1\\n0 1 1\\n')).A.sum()",
        "-> 1.0",
        skipped("99999999999 0 1") + skipped("1234567890 0 1"),
    ),
    row(
        "file-column-int-max-plus-one",
        "quavel.from_edgelist(edges('2\\n0 2147483648 1\\n')).N",
        "-> 2",
        skipped("0 2147483648 1"),
    ),
    row(
        "file-header-int-max-plus-one",
        "quavel.from_edgelist(edges('2147483648\\n0 0 1\\n'))",
        "ValueError: matrix size 2147483648 exceeds 2147483647",
    ),
    row(
        "file-header-long-max",
        "quavel.Graph(edges('9223372036854775807\\n'))",
        "ValueError: matrix size 9223372036854775807 exceeds 2147483647",
    ),
    row(
        "file-header-beyond-long",
        "quavel.from_edgelist(edges('9223372036854775808\\n0 0 1\\n'))",
        "-> Graph(N=0)",
        NO_HEADER + EMPTY * 2,
    ),
    row(
        "file-header-negative", "quavel.from_edgelist(edges('-1\\n0 0 1\\n'))", "ValueError: vector::reserve"
    ),
    row(
        "file-header-long-min",
        "quavel.Graph(edges('-9223372036854775808\\n'))",
        "ValueError: vector::reserve",
    ),
    row(
        "file-without-header",
        "quavel.from_edgelist(edges('% only a comment\\n\\n'))",
        "-> Graph(N=0)",
        NO_HEADER + EMPTY * 2,
    ),
    row(
        "file-missing",
        "quavel.from_edgelist('no/such.edges')",
        "-> Graph(N=0)",
        "Error: Could not open file Ostrelno/such.edges\n" + EMPTY * 2,
    ),
    # ---- index lists, row and col
    row(
        "indices-past-end",
        "three().reduced_google_matrix([0, 3])",
        "ValueError: index 3 is not a node of a graph with 3 nodes",
    ),
    row(
        "indices-negative",
        "three().reduced_google_matrix([-1])",
        "ValueError: index -1 is not a node of a graph with 3 nodes",
    ),
    row(
        "indices-all-nodes",
        "three().reduced_google_matrix([2, 0, 1, 0])",
        "ValueError: reduced_google_matrix needs at least one node outside indices",
    ),
    row(
        "indices-beyond-int",
        "three().reduced_google_matrix([2**31])",
        "TypeError: reduced_google_matrix(): incompatible function arguments...",
    ),
    row("indices-empty", "three().reduced_google_matrix([])", "-> Reduced(0x0, 0x0, 0x0, 0x0)"),
    row(
        "row-past-end",
        "three().linear_perturbation('Page', 3, 0)",
        "ValueError: row 3 is not a node of a graph with 3 nodes",
    ),
    row(
        "col-negative",
        "three().linear_perturbation('Chei', 0, -1)",
        "ValueError: col -1 is not a node of a graph with 3 nodes",
    ),
    row(
        "rank-type-checked-first",
        "three().linear_perturbation('page', 9, 9)",
        "ValueError: rank_type is either 'Page' or 'Chei'",
    ),
    # ---- a graph without nodes, for every method
    row("empty-built-from-0x0", "quavel.Graph(sp.csc_matrix((0, 0)))", "-> Graph(N=0)", EMPTY * 2),
    row("empty-from-numpy", "quavel.from_numpy(np.zeros((0, 0)))", "-> Graph(N=0)", EMPTY * 2),
    row(
        "empty-properties",
        "(g.A, g.semiS, g.semiS_T, g.is_dangling, g.PageRank, g.CheiRank, g.Balance)",
        "-> (array(0, 0), array(0, 0), array(0, 0), [], array(0,), array(0,), array(0,))",
        setup="g = quavel.Graph()",
    ),
    row(
        "empty-rank",
        "(g.rank('Chei'), g.rank(), g.PageRank, g.CheiRank)",
        "-> (None, None, array(0,), array(0,))",
        setup="g = quavel.Graph()",
    ),
    row(
        "empty-compute-pcb",
        "(g.compute_PCB(), g.Balance)",
        "-> (None, array(0,))",
        NEED_BOTH,
        setup="g = quavel.Graph()",
    ),
    row("empty-balance", "g.balance()", "-> None", NEED_BOTH, setup="g = quavel.Graph()"),
    row(
        "empty-orderings",
        "(g.K(), g.Ks(), g.Kb(), g.all_K())",
        "-> ([], [], [], ([], [], []))",
        NO_BALANCE * 2,
        setup="g = quavel.Graph()",
    ),
    row(
        "empty-degrees",
        "(g.in_degree(), g.out_degree())",
        "-> (array(0,), array(0,))",
        setup="g = quavel.Graph()",
    ),
    row(
        "empty-dense-operators",
        "(g.stoch_matrix(), g.google_matrix())",
        "-> (array(0, 0), array(0, 0))",
        EMPTY * 2,
        setup="g = quavel.Graph()",
    ),
    row(
        "empty-spectra",
        "(g.stoch_eigenvalues(), g.google_eigenvalues(), g.stoch_eigenvectors(), g.google_eigenvectors())",
        "-> (array(0,), array(0,), array(0, 0), array(0, 0))",
        EMPTY * 4,
        setup="g = quavel.Graph()",
    ),
    row(
        "empty-reduced-empty-list",
        "g.reduced_google_matrix([])",
        "-> Reduced(0x0, 0x0, 0x0, 0x0)",
        setup="g = quavel.Graph()",
    ),
    row(
        "empty-reduced-any-node",
        "g.reduced_google_matrix([0])",
        "ValueError: reduced_google_matrix needs at least one node outside indices",
        setup="g = quavel.Graph()",
    ),
    row(
        "empty-perturbation",
        "g.linear_perturbation('Page', 0, 0)",
        "ValueError: row 0 is not a node of a graph with 0 nodes",
        setup="g = quavel.Graph()",
    ),
    # ---- NaN everywhere
    row(
        "nan-graph-flags-and-rankings",
        "(g.is_dangling, np.isnan(g.PageRank).all(), np.isnan(g.CheiRank).all())",
        "-> ([False, False, False], True, True)",
        setup="g = all_nan(); g.compute_PCB(max_iter=20)",
    ),
    row(
        "nan-graph-orderings",
        "[sorted(k) for k in g.all_K()]",
        "-> [[0, 1, 2], [0, 1, 2], [0, 1, 2]]",
        setup="g = all_nan(); g.compute_PCB(max_iter=20)",
    ),
    row("nan-graph-stoch-eigenvalues", "g.stoch_eigenvalues()", EIGEN_FAILED, setup="g = all_nan()"),
    row("nan-graph-google-eigenvectors", "g.google_eigenvectors()", EIGEN_FAILED, setup="g = all_nan()"),
    row(
        "nan-graph-reduced",
        "np.isnan(g.reduced_google_matrix([0]).G_R).all()",
        "-> True",
        setup="g = all_nan()",
    ),
    row(
        "nan-graph-perturbation",
        "g.linear_perturbation('Page', 0, 1, max_iter=20)",
        "-> array(3,)",
        setup="g = all_nan()",
    ),
    row(
        "nan-dropped-by-from-numpy",
        "g.is_dangling",
        "-> [True, True, True]",
        setup="g = quavel.from_numpy(np.full((3, 3), np.nan))",
    ),
    row(
        "nan-tolerance",
        "(g.compute_PCB(tolerance=float('nan'), max_iter=7), round(g.PageRank.sum(), 12))",
        "-> (None, 1.0)",
        setup="g = three()",
    ),
    # ---- alpha outside (0, 1)
    row(
        "alpha-0-uniform",
        "(g.rank(), g.PageRank.tolist())",
        "-> (None, [0.3333333333333333, 0.3333333333333333, 0.3333333333333333])",
        setup="g = three(); g.alpha = 0",
    ),
    row(
        "alpha-1-walk-on-S",
        "np.round(g.PageRank * 11, 9).tolist()",
        "-> [2.0, 3.0, 6.0]",
        setup="g = three(); g.alpha = 1; g.rank()",
    ),
    row(
        "alpha-minus-1",
        "(g.PageRank, np.round(g.google_matrix().sum(axis=0), 12).tolist(), sorted(g.K()))",
        "-> (array(3,), [1.0, 1.0, 1.0], [0, 1, 2])",
        setup="g = three(); g.alpha = -1; g.compute_PCB()",
    ),
    row(
        "alpha-2",
        "(g.PageRank, np.round(g.google_matrix().sum(axis=0), 12).tolist(), sorted(g.Kb()))",
        "-> (array(3,), [1.0, 1.0, 1.0], [0, 1, 2])",
        setup="g = three(); g.alpha = 2; g.compute_PCB()",
    ),
    row(
        "alpha-nan",
        "(np.isnan(g.google_matrix()).all(), [sorted(k) for k in g.all_K()])",
        "-> (True, [[0, 1, 2], [0, 1, 2], [0, 1, 2]])",
        setup="g = three(); g.alpha = float('nan'); g.compute_PCB()",
    ),
    row(
        "alpha-nan-reduced",
        "g.reduced_google_matrix([1])",
        "-> Reduced(1x1, 1x1, 1x1, 1x1)",
        setup="g = three(); g.alpha = float('nan')",
    ),
    row(
        "alpha-2-reduced",
        "g.reduced_google_matrix([0, 2])",
        "-> Reduced(2x2, 2x2, 2x2, 2x2)",
        setup="g = three(); g.alpha = 2",
    ),
]


@pytest.mark.parametrize(("setup", "expr", "outcome", "stderr"), ROWS)
def test_bad_input(setup, expr, outcome, stderr, tmp_path):
    code = PRELUDE + f"SETUP = {setup!r}\nEXPR = {expr!r}\n" + RUNNER
    done = subprocess.run(
        [sys.executable, "-c", code],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=120,
        env=os.environ.copy(),
    )
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stderr[-3000:]}"
    lines = done.stdout.splitlines()
    assert lines, f"no outcome line\n{done.stderr[-3000:]}"
    got = lines[-1]
    if outcome.endswith("..."):
        assert got.startswith(outcome[:-3]), got
    else:
        assert got == outcome
    assert done.stderr == stderr


# ---------------------------------------------------------------- the fuzzers' corpora

FUZZ = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fuzz")


def corpus(target):
    folder = os.path.join(FUZZ, "corpus", target)
    return [pytest.param(os.path.join(folder, name), id=name) for name in sorted(os.listdir(folder))]


@pytest.fixture(scope="module")
def fuzz_targets():
    sys.path.insert(0, FUZZ)
    try:
        import fuzz_reader

        yield fuzz_reader
    finally:
        sys.path.remove(FUZZ)


@pytest.mark.parametrize("path", corpus("reader"))
def test_reader_corpus_matches_the_line_rules(path, fuzz_targets):
    """Every seed and every input a fuzzer broke the reader with, through all four entry points."""
    with open(path, "rb") as f:
        data = f.read()
    for how in range(4):
        fuzz_targets.check(data, how)

"""Inputs outside what the operations are defined for, and what each must give.

Each row runs its setup, then its expression, and gives one outcome line: "-> " and a
summary of the value, or the exception's type and the first line of its message. An
expected outcome ending in "..." only has to start with the text before it. Rows that
could take the interpreter down (index arrays SciPy did not check, sizes that ask for
huge allocations) run in a fresh interpreter, so that a crash fails the row instead of
ending the run.
"""

import subprocess
import sys
import textwrap

import pytest
from conftest import (
    COULD_NOT_OPEN,
    EIGEN_FAILED,
    EMPTY_BALANCE,
    EMPTY_GRAPH,
    NEED_BOTH,
    NO_HEADER,
    NOTHING_OUTSIDE,
    RANK_TYPE,
    fuzz_corpus,
    fuzz_target,
    not_a_node,
    not_square,
    not_two_dimensional,
    skipped,
    too_large,
)

# Run in the test's own interpreter and, for the isolated rows, in a child one.
HELPERS = textwrap.dedent(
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

    def outcome(setup, expr):
        scope = dict(globals())
        try:
            exec(setup, scope)
            result = eval(expr, scope)
        except Exception as e:
            return f"{type(e).__name__}: {str(e).splitlines()[0] if str(e) else ''}"
        return "-> " + summary(result)
    """
)

EIGEN_FAILED_OUTCOME = f"ValueError: {EIGEN_FAILED}..."
# A ranking of an all-NaN graph never converges; a plain interpreter prints the warnings.
NAN_RANKS = "".join(
    f"<string>:1: ConvergenceWarning: rank('{t}') did not converge in 20 steps: "
    "last change nan, tolerance 1e-10\n"
    for t in ("Page", "Chei")
)


def row(id, expr, outcome, stderr="", setup="", isolated=False):
    marks = [pytest.mark.slow] if isolated else []
    return pytest.param(setup, expr, outcome, stderr, isolated, id=id, marks=marks)


ROWS = [
    # ---- matrices that are not square or not two-dimensional
    row(
        "sparse-2x3",
        "quavel.Graph(sp.csc_matrix((2, 3)))",
        f"ValueError: {not_square(2, 3)}",
    ),
    row(
        "sparse-0x2",
        "quavel.Graph(sp.csc_matrix((0, 2)))",
        f"ValueError: {not_square(0, 2)}",
    ),
    row(
        "dense-through-scipy-3x2",
        "quavel.Graph(np.ones((3, 2)))",
        f"ValueError: {not_square(3, 2)}",
    ),
    row(
        "from-numpy-2x3",
        "quavel.from_numpy(np.ones((2, 3)))",
        f"ValueError: {not_square(2, 3)}",
    ),
    row(
        "from-numpy-scalar",
        "quavel.from_numpy(5.0)",
        f"ValueError: {not_two_dimensional(0)}",
    ),
    row(
        "from-numpy-1d",
        "quavel.from_numpy(np.ones(3))",
        f"ValueError: {not_two_dimensional(1)}",
    ),
    row(
        "from-numpy-3d",
        "quavel.from_numpy(np.ones((2, 2, 2)))",
        f"ValueError: {not_two_dimensional(3)}",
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
        isolated=True,
    ),
    row(
        "csc-negative-row-index",
        "quavel.Graph(raw_csc([1.0], [-1], [0, 1, 1], (2, 2)))",
        "ValueError: malformed csc_matrix: row index -1 outside 0 ... 1",
        isolated=True,
    ),
    row(
        "csc-indptr-decreasing",
        "quavel.Graph(raw_csc([1.0, 2.0], [0, 1], [0, 2, 1, 2], (3, 3)))",
        "ValueError: malformed csc_matrix: indptr must not decrease",
        isolated=True,
    ),
    row(
        "csc-column-start-past-end",
        "quavel.Graph(raw_csc([1.0, 2.0], [0, 1], [0, 5, 2], (2, 2)))",
        "ValueError: malformed csc_matrix: indptr must not decrease",
        isolated=True,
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
        f"ValueError: {too_large(2147483648)}",
        isolated=True,
    ),
    row(
        "file-header-long-max",
        "quavel.Graph(edges('9223372036854775807\\n'))",
        f"ValueError: {too_large(9223372036854775807)}",
        isolated=True,
    ),
    row(
        "file-header-beyond-long",
        "quavel.from_edgelist(edges('9223372036854775808\\n0 0 1\\n'))",
        "-> Graph(N=0)",
        NO_HEADER + EMPTY_GRAPH * 2,
    ),
    row(
        "file-header-negative",
        "quavel.from_edgelist(edges('-1\\n0 0 1\\n'))",
        "ValueError: vector::reserve",
        isolated=True,
    ),
    row(
        "file-header-long-min",
        "quavel.Graph(edges('-9223372036854775808\\n'))",
        "ValueError: vector::reserve",
        isolated=True,
    ),
    row(
        "file-without-header",
        "quavel.from_edgelist(edges('% only a comment\\n\\n'))",
        "-> Graph(N=0)",
        NO_HEADER + EMPTY_GRAPH * 2,
    ),
    row(
        "file-missing",
        "quavel.from_edgelist('no/such.edges')",
        "-> Graph(N=0)",
        COULD_NOT_OPEN + "no/such.edges\n" + EMPTY_GRAPH * 2,
    ),
    # ---- index lists, row and col
    row(
        "indices-past-end",
        "three().reduced_google_matrix([0, 3])",
        f"ValueError: {not_a_node('index', 3, 3)}",
    ),
    row(
        "indices-negative",
        "three().reduced_google_matrix([-1])",
        f"ValueError: {not_a_node('index', -1, 3)}",
    ),
    row(
        "indices-all-nodes",
        "three().reduced_google_matrix([2, 0, 1, 0])",
        f"ValueError: {NOTHING_OUTSIDE}",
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
        f"ValueError: {not_a_node('row', 3, 3)}",
    ),
    row(
        "col-negative",
        "three().linear_perturbation('Chei', 0, -1)",
        f"ValueError: {not_a_node('col', -1, 3)}",
    ),
    row(
        "rank-type-checked-first",
        "three().linear_perturbation('page', 9, 9)",
        f"ValueError: {RANK_TYPE}",
    ),
    # ---- links as arrays: booleans are not node numbers, None and strings are not weights
    row(
        "edges-bool-among-ints",
        "quavel.from_edges([0, True], [1, 0])",
        "ValueError: source[1] = True is not an integer",
    ),
    row(
        "edges-numpy-bool-in-tuple",
        "quavel.from_edges([0, 1], (1, np.False_))",
        "ValueError: target[1] = False is not an integer",
    ),
    row(
        "edges-numpy-bool-in-object-array",
        "quavel.from_edges(np.array([2, np.True_], dtype=object), [1, 0])",
        "ValueError: source[1] = True is not an integer",
    ),
    row(
        "edges-float16-and-longdouble-node-numbers",
        "(g.N, g.to_scipy().toarray().tolist())",
        "-> (2, [[0.0, 1.0], [1.0, 0.0]])",
        setup="g = quavel.from_edges(np.array([1, 0], np.float16), np.array([0, 1], np.longdouble))",
    ),
    row(
        # Through float64 it would be the whole number 2**60.
        "edges-longdouble-read-as-it-is",
        "quavel.from_edges(np.array([0, 2**60], np.longdouble) + np.array([0, 0.5], np.longdouble), [1, 0])",
        "ValueError: source[1] = 1152921504606846976.5 is not an integer",
    ),
    row(
        "edges-none-weight",
        "quavel.from_edges([0, 1, 2], [1, 2, 0], [1, None, 2])",
        "TypeError: weight[1] = None is not a number",
    ),
    row(
        "edges-string-weight-in-object-array",
        "quavel.from_edges([0, 1], [1, 0], np.array([1.5, '2'], dtype=object))",
        "TypeError: weight[1] = '2' is not a number",
    ),
    # ---- a graph without nodes, for every method
    row("empty-built-from-0x0", "quavel.Graph(sp.csc_matrix((0, 0)))", "-> Graph(N=0)", EMPTY_GRAPH * 2),
    row("empty-from-numpy", "quavel.from_numpy(np.zeros((0, 0)))", "-> Graph(N=0)", EMPTY_GRAPH * 2),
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
        EMPTY_BALANCE * 2,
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
        EMPTY_GRAPH * 2,
        setup="g = quavel.Graph()",
    ),
    row(
        "empty-spectra",
        "(g.stoch_eigenvalues(), g.google_eigenvalues(), g.stoch_eigenvectors(), g.google_eigenvectors())",
        "-> (array(0,), array(0,), array(0, 0), array(0, 0))",
        EMPTY_GRAPH * 4,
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
        f"ValueError: {NOTHING_OUTSIDE}",
        setup="g = quavel.Graph()",
    ),
    row(
        "empty-perturbation",
        "g.linear_perturbation('Page', 0, 0)",
        f"ValueError: {not_a_node('row', 0, 0)}",
        setup="g = quavel.Graph()",
    ),
    # ---- NaN everywhere
    row(
        "nan-graph-flags-and-rankings",
        "(g.is_dangling, np.isnan(g.PageRank).all(), np.isnan(g.CheiRank).all())",
        "-> ([False, False, False], True, True)",
        setup="g = all_nan(); g.compute_PCB(max_iter=20)",
        stderr=NAN_RANKS,
        isolated=True,
    ),
    row(
        "nan-graph-orderings",
        "[sorted(k) for k in g.all_K()]",
        "-> [[0, 1, 2], [0, 1, 2], [0, 1, 2]]",
        setup="g = all_nan(); g.compute_PCB(max_iter=20)",
        stderr=NAN_RANKS,
        isolated=True,
    ),
    row(
        "nan-graph-warning-as-error-keeps-ranking",
        "(g.compute_PCB(max_iter=20), g.PageRank.shape, g.CheiRank.shape)",
        "ConvergenceWarning: rank('Page') did not converge in 20 steps: last change nan, tolerance 1e-10",
        setup="import warnings; warnings.simplefilter('error'); g = all_nan()",
        isolated=True,
    ),
    row("nan-graph-stoch-eigenvalues", "g.stoch_eigenvalues()", EIGEN_FAILED_OUTCOME, setup="g = all_nan()"),
    row(
        "nan-graph-google-eigenvectors",
        "g.google_eigenvectors()",
        EIGEN_FAILED_OUTCOME,
        setup="g = all_nan()",
    ),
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
        stderr="<string>:1: ConvergenceWarning: rank('Page') did not converge in 1000 steps: "
        "last change nan, tolerance 1e-10\n"
        "<string>:1: ConvergenceWarning: linear_perturbation('Page') did not converge in 20 steps: "
        "last change nan, tolerance 1e-10\n",
        isolated=True,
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
        "ValueError: tolerance must not be NaN",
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
        "(g.alpha, g.compute_PCB(), g.PageRank)",
        "ValueError: alpha must lie in [0, 1], got -1.0",
        setup="g = three(); g.alpha = -1",
    ),
    row(
        "alpha-2",
        "g.alpha",
        "ValueError: alpha must lie in [0, 1], got 2.0",
        setup="g = three(); g.alpha = 2",
    ),
    row(
        "alpha-nan",
        "g.alpha",
        "ValueError: alpha must lie in [0, 1], got nan",
        setup="g = three(); g.alpha = float('nan')",
    ),
    row(
        "alpha-rejected-keeps-old-value",
        "g.alpha",
        "-> 0.5",
        setup="g = three(); g.alpha = 0.5\ntry:\n    g.alpha = 1789\nexcept ValueError:\n    pass",
    ),
]


@pytest.mark.parametrize(("setup", "expr", "outcome", "stderr", "isolated"), ROWS)
def test_bad_input(setup, expr, outcome, stderr, isolated, tmp_path, monkeypatch, capfd):
    if isolated:
        code = HELPERS + f"print(outcome({setup!r}, {expr!r}))\n"
        done = subprocess.run(
            [sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=120
        )
        assert done.returncode == 0, f"exit {done.returncode}\n{done.stderr[-3000:]}"
        lines = done.stdout.splitlines()
        assert lines, f"no outcome line\n{done.stderr[-3000:]}"
        got, err = lines[-1], done.stderr
    else:
        helpers = {}
        exec(HELPERS, helpers)
        monkeypatch.chdir(tmp_path)
        capfd.readouterr()
        got = helpers["outcome"](setup, expr)
        err = capfd.readouterr().err
    if outcome.endswith("..."):
        assert got.startswith(outcome[:-3]), got
    else:
        assert got == outcome
    assert err == stderr


@pytest.mark.parametrize("path", fuzz_corpus("api"))
def test_api_corpus_gives_only_documented_failures(path):
    """Every seed and every input the API fuzzer broke something with: only the documented
    exceptions, results of the documented shapes, views that outlive their graph."""
    pytest.importorskip("atheris", reason="the inputs are decoded by atheris's FuzzedDataProvider")
    fuzz_target("fuzz_api").check(path.read_bytes())


@pytest.mark.parametrize(
    ("target", "path"),
    [
        pytest.param(target, param.values[0], id=f"{target}/{param.id}")
        for target in ("builders", "state", "arguments", "hooks")
        for param in fuzz_corpus(target)
    ],
)
def test_builder_state_argument_and_hook_corpora_replay(target, path):
    """The seeds of the fuzzers of the builders, pickled states, keyword arguments and hooks, and
    every input one of them broke something with: each check holds."""
    pytest.importorskip("atheris", reason="the inputs are decoded by atheris's FuzzedDataProvider")
    fuzz_target(f"fuzz_{target}").check(path.read_bytes())

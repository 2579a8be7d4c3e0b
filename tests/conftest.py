"""Small graphs with known answers, the module's message texts and the fuzzers' corpora,
shared by the test modules."""

import ctypes
import importlib
import os
import sys
from pathlib import Path

# The tests run in one worker per core (pytest-xdist), and the workers inherit this: one BLAS
# thread each, since threads waiting for a busy core make small dense calls hundreds of times slower.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np
import numpy.linalg._umath_linalg
import pytest
import scipy.linalg.cython_blas
import scipy.sparse as sp

import quavel


def pin_blas_to_one_thread(module):
    """The tests' own NumPy and SciPy calls on one BLAS thread, also where OPENBLAS_NUM_THREADS
    was exported: the workers fill the cores already. The module's calls do not depend on it
    (tests/test_blas_threads.py runs them on other counts)."""
    library = ctypes.CDLL(module.__file__)
    for name in ("set_num_threads", "set_num_threads64_"):
        for prefix in ("scipy_openblas_", "openblas_"):
            if hasattr(library, prefix + name):
                getattr(library, prefix + name)(1)
                return


pin_blas_to_one_thread(numpy.linalg._umath_linalg)
pin_blas_to_one_thread(scipy.linalg.cython_blas)


def share_the_cores():
    """quavel's own threads, so that the workers together use no more than the cores:
    QUAVEL_TEST_THREADS where it is set (CI runs the suite at 1 and at several), else the
    cores divided among the workers."""
    given = os.environ.get("QUAVEL_TEST_THREADS")
    workers = int(os.environ.get("PYTEST_XDIST_WORKER_COUNT", "1"))
    quavel.set_num_threads(int(given) if given else max(1, (os.cpu_count() or 1) // workers))


share_the_cores()

# ---------------------------------------------------------------- standard error, one line each

EMPTY_GRAPH = "StockMatrix Error : Empty Graph\n"
NEED_BOTH = "PageRank and CheiRank need to be computed\n"
EMPTY_BALANCE = "Empty Balance\n"
NO_HEADER = "Error: Failed to read matrix dimensions.\n"
COULD_NOT_OPEN = "Error: Could not open file Ostrel"  # then the file name as given and a newline


def skipped(line):
    return f"Warning: Skipping malformed line: {line}\n"


# ---------------------------------------------------------------- exception messages

RANK_TYPE = "rank_type is either 'Page' or 'Chei'"
NOTHING_OUTSIDE = "reduced_google_matrix needs at least one node outside indices"
EIGEN_FAILED = "the eigen-decomposition failed"


def not_a_node(what, value, n):
    """what is "row", "col" or "index"."""
    return f"{what} {value} is not a node of a graph with {n} nodes"


def not_square(rows, cols):
    return f"adjacency matrix must be square, got {rows} x {cols}"


def not_two_dimensional(ndim):
    return f"from_numpy expects a two-dimensional array, got {ndim} dimensions"


def too_large(size):
    return f"matrix size {size} exceeds 2147483647"


# ---------------------------------------------------------------- graphs


def csc(n, entries):
    """An n x n CSC matrix from {(row, col): value}."""
    rows = [r for r, _ in entries]
    cols = [c for _, c in entries]
    return sp.csc_matrix((list(entries.values()), (rows, cols)), shape=(n, n), dtype=np.float64)


@pytest.fixture
def three_node():
    """Stored (1,0)=2, (2,0)=2, (2,1)=1: node 2 is dangling, node 0 has no in-links."""
    return quavel.Graph(csc(3, {(1, 0): 2.0, (2, 0): 2.0, (2, 1): 1.0}))


@pytest.fixture
def two_node():
    """A single link from node 0 to node 1, A(1, 0) = 1."""
    return quavel.Graph(csc(2, {(1, 0): 1.0}))


@pytest.fixture
def two_node_weight2():
    """A single link of weight 2 from node 0 to node 1."""
    return quavel.Graph(csc(2, {(1, 0): 2.0}))


@pytest.fixture
def three_node_reduced():
    """Links 0->1, 0->2, 1->2, 2->0, each of weight 1."""
    return quavel.Graph(csc(3, {(1, 0): 1.0, (2, 0): 1.0, (2, 1): 1.0, (0, 2): 1.0}))


@pytest.fixture
def three_cycle():
    """The directed cycle 0->1->2->0."""
    return quavel.Graph(csc(3, {(1, 0): 1.0, (2, 1): 1.0, (0, 2): 1.0}))


def random_graph(n, seed, density=0.3, dangling_rows=1, dangling_cols=1):
    """A random non-negative graph with some empty columns and some empty rows."""
    rng = np.random.default_rng(seed)
    dense = rng.random((n, n)) * (rng.random((n, n)) < density)
    dense[:, :dangling_cols] = 0.0
    dense[n - dangling_rows :, :] = 0.0
    return dense


@pytest.fixture(params=[(6, 1), (9, 2), (15, 3), (30, 4)], ids=lambda p: f"n{p[0]}-seed{p[1]}")
def random_dense(request):
    n, seed = request.param
    return random_graph(n, seed)


# ---------------------------------------------------------------- the fuzzers' corpora

FUZZ = Path(__file__).resolve().parent.parent / "fuzz"


def fuzz_corpus(target):
    """Every input kept in fuzz/corpus/<target>: the seeds and what a fuzzer broke something with."""
    folder = FUZZ / "corpus" / target
    return [pytest.param(path, id=path.name) for path in sorted(folder.iterdir())]


def fuzz_target(name):
    """The module fuzz/<name>.py, whose check(data) replays one input without a fuzzer."""
    if str(FUZZ) not in sys.path:
        sys.path.insert(0, str(FUZZ))
    return importlib.import_module(name)

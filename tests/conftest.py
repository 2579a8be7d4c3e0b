"""Small graphs with known answers, shared by the test modules."""

import numpy as np
import pytest
import scipy.sparse as sp

import quavel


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

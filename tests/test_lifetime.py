"""Ownership and lifetime: nothing leaks, and views outlive the name of their graph.

The memory bound is checked on the resident set size after a warm-up, so that the
allocator's and NumPy's caches are filled before the baseline is taken. Under
AddressSanitizer freed memory is held back in a quarantine and the resident size says
nothing about leaks; the loops still run there, for the use-after-free checks.
"""

import gc
import os
import weakref

import numpy as np
import pytest
import scipy.sparse as sp

import quavel

GROWTH_LIMIT = 20 * 2**20


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def sanitized():
    with open("/proc/self/maps") as f:
        return "libasan" in f.read()


def assert_stable(run, warm_up, rounds):
    """Runs run(i) warm_up times, then rounds times, and bounds the growth in between."""
    for i in range(warm_up):
        run(i)
    gc.collect()
    before = resident_bytes()
    for i in range(rounds):
        run(i)
    gc.collect()
    growth = resident_bytes() - before
    if not sanitized():
        assert growth < GROWTH_LIMIT, f"resident size grew by {growth / 2**20:.1f} MiB over {rounds} rounds"
    return growth


def random_sparse(n, seed, density=0.15):
    rng = np.random.default_rng(seed)
    m = sp.random(n, n, density=density, format="csc", random_state=rng)
    m.data[:] = rng.random(m.nnz) + 0.1
    return m


@pytest.fixture(scope="module")
def edge_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("lifetime") / "graph.edges"
    m = random_sparse(40, 7).tocoo()
    lines = "".join(f"{i} {j} {v!r}\n" for i, j, v in zip(m.row, m.col, m.data, strict=True))
    path.write_text(f"{m.shape[0]}\n" + lines)
    return str(path)


@pytest.mark.slow
def test_building_and_dropping_graphs(edge_file, capfd):
    # About 20 kB of native storage per graph: a leaked graph each round would be 200 MB.
    matrices = [random_sparse(60, seed) for seed in range(8)]
    dense = matrices[0].toarray()

    def run(i):
        kind = i % 4
        if kind == 0:
            g = quavel.Graph(matrices[i % len(matrices)])
        elif kind == 1:
            g = quavel.from_numpy(dense)
        elif kind == 2:
            g = quavel.from_edgelist(edge_file)
        else:
            g = quavel.Graph()
        g.compute_PCB(max_iter=30)
        g.all_K()
        g.in_degree()
        g.linear_perturbation("Chei", 0, 0, max_iter=5) if g.N else None
        del g

    assert_stable(run, warm_up=500, rounds=10_000)
    capfd.readouterr()  # the empty graphs' messages


@pytest.mark.slow
def test_reduced_matrices_outlive_their_graph():
    # G is 30 x 30 and the four results 10 x 10 each: 10 kB a round.
    matrix = random_sparse(30, 3, density=0.3)
    chosen = list(range(0, 30, 3))

    def run(i):
        g = quavel.Graph(matrix)
        g.alpha = 0.85 if i % 2 else 0.5
        reduced = g.reduced_google_matrix(chosen)
        del g
        gc.collect() if i % 1000 == 0 else None
        assert reduced.G_R.shape == (10, 10)
        np.testing.assert_allclose(reduced.G_R.sum(axis=0), 1.0, rtol=0, atol=1e-9)
        assert np.isfinite(reduced.G_rr + reduced.G_pr + reduced.G_qr).all()

    assert_stable(run, warm_up=300, rounds=10_000)


def test_views_keep_their_graph_alive_and_then_let_it_go():
    # Each graph holds a 200-node matrix; a graph kept alive by a lost reference
    # would add up to 1000 of them.
    matrix = random_sparse(200, 11, density=0.05)
    expected = quavel.Graph(matrix)
    expected.compute_PCB()

    def run(i):
        g = quavel.Graph(matrix)
        g.compute_PCB()
        alive = weakref.ref(g)
        views = (g.PageRank, g.CheiRank, g.Balance)
        del g
        assert alive() is not None, "a view did not keep its graph"
        for view, want in zip(views, (expected.PageRank, expected.CheiRank, expected.Balance), strict=True):
            assert not view.flags.writeable
            np.testing.assert_array_equal(view, want)
        del views, view
        assert alive() is None, "the graph outlived its last view"

    assert_stable(run, warm_up=100, rounds=1_000)


def test_view_taken_before_the_first_computation_stays_empty_and_valid():
    g = quavel.Graph(random_sparse(50, 5))
    early = g.PageRank
    alive = weakref.ref(g)
    g.compute_PCB()
    later = g.PageRank
    del g
    assert early.shape == (0,) and later.shape == (50,)
    assert abs(later.sum() - 1.0) < 1e-12
    assert alive() is not None  # held by the later view
    del later
    assert alive() is None
    assert early.shape == (0,) and float(early.sum()) == 0.0

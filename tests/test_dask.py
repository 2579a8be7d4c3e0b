"""quavel_dask: PageRank and CheiRank on a local Dask cluster of two worker processes, against
Graph.rank on one machine; the native block of rows the workers multiply; a worker lost in the
middle of a ranking, and Ctrl-C on the client.

The cluster starts once for the module; its tests share one xdist worker (xdist_group), so that
the suite starts one cluster, not one per worker."""

import math
import os
import select
import signal
import subprocess
import sys
import textwrap
import time
import warnings

import numpy as np
import pytest
import scipy.sparse as sp

distributed = pytest.importorskip("distributed")
dd = pytest.importorskip("dask.dataframe")
pd = pytest.importorskip("pandas")

import dask.array as da  # noqa: E402

import quavel  # noqa: E402
import quavel_dask  # noqa: E402

pytestmark = pytest.mark.xdist_group("dask")

TOLERANCE = 1e-12  # in L1, against Graph.rank


@pytest.fixture(scope="module")
def client():
    # The sanitized run preloads ASan and UBSan into every interpreter, the cluster's worker
    # processes included, which then run slower than Dask's timeouts allow; the row blocks'
    # own tests below run there in process.
    if os.environ.get("QUAVEL_UBSAN_RUNTIME"):
        pytest.skip("Dask's worker processes do not run under the sanitizers")
    with warnings.catch_warnings():
        # Dask's own start-up notices are not this module's to judge.
        warnings.simplefilter("ignore")
        cluster = distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
        )
        c = distributed.Client(cluster)
    yield c
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        c.close()
        cluster.close()


def random_matrix(n, links, seed=0, dangling=0.1):
    """A[target, source] with repeated links, nodes without out-links and nodes without in-links."""
    rng = np.random.default_rng(seed)
    source, target = rng.integers(0, n, links), rng.integers(0, n, links)
    keep = (source >= dangling * n) & (target < (1 - dangling) * n)
    return sp.csc_matrix((rng.random(keep.sum()) + 0.1, (target[keep], source[keep])), shape=(n, n))


@pytest.fixture(scope="module")
def graph():
    return quavel.Graph(random_matrix(500, 4000))


@pytest.fixture(scope="module")
def distributed_graph(client, graph):
    # Three blocks of uneven size on two workers, links in four partitions.
    return quavel_dask.from_graph(graph, partitions=4, blocks=3, client=client)


def single_machine(g, rank_type, **vectors):
    g.rank(rank_type, **vectors)
    return (g.PageRank if rank_type == "Page" else g.CheiRank).copy(), g.iterations[rank_type]


def weights(n, seed, zeros=0):
    w = np.random.default_rng(seed).random(n)
    w[:zeros] = 0.0
    return w


VECTORS = {
    "uniform": {},
    "personalization": {"personalization": weights(500, 1, zeros=100)},
    "dangling": {"dangling": weights(500, 2)},
    "both": {"personalization": weights(500, 3), "dangling": weights(500, 4, zeros=250)},
    "start": {"start": weights(500, 5)},
}


class TestSameAsGraphRank:
    @pytest.mark.parametrize("rank_type", ["Page", "Chei"])
    @pytest.mark.parametrize("vectors", VECTORS.values(), ids=VECTORS.keys())
    def test_ranking_and_steps(self, graph, distributed_graph, rank_type, vectors):
        expected, steps = single_machine(graph, rank_type, **vectors)
        x = distributed_graph.rank(rank_type, gather=True, **vectors)
        assert np.abs(x - expected).sum() <= TOLERANCE
        assert distributed_graph.iterations[rank_type] == steps

    def test_dask_array_personalization_and_alpha(self, client):
        g = quavel.Graph(random_matrix(300, 2000, seed=7))
        g.alpha = 0.5
        v = weights(300, 8, zeros=30)
        expected, _ = single_machine(g, "Page", personalization=v)
        dg = quavel_dask.from_graph(g, blocks=4, client=client)
        assert dg.alpha == 0.5
        x = dg.rank(personalization=da.from_array(v, chunks=70))
        assert isinstance(x, da.Array) and x.chunks == (tuple(np.diff(dg.bounds)),)
        assert np.abs(x.compute() - expected).sum() <= TOLERANCE

    @pytest.mark.parametrize("blocks", [1, 2, 7])
    def test_any_number_of_blocks(self, client, graph, blocks):
        expected, _ = single_machine(graph, "Page")
        x = quavel_dask.from_graph(graph, blocks=blocks, client=client).rank(gather=True)
        assert np.abs(x - expected).sum() <= TOLERANCE

    def test_bit_identical_when_run_again(self, distributed_graph):
        first = distributed_graph.rank(gather=True)
        np.testing.assert_array_equal(distributed_graph.rank(gather=True), first)

    @pytest.mark.parametrize("n", [0, 1])
    def test_tiny_graphs(self, client, n):
        expected, _ = single_machine(quavel.Graph(sp.csc_matrix((n, n))), "Page")
        dg = quavel_dask.from_graph(sp.csc_matrix((n, n)), client=client)
        np.testing.assert_array_equal(dg.rank(gather=True), expected)


class TestStoppingRule:
    def test_not_converged_warns_and_stores_the_last_step(self, graph, distributed_graph):
        with pytest.warns(quavel.ConvergenceWarning, match=r"rank\('Chei'\) did not converge in 3 steps"):
            x = distributed_graph.rank("Chei", max_iter=3, gather=True)
        with pytest.warns(quavel.ConvergenceWarning):
            graph.rank("Chei", max_iter=3)
        assert np.abs(x - graph.CheiRank).sum() <= TOLERANCE
        assert distributed_graph.iterations["Chei"] == 3

    @pytest.mark.parametrize("max_iter", [0, 5])
    def test_tolerance_zero_runs_every_step(self, graph, distributed_graph, max_iter):
        graph.rank(tolerance=0, max_iter=max_iter)
        steps = []
        x = distributed_graph.rank(
            tolerance=0, max_iter=max_iter, gather=True, progress=lambda **report: steps.append(report)
        )
        assert np.abs(x - graph.PageRank).sum() <= TOLERANCE
        assert [s["step"] for s in steps] == list(range(1, max_iter + 1))
        assert all(s["stage"] == "rank('Page')" and s["total"] == max_iter for s in steps)

    def test_what_progress_raises_stops_the_call_and_keeps_the_old_ranking(self, distributed_graph):
        before = distributed_graph.rank(gather=True)

        def stop(**report):
            if report["step"] == 2:
                raise RuntimeError("stop")

        with pytest.raises(RuntimeError, match="stop"):
            distributed_graph.rank(tolerance=0, max_iter=10, progress=stop)
        np.testing.assert_array_equal(distributed_graph.PageRank.compute(), before)


class TestInputs:
    def links(self):
        rng = np.random.default_rng(11)
        source = rng.integers(0, 60, 400)
        target = rng.integers(0, 60, 400)
        return source, target, rng.random(400)

    def test_dask_arrays_with_repeated_links(self, client):
        source, target, w = self.links()
        expected, _ = single_machine(quavel.from_edges(source, target, w, num_nodes=70), "Page")
        dg = quavel_dask.from_arrays(
            da.from_array(source, chunks=90),
            da.from_array(target, chunks=150),
            da.from_array(w, chunks=77),
            num_nodes=70,
            client=client,
        )
        assert dg.N == 70 and dg.labels is None
        assert np.abs(dg.rank(gather=True) - expected).sum() <= TOLERANCE

    def test_unweighted_arrays(self, client):
        source, target, _ = self.links()
        expected, _ = single_machine(quavel.from_edges(source, target), "Chei")
        dg = quavel_dask.from_arrays(source, target, client=client)
        assert np.abs(dg.rank("Chei", gather=True) - expected).sum() <= TOLERANCE

    def test_dataframe_of_labels(self, client):
        source, target, w = self.links()
        names = np.array([f"n{k:03d}" for k in range(60)], dtype=object)
        g = quavel.from_edges(names[source], names[target], w)
        expected, _ = single_machine(g, "Page")
        frame = pd.DataFrame({"from": names[source], "to": names[target], "w": w})
        dg = quavel_dask.from_dataframe(
            dd.from_pandas(frame, npartitions=3), "from", "to", "w", client=client
        )
        np.testing.assert_array_equal(dg.labels, g.labels)
        assert np.abs(dg.rank(gather=True) - expected).sum() <= TOLERANCE

    def test_relabel_integer_ids(self, client):
        source, target, w = self.links()
        ids = np.arange(60) * 1000 + 7
        g = quavel.from_edges(ids[source], ids[target], w, relabel=True)
        expected, _ = single_machine(g, "Page")
        frame = pd.DataFrame({"source": ids[source], "target": ids[target], "weight": w})
        dg = quavel_dask.from_dataframe(frame, relabel=True, client=client)
        np.testing.assert_array_equal(dg.labels, g.labels)
        assert np.abs(dg.rank(gather=True) - expected).sum() <= TOLERANCE

    @pytest.mark.parametrize(
        ("source", "target", "message"),
        [
            ([0, 1, 2, -1, 0], [1, 2, 0, 1, 0], r"source\[3\] = -?1 is negative"),
            ([0, 1, 2, 3, 0], [1, 2, 0, 1.5, 0], r"target\[3\] = 1.5 is not an integer"),
            ([0, 1, 2, 3, 9], [1, 2, 0, 1, 0], r"source\[4\] = 9 is not a node of a graph with 5 nodes"),
        ],
    )
    def test_bad_node_named_across_partitions(self, client, source, target, message):
        arrays = [da.from_array(np.array(a), chunks=2) for a in (source, target)]
        with pytest.raises(ValueError, match=message):
            quavel_dask.from_arrays(*arrays, num_nodes=5, client=client)

    def test_num_nodes_with_labels(self, client):
        with pytest.raises(ValueError, match="num_nodes cannot be given with labels"):
            quavel_dask.from_arrays(
                np.array(["a"], dtype=object), np.array(["b"], dtype=object), num_nodes=2, client=client
            )


class TestBadArguments:
    @pytest.mark.parametrize(
        "arguments",
        [
            {"rank_type": "Both"},
            {"tolerance": float("nan")},
            {"personalization": np.ones(3)},
            {"personalization": np.r_[np.ones(499), -1.0]},
            {"dangling": np.r_[np.ones(499), np.nan]},
            {"start": np.zeros(500)},
        ],
        ids=["rank_type", "tolerance", "length", "negative", "nan", "zeros"],
    )
    def test_same_message_as_graph_rank(self, graph, distributed_graph, arguments):
        with pytest.raises(ValueError) as expected:
            graph.rank(**arguments)
        with pytest.raises(ValueError) as raised:
            distributed_graph.rank(**arguments)
        assert str(raised.value) == str(expected.value)

    def test_alpha_outside_the_unit_interval(self, distributed_graph):
        with pytest.raises(ValueError, match=r"alpha must lie in \[0, 1\], got 1.5"):
            distributed_graph.alpha = 1.5
        assert distributed_graph.alpha == 0.85


def test_orderings_are_graph_k_and_ks(client, graph):
    dg = quavel_dask.from_graph(graph, blocks=3, client=client)
    graph.rank("Page")
    graph.rank("Chei")
    # Computed on demand, as Graph.K computes a missing ranking.
    np.testing.assert_array_equal(dg.K(), graph.K())
    np.testing.assert_array_equal(dg.Ks(), graph.Ks())
    assert dg.iterations == graph.iterations


def test_traffic_counts_the_entries_each_block_reads_elsewhere(distributed_graph, graph):
    A = graph.to_scipy().tocsr()
    bounds = distributed_graph.bounds
    out_weight = np.asarray(A.sum(axis=0)).ravel()
    needed = 0
    for first, last in zip(bounds[:-1], bounds[1:], strict=True):
        columns = np.unique(A[first:last].indices)
        columns = columns[out_weight[columns] != 0]
        needed += np.count_nonzero((columns < first) | (columns >= last))
    assert distributed_graph.traffic("Page")["needed"] == 8 * needed


class TestRowBlock:
    """quavel._RowBlock: y = S_rows x over the parts of x that its rows read."""

    def block(self, n=2000, links=80_000, first=500, last=1700, seed=3):
        rng = np.random.default_rng(seed)
        rows = rng.integers(first, last, links)
        cols = rng.integers(0, n, links)
        w = rng.random(links)
        totals = np.where(cols % 7 == 0, 0.0, 2.0 + cols)
        bounds = np.array([0, first, last, n])
        return quavel._RowBlock(bounds, first, last, rows, cols, w, totals), (rows, cols, w, totals, bounds)

    def parts(self, block, x, bounds):
        return [x[bounds[s] : bounds[s + 1]] for s in block.sources]

    def test_product_against_scipy(self):
        block, (rows, cols, w, totals, bounds) = self.block()
        keep = totals != 0
        n = bounds[-1]
        S = sp.csr_matrix((w[keep] / totals[keep], (rows[keep], cols[keep])), shape=(n, n))
        x = np.random.default_rng(4).random(n)
        y = block.multiply(self.parts(block, x, bounds))
        np.testing.assert_allclose(y, (S @ x)[500:1700], rtol=1e-13)
        assert block.entries == S.nnz
        np.testing.assert_array_equal(block.needed, np.unique(cols[keep]))

    def test_bit_identical_on_every_thread_count(self):
        block, (*_, bounds) = self.block()
        parts = self.parts(block, np.random.default_rng(5).random(bounds[-1]), bounds)
        threads = quavel.get_num_threads()
        try:
            quavel.set_num_threads(1)
            one = block.multiply(parts)
            for count in (2, 4, 8):
                quavel.set_num_threads(count)
                np.testing.assert_array_equal(block.multiply(parts), one)
            # Off the pool, as the workers of a cluster at one thread run it.
            np.testing.assert_array_equal(block.multiply(parts, pool=False), one)
        finally:
            quavel.set_num_threads(threads)

    @pytest.mark.parametrize("given", ["uniform", "vectors"])
    def test_step_against_numpy(self, given):
        block, (*_, bounds) = self.block()
        rng = np.random.default_rng(6)
        parts = self.parts(block, rng.random(bounds[-1]), bounds)
        rows = block.last - block.first
        x, dangling = rng.random(rows), rng.random(rows) < 0.2
        v, d = (1e-3, None) if given == "uniform" else (rng.random(rows), rng.random(rows))
        y, totals = block.step(parts, x, dangling, v, d, 0.8, 0.15, 0.03, 1.1)
        expected = (0.8 * block.multiply(parts) + 0.15 * np.asarray(v)) + 0.03 * np.asarray(
            v if d is None else d
        )
        np.testing.assert_allclose(y, expected, rtol=1e-15)
        np.testing.assert_allclose(
            totals, [np.abs(expected - 1.1 * x).sum(), expected.sum(), expected[dangling].sum()], rtol=1e-12
        )

    def test_step_sums_are_compensated(self):
        # The sum is the next step's divisor: a plain sum of 3 * 10^5 entries is off by about 1e-13.
        n = 300_000
        rng = np.random.default_rng(9)
        rows = np.arange(n)
        block = quavel._RowBlock(np.array([0, n]), 0, n, rows, rows, np.ones(n), np.ones(n))
        values = rng.random(n) * 10.0 ** rng.integers(-8, 1, n)
        x, dangling = rng.random(n), rng.random(n) < 0.5
        y, totals = block.step([values], x, dangling, 0.0, None, 1.0, 0.0, 0.0, 0.5)
        np.testing.assert_array_equal(y, values)
        exact = [math.fsum(np.abs(values - 0.5 * x)), math.fsum(values), math.fsum(values[dangling])]
        np.testing.assert_allclose(totals, exact, rtol=4e-16)

    def test_parts_at_any_byte(self):
        # Dask unpickles parts of x from buffers that may start at any byte.
        block, (*_, bounds) = self.block()
        parts = self.parts(block, np.linspace(1.0, 2.0, int(bounds[-1])), bounds)
        shifted = []
        for part in parts:
            raw = np.zeros(part.nbytes + 1, dtype=np.uint8)
            raw[1:] = np.frombuffer(part.tobytes(), dtype=np.uint8)
            shifted.append(np.frombuffer(raw.data, dtype=np.float64, count=part.size, offset=1))
        assert not any(p.flags.aligned for p in shifted)
        np.testing.assert_array_equal(block.multiply(shifted), block.multiply(parts))

    def test_links_at_any_byte(self):
        block, (rows, cols, w, totals, bounds) = self.block()

        def shifted(a):
            raw = np.zeros(a.nbytes + 1, dtype=np.uint8)
            raw[1:] = np.frombuffer(a.tobytes(), dtype=np.uint8)
            return np.frombuffer(raw.data, dtype=a.dtype, count=a.size, offset=1)

        moved = quavel._RowBlock(
            bounds, 500, 1700, *(shifted(np.ascontiguousarray(a)) for a in (rows, cols, w, totals))
        )
        x = np.linspace(1.0, 2.0, int(bounds[-1]))
        np.testing.assert_array_equal(
            moved.multiply(self.parts(moved, x, bounds)), block.multiply(self.parts(block, x, bounds))
        )

    def test_pickles(self):
        import pickle

        block, (*_, bounds) = self.block()
        parts = self.parts(block, np.arange(bounds[-1], dtype=float), bounds)
        copy = pickle.loads(pickle.dumps(block))
        np.testing.assert_array_equal(copy.multiply(parts), block.multiply(parts))
        assert copy.sources == block.sources and copy.needed_from_sources == block.needed_from_sources

    @pytest.mark.parametrize(
        ("change", "message"),
        [
            (lambda a: dict(a, rows=a["rows"] + 2000), "outside the block"),
            (lambda a: dict(a, cols=a["cols"] - 10), "outside the graph"),
            (lambda a: dict(a, bounds=np.array([1, 500, 1700, 2000])), "bounds must start at 0"),
            (lambda a: dict(a, totals=a["totals"][:-1]), "of one length"),
        ],
    )
    def test_bad_links(self, change, message):
        _, (rows, cols, w, totals, bounds) = self.block(links=50)
        arguments = {
            "bounds": bounds,
            "first": 500,
            "last": 1700,
            "rows": rows,
            "cols": cols,
            "weights": w,
            "totals": totals,
        }
        with pytest.raises(ValueError, match=message):
            quavel._RowBlock(**change(arguments))

    def test_parts_of_the_wrong_size(self):
        block, (*_, bounds) = self.block(links=50)
        parts = self.parts(block, np.ones(bounds[-1]), bounds)
        with pytest.raises(ValueError, match="reads 3 parts of x, got 2"):
            block.multiply(parts[:2])
        with pytest.raises(ValueError, match="part 1 of x must be a vector of 1200 entries"):
            block.multiply([parts[0], parts[1][:-1], parts[2]])

    def test_bad_state(self):
        block, _ = self.block(links=50)
        state = list(block.__getstate__())
        state[3] = state[3][:-1]
        fresh = quavel._RowBlock.__new__(quavel._RowBlock)
        with pytest.raises(ValueError, match="the rows do not match the entries"):
            fresh.__setstate__(tuple(state))


def kill_a_worker(client, when):
    def progress(step, **_):
        if step == when:
            worker = sorted(client.scheduler_info(n_workers=-1)["workers"])[0]
            os.kill(client.run(os.getpid, workers=[worker])[worker], signal.SIGKILL)

    return progress


def test_worker_lost_in_the_middle_finishes_correctly_or_raises(client, graph):
    expected, steps = single_machine(graph, "Page")
    dg = quavel_dask.from_graph(graph, partitions=3, blocks=4, client=client)
    try:
        x = dg.rank(gather=True, progress=kill_a_worker(client, 3))
    except (distributed.client.FutureCancelledError, distributed.scheduler.KilledWorker, OSError):
        pass  # raised: acceptable, never silently wrong
    else:
        assert np.abs(x - expected).sum() <= TOLERANCE
        assert dg.iterations["Page"] == steps
    # The nanny starts a new worker; the graph's lost blocks are made again from its links.
    client.wait_for_workers(2, timeout=30)
    assert np.abs(dg.rank(gather=True) - expected).sum() <= TOLERANCE


CHILD = textwrap.dedent(
    """
    import signal, sys, time
    import numpy as np
    import scipy.sparse as sp
    import distributed
    import quavel_dask

    # A shell's background job starts with SIGINT ignored, and Python keeps it so.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    client = distributed.Client(sys.argv[1])
    rng = np.random.default_rng(0)
    n, k = 2000, 10000
    m = sp.csc_matrix((rng.random(k), (rng.integers(0, n, k), rng.integers(0, n, k))), shape=(n, n))
    dg = quavel_dask.from_graph(m, blocks=4, client=client)
    dg.rank(tolerance=0, max_iter=1)
    print("ready", flush=True)
    try:
        dg.rank(tolerance=0, max_iter=10**6)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.time(), flush=True)
    x = dg.rank(gather=True)
    print("again", abs(x.sum() - 1.0) < 1e-12, flush=True)
    client.close()
    """
)


def read_line(process, timeout):
    ready, _, _ = select.select([process.stdout], [], [], timeout)
    assert ready, "no answer from the child"
    return process.stdout.readline().split()


@pytest.mark.slow
def test_ctrl_c_on_the_client_raises_at_once_and_leaves_the_cluster_usable(client):
    with subprocess.Popen(
        [sys.executable, "-c", CHILD, client.scheduler.address],
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        text=True,
    ) as child:
        try:
            assert read_line(child, 60) == ["ready"]
            time.sleep(0.5)
            sent = time.time()
            child.send_signal(signal.SIGINT)
            answer = read_line(child, 10)
            assert answer[0] == "interrupted"
            assert float(answer[1]) - sent < 1.0
            assert read_line(child, 60) == ["again", "True"]
            assert child.wait(timeout=30) == 0
        finally:
            child.kill()
    assert client.submit(sum, [1, 2]).result() == 3

"""Building a Graph and ordering its rankings on several threads: the record and the orderings
are bit for bit those of one thread and agree with SciPy and NumPy, and the input checks name
the entry they always named wherever the chunks of the input fall."""

import numpy as np
import pytest
import scipy.sparse as sp

import quavel

N = 150_000
THREADS = (1, 2, 4, 8)
NOT_A_NODE = f"is not a node of a graph with {N} nodes"


@pytest.fixture
def threads():
    before = quavel.get_num_threads()
    yield quavel.set_num_threads
    quavel.set_num_threads(before)


@pytest.fixture(scope="module")
def links():
    """2.5 million heavy-tailed links in no order, with repeats whose sums depend on the order
    of their terms, so that the build runs in several chunks of links, runs of columns and
    bands of rows. Node 0 has no links out, node 1 none in."""
    rng = np.random.default_rng(11)
    m = 2_500_000
    source = (N * rng.random(m) ** 2).astype(np.int32)
    target = (N * rng.random(m) ** 2.5).astype(np.int32)
    source[source == 0] = 2
    target[target == 1] = 3
    return source, target, rng.random(m) + 0.5


def unsorted_csc(source, target, weight):
    """The links as a CSC matrix in link order: rows unsorted, repeats kept."""
    order = np.argsort(source, kind="stable")
    indptr = np.zeros(N + 1, dtype=np.int32)
    np.cumsum(np.bincount(source, minlength=N), out=indptr[1:])
    return sp.csc_matrix((weight[order], target[order], indptr), shape=(N, N))


ROUTES = {
    "csc": lambda s, t, w: quavel.Graph(unsorted_csc(s, t, w)),
    "canonical csc": lambda s, t, w: quavel.Graph(sp.csc_matrix((w, (t, s)), shape=(N, N))),
    "from_edges": lambda s, t, w: quavel.from_edges(s, t, w, num_nodes=N),
}


def record(build, count):
    """The matrix built on `count` threads, the rankings on semiS and semiS_T computed from it
    on one thread (so that only the build's threads count), and the orderings on `count`."""
    quavel.set_num_threads(count)
    g = build()
    A = g.to_scipy()
    quavel.set_num_threads(1)
    g.compute_PCB()
    quavel.set_num_threads(count)
    k, ks, kb = g.all_K()
    return {
        "indptr": A.indptr,
        "indices": A.indices,
        "data": A.data,
        "is_dangling": np.array(g.is_dangling),
        "PageRank": g.PageRank,
        "CheiRank": g.CheiRank,
        "K": np.array(k),
        "Ks": np.array(ks),
        "Kb": np.array(kb),
        "K2": np.array(g.K2()),
    }


class TestSameOnEveryThreadCount:
    @pytest.mark.parametrize("route", ROUTES)
    def test_record_and_orderings(self, links, threads, route):
        def build():
            return ROUTES[route](*links)

        reference = record(build, 1)
        for count in THREADS[1:]:
            got = record(build, count)
            for name, value in reference.items():
                np.testing.assert_array_equal(got[name], value, err_msg=f"{route}: {name} on {count} threads")

    def test_read_edges(self, links, threads, tmp_path):
        source, target, _ = links
        path = tmp_path / "links.tsv"
        count = 1_200_000  # two chunks of links
        pairs = zip(source[:count].tolist(), target[:count].tolist(), strict=True)
        path.write_text("".join(f"{s}\t{t}\n" for s, t in pairs))
        threads(1)
        reference = quavel.read_edges(path, relabel=False).to_scipy()
        for n in THREADS[1:]:
            threads(n)
            got = quavel.read_edges(path, relabel=False).to_scipy()
            for name in ("indptr", "indices", "data"):
                np.testing.assert_array_equal(getattr(got, name), getattr(reference, name), err_msg=str(n))


class TestAgainstScipyAndNumpy:
    def test_matrix_and_cheirank(self, links, threads):
        """semiS_T is checked through CheiRank, the power iteration on it, against SciPy's."""
        threads(8)
        g = quavel.from_edges(*links, num_nodes=N)
        expected = sp.csc_matrix((links[2], (links[1], links[0])), shape=(N, N))
        A = g.to_scipy()
        np.testing.assert_array_equal(A.indptr, expected.indptr)
        np.testing.assert_array_equal(A.indices, expected.indices)
        np.testing.assert_allclose(A.data, expected.data, rtol=1e-14)
        g.rank("Chei", tolerance=1e-13)
        totals = np.asarray(expected.sum(axis=1)).ravel()
        inverse = np.divide(1.0, totals, out=np.zeros_like(totals), where=totals > 0)
        S = (expected.T @ sp.diags(inverse)).tocsr()
        dangling = totals == 0
        x = np.full(N, 1.0 / N)
        for _ in range(500):
            y = 0.85 * (S @ x) + (0.85 * x[dangling].sum() + 0.15) / N
            y /= y.sum()
            if np.abs(y - x).sum() < 1e-14:
                break
            x = y
        assert np.abs(g.CheiRank - y).sum() < 1e-11

    def test_orderings(self, links, threads):
        """Decreasing values, ties in node order (a stable sort); 2DRank by (max, min, K)."""
        threads(8)
        g = quavel.from_edges(*links, num_nodes=N)
        g.compute_PCB()

        def places(values):
            place = np.empty(N, dtype=np.int64)
            place[np.argsort(-values, kind="stable")] = np.arange(N)
            return place

        k, ks = places(g.PageRank), places(g.CheiRank)
        assert len(np.unique(g.PageRank)) < N  # ties, which a stable sort orders by node
        np.testing.assert_array_equal(g.K(), k)
        np.testing.assert_array_equal(g.Ks(), ks)
        np.testing.assert_array_equal(g.Kb(), places(g.Balance))
        two_d = np.empty(N, dtype=np.int64)
        two_d[np.lexsort((k, np.minimum(k, ks), np.maximum(k, ks)))] = np.arange(N)
        np.testing.assert_array_equal(g.K2(), two_d)


class TestFirstBadEntryNamed:
    """Each chunk checks its own entries: the message still names the first bad one."""

    M = 3_000_000

    @pytest.mark.parametrize(
        "bad_source, bad_target, message",
        [
            ({2_500_000: -4}, {1_100_000: N + 5}, f"target[1100000] = {N + 5} {NOT_A_NODE}"),
            ({1_100_000: -4}, {1_100_000: -1}, "source[1100000] = -4 is negative"),
            ({2_100_000: -4}, {50: 0.5, 1_500_000: -1}, "target[50] = 0.5 is not an integer"),
            ({2_900_000: 1.5, 2_200_000: N}, {}, f"source[2200000] = {N} {NOT_A_NODE}"),
        ],
    )
    def test_from_edges(self, threads, bad_source, bad_target, message):
        source = np.ones(self.M)
        target = np.full(self.M, 2.0)
        for k, v in bad_source.items():
            source[k] = v
        for k, v in bad_target.items():
            target[k] = v
        for count in THREADS:
            threads(count)
            with pytest.raises(ValueError) as info:
                quavel.from_edges(source, target, num_nodes=N)
            assert str(info.value) == message

    @pytest.mark.parametrize("first, later", [(400_000, 550_000), (1_000, 299_999)])
    def test_csc_row_index(self, threads, first, later):
        n, nnz = 300_000, 600_000
        indices = np.arange(nnz, dtype=np.int32) % n
        indices[first], indices[later] = n + 7, -3
        indptr = np.arange(n + 1, dtype=np.int32) * 2
        indptr[-1] = nnz
        A = sp.csc_matrix((np.ones(nnz), indices, indptr), shape=(n, n))
        for count in THREADS:
            threads(count)
            with pytest.raises(ValueError) as info:
                quavel.Graph(A)
            assert str(info.value) == f"malformed csc_matrix: row index {n + 7} outside 0 ... {n - 1}"

    def test_csc_indptr_decreasing_where_chunks_meet(self, threads):
        """Non-decreasing within each chunk of 2^18 entries, decreasing from one to the next."""
        n, edge = 300_000, 1 << 18
        indptr = np.full(n + 1, 2, dtype=np.int32)
        indptr[0] = 0
        indptr[edge:n] = 1
        A = sp.csc_matrix((np.ones(2), np.array([0, 1], dtype=np.int32), indptr), shape=(n, n))
        for count in THREADS:
            threads(count)
            with pytest.raises(ValueError, match="^malformed csc_matrix: indptr must not decrease$"):
                quavel.Graph(A)

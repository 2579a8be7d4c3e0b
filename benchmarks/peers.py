"""The computations quavel is measured against, written the way a careful user of each library would.

Each peer gets its own prepared input (built outside the timed region); the timed call
covers what the library does when asked for its result.
"""

from __future__ import annotations

import numpy as np
import scipy.sparse as sp

ALPHA = 0.85


# ---------------------------------------------------------------- SciPy power iteration


def column_normalised(A: sp.csc_matrix) -> sp.spmatrix:
    """A with each column divided by its sum; columns summing to 0 stay empty."""
    sums = np.asarray(A.sum(axis=0)).ravel()
    inv = np.zeros_like(sums)
    np.divide(1.0, sums, out=inv, where=sums != 0)
    return A @ sp.diags(inv)


def both_normalised(A: sp.csc_matrix) -> tuple[sp.spmatrix, sp.spmatrix]:
    """What a SciPy user computes in place of quavel's Graph(csc): S and S for A.T."""
    return column_normalised(A), column_normalised(A.T.tocsc())


class ScipyRanker:
    """The same iteration and stopping rule as quavel's rank, with a CSR product."""

    def __init__(self, S: sp.spmatrix, alpha: float = ALPHA):
        self.aS = sp.csr_matrix(S, copy=True)
        self.aS.data *= alpha
        self.n = S.shape[0]
        self.dangling = np.flatnonzero(np.bincount(self.aS.indices, minlength=self.n) == 0)
        self.alpha = alpha

    def rank(
        self, tolerance: float = 1e-10, max_iter: int = 1000, personalization: np.ndarray | None = None
    ) -> tuple[np.ndarray, int]:
        n = self.n
        v = 1.0 / n if personalization is None else personalization / personalization.sum()
        beta = 1.0 - self.alpha
        x = np.full(n, 1.0 / n)
        steps = 0
        for _ in range(max_iter):
            dangling_sum = x[self.dangling].sum()
            x_new = self.aS @ x
            x_new += beta * v + self.alpha * dangling_sum * v
            diff = np.abs(x_new - x).sum()
            total = x_new.sum()
            if total > 0:
                x_new /= total
            x = x_new
            steps += 1
            if diff < tolerance:
                break
        return x, steps


def balance(page: np.ndarray, chei: np.ndarray) -> np.ndarray:
    return (page - chei) / (page + chei)


# ---------------------------------------------------------------- igraph (PRPACK)


def igraph_from_edges(n: int, source: np.ndarray, target: np.ndarray, weight: np.ndarray):
    """igraph's weighted directed graph of the links source[k] -> target[k]. A list of pairs of
    Python ints is its fastest input: twice as fast as an (m, 2) NumPy array at 10^7 links."""
    import igraph as ig

    graph = ig.Graph(n=n, edges=list(zip(source.tolist(), target.tolist(), strict=True)), directed=True)
    graph.es["weight"] = weight
    return graph


class IgraphRanker:
    """igraph's graph has an edge j -> i, weighted A(i, j), for every entry of A."""

    def __init__(self, A: sp.csc_matrix):
        import igraph as ig

        coo = A.tocoo()
        edges = np.column_stack((coo.col, coo.row)).astype(np.int32)
        self.graph = ig.Graph(n=A.shape[0], edges=edges, directed=True)
        self.graph.es["weight"] = coo.data

    def rank(self) -> np.ndarray:
        return np.asarray(self.graph.pagerank(damping=ALPHA, weights="weight", implementation="prpack"))


# ---------------------------------------------------------------- NetworkX


class NetworkxRanker:
    def __init__(self, A: sp.csc_matrix):
        import networkx as nx

        # from_scipy_sparse_array makes M[u, v] an edge u -> v; A.T puts j -> i.
        self.graph = nx.from_scipy_sparse_array(sp.csr_array(A.T), create_using=nx.DiGraph)
        self.n = A.shape[0]

    def rank(self, tolerance: float = 1e-10) -> np.ndarray:
        import networkx as nx

        # NetworkX stops when the L1 change falls below N * tol.
        scores = nx.pagerank(self.graph, alpha=ALPHA, tol=tolerance / self.n, max_iter=1000, weight="weight")
        return np.array([scores[i] for i in range(self.n)])


# ---------------------------------------------------------------- NetworKit


class NetworkitRanker:
    """NetworKit's parallel PageRank, sinks spread uniformly and the L1 change as stopping rule.

    Its weighted directed graph has an edge j -> i, weighted A(i, j), for every entry of A;
    the thread count is NetworKit's global setting.
    """

    def __init__(self, A: sp.csc_matrix):
        import networkit as nk

        coo = A.tocoo()
        self.graph = nk.Graph(A.shape[0], weighted=True, directed=True)
        self.graph.addEdges((coo.data, (coo.col.astype(np.uint64), coo.row.astype(np.uint64))))
        self.steps = 0

    def rank(self, tolerance: float = 1e-10, max_iter: int = 1000) -> np.ndarray:
        import networkit as nk

        pagerank = nk.centrality.PageRank(
            self.graph, damp=ALPHA, tol=tolerance, distributeSinks=nk.centrality.SinkHandling.DistributeSinks
        )
        pagerank.norm = nk.centrality.Norm.L1_NORM
        pagerank.maxIterations = max_iter
        pagerank.run()
        self.steps = pagerank.numberOfIterations()
        return np.asarray(pagerank.scores())


# ---------------------------------------------------------------- GraphBLAS


class GraphblasRanker:
    """graphblas-algorithms' PageRank (NetworkX's iteration on SuiteSparse:GraphBLAS).

    Its matrix holds A(i, j) at row j, column i: rows are sources. It stops when the L1
    change falls below N * tol, and counts no steps: a wrapper of its convergence test does.
    """

    def __init__(self, A: sp.csc_matrix):
        import graphblas as gb
        import graphblas_algorithms as ga

        self.graph = ga.DiGraph(gb.io.from_scipy_sparse(sp.csr_matrix(A.T)))
        self.n = A.shape[0]
        self.steps = 0

    def rank(self, tolerance: float = 1e-10, max_iter: int = 1000) -> np.ndarray:
        import graphblas_algorithms as ga
        from graphblas_algorithms.algorithms.exceptions import ConvergenceFailure
        from graphblas_algorithms.algorithms.link_analysis import pagerank_alg

        test = pagerank_alg.is_converged
        self.steps = 0

        def counted(xprev, x, tol):
            self.steps += 1
            return test(xprev, x, tol)

        pagerank_alg.is_converged = counted
        try:
            scores = ga.pagerank(self.graph, alpha=ALPHA, tol=tolerance / self.n, max_iter=max_iter)
        except ConvergenceFailure:
            return np.full(self.n, np.nan)  # only asked for with tolerance 0: a fixed step count
        finally:
            pagerank_alg.is_converged = test
        return scores.to_dense(fill_value=0.0)


# ---------------------------------------------------------------- scikit-network


class SknetworkRanker:
    """scikit-network's power iteration on its random-surfer operator.

    Its PageRank class adds the restart mass of a dangling node to that node's own
    score instead of spreading it; a low-rank term that gives every dangling node a
    row of ones makes the operator spread it uniformly, as quavel does.
    """

    def __init__(self, A: sp.csc_matrix):
        from sknetwork.linalg import SparseLR

        adjacency = sp.csr_matrix(A.T)  # sknetwork: adjacency[u, v] is a link u -> v
        n = adjacency.shape[0]
        no_out = (np.diff(adjacency.indptr) == 0).astype(float)
        self.operator = SparseLR(adjacency, [(no_out, np.ones(n))])
        self.seeds = np.full(n, 1.0 / n)

    def rank(self, tolerance: float = 1e-10) -> np.ndarray:
        from sknetwork.linalg.ppr_solver import get_pagerank

        return get_pagerank(self.operator, self.seeds, ALPHA, n_iter=1000, tol=tolerance, solver="piteration")


# ---------------------------------------------------------------- orderings


def ordering(values: np.ndarray) -> np.ndarray:
    """Each node's 0-based place by decreasing value."""
    order = np.argsort(-values)
    place = np.empty(values.size, dtype=np.int64)
    place[order] = np.arange(values.size)
    return place


# ---------------------------------------------------------------- dense reduction and spectra


def power_iteration(M: np.ndarray, rng: np.random.Generator, tolerance: float = 1e-10, max_iter: int = 1000):
    b = rng.uniform(-1.0, 1.0, M.shape[0])
    b /= np.linalg.norm(b)
    for _ in range(max_iter):
        b_new = M @ b
        b_new /= np.linalg.norm(b_new)
        converged = np.linalg.norm(b_new - b) < tolerance
        b = b_new
        if converged:
            break
    return b @ (M @ b), b


def reduced_google_matrix(A: sp.spmatrix, indices: list[int], use_inverse: bool, seed: int = 0):
    """G_R, G_rr, G_pr, G_qr by the textbook formula; G_R through inv or through solve."""
    from graphs import google_matrix

    rng = np.random.default_rng(seed)
    G = google_matrix(A, ALPHA)
    r = np.asarray(indices)
    s = np.setdiff1d(np.arange(G.shape[0]), r)
    G_rr = G[np.ix_(r, r)]
    G_rs = G[np.ix_(r, s)]
    G_sr = G[np.ix_(s, r)]
    G_ss = G[np.ix_(s, s)]
    lam, psi_r = power_iteration(G_ss, rng)
    _, psi_l = power_iteration(G_ss.T, rng)
    psi_r = psi_r / psi_r.max()
    psi_l = psi_l / (psi_l @ psi_r)
    G_pr = np.outer(G_rs @ psi_r, psi_l @ G_sr) / (1.0 - lam)
    I_minus = np.eye(s.size) - G_ss
    if use_inverse:
        G_R = G_rs @ np.linalg.inv(I_minus) @ G_sr + G_rr
    else:
        G_R = G_rs @ np.linalg.solve(I_minus, G_sr) + G_rr
    return G_R, G_rr, G_pr, G_R - G_pr - G_rr


def google_eigenvalues(A: sp.spmatrix) -> np.ndarray:
    from graphs import google_matrix

    return np.linalg.eigvals(google_matrix(A, ALPHA))


def stoch_eigenvectors(A: sp.spmatrix) -> np.ndarray:
    from graphs import google_matrix

    return np.linalg.eig(google_matrix(A, 1.0))[1]


def eigenvector_residual(M: np.ndarray, vectors: np.ndarray) -> float:
    """Largest |M v - rho v| over the columns, rho the Rayleigh quotient of v: small only for eigenvectors."""
    products = M @ vectors
    rho = np.einsum("ij,ij->j", vectors.conj(), products) / np.einsum("ij,ij->j", vectors.conj(), vectors)
    return float(np.abs(products - vectors * rho).max())


def stochastic_operator(A: sp.csc_matrix):
    """S (dangling columns 1/N) as a SciPy LinearOperator, with a count of its products."""
    import scipy.sparse.linalg as sla

    n = A.shape[0]
    semi = column_normalised(A).tocsr()
    dangling = np.asarray(A.sum(axis=0)).ravel() == 0
    products = [0]

    def matvec(x):
        products[0] += 1
        return semi @ x + x[dangling].sum() / n

    return sla.LinearOperator((n, n), matvec=matvec, dtype=np.float64), products


def arpack_leading(A: sp.csc_matrix, k: int, tol: float):
    """The k eigenpairs of S of largest modulus by ARPACK, sorted by decreasing modulus, and the
    number of products it took."""
    import scipy.sparse.linalg as sla

    op, products = stochastic_operator(A)
    values, vectors = sla.eigs(op, k=k, tol=tol)
    order = np.argsort(-np.abs(values), kind="stable")
    return values[order], vectors[:, order], products[0]


def operator_residual(A: sp.csc_matrix, values: np.ndarray, vectors: np.ndarray) -> float:
    """Largest ||S v - lambda v|| over the columns, S applied matrix-free."""
    op, _ = stochastic_operator(A)
    return float(
        max(np.linalg.norm(op.matvec(vectors[:, j]) - values[j] * vectors[:, j]) for j in range(len(values)))
    )

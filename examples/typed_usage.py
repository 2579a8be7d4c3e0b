"""Every class, property, method and overload of quavel, with the types its stub promises.

Run it (it prints a short summary), or check it: mypy --strict examples/typed_usage.py
"""

from __future__ import annotations

import os
import tempfile
from pathlib import Path

import numpy as np
import scipy.sparse as sp  # type: ignore[import-untyped, unused-ignore]

import quavel

Vector = np.ndarray[tuple[int], np.dtype[np.float64]]
Matrix = np.ndarray[tuple[int, int], np.dtype[np.float64]]
ComplexVector = np.ndarray[tuple[int], np.dtype[np.complex128]]
ComplexMatrix = np.ndarray[tuple[int, int], np.dtype[np.complex128]]

# Three nodes: links 0 -> 1, 0 -> 2, 1 -> 2 and 2 -> 0 (A(i, j) is a link from j to i).
DENSE: list[list[float]] = [
    [0.0, 0.0, 1.0],
    [1.0, 0.0, 0.0],
    [1.0, 1.0, 0.0],
]
EDGELIST = "% three nodes\n3\n1 0 1\n2 0 1\n2 1 1\n0 2 1\n"


def constructors(path: str) -> list[quavel.Graph]:
    empty: quavel.Graph = quavel.Graph()
    from_path: quavel.Graph = quavel.Graph(path)
    from_bytes: quavel.Graph = quavel.Graph(os.fsencode(path))
    from_sparse: quavel.Graph = quavel.Graph(sp.csc_matrix(np.array(DENSE)))
    from_array: quavel.Graph = quavel.from_numpy(np.array(DENSE))
    from_lists: quavel.Graph = quavel.from_numpy(DENSE)
    from_file: quavel.Graph = quavel.from_edgelist(path)
    from_pathlike: quavel.Graph = quavel.Graph(Path(path))
    from_file_pathlike: quavel.Graph = quavel.from_edgelist(Path(path))
    assert empty.N == 0
    pathlike = [from_pathlike, from_file_pathlike]
    return [from_path, from_bytes, from_sparse, from_array, from_lists, from_file, *pathlike]


def users_data() -> list[quavel.Graph]:
    """The same three-node graph from link arrays, a NetworkX graph and back from SciPy."""
    source = np.array([0, 0, 1, 2])
    target = np.array([1, 2, 2, 0])
    from_arrays: quavel.Graph = quavel.from_edges(source, target)
    weighted: quavel.Graph = quavel.from_edges([0, 0, 1, 2], [1, 2, 2, 0], [1.0, 1.0, 1.0, 1.0], num_nodes=3)
    graphs = [from_arrays, weighted]
    try:
        import networkx as nx  # type: ignore[import-untyped, unused-ignore]
    except ImportError:
        pass
    else:
        G = nx.DiGraph([(0, 1), (0, 2), (1, 2), (2, 0)])
        from_nx: quavel.Graph = quavel.from_networkx(G)
        ordered: quavel.Graph = quavel.from_networkx(G, weight=None, nodelist=[0, 1, 2])
        graphs += [from_nx, ordered]
    back: quavel.Graph = quavel.Graph(from_arrays.to_scipy())
    text: str = repr(back)
    assert text == "<quavel.Graph: 3 nodes, 4 links, 0 dangling, alpha=0.85>"
    return [*graphs, back]


def properties(g: quavel.Graph) -> None:
    n: int = g.N
    alpha: float = g.alpha
    g.alpha = 0.9
    g.alpha = 1
    g.alpha = alpha
    A: Matrix = g.A
    semiS: Matrix = g.semiS
    semiS_T: Matrix = g.semiS_T
    dangling: list[bool] = g.is_dangling
    assert A.shape == semiS.shape == semiS_T.shape == (n, n)
    assert len(dangling) == n


def rankings(g: quavel.Graph) -> tuple[list[int], list[int], list[int]]:
    g.rank()
    g.rank("Chei")
    g.rank(rank_type="Page", tolerance=1e-12, max_iter=2000)
    g.compute_PCB()
    g.compute_PCB(tolerance=1e-10, max_iter=1000)
    g.balance()
    pagerank: Vector = g.PageRank
    cheirank: Vector = g.CheiRank
    balance: Vector = g.Balance
    assert abs(float(pagerank.sum()) - 1.0) < 1e-9
    assert abs(float(cheirank.sum()) - 1.0) < 1e-9
    assert balance.shape == (g.N,)
    K: list[int] = g.K()
    Ks: list[int] = g.Ks()
    Kb: list[int] = g.Kb()
    everything: tuple[list[int], list[int], list[int]] = g.all_K()
    assert everything == (K, Ks, Kb)
    two_d: list[int] = g.K2()
    assert sorted(two_d) == list(range(g.N))
    weights = np.arange(1.0, g.N + 1.0)
    g.rank("Chei", personalization=weights, start=[1.0] * g.N)
    g.compute_PCB(personalization=weights)
    steps: dict[str, int] = g.iterations
    assert set(steps) == {"Page", "Chei"}
    warning: type[RuntimeWarning] = quavel.ConvergenceWarning
    assert issubclass(warning, RuntimeWarning)
    g.compute_PCB()  # back to the uniform teleport vector for what follows
    return everything


def dense_operators(g: quavel.Graph) -> None:
    din: Vector = g.in_degree()
    dout: Vector = g.out_degree()
    S: Matrix = g.stoch_matrix()
    G: Matrix = g.google_matrix()
    assert float(din.sum()) == float(dout.sum())
    np.testing.assert_allclose(S.sum(axis=0), 1.0)
    np.testing.assert_allclose(G.sum(axis=0), 1.0)


def spectra(g: quavel.Graph) -> complex:
    s_values: ComplexVector = g.stoch_eigenvalues()
    g_values: ComplexVector = g.google_eigenvalues()
    s_vectors: ComplexMatrix = g.stoch_eigenvectors()
    g_vectors: ComplexMatrix = g.google_eigenvectors()
    assert s_vectors.shape == g_vectors.shape == (g.N, g.N)
    assert s_values.shape == (g.N,)
    pairs: quavel.EigenResult = g.eigs(1, matrix="G", left=True)
    residuals: Vector = pairs.residuals
    assert residuals.shape == (1,) and pairs.vectors is not None
    flags: np.ndarray[tuple[int], np.dtype[np.bool_]]
    values, flags = g.subspace_eigenvalues(k=0)
    with_vectors: tuple[ComplexVector, np.ndarray[tuple[int], np.dtype[np.bool_]], ComplexMatrix]
    with_vectors = g.subspace_eigenvalues(k=0, vectors=True)
    assert with_vectors[2].shape == (g.N, len(values)) and flags.all()
    return complex(g_values[int(np.argmax(np.abs(g_values)))])


def perturbation(g: quavel.Graph) -> Vector:
    by_position: Vector = g.linear_perturbation("Page", 1, 0)
    by_keyword: Vector = g.linear_perturbation(rank_type="Chei", row=0, col=2, tolerance=1e-12, max_iter=500)
    personal: Vector = g.linear_perturbation("Page", 1, 0, personalization=np.ones(g.N))
    assert personal.shape == (g.N,)
    assert by_keyword.shape == (g.N,)
    return by_position


def reduction(g: quavel.Graph) -> quavel.ReducedGoogleMatrix:
    from_list: quavel.ReducedGoogleMatrix = g.reduced_google_matrix([2, 0])
    g.reduced_google_matrix((0, 2))
    g.reduced_google_matrix({0, 2})
    g.reduced_google_matrix(range(2))
    g.reduced_google_matrix(indices=np.array([1]))
    by_method: quavel.ReducedGoogleMatrix = g.reduced_google_matrix([2, 0], method="sparse")
    np.testing.assert_allclose(by_method.G_R, from_list.G_R, atol=1e-12)
    G_R: Matrix = from_list.G_R
    G_rr: Matrix = from_list.G_rr
    G_pr: Matrix = from_list.G_pr
    G_qr: Matrix = from_list.G_qr
    np.testing.assert_allclose(G_rr + G_pr + G_qr, G_R, atol=1e-12)
    return from_list


def progress(g: quavel.Graph) -> list[tuple[str, int, int | None, float]]:
    """The progress argument: a callable of four keyword arguments, or False (True needs tqdm)."""
    reports: list[tuple[str, int, int | None, float]] = []

    def keep(*, stage: str, step: int, total: int | None, change: float) -> None:
        reports.append((stage, step, total, change))

    g.rank(progress=keep)
    g.compute_PCB(tolerance=1e-10, max_iter=1000, progress=False)
    g.linear_perturbation("Page", 1, 0, progress=None)
    g.reduced_google_matrix([2, 0], method="sparse", progress=keep)
    values: ComplexVector = g.stoch_eigenvalues(k=1, progress=keep)
    g.google_eigenvalues(progress=False)
    g.stoch_eigenvectors(k=1, progress=None)
    g.google_eigenvectors(k=1, progress=keep)
    assert values.shape == (1,)
    assert reports[0][:3] == ("rank('Page')", 1, 1000)
    return reports


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "three.txt")
        with open(path, "w", encoding="ascii") as f:
            f.write(EDGELIST)
        graphs = constructors(path) + users_data()
    for g in graphs:
        np.testing.assert_array_equal(g.A, graphs[0].A)
    g = graphs[0]
    properties(g)
    K, Ks, Kb = rankings(g)
    dense_operators(g)
    leading = spectra(g)
    response = perturbation(g)
    reduced = reduction(g)
    reports = progress(g)
    print(repr(g), repr(reduced))
    version: str = quavel.__version__
    print(f"quavel {version}: {quavel.__doc__}")
    print(f"PageRank {np.round(g.PageRank, 4)}, K = {K}, K* = {Ks}, Kb = {Kb}")
    print(f"leading eigenvalue of G: {leading:.6f}")
    print(f"relative response of PageRank to link 0 -> 1: {np.round(response, 4)}")
    print(f"G_R of nodes [2, 0]:\n{np.round(reduced.G_R, 6)}")
    print(f"progress: {len(reports)} reports, the first {reports[0]}")


if __name__ == "__main__":
    main()

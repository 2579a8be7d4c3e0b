"""subspace_eigenvalues against ARPACK on the same core block.

A power-law graph (graphs.power_law_graph) with planted closed groups: five identical groups of
4 nodes and one 2-cycle, as the issue's probe, and a second copy with 40 closed cycles. Checks
every subspace eigenvalue against the dense eigenvalues of its subspace block, the core values
against ARPACK's (scipy.sparse.linalg.eigs over a LinearOperator of the core block, k, "LM",
tol=1e-10), the residuals of the vectors of subspace_eigenvalues(vectors=True) on the whole of
S, and counts the copies of 1 against the closed classes that SciPy's strong components give.

    python3 benchmarks/subspace_spectrum.py --nodes 1000000 --threads 8
"""

from __future__ import annotations

import argparse
import os
import tempfile
import time
from pathlib import Path

import numpy as np
import scipy.sparse as sp
import scipy.sparse.csgraph as csgraph
import scipy.sparse.linalg as sla
from graphs import power_law_graph, real_network

import quavel

# Column j holds the out-links of node j: a 4-cycle with two chords, unequal weights.
GROUP = np.array(
    [
        [0.0, 0.0, 0.0, 2.0],
        [1.0, 0.0, 0.0, 0.0],
        [3.0, 1.0, 0.0, 0.0],
        [0.0, 1.0, 1.0, 0.0],
    ]
)
CYCLE = np.array([[0.0, 1.0], [1.0, 0.0]])


def plant(
    A: sp.csc_matrix, blocks: list[np.ndarray], seed: int = 1
) -> tuple[sp.csc_matrix, list[np.ndarray]]:
    """A with the out-links of some nodes replaced by the given blocks: each block's nodes then
    link only among themselves, and keep the in-links the graph gave them."""
    n = A.shape[0]
    chosen = np.random.default_rng(seed).permutation(n)
    coo = A.tocoo()
    groups, start = [], 0
    for block in blocks:
        groups.append(chosen[start : start + block.shape[0]])
        start += block.shape[0]
    planted = np.zeros(n, dtype=bool)
    planted[chosen[:start]] = True
    keep = ~planted[coo.col]
    rows, cols, vals = [coo.row[keep]], [coo.col[keep]], [coo.data[keep]]
    for nodes, block in zip(groups, blocks, strict=True):
        i, j = np.nonzero(block)
        rows.append(nodes[i])
        cols.append(nodes[j])
        vals.append(block[i, j])
    B = sp.csc_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))), shape=(n, n))
    B.sum_duplicates()
    B.sort_indices()
    return B, groups


def stochastic(A: sp.csc_matrix) -> tuple[sp.csc_matrix, np.ndarray]:
    """S without its dangling columns, and the dangling mask."""
    out = np.asarray(A.sum(axis=0)).ravel()
    dangling = out == 0
    scale = np.where(dangling, 0.0, 1.0 / np.where(dangling, 1.0, out))
    return (A @ sp.diags(scale)).tocsc(), dangling


def matched_distance(a: np.ndarray, b: np.ndarray) -> float:
    """Largest distance of a greedy matching of the multisets a and b (same length)."""
    left = list(b)
    worst = 0.0
    for x in a:
        k = int(np.argmin(np.abs(np.array(left) - x)))
        worst = max(worst, abs(left[k] - x))
        left.pop(k)
    return worst


def closed_classes(S: sp.csc_matrix, dangling: np.ndarray) -> int:
    """Strong components that no link leaves, dangling nodes apart (their column reaches all)."""
    count, label = csgraph.connected_components(S.T, directed=True, connection="strong")
    coo = S.tocoo()
    leaves = np.zeros(count, dtype=bool)
    leaves[label[coo.col][label[coo.col] != label[coo.row]]] = True
    leaves[label[dangling]] = True
    return int(count - leaves.sum())


def arpack_core(
    S: sp.csc_matrix, dangling: np.ndarray, core: np.ndarray, k: int
) -> tuple[np.ndarray, float, int]:
    n = S.shape[0]
    block = S[core][:, core].tocsr()
    spread = dangling[core]
    products = [0]

    def matvec(x):
        products[0] += 1
        return block @ x + x[spread].sum() / n

    op = sla.LinearOperator(block.shape, matvec=matvec, dtype=np.float64)
    start = time.perf_counter()
    values = sla.eigs(op, k=k, which="LM", tol=1e-10, return_eigenvectors=False)
    return values, time.perf_counter() - start, products[0]


def residuals(S: sp.csc_matrix, dangling: np.ndarray, values: np.ndarray, vectors: np.ndarray) -> np.ndarray:
    n = S.shape[0]
    products = S @ vectors + vectors[dangling].sum(axis=0) / n
    return np.linalg.norm(products - vectors * values, axis=0)


def probe(name: str, A: sp.csc_matrix, k: int, arpack: bool) -> None:
    S, dangling = stochastic(A)
    g = quavel.Graph(A)
    start = time.perf_counter()
    subspaces, core = g.invariant_subspaces()
    found = time.perf_counter() - start
    start = time.perf_counter()
    values, in_subspace = g.subspace_eigenvalues(k=k)
    spent = time.perf_counter() - start
    start = time.perf_counter()
    values_v, in_subspace_v, vectors = g.subspace_eigenvalues(k=k, vectors=True)
    spent_vectors = time.perf_counter() - start
    dense = np.concatenate([np.linalg.eigvals(S[nodes][:, nodes].toarray()) for nodes in subspaces])
    sizes = sorted(len(s) for s in subspaces)
    print(f"## {name}: N = {A.shape[0]}, {A.nnz} links, {int(dangling.sum())} dangling")
    print(f"subspaces: {len(subspaces)} (sizes {sizes}), core {len(core)}; invariant_subspaces {found:.2f} s")
    print(
        f"subspace values: {int(in_subspace.sum())}, dense {len(dense)}, "
        f"largest matched distance {matched_distance(values[in_subspace], dense):.2e}"
    )
    ones = np.abs(values - 1) < 1e-12
    print(
        f"copies of 1: {int(ones.sum())} (all in subspaces: {bool(in_subspace[ones].all())}), "
        f"closed classes by SciPy: {closed_classes(S, dangling)}"
    )
    print(
        f"subspace_eigenvalues(k={k}): {spent:.2f} s; with vectors {spent_vectors:.2f} s, "
        f"same values {np.array_equal(values, values_v) and np.array_equal(in_subspace, in_subspace_v)}"
    )
    r = residuals(S, dangling, values_v, vectors)
    print(
        f"residual ||S v - lambda v||: subspace max {r[in_subspace_v].max():.2e}, "
        f"core max {r[~in_subspace_v].max():.2e}; core values of modulus "
        f"{np.abs(values[~in_subspace]).min():.5f} ... {np.abs(values[~in_subspace]).max():.5f}"
    )
    if arpack:
        reference, taken, products = arpack_core(S, dangling, core, k)
        print(
            f"ARPACK on the core block: {taken:.2f} s, {products} products; largest matched distance to "
            f"quavel's core values {matched_distance(values[~in_subspace], reference):.2e}"
        )
        print(f"ratio quavel / ARPACK: {spent / taken:.3f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=1_000_000)
    parser.add_argument("--k", type=int, default=50)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--debian", action="store_true", help="the shipped Debian network alone, k = 200")
    args = parser.parse_args()
    quavel.set_num_threads(args.threads)
    print(f"load average before: {os.getloadavg()}; quavel threads {quavel.get_num_threads()}")
    if args.debian:
        with tempfile.TemporaryDirectory() as tmp:
            probe("Debian 12 dependencies", real_network(Path(tmp))[0].A, 200, arpack=True)
        print(f"load average after: {os.getloadavg()}")
        return
    base = power_law_graph(args.nodes).A
    A, _ = plant(base, [GROUP] * 5 + [CYCLE])
    probe("five 4-node groups and a 2-cycle", A, args.k, arpack=True)
    lengths = [2 + c % 5 for c in range(40)]
    cycles = [np.roll(np.eye(m), 1, axis=0) for m in lengths]
    A, _ = plant(base, cycles, seed=2)
    probe("40 closed cycles", A, 40, arpack=False)
    print(f"load average after: {os.getloadavg()}")


if __name__ == "__main__":
    main()

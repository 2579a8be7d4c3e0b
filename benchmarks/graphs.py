"""Benchmark inputs: seeded synthetic graphs, the shipped real network, and their files.

Every matrix here is oriented as quavel reads it: A(i, j) != 0 is a link from j to i,
so column j holds the out-links of node j.
"""

from __future__ import annotations

import gzip
import shutil
from dataclasses import dataclass
from itertools import chain
from pathlib import Path

import numpy as np
import scipy.sparse as sp

DATA = Path(__file__).resolve().parent.parent / "data"
REAL_NETWORK = DATA / "debian-bookworm-depends.edges.gz"

# Raw draws per node; self-links, the forced dangling nodes and merged duplicates
# bring the kept links down to about 10 per node.
_DRAWS_PER_LINK = 1.13
_CHUNK = 1 << 22


@dataclass
class Network:
    name: str
    A: sp.csc_matrix  # float64, int32 indices, canonical (sorted, no duplicates)

    @property
    def n(self) -> int:
        return self.A.shape[0]

    @property
    def links(self) -> int:
        return self.A.nnz

    def dangling_counts(self) -> tuple[int, int]:
        """(columns without entries, rows without entries)."""
        cols = int(np.count_nonzero(np.diff(self.A.indptr) == 0))
        rows = self.n - int(np.count_nonzero(np.bincount(self.A.indices, minlength=self.n)))
        return cols, rows


def _popular_nodes(rng: np.random.Generator, n: int, count: int, skew: float, perm: np.ndarray) -> np.ndarray:
    """Nodes drawn with a power-law popularity: floor(n u^skew) favours small numbers,
    and a fixed permutation scatters the hubs over the node range."""
    out = np.empty(count, dtype=np.int32)
    for start in range(0, count, _CHUNK):
        stop = min(start + _CHUNK, count)
        u = rng.random(stop - start)
        u **= skew
        u *= n
        out[start:stop] = perm[u.astype(np.int64)]
    return out


def power_law_graph(
    n: int, links_per_node: float = 10.0, seed: int = 0, dangling_share: float = 0.05
) -> Network:
    """Directed graph with heavy-tailed in- and out-degrees (tails near k^-3 and k^-2.7).

    A share of the nodes gets no out-links (empty columns) and another share no
    in-links (empty rows), so both rank types meet dangling nodes. Repeated links
    are merged into one weighted link.
    """
    rng = np.random.default_rng([seed, n])
    draws = int(n * links_per_node * _DRAWS_PER_LINK)
    src = _popular_nodes(rng, n, draws, 2.0, rng.permutation(n).astype(np.int32))
    dst = _popular_nodes(rng, n, draws, 2.5, rng.permutation(n).astype(np.int32))
    no_out = np.zeros(n, dtype=bool)
    no_in = np.zeros(n, dtype=bool)
    chosen = rng.permutation(n)
    share = int(n * dangling_share)
    no_out[chosen[:share]] = True
    no_in[chosen[share : 2 * share]] = True
    keep = (src != dst) & ~no_out[src] & ~no_in[dst]
    src = src[keep]
    dst = dst[keep]
    del keep
    A = sp.csc_matrix((np.ones(src.size), (dst, src)), shape=(n, n))
    A.sum_duplicates()
    return Network(f"{n:.0e}".replace("+0", ""), A)


def real_network(tmp: Path) -> tuple[Network, Path]:
    """The shipped Debian dependency network and the path of its gunzipped edge-list file."""
    path = tmp / "debian-bookworm-depends.edges"
    if not path.exists():
        with gzip.open(REAL_NETWORK, "rb") as src, open(path, "wb") as dst:
            shutil.copyfileobj(src, dst)
    with open(path) as f:
        lines = (line for line in f if line.strip() and not line.startswith("%"))
        n = int(next(lines).split()[0])
        entries = np.loadtxt(lines, ndmin=2)
    rows = entries[:, 0].astype(np.int32)
    cols = entries[:, 1].astype(np.int32)
    A = sp.csc_matrix((entries[:, 2], (rows, cols)), shape=(n, n))
    A.sum_duplicates()
    return Network("debian", A), path


def google_matrix(A: sp.spmatrix, alpha: float) -> np.ndarray:
    """Dense G = alpha S + (1 - alpha)/N with dangling columns of S set to 1/N."""
    n = A.shape[0]
    S = A.toarray()
    sums = S.sum(axis=0)
    linked = sums != 0
    S[:, linked] /= sums[linked]
    S[:, ~linked] = 1.0 / n
    S *= alpha
    S += (1.0 - alpha) / n
    return S


def dense_with_density(n: int, density: float, seed: int = 0) -> np.ndarray:
    rng = np.random.default_rng([seed, n])
    dense = np.zeros((n, n))
    picks = rng.choice(n * n, size=int(n * n * density), replace=False)
    dense.flat[picks] = rng.random(picks.size) + 0.5
    return dense


def _write_lines(
    path: Path, header: str, rows: np.ndarray, cols: np.ndarray, values: np.ndarray, base: int
) -> None:
    """One 'row col value' line per entry; formatted in blocks, since savetxt goes line by line."""
    integral = bool(np.all(values == np.round(values)))
    line = "%d %d %d\n" if integral else "%d %d %.17g\n"
    block = 1 << 18
    with open(path, "w") as f:
        f.write(header)
        for start in range(0, rows.size, block):
            stop = min(start + block, rows.size)
            r = (rows[start:stop] + base).tolist()
            c = (cols[start:stop] + base).tolist()
            v = values[start:stop].astype(np.int64).tolist() if integral else values[start:stop].tolist()
            f.write((line * (stop - start)) % tuple(chain.from_iterable(zip(r, c, v, strict=True))))


def _coordinates(A: sp.csc_matrix) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    cols = np.repeat(np.arange(A.shape[1], dtype=np.int64), np.diff(A.indptr))
    return A.indices.astype(np.int64), cols, A.data


def write_edgelist(A: sp.csc_matrix, path: Path) -> Path:
    """The text format quavel reads: a header with the node count, then 0-based 'i j value' lines."""
    rows, cols, values = _coordinates(A)
    _write_lines(path, f"{A.shape[0]}\n", rows, cols, values, base=0)
    return path


def write_matrix_market(A: sp.csc_matrix, path: Path) -> Path:
    """The same entries as Matrix Market coordinate text (1-based)."""
    rows, cols, values = _coordinates(A)
    header = f"%%MatrixMarket matrix coordinate real general\n{A.shape[0]} {A.shape[1]} {A.nnz}\n"
    _write_lines(path, header, rows, cols, values, base=1)
    return path


def save_arrays(A: sp.csc_matrix, directory: Path) -> Path:
    """Raw CSC arrays for the memory probe, which must load them without extra copies."""
    directory.mkdir(parents=True, exist_ok=True)
    np.save(directory / "indptr.npy", A.indptr)
    np.save(directory / "indices.npy", A.indices)
    np.save(directory / "data.npy", A.data)
    return directory


def load_arrays(directory: Path) -> sp.csc_matrix:
    indptr = np.load(directory / "indptr.npy")
    n = indptr.size - 1
    return sp.csc_matrix(
        (np.load(directory / "data.npy"), np.load(directory / "indices.npy"), indptr), shape=(n, n)
    )

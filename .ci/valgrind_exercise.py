"""Calls every method of the module on small graphs, for .ci/valgrind.sh to run under memcheck.

Includes the empty graph, NaN weights, cancelling columns, edge-list files with bad lines
and headers, and the calls that raise.
"""

import gzip
import os
import tempfile
import warnings
from pathlib import Path

import numpy as np
import scipy.sparse as sp

import quavel


def exercise(g):
    n = g.N
    g.alpha = 0.85
    _ = (g.A, g.semiS, g.semiS_T, g.is_dangling, g.N, g.alpha)
    early = (g.PageRank, g.CheiRank, g.Balance)
    g.rank()
    g.rank("Chei", max_iter=50)
    g.balance()
    g.compute_PCB()
    g.K(), g.Ks(), g.Kb(), g.all_K(), g.K2(), g.iterations
    g.rank("Chei", personalization=np.arange(1.0, n + 1.0), start=np.ones(n))
    g.compute_PCB(max_iter=5, personalization=np.ones(n))
    for bad in ([1.0] * (n + 1), [-1.0] * n, [float("nan")] * n, [0.0] * n):
        try:
            g.rank(personalization=bad)
        except ValueError:
            pass
    try:
        g.alpha = 2.0
    except ValueError:
        pass
    g.in_degree(), g.out_degree(), g.stoch_matrix(), g.google_matrix()
    for method in ("stoch_eigenvalues", "google_eigenvalues", "stoch_eigenvectors", "google_eigenvectors"):
        try:
            getattr(g, method)()
        except ValueError:
            pass
    if n:
        try:
            g.eigs(1, left=True)
        except ValueError:
            pass
        g.linear_perturbation("Page", 0, n - 1)
        g.linear_perturbation("Chei", n - 1, 0, max_iter=20)
        g.linear_perturbation("Page", n - 1, 0, personalization=np.ones(n))
    if n > 1:
        r = g.reduced_google_matrix([n - 1, 0] if n > 2 else [0])
        _ = (r.G_R, r.G_rr, r.G_pr, r.G_qr, repr(r))
    g.reduced_google_matrix([])
    _ = (repr(g), quavel.Graph(g.to_scipy()))
    for bad in (
        lambda: g.rank("Bad"),
        lambda: g.linear_perturbation("Page", n, 0),
        lambda: g.reduced_google_matrix([n]),
        lambda: g.reduced_google_matrix(list(range(n))),
    ):
        try:
            bad()
        except ValueError:
            pass
    return early + (g.PageRank, g.CheiRank, g.Balance)


rng = np.random.default_rng(1)
dense = rng.random((7, 7)) * (rng.random((7, 7)) < 0.4)
dense[:, 0] = 0.0
with_nan = dense.copy()
with_nan[2, 3] = np.nan
cancel = np.array([[0.0, 1.0, 0.0], [1.0, -1.0, 0.0], [-1.0, 0.0, 0.0]])
folder = tempfile.mkdtemp()
path = os.path.join(folder, "g.edges")
with open(path, "w") as f:
    f.write("% small\n4\n0 1 1\n1 2 2.5\n2 0 1\n3 3 1\n9 9 1\nnot a line\n")
negative, too_large = os.path.join(folder, "negative.edges"), os.path.join(folder, "large.edges")
with open(negative, "w") as f:
    f.write("-3\n0 0 1\n")
with open(too_large, "w") as f:
    f.write("2147483648\n0 0 1\n")

graphs = [
    quavel.Graph(),
    quavel.Graph(sp.csc_matrix((0, 0))),
    quavel.Graph(sp.csc_matrix(np.array([[5.0]]))),
    quavel.Graph(sp.csc_matrix(dense)),
    quavel.Graph(sp.csc_matrix(with_nan)),
    quavel.from_numpy(dense),
    quavel.from_numpy(cancel),
    quavel.from_edgelist(path),
    quavel.Graph(path),
    quavel.from_edgelist(os.path.join(folder, "missing.edges")),
    quavel.Graph(Path(path)),
    quavel.from_edges(
        [0, 2, 2, 5, 0], np.array([1, 0, 0, 5, 1], dtype=np.uint8), [1.0, 2.0, np.nan, 0.5, -1.0]
    ),
    quavel.from_edges(np.array([3.0, 1.0]), [0, 1], num_nodes=6),
    quavel.from_edges([], []),
]
try:
    import networkx as nx

    graphs.append(quavel.from_networkx(nx.MultiGraph([(0, 1), (1, 2), (0, 1), (2, 2)]), nodelist=[2, 1, 0]))
except ImportError:
    pass
# read_edges: its reader threads, ids with gaps, names, a table, a symmetric matrix, gzip.
files = {
    "gaps.txt": b"# c\n7 3\n3 1000000\n1000000 7\n",
    "names.el": b"a b {'weight': 2.5}\nb c {}\n",
    "t.csv": b'src,dst,w\n"x, y",z,1.5\nz,"x, y",2\n',
    "m.mtx": b"%%MatrixMarket matrix coordinate real symmetric\n3 3 2\n2 1 0.5\n3 3 1\n",
    "bad.txt": b"1 2\nx\n2 3\n",
}
files["packed.txt.gz"] = gzip.compress(files["gaps.txt"])
for name, data in files.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
for name in ("gaps.txt", "names.el", "t.csv", "m.mtx", "packed.txt.gz"):
    graphs.append(quavel.read_edges(os.path.join(folder, name)))
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    graphs.append(quavel.read_edges(os.path.join(folder, "bad.txt"), on_error="warn"))
for bad in (
    lambda: quavel.read_edges(os.path.join(folder, "bad.txt")),
    lambda: quavel.read_edges(os.path.join(folder, "m.mtx"), format="csv", source="none"),
    lambda: quavel.Graph(np.ones((2, 3))),
    lambda: quavel.from_numpy(np.ones(3)),
    lambda: quavel.from_edgelist(negative),
    lambda: quavel.Graph(too_large),
    lambda: quavel.from_edges([0, -1], [1, 0]),
    lambda: quavel.from_edges([0, 1.5], [1, 0], num_nodes=3),
    lambda: quavel.from_edges([0, 1], [1, 9], num_nodes=3),
    lambda: quavel.from_edges([0, 1], [1], [1.0]),
    lambda: quavel.from_edges(["a"], [0]),
):
    try:
        bad()
    except ValueError:
        pass
kept = [exercise(g) for g in graphs]
del graphs

# The worker threads: a graph of several bands of rows and segments of columns, ranked,
# perturbed and reduced on three threads.
quavel.set_num_threads(3)
rng = np.random.default_rng(7)
n, m = 70_000, 300_000
links = (rng.random(m), (rng.integers(0, n, m), rng.integers(0, n, m)))
banded = quavel.Graph(sp.csc_matrix(links, shape=(n, n)))
banded.compute_PCB()
banded.linear_perturbation("Page", 0, 1)
banded.reduced_google_matrix([0, 1, 2], method="sparse")
kept.append((banded.PageRank, banded.CheiRank))
del banded
total = sum(float(np.nansum(v)) for views in kept for v in views)
for name in (path, negative, too_large, *(os.path.join(folder, name) for name in files)):
    os.remove(name)
os.rmdir(folder)
print(f"exercised every method; views still read {total:.6f}")

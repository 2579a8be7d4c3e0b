"""Rank a directed network by PageRank, CheiRank and 2DRank and draw its reduced Google matrix.

With no arguments it analyses the Debian 12 package dependency network shipped in data/
(A(i, j) = 1 when package j depends on package i; see data/README.md). Any other graph can be
given as an edge-list file (--edgelist, optionally with --names) or as a SciPy sparse matrix
saved with scipy.sparse.save_npz (--npz).

It prints the top nodes by PageRank (K), CheiRank (K*) and 2DRank (K2), and writes three pictures:

  pagerank_cheirank.png      density of the nodes in the plane of ln K against ln K*
  spectrum.png               the 200 eigenvalues of S of largest modulus in the complex plane
  reduced_google_matrix.png  G_R, G_rr, G_pr and G_qr for a handful of chosen nodes

Places are counted from 1 here (K = 1 is the node of highest PageRank); the module's
K(), Ks() and K2() count from 0.

2DRank: grow the square K <= k, K* <= k of the PageRank-CheiRank plane one step at a time; a
node enters the square when max(K, K*) reaches k. Nodes that enter at the same k come in
order of min(K, K*), so the one that stands higher on its other ranking goes first; if that is
equal too, the smaller K goes first.

The reduced Google matrix is computed on the whole graph: densely for small graphs, matrix-free
(sparse products only) for large ones such as the shipped network. The program prints the weight
of each part, the sum of the entries of G_rr, G_pr and G_qr, which add up to that of G_R.
"""

from __future__ import annotations

import argparse
import gzip
import shutil
import tempfile
import time
from collections.abc import Iterator, Sequence
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from typing import IO

import numpy as np
import numpy.typing as npt
import scipy.sparse as sp  # type: ignore[import-untyped, unused-ignore]
from matplotlib.axes import Axes
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.colors import LogNorm
from matplotlib.figure import Figure

import quavel

DATA = Path(__file__).resolve().parent.parent / "data"
SHIPPED_EDGES = DATA / "debian-bookworm-depends.edges.gz"
SHIPPED_NAMES = DATA / "debian-bookworm-depends.names.gz"

IntArray = npt.NDArray[np.int64]


@contextmanager
def step(message: str) -> Iterator[None]:
    """Announce a step that may take a while, then report how long it took."""
    print(f"{message} ...", flush=True)
    start = time.perf_counter()
    yield
    print(f"    done in {time.perf_counter() - start:.1f} s", flush=True)


def open_text(path: Path) -> IO[str]:
    if path.suffix == ".gz":
        return gzip.open(path, "rt", encoding="utf-8")
    return open(path, encoding="utf-8")


# ------------------------------------------------------------------ input


@dataclass
class Network:
    graph: quavel.Graph
    names: list[str] | None

    def label(self, node: int) -> str:
        return self.names[node] if self.names is not None else str(node)


def read_names(path: Path, n: int) -> list[str]:
    with open_text(path) as f:
        names = f.read().splitlines()
    if len(names) != n:
        raise SystemExit(f"error: {path} has {len(names)} names, the graph has {n} nodes")
    return names


def load_network(args: argparse.Namespace, workdir: Path) -> Network:
    if args.npz is not None:
        path = Path(args.npz)
        with step(f"reading {path}"):
            matrix = sp.load_npz(path).tocsc().astype(np.float64)
            try:
                graph = quavel.Graph(matrix)
            except ValueError as err:
                raise SystemExit(f"error: {path}: {err}") from None
    else:
        path = Path(args.edgelist) if args.edgelist is not None else SHIPPED_EDGES
        if not path.is_file():
            raise SystemExit(f"error: no such file: {path}")
        with step(f"reading {path}"):
            edgelist = path
            if path.suffix == ".gz":  # the module reads plain text
                edgelist = workdir / "edges.txt"
                with gzip.open(path, "rb") as src, open(edgelist, "wb") as dst:
                    shutil.copyfileobj(src, dst)
            graph = quavel.from_edgelist(edgelist)
    if graph.N == 0:
        raise SystemExit(f"error: no nodes in {path}")

    names_path: Path | None = Path(args.names) if args.names is not None else None
    if names_path is None and args.npz is None and args.edgelist is None:
        names_path = SHIPPED_NAMES
    names = read_names(names_path, graph.N) if names_path is not None else None
    dangling = sum(graph.is_dangling)
    print(f"{graph.N} nodes, {dangling} of them dangling (no outgoing link)")
    return Network(graph, names)


# ------------------------------------------------------------------ rankings


def print_table(title: str, order: IntArray, net: Network, K: IntArray, Ks: IntArray, K2: IntArray) -> None:
    g = net.graph
    shown = [int(node) for node in order[:20]]
    width = max(len(net.label(node)) for node in shown)
    print()
    print(f"top {len(shown)} by {title}:")
    print(f"{'K':>6} {'K*':>6} {'K2':>6} {'node':>6}  {'name':<{width}}  {'PageRank':>9} {'CheiRank':>9}")
    for node in shown:
        print(
            f"{K[node]:>6} {Ks[node]:>6} {K2[node]:>6} {node:>6}  {net.label(node):<{width}}"
            f"  {g.PageRank[node]:9.3e} {g.CheiRank[node]:9.3e}"
        )


# ------------------------------------------------------------------ pictures


def plot_rank_plane(K: IntArray, Ks: IntArray, path: Path) -> None:
    fig = Figure(figsize=(7.0, 6.0), dpi=110, layout="constrained")
    FigureCanvasAgg(fig)
    ax = fig.add_subplot()
    cells = ax.hexbin(np.log(K), np.log(Ks), gridsize=60, mincnt=1, norm=LogNorm(), cmap="viridis")
    fig.colorbar(cells, ax=ax, label="number of nodes")
    ax.set_xlabel("ln K  (PageRank place)")
    ax.set_ylabel("ln K*  (CheiRank place)")
    ax.set_title(f"Density of {K.size} nodes in the PageRank-CheiRank plane")
    ax.set_aspect("equal")
    fig.savefig(path)


def plot_spectrum(g: quavel.Graph, path: Path, count: int = 200) -> None:
    """The leading eigenvalues of S, computed matrix-free, with the unit circle."""
    k = min(count, g.N)
    with step(f"computing the {k} eigenvalues of S of largest modulus and plotting them into {path}"):
        values = g.stoch_eigenvalues(k=k)
        fig = Figure(figsize=(6.5, 6.0), dpi=110, layout="constrained")
        FigureCanvasAgg(fig)
        ax = fig.add_subplot()
        angle = np.linspace(0.0, 2.0 * np.pi, 400)
        ax.plot(np.cos(angle), np.sin(angle), color="0.6", linewidth=0.8)
        ax.scatter(values.real, values.imag, s=9, color="tab:red")
        ax.set_xlabel("Re λ")
        ax.set_ylabel("Im λ")
        ax.set_title(f"The {k} eigenvalues of S of largest modulus")
        ax.set_aspect("equal")
        fig.savefig(path)


def heat_map(fig: Figure, ax: Axes, matrix: npt.NDArray[np.float64], title: str, labels: list[str]) -> None:
    if matrix.min() < 0.0:  # G_qr (and G_pr of odd graphs) can be negative: centre the scale on zero
        bound = float(np.abs(matrix).max())
        image = ax.imshow(matrix, cmap="RdBu_r", vmin=-bound, vmax=bound)
    else:
        image = ax.imshow(matrix, cmap="viridis")
    fig.colorbar(image, ax=ax, shrink=0.8)
    ax.set_title(title)
    ticks = list(range(len(labels)))
    ax.set_xticks(ticks, labels, rotation=90, fontsize=8)
    ax.set_yticks(ticks, labels, fontsize=8)


def plot_reduced(reduced: quavel.ReducedGoogleMatrix, labels: list[str], note: str, path: Path) -> None:
    fig = Figure(figsize=(12.0, 11.0), dpi=100, layout="constrained")
    FigureCanvasAgg(fig)
    axes = fig.subplots(2, 2)
    panels = (
        (reduced.G_R, "G_R: reduced Google matrix"),
        (reduced.G_rr, "G_rr: direct links"),
        (reduced.G_pr, "G_pr: projector part"),
        (reduced.G_qr, "G_qr: remaining indirect links"),
    )
    for ax, (matrix, title) in zip(axes.flat, panels, strict=True):
        heat_map(fig, ax, matrix, title, labels)
    fig.suptitle(
        f"Reduced Google matrix of {len(labels)} nodes\n{note}  (column j: transitions out of node j)"
    )
    fig.savefig(path)


# ------------------------------------------------------------------ reduction


def choose_nodes(requested: str | None, net: Network, by_pagerank: IntArray) -> list[int]:
    n = net.graph.N
    if requested is None:
        return [int(node) for node in by_pagerank[: min(10, n - 1)]]
    lookup = {name: k for k, name in enumerate(net.names)} if net.names is not None else {}
    chosen: list[int] = []
    for token in (t.strip() for t in requested.split(",")):
        if not token:
            continue
        if token in lookup:
            node = lookup[token]
        elif token.isdigit() and int(token) < n:
            node = int(token)
        else:
            raise SystemExit(f"error: --nodes: {token!r} is not a node of the graph")
        if node not in chosen:
            chosen.append(node)
    if not chosen:
        raise SystemExit("error: --nodes names no node")
    if len(chosen) >= n:
        raise SystemExit("error: --nodes must leave at least one node of the graph out")
    return chosen


def reduce(net: Network, chosen: list[int]) -> quavel.ReducedGoogleMatrix:
    g = net.graph
    # method="auto": dense for small graphs, matrix-free beyond, so the whole graph always.
    with step(f"reducing the Google matrix of all {g.N} nodes to {len(chosen)} nodes"):
        reduced = g.reduced_google_matrix(chosen)
    print("weight of each part (sum of its entries; G_R = G_rr + G_pr + G_qr):")
    for name in ("G_R", "G_rr", "G_pr", "G_qr"):
        print(f"    {name}: {float(getattr(reduced, name).sum()):10.6f}")
    return reduced


# ------------------------------------------------------------------ main


def parse_args(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        description="Rank a directed network by PageRank, CheiRank and 2DRank and draw its reduced "
        "Google matrix. Without --edgelist or --npz it analyses the shipped Debian package "
        "dependency network."
    )
    source = parser.add_mutually_exclusive_group()
    source.add_argument(
        "--edgelist", metavar="PATH", help="edge-list file (plain or .gz): header N, then 'i j value' lines"
    )
    source.add_argument(
        "--npz", metavar="PATH", help="SciPy sparse adjacency matrix saved with scipy.sparse.save_npz"
    )
    parser.add_argument(
        "--names", metavar="PATH", help="node names, one a line: node k on line k+1 (plain or .gz)"
    )
    parser.add_argument(
        "--nodes",
        metavar="A,B,...",
        help="comma-separated names (or numbers) of the nodes to reduce to (default: the top 10 by PageRank)",
    )
    parser.add_argument(
        "--output-dir", metavar="DIR", default=".", help="where the PNG files go (default: .)"
    )
    return parser.parse_args(argv)


def main(argv: Sequence[str] | None = None) -> None:
    args = parse_args(argv)
    if args.names is not None and args.npz is None and args.edgelist is None:
        raise SystemExit("error: --names needs --edgelist or --npz")
    out = Path(args.output_dir)
    out.mkdir(parents=True, exist_ok=True)
    started = time.perf_counter()

    with tempfile.TemporaryDirectory() as tmp:
        net = load_network(args, Path(tmp))
        g = net.graph

        with step("ranking: PageRank, CheiRank and their orderings"):
            g.compute_PCB()
            K = np.asarray(g.K(), dtype=np.int64) + 1
            Ks = np.asarray(g.Ks(), dtype=np.int64) + 1
            K2 = np.asarray(g.K2(), dtype=np.int64) + 1
            by_pagerank = np.argsort(K).astype(np.int64)
            by_cheirank = np.argsort(Ks).astype(np.int64)
            by_2d = np.argsort(K2).astype(np.int64)

        print_table("PageRank", by_pagerank, net, K, Ks, K2)
        print_table("CheiRank", by_cheirank, net, K, Ks, K2)
        print_table("2DRank", by_2d, net, K, Ks, K2)
        print()

        chosen = choose_nodes(args.nodes, net, by_pagerank) if g.N >= 2 else []

        plane_png = out / "pagerank_cheirank.png"
        with step(f"plotting ln K against ln K* into {plane_png}"):
            plot_rank_plane(K, Ks, plane_png)
        if g.N >= 1:
            plot_spectrum(g, out / "spectrum.png")

        if not chosen:
            print("a graph of one node has nothing to reduce: no reduced Google matrix")
        else:
            print("chosen nodes:", ", ".join(net.label(node) for node in chosen))
            reduced = reduce(net, chosen)
            note = f"whole graph of {g.N} nodes"
            reduced_png = out / "reduced_google_matrix.png"
            with step(f"plotting G_R, G_rr, G_pr and G_qr into {reduced_png}"):
                plot_reduced(reduced, [net.label(node) for node in chosen], note, reduced_png)

    print(f"finished in {time.perf_counter() - started:.1f} s")


if __name__ == "__main__":
    main()

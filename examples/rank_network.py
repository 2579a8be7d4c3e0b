"""Rank a directed network by PageRank, CheiRank and 2DRank and draw its reduced Google matrix.

With no arguments it analyses the Debian 12 package dependency network shipped in data/, read
with quavel.read_edges from data/debian-bookworm-depends.csv.gz: one row "package,depends_on" per
relation, a link from the package to what it depends on, so A(i, j) = 1 when package j depends
on package i (see data/README.md). The nodes are the 57819 packages named in that list, labelled
with their names; the 5617 packages of the archive with no relation at all cannot appear in a
list of links (the edge-list file keeps them as isolated nodes: use --edgelist and --names).
Any other graph can be given as a file that read_edges reads (--file, optionally with --format:
SNAP, CSV, TSV, Matrix Market, plain or compressed), as an edge-list file of the module's own
format (--edgelist, optionally with --names) or as a SciPy sparse matrix saved with
scipy.sparse.save_npz (--npz, optionally with --names). Names come from the graph's labels where
it has them, from --names otherwise, else nodes go by number.

It prints the top nodes by PageRank (K), CheiRank (K*) and 2DRank (K2), from Graph.to_pandas()
when pandas is installed, and writes three pictures and a record:

  pagerank_cheirank.png       density of the nodes in the plane of ln K against ln K*
  spectrum.png                eigenvalues of S in the complex plane: every value of the invariant
                              subspaces (sets of nodes that no link leaves) and the 200 of largest
                              modulus of the core space, in two colours
  reduced_google_matrix.png   G_R, G_rr, G_pr and G_qr for a handful of chosen nodes
  reduced_google_matrix.npz   the reduced Google matrix record (ReducedGoogleMatrix.save; read
                              it back with quavel.ReducedGoogleMatrix.load)

Places are counted from 1 here (K = 1 is the node of highest PageRank); the module's
K(), Ks() and K2() count from 0.

2DRank: grow the square K <= k, K* <= k of the PageRank-CheiRank plane one step at a time; a
node enters the square when max(K, K*) reaches k. Nodes that enter at the same k come in
order of min(K, K*), so the one that stands higher on its other ranking goes first; if that is
equal too, the smaller K goes first.

For the spectrum it prints how many invariant subspaces there are, how many nodes they hold and
how many copies of the eigenvalue 1 (one per closed class of nodes) their values include.

The reduced Google matrix is computed on the whole graph: densely for small graphs, matrix-free
(sparse products only) for large ones such as the shipped network. The chosen nodes are given to
it by label on a graph labelled by names, else by node number. The program prints the weights
W_R, W_rr, W_pr, W_qr and W_qrnd (the sum of the entries of each matrix divided by the number of
chosen nodes; W_rr + W_pr + W_qr = W_R = 1) and, for each chosen node, its two strongest hidden
links to the others, the largest entries of G_qr off the diagonal, one "source -> target: weight"
a line.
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
from typing import IO, Any, Literal

import numpy as np
import numpy.typing as npt
import scipy.sparse as sp  # type: ignore[import-untyped, unused-ignore]
from matplotlib.axes import Axes
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.colors import LogNorm
from matplotlib.figure import Figure

import quavel

DATA = Path(__file__).resolve().parent.parent / "data"
SHIPPED_LINKS = DATA / "debian-bookworm-depends.csv.gz"
SHIPPED_NAMES = DATA / "debian-bookworm-depends.names.gz"
TOP = 20
SUBSPACE_MAX_SIZE = 1000
CORE_VALUES = 200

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

    def name_of(self, node: Any) -> str:
        """A node as the reduced record names it: by label on a labelled graph, else by number."""
        return str(node) if self.graph.labels is not None else self.label(int(node))


def read_names(path: Path, n: int) -> list[str]:
    with open_text(path) as f:
        names = f.read().splitlines()
    if len(names) != n:
        raise SystemExit(f"error: {path} has {len(names)} names, the graph has {n} nodes")
    return names


def read_npz(path: Path) -> quavel.Graph:
    matrix = sp.load_npz(path).tocsc().astype(np.float64)
    try:
        return quavel.Graph(matrix)
    except ValueError as err:
        raise SystemExit(f"error: {path}: {err}") from None


def read_edgelist(path: Path, workdir: Path) -> quavel.Graph:
    if not path.is_file():
        raise SystemExit(f"error: no such file: {path}")
    edgelist = path
    if path.suffix == ".gz":  # from_edgelist reads plain text
        edgelist = workdir / "edges.txt"
        with gzip.open(path, "rb") as src, open(edgelist, "wb") as dst:
            shutil.copyfileobj(src, dst)
    return quavel.from_edgelist(edgelist)


def read_links(path: Path, file_format: Literal["snap", "csv", "tsv", "mtx"] | None) -> quavel.Graph:
    try:
        return quavel.read_edges(path, format=file_format)
    except FileNotFoundError:
        raise SystemExit(f"error: no such file: {path}") from None
    except ValueError as err:
        raise SystemExit(f"error: {err}") from None


def load_network(args: argparse.Namespace, workdir: Path) -> Network:
    shipped = args.npz is None and args.edgelist is None and args.file is None
    if args.npz is not None:
        path = Path(args.npz)
    elif args.edgelist is not None:
        path = Path(args.edgelist)
    else:
        path = SHIPPED_LINKS if shipped else Path(args.file)
    with step(f"reading {path}"):
        if args.npz is not None:
            graph = read_npz(path)
        elif args.edgelist is not None:
            graph = read_edgelist(path, workdir)
        else:
            graph = read_links(path, args.format)
    if graph.N == 0:
        raise SystemExit(f"error: no nodes in {path}")

    if graph.labels is not None:
        names: list[str] | None = [str(label) for label in graph.labels]
    else:
        names = read_names(Path(args.names), graph.N) if args.names is not None else None
    dangling = sum(graph.is_dangling)
    print(f"{graph.N} nodes, {dangling} of them dangling (no outgoing link)")
    if shipped:
        with open_text(SHIPPED_NAMES) as f:
            archive = sum(1 for _ in f)
        print(
            f"the {archive - graph.N} of the archive's {archive} packages that have no relation at all"
            " cannot appear in a list of links (--edgelist keeps them as isolated nodes)"
        )
    return Network(graph, names)


# ------------------------------------------------------------------ rankings


@dataclass
class Rankings:
    """Each node's places, counted from 1, and the nodes in order of each."""

    K: IntArray
    Ks: IntArray
    K2: IntArray

    def order(self, title: str) -> IntArray:
        places = {"PageRank": self.K, "CheiRank": self.Ks, "2DRank": self.K2}[title]
        return np.argsort(places).astype(np.int64)


TITLES = ("PageRank", "CheiRank", "2DRank")
HEADER = ("K", "K*", "K2", "node", "name", "PageRank", "CheiRank")


def rank(g: quavel.Graph) -> Rankings:
    g.compute_PCB()
    return Rankings(*(np.asarray(places(), dtype=np.int64) + 1 for places in (g.K, g.Ks, g.K2)))


def print_tables_from_pandas(net: Network) -> bool:
    """The top tables from Graph.to_pandas(); False when pandas is not installed."""
    try:
        frame = net.graph.to_pandas()
    except ImportError:
        return False
    frame[["K", "Ks", "K2"]] += 1
    frame["node"] = np.arange(net.graph.N)
    frame["name"] = [net.label(node) for node in range(net.graph.N)]
    columns = ["K", "Ks", "K2", "node", "name", "PageRank", "CheiRank"]
    for title, column in zip(TITLES, ("K", "Ks", "K2"), strict=True):
        top = frame.nsmallest(TOP, column)
        print()
        print(f"top {len(top)} by {title}:")
        width = max(len(name) for name in top["name"])
        text = top.to_string(
            columns=columns,
            header=list(HEADER),
            index=False,
            float_format="{:.3e}".format,
            formatters={"name": f"{{:<{width}}}".format},
        )
        print(text)
    return True


def print_tables(net: Network, ranks: Rankings) -> None:
    """The same tables without pandas, from the arrays."""
    g = net.graph
    for title in TITLES:
        shown = [int(node) for node in ranks.order(title)[:TOP]]
        width = max(len(net.label(node)) for node in shown)
        print()
        print(f"top {len(shown)} by {title}:")
        print(f"{'K':>6} {'K*':>6} {'K2':>6} {'node':>6}  {'name':<{width}}  {'PageRank':>9} {'CheiRank':>9}")
        for node in shown:
            print(
                f"{ranks.K[node]:>6} {ranks.Ks[node]:>6} {ranks.K2[node]:>6} {node:>6}"
                f"  {net.label(node):<{width}}  {g.PageRank[node]:9.3e} {g.CheiRank[node]:9.3e}"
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


def plot_spectrum(g: quavel.Graph, path: Path) -> None:
    """Every eigenvalue of the invariant subspaces of S and the leading ones of its core space.

    S is block triangular over the subspaces and the core, so together they are the leading
    spectrum of S, with the multiplicity of 1 that the closed classes give it.
    """
    subspaces, core = g.invariant_subspaces(max_size=SUBSPACE_MAX_SIZE)
    k = min(CORE_VALUES, len(core))
    with step(
        f"computing the eigenvalues of S of its {len(subspaces)} invariant subspaces and the {k} of "
        f"largest modulus of its core space, and plotting them into {path}"
    ):
        values, in_subspace = g.subspace_eigenvalues(k=k, max_size=SUBSPACE_MAX_SIZE)
        fig = Figure(figsize=(6.5, 6.0), dpi=110, layout="constrained")
        FigureCanvasAgg(fig)
        ax = fig.add_subplot()
        angle = np.linspace(0.0, 2.0 * np.pi, 400)
        ax.plot(np.cos(angle), np.sin(angle), color="0.6", linewidth=0.8)
        inside, outside = values[in_subspace], values[~in_subspace]
        core_dots = ax.scatter(outside.real, outside.imag, s=9, color="tab:red")
        subspace_marks = ax.scatter(inside.real, inside.imag, s=18, color="tab:blue", marker="x")
        ax.legend(
            [subspace_marks, core_dots],
            [f"invariant subspaces (all {inside.size} values)", f"core space (the {k} leading values)"],
            loc="lower left",
            fontsize=8,
        )
        ax.set_xlabel("Re λ")
        ax.set_ylabel("Im λ")
        ax.set_title("Eigenvalues of S: invariant subspaces and leading core values")
        ax.set_aspect("equal")
        fig.savefig(path)
    # Each closed class gives one copy of 1, computed from its own dense block.
    ones = int(np.count_nonzero(np.abs(inside - 1.0) < 1e-8))
    nodes = sum(len(subspace) for subspace in subspaces)
    print(
        f"{len(subspaces)} invariant subspaces holding {nodes} nodes and {ones} copies of λ = 1;"
        f" core space of {len(core)} nodes"
    )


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
    labels = g.labels
    # Integer labels (the ids of a SNAP file) would be read as node numbers: those go by number.
    by_label = labels is not None and labels.dtype == object
    nodes: list[Any] = [labels[node] for node in chosen] if by_label and labels is not None else chosen
    # method="auto": dense for small graphs, matrix-free beyond, so the whole graph always.
    with step(f"reducing the Google matrix of all {g.N} nodes to {len(chosen)} nodes"):
        reduced = g.reduced_google_matrix(nodes)
    n = len(chosen)
    print(f"weights (the sum of each matrix's entries divided by {n}; W_rr + W_pr + W_qr = W_R):")
    for name, weight in reduced.weights().items():
        print(f"    {name}: {weight:.6f}")
    print("strongest hidden links (G_qr off the diagonal), two from each chosen node:")
    for source, target, weight in reduced.strongest_links(2, matrix="G_qrnd"):
        print(f"    {net.name_of(source)} -> {net.name_of(target)}: {weight:.6e}")
    return reduced


# ------------------------------------------------------------------ main


def parse_args(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        description="Rank a directed network by PageRank, CheiRank and 2DRank and draw its reduced "
        "Google matrix. Without --file, --edgelist or --npz it analyses the shipped Debian package "
        "dependency network, read from its CSV list of relations by package name."
    )
    source = parser.add_mutually_exclusive_group()
    source.add_argument(
        "--file",
        metavar="PATH",
        help="file of links that quavel.read_edges reads: SNAP, CSV, TSV or Matrix Market, plain or "
        "compressed (gzip, bzip2, xz); names come from its ids",
    )
    source.add_argument(
        "--edgelist", metavar="PATH", help="edge-list file (plain or .gz): header N, then 'i j value' lines"
    )
    source.add_argument(
        "--npz", metavar="PATH", help="SciPy sparse adjacency matrix saved with scipy.sparse.save_npz"
    )
    parser.add_argument(
        "--format",
        choices=("snap", "csv", "tsv", "mtx"),
        help="format of the --file (default: guessed from its extension)",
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
        "--output-dir", metavar="DIR", default=".", help="where the PNG files and the record go (default: .)"
    )
    return parser.parse_args(argv)


def main(argv: Sequence[str] | None = None) -> None:
    args = parse_args(argv)
    if args.names is not None and args.npz is None and args.edgelist is None:
        raise SystemExit("error: --names needs --edgelist or --npz")
    if args.format is not None and args.file is None:
        raise SystemExit("error: --format needs --file")
    out = Path(args.output_dir)
    out.mkdir(parents=True, exist_ok=True)
    started = time.perf_counter()

    with tempfile.TemporaryDirectory() as tmp:
        net = load_network(args, Path(tmp))
        g = net.graph

        with step("ranking: PageRank, CheiRank and their orderings"):
            ranks = rank(g)

        if not print_tables_from_pandas(net):
            print_tables(net, ranks)
        print()

        chosen = choose_nodes(args.nodes, net, ranks.order("PageRank")) if g.N >= 2 else []

        plane_png = out / "pagerank_cheirank.png"
        with step(f"plotting ln K against ln K* into {plane_png}"):
            plot_rank_plane(ranks.K, ranks.Ks, plane_png)
        plot_spectrum(g, out / "spectrum.png")

        if not chosen:
            print("a graph of one node has nothing to reduce: no reduced Google matrix")
        else:
            print("chosen nodes:", ", ".join(net.label(node) for node in chosen))
            reduced = reduce(net, chosen)
            record = out / "reduced_google_matrix.npz"
            reduced.save(record)
            print(f"the reduced Google matrix and its parts saved into {record}")
            note = f"whole graph of {g.N} nodes"
            reduced_png = out / "reduced_google_matrix.png"
            with step(f"plotting G_R, G_rr, G_pr and G_qr into {reduced_png}"):
                plot_reduced(reduced, [net.label(node) for node in chosen], note, reduced_png)

    print(f"finished in {time.perf_counter() - started:.1f} s")


if __name__ == "__main__":
    main()

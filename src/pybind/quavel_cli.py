"""The quavel command: rankings, the reduced Google matrix and the leading spectrum of a graph file.

The standard library, NumPy and quavel; matplotlib only when a plot is asked for.
"""

import argparse
import csv
import sys

import numpy as np

import quavel

ORIENTATION = """\
orientation: A(i, j) is the weight of the link from node j to node i. In a file, each line
"source target [weight]" is a link from source to target (weight 1 when left out), so PageRank
is high for nodes that many nodes link to and CheiRank for nodes that link to many nodes.
Places K, K* and K2 count from 0 for the first node."""

FORMATS = ["snap", "csv", "tsv", "mtx"]


class UsageError(Exception):
    """A bad file, node or option: reported on one line, exit status 2."""


def read_graph(args):
    g = quavel.read_edges(args.file, format=args.format)
    if g.N == 0:
        raise UsageError(f"{args.file}: no nodes")
    return g


def node_labels(g):
    return [str(label) for label in g.labels] if g.labels is not None else [str(i) for i in range(g.N)]


# ---------------------------------------------------------------- rank


def rank(args):
    g = read_graph(args)
    g.alpha = args.alpha
    g.compute_PCB(args.tolerance)
    labels = node_labels(g)
    K, Ks, K2 = g.K(), g.Ks(), g.K2()
    top = min(args.top, g.N)
    print(f"{g.N} nodes, alpha = {g.alpha:g}; the first {top} of each order")
    print_order("PageRank", "K", K, labels, [g.PageRank], ["PageRank"], top)
    print_order("CheiRank", "K*", Ks, labels, [g.CheiRank], ["CheiRank"], top)
    print_order("2DRank", "K2", K2, labels, [K, Ks], ["K", "K*"], top)
    if args.output:
        write_ranks(args.output, g, labels, K, Ks, K2)
    return 0


def print_order(title, place_name, places, labels, columns, names, top):
    order = np.argsort(places, kind="stable")[:top]
    width = max(len("node"), *(len(labels[i]) for i in order))
    print(f"\n{title}")
    print(f"{place_name:>6}  {'node':<{width}}" + "".join(f"  {name:>13}" for name in names))
    for i in order:
        values = "".join(f"  {format_value(column[i]):>13}" for column in columns)
        print(f"{places[i]:>6}  {labels[i]:<{width}}{values}")


def format_value(value):
    return f"{value:.6e}" if isinstance(value, float | np.floating) else str(value)


RANK_COLUMNS = ["label", "PageRank", "CheiRank", "Balance", "K", "Ks", "K2", "in_weight", "out_weight"]


def write_ranks(path, g, labels, K, Ks, K2):
    # Named for the node, not as in_degree() and out_degree(), which give the column totals of A
    # (a node's out-links) and the row totals (its in-links).
    into, out_of = g.out_degree().tolist(), g.in_degree().tolist()
    scores = g.PageRank.tolist(), g.CheiRank.tolist(), g.Balance.tolist()
    with open(path, "w", newline="", encoding="utf-8") as file:
        writer = csv.writer(file)
        writer.writerow(RANK_COLUMNS)
        writer.writerows(zip(labels, *scores, K, Ks, K2, into, out_of, strict=True))


# ---------------------------------------------------------------- reduce


def reduce(args):
    g = read_graph(args)
    labels = node_labels(g)
    indices = node_indices(args.nodes, labels)
    r = g.reduced_google_matrix(indices, method=args.method)
    chosen = [labels[i] for i in indices]
    print(f"G_R of {len(indices)} nodes of {g.N}, alpha = {g.alpha:g}; column j: the links from node j")
    print_matrix(r.G_R, chosen)
    print("\nweights (sum of the entries / number of nodes)")
    for name, weight in r.weights().items():
        print(f"  {name:<6} {weight:.6f}")
    if args.output:
        r.save(args.output)
    return 0


def node_indices(names, labels):
    index_of = {label: i for i, label in enumerate(labels)}
    indices = []
    for name in names.split(","):
        if name not in index_of:
            raise UsageError(f"no node named {name!r}")
        indices.append(index_of[name])
    return indices


def print_matrix(matrix, labels):
    width = max(10, *(len(label) for label in labels))
    print(" " * width + "".join(f"  {label:>{width}}" for label in labels))
    for label, row in zip(labels, matrix, strict=True):
        print(f"{label:>{width}}" + "".join(f"  {value:>{width}.6f}" for value in row))


# ---------------------------------------------------------------- spectrum


def spectrum(args):
    g = read_graph(args)
    k = min(100, g.N) if args.k is None else args.k
    values = g.stoch_eigenvalues(k=k)
    print(f"the {k} eigenvalues of S of largest modulus, of {g.N} nodes")
    print(f"{'':>5}  {'real':>13}  {'imag':>13}  {'modulus':>13}")
    for j, value in enumerate(values):
        print(f"{j:>5}  {value.real:>13.6e}  {value.imag:>13.6e}  {abs(value):>13.6e}")
    if args.plot:
        plot_spectrum(values, args.plot)
    return 0


def plot_spectrum(values, path):
    try:
        import matplotlib
    except ImportError:
        raise UsageError("--plot needs matplotlib") from None

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(figsize=(5, 5))
    angle = np.linspace(0.0, 2.0 * np.pi, 400)
    axes.plot(np.cos(angle), np.sin(angle), color="0.6", linewidth=0.8)
    axes.plot(values.real, values.imag, ".", markersize=4)
    axes.set(xlabel="Re λ", ylabel="Im λ", aspect="equal", title=f"{len(values)} eigenvalues of S")
    figure.savefig(path, dpi=150, bbox_inches="tight")
    plt.close(figure)


# ---------------------------------------------------------------- command line


def positive_int(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a positive integer")
    return value


def build_parser():
    parser = argparse.ArgumentParser(
        prog="quavel",
        description="Google-matrix analysis of a directed weighted graph read from a file.",
        epilog=ORIENTATION,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--version", action="version", version=f"quavel {quavel.__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def command(name, run, summary):
        sub = commands.add_parser(
            name,
            help=summary,
            description=summary,
            epilog=ORIENTATION,
            formatter_class=argparse.RawDescriptionHelpFormatter,
        )
        sub.add_argument(
            "file", metavar="FILE", help="the graph: an edge list, CSV/TSV or Matrix Market file"
        )
        sub.add_argument(
            "--format", choices=FORMATS, help="the file's format, when its name does not tell it"
        )
        sub.set_defaults(run=run)
        return sub

    sub = command("rank", rank, "the nodes first by PageRank, CheiRank and 2DRank")
    sub.add_argument("--top", type=positive_int, default=20, help="how many nodes of each order (20)")
    sub.add_argument(
        "--output", metavar="CSV", help="write every node's label, scores, places and link weights"
    )
    sub.add_argument("--alpha", type=float, default=0.85, help="the damping factor (0.85)")
    sub.add_argument(
        "--tolerance", type=float, default=1e-10, help="the L1 change that ends the iteration (1e-10)"
    )

    sub = command("reduce", reduce, "the reduced Google matrix G_R of a few nodes and its three parts")
    sub.add_argument("--nodes", required=True, help="the nodes' labels, separated by commas: a,b,c")
    sub.add_argument("--method", choices=["auto", "dense", "sparse"], default="auto")
    sub.add_argument("--output", metavar="NPZ", help="save the record (ReducedGoogleMatrix.load reads it)")

    sub = command("spectrum", spectrum, "the eigenvalues of S of largest modulus")
    sub.add_argument("-k", type=positive_int, help="how many eigenvalues (100, or N when smaller)")
    sub.add_argument("--plot", metavar="PNG", help="draw them in the complex plane with the unit circle")
    return parser


def main(argv=None):
    args = build_parser().parse_args(argv)
    try:
        return args.run(args)
    except (UsageError, OSError, ValueError) as error:
        print(f"quavel {args.command}: error: {one_line(error)}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130


def one_line(error):
    if isinstance(error, OSError) and error.filename is not None:
        return f"{error.filename}: {error.strerror}"
    return " ".join(str(error).split())


if __name__ == "__main__":
    sys.exit(main())

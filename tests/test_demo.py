"""The demo program: its ranking tables, its pictures, and the ways it takes a graph."""

import gzip
import re
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
import reference
import scipy.sparse as sp

import quavel

pytest.importorskip("matplotlib")

pytestmark = pytest.mark.slow

DEMO = Path(__file__).resolve().parent.parent / "examples" / "rank_network.py"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
N = 30
HUB, FAN = 0, 1  # everyone links to HUB; FAN links to everyone


def network():
    """30 nodes with random weights, plus a node every other node links to (HUB, top PageRank)
    and a node that links to every other node (FAN, top CheiRank). Column j holds j's links."""
    rng = np.random.default_rng(7)
    A = rng.uniform(0.5, 1.5, (N, N)) * (rng.random((N, N)) < 0.15)
    np.fill_diagonal(A, 0.0)
    A[HUB, :] = 3.0
    A[:, FAN] = 3.0
    A[HUB, HUB] = A[FAN, FAN] = 0.0
    A[:, 5] = 0.0  # a dangling node
    return A


def names():
    labels = [f"pkg{k:02d}" for k in range(N)]
    labels[HUB], labels[FAN] = "hub", "fan"
    return labels


def expected_orders(A):
    """Nodes in order of PageRank, CheiRank and 2DRank, computed independently of the module."""
    pagerank, cheirank = reference.pagerank(A), reference.pagerank(A.T)
    for values in (pagerank, cheirank):  # the orders must not hang on the iteration's rounding
        assert np.min(np.diff(np.sort(values))) > 1e-8
    by_p = list(np.argsort(-pagerank))
    by_c = list(np.argsort(-cheirank))
    K = {node: place for place, node in enumerate(by_p, 1)}
    Ks = {node: place for place, node in enumerate(by_c, 1)}
    by_2d = sorted(range(A.shape[0]), key=lambda i: (max(K[i], Ks[i]), min(K[i], Ks[i]), K[i]))
    return {"PageRank": by_p, "CheiRank": by_c, "2DRank": by_2d}


def table_rows(stdout):
    """(title, fields) for each row of the printed 'top n by TITLE:' tables."""
    lines = stdout.splitlines()
    for k, line in enumerate(lines):
        if line.startswith("top ") and line.endswith(":"):
            title = line.split(" by ")[1][:-1]
            for row in lines[k + 2 :]:
                if not row.strip():
                    break
                yield title, row.split()


def tables(stdout):
    """{title: [(node, name), ...]} from the printed tables."""
    found = {}
    for title, fields in table_rows(stdout):
        found.setdefault(title, []).append((int(fields[3]), fields[4]))
    return found


def printed_places(stdout):
    """{name: (K, K*, K2, PageRank, CheiRank)} from every printed row."""
    return {
        fields[4]: (*map(int, fields[:3]), float(fields[5]), float(fields[6]))
        for _, fields in table_rows(stdout)
    }


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == PNG_SIGNATURE, f"{path.name} is not a PNG file"
    length, kind = struct.unpack(">I4s", data[8:16])
    assert (length, kind) == (13, b"IHDR")
    return struct.unpack(">II", data[16:24])


def printed_weights(stdout):
    """{"W_R": value, ...} from the printed weights."""
    weights = {}
    for line in stdout.splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[0].startswith("W_") and fields[0].endswith(":"):
            weights[fields[0][:-1]] = float(fields[1])
    return weights


def printed_links(stdout):
    """[(source, target, weight), ...] from the printed "source -> target: weight" lines."""
    found = re.findall(r"^    (\S+) -> (\S+): (\S+)$", stdout, flags=re.MULTILINE)
    return [(source, target, float(weight)) for source, target, weight in found]


def write_links(path, A, labels, delimiter=","):
    """Every link of A as a "package,depends_on,weight" row, by name: column j's links from j."""
    opener = gzip.open if path.suffix == ".gz" else open
    with opener(path, "wt") as f:
        f.write(delimiter.join(("package", "depends_on", "weight")) + "\n")
        for i, j in zip(*np.nonzero(A), strict=True):
            f.write(delimiter.join((labels[j], labels[i], repr(float(A[i, j])))) + "\n")


@pytest.fixture
def inputs(tmp_path):
    A = network()
    edges = tmp_path / "net.txt"
    with edges.open("w") as f:
        f.write(f"% test network\n{N}\n")
        for i, j in zip(*np.nonzero(A), strict=True):
            f.write(f"{i} {j} {float(A[i, j])!r}\n")
    labels = tmp_path / "net.names"
    labels.write_text("\n".join(names()) + "\n")
    npz = tmp_path / "net.npz"
    sp.save_npz(npz, sp.csr_matrix(A))
    csv = tmp_path / "net.csv"
    write_links(csv, A, names())
    return {"A": A, "edges": edges, "names": labels, "npz": npz, "csv": csv, "out": tmp_path / "pictures"}


# Runs the demo in an interpreter where "import pandas" fails, as where pandas is not installed.
WITHOUT_PANDAS = (
    "import runpy, sys; sys.modules['pandas'] = None; sys.argv = sys.argv[1:]; "
    "runpy.run_path(sys.argv[0], run_name='__main__')"
)


def run_demo(*args, pandas=True):
    command = [sys.executable, str(DEMO)] if pandas else [sys.executable, "-c", WITHOUT_PANDAS, str(DEMO)]
    return subprocess.run(
        [*command, *map(str, args)], capture_output=True, text=True, timeout=300, check=False
    )


def run_named(inputs, *args):
    """The demo on the test network, with its names, writing into inputs["out"]."""
    return run_demo(
        "--edgelist", inputs["edges"], "--names", inputs["names"], *args, "--output-dir", inputs["out"]
    )


def sorted_numbers(labels):
    """read_edges numbers named nodes in sorted order of their names."""
    return {name: k for k, name in enumerate(sorted(labels))}


@pytest.mark.parametrize(
    ("source", "pandas"),
    [
        pytest.param(lambda d: ["--edgelist", d["edges"], "--names", d["names"]], True, id="edgelist-names"),
        pytest.param(lambda d: ["--npz", d["npz"]], True, id="npz-numbers"),
        pytest.param(lambda d: ["--file", d["csv"]], True, id="csv-labels"),
        pytest.param(lambda d: ["--file", d["csv"]], False, id="csv-labels-without-pandas"),
        pytest.param(
            lambda d: ["--edgelist", d["edges"], "--names", d["names"]], False, id="edgelist-no-pandas"
        ),
    ],
)
def test_tables_and_pictures(inputs, source, pandas):
    if pandas:
        pytest.importorskip("pandas")
    args = source(inputs)
    result = run_demo(*args, "--output-dir", inputs["out"], pandas=pandas)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    with_names = "--npz" not in args

    printed = tables(result.stdout)
    assert list(printed) == ["PageRank", "CheiRank", "2DRank"]
    label = names() if with_names else [str(k) for k in range(N)]
    # The node numbers are A's, except where read_edges numbered the names.
    number = sorted_numbers(names()) if "--file" in args else {name: k for k, name in enumerate(label)}
    orders = expected_orders(inputs["A"])
    for title, order in orders.items():
        assert printed[title] == [(number[label[node]], label[node]) for node in order[:20]], title
    assert printed["PageRank"][0][1] == ("hub" if with_names else str(HUB))
    assert printed["CheiRank"][0][1] == ("fan" if with_names else str(FAN))
    # Places from 1, and the rankings to the 4 digits shown.
    A = inputs["A"]
    pagerank, cheirank = reference.pagerank(A), reference.pagerank(A.T)
    place = {title: {node: k for k, node in enumerate(order, 1)} for title, order in orders.items()}
    rows = printed_places(result.stdout)
    for node in {node for order in orders.values() for node in order[:20]}:
        K, Ks, K2, p, c = rows[label[node]]
        assert (K, Ks, K2) == (place["PageRank"][node], place["CheiRank"][node], place["2DRank"][node])
        assert (p, c) == pytest.approx((pagerank[node], cheirank[node]), rel=6e-4)

    for name in ("pagerank_cheirank.png", "spectrum.png", "reduced_google_matrix.png"):
        width, height = png_size(inputs["out"] / name)
        assert 400 <= width <= 3000 and 400 <= height <= 3000, (name, width, height)


def test_progress_weights_and_hidden_links(inputs):
    result = run_named(inputs)
    assert result.returncode == 0, result.stderr
    out = result.stdout
    steps = (
        "reading",
        "ranking",
        "plotting ln K",
        "computing the eigenvalues of S of its 0 invariant subspaces and the 30 of largest modulus",
        "reducing the Google matrix of all 30 nodes",
        "plotting G_R",
    )
    for step in steps:
        assert f"\n{step}" in "\n" + out, step
    assert out.count("done in") == 6
    assert "0 invariant subspaces holding 0 nodes and 0 copies of λ = 1; core space of 30 nodes" in out
    for name in ("pagerank_cheirank.png", "spectrum.png", "reduced_google_matrix.png"):
        png_size(inputs["out"] / name)
    # The ten nodes of highest PageRank are the default choice.
    top10 = expected_orders(inputs["A"])["PageRank"][:10]
    assert "chosen nodes: " + ", ".join(names()[k] for k in top10) in out

    g = quavel.Graph(sp.csc_matrix(inputs["A"]))
    reduced = g.reduced_google_matrix(top10)
    weights = printed_weights(out)
    assert weights == pytest.approx(reduced.weights(), abs=6e-7)  # printed to 6 decimals
    # The same weights from the dense textbook formulas.
    G_R, G_rr, G_pr, G_qr = reference.reduced(reference.google(inputs["A"]), top10)
    parts = {"W_R": G_R, "W_rr": G_rr, "W_pr": G_pr, "W_qr": G_qr, "W_qrnd": G_qr - np.diag(np.diag(G_qr))}
    assert weights == pytest.approx({name: m.sum() / 10 for name, m in parts.items()}, abs=1e-6)
    assert weights["W_R"] == pytest.approx(1.0, abs=1e-6)

    # The hidden links: two from each chosen node, by name, as the record gives them.
    links = printed_links(out)
    label = names()
    module = [(label[s], label[t], w) for s, t, w in reduced.strongest_links(2, matrix="G_qrnd")]
    assert [(s, t) for s, t, _ in links] == [(s, t) for s, t, _ in module]
    assert [w for *_, w in links] == pytest.approx([w for *_, w in module], rel=1e-6)
    assert len(links) == 20
    # Each node's two largest positive entries off the diagonal of its column of G_qr.
    place = {label[node]: k for k, node in enumerate(top10)}
    for s, t, w in links:
        column = parts["W_qrnd"][:, place[s]]
        assert w == pytest.approx(column[place[t]], rel=1e-6)
        assert np.count_nonzero(column > w * (1 + 1e-6)) < 2, (s, t)

    # The record saved beside the pictures is that of the reduction.
    record = quavel.ReducedGoogleMatrix.load(inputs["out"] / "reduced_google_matrix.npz")
    assert list(record.nodes) == top10
    np.testing.assert_allclose(record.G_R, reduced.G_R, rtol=0, atol=1e-12)
    assert f"saved into {inputs['out'] / 'reduced_google_matrix.npz'}" in out


def test_chosen_nodes_by_name_and_number(inputs):
    result = run_named(inputs, "--nodes", "fan, pkg07,3")
    assert result.returncode == 0, result.stderr
    assert "chosen nodes: fan, pkg07, pkg03" in result.stdout
    assert "reducing the Google matrix of all 30 nodes to 3 nodes" in result.stdout


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (["--nodes", "nosuch"], "'nosuch' is not a node of the graph"),
        (["--nodes", ",".join(names())], "--nodes must leave at least one node of the graph out"),
    ],
)
def test_bad_node_choice(inputs, args, message):
    result = run_named(inputs, *args)
    assert result.returncode != 0
    assert message in result.stderr
    assert not inputs["out"].exists() or not any(inputs["out"].iterdir())


def test_names_must_match_the_graph(inputs, tmp_path):
    short = tmp_path / "short.names"
    short.write_text("a\nb\n")
    result = run_demo("--edgelist", inputs["edges"], "--names", short, "--output-dir", inputs["out"])
    assert result.returncode != 0
    assert "has 2 names, the graph has 30 nodes" in result.stderr


# Two closed classes (x1 <-> x2, and the cycle y1 -> y2 -> y3), w reaching only the first, and a
# core a ... e that reaches the dangling node z: subspaces {w, x1, x2} and {y1, y2, y3}.
CLOSED = [
    ("a", "b"), ("b", "c"), ("c", "a"), ("a", "z"), ("b", "x1"), ("c", "y1"), ("d", "a"), ("e", "d"),
    ("e", "b"), ("d", "w"), ("w", "x1"), ("x1", "x2"), ("x2", "x1"), ("y1", "y2"), ("y2", "y3"),
    ("y3", "y1"),
]  # fmt: skip


def test_csv_by_name_with_subspaces(tmp_path):
    links = tmp_path / "closed.csv"
    links.write_text("package,depends_on\n" + "".join(f"{s},{t}\n" for s, t in CLOSED))
    out = tmp_path / "pictures"
    result = run_demo("--file", links, "--nodes", "x1,b,c,3", "--output-dir", out)
    assert result.returncode == 0, result.stderr
    stdout = result.stdout
    assert "12 nodes, 1 of them dangling" in stdout
    g = quavel.read_edges(links)
    subspaces, core = g.invariant_subspaces(max_size=1000)
    assert [list(g.labels[nodes]) for nodes in subspaces] == [["w", "x1", "x2"], ["y1", "y2", "y3"]]
    assert "of its 2 invariant subspaces and the 6 of largest modulus of its core space" in stdout
    assert "2 invariant subspaces holding 6 nodes and 2 copies of λ = 1; core space of 6 nodes" in stdout
    png_size(out / "spectrum.png")

    # Names are labels; an integer is a node number (node 3 is d, the fourth name in order).
    assert "chosen nodes: x1, b, c, d" in stdout
    reduced = g.reduced_google_matrix(["x1", "b", "c", "d"])
    assert printed_weights(stdout) == pytest.approx(reduced.weights(), abs=6e-7)
    module = reduced.strongest_links(2, matrix="G_qrnd")
    links_printed = printed_links(stdout)
    assert [(s, t) for s, t, _ in links_printed] == [(s, t) for s, t, _ in module]
    assert [w for *_, w in links_printed] == pytest.approx([w for *_, w in module], rel=1e-6)
    record = quavel.ReducedGoogleMatrix.load(out / "reduced_google_matrix.npz")
    assert list(record.labels) == ["x1", "b", "c", "d"]
    assert list(record.nodes) == [6, 1, 2, 3]


@pytest.mark.parametrize(
    ("name", "extra"),
    [
        pytest.param("net.tsv", [], id="tsv"),
        pytest.param("net.txt.gz", ["--format", "tsv"], id="tsv-gz-by-format"),
    ],
)
def test_other_files_of_names(inputs, tmp_path, name, extra):
    path = tmp_path / name
    write_links(path, inputs["A"], names(), delimiter="\t")
    result = run_demo("--file", path, *extra, "--nodes", "hub,fan", "--output-dir", inputs["out"])
    assert result.returncode == 0, result.stderr
    number = sorted_numbers(names())
    order = expected_orders(inputs["A"])["PageRank"]
    assert tables(result.stdout)["PageRank"] == [(number[names()[k]], names()[k]) for k in order[:20]]
    assert "chosen nodes: hub, fan" in result.stdout


def test_snap_ids_go_by_number(inputs, tmp_path):
    """A SNAP file of integer ids with gaps: the ids are the names, but nodes go to the reduction
    by number (an integer is always a node number)."""
    ids = [100 + 7 * k for k in range(N)]
    path = tmp_path / "net.snap"
    A = inputs["A"]
    path.write_text(
        "".join(f"{ids[j]} {ids[i]} {float(A[i, j])!r}\n" for i, j in zip(*np.nonzero(A), strict=True))
    )
    result = run_demo("--file", path, "--nodes", f"{ids[FAN]},{ids[7]}", "--output-dir", inputs["out"])
    assert result.returncode == 0, result.stderr
    order = expected_orders(A)["PageRank"]
    assert tables(result.stdout)["PageRank"] == [(k, str(ids[k])) for k in order[:20]]
    assert f"chosen nodes: {ids[FAN]}, {ids[7]}" in result.stdout
    g = quavel.read_edges(path)
    module = g.reduced_google_matrix([FAN, 7]).strongest_links(2, matrix="G_qrnd")
    assert [(s, t) for s, t, _ in printed_links(result.stdout)] == [(str(s), str(t)) for s, t, _ in module]
    record = quavel.ReducedGoogleMatrix.load(inputs["out"] / "reduced_google_matrix.npz")
    assert list(record.labels) == [ids[FAN], ids[7]]


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (["--file", "{tmp}/missing.csv"], "error: no such file: {tmp}/missing.csv"),
        (["--file", "{tmp}/bad.csv"], "error: {tmp}/bad.csv, line 3: expected 2 fields"),
        (["--file", "{tmp}/empty.csv"], "error: no nodes in {tmp}/empty.csv"),
        (
            ["--file", "{tmp}/bad.csv", "--names", "{tmp}/net.names"],
            "error: --names needs --edgelist or --npz",
        ),
        (["--edgelist", "{tmp}/net.txt", "--format", "csv"], "error: --format needs --file"),
        (["--npz", "{tmp}/net.npz", "--file", "{tmp}/bad.csv"], "not allowed with argument"),
    ],
)
def test_bad_input_files(inputs, tmp_path, args, message):
    (tmp_path / "bad.csv").write_text("package,depends_on\na,b\nc\n")
    (tmp_path / "empty.csv").write_text("package,depends_on\n")
    result = run_demo(*(a.format(tmp=tmp_path) for a in args), "--output-dir", inputs["out"])
    assert result.returncode != 0
    assert message.format(tmp=tmp_path) in result.stderr
    assert "Traceback" not in result.stderr

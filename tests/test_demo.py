"""The demo program: its ranking tables, its pictures, and the ways it takes a graph."""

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


def tables(stdout):
    """{title: [(node, name), ...]} from the printed 'top n by TITLE:' tables."""
    found = {}
    lines = stdout.splitlines()
    for k, line in enumerate(lines):
        if line.startswith("top ") and line.endswith(":"):
            title = line.split(" by ")[1][:-1]
            rows = []
            for row in lines[k + 2 :]:
                if not row.strip():
                    break
                fields = row.split()
                rows.append((int(fields[3]), fields[4]))
            found[title] = rows
    return found


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == PNG_SIGNATURE, f"{path.name} is not a PNG file"
    length, kind = struct.unpack(">I4s", data[8:16])
    assert (length, kind) == (13, b"IHDR")
    return struct.unpack(">II", data[16:24])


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
    return {"A": A, "edges": edges, "names": labels, "npz": npz, "out": tmp_path / "pictures"}


def run_demo(*args):
    return subprocess.run(
        [sys.executable, str(DEMO), *map(str, args)], capture_output=True, text=True, timeout=300, check=False
    )


def run_named(inputs, *args):
    """The demo on the test network, with its names, writing into inputs["out"]."""
    return run_demo(
        "--edgelist", inputs["edges"], "--names", inputs["names"], *args, "--output-dir", inputs["out"]
    )


@pytest.mark.parametrize(
    "source",
    [
        pytest.param(lambda d: ["--edgelist", d["edges"], "--names", d["names"]], id="edgelist-names"),
        pytest.param(lambda d: ["--npz", d["npz"]], id="npz-numbers"),
    ],
)
def test_tables_and_pictures(inputs, source):
    result = run_demo(*source(inputs), "--output-dir", inputs["out"])
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    with_names = "--names" in source(inputs)

    printed = tables(result.stdout)
    assert list(printed) == ["PageRank", "CheiRank", "2DRank"]
    label = names() if with_names else [str(k) for k in range(N)]
    for title, order in expected_orders(inputs["A"]).items():
        assert printed[title] == [(node, label[node]) for node in order[:20]], title
    assert printed["PageRank"][0][1] == ("hub" if with_names else str(HUB))
    assert printed["CheiRank"][0][1] == ("fan" if with_names else str(FAN))

    for name in ("pagerank_cheirank.png", "spectrum.png", "reduced_google_matrix.png"):
        width, height = png_size(inputs["out"] / name)
        assert 400 <= width <= 3000 and 400 <= height <= 3000, (name, width, height)


def test_progress_and_weights_of_the_parts(inputs):
    result = run_named(inputs)
    assert result.returncode == 0, result.stderr
    out = result.stdout
    steps = (
        "reading",
        "ranking",
        "plotting ln K",
        "computing the 30 eigenvalues of S of largest modulus",
        "reducing the Google matrix of all 30 nodes",
        "plotting G_R",
    )
    for step in steps:
        assert f"\n{step}" in "\n" + out, step
    assert out.count("done in") == 6
    for name in ("pagerank_cheirank.png", "spectrum.png", "reduced_google_matrix.png"):
        png_size(inputs["out"] / name)
    # The ten nodes of highest PageRank are the default choice.
    top10 = expected_orders(inputs["A"])["PageRank"][:10]
    assert "chosen nodes: " + ", ".join(names()[k] for k in top10) in out
    weights = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[0] in ("G_R:", "G_rr:", "G_pr:", "G_qr:"):
            weights[fields[0][:-1]] = float(fields[1])
    g = quavel.Graph(sp.csc_matrix(inputs["A"]))
    reduced = g.reduced_google_matrix(top10)
    for name, printed in weights.items():
        assert printed == pytest.approx(getattr(reduced, name).sum(), abs=2e-6), name
    assert set(weights) == {"G_R", "G_rr", "G_pr", "G_qr"}
    assert weights["G_R"] == pytest.approx(10.0, abs=1e-6)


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

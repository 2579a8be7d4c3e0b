"""The quavel command (quavel_cli): what it prints and writes, checked against NetworkX and the
dense model, and how it fails."""

import csv
import shutil
import subprocess
import sysconfig

import numpy as np
import pytest
import reference

import quavel
import quavel_cli


def networkx():
    """NetworkX, or a skip where it is not installed (the CPython 3.14 leg has none)."""
    return pytest.importorskip("networkx")


# Links source -> target with weights; f has no out-links (dangling) and a no in-links.
LINKS = [
    ("a", "b", 1.0), ("a", "c", 2.0), ("b", "c", 1.0), ("c", "a", 0.5), ("c", "d", 1.0),
    ("d", "b", 3.0), ("d", "e", 1.0), ("e", "c", 1.0), ("e", "f", 2.0), ("b", "f", 1.0),
]  # fmt: skip
LABELS = sorted({node for link in LINKS for node in link[:2]})
ORIENTATION = (
    "A(i, j) is the weight of the link from node j to node i",
    '"source target [weight]" is a link from source to target',
)


@pytest.fixture
def links_file(tmp_path):
    path = tmp_path / "links.txt"
    path.write_text("".join(f"{s} {t} {w}\n" for s, t, w in LINKS))
    return path


def digraph(reverse=False):
    g = networkx().DiGraph()
    g.add_weighted_edges_from((t, s, w) if reverse else (s, t, w) for s, t, w in LINKS)
    return g


def adjacency():
    """A in quavel's orientation, nodes in LABELS order."""
    index = {label: i for i, label in enumerate(LABELS)}
    a = np.zeros((len(LABELS), len(LABELS)))
    for s, t, w in LINKS:
        a[index[t], index[s]] += w
    return a


def run(capfd, *argv):
    status = quavel_cli.main([str(arg) for arg in argv])
    out, err = capfd.readouterr()
    return status, out, err


def sections(out):
    """Title -> the rows under its header line, split into fields."""
    blocks = out.strip().split("\n\n")
    return {lines[0]: [line.split() for line in lines[2:]] for lines in map(str.splitlines, blocks[1:])}


# ---------------------------------------------------------------- rank


@pytest.mark.parametrize("alpha", [0.85, 0.5])
@pytest.mark.parametrize(("title", "reverse"), [("PageRank", False), ("CheiRank", True)])
def test_rank_prints_the_first_nodes_as_networkx_ranks_them(capfd, links_file, alpha, title, reverse):
    expected = networkx().pagerank(digraph(reverse), alpha=alpha, tol=1e-14, max_iter=10_000)
    first = sorted(expected, key=expected.get, reverse=True)[:4]
    status, out, err = run(capfd, "rank", links_file, "--top", 4, "--alpha", alpha)
    assert (status, err) == (0, "")
    rows = sections(out)[title]
    assert [row[0] for row in rows] == ["0", "1", "2", "3"]
    assert [row[1] for row in rows] == first
    # Printed with 7 significant digits.
    np.testing.assert_allclose([float(row[2]) for row in rows], [expected[n] for n in first], rtol=1e-6)


def test_rank_prints_2drank_with_the_places_of_both_rankings(capfd, links_file):
    a = adjacency()
    K, Ks = reference.places(reference.pagerank(a)), reference.places(reference.pagerank(a.T))
    order = sorted(range(len(LABELS)), key=lambda i: (max(K[i], Ks[i]), min(K[i], Ks[i]), K[i]))
    status, out, _ = run(capfd, "rank", links_file)
    rows = sections(out)["2DRank"]
    assert status == 0
    assert rows == [[str(k), LABELS[i], str(K[i]), str(Ks[i])] for k, i in enumerate(order)]


def test_rank_top_beyond_the_graph_lists_every_node(capfd, links_file):
    status, out, _ = run(capfd, "rank", links_file, "--top", 100)
    assert status == 0
    assert all(len(rows) == len(LABELS) for rows in sections(out).values())


def test_rank_output_holds_every_node(capfd, tmp_path, links_file):
    target = tmp_path / "ranks.csv"
    status, _, err = run(capfd, "rank", links_file, "--output", target)
    assert (status, err) == (0, "")
    with target.open(newline="") as file:
        rows = {row["label"]: row for row in csv.DictReader(file)}
    assert sorted(rows) == LABELS
    a = adjacency()
    page, chei = (
        networkx().pagerank(digraph(), tol=1e-14),
        networkx().pagerank(digraph(reverse=True), tol=1e-14),
    )
    K, Ks = reference.places(reference.pagerank(a)), reference.places(reference.pagerank(a.T))
    for i, label in enumerate(LABELS):
        row = rows[label]
        assert float(row["PageRank"]) == pytest.approx(page[label], rel=1e-8)
        assert float(row["CheiRank"]) == pytest.approx(chei[label], rel=1e-8)
        assert (int(row["K"]), int(row["Ks"])) == (K[i], Ks[i])
        assert float(row["Balance"]) == pytest.approx(
            (page[label] - chei[label]) / (page[label] + chei[label])
        )
        # Named for the node: the links into it (row i of A) and out of it (column i).
        assert float(row["in_weight"]) == a[i].sum()
        assert float(row["out_weight"]) == a[:, i].sum()
    assert sorted(int(row["K2"]) for row in rows.values()) == list(range(len(LABELS)))


# ---------------------------------------------------------------- reduce


def printed_matrix(out):
    lines = out.splitlines()
    header = lines[1].split()
    rows = [line.split() for line in lines[2 : 2 + len(header)]]
    assert [row[0] for row in rows] == header
    return header, np.array([[float(v) for v in row[1:]] for row in rows])


def printed_weights(out):
    lines = out.splitlines()
    start = lines.index("weights (sum of the entries / number of nodes)")
    return {name: float(value) for name, value in (line.split() for line in lines[start + 1 :])}


@pytest.mark.parametrize("method", ["dense", "sparse"])
@pytest.mark.parametrize("nodes", [["c", "a"], ["f", "b", "d"]])
def test_reduce_prints_g_r_and_the_weights_of_the_dense_model(capfd, tmp_path, links_file, nodes, method):
    r = [LABELS.index(n) for n in nodes]
    g_r, g_rr, g_pr, g_qr = reference.reduced(reference.google(adjacency()), r)
    target = tmp_path / "gr.npz"
    status, out, err = run(capfd, "reduce", links_file, "--nodes", ",".join(nodes), "--method", method,
                           "--output", target)  # fmt: skip
    assert (status, err) == (0, "")
    header, printed = printed_matrix(out)
    assert header == nodes
    np.testing.assert_allclose(printed, g_r, atol=5e-7)
    weights = printed_weights(out)
    off_diagonal = g_qr - np.diag(np.diag(g_qr))
    expected = {"W_R": g_r, "W_rr": g_rr, "W_pr": g_pr, "W_qr": g_qr, "W_qrnd": off_diagonal}
    assert weights.keys() == expected.keys()
    for name, matrix in expected.items():
        assert weights[name] == pytest.approx(matrix.sum() / len(nodes), abs=5e-7)
    saved = quavel.ReducedGoogleMatrix.load(target)
    np.testing.assert_allclose(saved.G_R, g_r, atol=1e-12)
    np.testing.assert_allclose(saved.G_pr, g_pr, atol=1e-8)
    np.testing.assert_array_equal(saved.nodes, r)
    assert list(saved.labels) == nodes
    assert saved.alpha == 0.85


def test_reduce_takes_the_ids_of_a_snap_file_as_labels(capfd, tmp_path):
    # Ids with gaps: node k is the k-th smallest id, so "30" is a label, not node number 30.
    path = tmp_path / "ids.txt"
    path.write_text("# ids\n10 20\n20 30\n30 10\n30 40\n")
    a = np.zeros((4, 4))
    for s, t in [(0, 1), (1, 2), (2, 0), (2, 3)]:
        a[t, s] = 1.0
    status, out, err = run(capfd, "reduce", path, "--nodes", "30,10")
    assert (status, err) == (0, "")
    header, printed = printed_matrix(out)
    assert header == ["30", "10"]
    np.testing.assert_allclose(printed, reference.reduced(reference.google(a), [2, 0])[0], atol=5e-7)


# ---------------------------------------------------------------- spectrum


def test_spectrum_prints_the_eigenvalues_of_largest_modulus(capfd, links_file):
    expected = np.linalg.eigvals(reference.stoch(adjacency()))
    expected = expected[np.argsort(-np.abs(expected), kind="stable")][:4]
    status, out, err = run(capfd, "spectrum", links_file, "-k", 4)
    assert (status, err) == (0, "")
    rows = [line.split() for line in out.splitlines()[2:]]
    assert [row[0] for row in rows] == ["0", "1", "2", "3"]
    printed = np.array([float(row[1]) + 1j * float(row[2]) for row in rows])
    # A conjugate pair may come in either order against eigvals: compare as sets.
    np.testing.assert_allclose(np.sort_complex(printed), np.sort_complex(expected), atol=1e-6)
    np.testing.assert_allclose([float(row[3]) for row in rows], np.abs(expected), rtol=1e-6)


def test_spectrum_defaults_to_every_eigenvalue_of_a_small_graph(capfd, links_file):
    status, out, _ = run(capfd, "spectrum", links_file)
    assert status == 0
    assert len(out.splitlines()) == 2 + len(LABELS)


def test_spectrum_plot_writes_a_png(capfd, tmp_path, links_file):
    pytest.importorskip("matplotlib")
    target = tmp_path / "spectrum.png"
    status, _, err = run(capfd, "spectrum", links_file, "--plot", target)
    assert (status, err) == (0, "")
    assert target.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


# ---------------------------------------------------------------- errors and help


NO_FILE = "No such file or directory"


@pytest.mark.parametrize(
    ("argv", "message"),
    [
        (["rank", "{missing}"], "quavel rank: error: {missing}: " + NO_FILE),
        (["spectrum", "{missing}"], "quavel spectrum: error: {missing}: " + NO_FILE),
        (["reduce", "{missing}", "--nodes", "a"], "quavel reduce: error: {missing}: " + NO_FILE),
        (["reduce", "{links}", "--nodes", "a,x"], "quavel reduce: error: no node named 'x'"),
        (["reduce", "{links}", "--nodes", "a,"], "quavel reduce: error: no node named ''"),
        (["rank", "{links}", "--alpha", "1.5"], "quavel rank: error: alpha must lie in [0, 1], got 1.5"),
        (["rank", "{empty}"], "quavel rank: error: {empty}: no nodes"),
    ],
)  # fmt: skip
def test_errors_print_one_line_and_exit_with_status_2(capfd, tmp_path, links_file, argv, message):
    names = {"missing": tmp_path / "missing.txt", "links": links_file, "empty": tmp_path / "empty.txt"}
    names["empty"].write_text("# no links\n")
    status, out, err = run(capfd, *(arg.format(**names) for arg in argv))
    assert (status, out) == (2, "")
    assert err == message.format(**names) + "\n"


def test_a_malformed_file_is_an_error_of_one_line(capfd, tmp_path):
    path = tmp_path / "bad.txt"
    path.write_text("a b 1\nc d e\n")
    status, out, err = run(capfd, "spectrum", path)
    assert (status, out) == (2, "")
    assert err.startswith("quavel spectrum: error: ") and err.count("\n") == 1
    assert "line 2" in err


def test_a_node_list_that_leaves_no_node_out_is_an_error(capfd, links_file):
    status, _, err = run(capfd, "reduce", links_file, "--nodes", ",".join(LABELS))
    assert status == 2
    assert err.startswith("quavel reduce: error: ") and err.count("\n") == 1


def test_k_beyond_the_graph_is_an_error(capfd, links_file):
    status, _, err = run(capfd, "spectrum", links_file, "-k", 7)
    assert status == 2
    assert err.startswith("quavel spectrum: error: ") and err.count("\n") == 1


@pytest.mark.parametrize("command", [[], ["rank"], ["reduce"], ["spectrum"]])
def test_help_states_the_orientation_rule(capfd, command):
    with pytest.raises(SystemExit) as stop:
        quavel_cli.main([*command, "--help"])
    assert stop.value.code == 0
    text = " ".join(capfd.readouterr().out.split())
    for rule in ORIENTATION:
        assert rule in text


def installed_script():
    """The quavel script of this interpreter's installation, or None."""
    return shutil.which("quavel", path=sysconfig.get_path("scripts"))


@pytest.mark.slow
@pytest.mark.skipif(installed_script() is None, reason="the quavel script is not installed")
def test_installed_script_runs_the_command(links_file):
    result = subprocess.run([installed_script(), "rank", links_file, "--top", "1"],
                            capture_output=True, text=True, check=False)  # fmt: skip
    assert (result.returncode, result.stderr) == (0, "")
    page = networkx().pagerank(digraph(), tol=1e-14)
    assert sections(result.stdout)["PageRank"][0][1] == max(page, key=page.get)
    missing = subprocess.run([installed_script(), "rank", links_file.with_name("missing")],
                             capture_output=True, text=True, check=False)  # fmt: skip
    assert missing.returncode == 2
    assert missing.stderr.count("\n") == 1 and "Traceback" not in missing.stderr

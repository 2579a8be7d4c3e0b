"""Linear response of PageRank and CheiRank to the change of one link."""

import numpy as np
import pytest
import scipy.sparse as sp
from conftest import RANK_TYPE, csc, not_a_node, random_graph
from reference import perturbation_source, ranking_operator, response

import quavel

RANK_TYPE_ERROR = f"^{RANK_TYPE}$"


@pytest.fixture
def star():
    """Node 0 linked both ways with nodes 1 and 2: A is symmetric."""
    return quavel.Graph(csc(3, {(1, 0): 1.0, (2, 0): 1.0, (0, 1): 1.0, (0, 2): 1.0}))


def matrix_of(g, rank_type):
    return g.semiS if rank_type == "Page" else g.semiS_T


def ranking_of(g, rank_type):
    return g.PageRank if rank_type == "Page" else g.CheiRank


def column_with_two_entries(m):
    counts = (m != 0).sum(axis=0)
    col = int(np.argmax(counts))
    assert counts[col] >= 2
    return int(np.flatnonzero(m[:, col])[0]), col


# ---------------------------------------------------------------- known answers


@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
def test_symmetric_three_nodes(star, rank_type):
    result = star.linear_perturbation(rank_type, 1, 0)
    np.testing.assert_allclose(ranking_of(star, rank_type), [18 / 37, 19 / 74, 19 / 74], rtol=1e-9)
    # Exact for the exact ranking; the stored one is converged to about 1e-10.
    np.testing.assert_allclose(result, [0.0, 9 / 19, -9 / 19], rtol=1e-9, atol=1e-15)
    assert result.shape == (3,)
    assert result.dtype == np.float64


@pytest.mark.parametrize(
    ("entries", "row", "col"),
    [
        ({(1, 0): 1.0, (2, 0): 1.0, (0, 1): 1.0, (0, 2): 1.0}, 1, 1),  # entry not stored
        ({(1, 0): 1.0, (2, 0): 1.0, (0, 1): 1.0, (0, 2): 1.0}, 0, 1),  # column's only entry
        ({(1, 0): 1.0, (2, 0): 1.0, (2, 1): 1.0}, 0, 2),  # dangling column
        ({(1, 0): 1.0, (2, 0): 1.0, (2, 1): 1.0}, 2, 2),  # dangling column, diagonal
    ],
    ids=["unstored", "single-entry", "dangling", "dangling-diagonal"],
)
def test_no_change_gives_zero_response(entries, row, col):
    g = quavel.Graph(csc(3, entries))
    result = g.linear_perturbation("Page", row, col)
    np.testing.assert_array_equal(result, np.zeros(3))


@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
def test_max_iter_zero_gives_zeros(star, rank_type):
    with pytest.warns(quavel.ConvergenceWarning, match="did not converge in 0 steps"):
        result = star.linear_perturbation(rank_type, 1, 0, max_iter=0)
    np.testing.assert_array_equal(result, np.zeros(3))
    # The ranking itself is still computed with the fixed settings.
    np.testing.assert_allclose(ranking_of(star, rank_type), [18 / 37, 19 / 74, 19 / 74], rtol=1e-9)


# ---------------------------------------------------------------- against dense NumPy


@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
def test_response_solves_fixed_point_equation(random_dense, rank_type):
    g = quavel.Graph(sp.csc_matrix(random_dense))
    m = matrix_of(g, rank_type)
    row, col = column_with_two_entries(m)
    result = g.linear_perturbation(rank_type, row, col)
    r = ranking_of(g, rank_type)
    x = response(m, perturbation_source(m, r, row, col), g.alpha)
    assert np.abs(x).max() > 1e-4
    # The iteration stops on a step below 1e-10; with slow contraction the
    # remaining error is some 1e-9.
    np.testing.assert_allclose(result * r, x, rtol=0, atol=1e-8)
    np.testing.assert_allclose(result, x / r, rtol=0, atol=1e-6)


@pytest.mark.parametrize("alpha", [0.5, 0.95])
def test_response_uses_current_alpha(random_dense, alpha):
    g = quavel.Graph(sp.csc_matrix(random_dense))
    g.rank()
    g.alpha = alpha
    m = g.semiS
    row, col = column_with_two_entries(m)
    result = g.linear_perturbation("Page", row, col)
    x = response(m, perturbation_source(m, g.PageRank, row, col), alpha)
    np.testing.assert_allclose(result * g.PageRank, x, rtol=0, atol=1e-8)


@pytest.mark.parametrize("steps", [1, 2, 5])
def test_zero_tolerance_runs_exactly_max_iter_steps(steps):
    a = np.array([[0, 1, 2, 0], [3, 0, 1, 0], [1, 1, 0, 0], [0, 2, 1, 0]], dtype=float)
    g = quavel.Graph(sp.csc_matrix(a))
    m = g.semiS
    result = g.linear_perturbation("Page", 1, 0, tolerance=0.0, max_iter=steps)
    r = g.PageRank
    rhs = perturbation_source(m, r, 1, 0)
    step = ranking_operator(m, g.alpha)
    x = np.zeros(4)
    for _ in range(steps):
        x = step @ x + rhs
    np.testing.assert_allclose(result, x / r, rtol=1e-12, atol=1e-15)


# ---------------------------------------------------------------- graphs with dangling nodes


DANGLING_GRAPHS = {
    # Node 2 has no out-link, node 0 no in-link.
    "three-node": np.array([[0.0, 0.0, 0.0], [2.0, 0.0, 0.0], [2.0, 1.0, 0.0]]),
    "n8": random_graph(8, 11, density=0.5, dangling_rows=2, dangling_cols=2),
    "n20": random_graph(20, 12, density=0.25, dangling_rows=3, dangling_cols=3),
}


def converged_ranking(a, rank_type, alpha, personalization=None):
    g = quavel.Graph(sp.csc_matrix(a))
    g.alpha = alpha
    g.rank(rank_type, tolerance=0.0, max_iter=3000, personalization=personalization)
    return g, np.array(ranking_of(g, rank_type))


def link_of(g, rank_type):
    """A stored entry (row, col) of the ranking's matrix whose column holds other entries too."""
    return column_with_two_entries(matrix_of(g, rank_type))


def scaled(a, rank_type, row, col, factor):
    """A with the weight behind entry (row, col) of the ranking's matrix multiplied by factor."""
    b = a.copy()
    if rank_type == "Page":
        b[row, col] *= factor
    else:  # entry (row, col) of semiS_T comes from A(col, row)
        b[col, row] *= factor
    return b


CASES = [
    pytest.param(name, rank_type, alpha, personal, id=f"{name}-{rank_type}-{alpha}{'-personal' * personal}")
    for name in DANGLING_GRAPHS
    for rank_type in ("Page", "Chei")
    for alpha, personal in ((0.85, False), (0.5, False), (0.85, True))
]


def personalization_for(a, personalised):
    if not personalised:
        return None
    return np.random.default_rng(a.shape[0]).random(a.shape[0]) + 0.1


@pytest.mark.parametrize(("name", "rank_type", "alpha", "personalised"), CASES)
def test_response_conserves_probability(name, rank_type, alpha, personalised):
    a = DANGLING_GRAPHS[name]
    p = personalization_for(a, personalised)
    g, r = converged_ranking(a, rank_type, alpha, p)
    row, col = link_of(g, rank_type)
    result = g.linear_perturbation(rank_type, row, col, personalization=p)
    assert np.abs(result).max() > 1e-3
    # The ranking sums to 1 before and after any change of a link.
    assert abs(np.dot(r, result)) < 1e-12


@pytest.mark.parametrize(("name", "rank_type", "alpha", "personalised"), CASES)
def test_response_is_the_derivative_of_the_ranking(name, rank_type, alpha, personalised):
    a = DANGLING_GRAPHS[name]
    p = personalization_for(a, personalised)
    g, r = converged_ranking(a, rank_type, alpha, p)
    row, col = link_of(g, rank_type)
    result = g.linear_perturbation(rank_type, row, col, personalization=p)
    eps = 1e-6
    up = converged_ranking(scaled(a, rank_type, row, col, 1.0 + eps), rank_type, alpha, p)[1]
    down = converged_ranking(scaled(a, rank_type, row, col, 1.0 - eps), rank_type, alpha, p)[1]
    derivative = (up - down) / (2.0 * eps)
    assert np.abs(derivative).max() > 1e-4
    # The response leaves out the factor alpha of the change of G.
    scale = np.abs(derivative).max()
    np.testing.assert_allclose(alpha * result * r, derivative, rtol=1e-5, atol=1e-5 * scale)


def test_dangling_response_against_dense_reference():
    """Node 2 dangling: the response solves the ranking's own linear system, which sums to zero."""
    a = DANGLING_GRAPHS["three-node"]
    g, r = converged_ranking(a, "Page", 0.85)
    result = g.linear_perturbation("Page", 1, 0)
    m = g.semiS
    x = response(m, perturbation_source(m, r, 1, 0), 0.85)
    np.testing.assert_allclose(result, x / r, rtol=1e-9, atol=1e-12)
    # Exact: PageRank (800, 1140, 2109) / 4049, response solved in rationals.
    np.testing.assert_allclose(result, [-170 / 4049, 30800 / 230793, -160000 / 2846447], rtol=1e-9)


# ---------------------------------------------------------------- stored ranking


def test_ranking_computed_on_demand(three_node):
    three_node.linear_perturbation("Chei", 0, 2, tolerance=1.0, max_iter=1)
    assert three_node.PageRank.shape == (0,)
    reference = quavel.Graph(sp.csc_matrix(three_node.A))
    reference.rank("Chei", 1e-10, 1000)
    np.testing.assert_array_equal(three_node.CheiRank, reference.CheiRank)


def test_stored_ranking_is_used_as_it_is(star):
    star.rank(tolerance=0.0, max_iter=0)  # uniform, not the converged ranking
    uniform = np.full(3, 1.0 / 3.0)
    result = star.linear_perturbation("Page", 1, 0)
    np.testing.assert_array_equal(star.PageRank, uniform)
    x = response(star.semiS, perturbation_source(star.semiS, uniform, 1, 0), 0.85)
    np.testing.assert_allclose(result, x / uniform, rtol=0, atol=1e-9)


# ---------------------------------------------------------------- errors


@pytest.mark.parametrize("rank_type", ["page", "Chei ", "", "PageRank", "CHEI"])
def test_bad_rank_type(star, rank_type):
    with pytest.raises(ValueError, match=RANK_TYPE_ERROR):
        star.linear_perturbation(rank_type, 1, 0)
    assert star.PageRank.shape == (0,)
    assert star.CheiRank.shape == (0,)


def test_rank_type_is_checked_before_node_numbers(star):
    with pytest.raises(ValueError, match=RANK_TYPE_ERROR):
        star.linear_perturbation("page", 7, -1)


@pytest.mark.parametrize(
    ("row", "col", "message"),
    [
        (3, 0, not_a_node("row", 3, 3)),
        (-1, 0, not_a_node("row", -1, 3)),
        (0, 3, not_a_node("col", 3, 3)),
        (1, -4, not_a_node("col", -4, 3)),
        (2**31 - 1, 0, not_a_node("row", 2147483647, 3)),
        (0, -(2**31), not_a_node("col", -2147483648, 3)),
        (5, 9, not_a_node("row", 5, 3)),
    ],
)
@pytest.mark.parametrize("rank_type", ["Page", "Chei"])
def test_node_out_of_range(star, rank_type, row, col, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        star.linear_perturbation(rank_type, row, col)
    # Rejected before the ranking is computed.
    assert ranking_of(star, rank_type).shape == (0,)


@pytest.mark.parametrize(("row", "col"), [(0, 0), (-1, 0)])
def test_node_out_of_range_on_empty_graph(row, col, capfd):
    g = quavel.Graph()
    with pytest.raises(ValueError, match=f"^{not_a_node('row', row, 0)}$"):
        g.linear_perturbation("Page", row, col)
    assert capfd.readouterr().err == ""


def test_row_beyond_int32_is_type_error(star):
    with pytest.raises(TypeError):
        star.linear_perturbation("Page", 2**31, 0)

"""The dense NumPy model that the tests check the module against, for small graphs.

Nothing here calls the module. A graph is its dense adjacency matrix `a`, where a[i, j]
is the weight of the link from node j to node i.
"""

import numpy as np
import scipy.sparse.linalg

# ---------------------------------------------------------------- construction


@np.errstate(all="ignore")
def column_totals(a):
    """Totals added one entry at a time in row order, as the stored entries are."""
    totals = np.zeros(a.shape[1])
    for j in range(a.shape[1]):
        for v in a[:, j]:
            totals[j] += v
    return totals


def row_totals(a):
    return column_totals(a.T)


def dangling(a):
    """A node is dangling when its column total is exactly 0.0 (a NaN total is not)."""
    return [bool(t == 0.0) for t in column_totals(a)]


@np.errstate(all="ignore")
def semi(a):
    """Each column divided by its total; a column whose total is exactly 0.0 stays empty."""
    totals = column_totals(a)
    out = np.zeros_like(a, dtype=np.float64)
    for j, total in enumerate(totals):
        if total != 0.0:
            stored = a[:, j] != 0.0  # NaN counts as stored
            out[stored, j] = a[stored, j] / total
    return out


@np.errstate(invalid="ignore")
def kept_by_from_numpy(d):
    """What from_numpy stores: entries whose magnitude exceeds 1e-12 (NaN fails the test)."""
    return np.where(np.abs(d) > 1e-12, d, 0.0)


# ---------------------------------------------------------------- dense operators


def stoch(a):
    """S: like semi(a), with the uniform column in place of each dangling one."""
    n = a.shape[0]
    out = semi(a)
    out[:, column_totals(a) == 0.0] = 1.0 / n
    return out


@np.errstate(all="ignore")
def google(a, alpha=0.85):
    return alpha * stoch(a) + (1.0 - alpha) / a.shape[0]


# ---------------------------------------------------------------- rankings


def pagerank(a, alpha=0.85):
    """The fixed point p = G p with sum(p) = 1, from (I - alpha S) p = (1 - alpha) / N.

    The CheiRank of a is pagerank(a.T).
    """
    n = a.shape[0]
    p = np.linalg.solve(np.eye(n) - alpha * stoch(a), np.full(n, (1.0 - alpha) / n))
    return p / p.sum()


def places(values):
    """Each node's 0-based place in decreasing order (ties: any order)."""
    order = np.argsort(-np.asarray(values), kind="stable")
    result = np.empty(len(order), dtype=int)
    result[order] = np.arange(len(order))
    return result.tolist()


# ---------------------------------------------------------------- reduced Google matrix


def blocks(g, r):
    """G_rr, G_rs, G_sr and G_ss of the dense Google matrix g, s being the nodes not in r."""
    s = [i for i in range(g.shape[0]) if i not in set(r)]
    return g[np.ix_(r, r)], g[np.ix_(r, s)], g[np.ix_(s, r)], g[np.ix_(s, s)]


def reduced(g, r):
    """G_R, G_rr, G_pr and G_qr of the dense Google matrix g, by the textbook formulas."""
    g_rr, g_rs, g_sr, g_ss = blocks(g, r)
    g_r = g_rr + g_rs @ np.linalg.inv(np.eye(g_ss.shape[0]) - g_ss) @ g_sr
    w, right = np.linalg.eig(g_ss)
    k = np.argmax(w.real)
    psi_r = right[:, k].real
    wl, left = np.linalg.eig(g_ss.T)
    psi_l = left[:, np.argmax(wl.real)].real
    g_pr = g_rs @ np.outer(psi_r, psi_l) @ g_sr / (psi_l @ psi_r) / (1.0 - w[k].real)
    return g_r, g_rr, g_pr, g_r - g_rr - g_pr


def reduced_by_arnoldi(g, r):
    """reduced(), with a linear solve and ARPACK's leading eigenpair of G_ss (k = 1, to
    rounding) instead of two full eigen-decompositions: for graphs of a few thousand nodes."""
    g_rr, g_rs, g_sr, g_ss = blocks(g, r)
    g_r = g_rr + g_rs @ np.linalg.solve(np.eye(g_ss.shape[0]) - g_ss, g_sr)
    w, right = scipy.sparse.linalg.eigs(g_ss, k=1, which="LM", tol=1e-15)
    _, left = scipy.sparse.linalg.eigs(g_ss.T, k=1, which="LM", tol=1e-15)
    psi_r, psi_l = right[:, 0].real, left[:, 0].real
    g_pr = g_rs @ np.outer(psi_r, psi_l) @ g_sr / (psi_l @ psi_r) / (1.0 - w[0].real)
    return g_r, g_rr, g_pr, g_r - g_rr - g_pr


def reduced_matrix_free(a, alpha, r):
    """reduced() for a sparse adjacency matrix `a` too large to be made dense: (I - G_ss)^-1 by
    GMRES on I - alpha T_ss and Sherman-Morrison for the teleport term, the leading eigenpair of
    G_ss by ARPACK on a LinearOperator; T is A with its columns normalised (dangling ones empty)."""
    la = scipy.sparse.linalg
    a = scipy.sparse.csc_matrix(a, dtype=float)
    n = a.shape[0]
    totals = np.asarray(a.sum(axis=0)).ravel()
    t = scipy.sparse.csc_matrix(
        a @ scipy.sparse.diags(np.divide(1.0, totals, where=totals != 0, out=np.zeros(n)))
    )
    w = np.where(totals == 0, 1.0, 1.0 - alpha)
    s = np.setdiff1d(np.arange(n), r)
    t_rr, t_rs, t_sr, t_ss = t[r][:, r], t[r][:, s], t[s][:, r], t[s][:, s]
    u = np.full(len(s), 1.0 / n)
    m = scipy.sparse.identity(len(s), format="csc") - alpha * t_ss
    g_sr = alpha * t_sr.toarray() + np.outer(u, w[r])

    def solve(b):
        # GMRES's own stopping rule differs between SciPy releases: refine until the residual
        # is at rounding level.
        x = np.zeros_like(b)
        for _ in range(4):
            x += la.gmres(m, b - m @ x, rtol=1e-12, atol=0.0, restart=30, maxiter=1000)[0]
        return x

    solved = [solve(b) for b in [*g_sr.T, u]]
    y, y_u = np.array(solved[:-1]).T, solved[-1]
    x = y + np.outer(y_u, w[s] @ y) / (1.0 - w[s] @ y_u)
    g_rr = alpha * t_rr.toarray() + np.outer(np.full(len(r), 1.0 / n), w[r])
    g_r = g_rr + alpha * (t_rs @ x) + np.outer(np.full(len(r), 1.0 / n), w[s] @ x)
    g_ss = la.LinearOperator(
        (len(s), len(s)),
        matvec=lambda v: alpha * (t_ss @ v) + u * (w[s] @ v),
        rmatvec=lambda v: alpha * (t_ss.T @ v) + w[s] * (u @ v),
        dtype=float,
    )
    lam, right = la.eigs(g_ss, k=1, which="LM", tol=1e-15)
    _, left = la.eigs(g_ss.H, k=1, which="LM", tol=1e-15)
    psi_r, psi_l = right[:, 0].real, left[:, 0].real
    g_rs_psi = alpha * (t_rs @ psi_r) + (w[s] @ psi_r) / n
    psi_g_sr = alpha * (t_sr.T @ psi_l) + (u @ psi_l) * w[r]
    g_pr = np.outer(g_rs_psi, psi_g_sr) / (psi_l @ psi_r) / (1.0 - lam[0].real)
    return g_r, g_rr, g_pr, g_r - g_rr - g_pr


# ---------------------------------------------------------------- linear response


def perturbation_source(m, r, row, col):
    """r[col] times the first-order change of column col of m when entry (row, col) grows."""
    c = m[:, col]
    p = c[row]
    new_column = -p * c
    new_column[row] += p
    return r[col] * new_column


def ranking_operator(m, alpha):
    """The ranking's Google matrix on a semi-stochastic M: its empty (dangling) columns spread uniformly."""
    n = m.shape[0]
    empty = ~m.any(axis=0)
    return alpha * m + np.outer(np.full(n, 1.0 / n), alpha * empty + (1.0 - alpha))


def response(m, rhs, alpha):
    """The fixed point of x = G x + rhs reached from x = 0, G the ranking's Google matrix on M.

    The system is singular (its solutions differ by multiples of the ranking), so this sums
    the series rhs + G rhs + G^2 rhs + ... instead of solving; the iteration from zero
    converges to exactly that sum.
    """
    step = ranking_operator(m, alpha)
    x = np.zeros(len(rhs))
    term = np.asarray(rhs, dtype=np.float64)
    for _ in range(20000):
        x = x + term
        term = step @ term
        if np.abs(term).max() < 1e-17:
            break
    return x

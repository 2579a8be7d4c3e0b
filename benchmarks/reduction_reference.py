"""The matrix-free reduced Google matrix in SciPy: the reference quavel's sparse path is timed
against, the same algorithm step for step (closed classes through totals, a Neumann series of
n_r columns per sparse product, the series of the teleport vector, which gives both the
Sherman-Morrison term and the moments of the secular equation, and the leading eigenpair of G_ss
from that equation by safeguarded Newton steps on the full series).

reduced_google_matrix(A, indices, alpha) -> (G_R, G_rr, G_pr, G_qr, counts), with counts the
number of steps of the n_r-column series and of single sparse products after it (the teleport
vector's series, the Newton steps, the left eigenvector).
"""

from __future__ import annotations

import numpy as np
import scipy.sparse as sp
from scipy.sparse.csgraph import connected_components


def semi_stochastic(A: sp.csc_matrix) -> tuple[sp.csc_matrix, np.ndarray]:
    totals = np.asarray(A.sum(axis=0)).ravel()
    dangling = totals == 0.0
    scale = np.where(dangling, 0.0, 1.0 / np.where(dangling, 1.0, totals))
    return sp.csc_matrix(A @ sp.diags(scale)), dangling


def closed_nodes(T: sp.csc_matrix, dangling: np.ndarray, r: np.ndarray) -> tuple[np.ndarray, int]:
    count, label = connected_components(T.T, directed=True, connection="strong")
    coo = T.tocoo()
    leaves = label[coo.row] != label[coo.col]
    open_ = np.zeros(count, dtype=bool)
    open_[label[coo.col[leaves]]] = True
    open_[label[dangling]] = True
    open_[label[r]] = True
    return np.flatnonzero(~open_[label]), int(np.count_nonzero(~open_))


class Split:
    def __init__(self, T, dangling, alpha, r):
        self.T, self.alpha, self.N, self.r = T, alpha, T.shape[0], r
        self.C, self.classes = closed_nodes(T, dangling, r)
        self.X = np.ones(self.N, dtype=bool)
        self.X[r] = False
        self.X[self.C] = False
        self.w = np.where(dangling, 1.0, 1.0 - alpha)
        self.products = 0

    def step(self, scale, Z):
        Y = scale * (self.T @ Z)
        self.products += Z.shape[1] if Z.ndim == 2 else 1
        absorbed, into_C = Y[self.r].copy(), Y[self.C].sum(axis=0)
        Y[~self.X] = 0.0
        return Y, absorbed, into_C


def series_done(mass, previous, tolerance):
    q = mass / previous if previous > 0 else 0.0
    return mass == 0.0 or (q < 1.0 and mass / (1.0 - q) < tolerance)


def absorbed_by_r(s: Split) -> tuple[np.ndarray, int]:
    n = len(s.r)
    Z = s.alpha * s.T[:, s.r].toarray()
    Z[~s.X] = 0.0
    R = np.zeros((n, n))
    previous, steps = 0.0, 0
    while True:
        Z, absorbed, _ = s.step(s.alpha, Z)
        R += absorbed
        steps += 1
        mass = Z.sum(axis=0).max()
        if series_done(mass, previous, 1e-15):
            return R, steps
        previous = mass


def resolvent(s: Split, lam: float):
    y = np.where(s.X, 1.0 / s.N / lam, 0.0)
    psi = y.copy()
    g = dg = h = dh = 0.0
    a, b, into_r = [], [], np.zeros(len(s.r))
    previous, first, k = 0.0, psi.sum(), 0
    while True:
        a_l = s.w @ y
        z, absorbed, into_C = s.step(s.alpha / lam, y)
        into_r += absorbed
        into_C *= lam
        g, dg, h, dh = g + a_l, dg - (k + 1) * a_l / lam, h + into_C, dh - (k + 1) * into_C / lam
        a.append(a_l)
        b.append(into_C)
        mass = z.sum()
        psi += z
        y = z
        k += 1
        if series_done(mass, previous, 1e-16 * psi.sum()) or not mass < 1e8 * first:
            break
        previous = mass
    return (g, dg, h, dh, not mass < 1e8 * first), psi, (np.array(a), np.array(b), into_r)


def leading_eigenvalue(s: Split, uniform):
    share = len(s.C) / s.N
    has_C = len(s.C) > 0

    def value(lam, g, h):
        return (lam - s.alpha) * (g - 1.0) + (1.0 - s.alpha) * (share + h) if has_C else g - 1.0

    a, b, _ = uniform

    def powers(c, lam):
        total = 0.0
        for v in c[::-1]:
            total = v + total / lam
        total /= lam
        if len(c) < 2 or not (c[-1] > 0 and c[-2] > 0) or not c[-1] / c[-2] < 1:
            return total
        q = c[-1] / c[-2]
        if lam <= q:
            return np.inf
        return total + c[-1] * lam ** (-float(len(c))) * q / (lam - q)

    lo, hi = (s.alpha if has_C else 0.0), 1.0
    for _ in range(200):
        mid = lo + (hi - lo) / 2
        if mid in (lo, hi):
            break
        if value(mid, powers(a, mid), powers(b, mid)) > 0:
            lo = mid
        else:
            hi = mid
    lam, bound_lo, bound_hi = hi, (s.alpha if has_C else 0.0), 1.0
    for _ in range(100):
        (g, dg, h, dh, diverged), psi, _ = resolvent(s, lam)
        f = 1.0 if diverged else value(lam, g, h)
        if f > 0:
            bound_lo = lam
        else:
            bound_hi = lam
        slope = ((g - 1.0) + (lam - s.alpha) * dg + (1.0 - s.alpha) * dh) if has_C else dg
        nxt = (lam + bound_hi) / 2 if diverged else lam - f / slope
        if not diverged and abs(nxt - lam) <= 1e-14 * lam:
            break
        if not bound_lo < nxt < bound_hi:
            nxt = bound_lo + (bound_hi - bound_lo) / 2
        if bound_hi - bound_lo <= 1e-14 * bound_hi:
            break
        lam = nxt
    return lam, psi


def projector_part(s: Split, uniform) -> np.ndarray:
    alpha = s.alpha
    lam, psi = leading_eigenvalue(s, uniform)
    delta = lam - alpha
    _, absorbed, into_C = s.step(alpha, psi)
    C_total = (len(s.C) / s.N + into_C) / delta if len(s.C) else 0.0
    left = absorbed + (s.w @ psi + (1 - alpha) * C_total) / s.N
    one_minus_lambda = left.sum() / (psi.sum() + C_total)
    kappa = delta if len(s.C) else 1.0
    inC = np.zeros(s.N)
    inC[s.C] = 1.0
    v = np.where(s.X, kappa * s.w + alpha * (1 - alpha) * (s.T.T @ inC), 0.0)
    y = v / lam
    psi_L, previous = y.copy(), 0.0
    while True:
        z = np.where(s.X, (alpha / lam) * (s.T.T @ y), 0.0)
        s.products += 1
        mass = z.sum()
        psi_L += z
        y = z
        if series_done(mass, previous, 1e-16 * psi_L.sum()):
            break
        previous = mass
    psi_L[s.C] = 1 - alpha
    overlap = psi_L[s.X] @ psi[s.X] + (1 - alpha) * C_total
    right = alpha * (s.T[:, s.r].T @ psi_L) + s.w[s.r] * psi_L.sum() / s.N
    return np.outer(left, right) / (one_minus_lambda * overlap)


def reduced_google_matrix(A: sp.csc_matrix, indices, alpha: float = 0.85):
    T, dangling = semi_stochastic(sp.csc_matrix(A))
    r, place = np.unique(np.asarray(indices), return_inverse=True)
    s = Split(T, dangling, alpha, r)
    R, steps = absorbed_by_r(s)
    series_products = s.products
    _, _, uniform = resolvent(s, 1.0)
    R_u = uniform[2]
    n, N = len(r), s.N
    w = s.w[r]
    into_s = alpha * (
        np.asarray(T[:, r].sum(axis=0)).ravel() - np.asarray(T[np.ix_(r, r)].sum(axis=0)).ravel()
    )
    t = into_s - R.sum(axis=0)
    t_u = (N - n) / N - R_u.sum()
    d = n / N + R_u.sum()
    q = (t + t_u * w) / d
    G_rr = alpha * T[np.ix_(r, r)].toarray() + w / N
    G_R = G_rr + R + np.outer(R_u, w + q) + q / N
    G_pr = projector_part(s, uniform)
    pick = np.ix_(place, place)
    G_R, G_rr, G_pr = G_R[pick], G_rr[pick], G_pr[pick]
    counts = {"series steps": steps, "eigenpair products": s.products - series_products, "closed": len(s.C)}
    return G_R, G_rr, G_pr, G_R - G_pr - G_rr, counts

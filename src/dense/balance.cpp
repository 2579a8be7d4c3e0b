#include "dense/balance.hpp"
#include "dense/fortran.hpp"

#include "runtime/callbacks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// Exchanges rows and columns i and j of the matrix being balanced, within the rows
// 1..l and the columns k..n that can still change (dgebal's two dswap).
void exchange(Fortran a, int n, int k, int l, int i, int j) {
    for (int r = 1; r <= l; ++r) std::swap(a(r, i), a(r, j));
    for (int c = k; c <= n; ++c) std::swap(a(i, c), a(j, c));
}

// dgebal's search for rows (then columns) whose off-diagonal entries within the
// active block are all zero: each isolates an eigenvalue and is pushed to the bottom
// (then to the left). The permutation is recorded in scale; returns false when
// the whole matrix turned out triangular. As in Fortran, each pass runs over the
// bounds it started with.
bool isolate(Fortran a, int n, DenseSchur& s, InterruptPacer& pacer) {
    int k = 1, l = n;
    for (bool moved = true; moved;) {
        moved = false;
        for (int i = l; i >= 1; --i) {
            int j = 1;
            while (j <= l && (j == i || a(i, j) == 0.0)) ++j;
            pacer.tick(j);
            if (j <= l) continue;
            s.scale[l - 1] = i;
            if (i != l) exchange(a, n, k, l, i, l);
            moved = true;
            if (l == 1) {
                s.ilo = s.ihi = 1;
                return false;
            }
            --l;
        }
    }
    for (bool moved = true; moved;) {
        moved = false;
        for (int j = k, last = l; j <= last; ++j) {
            int i = k;
            while (i <= l && (i == j || a(i, j) == 0.0)) ++i;
            pacer.tick(i - k + 1);
            if (i <= l) continue;
            s.scale[k - 1] = j;
            if (j != k) exchange(a, n, k, l, j, k);
            moved = true;
            ++k;
        }
    }
    s.ilo = k;
    s.ihi = l;
    return true;
}

// dgebal's scaling of row and column i of the active block by a power of 2 that brings
// their norms closer; returns whether it scaled them.
bool scale_pair(const lapack::Routines& f, Fortran a, int n, DenseSchur& s, int i) {
    constexpr double radix = 2.0, enough = 0.95;
    constexpr double sfmin1 = std::numeric_limits<double>::min() / std::numeric_limits<double>::epsilon();
    constexpr double sfmax1 = 1.0 / sfmin1, sfmin2 = sfmin1 * radix, sfmax2 = 1.0 / sfmin2;
    const int k = s.ilo, l = s.ihi;
    int m = l - k + 1, one = 1, ld = a.ld;
    double c = f.dnrm2(&m, a.at(k, i), &one), r = f.dnrm2(&m, a.at(i, k), &ld), ca = 0.0, ra = 0.0;
    for (int row = 1; row <= l; ++row) ca = std::max(ca, std::abs(a(row, i)));
    for (int col = k; col <= n; ++col) ra = std::max(ra, std::abs(a(i, col)));
    if (c == 0.0 || r == 0.0) return false;
    if (std::isnan(c + ca + r + ra)) throw std::invalid_argument(dense_solver_failed);
    double g = r / radix, factor = 1.0;
    const double sum = c + r;
    while (c < g && std::max({factor, c, ca}) < sfmax2 && std::min({r, g, ra}) > sfmin2) {
        factor *= radix;
        c *= radix;
        ca *= radix;
        r /= radix;
        g /= radix;
        ra /= radix;
    }
    g = c / radix;
    while (g >= r && std::max(r, ra) < sfmax2 && std::min({factor, c, g, ca}) > sfmin2) {
        factor /= radix;
        c /= radix;
        g /= radix;
        ca /= radix;
        r *= radix;
        ra *= radix;
    }
    double& scale = s.scale[i - 1];
    if (c + r >= enough * sum) return false;
    if (factor < 1.0 && scale < 1.0 && factor * scale <= sfmin1) return false;
    if (factor > 1.0 && scale > 1.0 && scale >= sfmax1 / factor) return false;
    scale *= factor;
    for (int col = k; col <= n; ++col) a(i, col) *= 1.0 / factor;
    for (int row = 1; row <= l; ++row) a(row, i) *= factor;
    return true;
}

}  // namespace

// dgebal's job "B": permutation, then scaling sweeps until no row and column changes,
// with checks within each sweep (its strided row accesses make a sweep slow).
void balance(const lapack::Routines& f, MatrixXd& A, DenseSchur& s) {
    const int n = dim(A.rows());
    const Fortran a{A.data(), std::max(1, n)};
    s.scale = VectorXd::Ones(n);
    InterruptPacer pacer;
    if (n == 0 || !isolate(a, n, s, pacer)) return;
    for (bool scaled = true; scaled;) {
        scaled = false;
        for (int i = s.ilo; i <= s.ihi; ++i) {
            scaled = scale_pair(f, a, n, s, i) || scaled;
            pacer.tick(4 * n);
        }
    }
}

#include "dense/hessenberg.hpp"
#include "dense/fortran.hpp"

#include "runtime/callbacks.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// dgehrd's block size and its crossover to the unblocked code (ILAENV's answers).
// dgeev's workspace always holds the full block.
constexpr int hessenberg_block = 32;
constexpr int hessenberg_unblocked = 128;

// One panel of dgehrd: dlahr2 reduces columns i..i+ib-1 (1-based) and returns the block
// reflector I - V T V^T and Y = A V T in y; then A(1:ihi, i+ib:ihi) -= Y V^T,
// A(1:i, i+1:i+ib-1) gets its share, and A(i+1:ihi, i+ib:n) = H^T A from the left.
void reduce_panel(const lapack::Routines& f, Fortran a, int n, int ihi, int i, int ib, double* tau, double* y,
                  double* t) {
    int lda = a.ld, ldy = n, ldt = hessenberg_block, rows = ihi - i;
    f.dlahr2(&ihi, &i, &ib, a.at(1, i), &lda, tau + (i - 1), t, &ldt, y, &ldy);
    const double ei = a(i + ib, i + ib - 1);
    a(i + ib, i + ib - 1) = 1.0;
    char plain = 'N', transposed = 'T';
    double one = 1.0, minus_one = -1.0;
    in_column_blocks(ihi - i - ib + 1, 2.0 * ihi * ib, [&](int first, int count) {
        f.dgemm(&plain, &transposed, &ihi, &count, &ib, &minus_one, y, &ldy, a.at(i + ib + first, i), &lda, &one,
                a.at(1, i + ib + first), &lda);
    });
    a(i + ib, i + ib - 1) = ei;
    char right = 'R', lower = 'L', unit = 'U', left = 'L', forward = 'F', columnwise = 'C';
    int ib1 = ib - 1;
    f.dtrmm(&right, &lower, &transposed, &unit, &i, &ib1, &one, a.at(i + 1, i), &lda, y, &ldy);
    for (int j = 0; j <= ib - 2; ++j)
        for (int r = 0; r < i; ++r) a(r + 1, i + j + 1) -= y[static_cast<Index>(ldy) * j + r];
    in_column_blocks(n - i - ib + 1, 4.0 * rows * ib, [&](int first, int count) {
        f.dlarfb(&left, &transposed, &forward, &columnwise, &rows, &count, &ib, a.at(i + 1, i), &lda, t, &ldt,
                 a.at(i + 1, i + ib + first), &lda, y, &ldy);
    });
}

// dorgqr's block size and its crossover to the unblocked code (ILAENV's answers).
constexpr int q_block = 32;
constexpr int q_unblocked = 128;

// dorgqr's loop on the nh x nh matrix a holding nh reflectors: the last columns by
// dorg2r, then blocks of columns from the end, each first applied by dlarfb to the
// columns already formed to its right.
void generate_q(const lapack::Routines& f, Fortran a, int nh, double* tau) {
    int nb = q_block, ldt = q_block, lda = a.ld, ldwork = nh, info = 0, ki = 0, kk = 0;
    std::vector<double> t(static_cast<size_t>(nb) * nb), work(static_cast<size_t>(nh) * nb);
    if (nb < nh && q_unblocked < nh) {
        ki = ((nh - q_unblocked - 1) / nb) * nb;
        kk = std::min(nh, ki + nb);
        for (int j = kk + 1; j <= nh; ++j)
            for (int i = 1; i <= kk; ++i) a(i, j) = 0.0;
    }
    if (kk < nh) {
        int m = nh - kk;
        f.dorg2r(&m, &m, &m, a.at(kk + 1, kk + 1), &lda, tau + kk, work.data(), &info);
        check_interrupt();
    }
    if (kk == 0) return;
    char left = 'L', plain = 'N', forward = 'F', columnwise = 'C';
    for (int i = ki + 1; i >= 1; i -= nb) {
        int ib = std::min(nb, nh - i + 1), rows = nh - i + 1;
        if (i + ib <= nh) {
            f.dlarft(&forward, &columnwise, &rows, &ib, a.at(i, i), &lda, tau + (i - 1), t.data(), &ldt);
            in_column_blocks(nh - i - ib + 1, 4.0 * rows * ib, [&](int first, int count) {
                f.dlarfb(&left, &plain, &forward, &columnwise, &rows, &count, &ib, a.at(i, i), &lda, t.data(), &ldt,
                         a.at(i, i + ib + first), &lda, work.data(), &ldwork);
            });
        }
        f.dorg2r(&rows, &ib, &ib, a.at(i, i), &lda, tau + (i - 1), work.data(), &info);
        for (int j = i; j <= i + ib - 1; ++j)
            for (int l = 1; l <= i - 1; ++l) a(l, j) = 0.0;
    }
}

}  // namespace

// dgehrd's loop: blocked panels up to the last hessenberg_unblocked columns, which
// dgehd2 reduces. The reflectors stay below the subdiagonal of A, their factors in tau.
VectorXd reduce_to_hessenberg(const lapack::Routines& f, MatrixXd& A, int ilo, int ihi) {
    int n = dim(A.rows()), lda = std::max(1, n), info = 0;
    VectorXd tau = VectorXd::Zero(std::max(1, n - 1));
    const int nb = hessenberg_block;
    std::vector<double> y(static_cast<size_t>(n) * nb), t(static_cast<size_t>(nb) * nb);
    const Fortran a{A.data(), lda};
    int i = ilo;
    if (nb < ihi - ilo + 1) {
        for (; i <= ihi - 1 - hessenberg_unblocked; i += nb)
            reduce_panel(f, a, n, ihi, i, std::min(nb, ihi - i), tau.data(), y.data(), t.data());
    }
    f.dgehd2(&n, &i, &ihi, A.data(), &lda, tau.data(), y.data(), &info);
    check_interrupt();
    return tau;
}

// Q of the reduction as dorghr forms it: the reflectors' vectors shifted one column to
// the right, the identity outside rows and columns ilo+1..ihi.
MatrixXd hessenberg_q(const lapack::Routines& f, const MatrixXd& H, int ilo, int ihi, VectorXd& tau) {
    const int n = dim(H.rows()), nh = ihi - ilo;
    MatrixXd Q = MatrixXd::Identity(n, n);
    if (nh <= 0) return Q;
    for (int j = ilo; j < ihi; ++j) Q.col(j).segment(j + 1, ihi - j - 1) = H.col(j - 1).segment(j + 1, ihi - j - 1);
    generate_q(f, Fortran{Q.data() + ilo + static_cast<Index>(ilo) * n, std::max(1, n)}, nh, tau.data() + (ilo - 1));
    return Q;
}

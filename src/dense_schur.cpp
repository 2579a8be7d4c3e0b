#include "dense_schur.hpp"

#include "callbacks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// Dense sizes are node counts, which fit an int.
int dim(Index n) { return static_cast<int>(n); }

// A column-major matrix with LAPACK's 1-based indices, to keep the ported loops legible.
struct Fortran {
    double* a;
    int ld;
    double* at(int i, int j) const { return a + (i - 1) + static_cast<Index>(j - 1) * ld; }
    double& operator()(int i, int j) const { return *at(i, j); }
};

// update(first, count) over `columns` columns in blocks of about dense_work_per_check
// operations, with an interruption check after each block. Every column is updated on
// its own, so the blocks change nothing in the arithmetic.
template <class Update>
void in_column_blocks(int columns, double work_per_column, Update update) {
    const int step = std::max(1, static_cast<int>(dense_work_per_check / std::max(work_per_column, 1.0)));
    for (int first = 0; first < columns; first += step) {
        update(first, std::min(step, columns - first));
        check_interrupt();
    }
}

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

// dgebal's job "B": permutation, then scaling sweeps until no row and column changes,
// with checks every few milliseconds (its strided row accesses make a sweep slow).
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

// LAPACK's recommended number of shifts per QR sweep for an active block of nh rows
// (IPARMQ), in its single-precision logarithm.
int recommended_shifts(int nh) {
    int ns = 2;
    if (nh >= 30) ns = 4;
    if (nh >= 60) ns = 10;
    if (nh >= 150)
        ns = std::max(10, nh / static_cast<int>(std::lround(std::log(static_cast<float>(nh)) / std::log(2.0f))));
    if (nh >= 590) ns = 64;
    if (nh >= 3000) ns = 128;
    if (nh >= 6000) ns = 256;
    return std::max(2, ns - ns % 2);
}

// dlaqr0's driver loop, with an interruption check per iteration: aggressive early
// deflation by dlaqr3, then, unless enough eigenvalues deflated, a sweep of dlaqr5
// with the shifts it left, or exceptional ones when nothing deflated for a while. The
// whole Schur form is computed; Z (rows ilo..ihi) is updated when given.
class MultishiftQr {
public:
    MultishiftQr(const lapack::Routines& f, MatrixXd& H, MatrixXd* Z, int ilo, int ihi, double* wr, double* wi,
                 int lwork)
        : f_(f), h_{H.data(), std::max(1, dim(H.rows()))}, n_(dim(H.rows())), ilo_(ilo), ihi_(ihi), wr_(wr),
          wi_(wi), wantz_(Z != nullptr ? 1 : 0), z_(Z != nullptr ? Z->data() : &no_z_),
          ldz_(Z != nullptr ? h_.ld : 1), lwork_(lwork), work_(static_cast<size_t>(std::max(1, lwork))) {}

    // 0, or the last row of the block left unconverged.
    int run() {
        const int nh = ihi_ - ilo_ + 1, ns = recommended_shifts(nh);
        nwr_ = std::min({nh, (n_ - 1) / 3, std::max(2, nh <= 500 ? ns : 3 * ns / 2)});
        nsr_ = std::min({ns, (n_ - 3) / 6, ihi_ - ilo_});
        nsr_ = std::max(2, nsr_ - nsr_ % 2);
        kacc22_ = ns >= 14 ? 2 : 0;
        nwmax_ = std::min((n_ - 1) / 3, lwork_ / 2);
        nw_ = nwmax_;
        nsmax_ = std::min((n_ - 3) / 6, 2 * lwork_ / 3);
        nsmax_ -= nsmax_ % 2;
        kbot_ = ihi_;
        const long long itmax = static_cast<long long>(std::max(30, 2 * exceptional_shifts)) * std::max(10, nh);
        for (long long it = 1; it <= itmax; ++it) {
            check_interrupt();
            if (kbot_ < ilo_) return 0;
            iterate();
        }
        return kbot_;
    }

private:
    static constexpr int exceptional_window = 5, exceptional_shifts = 6, small_block = 75, nibble = 14;

    double& wr(int i) { return wr_[i - 1]; }
    double& wi(int i) { return wi_[i - 1]; }

    void iterate() {
        int ktop = kbot_;
        while (ktop > ilo_ && h_(ktop, ktop - 1) != 0.0) --ktop;
        const int nw = window(ktop);
        int kv = n_ - nw + 1, kt = nw + 1, nho = (n_ - nw - 1) - kt + 1, kwv = nw + 2, nve = (n_ - nw) - kwv + 1;
        int ls = 0, ld = 0, nw_arg = nw, ldh = h_.ld;
        f_.dlaqr3(&wantt_, &wantz_, &n_, &ktop, &kbot_, &nw_arg, h_.a, &ldh, &ilo_, &ihi_, z_, &ldz_, &ls, &ld, wr_,
                  wi_, h_.at(kv, 1), &ldh, &nho, h_.at(kv, kt), &ldh, &nve, h_.at(kwv, 1), &ldh, work_.data(),
                  &lwork_);
        kbot_ -= ld;
        // Skip the sweep when many eigenvalues just deflated and the block left is small.
        if (ld == 0 || (100 * ld <= nw * nibble && kbot_ - ktop + 1 > std::min(small_block, nwmax_))) {
            int ns = std::min({nsmax_, nsr_, std::max(2, kbot_ - ktop)});
            ns -= ns % 2;
            int ks = kbot_ - ls + 1;
            if (ndfl_ % exceptional_shifts == 0)
                ks = exceptional(ktop, ns);
            else
                ks = deflation_shifts(ks, ns);
            if (kbot_ - ks + 1 == 2 && wi(kbot_) == 0.0) {
                // Two real shifts: the one nearer the corner, twice.
                if (std::abs(wr(kbot_) - h_(kbot_, kbot_)) < std::abs(wr(kbot_ - 1) - h_(kbot_, kbot_)))
                    wr(kbot_ - 1) = wr(kbot_);
                else
                    wr(kbot_) = wr(kbot_ - 1);
            }
            ns = std::min(ns, kbot_ - ks + 1);
            ns -= ns % 2;
            sweep(ktop, ns, kbot_ - ns + 1);
        }
        ndfl_ = ld > 0 ? 1 : ndfl_ + 1;
    }

    // The deflation window: usually nwr or nwr + 1 rows (or the whole active block);
    // after exceptional_window iterations without deflation, doubled up to the maximum,
    // then shrunk step by step.
    int window(int ktop) {
        const int nh = kbot_ - ktop + 1, upper = std::min(nh, nwmax_);
        nw_ = ndfl_ < exceptional_window ? std::min(upper, nwr_) : std::min(upper, 2 * nw_);
        if (nw_ < nwmax_) {
            if (nw_ >= nh - 1) {
                nw_ = nh;
            } else {
                const int kwtop = kbot_ - nw_ + 1;
                if (std::abs(h_(kwtop, kwtop - 1)) > std::abs(h_(kwtop - 1, kwtop - 2))) ++nw_;
            }
        }
        if (ndfl_ < exceptional_window) {
            ndec_ = -1;
        } else if (ndec_ >= 0 || nw_ >= upper) {
            ++ndec_;
            if (nw_ - ndec_ < 2) ndec_ = 0;
            nw_ -= ndec_;
        }
        return nw_;
    }

    // Ad hoc shifts from the subdiagonal that break a rare stagnation; returns ks.
    int exceptional(int ktop, int ns) {
        const int ks = kbot_ - ns + 1;
        for (int i = kbot_; i >= std::max(ks + 1, ktop + 2); i -= 2) {
            const double ss = std::abs(h_(i, i - 1)) + std::abs(h_(i - 1, i - 2));
            double aa = 0.75 * ss + h_(i, i), bb = ss, cc = -0.4375 * ss, dd = aa, cs = 0.0, sn = 0.0;
            f_.dlanv2(&aa, &bb, &cc, &dd, &wr(i - 1), &wi(i - 1), &wr(i), &wi(i), &cs, &sn);
        }
        if (ks == ktop) {
            wr(ks + 1) = h_(ks + 1, ks + 1);
            wi(ks + 1) = 0.0;
            wr(ks) = wr(ks + 1);
            wi(ks) = wi(ks + 1);
        }
        return ks;
    }

    // The shifts dlaqr3 left in wr(ks..kbot), or, with ns/2 or fewer of them, the
    // eigenvalues of the trailing ns x ns block; sorted by modulus (largest first) when
    // there are more than ns, then pairs of real shifts and conjugate pairs side by side.
    int deflation_shifts(int ks, int ns) {
        if (kbot_ - ks + 1 <= ns / 2) ks = trailing_block_shifts(ns);
        if (kbot_ - ks + 1 > ns) {
            bool sorted = false;
            for (int k = kbot_; k >= ks + 1 && !sorted; --k) {
                sorted = true;
                for (int i = ks; i <= k - 1; ++i) {
                    if (std::abs(wr(i)) + std::abs(wi(i)) < std::abs(wr(i + 1)) + std::abs(wi(i + 1))) {
                        sorted = false;
                        std::swap(wr(i), wr(i + 1));
                        std::swap(wi(i), wi(i + 1));
                    }
                }
            }
        }
        for (int i = kbot_; i >= ks + 2; i -= 2) {
            if (wi(i) != -wi(i - 1)) {
                const double r = wr(i), m = wi(i);
                wr(i) = wr(i - 1);
                wr(i - 1) = wr(i - 2);
                wr(i - 2) = r;
                wi(i) = wi(i - 1);
                wi(i - 1) = wi(i - 2);
                wi(i - 2) = m;
            }
        }
        return ks;
    }

    // The eigenvalues of the trailing ns x ns block, computed in a copy in the scratch
    // rows under the subdiagonal; those of the last 2 x 2 block when that fails.
    int trailing_block_shifts(int ns) {
        int ks = kbot_ - ns + 1;
        const int kt = n_ - ns + 1;
        for (int j = 0; j < ns; ++j)
            for (int i = 0; i < ns; ++i) h_(kt + i, 1 + j) = h_(ks + i, ks + j);
        int no = 0, one = 1, inf = 0, ldh = h_.ld, order = ns;
        double zdum = 0.0;
        if (ns > small_block)
            f_.dlaqr4(&no, &no, &order, &one, &order, h_.at(kt, 1), &ldh, &wr(ks), &wi(ks), &one, &one, &zdum, &one,
                      work_.data(), &lwork_, &inf);
        else
            f_.dlahqr(&no, &no, &order, &one, &order, h_.at(kt, 1), &ldh, &wr(ks), &wi(ks), &one, &one, &zdum, &one,
                      &inf);
        ks += inf;
        if (ks >= kbot_) {
            double aa = h_(kbot_ - 1, kbot_ - 1), cc = h_(kbot_, kbot_ - 1), bb = h_(kbot_ - 1, kbot_),
                   dd = h_(kbot_, kbot_), cs = 0.0, sn = 0.0;
            f_.dlanv2(&aa, &bb, &cc, &dd, &wr(kbot_ - 1), &wi(kbot_ - 1), &wr(kbot_), &wi(kbot_), &cs, &sn);
            ks = kbot_ - 1;
        }
        return ks;
    }

    // A small-bulge multishift sweep over rows ktop..kbot, its work arrays in the
    // scratch space under the subdiagonal.
    void sweep(int ktop, int ns, int ks) {
        int kdu = 2 * ns, ku = n_ - kdu + 1, kwh = kdu + 1, nho = (n_ - kdu + 1 - 4) - (kdu + 1) + 1,
            kwv = kdu + 4, nve = n_ - kdu - kwv + 1, three = 3, ldh = h_.ld;
        f_.dlaqr5(&wantt_, &wantz_, &kacc22_, &n_, &ktop, &kbot_, &ns, &wr(ks), &wi(ks), h_.a, &ldh, &ilo_, &ihi_,
                  z_, &ldz_, work_.data(), &three, h_.at(ku, 1), &ldh, &nve, h_.at(kwv, 1), &ldh, &nho,
                  h_.at(ku, kwh), &ldh);
    }

    const lapack::Routines& f_;
    Fortran h_;
    int n_, ilo_, ihi_;
    double* wr_;
    double* wi_;
    int wantt_ = 1, wantz_;
    double no_z_ = 0.0;
    double* z_;
    int ldz_, lwork_;
    std::vector<double> work_;
    int nwr_ = 0, nsr_ = 0, kacc22_ = 0, nwmax_ = 0, nw_ = 0, nsmax_ = 0, kbot_ = 0, ndfl_ = 1, ndec_ = -1;
};

// Matrices up to this order go to dlahqr inside dhseqr (ILAENV's NMIN): a fraction of a
// second, not worth a driver of their own.
constexpr int dhseqr_small = 75;

// dhseqr's job "S": T in H, the eigenvalues in wr, wi, and Z updated when given.
void schur_iterate(const lapack::Routines& f, MatrixXd& H, MatrixXd* Z, DenseSchur& s, int lwork) {
    int n = dim(H.rows()), ld = std::max(1, n), info = 0;
    s.wr.resize(n);
    s.wi.resize(n);
    if (n <= dhseqr_small) {
        char schur = 'S', compz = Z != nullptr ? 'V' : 'N';
        int one = 1;
        double no_z = 0.0;
        std::vector<double> work(static_cast<size_t>(std::max(1, lwork)));
        f.dhseqr(&schur, &compz, &n, &s.ilo, &s.ihi, H.data(), &ld, s.wr.data(), s.wi.data(),
                 Z != nullptr ? Z->data() : &no_z, Z != nullptr ? &ld : &one, work.data(), &lwork, &info);
        if (info != 0) throw std::invalid_argument(dense_solver_failed);
        return;
    }
    // The eigenvalues dgebal isolated.
    for (int i = 0; i < n; ++i) {
        if (i + 1 >= s.ilo && i + 1 <= s.ihi) continue;
        s.wr[i] = H(i, i);
        s.wi[i] = 0.0;
    }
    if (s.ilo == s.ihi) {
        s.wr[s.ilo - 1] = H(s.ilo - 1, s.ilo - 1);
        s.wi[s.ilo - 1] = 0.0;
        return;
    }
    info = MultishiftQr(f, H, Z, s.ilo, s.ihi, s.wr.data(), s.wi.data(), lwork).run();
    if (info != 0) throw std::invalid_argument(dense_solver_failed);
    // The scratch space under the subdiagonal.
    for (Index j = 0; j + 2 < n; ++j) H.col(j).tail(n - j - 2).setZero();
}

// Eigenvectors k in [first, end), their work in operations: dtrevc's triangular solve
// and the product with QZ, both over the k + 1 leading rows.
Index vector_block_end(const DenseSchur& s, Index first) {
    const Index n = s.T.rows();
    double work = 0.0;
    Index end = first;
    while (end < n && work < dense_work_per_check) {
        const Index count = s.wi[end] > 0.0 && end + 1 < n ? 2 : 1;
        const double rows = static_cast<double>(end + count);
        work += static_cast<double>(count) * rows * (2.0 * static_cast<double>(n) + 4.0 * rows);
        end += count;
    }
    return end;
}

// The real and imaginary parts of a pair's vector, scaled jointly to unit length, then
// rotated so that its component of largest modulus is real (dgeev's dlartg and drot).
void normalise_pair(Eigen::Ref<VectorXd> re, Eigen::Ref<VectorXd> im) {
    const double scale = 1.0 / std::hypot(re.norm(), im.norm());
    re *= scale;
    im *= scale;
    Index k = 0;
    (re.array().square() + im.array().square()).maxCoeff(&k);
    const double f = re[k], g = im[k];
    double c = 1.0, s = 0.0;
    if (g == 0.0) {
        // Already real.
    } else if (f == 0.0) {
        c = 0.0;
        s = std::copysign(1.0, g);
    } else {
        const double r = std::copysign(std::sqrt(f * f + g * g), f);
        c = std::abs(f) / std::abs(r);
        s = g / r;
    }
    const VectorXd x = re;
    re = c * x + s * im;
    im = c * im - s * x;
    im[k] = 0.0;
}

// Unit-length columns in dgeev's real storage: a pair's real and imaginary parts side
// by side; wi holds the eigenvalues' imaginary parts of these columns.
void normalise(MatrixXd& V, const double* wi) {
    for (Index c = 0; c < V.cols(); ++c) {
        if (wi[c] > 0.0 && c + 1 < V.cols()) {
            normalise_pair(V.col(c), V.col(c + 1));
            ++c;
        } else {
            V.col(c) *= 1.0 / V.col(c).norm();
        }
    }
}

// Vectors first..first + V.cols() - 1: X from dtrevc for the selected eigenvalues of T
// (a pair selected together), then QZ X and the balancing undone by dgebak.
MatrixXd vector_block(const lapack::Routines& f, const DenseSchur& s, Index first, Index end) {
    int n = dim(s.T.rows()), ld = std::max(1, n), mm = dim(end - first), m = 0, one = 1, info = 0;
    std::vector<int> select(static_cast<size_t>(n), 0);
    std::fill(select.begin() + first, select.begin() + end, 1);
    std::vector<double> work(3 * static_cast<size_t>(n));
    MatrixXd X(n, mm);
    char right = 'R', some = 'S', plain = 'N', both = 'B';
    double vl = 0.0;
    f.dtrevc(&right, &some, select.data(), &n, const_cast<double*>(s.T.data()), &ld, &vl, &one, X.data(), &ld, &mm,
             &m, work.data(), &info);
    if (info != 0) throw std::invalid_argument(dense_solver_failed);
    MatrixXd V(n, mm);
    int inner = dim(end);
    double alpha = 1.0, beta = 0.0;
    f.dgemm(&plain, &plain, &n, &mm, &inner, &alpha, const_cast<double*>(s.QZ.data()), &ld, X.data(), &ld, &beta,
            V.data(), &ld);
    f.dgebak(&both, &right, &n, const_cast<int*>(&s.ilo), const_cast<int*>(&s.ihi),
             const_cast<double*>(s.scale.data()), &mm, V.data(), &ld, &info);
    normalise(V, s.wi.data() + first);
    return V;
}

}  // namespace

DenseSchur dense_schur(const lapack::Routines& f, MatrixXd M, bool vectors, int lwork) {
    DenseSchur s;
    const int n = dim(M.rows());
    balance(f, M, s);
    VectorXd tau = reduce_to_hessenberg(f, M, s.ilo, s.ihi);
    if (vectors) s.QZ = hessenberg_q(f, M, s.ilo, s.ihi, tau);
    // dgeev hands dhseqr its workspace less the n entries of the balancing.
    schur_iterate(f, M, vectors ? &s.QZ : nullptr, s, lwork - n);
    s.T = std::move(M);
    return s;
}

Eigen::MatrixXcd schur_eigenvectors(const lapack::Routines& f, const DenseSchur& s) {
    const Index n = s.T.rows();
    Eigen::MatrixXcd vectors(n, n);
    for (Index first = 0; first < n;) {
        const Index end = vector_block_end(s, first);
        const MatrixXd V = vector_block(f, s, first, end);
        for (Index c = 0; c < V.cols(); ++c) {
            const Index k = first + c;
            if (s.wi[k] > 0.0 && c + 1 < V.cols()) {
                vectors.col(k).real() = V.col(c);
                vectors.col(k).imag() = V.col(c + 1);
                vectors.col(k + 1) = vectors.col(k).conjugate();
                ++c;
            } else {
                vectors.col(k).real() = V.col(c);
                vectors.col(k).imag().setZero();
            }
        }
        check_interrupt();
        first = end;
    }
    return vectors;
}

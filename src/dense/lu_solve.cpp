// A right-looking blocked LU with partial pivoting, so that a Ctrl-C is seen between
// blocks: a single dgetrf over a matrix of 10^4 rows is hundreds of checks' worth of
// work without a chance to stop. Cut into panels and trailing updates of a bounded number
// of operations, it keeps dgetrf's speed on one BLAS thread (benchmarks/dense_kernels.sh).
#include "dense/lu_solve.hpp"

#include "dense/kernels.hpp"
#include "dense/lapack.hpp"
#include "runtime/callbacks.hpp"

#include <algorithm>
#include <utility>
#include <vector>

using Eigen::Index;
using Eigen::MatrixXd;

namespace {

// Up to this many checks' worth of work (N of about 2000), one dgetrf call factorises
// the whole matrix: there its narrow panels, on two BLAS threads, cost more than the
// waiting they save (measured: benchmarks/dense_kernels.sh lu).
constexpr double whole_factor_checks = 6.0;

// The swaps of rows k1..k2 (1-based) applied to `columns` columns from a, one column at a
// time. A plain loop: OpenBLAS's dlaswp hands even a few rows to its threads, whose wake-up
// costs more than the swaps on small matrices and far more on a loaded machine.
void swap_rows(Index columns, double* a, Index lda, Index k1, Index k2, const int* ipiv) {
    for (Index c = 0; c < columns; ++c) {
        double* column = a + c * lda;
        for (Index k = k1 - 1; k < k2; ++k) std::swap(column[k], column[ipiv[k] - 1]);
    }
}

// The three kernels of the blocked algorithm on column-major blocks given by their first
// entry and leading dimension. Pivots follow LAPACK: ipiv[k] is the 1-based row that
// row k + 1 was swapped with.
struct LapackKernels {
    const lapack::Routines& f;
    Index panel_width = 128;

    // LU of the m x w panel at a; its pivots go to ipiv[0, w), relative to its first row.
    void factor_panel(Index m, Index w, double* a, Index lda, int* ipiv) const {
        int rows = dim(m), cols = dim(w), ld = dim(lda), info = 0;
        // A zero pivot (info > 0) leaves the factors complete; the solve then divides by it.
        f.dgetrf(&rows, &cols, a, &ld, ipiv, &info);
    }
    // B = T^-1 B for the m x m triangle T at a: unit lower, or upper.
    void solve_triangle(bool lower, Index m, Index n, const double* a, Index lda, double* b, Index ldb) const {
        char left = 'L', uplo = lower ? 'L' : 'U', plain = 'N', diag = lower ? 'U' : 'N';
        int rows = dim(m), cols = dim(n), ld_a = dim(lda), ld_b = dim(ldb);
        double one = 1.0;
        f.dtrsm(&left, &uplo, &plain, &diag, &rows, &cols, &one, const_cast<double*>(a), &ld_a, b, &ld_b);
    }
    // C = C - A B with A m x k and B k x n.
    void subtract_product(Index m, Index n, Index k, const double* a, Index lda, const double* b, Index ldb,
                          double* c, Index ldc) const {
        char plain = 'N';
        int rows = dim(m), cols = dim(n), inner = dim(k), ld_a = dim(lda), ld_b = dim(ldb), ld_c = dim(ldc);
        double minus_one = -1.0, one = 1.0;
        f.dgemm(&plain, &plain, &rows, &cols, &inner, &minus_one, const_cast<double*>(a), &ld_a,
                const_cast<double*>(b), &ld_b, &one, c, &ld_c);
    }
};

// The same kernels on Eigen, for when no LAPACK can be loaded. The panel is factorised
// column by column, so it is kept narrow.
struct EigenKernels {
    Index panel_width = 64;

    using Block = Eigen::Map<MatrixXd, 0, Eigen::OuterStride<>>;
    using ConstBlock = Eigen::Map<const MatrixXd, 0, Eigen::OuterStride<>>;

    void factor_panel(Index m, Index w, double* a, Index lda, int* ipiv) const {
        Block P(a, m, w, Eigen::OuterStride<>(lda));
        for (Index k = 0; k < w; ++k) {
            Index p = 0;
            P.col(k).tail(m - k).cwiseAbs().maxCoeff(&p);
            p += k;
            ipiv[k] = dim(p + 1);
            if (P(p, k) != 0.0) {
                if (p != k) P.row(k).swap(P.row(p));
                P.col(k).tail(m - k - 1) /= P(k, k);
            }
            P.bottomRightCorner(m - k - 1, w - k - 1).noalias() -=
                P.col(k).tail(m - k - 1) * P.row(k).tail(w - k - 1);
        }
    }
    void solve_triangle(bool lower, Index m, Index n, const double* a, Index lda, double* b, Index ldb) const {
        const ConstBlock T(a, m, m, Eigen::OuterStride<>(lda));
        Block B(b, m, n, Eigen::OuterStride<>(ldb));
        if (lower)
            T.triangularView<Eigen::UnitLower>().solveInPlace(B);
        else
            T.triangularView<Eigen::Upper>().solveInPlace(B);
    }
    void subtract_product(Index m, Index n, Index k, const double* a, Index lda, const double* b, Index ldb,
                          double* c, Index ldc) const {
        Block C(c, m, n, Eigen::OuterStride<>(ldc));
        const ConstBlock A(a, m, k, Eigen::OuterStride<>(lda)), B(b, k, n, Eigen::OuterStride<>(ldb));
        C.noalias() -= A * B;
    }
};

// A = P L U in place, ipiv as dgetrf leaves it.
template <class Kernels>
void factor(const Kernels& kernels, double work, MatrixXd& A, std::vector<int>& ipiv) {
    const Index n = A.rows(), lda = std::max<Index>(1, n);
    const auto at = [&](Index i, Index j) { return A.data() + i + j * lda; };
    for (Index j = 0; j < n; j += kernels.panel_width) {
        const Index w = std::min(kernels.panel_width, n - j);
        kernels.factor_panel(n - j, w, at(j, j), lda, ipiv.data() + j);
        for (Index k = j; k < j + w; ++k) ipiv[static_cast<size_t>(k)] += dim(j);
        if (j > 0) swap_rows(j, at(0, 0), lda, j + 1, j + w, ipiv.data());
        check_interrupt();
        // The trailing columns, a bounded share of the update at a time.
        const Index step = chunk_columns(work, n - j, w);
        for (Index c = j + w; c < n; c += step) {
            const Index columns = std::min(step, n - c);
            swap_rows(columns, at(0, c), lda, j + 1, j + w, ipiv.data());
            kernels.solve_triangle(true, w, columns, at(j, j), lda, at(j, c), lda);
            kernels.subtract_product(n - j - w, columns, w, at(j + w, j), lda, at(j, c), lda, at(j + w, c), lda);
            check_interrupt();
        }
    }
}

// B = U^-1 L^-1 P^T B, a chunk of B's columns at a time: two triangular solves each,
// long calls on a few columns rather than many short ones, as dgetrs makes them.
template <class Kernels>
void solve(const Kernels& kernels, double work, const MatrixXd& LU, std::vector<int>& ipiv, MatrixXd& B) {
    const Index n = LU.rows(), lda = std::max<Index>(1, n), ldb = std::max<Index>(1, B.rows());
    const Index step = std::max<Index>(8, chunk_columns(work, n, n));
    for (Index c = 0; c < B.cols(); c += step) {
        const Index columns = std::min(step, B.cols() - c);
        double* b = B.data() + c * ldb;
        swap_rows(columns, b, ldb, 1, n, ipiv.data());
        kernels.solve_triangle(true, n, columns, LU.data(), lda, b, ldb);
        check_interrupt();
        kernels.solve_triangle(false, n, columns, LU.data(), lda, b, ldb);
        check_interrupt();
    }
}

template <class Kernels>
void factor_and_solve(const Kernels& kernels, double work, MatrixXd& A, MatrixXd& B) {
    std::vector<int> ipiv(static_cast<size_t>(A.rows()));
    factor(kernels, work, A, ipiv);
    solve(kernels, work, A, ipiv, B);
}

}  // namespace

void lu_solve_in_place(MatrixXd& A, MatrixXd& B, double work_per_check) {
    if (A.rows() == 0) return;
    if (const auto* f = lapack::routines()) {
        LapackKernels kernels{*f};
        const double n = static_cast<double>(A.rows());
        if (2.0 / 3.0 * n * n * n <= whole_factor_checks * work_per_check) kernels.panel_width = A.rows();
        factor_and_solve(kernels, work_per_check, A, B);
    }
    else
        factor_and_solve(EigenKernels{}, work_per_check, A, B);
}

void lu_solve_in_place(MatrixXd& A, MatrixXd& B) { lu_solve_in_place(A, B, dense_work_per_check); }

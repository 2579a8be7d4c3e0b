#include "dense/eigen_decomposition.hpp"

#include "runtime/callbacks.hpp"
#include "dense/balance.hpp"
#include "dense/fortran.hpp"
#include "dense/hessenberg.hpp"
#include "dense/multishift_qr.hpp"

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

// The Euclidean length summed from the first entry to the last, whatever the SIMD width
// or the BLAS: where components tie in modulus, as on a cycle, the last bit decides
// which is taken for the largest and so the vector's phase. Scaled by a power of two,
// which is exact, so that the squares of very large or very small entries neither
// overflow nor vanish.
double norm_in_order(const Eigen::Ref<const VectorXd>& x) {
    double largest = 0.0;
    for (Index i = 0; i < x.size(); ++i) largest = std::max(largest, std::abs(x[i]));
    if (largest == 0.0 || !std::isfinite(largest)) return largest;
    const int exponent = std::ilogb(largest);
    double sum = 0.0;
    for (Index i = 0; i < x.size(); ++i) {
        const double scaled = std::ldexp(x[i], -exponent);
        sum += scaled * scaled;
    }
    return std::ldexp(std::sqrt(sum), exponent);
}

// The first component of largest modulus, as dgeev's idamax finds it.
Index largest_component(const Eigen::Ref<const VectorXd>& re, const Eigen::Ref<const VectorXd>& im) {
    Index k = 0;
    double largest = -1.0;
    for (Index i = 0; i < re.size(); ++i) {
        const double modulus = re[i] * re[i] + im[i] * im[i];
        if (modulus > largest) {
            largest = modulus;
            k = i;
        }
    }
    return k;
}

// The real and imaginary parts of a pair's vector, scaled jointly to unit length, then
// rotated so that its component of largest modulus is real (dgeev's dlartg and drot).
void normalise_pair(Eigen::Ref<VectorXd> re, Eigen::Ref<VectorXd> im) {
    const double scale = 1.0 / std::hypot(norm_in_order(re), norm_in_order(im));
    re *= scale;
    im *= scale;
    const Index k = largest_component(re, im);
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
            V.col(c) *= 1.0 / norm_in_order(V.col(c));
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

const char* const dense_solver_failed =
    "the eigen-decomposition failed: the matrix holds NaN or infinity, or the solver did not converge";

namespace {

Eigen::EigenSolver<MatrixXd> eigen_solved(const MatrixXd& M, bool vectors) {
    Eigen::EigenSolver<MatrixXd> es(M, vectors);
    if (es.info() != Eigen::Success) throw std::invalid_argument(dense_solver_failed);
    return es;
}

Eigen::VectorXcd complex_values(const VectorXd& wr, const VectorXd& wi) {
    Eigen::VectorXcd values(wr.size());
    for (Eigen::Index k = 0; k < wr.size(); ++k) values[k] = {wr[k], wi[k]};
    return values;
}

// The workspace dgeev asks for when it computes right eigenvectors. Both paths hand
// their steps the same shares of it, as dgeev does: the QR iteration's deflation window
// depends on its workspace, and with it the order of the eigenvalues.
int dgeev_workspace(const lapack::Routines& f, MatrixXd& M) {
    char no = 'N', yes = 'V';
    int n = dim(M.rows()), lda = leading(M.rows()), one = 1, query = -1, info = 0;
    double wr = 0.0, wi = 0.0, v = 0.0, size = 0.0;
    f.dgeev(&no, &yes, &n, M.data(), &lda, &wr, &wi, &v, &one, &v, &n, &size, &query, &info);
    return std::max(4 * n, static_cast<int>(size));
}

// dgeev's steps up to the real Schur form, computing all of T in both paths: asking
// for the eigenvalues alone deflates in another order. dgeev scales the matrix first
// only when its largest entry lies outside [1e-146, 1e146], as no finite S or G does.
Eigen::VectorXcd lapack_eigenvalues(const lapack::Routines& f, MatrixXd& M) {
    const int lwork = dgeev_workspace(f, M);
    const DenseSchur schur = dense_schur(f, std::move(M), false, lwork);
    return complex_values(schur.wr, schur.wi);
}

Eigen::MatrixXcd lapack_eigenvectors(const lapack::Routines& f, MatrixXd& M) {
    const int lwork = dgeev_workspace(f, M);
    const DenseSchur schur = dense_schur(f, std::move(M), true, lwork);
    return schur_eigenvectors(f, schur);
}

}  // namespace

Eigen::VectorXcd dense_eigenvalues(MatrixXd M) {
    if (M.size() == 0) return {};
    if (!M.allFinite()) throw std::invalid_argument(dense_solver_failed);
    check_interrupt();
    if (const auto* f = lapack::routines()) return lapack_eigenvalues(*f, M);
    return eigen_solved(M, false).eigenvalues();
}

Eigen::MatrixXcd dense_eigenvectors(MatrixXd M) {
    if (M.size() == 0) return {};
    if (!M.allFinite()) throw std::invalid_argument(dense_solver_failed);
    check_interrupt();
    if (const auto* f = lapack::routines()) return lapack_eigenvectors(*f, M);
    return eigen_solved(M, true).eigenvectors();
}

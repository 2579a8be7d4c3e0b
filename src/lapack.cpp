#include "lapack.hpp"

#include "callbacks.hpp"
#include "dense_schur.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace lapack {

namespace {

Loader loader = nullptr;
bool asked = false;
Routines table;

}  // namespace

void set_loader(Loader new_loader) {
    loader = new_loader;
    asked = false;
    table = Routines{};
}

const Routines* routines() {
    if (!asked && loader != nullptr) {
        Routines found;
        const bool ok = loader(found);
        asked = true;
        if (ok) table = found;
    }
    return table.dgeev != nullptr ? &table : nullptr;
}

}  // namespace lapack

const char* const dense_solver_failed =
    "the eigen-decomposition failed: the matrix holds NaN or infinity, or the solver did not converge";

namespace {

int leading(Eigen::Index rows) { return std::max(1, dim(rows)); }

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

Eigen::Index chunk_columns(double work, Eigen::Index rows, Eigen::Index inner) {
    const double per_column =
        2.0 * static_cast<double>(std::max<Eigen::Index>(rows, 1) * std::max<Eigen::Index>(inner, 1));
    return std::max<Eigen::Index>(1, static_cast<Eigen::Index>(work / per_column));
}

// A block of B's columns at a time, with a check between blocks: with many chosen nodes
// the product alone runs for seconds.
void add_product(const MatrixXd& A, const MatrixXd& B, MatrixXd& C) {
    const Eigen::Index step = chunk_columns(dense_work_per_check, A.rows(), A.cols());
    const auto* f = lapack::routines();
    for (Eigen::Index first = 0; first < B.cols(); first += step) {
        const Eigen::Index count = std::min(step, B.cols() - first);
        if (f == nullptr || A.cols() == 0) {
            C.middleCols(first, count).noalias() += A * B.middleCols(first, count);
        } else {
            char plain = 'N';
            int m = dim(A.rows()), n = dim(count), k = dim(A.cols());
            int lda = leading(A.rows()), ldb = leading(B.rows()), ldc = leading(C.rows());
            double one = 1.0;
            // BLAS takes its read-only operands through non-const pointers.
            f->dgemm(&plain, &plain, &m, &n, &k, &one, const_cast<double*>(A.data()), &lda,
                     const_cast<double*>(B.data() + first * B.rows()), &ldb, &one, C.data() + first * C.rows(), &ldc);
        }
        check_interrupt();
    }
}

void multiply_vector(bool transposed, double alpha, const Eigen::Ref<const MatrixXd>& A,
                     const Eigen::Ref<const VectorXd>& x, double beta, Eigen::Ref<VectorXd> y) {
    const auto* f = lapack::routines();
    if (f == nullptr || A.size() == 0) {
        y *= beta;
        if (transposed)
            y.noalias() += alpha * A.transpose() * x;
        else
            y.noalias() += alpha * A * x;
        return;
    }
    char op = transposed ? 'T' : 'N';
    int m = dim(A.rows()), n = dim(A.cols()), lda = leading(A.outerStride()), one = 1;
    f->dgemv(&op, &m, &n, &alpha, const_cast<double*>(A.data()), &lda, const_cast<double*>(x.data()), &one, &beta,
             y.data(), &one);
}

void multiply(const Eigen::Ref<const MatrixXd>& A, const Eigen::Ref<const MatrixXd>& B, Eigen::Ref<MatrixXd> C) {
    const auto* f = lapack::routines();
    if (f == nullptr || A.cols() == 0) {
        C.noalias() = A * B;
        return;
    }
    char plain = 'N';
    int m = dim(A.rows()), n = dim(B.cols()), k = dim(A.cols());
    int lda = leading(A.outerStride()), ldb = leading(B.outerStride()), ldc = leading(C.outerStride());
    double one = 1.0, zero = 0.0;
    f->dgemm(&plain, &plain, &m, &n, &k, &one, const_cast<double*>(A.data()), &lda, const_cast<double*>(B.data()),
             &ldb, &zero, C.data(), &ldc);
}

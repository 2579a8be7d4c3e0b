/*
 * Sends dense products to the BLAS when lapack::routines() returns a table, and to Eigen
 * otherwise. Only add_product cuts its work into column chunks and checks for interruption between
 * them; the other two run as one call, so a caller with a large product must split it itself. The
 * destination must not overlap an operand on either path.
 */
#include "dense/kernels.hpp"

#include "dense/lapack.hpp"
#include "runtime/callbacks.hpp"

#include <algorithm>

using Eigen::MatrixXd;
using Eigen::VectorXd;

Eigen::Index chunk_columns(double work, Eigen::Index rows, Eigen::Index inner) {
    // Each entry of the result costs inner multiplications and additions. With work 1e9 and both
    // sizes 10^4, a column costs 2e8, giving 5 columns.
    const double per_column =
        2.0 * static_cast<double>(std::max<Eigen::Index>(rows, 1) * std::max<Eigen::Index>(inner, 1));
    // At least one column, even over budget, or a loop stepping by this would never advance.
    return std::max<Eigen::Index>(1, static_cast<Eigen::Index>(work / per_column));
}

// A block of B's columns at a time, with a check between blocks: with many chosen nodes
// the product alone is many checks' worth of work.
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
            // Serves as both alpha and beta, so dgemm adds to C.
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
    // The stride, not the row count, separates columns when A is a block: 3 rows of a 10-row
    // matrix need 10.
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
    // With beta zero, dgemm overwrites C without reading its old contents.
    double one = 1.0, zero = 0.0;
    f->dgemm(&plain, &plain, &m, &n, &k, &one, const_cast<double*>(A.data()), &lda, const_cast<double*>(B.data()),
             &ldb, &zero, C.data(), &ldc);
}

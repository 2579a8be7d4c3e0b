#pragma once

#include <Eigen/Dense>

// Dense products on the BLAS of the LAPACK table when there is one, on Eigen otherwise.

// Floating-point operations between two interruption checks in the dense kernels: a short
// wait for a Ctrl-C on an optimised BLAS, about check_interrupt's bound on Eigen's own,
// slower kernels (benchmarks/interrupt_gaps.sh measures the gaps).
constexpr double dense_work_per_check = 1e9;

// Columns of a product of `rows` x `inner` by `inner` x columns that stay within `work`.
Eigen::Index chunk_columns(double work, Eigen::Index rows, Eigen::Index inner);

// C = C + A B, interruptible between blocks of columns.
void add_product(const Eigen::MatrixXd& A, const Eigen::MatrixXd& B, Eigen::MatrixXd& C);

// y = alpha A x + beta y, or with A^T when transposed.
void multiply_vector(bool transposed, double alpha, const Eigen::Ref<const Eigen::MatrixXd>& A,
                     const Eigen::Ref<const Eigen::VectorXd>& x, double beta, Eigen::Ref<Eigen::VectorXd> y);

// C = A B.
void multiply(const Eigen::Ref<const Eigen::MatrixXd>& A, const Eigen::Ref<const Eigen::MatrixXd>& B,
              Eigen::Ref<Eigen::MatrixXd> C);

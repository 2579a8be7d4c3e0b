#pragma once

#include <Eigen/Dense>

#include <complex>

// Real Schur forms of the small projected matrices of the Krylov methods, and their
// reordering.

// M = Z T Z^T with T (returned in M) quasi-triangular: a conjugate pair of eigenvalues
// is a 2 x 2 block on the diagonal, marked by its non-zero entry below the diagonal.
// Throws std::invalid_argument when the solver does not converge.
void real_schur(Eigen::MatrixXd& M, Eigen::MatrixXd& Z);

// 1 or 2: the order of the diagonal block of T that starts at row j.
Eigen::Index schur_block_size(const Eigen::MatrixXd& T, Eigen::Index j);

// The eigenvalue of the block at row j; for a pair, the one with positive imaginary part.
std::complex<double> schur_block_value(const Eigen::MatrixXd& T, Eigen::Index j);

// Moves the diagonal block of T that starts at row `from` up to row `to` (to <= from,
// both block starts), updating Z; the blocks in between move down one place each.
// Returns false when two blocks are too close to exchange stably: T and Z then hold
// the exchanges made so far.
bool move_schur_block(Eigen::MatrixXd& T, Eigen::MatrixXd& Z, Eigen::Index from, Eigen::Index to);

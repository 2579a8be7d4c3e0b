#pragma once

#include "dense/lapack.hpp"

#include <Eigen/Dense>

// dgeev's road to the real Schur form and the eigenvectors, step by step on LAPACK's
// building blocks, so that a Ctrl-C is seen between blocks: dgeev, dgehrd and dhseqr
// are each one call of O(N^3) operations, deaf to a Ctrl-C until it returns.

// The matrix balanced by dgebal (its permutation and scaling in scale, ilo and ihi) is
// QZ T QZ^T, with the eigenvalues wr + i wi in the order of T's diagonal blocks.
struct DenseSchur {
    Eigen::MatrixXd T;
    Eigen::MatrixXd QZ;  // empty unless the vectors were asked for
    Eigen::VectorXd scale;
    int ilo = 1;
    int ihi = 0;
    Eigen::VectorXd wr;
    Eigen::VectorXd wi;
};

// The Schur form of a finite square M, with the same arithmetic as dgeev given `lwork`
// (dgeev's optimal workspace); with `vectors`, also QZ. Throws std::invalid_argument
// (dense_solver_failed) when the QR iteration does not converge.
DenseSchur dense_schur(const lapack::Routines& f, Eigen::MatrixXd M, bool vectors, int lwork);

// The unit-length right eigenvectors of the matrix, column k for eigenvalue k, a pair
// normalised as dgeev does: its largest component real.
Eigen::MatrixXcd schur_eigenvectors(const lapack::Routines& f, const DenseSchur& schur);

// The message of a failed dense eigen-decomposition.
extern const char* const dense_solver_failed;

// The eigenvalues of M in the order of the diagonal blocks of its real Schur form, a
// conjugate pair side by side with the positive imaginary part first. The reduction is
// the one dense_eigenvectors runs, so value k belongs to column k there. Both throw
// std::invalid_argument when M is not finite or the solver does not converge.
Eigen::VectorXcd dense_eigenvalues(Eigen::MatrixXd M);

// Unit-length eigenvectors of M, column k for value k of dense_eigenvalues; the two
// columns of a conjugate pair are conjugates.
Eigen::MatrixXcd dense_eigenvectors(Eigen::MatrixXd M);

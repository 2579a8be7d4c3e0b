#pragma once

#include "lapack.hpp"

#include <Eigen/Dense>

// dgeev's road to the real Schur form and the eigenvectors, step by step on LAPACK's
// building blocks, so that a Ctrl-C is seen between blocks: dgeev, dgehrd and dhseqr
// are each deaf for tens of seconds at a few thousand rows.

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

#pragma once

#include "callbacks.hpp"
#include "dense_schur.hpp"

#include <Eigen/Dense>

#include <algorithm>

// The steps of dense_schur, one file each: balancing, Hessenberg reduction, QR iteration.

// A column-major matrix with LAPACK's 1-based indices, to keep the ported loops legible.
struct Fortran {
    double* a;
    int ld;
    double* at(int i, int j) const { return a + (i - 1) + static_cast<Eigen::Index>(j - 1) * ld; }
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

// dgebal's job "B" on A, recording the permutation and scaling in s.scale, s.ilo, s.ihi.
void balance(const lapack::Routines& f, Eigen::MatrixXd& A, DenseSchur& s);

// dgehrd on rows and columns ilo..ihi (1-based): H above the subdiagonal's first row, the
// reflectors below it; returns their factors.
Eigen::VectorXd reduce_to_hessenberg(const lapack::Routines& f, Eigen::MatrixXd& A, int ilo, int ihi);

// Q of that reduction, as dorghr forms it.
Eigen::MatrixXd hessenberg_q(const lapack::Routines& f, const Eigen::MatrixXd& H, int ilo, int ihi,
                             Eigen::VectorXd& tau);

// dhseqr's job "S": T in H, the eigenvalues in s.wr, s.wi, and Z updated when given.
void schur_iterate(const lapack::Routines& f, Eigen::MatrixXd& H, Eigen::MatrixXd* Z, DenseSchur& s, int lwork);

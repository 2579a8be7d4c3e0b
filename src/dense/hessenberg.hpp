#pragma once

#include "dense/eigen_decomposition.hpp"

#include <Eigen/Dense>

// dgehrd on rows and columns ilo..ihi (1-based): H above the subdiagonal's first row, the
// reflectors below it; returns their factors.
Eigen::VectorXd reduce_to_hessenberg(const lapack::Routines& f, Eigen::MatrixXd& A, int ilo, int ihi);

// Q of that reduction, as dorghr forms it.
Eigen::MatrixXd hessenberg_q(const lapack::Routines& f, const Eigen::MatrixXd& H, int ilo, int ihi,
                             Eigen::VectorXd& tau);

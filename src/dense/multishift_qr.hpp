#pragma once

#include "dense/eigen_decomposition.hpp"

#include <Eigen/Dense>

// dhseqr's job "S": T in H, the eigenvalues in s.wr, s.wi, and Z updated when given.
void schur_iterate(const lapack::Routines& f, Eigen::MatrixXd& H, Eigen::MatrixXd* Z, DenseSchur& s, int lwork);

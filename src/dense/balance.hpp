#pragma once

#include "dense/eigen_decomposition.hpp"

#include <Eigen/Dense>

// dgebal's job "B" on A, recording the permutation and scaling in s.scale, s.ilo, s.ihi.
void balance(const lapack::Routines& f, Eigen::MatrixXd& A, DenseSchur& s);

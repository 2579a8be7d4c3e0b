#pragma once

#include <Eigen/Dense>

// B = A^-1 B by LU decomposition with partial pivoting; A is overwritten by its factors.
// A singular A gives infinite or NaN entries, as the plain arithmetic does. Blocked, and
// interruptible between blocks.
void lu_solve_in_place(Eigen::MatrixXd& A, Eigen::MatrixXd& B);

// The same with the work between two interruption checks given, in floating-point
// operations; the blocks follow from it. Tests make it small to cut a small matrix finely.
void lu_solve_in_place(Eigen::MatrixXd& A, Eigen::MatrixXd& B, double work_per_check);

#pragma once

#include "runtime/callbacks.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <vector>

// Passes over dense matrices of N^2 entries, a block at a time with an interruption
// check after each: at 10^4 nodes a plain pass is 10^8 entries, too long to go unchecked.

// Entries visited between two checks: 8 MiB of doubles, a short wait for a Ctrl-C.
constexpr Eigen::Index entries_per_check = Eigen::Index(1) << 20;

// Calls visit(first, count) for consecutive blocks of the columns 0 ... cols - 1 of a
// matrix with `rows` rows, each about entries_per_check entries, checking after each.
template <class Visit>
void for_column_blocks(Eigen::Index rows, Eigen::Index cols, Visit visit) {
    const Eigen::Index step = std::max<Eigen::Index>(1, entries_per_check / std::max<Eigen::Index>(rows, 1));
    for (Eigen::Index first = 0; first < cols; first += step) {
        visit(first, std::min(step, cols - first));
        check_interrupt();
    }
}

// A copy of M.
Eigen::MatrixXd copied(const Eigen::MatrixXd& M);

// M(rows, cols).
Eigen::MatrixXd submatrix(const Eigen::MatrixXd& M, const std::vector<int>& rows, const std::vector<int>& cols);

// M = M^T for a square M, exactly as Eigen's transposeInPlace.
void transpose_in_place(Eigen::MatrixXd& M);

// M = I - M for a square M: each entry negated, then 1 added on the diagonal.
void subtract_from_identity(Eigen::MatrixXd& M);

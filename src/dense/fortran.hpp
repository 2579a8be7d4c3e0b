#pragma once

#include "dense/kernels.hpp"
#include "runtime/callbacks.hpp"

#include <Eigen/Dense>

#include <algorithm>

// What the ported LAPACK steps share: balancing, Hessenberg reduction, QR iteration.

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

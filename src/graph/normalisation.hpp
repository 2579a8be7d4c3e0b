#pragma once

#include "graph/types.hpp"

#include <Eigen/Dense>

// Sums in storage order, the order a sparse product with a ones vector uses.
Eigen::VectorXd column_sums(const SpMat& M);
Eigen::VectorXd row_sums(const SpMat& M);

// What makes each column of M sum to 1: its plain sum in storage order. Where that sum
// overflows although every value is finite, the column is divided by its largest
// magnitude first (scale) and then by the sum of the scaled values, so two links of
// weight 1e308 become two halves, not two zeros. Every other column has scale 1 and is
// divided by its plain sum alone.
struct Normalisers {
    Eigen::VectorXd sum;
    Eigen::VectorXd scale;
    double operator()(double v, Eigen::Index j) const { return scale[j] == 1.0 ? v / sum[j] : v / scale[j] / sum[j]; }
};
Normalisers column_normalisers(const SpMat& M);

// Divides each column of canonical M by its normaliser and drops the columns whose sum
// is exactly 0.0.
SpMat column_normalised(const SpMat& M, const Normalisers& totals);

// The transpose of canonical M with each of its columns (each row of M) normalised as
// above, its entries added in increasing column order of M, and the columns whose sum
// is exactly 0.0 dropped.
SpMat normalised_transpose(const SpMat& M);

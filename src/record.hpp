#pragma once

#include "callbacks.hpp"
#include "common.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

// Sums in storage order, the order a sparse product with a ones vector uses.
Eigen::VectorXd column_sums(const SpMat& M);
Eigen::VectorXd row_sums(const SpMat& M);

// What makes each column of M (each row, for the `row_` form) sum to 1: its plain sum
// in storage order. Where that sum overflows although every value is finite, the
// column is divided by its largest magnitude first (scale) and then by the sum of
// the scaled values, so two links of weight 1e308 become two halves, not two zeros.
// Every other column has scale 1 and is divided by its plain sum alone.
struct Normalisers {
    Eigen::VectorXd sum;
    Eigen::VectorXd scale;
    double operator()(double v, Eigen::Index j) const { return scale[j] == 1.0 ? v / sum[j] : v / scale[j] / sum[j]; }
};
Normalisers column_normalisers(const SpMat& M);
Normalisers row_normalisers(const SpMat& M);

// The dense copy of a sparse matrix, checked against the memory it needs first.
Eigen::MatrixXd dense_copy(const SpMat& M, const char* operation);

// Sorts the rows of each column of a compressed matrix and adds up the entries stored
// at the same position, in storage order, as a fill from triplets would.
void sum_repeated_positions(SpMat& M);

// One column's part of that: sorts [first, last) by row, keeping repeats in their order,
// and writes the entries to inner and values from position `written` on, repeats added up.
// Returns the end of what was written.
using ColumnEntry = std::pair<NodeIndex, double>;  // (row, value)
NodeIndex write_summed_column(ColumnEntry* first, ColumnEntry* last, NodeIndex* inner, double* values,
                              NodeIndex written);

void require_square(Eigen::Index rows, Eigen::Index cols);

// A dense array keeps the entries whose magnitude exceeds 1e-12 (so never NaN).
inline bool stored_from_dense(double v) { return std::abs(v) > 1e-12; }

// Calls visit(i, j) for every position of a rows x cols array, row by row, checking
// for interruption every few thousand positions, however long the rows.
template <class Visit>
void for_each_position(Eigen::Index rows, Eigen::Index cols, Visit visit) {
    constexpr Eigen::Index chunk = 4096;
    InterruptPacer pacer;
    for (Eigen::Index i = 0; i < rows; ++i)
        for (Eigen::Index first = 0; first < cols; first += chunk) {
            const Eigen::Index last = std::min(cols, first + chunk);
            for (Eigen::Index j = first; j < last; ++j) visit(i, j);
            pacer.tick(last - first);
        }
}

// The compressed columns of a dense rows x cols array read through at(i, j), built
// directly: rows are visited in increasing order, so each column comes out sorted,
// as a fill from row-major triplets would give.
template <class At>
SpMat sparse_from_dense(Eigen::Index rows, Eigen::Index cols, At at) {
    require_at_most_max("number of rows", rows);
    require_at_most_max("number of columns", cols);
    SpMat result(static_cast<NodeIndex>(rows), static_cast<NodeIndex>(cols));
    NodeIndex* outer = result.outerIndexPtr();
    for_each_position(rows, cols, [&](Eigen::Index i, Eigen::Index j) {
        if (stored_from_dense(at(i, j))) ++outer[j + 1];
    });
    long long total = 0;
    for (Eigen::Index j = 0; j <= cols; ++j) {
        total += outer[j];
        require_at_most_max("number of stored entries", total);
        outer[j] = static_cast<NodeIndex>(total);
    }
    result.resizeNonZeros(outer[cols]);
    std::vector<NodeIndex> next(outer, outer + cols);
    NodeIndex* inner = result.innerIndexPtr();
    double* values = result.valuePtr();
    for_each_position(rows, cols, [&](Eigen::Index i, Eigen::Index j) {
        const double v = at(i, j);
        if (!stored_from_dense(v)) return;
        const NodeIndex pos = next[static_cast<size_t>(j)]++;
        inner[pos] = static_cast<NodeIndex>(i);
        values[pos] = v;
    });
    return result;
}

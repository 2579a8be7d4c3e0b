#pragma once

#include "runtime/callbacks.hpp"
#include "graph/types.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <vector>

// The dense copy of a sparse matrix, checked against the memory it needs first.
Eigen::MatrixXd dense_copy(const SpMat& M, const char* operation);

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

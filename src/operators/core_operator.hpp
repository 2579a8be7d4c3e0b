#pragma once

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <vector>

#include "graph/types.hpp"
#include "operators/operator.hpp"

// The block of S on the core space: rows and columns of the core nodes only, the dangling
// nodes' columns (1/N in every row) included. Its own compressed copy of those links, by
// rows, so that bands of rows run on the worker threads; each entry of y sums its row in
// the order of the columns, as a scatter column by column would, whatever the threads.
class CoreOperator {
public:
    CoreOperator(const SpMat& S, const std::vector<bool>& is_dangling, const std::vector<NodeIndex>& core);

    Eigen::Index size() const { return block_.rows(); }
    void apply(const Eigen::VectorXd& x, Eigen::VectorXd& y);

private:
    Eigen::SparseMatrix<double, Eigen::RowMajor, NodeIndex> block_;
    std::vector<Eigen::Index> bands_;  // band t holds rows bands_[t] ... bands_[t + 1] - 1
    std::vector<NodeIndex> dangling_;  // places in the core of its dangling nodes
    double spread_;                    // 1/N, a dangling column's every entry
};
static_assert(is_linear_operator_v<CoreOperator>);

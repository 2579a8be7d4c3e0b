#pragma once

#include <Eigen/Dense>
#include <vector>

#include "graph/types.hpp"
#include "operators/operator.hpp"

// The block of S on the core space: rows and columns of the core nodes only, the dangling
// nodes' columns (1/N in every row) included. Its own compressed copy of those links.
class CoreOperator {
public:
    CoreOperator(const SpMat& S, const std::vector<bool>& is_dangling, const std::vector<NodeIndex>& core);

    Eigen::Index size() const { return block_.cols(); }
    void apply(const Eigen::VectorXd& x, Eigen::VectorXd& y);

private:
    SpMat block_;
    std::vector<NodeIndex> dangling_;  // places in the core of its dangling nodes
    double spread_;                    // 1/N, a dangling column's every entry
};
static_assert(is_linear_operator_v<CoreOperator>);

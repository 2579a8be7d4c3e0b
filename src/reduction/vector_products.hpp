#pragma once

#include "runtime/callbacks.hpp"
#include "reduction/split.hpp"
#include "ranking/rank_cache.hpp"

#include <Eigen/Dense>

#include <vector>

// The single-vector products of the reduction, through the ranking cache of semiS:
// vectors are in the cache's numbering, which keeps the most read entries together and
// takes the random reads a segment at a time, so they mostly stay in cache. The nodes
// of the split are kept in that numbering too.
class VectorProducts {
public:
    VectorProducts(const ReductionSplit& split, const RankCache& cache);

    const ReductionSplit& split;
    // Where the nodes of r (in the split's order), of C and the dangling nodes of X sit.
    std::vector<NodeIndex> r, C, dangling_X;

    bool in_X(NodeIndex position) const { return kind_[static_cast<size_t>(position)] == ReductionSplit::in_X; }
    Eigen::Index size() const { return split.N; }
    // y = scale T x, then the entries of r and C taken into totals and cleared.
    void apply(double scale, const Eigen::VectorXd& x, Eigen::VectorXd& y, StepTotals& totals);
    // y = scale T^T x on X, zero elsewhere.
    void apply_transposed(double scale, const Eigen::VectorXd& x, Eigen::VectorXd& y);

    void to_positions(const Eigen::VectorXd& by_node, Eigen::VectorXd& by_position) const {
        cache_.to_cache_order(by_node, by_position);
    }
    void to_nodes(const Eigen::VectorXd& by_position, Eigen::VectorXd& by_node) const {
        cache_.to_node_order(by_position, by_node);
    }

private:
    const RankCache& cache_;
    std::vector<char> kind_;
    Eigen::VectorXd work_;
    InterruptPacer pacer_;
};

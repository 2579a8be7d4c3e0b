#pragma once

#include "common.hpp"

#include <Eigen/Dense>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// A copy of the product structure of one semi-stochastic matrix S (semiS or
// semiS_T), renumbered and cut so that the random reads of x stay in cache. A step
// of the plain product makes one random read of x per stored entry; on a graph of
// 10^6 nodes x is 8 MB and those reads are most of the time.
//
// - Nodes are renumbered by decreasing number of stored entries in their column of
//   S (how often a product reads their entry of x), ties by node number. The most
//   read entries sit together, and the dangling nodes (empty columns) come last.
// - The columns are cut into segments of 65535 nodes (512 KiB of x, well inside L2).
//   Within a segment the entries are ordered by row and split into 8 parts of equal
//   length, stored interleaved: the product walks the 8 parts side by side, so that
//   the additions into one long row do not each wait for the previous one.
// - An entry is 32 bits: the column within the segment, and the step from the row
//   of the previous entry of its part. Steps beyond 0xFFFF go through entries that
//   read the segment's zero slot, one past its last column.
// - A column whose stored values are all the same (bit for bit), as every column of
//   an unweighted graph, contributes weight * x(j) through the segments; the other
//   columns are scattered with their own values, read from S itself, which must be
//   the matrix the cache was built from.
//
// Memory: 4 bytes per stored entry of S, 12 bytes per node, and a few padding
// entries per segment.
class RankCache {
public:
    // rows_of_S, when given, has the rows of S as its columns (the other semi-stochastic
    // matrix, when no column or row of A cancels); it saves sorting the entries by row.
    RankCache(const SpMat& S, const SpMat* rows_of_S);

    Eigen::Index size() const { return static_cast<Eigen::Index>(order_.size()); }
    // order()[k] is the node at position k of the cache's numbering.
    const std::vector<NodeIndex>& order() const { return order_; }
    // Positions from this one on hold the nodes whose column of S is empty.
    NodeIndex first_dangling() const { return first_dangling_; }
    // Entries of the work vector that the products below need.
    Eigen::Index work_size() const { return size() + segments(); }
    std::size_t bytes() const;

    void to_cache_order(const Eigen::VectorXd& in_node_order, Eigen::VectorXd& in_cache_order) const;
    // Writes into the storage of in_node_order, which is replaced only when its length differs.
    void to_node_order(const Eigen::VectorXd& in_cache_order, Eigen::VectorXd& in_node_order) const;

    // y = S x and y = S^T x, with x and y in the cache's numbering.
    void multiply(const SpMat& S, const double* x, double* y, double* work) const;
    void multiply_transposed(const SpMat& S, const double* x, double* y, double* work) const;

private:
    NodeIndex segments() const { return static_cast<NodeIndex>(segment_start_.size()) - 1; }

    std::vector<NodeIndex> order_;
    NodeIndex first_dangling_ = 0;
    std::vector<double> weight_;              // the value of each gathered column, 0 elsewhere
    std::vector<uint32_t> stream_;            // the segments one after the other
    std::vector<std::size_t> segment_start_;  // where each segment begins in stream_, and the end
    std::vector<NodeIndex> part_row_;         // the first row of each part of each segment
    std::vector<NodeIndex> scattered_;        // scattered columns: position, node; position, node; ...
    std::vector<NodeIndex> scattered_rows_;   // their entries' rows (positions), in the storage order of S
};

class Graph;

// The caches of one Graph, built at its first ranking of each type. Copies of the
// Graph share them: they derive from semiS and semiS_T alone, which never change.
struct RankCaches {
    std::shared_ptr<const RankCache> page;
    std::shared_ptr<const RankCache> chei;

    const RankCache& of(const Graph& g, bool page_rank);
};

// G = alpha S + V (alpha d + (1 - alpha) 1)^T, as GoogleOperator, over a RankCache:
// the vectors it takes and returns are in the cache's numbering (to_cache_order and
// to_node_order convert). alpha and V are those of one computation. Each product
// checks for an interruption.
class CachedGoogleOperator {
public:
    CachedGoogleOperator(const RankCache& cache, const SpMat& S, double alpha, const Eigen::VectorXd& V);

    Eigen::Index size() const { return cache_.size(); }
    void apply(const Eigen::VectorXd& x, Eigen::VectorXd& y) { step(x, y); }
    // y = G x, returning the L1 distance between y and x and the sum of y, both
    // formed in the same pass as y.
    std::pair<double, double> step(const Eigen::VectorXd& x, Eigen::VectorXd& y);
    void apply_transposed(const Eigen::VectorXd& x, Eigen::VectorXd& y);
    double alpha() const { return alpha_; }

    void to_cache_order(const Eigen::VectorXd& in_node_order, Eigen::VectorXd& in_cache_order) const {
        cache_.to_cache_order(in_node_order, in_cache_order);
    }
    void to_node_order(const Eigen::VectorXd& in_cache_order, Eigen::VectorXd& in_node_order) const {
        cache_.to_node_order(in_cache_order, in_node_order);
    }

private:
    const RankCache& cache_;
    const SpMat& S_;
    double alpha_;
    double uniform_ = 0.0;  // every entry of V, when they are all the same; V_ is then empty
    Eigen::VectorXd V_;     // otherwise V in the cache's numbering
    Eigen::VectorXd work_;
};

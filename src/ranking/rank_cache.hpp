#pragma once

#include "graph/types.hpp"
#include "ranking/propagation_blocks.hpp"
#include "ranking/segments.hpp"

#include <Eigen/Dense>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A copy of the product structure of one semi-stochastic matrix S (semiS or
// semiS_T), renumbered and cut so that the random reads of x stay in cache. A step
// of the plain product makes one random read of x per stored entry; on a graph of
// 10^6 nodes x is 8 MB and those reads are most of the time.
//
// - Nodes are renumbered by decreasing number of stored entries in their column of
//   S (how often a product reads their entry of x), ties by node number. The most
//   read entries sit together, and the dangling nodes (empty columns) come last.
// - The rows are cut into bands of about band_entries entries, the columns into
//   segments (segments.hpp); each band holds its entries segment by segment. A product
//   runs the bands on the pool's threads, each writing its own rows, a group of
//   segments at a time: the group's slices of x stay in the shared cache while every
//   band reads them, and a band's rows in the core's own. Where x is larger than a
//   group, the entries are propagated in blocks instead (propagation_blocks.hpp). The
//   bands, groups and blocks follow from the graph alone, so each row's sum runs in one
//   order whatever the threads.
// - A column whose stored values are all the same (bit for bit), as every column of
//   an unweighted graph, contributes weight * x(j) through the segments; the other
//   columns are scattered with their own values, kept by row for the product; the
//   transposed product reads them from S itself, which must be the matrix the cache
//   was built from.
//
// Memory: 4 bytes per stored entry of gathered columns, 12 per entry of scattered ones,
// 16 bytes per node, and a few padding entries per band and segment.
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
    // The value of each gathered column, 0 for the others.
    const std::vector<double>& weight() const { return weight_; }
    // Entries of the work vector that the products below need: the segments' slices
    // of weight * x, each followed by a zero slot, then the propagation's bins.
    Eigen::Index work_size() const {
        return size() + segments() + static_cast<Eigen::Index>(propagated_.entries());
    }
    NodeIndex segments() const { return segments::count(static_cast<NodeIndex>(size())); }
    NodeIndex bands() const { return static_cast<NodeIndex>(bands_.size()); }
    std::size_t bytes() const;

    void to_cache_order(const Eigen::VectorXd& in_node_order, Eigen::VectorXd& in_cache_order) const;
    // Writes into the storage of in_node_order, which is replaced only when its length differs.
    void to_node_order(const Eigen::VectorXd& in_cache_order, Eigen::VectorXd& in_node_order) const;

    // y = S x and y = S^T x, with x and y in the cache's numbering; S is the matrix the
    // cache was built from.
    void multiply(const double* x, double* y, double* work) const;
    void multiply_transposed(const SpMat& S, const double* x, double* y, double* work) const;
    // y += S x, when work already holds the slices of weight * x with their zero slots;
    // the rest of work is scratch.
    void accumulate(const double* x, double* work, double* y) const;

private:
    // The rows of S by position, for the bands.
    struct Rows;
    void lay_out_bands(const Rows& rows);
    void lay_out_scattered(const SpMat& S, const std::vector<NodeIndex>& position);
    // y[r] += the scattered entries of row r, over band k.
    void add_scattered(NodeIndex k, const double* x, double* y) const;

    std::vector<NodeIndex> order_;
    std::vector<NodeIndex> position_;  // the inverse of order_
    NodeIndex first_dangling_ = 0;
    std::vector<double> weight_;
    std::vector<NodeIndex> band_start_;  // each band's first row, and the end
    std::vector<segments::Stream> bands_;  // empty where the entries are propagated
    PropagationBlocks propagated_;
    std::vector<NodeIndex> scattered_;  // scattered columns: position, node; position, node; ...
    // The scattered entries row by row: where each row's begin, their columns (positions)
    // and their values.
    std::vector<NodeIndex> scattered_start_;
    std::vector<NodeIndex> scattered_column_;
    std::vector<double> scattered_value_;
};

class Graph;

// The caches of one Graph, built at its first ranking of each type. Copies of the
// Graph share them: they derive from semiS and semiS_T alone, which never change.
struct RankCaches {
    std::shared_ptr<const RankCache> page;
    std::shared_ptr<const RankCache> chei;

    const RankCache& of(const Graph& g, bool page_rank);
};

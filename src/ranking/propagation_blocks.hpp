#pragma once

#include "graph/types.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

// The gathered entries of a RankCache laid out for propagation blocking (Beamer, Asanovic
// and Patterson, IPDPS 2017), for graphs whose x does not fit in the shared cache. A
// product runs in two passes over plain streams instead of one pass of random reads:
//   1. for each segment of columns (its slice of weight * x in a core's cache), the value
//      of each entry is written to the bin of its block of rows, in a run of its own;
//   2. for each block of rows (its part of y in a core's cache), the bin is added in.
// Each pass's tasks write only their own runs or rows, and a row's entries are added in
// the bin's order, fixed by the graph: the result does not depend on the threads.
//
// Memory: 4 bytes per entry, 16 per pair of segment and block; a product needs 8 bytes
// per entry of work space for the bins.
class PropagationBlocks {
public:
    static constexpr NodeIndex block_rows = 1 << 16;

    PropagationBlocks() = default;
    // The gathered columns of S (column_of[j] >= 0), in the cache's numbering.
    PropagationBlocks(const SpMat& S, const std::vector<NodeIndex>& order, const std::vector<NodeIndex>& position,
                      const std::vector<NodeIndex>& column_of);

    std::size_t entries() const { return row_.size(); }
    std::size_t bytes() const;

    // y += S x, from the segments' slices of weight * x in work; bins holds entries() values.
    void accumulate(const double* work, double* bins, double* y) const;
    // s += S^T x into the segments' slices of work (cleared first).
    void accumulate_transposed(const double* x, double* bins, double* work) const;

private:
    std::size_t pair(NodeIndex segment, NodeIndex block) const {
        return static_cast<std::size_t>(segment) * static_cast<std::size_t>(blocks_) + static_cast<std::size_t>(block);
    }

    NodeIndex n_ = 0;
    NodeIndex segments_ = 0;
    NodeIndex blocks_ = 0;
    std::vector<uint16_t> column_;         // by segment, then block: each entry's column in its segment
    std::vector<uint16_t> row_;            // by block, then segment (the bins' order): its row in its block
    std::vector<std::size_t> run_start_;   // where pair (segment, block)'s run begins in column_, and the end
    std::vector<std::size_t> bin_start_;   // where the run of pair (segment, block) begins in the bins
    std::vector<std::size_t> block_start_; // where each block's bin begins, and the end
};

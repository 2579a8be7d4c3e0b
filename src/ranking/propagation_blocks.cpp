#include "ranking/propagation_blocks.hpp"

#include "engine/thread_pool.hpp"
#include "ranking/segments.hpp"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The bins are read back only in the second pass, long after: written past the caches,
// they cost no read of the lines they replace.
inline void stream_store(double* at, double value) {
#if defined(__SSE2__)
    long long bits;
    std::memcpy(&bits, &value, sizeof bits);
    _mm_stream_si64(reinterpret_cast<long long*>(at), bits);
#else
    *at = value;
#endif
}

inline void finish_stores() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

}  // namespace

// Segment by segment, from the columns of S: each run holds its entries by column, so
// that the first pass reads its slice in order and the second adds into rows that
// follow each other in the bin rarely, instead of waiting on each other's additions.
PropagationBlocks::PropagationBlocks(const SpMat& S, const std::vector<NodeIndex>& order,
                                     const std::vector<NodeIndex>& position, const std::vector<NodeIndex>& column_of)
    : n_(static_cast<NodeIndex>(order.size())),
      segments_(segments::count(n_)),
      blocks_((n_ + block_rows - 1) / block_rows) {
    const std::size_t pairs = static_cast<std::size_t>(segments_) * static_cast<std::size_t>(blocks_);
    const NodeIndex* outer = S.outerIndexPtr();
    const NodeIndex* inner = S.innerIndexPtr();
    // f(c, r) for each gathered entry of segment b, by column.
    const auto each_entry = [&](NodeIndex b, auto f) {
        for (NodeIndex c = b * segments::width; c < segments::end(b, n_); ++c) {
            const NodeIndex j = order[c];
            if (column_of[j] < 0) continue;
            for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) f(c, position[inner[k]]);
        }
    };
    std::vector<std::size_t> counts(pairs, 0);
    engine::parallel_for(static_cast<std::size_t>(segments_), [&](std::size_t t) {
        const NodeIndex b = static_cast<NodeIndex>(t);
        each_entry(b, [&](NodeIndex, NodeIndex r) { ++counts[pair(b, r / block_rows)]; });
    });
    run_start_.assign(pairs + 1, 0);
    for (std::size_t p = 0; p < pairs; ++p) run_start_[p + 1] = run_start_[p] + counts[p];
    bin_start_.resize(pairs);
    block_start_.assign(static_cast<std::size_t>(blocks_) + 1, 0);
    for (NodeIndex d = 0; d < blocks_; ++d) {
        std::size_t at = block_start_[d];
        for (NodeIndex b = 0; b < segments_; ++b) {
            bin_start_[pair(b, d)] = at;
            at += counts[pair(b, d)];
        }
        block_start_[d + 1] = at;
    }
    column_.resize(run_start_.back());
    row_.resize(run_start_.back());
    engine::parallel_for(static_cast<std::size_t>(segments_), [&](std::size_t t) {
        const NodeIndex b = static_cast<NodeIndex>(t);
        std::vector<std::size_t> run(static_cast<std::size_t>(blocks_)), bin(run.size());
        for (NodeIndex d = 0; d < blocks_; ++d) {
            run[d] = run_start_[pair(b, d)];
            bin[d] = bin_start_[pair(b, d)];
        }
        each_entry(b, [&](NodeIndex c, NodeIndex r) {
            const NodeIndex d = r / block_rows;
            column_[run[d]++] = static_cast<uint16_t>(c - b * segments::width);
            row_[bin[d]++] = static_cast<uint16_t>(r - d * block_rows);
        });
    });
}

std::size_t PropagationBlocks::bytes() const {
    return (column_.capacity() + row_.capacity()) * sizeof(uint16_t) +
           (run_start_.capacity() + bin_start_.capacity() + block_start_.capacity()) * sizeof(std::size_t);
}

void PropagationBlocks::accumulate(const double* work, double* bins, double* y) const {
    engine::parallel_for(static_cast<std::size_t>(segments_), [&](std::size_t t) {
        const NodeIndex b = static_cast<NodeIndex>(t);
        const double* s = work + segments::slice(b);
        for (NodeIndex d = 0; d < blocks_; ++d) {
            const std::size_t p = pair(b, d);
            const uint16_t* column = column_.data() + run_start_[p];
            const std::size_t length = run_start_[p + 1] - run_start_[p];
            double* out = bins + bin_start_[p];
            for (std::size_t k = 0; k < length; ++k) stream_store(out + k, s[column[k]]);
        }
        finish_stores();
    });
    engine::parallel_for(static_cast<std::size_t>(blocks_), [&](std::size_t t) {
        double* rows = y + static_cast<std::ptrdiff_t>(t) * block_rows;
        for (std::size_t k = block_start_[t]; k < block_start_[t + 1]; ++k) rows[row_[k]] += bins[k];
    });
}

void PropagationBlocks::accumulate_transposed(const double* x, double* bins, double* work) const {
    engine::parallel_for(static_cast<std::size_t>(blocks_), [&](std::size_t t) {
        const double* rows = x + static_cast<std::ptrdiff_t>(t) * block_rows;
        for (std::size_t k = block_start_[t]; k < block_start_[t + 1]; ++k) bins[k] = rows[row_[k]];
    });
    engine::parallel_for(static_cast<std::size_t>(segments_), [&](std::size_t t) {
        const NodeIndex b = static_cast<NodeIndex>(t);
        double* s = work + segments::slice(b);
        std::fill(s, s + (segments::end(b, n_) - b * segments::width) + 1, 0.0);
        for (NodeIndex d = 0; d < blocks_; ++d) {
            const std::size_t p = pair(b, d);
            const uint16_t* column = column_.data() + run_start_[p];
            const std::size_t length = run_start_[p + 1] - run_start_[p];
            const double* in = bins + bin_start_[p];
            for (std::size_t k = 0; k < length; ++k) s[column[k]] += in[k];
        }
    });
}

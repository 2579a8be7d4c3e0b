#include "ranking/rank_cache.hpp"

#include "runtime/callbacks.hpp"
#include "graph/graph.hpp"

#include <algorithm>
#include <cstring>

using Eigen::VectorXd;

namespace {

constexpr NodeIndex rows_per_block = 4096;  // between interruption checks while building

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

NodeIndex count(const NodeIndex* outer, NodeIndex j) { return outer[j + 1] - outer[j]; }

// Node numbers by decreasing count of stored entries, ties by number: a counting sort.
std::vector<NodeIndex> by_decreasing_count(const NodeIndex* outer, NodeIndex n) {
    NodeIndex most = 0;
    for (NodeIndex j = 0; j < n; ++j) most = std::max(most, count(outer, j));
    std::vector<NodeIndex> start(static_cast<size_t>(most) + 2, 0);
    for (NodeIndex j = 0; j < n; ++j) ++start[most - count(outer, j) + 1];
    for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    std::vector<NodeIndex> order(static_cast<size_t>(n));
    for (NodeIndex j = 0; j < n; ++j) order[start[most - count(outer, j)]++] = j;
    return order;
}

// Hands the gathered entries of S to the writer row by row, reading the rows of S
// from R, whose column i lists the columns of row i of S. The random reads of
// column_of are made first, in one long loop over R's entries in storage order, so
// that many are in flight at once; then the rows are visited in the cache's order.
void write_rows_from(const SpMat& R, const std::vector<NodeIndex>& order, const std::vector<NodeIndex>& column_of,
                     segments::Writer& writer) {
    const NodeIndex n = static_cast<NodeIndex>(order.size());
    const NodeIndex* outer = R.outerIndexPtr();
    const NodeIndex* inner = R.innerIndexPtr();
    std::vector<NodeIndex> columns(static_cast<size_t>(R.nonZeros()));
    for (NodeIndex first = 0; first < n; first += rows_per_block) {
        check_interrupt();
        const NodeIndex last = std::min(n, first + rows_per_block);
        for (NodeIndex k = outer[first]; k < outer[last]; ++k) columns[k] = column_of[inner[k]];
    }
    for (NodeIndex r = 0; r < n; ++r) {
        if (r % rows_per_block == 0) check_interrupt();
        // The rows are visited in random order: fetch their start and entries ahead.
        if (r + 16 < n) __builtin_prefetch(outer + order[r + 16]);
        if (r + 8 < n) __builtin_prefetch(columns.data() + outer[order[r + 8]]);
        const NodeIndex i = order[r];
        for (NodeIndex k = outer[i]; k < outer[i + 1]; ++k)
            if (columns[k] >= 0) writer.add(r, columns[k]);
    }
}

// The same from S alone, sorting its gathered entries by row first (a counting sort).
void write_rows_by_sorting(const SpMat& S, const std::vector<NodeIndex>& position,
                           const std::vector<NodeIndex>& column_of, segments::Writer& writer) {
    const NodeIndex n = static_cast<NodeIndex>(position.size());
    const NodeIndex* outer = S.outerIndexPtr();
    const NodeIndex* inner = S.innerIndexPtr();
    std::vector<NodeIndex> start(position.size() + 1, 0);
    InterruptPacer pacer;
    for (NodeIndex j = 0; j < n; ++j) {
        if (column_of[j] >= 0)
            for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) ++start[position[inner[k]] + 1];
        pacer.tick(count(outer, j) + 1);
    }
    for (NodeIndex r = 0; r < n; ++r) start[r + 1] += start[r];
    std::vector<NodeIndex> columns(static_cast<size_t>(start.back()));
    std::vector<NodeIndex> next(start.begin(), start.end() - 1);
    for (NodeIndex j = 0; j < n; ++j) {
        if (column_of[j] >= 0)
            for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) columns[next[position[inner[k]]]++] = column_of[j];
        pacer.tick(count(outer, j) + 1);
    }
    for (NodeIndex r = 0; r < n; ++r) {
        if (r % rows_per_block == 0) check_interrupt();
        for (NodeIndex k = start[r]; k < start[r + 1]; ++k) writer.add(r, columns[k]);
    }
}

}  // namespace

RankCache::RankCache(const SpMat& S, const SpMat* rows_of_S) {
    const NodeIndex n = static_cast<NodeIndex>(S.cols());
    const NodeIndex* outer = S.outerIndexPtr();
    const NodeIndex* inner = S.innerIndexPtr();
    const double* values = S.valuePtr();

    order_ = by_decreasing_count(outer, n);
    std::vector<NodeIndex> position(order_.size());
    for (NodeIndex c = 0; c < n; ++c) position[order_[c]] = c;
    first_dangling_ = n;
    while (first_dangling_ > 0 && count(outer, order_[first_dangling_ - 1]) == 0) --first_dangling_;

    // Columns holding one value throughout are gathered: column_of maps them to their
    // position, the others to -1. The others are scattered.
    weight_.assign(order_.size(), 0.0);
    std::vector<NodeIndex> column_of(order_.size(), -1);
    std::vector<NodeIndex> entries(static_cast<size_t>(segments::count(n)), 0);
    InterruptPacer pacer;
    for (NodeIndex j = 0; j < n; ++j) {
        pacer.tick(count(outer, j) + 1);
        const double* first = values + outer[j];
        const double* last = values + outer[j + 1];
        if (first == last) continue;
        const NodeIndex c = position[j];
        if (std::all_of(first, last, [first](double v) { return same_bits(v, *first); })) {
            weight_[c] = *first;
            column_of[j] = c;
            entries[c / segments::width] += count(outer, j);
            continue;
        }
        scattered_.insert(scattered_.end(), {c, j});
        for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) scattered_rows_.push_back(position[inner[k]]);
    }
    check_interrupt();

    segments::Writer writer(n, entries);
    if (rows_of_S)
        write_rows_from(*rows_of_S, order_, column_of, writer);
    else
        write_rows_by_sorting(S, position, column_of, writer);
    stream_ = writer.finish();
}

std::size_t RankCache::bytes() const {
    return order_.capacity() * sizeof(NodeIndex) + weight_.capacity() * sizeof(double) + stream_.bytes() +
           (scattered_.capacity() + scattered_rows_.capacity()) * sizeof(NodeIndex);
}

void RankCache::multiply(const SpMat& S, const double* x, double* y, double* work) const {
    const NodeIndex n = static_cast<NodeIndex>(size());
    for (NodeIndex b = 0; b < segments(); ++b) {
        double* s = work + segments::slice(b);
        const NodeIndex begin = b * segments::width;
        const NodeIndex end = segments::end(b, n);
        for (NodeIndex c = begin; c < end; ++c) {
            s[c - begin] = weight_[c] * x[c];
            y[c] = 0.0;
        }
        s[end - begin] = 0.0;
    }
    accumulate(S, x, work, y);
}

void RankCache::accumulate(const SpMat& S, const double* x, const double* work, double* y) const {
    for (NodeIndex b = 0; b < segments(); ++b) stream_.gather(b, work + segments::slice(b), y);
    const NodeIndex* outer = S.outerIndexPtr();
    const double* values = S.valuePtr();
    const NodeIndex* row = scattered_rows_.data();
    for (size_t k = 0; k < scattered_.size(); k += 2) {
        const double xc = x[scattered_[k]];
        const NodeIndex j = scattered_[k + 1];
        for (NodeIndex p = outer[j]; p < outer[j + 1]; ++p) y[*row++] += values[p] * xc;
    }
}

void RankCache::multiply_transposed(const SpMat& S, const double* x, double* y, double* work) const {
    const NodeIndex n = static_cast<NodeIndex>(size());
    std::fill(work, work + work_size(), 0.0);
    for (NodeIndex b = 0; b < segments(); ++b) stream_.scatter(b, work + segments::slice(b), x);
    for (NodeIndex b = 0; b < segments(); ++b) {
        const double* s = work + segments::slice(b);
        const NodeIndex begin = b * segments::width;
        for (NodeIndex c = begin; c < segments::end(b, n); ++c) y[c] = weight_[c] * s[c - begin];
    }
    const NodeIndex* outer = S.outerIndexPtr();
    const double* values = S.valuePtr();
    const NodeIndex* row = scattered_rows_.data();
    for (size_t k = 0; k < scattered_.size(); k += 2) {
        const NodeIndex j = scattered_[k + 1];
        double sum = 0.0;
        for (NodeIndex p = outer[j]; p < outer[j + 1]; ++p) sum += values[p] * x[*row++];
        y[scattered_[k]] = sum;
    }
}

void RankCache::to_cache_order(const VectorXd& in_node_order, VectorXd& in_cache_order) const {
    in_cache_order.resize(size());
    for (Eigen::Index k = 0; k < size(); ++k) in_cache_order[k] = in_node_order[order_[k]];
}

void RankCache::to_node_order(const VectorXd& in_cache_order, VectorXd& in_node_order) const {
    if (in_node_order.size() != size()) in_node_order.resize(size());
    for (Eigen::Index k = 0; k < size(); ++k) in_node_order[order_[k]] = in_cache_order[k];
}

const RankCache& RankCaches::of(const Graph& g, bool page_rank) {
    std::shared_ptr<const RankCache>& cache = page_rank ? page : chei;
    if (cache) return *cache;
    const SpMat& S = page_rank ? g.semiS : g.semiS_T;
    const SpMat& R = page_rank ? g.semiS_T : g.semiS;
    // Unless a column or a row of A cancels to zero, the columns of R are the rows of S.
    const bool transposed = S.nonZeros() == g.A.nonZeros() && R.nonZeros() == g.A.nonZeros();
    cache = std::make_shared<const RankCache>(S, transposed ? &R : nullptr);
    return *cache;
}

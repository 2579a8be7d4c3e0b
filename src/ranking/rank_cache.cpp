#include "ranking/rank_cache.hpp"

#include "engine/thread_pool.hpp"
#include "runtime/callbacks.hpp"
#include "graph/graph.hpp"

#include <algorithm>
#include <cstring>

using Eigen::VectorXd;

namespace {

constexpr NodeIndex rows_per_block = 4096;  // between interruption checks while building
// A band ends at the row that brings it to band_entries(n) entries. A band reads on
// average 8 band_entries / n entries of a segment's slice of x per cache line of it
// that it loads into a core's cache: about 2, or the loads cost more than the reads save.
long long band_entries(NodeIndex n) { return std::max<long long>(1 << 18, static_cast<long long>(n) / 4); }
// Segments whose slices of x (12 MiB) the bands read together, from the shared cache.
constexpr NodeIndex group_segments = 24;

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

}  // namespace

// The entries of each row of S, in a RankCache's numbering: row r's lie in
// columns[outer[node(r)]] .. columns[outer[node(r) + 1] - 1], -1 for those of scattered
// columns, which the bands skip.
struct RankCache::Rows {
    std::vector<NodeIndex> columns;
    std::vector<NodeIndex> own_outer;  // by position, when the rows were sorted here
    const NodeIndex* outer = nullptr;
    const NodeIndex* node = nullptr;  // the cache's order, when the rows are another matrix's columns

    NodeIndex begin(NodeIndex r) const { return outer[node ? node[r] : r]; }
    NodeIndex end(NodeIndex r) const { return outer[(node ? node[r] : r) + 1]; }
};


namespace {

// The rows of S from R, whose column i lists the columns of row i of S. The random reads
// of column_of are made in one long loop over R's entries in storage order, so that
// many are in flight at once.
void rows_from(const SpMat& R, const std::vector<NodeIndex>& column_of, std::vector<NodeIndex>& columns) {
    const NodeIndex* inner = R.innerIndexPtr();
    columns.resize(static_cast<size_t>(R.nonZeros()));
    engine::for_chunks(columns.size(), [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k) columns[k] = column_of[inner[k]];
    });
}

// The same from S alone, sorting its gathered entries by row (a counting sort).
void rows_by_sorting(const SpMat& S, const std::vector<NodeIndex>& position, const std::vector<NodeIndex>& column_of,
                     std::vector<NodeIndex>& start, std::vector<NodeIndex>& columns) {
    const NodeIndex n = static_cast<NodeIndex>(position.size());
    const NodeIndex* outer = S.outerIndexPtr();
    const NodeIndex* inner = S.innerIndexPtr();
    start.assign(position.size() + 1, 0);
    InterruptPacer pacer;
    for (NodeIndex j = 0; j < n; ++j) {
        if (column_of[j] >= 0)
            for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) ++start[position[inner[k]] + 1];
        pacer.tick(count(outer, j) + 1);
    }
    for (NodeIndex r = 0; r < n; ++r) start[r + 1] += start[r];
    columns.resize(static_cast<size_t>(start.back()));
    std::vector<NodeIndex> next(start.begin(), start.end() - 1);
    for (NodeIndex j = 0; j < n; ++j) {
        if (column_of[j] >= 0)
            for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) columns[next[position[inner[k]]]++] = column_of[j];
        pacer.tick(count(outer, j) + 1);
    }
}

}  // namespace

RankCache::RankCache(const SpMat& S, const SpMat* rows_of_S) {
    const NodeIndex n = static_cast<NodeIndex>(S.cols());
    const NodeIndex* outer = S.outerIndexPtr();
    const double* values = S.valuePtr();

    order_ = by_decreasing_count(outer, n);
    position_.resize(order_.size());
    for (NodeIndex c = 0; c < n; ++c) position_[order_[c]] = c;
    first_dangling_ = n;
    while (first_dangling_ > 0 && count(outer, order_[first_dangling_ - 1]) == 0) --first_dangling_;

    // Columns holding one value throughout are gathered: column_of maps them to their
    // position, the others to -1. The others are scattered.
    weight_.assign(order_.size(), 0.0);
    std::vector<NodeIndex> column_of(order_.size(), -1);
    InterruptPacer pacer;
    for (NodeIndex j = 0; j < n; ++j) {
        pacer.tick(count(outer, j) + 1);
        const double* first = values + outer[j];
        const double* last = values + outer[j + 1];
        if (first == last) continue;
        const NodeIndex c = position_[j];
        if (std::all_of(first, last, [first](double v) { return same_bits(v, *first); })) {
            weight_[c] = *first;
            column_of[j] = c;
        } else {
            scattered_.insert(scattered_.end(), {c, j});
        }
    }
    check_interrupt();
    lay_out_scattered(S, position_);
    // Beyond the group, x no longer stays in the shared cache while the bands read it.
    if (segments() > group_segments)
        propagated_ = PropagationBlocks(S, order_, position_, column_of);

    Rows rows;
    if (rows_of_S) {
        rows_from(*rows_of_S, column_of, rows.columns);
        rows.outer = rows_of_S->outerIndexPtr();
        rows.node = order_.data();
    } else {
        rows_by_sorting(S, position_, column_of, rows.own_outer, rows.columns);
        rows.outer = rows.own_outer.data();
    }
    std::vector<NodeIndex>().swap(column_of);
    lay_out_bands(rows);
}

// The scattered columns' entries by row (position), each row's in the order of the
// columns in S.
void RankCache::lay_out_scattered(const SpMat& S, const std::vector<NodeIndex>& position) {
    if (scattered_.empty()) return;
    const NodeIndex n = static_cast<NodeIndex>(position.size());
    const NodeIndex* outer = S.outerIndexPtr();
    const NodeIndex* inner = S.innerIndexPtr();
    scattered_start_.assign(position.size() + 1, 0);
    for (size_t k = 0; k < scattered_.size(); k += 2) {
        const NodeIndex j = scattered_[k + 1];
        for (NodeIndex p = outer[j]; p < outer[j + 1]; ++p) ++scattered_start_[position[inner[p]] + 1];
    }
    for (NodeIndex r = 0; r < n; ++r) scattered_start_[r + 1] += scattered_start_[r];
    scattered_column_.resize(static_cast<size_t>(scattered_start_.back()));
    scattered_value_.resize(scattered_column_.size());
    const double* values = S.valuePtr();
    std::vector<NodeIndex> next(scattered_start_.begin(), scattered_start_.end() - 1);
    InterruptPacer pacer;
    for (size_t k = 0; k < scattered_.size(); k += 2) {
        const NodeIndex j = scattered_[k + 1];
        for (NodeIndex p = outer[j]; p < outer[j + 1]; ++p) {
            const NodeIndex at = next[position[inner[p]]]++;
            scattered_column_[at] = scattered_[k];
            scattered_value_[at] = values[p];
        }
        pacer.tick(count(outer, j) + 1);
    }
}

// Cuts the rows into bands and lays out each band's gathered entries, band by band on
// the pool.
void RankCache::lay_out_bands(const Rows& rows) {
    const NodeIndex n = static_cast<NodeIndex>(size());
    const auto scattered = [&](NodeIndex r) {
        return scattered_start_.empty() || rows.node ? 0 : scattered_start_[r + 1] - scattered_start_[r];
    };
    band_start_.assign(1, 0);
    long long entries = 0;
    for (NodeIndex r = 0; r < n; ++r) {
        entries += rows.end(r) - rows.begin(r) + scattered(r);
        if (entries >= band_entries(n)) {
            band_start_.push_back(r + 1);
            entries = 0;
        }
    }
    if (band_start_.back() < n || n == 0) band_start_.push_back(n);
    bands_.resize(band_start_.size() - 1);
    if (propagated_.entries() > 0) return;
    const NodeIndex segment_count = segments::count(n);
    engine::parallel_for(bands_.size(), [&](std::size_t k) {
        const NodeIndex first = band_start_[k];
        const NodeIndex last = band_start_[k + 1];
        std::vector<NodeIndex> per_segment(static_cast<size_t>(segment_count), 0);
        for (NodeIndex r = first; r < last; ++r)
            for (NodeIndex e = rows.begin(r); e < rows.end(r); ++e)
                if (rows.columns[e] >= 0) ++per_segment[rows.columns[e] / segments::width];
        segments::Writer writer(n, per_segment, first);
        for (NodeIndex r = first; r < last; ++r) {
            if ((r - first) % rows_per_block == 0) check_interrupt();
            for (NodeIndex e = rows.begin(r); e < rows.end(r); ++e)
                if (rows.columns[e] >= 0) writer.add(r, rows.columns[e]);
        }
        bands_[k] = writer.finish();
    });
}

std::size_t RankCache::bytes() const {
    std::size_t total = (order_.capacity() + position_.capacity() + band_start_.capacity() + scattered_.capacity() +
                         scattered_start_.capacity() + scattered_column_.capacity()) *
                            sizeof(NodeIndex) +
                        (weight_.capacity() + scattered_value_.capacity()) * sizeof(double) + bands_.capacity() * sizeof(segments::Stream);
    for (const segments::Stream& band : bands_) total += band.bytes();
    total += propagated_.bytes();
    return total;
}

void RankCache::multiply(const double* x, double* y, double* work) const {
    const NodeIndex n = static_cast<NodeIndex>(size());
    engine::parallel_for(static_cast<std::size_t>(segments()), [&](std::size_t t) {
        const NodeIndex b = static_cast<NodeIndex>(t);
        double* s = work + segments::slice(b);
        const NodeIndex begin = b * segments::width;
        const NodeIndex end = segments::end(b, n);
        for (NodeIndex c = begin; c < end; ++c) {
            s[c - begin] = weight_[c] * x[c];
            y[c] = 0.0;
        }
        s[end - begin] = 0.0;
    });
    accumulate(x, work, y);
}

void RankCache::add_scattered(NodeIndex k, const double* x, double* y) const {
    for (NodeIndex r = band_start_[k]; r < band_start_[k + 1]; ++r) {
        double sum = y[r];
        for (NodeIndex e = scattered_start_[r]; e < scattered_start_[r + 1]; ++e)
            sum += scattered_value_[e] * x[scattered_column_[e]];
        y[r] = sum;
    }
}

void RankCache::accumulate(const double* x, double* work, double* y) const {
    if (propagated_.entries() > 0) {
        propagated_.accumulate(work, work + size() + segments(), y);
    } else {
        const NodeIndex last_segment = segments();
        for (NodeIndex group = 0; group < std::max<NodeIndex>(1, last_segment); group += group_segments) {
            const NodeIndex group_end = std::min(last_segment, group + group_segments);
            engine::parallel_for(bands_.size(), [&](std::size_t t) {
                for (NodeIndex b = group; b < group_end; ++b) bands_[t].gather(b, work + segments::slice(b), y);
            });
        }
    }
    if (!scattered_start_.empty())
        engine::parallel_for(bands_.size(), [&](std::size_t t) { add_scattered(static_cast<NodeIndex>(t), x, y); });
}

void RankCache::multiply_transposed(const SpMat& S, const double* x, double* y, double* work) const {
    const NodeIndex n = static_cast<NodeIndex>(size());
    if (propagated_.entries() > 0) propagated_.accumulate_transposed(x, work + size() + segments(), work);
    engine::parallel_for(static_cast<std::size_t>(segments()), [&](std::size_t t) {
        const NodeIndex b = static_cast<NodeIndex>(t);
        double* s = work + segments::slice(b);
        const NodeIndex begin = b * segments::width;
        const NodeIndex end = segments::end(b, n);
        if (propagated_.entries() == 0) {
            std::fill(s, s + (end - begin) + 1, 0.0);
            for (const segments::Stream& band : bands_) band.scatter(b, s, x);
        }
        for (NodeIndex c = begin; c < end; ++c) y[c] = weight_[c] * s[c - begin];
    });
    const NodeIndex* outer = S.outerIndexPtr();
    const NodeIndex* inner = S.innerIndexPtr();
    const double* values = S.valuePtr();
    const std::size_t columns = scattered_.size() / 2;
    engine::parallel_for((columns + 1023) / 1024, [&](std::size_t t) {
        for (std::size_t k = 2 * 1024 * t; k < std::min(scattered_.size(), 2 * 1024 * (t + 1)); k += 2) {
            const NodeIndex j = scattered_[k + 1];
            double sum = 0.0;
            for (NodeIndex p = outer[j]; p < outer[j + 1]; ++p) sum += values[p] * x[position_[inner[p]]];
            y[scattered_[k]] = sum;
        }
    });
}

void RankCache::to_cache_order(const VectorXd& in_node_order, VectorXd& in_cache_order) const {
    in_cache_order.resize(size());
    engine::for_chunks(order_.size(), [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k) in_cache_order[k] = in_node_order[order_[k]];
    });
}

void RankCache::to_node_order(const VectorXd& in_cache_order, VectorXd& in_node_order) const {
    if (in_node_order.size() != size()) in_node_order.resize(size());
    engine::for_chunks(order_.size(), [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k) in_node_order[order_[k]] = in_cache_order[k];
    });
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

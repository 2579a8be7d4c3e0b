#include "rank_cache.hpp"

#include "callbacks.hpp"
#include "graph.hpp"
#include "summation.hpp"

#include <algorithm>
#include <cstring>

using Eigen::VectorXd;

namespace {

constexpr int parts = 8;
constexpr NodeIndex segment_width = 0xFFFF;
constexpr int step_shift = 16;
constexpr uint32_t column_mask = 0xFFFF;
constexpr NodeIndex max_step = 0xFFFF;
constexpr NodeIndex rows_per_block = 4096;  // between interruption checks while building

uint32_t entry(NodeIndex step, NodeIndex column) {
    return (static_cast<uint32_t>(step) << step_shift) | static_cast<uint32_t>(column);
}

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

NodeIndex segment_count(NodeIndex n) { return static_cast<NodeIndex>((static_cast<long long>(n) + segment_width - 1) / segment_width); }

NodeIndex segment_end(NodeIndex segment, NodeIndex n) { return std::min(n, (segment + 1) * segment_width); }

// Where segment b's slice of the work vector begins: the slices lie one after the
// other, each followed by its zero slot.
std::ptrdiff_t slice(NodeIndex b) { return static_cast<std::ptrdiff_t>(b) * (segment_width + 1); }

// Lays out the segments from their entries, handed over row by row: each part is
// filled in a buffer of its own, then the parts of a segment are interleaved.
class SegmentWriter {
public:
    // entries[b]: how many entries segment b receives.
    SegmentWriter(NodeIndex n, const std::vector<NodeIndex>& entries) : n_(n) {
        segments_.reserve(entries.size());
        for (const NodeIndex count : entries) {
            const NodeIndex length = std::max<NodeIndex>(1, (count + parts - 1) / parts);
            segments_.push_back({length, 0, 0, -1, 0});
            for (int q = 0; q < parts; ++q) part_.emplace_back().reserve(static_cast<size_t>(length));
        }
        part_row_.assign(segments_.size() * parts, 0);
    }

    void add(NodeIndex row, NodeIndex column) {
        const NodeIndex b = column / segment_width;
        Segment& s = segments_[b];
        if (s.filled++ == s.next_part) {
            ++s.part;
            s.next_part += s.part_length;
            s.last_row = row;
            part_row_[b * parts + s.part] = row;
        }
        std::vector<uint32_t>& out = part_[b * parts + s.part];
        NodeIndex step = row - s.last_row;
        for (; step > max_step; step -= max_step) out.push_back(entry(max_step, zero_slot(b)));
        out.push_back(entry(step, column - b * segment_width));
        s.last_row = row;
    }

    // Parts shorter than the longest of their segment are padded with entries that
    // add the zero slot to their last row.
    void finish(std::vector<uint32_t>& stream, std::vector<std::size_t>& segment_start, std::vector<NodeIndex>& part_row) {
        segment_start.assign(segments_.size() + 1, 0);
        for (size_t b = 0; b < segments_.size(); ++b) {
            size_t longest = 0;
            for (int q = 0; q < parts; ++q) longest = std::max(longest, part_[b * parts + q].size());
            segment_start[b + 1] = segment_start[b] + longest * parts;
        }
        stream.resize(segment_start.back());
        for (size_t b = 0; b < segments_.size(); ++b) {
            const uint32_t pad = entry(0, zero_slot(static_cast<NodeIndex>(b)));
            for (int q = 0; q < parts; ++q) {
                std::vector<uint32_t>& in = part_[b * parts + q];
                uint32_t* out = stream.data() + segment_start[b] + q;
                for (size_t t = 0; t < (segment_start[b + 1] - segment_start[b]) / parts; ++t)
                    out[t * parts] = t < in.size() ? in[t] : pad;
                std::vector<uint32_t>().swap(in);
            }
        }
        part_row.swap(part_row_);
    }

private:
    struct Segment {
        NodeIndex part_length;
        NodeIndex filled;
        NodeIndex next_part;  // entries the segment holds when its next part begins
        int part;
        NodeIndex last_row;
    };

    NodeIndex zero_slot(NodeIndex b) const { return segment_end(b, n_) - b * segment_width; }

    NodeIndex n_;
    std::vector<Segment> segments_;
    std::vector<std::vector<uint32_t>> part_;
    std::vector<NodeIndex> part_row_;
};

// y = (alpha y + (1 - alpha) V) + teleport V, entry by entry; returns the L1 distance
// between the new y and x, and the sum of the new y.
template <class TeleportVector>
std::pair<double, double> add_teleport(const VectorXd& x_in, VectorXd& y_in, double alpha, double teleport,
                                       TeleportVector V) {
    const double beta = 1.0 - alpha;
    const double* x = x_in.data();
    double* y = y_in.data();
    const Eigen::Index n = y_in.size();
    const auto combine = [=](Eigen::Index i) { return y[i] = (alpha * y[i] + beta * V(i)) + teleport * V(i); };
    CompensatedSum change;
    CompensatedSum sum;
    for (Eigen::Index begin = 0; begin < n; begin += summation_block) {
        const Eigen::Index end = std::min(n, begin + summation_block);
        // Pairs of entries are added first, into two partial sums of each kind, so that
        // the additions do not all wait on each other.
        double c0 = 0.0, c1 = 0.0, s0 = 0.0, s1 = 0.0;
        Eigen::Index i = begin;
        for (; i + 4 <= end; i += 4) {
            const double v0 = combine(i), v1 = combine(i + 1), v2 = combine(i + 2), v3 = combine(i + 3);
            c0 += std::abs(v0 - x[i]) + std::abs(v1 - x[i + 1]);
            c1 += std::abs(v2 - x[i + 2]) + std::abs(v3 - x[i + 3]);
            s0 += v0 + v1;
            s1 += v2 + v3;
        }
        for (; i < end; ++i) {
            const double v = combine(i);
            c0 += std::abs(v - x[i]);
            s0 += v;
        }
        change.add(c0 + c1);
        sum.add(s0 + s1);
    }
    return {change.value(), sum.value()};
}

// y[row[q]] += s[column] along the 8 interleaved parts of one segment.
void gather_segment(const uint32_t* e, const uint32_t* end, const double* s, double* y, const NodeIndex* part_row) {
    double* row[parts];
    for (int q = 0; q < parts; ++q) row[q] = y + part_row[q];
    for (; e != end; e += parts)
        for (int q = 0; q < parts; ++q) {
            row[q] += e[q] >> step_shift;
            *row[q] += s[e[q] & column_mask];
        }
}

// s[column] += x[row[q]]: the same walk for the transposed product.
void scatter_segment(const uint32_t* e, const uint32_t* end, double* s, const double* x, const NodeIndex* part_row) {
    const double* row[parts];
    for (int q = 0; q < parts; ++q) row[q] = x + part_row[q];
    for (; e != end; e += parts)
        for (int q = 0; q < parts; ++q) {
            row[q] += e[q] >> step_shift;
            s[e[q] & column_mask] += *row[q];
        }
}

// Hands the gathered entries of S to the writer row by row, reading the rows of S
// from R, whose column i lists the columns of row i of S. The random reads of
// column_of are made in a tight loop of their own, a block of rows at a time, so
// that many are in flight at once.
void write_rows_from(const SpMat& R, const std::vector<NodeIndex>& order, const std::vector<NodeIndex>& column_of,
                     SegmentWriter& writer) {
    const NodeIndex n = static_cast<NodeIndex>(order.size());
    const NodeIndex* outer = R.outerIndexPtr();
    const NodeIndex* inner = R.innerIndexPtr();
    std::vector<NodeIndex> columns;
    std::vector<size_t> row_end(rows_per_block);
    for (NodeIndex first = 0; first < n; first += rows_per_block) {
        check_interrupt();
        const NodeIndex last = std::min(n, first + rows_per_block);
        columns.clear();
        for (NodeIndex r = first; r < last; ++r) {
            // The rows are visited in random order: fetch their start and entries ahead.
            if (r + 16 < n) __builtin_prefetch(outer + order[r + 16]);
            if (r + 8 < n) __builtin_prefetch(inner + outer[order[r + 8]]);
            const NodeIndex i = order[r];
            for (NodeIndex k = outer[i]; k < outer[i + 1]; ++k) columns.push_back(column_of[inner[k]]);
            row_end[r - first] = columns.size();
        }
        size_t k = 0;
        for (NodeIndex r = first; r < last; ++r)
            for (; k < row_end[r - first]; ++k)
                if (columns[k] >= 0) writer.add(r, columns[k]);
    }
}

// The same from S alone, sorting its gathered entries by row first (a counting sort).
void write_rows_by_sorting(const SpMat& S, const std::vector<NodeIndex>& position,
                           const std::vector<NodeIndex>& column_of, SegmentWriter& writer) {
    const NodeIndex n = static_cast<NodeIndex>(position.size());
    const NodeIndex* outer = S.outerIndexPtr();
    const NodeIndex* inner = S.innerIndexPtr();
    std::vector<NodeIndex> start(position.size() + 1, 0);
    for (NodeIndex j = 0; j < n; ++j)
        if (column_of[j] >= 0)
            for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) ++start[position[inner[k]] + 1];
    for (NodeIndex r = 0; r < n; ++r) start[r + 1] += start[r];
    check_interrupt();
    std::vector<NodeIndex> columns(static_cast<size_t>(start.back()));
    std::vector<NodeIndex> next(start.begin(), start.end() - 1);
    for (NodeIndex j = 0; j < n; ++j)
        if (column_of[j] >= 0)
            for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) columns[next[position[inner[k]]]++] = column_of[j];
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
    std::vector<NodeIndex> entries(static_cast<size_t>(segment_count(n)), 0);
    for (NodeIndex j = 0; j < n; ++j) {
        const double* first = values + outer[j];
        const double* last = values + outer[j + 1];
        if (first == last) continue;
        const NodeIndex c = position[j];
        if (std::all_of(first, last, [first](double v) { return same_bits(v, *first); })) {
            weight_[c] = *first;
            column_of[j] = c;
            entries[c / segment_width] += count(outer, j);
            continue;
        }
        scattered_.insert(scattered_.end(), {c, j});
        for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) scattered_rows_.push_back(position[inner[k]]);
    }
    check_interrupt();

    SegmentWriter writer(n, entries);
    if (rows_of_S)
        write_rows_from(*rows_of_S, order_, column_of, writer);
    else
        write_rows_by_sorting(S, position, column_of, writer);
    writer.finish(stream_, segment_start_, part_row_);
}

std::size_t RankCache::bytes() const {
    return order_.capacity() * sizeof(NodeIndex) + weight_.capacity() * sizeof(double) +
           stream_.capacity() * sizeof(uint32_t) + segment_start_.capacity() * sizeof(std::size_t) +
           (part_row_.capacity() + scattered_.capacity() + scattered_rows_.capacity()) * sizeof(NodeIndex);
}

void RankCache::multiply(const SpMat& S, const double* x, double* y, double* work) const {
    const NodeIndex n = static_cast<NodeIndex>(size());
    for (NodeIndex b = 0; b < segments(); ++b) {
        double* s = work + slice(b);
        const NodeIndex begin = b * segment_width;
        const NodeIndex end = segment_end(b, n);
        for (NodeIndex c = begin; c < end; ++c) {
            s[c - begin] = weight_[c] * x[c];
            y[c] = 0.0;
        }
        s[end - begin] = 0.0;
    }
    for (NodeIndex b = 0; b < segments(); ++b)
        gather_segment(stream_.data() + segment_start_[b], stream_.data() + segment_start_[b + 1], work + slice(b), y,
                       part_row_.data() + b * parts);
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
    for (NodeIndex b = 0; b < segments(); ++b)
        scatter_segment(stream_.data() + segment_start_[b], stream_.data() + segment_start_[b + 1], work + slice(b), x,
                        part_row_.data() + b * parts);
    for (NodeIndex b = 0; b < segments(); ++b) {
        const double* s = work + slice(b);
        const NodeIndex begin = b * segment_width;
        for (NodeIndex c = begin; c < segment_end(b, n); ++c) y[c] = weight_[c] * s[c - begin];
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

CachedGoogleOperator::CachedGoogleOperator(const RankCache& cache, const SpMat& S, double alpha, const VectorXd& V)
    : cache_(cache), S_(S), alpha_(alpha), work_(cache.work_size()) {
    // The usual uniform V needs neither reading nor renumbering.
    if (V.size() > 0 && std::all_of(V.begin(), V.end(), [&V](double v) { return same_bits(v, V[0]); }))
        uniform_ = V[0];
    else
        to_cache_order(V, V_);
}

std::pair<double, double> CachedGoogleOperator::step(const VectorXd& x, VectorXd& y) {
    check_interrupt();
    const double dangling_sum = accurate_sum(x.data(), cache_.first_dangling(), size());
    cache_.multiply(S_, x.data(), y.data(), work_.data());
    const double teleport = alpha_ * dangling_sum;
    if (V_.size() == 0) return add_teleport(x, y, alpha_, teleport, [v = uniform_](Eigen::Index) { return v; });
    return add_teleport(x, y, alpha_, teleport, [V = V_.data()](Eigen::Index i) { return V[i]; });
}

// G^T x = alpha S^T x + (alpha d + (1 - alpha) 1) (V . x).
void CachedGoogleOperator::apply_transposed(const VectorXd& x, VectorXd& y) {
    check_interrupt();
    const double teleport = V_.size() == 0 ? uniform_ * accurate_sum(x.data(), 0, x.size()) : V_.dot(x);
    cache_.multiply_transposed(S_, x.data(), y.data(), work_.data());
    const double beta = 1.0 - alpha_;
    for (Eigen::Index c = 0; c < y.size(); ++c)
        y[c] = alpha_ * y[c] + (c >= cache_.first_dangling() ? 1.0 : beta) * teleport;
}

void RankCache::to_cache_order(const VectorXd& in_node_order, VectorXd& in_cache_order) const {
    in_cache_order.resize(size());
    for (Eigen::Index k = 0; k < size(); ++k) in_cache_order[k] = in_node_order[order_[k]];
}

void RankCache::to_node_order(const VectorXd& in_cache_order, VectorXd& in_node_order) const {
    if (in_node_order.size() != size()) in_node_order.resize(size());
    for (Eigen::Index k = 0; k < size(); ++k) in_node_order[order_[k]] = in_cache_order[k];
}

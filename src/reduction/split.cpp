#include "reduction/split.hpp"

#include "runtime/callbacks.hpp"
#include "graph/summation.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

ReductionSplit split_for(const SpMat& T, double alpha, const std::vector<bool>& is_dangling,
                         const std::vector<NodeIndex>& r) {
    ReductionSplit split{T, alpha, static_cast<NodeIndex>(T.cols()), r, closed_classes(T, is_dangling, r), {}, {}};
    split.kind.assign(static_cast<size_t>(split.N), ReductionSplit::in_X);
    for (NodeIndex i : r) split.kind[static_cast<size_t>(i)] = ReductionSplit::in_r;
    for (NodeIndex i : split.closed.nodes) split.kind[static_cast<size_t>(i)] = ReductionSplit::in_C;
    for (NodeIndex j = 0; j < split.N; ++j)
        if (is_dangling[static_cast<size_t>(j)] && split.kind[static_cast<size_t>(j)] == ReductionSplit::in_X)
            split.dangling_X.push_back(j);
    return split;
}

namespace {

// The rows of Z lie at random, most of them out of cache on large graphs: each link
// asks for the row of the link this far ahead, every cache line of it, so that the
// trips to memory overlap instead of following each other.
constexpr NodeIndex ahead = 32;
constexpr Eigen::Index doubles_per_line = 8;

// Links per band of rows, each row counted as one link more for its row of Y: a task
// of about a millisecond at 8 columns, and one task for graphs under 65 536 links.
constexpr long long band_links = 1 << 16;

}  // namespace

BlockProduct::BlockProduct(const ReductionSplit& split, const SpMat* rows_of_T) : split_(split) {
    // T by rows: its entries sorted by row, visiting columns in order so that each row's
    // entries come out in column order (a counting sort, unless rows_of_T lends the
    // structure).
    const SpMat& T = split.T;
    const Position* outer = T.outerIndexPtr();
    const NodeIndex* inner = T.innerIndexPtr();
    const auto N = static_cast<size_t>(split.N);
    InterruptPacer pacer;
    if (rows_of_T == nullptr) {
        own_start_.assign(N + 1, 0);
        own_column_.resize(static_cast<size_t>(T.nonZeros()));
        for (NodeIndex j = 0; j < split.N; ++j) {
            pacer.tick(outer[j + 1] - outer[j] + 1);
            for (Position p = outer[j]; p < outer[j + 1]; ++p) ++own_start_[static_cast<size_t>(inner[p]) + 1];
        }
        for (size_t i = 0; i < N; ++i) own_start_[i + 1] += own_start_[i];
    }
    start_ = rows_of_T != nullptr ? rows_of_T->outerIndexPtr() : own_start_.data();
    value_.resize(static_cast<size_t>(T.nonZeros()));
    std::vector<Position> next(start_, start_ + N);
    for (NodeIndex j = 0; j < split.N; ++j) {
        pacer.tick(outer[j + 1] - outer[j] + 1);
        for (Position p = outer[j]; p < outer[j + 1]; ++p) {
            const Position at = next[static_cast<size_t>(inner[p])]++;
            if (rows_of_T == nullptr) own_column_[static_cast<size_t>(at)] = j;
            value_[static_cast<size_t>(at)] = T.valuePtr()[p];
        }
    }
    column_ = rows_of_T != nullptr ? rows_of_T->innerIndexPtr() : own_column_.data();
    band_start_.push_back(0);
    long long in_band = 0;
    for (size_t i = 0; i < N; ++i) {
        in_band += start_[i + 1] - start_[i] + 1;
        if (in_band < band_links) continue;
        band_start_.push_back(static_cast<NodeIndex>(i + 1));
        in_band = 0;
    }
    if (band_start_.back() != split.N) band_start_.push_back(split.N);
}

// Rows [band_start_[b], band_start_[b + 1]) of Y = scale T Z, the block width fixed at
// compile time where it is small (Width > 0), so that the row update is unrolled. Rows
// of C are summed into sums[g] and cleared, rows of X summed into sums[0, g).
template <int Width>
void BlockProduct::band(size_t b, double scale, const double* Z, double* Y, Eigen::Index g, double* sums) const {
    if constexpr (Width > 0) g = Width;
    const Position last = static_cast<Position>(value_.size()) - 1;
    std::fill(sums, sums + g + 1, 0.0);
    InterruptPacer pacer;
    for (NodeIndex i = band_start_[b]; i < band_start_[b + 1]; ++i) {
        const Position from = start_[static_cast<size_t>(i)], to = start_[static_cast<size_t>(i) + 1];
        pacer.tick((to - from) * g + 1);
        double y[widest_series_block] = {};
        for (Position p = from; p < to; ++p) {
            // no overflow near 2^31 links
            const NodeIndex ahead_column = column_[last - p > ahead ? p + ahead : last];
            const double* next = Z + static_cast<Eigen::Index>(ahead_column) * g;
            for (Eigen::Index k = 0; k < g; k += doubles_per_line) __builtin_prefetch(next + k);
            const double v = scale * value_[static_cast<size_t>(p)];
            const double* z = Z + static_cast<Eigen::Index>(column_[p]) * g;
            for (Eigen::Index k = 0; k < g; ++k) y[k] += v * z[k];
        }
        double* row = Y + static_cast<Eigen::Index>(i) * g;
        const char kind = split_.kind[static_cast<size_t>(i)];
        for (Eigen::Index k = 0; k < g; ++k) {
            if (kind == ReductionSplit::in_C) sums[g] += y[k];
            if (kind == ReductionSplit::in_X) sums[k] += y[k];
            row[k] = kind == ReductionSplit::in_C ? 0.0 : y[k];
        }
    }
}

void BlockProduct::step(double scale, const Eigen::Ref<const RowBlock>& Z, Eigen::Ref<RowBlock> Y,
                        StepTotals& totals) const {
    const Eigen::Index g = Z.cols();
    const size_t stride = static_cast<size_t>(g) + 1;
    totals.parts.resize(bands() * stride);
    auto run = [&](auto width) {
        engine::parallel_for(bands(), [&](size_t b) {
            band<decltype(width)::value>(b, scale, Z.data(), Y.data(), g, totals.parts.data() + b * stride);
        });
    };
    switch (g) {
        case 1: run(std::integral_constant<int, 1>()); break;
        case 2: run(std::integral_constant<int, 2>()); break;
        case 4: run(std::integral_constant<int, 4>()); break;
        case 8: run(std::integral_constant<int, 8>()); break;
        case 16: run(std::integral_constant<int, 16>()); break;
        default: run(std::integral_constant<int, 0>());
    }
    // Only the stop reads the sums: plain ones, in band order.
    totals.mass.setZero();
    totals.into_C = 0.0;
    for (size_t b = 0; b < bands(); ++b) {
        const double* part = totals.parts.data() + b * stride;
        for (Eigen::Index k = 0; k < g; ++k) totals.mass[k] += part[k];
        totals.into_C += part[g];
    }
    for (size_t k = 0; k < split_.r.size(); ++k) {
        const auto i = static_cast<Eigen::Index>(split_.r[k]);
        if (totals.absorbed != nullptr) totals.absorbed->row(static_cast<Eigen::Index>(k)) += Y.row(i);
        Y.row(i).setZero();
    }
}

void settle(const std::vector<NodeIndex>& r, const std::vector<NodeIndex>& C, Eigen::VectorXd& y,
            StepTotals& totals) {
    for (size_t k = 0; k < r.size(); ++k) {
        if (totals.absorbed != nullptr) (*totals.absorbed)(static_cast<Eigen::Index>(k), 0) += y[r[k]];
        y[r[k]] = 0.0;
    }
    totals.into_C = 0.0;
    for (NodeIndex i : C) {
        totals.into_C += y[i];
        y[i] = 0.0;
    }
    totals.mass[0] = accurate_sum(y.data(), 0, y.size(), totals.parts);
}

bool SeriesStop::done(double last) {
    if (!std::isfinite(last)) return true;  // NaN or infinite input: passed through, not iterated
    const double q = previous > 0.0 ? last / previous : 0.0;
    previous = last;
    if (last == 0.0) return true;
    return q < 1.0 && last / (1.0 - q) < tolerance;
}

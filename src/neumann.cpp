#include "neumann.hpp"

#include "callbacks.hpp"
#include "summation.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Below this many links a product takes about as long as waking a second thread.
constexpr SpMat::StorageIndex shared_links = 1 << 17;

void halve(ReductionSplit& split) {
    const SpMat& T = split.T;
    const auto* outer = T.outerIndexPtr();
    const auto* inner = T.innerIndexPtr();
    const SpMat::StorageIndex links = outer[split.N], half = links / 2;
    if (links < shared_links) return;
    split.middle_column = static_cast<NodeIndex>(std::lower_bound(outer, outer + split.N, half) - outer);
    InterruptPacer pacer;
    std::vector<SpMat::StorageIndex> in_rows(static_cast<size_t>(split.N) + 1, 0);
    for (NodeIndex j = 0; j < split.N; ++j) {
        pacer.tick(outer[j + 1] - outer[j] + 1);
        for (auto p = outer[j]; p < outer[j + 1]; ++p) ++in_rows[static_cast<size_t>(inner[p]) + 1];
    }
    for (size_t i = 1; i < in_rows.size(); ++i) in_rows[i] += in_rows[i - 1];
    const auto middle_row = std::lower_bound(in_rows.begin(), in_rows.end() - 1, half);
    split.middle_row = static_cast<NodeIndex>(middle_row - in_rows.begin());
    split.row_middle.resize(static_cast<size_t>(split.N));
    for (NodeIndex j = 0; j < split.N; ++j) {
        pacer.tick(1);
        split.row_middle[static_cast<size_t>(j)] = static_cast<SpMat::StorageIndex>(
            std::lower_bound(inner + outer[j], inner + outer[j + 1], split.middle_row) - inner);
    }
    split.halves = std::make_unique<Halves>();
    split.short_columns = links / 8 < split.N;
}

}  // namespace

ReductionSplit split_for(const SpMat& T, double alpha, const std::vector<bool>& is_dangling,
                         const std::vector<NodeIndex>& r) {
    ReductionSplit split{T,  alpha, static_cast<NodeIndex>(T.cols()), r, closed_classes(T, is_dangling, r),
                         {}, {},    0,                                0, {}, nullptr, false};
    halve(split);
    split.kind.assign(static_cast<size_t>(split.N), ReductionSplit::in_X);
    for (NodeIndex i : r) split.kind[static_cast<size_t>(i)] = ReductionSplit::in_r;
    for (NodeIndex i : split.closed.nodes) split.kind[static_cast<size_t>(i)] = ReductionSplit::in_C;
    for (NodeIndex j = 0; j < split.N; ++j)
        if (is_dangling[static_cast<size_t>(j)] && split.kind[static_cast<size_t>(j)] == ReductionSplit::in_X)
            split.dangling_X.push_back(j);
    return split;
}

namespace {

// Y += scale T Z over the entries [begin[j], end[j]) of every column j, with the block
// width fixed at compile time where it is small (Width > 0), so that the row update is
// unrolled.
template <int Width>
void scatter(const SpMat& T, const SpMat::StorageIndex* begin, const SpMat::StorageIndex* end, double scale,
             const Eigen::Ref<const RowBlock>& Z, double* Y, Halves::Progress& progress) {
    const Eigen::Index g = Width > 0 ? Width : Z.cols();
    const auto* inner = T.innerIndexPtr();
    const double* value = T.valuePtr();
    for (Eigen::Index j = 0; j < T.cols(); ++j) {
        const double* z = Z.data() + j * g;
        progress.tick((end[j] - begin[j]) * g + 1);
        for (auto p = begin[j]; p < end[j]; ++p) {
            const double v = scale * value[p];
            double* y = Y + static_cast<Eigen::Index>(inner[p]) * g;
            for (Eigen::Index k = 0; k < g; ++k) y[k] += v * z[k];
        }
    }
}

void scatter(const SpMat& T, const SpMat::StorageIndex* begin, const SpMat::StorageIndex* end, double scale,
             const Eigen::Ref<const RowBlock>& Z, double* Y, Halves::Progress& progress) {
    switch (Z.cols()) {
        case 1: scatter<1>(T, begin, end, scale, Z, Y, progress); break;
        case 2: scatter<2>(T, begin, end, scale, Z, Y, progress); break;
        case 3: scatter<3>(T, begin, end, scale, Z, Y, progress); break;
        case 4: scatter<4>(T, begin, end, scale, Z, Y, progress); break;
        case 6: scatter<6>(T, begin, end, scale, Z, Y, progress); break;
        case 8: scatter<8>(T, begin, end, scale, Z, Y, progress); break;
        default: scatter<0>(T, begin, end, scale, Z, Y, progress);
    }
}

// Y += scale T Z over the links [first, last) in storage order, column_of giving each
// link's column.
template <int Width>
void scatter_links(const SpMat& T, const NodeIndex* column_of, SpMat::StorageIndex first, SpMat::StorageIndex last,
                   double scale, const Eigen::Ref<const RowBlock>& Z, double* Y, Halves::Progress& progress) {
    static_assert(Width > 0, "a flat loop for narrow blocks only");
    const auto* inner = T.innerIndexPtr();
    const double* value = T.valuePtr();
    constexpr SpMat::StorageIndex chunk = 1 << 12;
    for (SpMat::StorageIndex begin = first; begin < last; begin += chunk) {
        const SpMat::StorageIndex end = last - begin > chunk ? begin + chunk : last;
        progress.tick(static_cast<long long>(end - begin) * Width);
        for (SpMat::StorageIndex p = begin; p < end; ++p) {
            const double v = scale * value[p];
            const double* z = Z.data() + static_cast<Eigen::Index>(column_of[p]) * Width;
            double* y = Y + static_cast<Eigen::Index>(inner[p]) * Width;
            for (int k = 0; k < Width; ++k) y[k] += v * z[k];
        }
    }
}

// Half `half` of [0, N) cut at middle.
std::pair<NodeIndex, NodeIndex> range_of(int half, NodeIndex middle, NodeIndex N) {
    return half == 0 ? std::make_pair(NodeIndex{0}, middle) : std::make_pair(middle, N);
}

}  // namespace

// Rows [lo, hi) of a finished product: rows r into absorbed, rows C into their total,
// both cleared, then the column sums.
void settle(const ReductionSplit& split, int half, NodeIndex lo, NodeIndex hi, Eigen::Ref<RowBlock> Y,
            StepTotals& totals) {
    for (size_t k = 0; k < split.r.size(); ++k) {
        const NodeIndex i = split.r[k];
        if (i < lo || i >= hi) continue;
        if (totals.absorbed != nullptr) totals.absorbed->row(static_cast<Eigen::Index>(k)) += Y.row(i);
        Y.row(i).setZero();
    }
    double into_C = 0.0;
    for (NodeIndex i : split.closed.nodes) {
        if (i < lo || i >= hi) continue;
        into_C += Y.row(i).sum();
        Y.row(i).setZero();
    }
    totals.into_C_of_half[half] = into_C;
    const Eigen::Index g = Y.cols();
    double* sum = totals.mass_of_half.col(half).data();
    if (g == 1) {
        *sum = accurate_sum(Y.data(), lo, hi);
        return;
    }
    std::fill(sum, sum + g, 0.0);
    for (const double* y = Y.data() + lo * g; y < Y.data() + hi * g; y += g)
        for (Eigen::Index k = 0; k < g; ++k) sum[k] += y[k];
}

void series_step(const ReductionSplit& split, double scale, const Eigen::Ref<const RowBlock>& Z,
                 Eigen::Ref<RowBlock> Y, StepTotals& totals, VectorScratch* scratch) {
    const SpMat& T = split.T;
    const auto* outer = T.outerIndexPtr();
    if (!split.halves) {
        Y.setZero();
        Halves::Progress progress = Halves::Progress::here();
        scatter(T, outer, outer + 1, scale, Z, Y.data(), progress);
        settle(split, 0, 0, split.N, Y, totals);
        totals.mass_of_half.col(1).setZero();
        totals.into_C_of_half[1] = 0.0;
    } else if (scratch == nullptr || scratch->empty() || Z.cols() != 1) {
        const auto* middle = split.row_middle.data();
        auto by_rows = [&](int half, Halves::Progress& progress) {
            const auto [lo, hi] = range_of(half, split.middle_row, split.N);
            Y.middleRows(lo, hi - lo).setZero();
            scatter(T, half == 0 ? outer : middle, half == 0 ? middle : outer + 1, scale, Z, Y.data(), progress);
            settle(split, half, lo, hi, Y, totals);
        };
        split.halves->run(by_rows);
    } else {
        RowBlock* spare = &scratch->spare;
        auto by_columns = [&](int half, Halves::Progress& progress) {
            double* out = half == 0 ? Y.data() : spare->data();
            std::fill(out, out + Y.size(), 0.0);
            const auto [first, last] = range_of(half, split.middle_column, split.N);
            scatter_links<1>(T, scratch->column_of.data(), outer[first], outer[last], scale, Z, out, progress);
        };
        split.halves->run(by_columns);
        auto add = [&](int half, Halves::Progress& progress) {
            const auto [lo, hi] = range_of(half, split.N / 2, split.N);
            Y.middleRows(lo, hi - lo) += spare->middleRows(lo, hi - lo);
            progress.tick((hi - lo) * Y.cols());
            settle(split, half, lo, hi, Y, totals);
        };
        split.halves->run(add);
    }
    totals.mass = (totals.mass_of_half.col(0) + totals.mass_of_half.col(1)).transpose();
    totals.into_C = totals.into_C_of_half[0] + totals.into_C_of_half[1];
}

VectorScratch vector_scratch(const ReductionSplit& split) {
    VectorScratch scratch;
    if (!split.halves || !split.short_columns) return scratch;
    scratch.spare.resize(split.N, 1);
    const auto* outer = split.T.outerIndexPtr();
    scratch.column_of.resize(static_cast<size_t>(outer[split.N]));
    InterruptPacer pacer;
    for (NodeIndex j = 0; j < split.N; ++j) {
        pacer.tick(outer[j + 1] - outer[j] + 1);
        std::fill(scratch.column_of.begin() + outer[j], scratch.column_of.begin() + outer[j + 1], j);
    }
    return scratch;
}

void transposed_step(const ReductionSplit& split, double scale, const Eigen::VectorXd& x, Eigen::VectorXd& y) {
    const SpMat& T = split.T;
    auto gather = [&](NodeIndex first, NodeIndex last, Halves::Progress& progress) {
        for (NodeIndex j = first; j < last; ++j) {
            double sum = 0.0;
            for (SpMat::InnerIterator it(T, j); it; ++it) sum += it.value() * x[it.row()];
            progress.tick(T.outerIndexPtr()[j + 1] - T.outerIndexPtr()[j] + 1);
            y[j] = split.kind[static_cast<size_t>(j)] == ReductionSplit::in_X ? scale * sum : 0.0;
        }
    };
    if (!split.halves) {
        Halves::Progress progress = Halves::Progress::here();
        gather(0, split.N, progress);
        return;
    }
    auto by_columns = [&](int half, Halves::Progress& progress) {
        const auto [first, last] = range_of(half, split.middle_column, split.N);
        gather(first, last, progress);
    };
    split.halves->run(by_columns);
}

bool SeriesStop::done(double last) {
    if (!std::isfinite(last)) return true;  // NaN or infinite input: passed through, not iterated
    const double q = previous > 0.0 ? last / previous : 0.0;
    previous = last;
    if (last == 0.0) return true;
    return q < 1.0 && last / (1.0 - q) < tolerance;
}

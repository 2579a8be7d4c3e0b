#include "reduction/split.hpp"

#include "runtime/callbacks.hpp"
#include "graph/summation.hpp"

#include <algorithm>
#include <cmath>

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

// The rows of the result lie at random, most of them out of cache on large graphs:
// each link asks for the row of the link this far ahead, every cache line of it, so
// that the trips to memory overlap instead of following each other.
constexpr SpMat::StorageIndex ahead = 32;
constexpr Eigen::Index doubles_per_line = 8;

// Y += scale T Z, with the block width fixed at compile time where it is small
// (Width > 0), so that the row update is unrolled.
template <int Width>
void scatter(const SpMat& T, double scale, const Eigen::Ref<const RowBlock>& Z, double* Y) {
    const Eigen::Index g = Width > 0 ? Width : Z.cols();
    const auto* outer = T.outerIndexPtr();
    const auto* inner = T.innerIndexPtr();
    const double* value = T.valuePtr();
    const auto last = static_cast<SpMat::StorageIndex>(T.nonZeros() - 1);
    InterruptPacer pacer;
    for (Eigen::Index j = 0; j < T.cols(); ++j) {
        const double* z = Z.data() + j * g;
        pacer.tick((outer[j + 1] - outer[j]) * g + 1);
        for (auto p = outer[j]; p < outer[j + 1]; ++p) {
            // no overflow near 2^31 links
            const double* next = Y + static_cast<Eigen::Index>(inner[last - p > ahead ? p + ahead : last]) * g;
            for (Eigen::Index k = 0; k < g; k += doubles_per_line) __builtin_prefetch(next + k, 1);
            const double v = scale * value[p];
            double* y = Y + static_cast<Eigen::Index>(inner[p]) * g;
            for (Eigen::Index k = 0; k < g; ++k) y[k] += v * z[k];
        }
    }
}

}  // namespace

void settle(const std::vector<NodeIndex>& r, const std::vector<NodeIndex>& C, Eigen::Ref<RowBlock> Y,
            StepTotals& totals) {
    for (size_t k = 0; k < r.size(); ++k) {
        if (totals.absorbed != nullptr) totals.absorbed->row(static_cast<Eigen::Index>(k)) += Y.row(r[k]);
        Y.row(r[k]).setZero();
    }
    totals.into_C = 0.0;
    for (NodeIndex i : C) {
        totals.into_C += Y.row(i).sum();
        Y.row(i).setZero();
    }
    const Eigen::Index g = Y.cols();
    if (g == 1) {
        totals.mass[0] = accurate_sum(Y.data(), 0, Y.rows());
        return;
    }
    totals.mass.setZero();
    double* sum = totals.mass.data();
    for (const double* y = Y.data(); y < Y.data() + Y.size(); y += g)
        for (Eigen::Index k = 0; k < g; ++k) sum[k] += y[k];
}

void series_step(const ReductionSplit& split, double scale, const Eigen::Ref<const RowBlock>& Z,
                 Eigen::Ref<RowBlock> Y, StepTotals& totals) {
    Y.setZero();
    switch (Z.cols()) {
        case 1: scatter<1>(split.T, scale, Z, Y.data()); break;
        case 2: scatter<2>(split.T, scale, Z, Y.data()); break;
        case 3: scatter<3>(split.T, scale, Z, Y.data()); break;
        case 4: scatter<4>(split.T, scale, Z, Y.data()); break;
        case 6: scatter<6>(split.T, scale, Z, Y.data()); break;
        case 8: scatter<8>(split.T, scale, Z, Y.data()); break;
        default: scatter<0>(split.T, scale, Z, Y.data());
    }
    settle(split.r, split.closed.nodes, Y, totals);
}

bool SeriesStop::done(double last) {
    if (!std::isfinite(last)) return true;  // NaN or infinite input: passed through, not iterated
    const double q = previous > 0.0 ? last / previous : 0.0;
    previous = last;
    if (last == 0.0) return true;
    return q < 1.0 && last / (1.0 - q) < tolerance;
}

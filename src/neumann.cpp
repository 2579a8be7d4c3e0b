#include "neumann.hpp"

#include "callbacks.hpp"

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

// The rows of Y a product writes lie at random: ask for the one it writes some links
// ahead, so that many are on their way at once. A Y that fits in the L2 cache needs no
// such help, and there the requests only cost time (a tenth of a step on the Debian
// network).
constexpr long fetch_distance = 16;
constexpr Eigen::Index cached_bytes = 1 << 20;

// Y += scale T Z over all columns of T, with the block width fixed at compile time
// where it is small (Width > 0), so that the row update is unrolled.
template <int Width>
void scatter(const SpMat& T, double scale, const Eigen::Ref<const RowBlock>& Z, Eigen::Ref<RowBlock>& Y) {
    const Eigen::Index g = Width > 0 ? Width : Z.cols();
    const auto* outer = T.outerIndexPtr();
    const auto* inner = T.innerIndexPtr();
    const double* value = T.valuePtr();
    const auto end = outer[T.cols()];
    const bool fetch = Y.size() * static_cast<Eigen::Index>(sizeof(double)) > cached_bytes;
    InterruptPacer pacer;
    for (Eigen::Index j = 0; j < T.cols(); ++j) {
        const double* z = Z.data() + j * g;
        pacer.tick((outer[j + 1] - outer[j]) * g + 1);
        for (auto p = outer[j]; p < outer[j + 1]; ++p) {
            if (fetch && p + fetch_distance < end) {
                const double* ahead = Y.data() + static_cast<Eigen::Index>(inner[p + fetch_distance]) * g;
                for (Eigen::Index k = 0; k < g; k += 8) __builtin_prefetch(ahead + k, 1);
                __builtin_prefetch(ahead + g - 1, 1);
            }
            const double v = scale * value[p];
            double* y = Y.data() + static_cast<Eigen::Index>(inner[p]) * g;
            for (Eigen::Index k = 0; k < g; ++k) y[k] += v * z[k];
        }
    }
}

}  // namespace

void series_step(const ReductionSplit& split, double scale, const Eigen::Ref<const RowBlock>& Z,
                 Eigen::Ref<RowBlock> Y, RowBlock* absorbed, double* into_C) {
    Y.setZero();
    switch (Z.cols()) {
        case 1: scatter<1>(split.T, scale, Z, Y); break;
        case 2: scatter<2>(split.T, scale, Z, Y); break;
        case 3: scatter<3>(split.T, scale, Z, Y); break;
        case 4: scatter<4>(split.T, scale, Z, Y); break;
        case 6: scatter<6>(split.T, scale, Z, Y); break;
        case 8: scatter<8>(split.T, scale, Z, Y); break;
        default: scatter<0>(split.T, scale, Z, Y);
    }
    for (size_t k = 0; k < split.r.size(); ++k) {
        if (absorbed != nullptr) absorbed->row(static_cast<Eigen::Index>(k)) += Y.row(split.r[k]);
        Y.row(split.r[k]).setZero();
    }
    double C_total = 0.0;
    for (NodeIndex i : split.closed.nodes) {
        C_total += Y.row(i).sum();
        Y.row(i).setZero();
    }
    if (into_C != nullptr) *into_C = C_total;
}

void transposed_step(const ReductionSplit& split, double scale, const Eigen::VectorXd& x, Eigen::VectorXd& y) {
    const SpMat& T = split.T;
    InterruptPacer pacer;
    for (NodeIndex j = 0; j < split.N; ++j) {
        double sum = 0.0;
        for (SpMat::InnerIterator it(T, j); it; ++it) sum += it.value() * x[it.row()];
        pacer.tick(T.outerIndexPtr()[j + 1] - T.outerIndexPtr()[j] + 1);
        y[j] = split.kind[static_cast<size_t>(j)] == ReductionSplit::in_X ? scale * sum : 0.0;
    }
}

bool SeriesStop::done(double last) {
    if (!std::isfinite(last)) return true;  // NaN or infinite input: passed through, not iterated
    const double q = previous > 0.0 ? last / previous : 0.0;
    previous = last;
    if (last == 0.0) return true;
    return q < 1.0 && last / (1.0 - q) < tolerance;
}

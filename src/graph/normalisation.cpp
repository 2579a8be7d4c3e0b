#include "graph/normalisation.hpp"

#include "runtime/callbacks.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

using Eigen::VectorXd;

namespace {

// Replaces the overflowed totals (infinite although every value is finite) by the
// sum of the values divided by their largest magnitude. `target(j, k)` names the
// total that entry k of column j adds to.
template <class Target>
void rescale_overflowed(const SpMat& M, Normalisers& totals, Target target) {
    totals.scale = VectorXd::Ones(totals.sum.size());
    const auto overflowed = [&totals](Eigen::Index t) { return std::isinf(totals.sum[t]); };
    bool any = false;
    for (Eigen::Index t = 0; t < totals.sum.size(); ++t) any = any || overflowed(t);
    if (!any) return;
    InterruptPacer pacer;
    VectorXd largest = VectorXd::Zero(totals.sum.size());
    for (Eigen::Index j = 0; j < M.outerSize(); ++j) {
        for (SpMat::InnerIterator it(M, j); it; ++it) {
            const Eigen::Index t = target(j, it.row());
            largest[t] = std::max(largest[t], std::abs(it.value()));
        }
        pacer.tick(M.outerIndexPtr()[j + 1] - M.outerIndexPtr()[j] + 1);
    }
    VectorXd scaled = VectorXd::Zero(totals.sum.size());
    for (Eigen::Index j = 0; j < M.outerSize(); ++j) {
        for (SpMat::InnerIterator it(M, j); it; ++it) {
            const Eigen::Index t = target(j, it.row());
            if (overflowed(t) && std::isfinite(largest[t])) scaled[t] += it.value() / largest[t];
        }
        pacer.tick(M.outerIndexPtr()[j + 1] - M.outerIndexPtr()[j] + 1);
    }
    for (Eigen::Index t = 0; t < totals.sum.size(); ++t)
        if (overflowed(t) && std::isfinite(largest[t])) {
            totals.scale[t] = largest[t];
            totals.sum[t] = scaled[t];
        }
}

}  // namespace

VectorXd column_sums(const SpMat& M) {
    VectorXd sums = VectorXd::Zero(M.cols());
    InterruptPacer pacer;
    for (Eigen::Index j = 0; j < M.outerSize(); ++j) {
        for (SpMat::InnerIterator it(M, j); it; ++it) sums[j] += it.value();
        pacer.tick(M.outerIndexPtr()[j + 1] - M.outerIndexPtr()[j] + 1);
    }
    return sums;
}

VectorXd row_sums(const SpMat& M) {
    VectorXd sums = VectorXd::Zero(M.rows());
    InterruptPacer pacer;
    for (Eigen::Index j = 0; j < M.outerSize(); ++j) {
        for (SpMat::InnerIterator it(M, j); it; ++it) sums[it.row()] += it.value();
        pacer.tick(M.outerIndexPtr()[j + 1] - M.outerIndexPtr()[j] + 1);
    }
    return sums;
}

Normalisers column_normalisers(const SpMat& M) {
    Normalisers totals{column_sums(M), {}};
    rescale_overflowed(M, totals, [](Eigen::Index j, Eigen::Index) { return j; });
    return totals;
}

Normalisers row_normalisers(const SpMat& M) {
    Normalisers totals{row_sums(M), {}};
    rescale_overflowed(M, totals, [](Eigen::Index, Eigen::Index i) { return i; });
    return totals;
}

// Divides each column of canonical M by its total and drops the columns whose sum is
// exactly 0.0, straight into compressed storage; transposing on the way if asked.
// Rows of the transpose are filled in increasing column order, so they come out
// sorted too.
SpMat column_normalised(const SpMat& M, const Normalisers& totals, bool transpose) {
    const NodeIndex* outer = M.outerIndexPtr();
    const NodeIndex* inner = M.innerIndexPtr();
    const double* values = M.valuePtr();
    const VectorXd& sums = totals.sum;
    const Eigen::Index n = transpose ? M.rows() : M.cols();
    std::vector<NodeIndex> start(static_cast<size_t>(n) + 1, 0);
    InterruptPacer pacer;
    for (Eigen::Index j = 0; j < M.outerSize(); ++j) {
        for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) {
            const Eigen::Index target = transpose ? inner[k] : j;
            if (sums[target] != 0.0) ++start[static_cast<size_t>(target) + 1];
        }
        pacer.tick(outer[j + 1] - outer[j] + 1);
    }
    for (size_t t = 0; t < static_cast<size_t>(n); ++t) start[t + 1] += start[t];

    SpMat out(transpose ? M.cols() : M.rows(), n);
    out.resizeNonZeros(start.back());
    std::copy(start.begin(), start.end(), out.outerIndexPtr());
    NodeIndex* out_inner = out.innerIndexPtr();
    double* out_values = out.valuePtr();
    for (Eigen::Index j = 0; j < M.outerSize(); ++j) {
        for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) {
            const Eigen::Index target = transpose ? inner[k] : j;
            if (sums[target] == 0.0) continue;
            const NodeIndex pos = start[static_cast<size_t>(target)]++;
            out_inner[pos] = static_cast<NodeIndex>(transpose ? j : inner[k]);
            out_values[pos] = totals(values[k], target);
        }
        pacer.tick(outer[j + 1] - outer[j] + 1);
    }
    return out;
}

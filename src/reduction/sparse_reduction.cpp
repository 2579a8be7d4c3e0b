// The members of Graph for the reduction on semiS and vectors only.
#include "runtime/callbacks.hpp"
#include "reduction/secular_equation.hpp"
#include "graph/graph.hpp"
#include "graph/memory.hpp"
#include "reduction/split.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using Eigen::MatrixXd;

namespace {

constexpr double series_tolerance = 1e-15;

// Where each entry of indices sits among the distinct chosen nodes, first seen first.
std::vector<NodeIndex> distinct_of(const std::vector<int>& indices, std::vector<Eigen::Index>& place) {
    std::vector<NodeIndex> r;
    for (int i : indices) {
        const auto found = std::find(r.begin(), r.end(), i);
        place.push_back(found - r.begin());
        if (found == r.end()) r.push_back(i);
    }
    return r;
}

MatrixXd expanded(const MatrixXd& M, const std::vector<Eigen::Index>& place) { return M(place, place); }

// Columns [first, first + g) of B = alpha T_Xr into Z, stored by rows; the columns of
// Z beyond them stay zero.
void series_start(const ReductionSplit& split, Eigen::Index first, Eigen::Index g, Eigen::Ref<RowBlock> Z) {
    Z.setZero();
    for (Eigen::Index k = first; k < first + g; ++k) {
        for (SpMat::InnerIterator it(split.T, split.r[static_cast<size_t>(k)]); it; ++it)
            if (split.kind[static_cast<size_t>(it.row())] == ReductionSplit::in_X)
                Z(it.row(), k - first) = split.alpha * it.value();
    }
}

// The rows of a block are read and written at random, a cache line or more each: rows
// of 8 k doubles starting on a line boundary take k lines, unaligned ones up to k + 1.
constexpr Eigen::Index line = 8;

// Columns per block: whole lines, as many as keep two blocks within about n_r + 8 vectors,
// and at most two lines: on the 10^6-node graph wider blocks, and a single line, cost more
// per column (measured: benchmarks/results/code-comment-measurements.md).
Eigen::Index widest_block(Eigen::Index n) {
    return std::min({n, widest_series_block, std::max<Eigen::Index>(line, (n + 4) / 2 / line * line)});
}

// The stored width for the g columns of a pass: padded with zero columns to a divisor
// or multiple of a line where the widest block allows.
Eigen::Index stored_width(Eigen::Index g, Eigen::Index widest) {
    if (g >= widest) return widest;
    const Eigen::Index padded = g <= 2 ? g : g <= 4 ? 4 : (g + line - 1) / line * line;
    return std::min(padded, widest);
}

// R = alpha T_rX (I - alpha T_XX)^-1 B, by the Neumann series, a block of columns per
// sparse product.
MatrixXd absorbed_by_r(const ReductionSplit& split, const SpMat* rows_of_T) {
    const auto n = static_cast<Eigen::Index>(split.r.size());
    const Eigen::Index widest = widest_block(n);
    const auto size = static_cast<size_t>(split.N * widest);
    const PagedBuffer storage[2] = {PagedBuffer(size), PagedBuffer(size)};
    double* block[2] = {storage[0].data(), storage[1].data()};
    const BlockProduct product(split, rows_of_T);
    MatrixXd R(n, n);
    for (Eigen::Index first = 0; first < n; first += widest) {
        const Eigen::Index g = std::min(widest, n - first), width = stored_width(g, widest);
        RowBlock absorbed = RowBlock::Zero(n, width);
        StepTotals totals(width, &absorbed);
        Eigen::Map<RowBlock> start(block[0], split.N, width);
        series_start(split, first, g, start);
        const std::string stage = "reduced_google_matrix: the series for G_R, columns " + std::to_string(first + 1) +
                                  "-" + std::to_string(first + g) + " of " + std::to_string(n);
        SeriesStop stop{series_tolerance};
        for (int l = 0;; ++l) {
            Eigen::Map<RowBlock> Z(block[l % 2], split.N, width), Y(block[(l + 1) % 2], split.N, width);
            product.step(split.alpha, Z, Y, totals);
            const double mass = totals.mass.maxCoeff();
            const bool done = stop.done(mass);
            report_progress(
                {stage.c_str(), static_cast<unsigned long long>(l) + 1, 0, mass, done || l == max_series_steps});
            if (done) break;
            if (l == max_series_steps) {
                warn_not_converged("reduced_google_matrix: the series for G_R", static_cast<unsigned long long>(l),
                                   mass, series_tolerance);
                break;
            }
        }
        R.middleCols(first, g) = absorbed.leftCols(g);
    }
    return R;
}

}  // namespace

void Graph::sparse_reduction_into(const std::vector<int>& indices, ReducedGoogleMatrix& result, bool page) {
    std::vector<Eigen::Index> place;
    const std::vector<NodeIndex> r = distinct_of(indices, place);
    const auto n = static_cast<Eigen::Index>(r.size());
    const SpMat& T = page ? semiS : semiS_T;
    const std::vector<bool> reversed = page ? std::vector<bool>() : reversed_dangling();
    const std::vector<bool>& dangling = page ? is_dangling : reversed;
    const ReductionSplit split = split_for(T, alpha, dangling, r);
    release_free_memory();
    // Unless a column or a row of A cancels to zero, the columns of the other matrix are the rows of T.
    const SpMat& other = page ? semiS_T : semiS;
    const bool transposed = T.nonZeros() == A.nonZeros() && other.nonZeros() == A.nonZeros();
    const MatrixXd R = absorbed_by_r(split, transposed ? &other : nullptr);
    // After the blocks are freed: the cache is built once and kept for the rankings.
    VectorProducts products(split, rank_caches.of(*this, page));
    const UniformSeries uniform = uniform_series(products);
    const Eigen::VectorXd& R_u = uniform.into_r;

    // Sherman-Morrison for the rank-one term, with totals w_s^T P = 1_s^T B - 1^T R
    // (as 1_s^T (I - alpha T_ss) = w_s^T + alpha 1_r^T T_rs): short sums, no cancellation in d.
    Eigen::VectorXd w(n), t(n);
    MatrixXd G_rr(n, n);
    for (Eigen::Index k = 0; k < n; ++k) {
        w[k] = split.w(r[static_cast<size_t>(k)], dangling);
        G_rr.col(k).setConstant(w[k] / N);
        double into_s = 0.0;
        for (SpMat::InnerIterator it(T, r[static_cast<size_t>(k)]); it; ++it) {
            if (split.kind[static_cast<size_t>(it.row())] != ReductionSplit::in_r) {
                into_s += it.value();
                continue;
            }
            const auto i = std::find(r.begin(), r.end(), static_cast<NodeIndex>(it.row())) - r.begin();
            G_rr(i, k) += alpha * it.value();
        }
        t[k] = alpha * into_s - R.col(k).sum();
    }
    const double t_u = static_cast<double>(N - n) / N - R_u.sum();
    const double d = static_cast<double>(n) / N + R_u.sum();
    const Eigen::VectorXd q = (t + t_u * w) / d;
    MatrixXd G_R = G_rr + R + R_u * (w + q).transpose();
    G_R.rowwise() += q.transpose() / N;
    check_interrupt();

    const MatrixXd G_pr = projector_part(products, dangling, uniform);
    result.G_R = expanded(G_R, place);
    result.G_pr = expanded(G_pr, place);
    result.G_rr = expanded(G_rr, place);
    result.G_qr = (result.G_R - result.G_pr) - result.G_rr;
}

std::optional<MatrixXd> Graph::mended_projector_part(const std::vector<int>& indices, bool settled, bool page) {
    std::vector<Eigen::Index> place;
    const std::vector<bool> reversed = page ? std::vector<bool>() : reversed_dangling();
    const std::vector<bool>& dangling = page ? is_dangling : reversed;
    const ReductionSplit split = split_for(page ? semiS : semiS_T, alpha, dangling, distinct_of(indices, place));
    if (settled && split.closed.classes < 2) return std::nullopt;
    VectorProducts products(split, rank_caches.of(*this, page));
    const UniformSeries uniform = uniform_series(products);
    return expanded(projector_part(products, dangling, uniform), place);
}

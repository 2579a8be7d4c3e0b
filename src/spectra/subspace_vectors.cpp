#include "spectra/subspace_vectors.hpp"

#include "dense/eigen_decomposition.hpp"
#include "runtime/callbacks.hpp"

#include <cmath>
#include <utility>

using Eigen::Index;

namespace {

// Values this close are one value repeated: the solve through a block holding it would
// amplify rounding by more than 1e10.
constexpr double repeated_value_tie = 1e-10;
// Pivots of a singular block's rank-revealing decomposition below this, relative to the largest,
// count as zero: above the tie's 1e-10, so that a value within it of lambda is left out.
constexpr double singular_threshold = 1e-8;

}  // namespace

SubspaceVectors::SubspaceVectors(const SpMat& S, const std::vector<bool>& is_dangling,
                                 const InvariantSubspaces& found, std::vector<Eigen::MatrixXd> matrices,
                                 std::vector<Eigen::VectorXcd> values)
    : S_(S),
      found_(found),
      matrices_(std::move(matrices)),
      values_(std::move(values)),
      vectors_(found.blocks.size()),
      place_(static_cast<size_t>(S.cols()), -1),
      spread_(S.cols() > 0 ? 1.0 / static_cast<double>(S.cols()) : 0.0) {
    NodeIndex next = 0;
    start_.push_back(0);
    for (const std::vector<NodeIndex>& nodes : found.blocks) {
        for (const NodeIndex j : nodes) place_[static_cast<size_t>(j)] = next++;
        start_.push_back(next);
    }
    InterruptPacer pacer;
    for (size_t c = 0; c < found.core.size(); ++c) {
        const NodeIndex j = found.core[c];
        if (is_dangling[static_cast<size_t>(j)]) dangling_.push_back(static_cast<NodeIndex>(c));
        for (SpMat::InnerIterator it(S, j); it; ++it) {
            pacer.tick();
            if (const NodeIndex p = place_[static_cast<size_t>(it.row())]; p >= 0) {
                entry_place_.push_back(p);
                entry_core_.push_back(static_cast<NodeIndex>(c));
                entry_value_.push_back(it.value());
            }
        }
    }
    x_.resize(next);
    r_.resize(next);
}

const Eigen::MatrixXcd& SubspaceVectors::vectors_of(Index b) {
    Eigen::MatrixXcd& vectors = vectors_[static_cast<size_t>(b)];
    if (vectors.size() == 0)
        vectors = matrices_[static_cast<size_t>(b)].rows() == 1 ? Eigen::MatrixXcd::Ones(1, 1)
                                                                : dense_eigenvectors(matrices_[static_cast<size_t>(b)]);
    return vectors;
}

// Block b's eigenvector on its places, nothing elsewhere, and its links into the blocks below.
void SubspaceVectors::start_at(Index b, Index i) {
    x_.setZero();
    r_.setZero();
    x_.segment(start_[b], start_[b + 1] - start_[b]) = vectors_of(b).col(i);
    scatter(b);
}

void SubspaceVectors::scatter(Index b) {
    for (Index p = start_[b]; p < start_[b + 1]; ++p) {
        if (x_[p] == 0.0) continue;
        for (SpMat::InnerIterator it(S_, found_.blocks[static_cast<size_t>(b)][static_cast<size_t>(p - start_[b])]); it;
             ++it) {
            const NodeIndex q = place_[static_cast<size_t>(it.row())];
            if (q < start_[b] || q >= start_[b + 1]) r_[q] += it.value() * x_[p];
        }
    }
}

// Blocks top, top - 1, ..., 0: links only lead to lower blocks, so each one's inflow is
// complete when it is reached. A block that nothing reaches stays zero.
bool SubspaceVectors::sweep(Index top, std::complex<double> lambda) {
    bool own = true;
    InterruptPacer pacer;
    for (Index b = top; b >= 0; --b) {
        const Index first = start_[b], n = start_[b + 1] - start_[b];
        pacer.tick(n * n * n + 1);
        if ((r_.segment(first, n).array() == 0.0).all()) continue;
        const Eigen::VectorXcd& values = values_[static_cast<size_t>(b)];
        Index nearest = 0;
        const double distance = (values.array() - lambda).abs().minCoeff(&nearest);
        if (distance <= repeated_value_tie) {
            if (solved_singular(b, lambda)) {
                scatter(b);
            } else {
                start_at(b, nearest);
                own = false;
            }
            continue;
        }
        if (n == 1) {
            x_[first] = r_[first] / (lambda - matrices_[static_cast<size_t>(b)](0, 0));
        } else {
            shifted_ = -matrices_[static_cast<size_t>(b)].cast<std::complex<double>>();
            shifted_.diagonal().array() += lambda;
            lu_.compute(shifted_);
            x_.segment(first, n) = lu_.solve(r_.segment(first, n));
        }
        scatter(b);
    }
    return own;
}

// A singular block still has a solution when its inflow lies in the range of lambda I - S_BB (a
// repeated value with eigenvectors of its own, or an inflow that is rounding): then the
// least-squares one of least norm, which leaves out the block's own eigenvector. Solved means a
// residual below the tie, for vectors that start at unit norm.
bool SubspaceVectors::solved_singular(Index b, std::complex<double> lambda) {
    const Index first = start_[b], n = start_[b + 1] - start_[b];
    if (n == 1) {
        if (std::abs(r_[first]) > repeated_value_tie) return false;
        x_[first] = 0.0;
        return true;
    }
    shifted_ = -matrices_[static_cast<size_t>(b)].cast<std::complex<double>>();
    shifted_.diagonal().array() += lambda;
    Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXcd> decomposition(shifted_);
    decomposition.setThreshold(singular_threshold);
    const Eigen::VectorXcd x = decomposition.solve(r_.segment(first, n));
    if ((shifted_ * x - r_.segment(first, n)).norm() > repeated_value_tie) return false;
    x_.segment(first, n) = x;
    return true;
}

void SubspaceVectors::write(Eigen::Ref<Eigen::VectorXcd> out) const {
    for (size_t b = 0; b < found_.blocks.size(); ++b)
        for (size_t t = 0; t < found_.blocks[b].size(); ++t)
            out[found_.blocks[b][t]] = x_[start_[b] + static_cast<Index>(t)];
}

bool SubspaceVectors::of_block(Index b, Index i, Eigen::Ref<Eigen::VectorXcd> out) {
    start_at(b, i);
    const bool own = sweep(b - 1, values_[static_cast<size_t>(b)][i]);
    out.setZero();
    write(out);
    out.normalize();
    return own;
}

bool SubspaceVectors::of_core(std::complex<double> lambda, const Eigen::Ref<const Eigen::VectorXcd>& core_vector,
                              Eigen::Ref<Eigen::VectorXcd> out) {
    x_.setZero();
    std::complex<double> dangling = 0.0;
    for (const NodeIndex c : dangling_) dangling += core_vector[c];
    r_.setConstant(spread_ * dangling);
    for (size_t e = 0; e < entry_place_.size(); ++e) r_[entry_place_[e]] += entry_value_[e] * core_vector[entry_core_[e]];
    const bool own = sweep(static_cast<Index>(found_.blocks.size()) - 1, lambda);
    out.setZero();
    if (own)
        for (size_t c = 0; c < found_.core.size(); ++c) out[found_.core[c]] = core_vector[static_cast<Index>(c)];
    write(out);
    out.normalize();
    return own;
}

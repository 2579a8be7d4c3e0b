#include "spectra/krylov_schur.hpp"

#include "dense/kernels.hpp"
#include "spectra/projected_schur.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// A fresh space is done with when its leading value, below the threshold, has a residual
// this small: enough to place it, not to return it. Never finer than the locked vectors,
// which are known only to their own tolerance.
constexpr double placed = 1e-8;
// Rows of the basis rotated at a time, so that a restart needs no second basis; many
// rows, since each BLAS call costs a wait on its threads.
constexpr Index row_chunk = 4096;
// Vectors of each fresh space that looks for eigenvalues the converged ones lack: a
// space this large usually settles its leading value without a restart.
constexpr Index check_size = 80;

// The first block boundary of T at or after `rows`.
Index boundary_from(const MatrixXd& T, Index rows) {
    Index r = 0;
    while (r < rows) r += schur_block_size(T, r);
    return r;
}

}  // namespace

KrylovSchur::KrylovSchur(Index N, Index k, Index m, std::string what, KrylovSchurLimits limits)
    : N_(N),
      k_(k),
      m_(m),
      what_(std::move(what)),
      limits_(limits),
      V_(N, m + 1),
      B_(MatrixXd::Zero(m + 1, m)),
      x_(N),
      w_(N),
      h_(m + 1),
      g_(m + 1),
      pair_(N, 2),
      inner_(m + 1, 2),
      rows_(std::min(row_chunk, N), m),
      random_(0x5eedULL) {
    fresh_start();
}

const VectorXd& KrylovSchur::next() {
    x_ = V_.col(active_);
    return x_;
}

void KrylovSchur::fresh_start() {
    std::normal_distribution<double> normal;
    for (Index i = 0; i < N_; ++i) w_[i] = normal(random_);
    if (locked_ > 0) orthogonalise(locked_);
    V_.col(locked_) = w_.normalized();
    B_.rightCols(m_ - locked_).setZero();
    active_ = locked_;
    end_ = checking_ ? std::min(m_, locked_ + check_size) : m_;
}

void KrylovSchur::sort_schur(MatrixXd& T, MatrixXd& Z, Index rows) const {
    const Index n = T.rows();
    for (Index t = 0; t < rows && t < n; t += schur_block_size(T, t)) {
        Index best = t;
        for (Index s = t; s < n; s += schur_block_size(T, s))
            if (precedes(schur_block_value(T, s), schur_block_value(T, best))) best = s;
        // Blocks too close to exchange hold nearly the same values: their order is moot.
        if (best != t) move_schur_block(T, Z, best, t);
        check_interrupt();
    }
}

// Rows of the leading blocks still wanted: up to the k-th eigenvalue, or while checking,
// every value of modulus above the threshold.
Index KrylovSchur::wanted_rows(const MatrixXd& T) const {
    Index rows = 0;
    while (rows < T.rows()) {
        if (checking_ ? std::abs(schur_block_value(T, rows)) < threshold_ : locked_ + rows >= k_) break;
        rows += schur_block_size(T, rows);
    }
    return rows;
}

double KrylovSchur::locked_threshold() const {
    Eigen::VectorXcd values(locked_);
    for (Index j = 0; j < locked_;) {
        const Index size = schur_block_size(B_.topLeftCorner(locked_, locked_), j);
        values[j] = schur_block_value(B_.topLeftCorner(locked_, locked_), j);
        if (size == 2) values[j + 1] = std::conj(values[j]);
        j += size;
    }
    const auto order = spectrum_order(values);
    const double kth = std::abs(values[order[static_cast<size_t>(std::min(k_, locked_) - 1)]]);
    return kth * (1.0 - 1e-9) - spectrum_tie;
}

bool KrylovSchur::restart() {
    ++restarts_;
    const Index active = end_ - locked_;
    MatrixXd T = B_.block(locked_, locked_, active, active), Z;
    real_schur(T, Z);
    check_interrupt();
    sort_schur(T, Z, active);
    check_interrupt();
    const double beta = B_(end_, end_ - 1);
    // While checking, the leading value must converge too: only a converged value shows
    // that nothing of modulus above the threshold is left.
    const Index above = wanted_rows(T);
    const Index wanted = checking_ ? std::max(above, schur_block_size(T, 0)) : above;
    Index converged = 0;
    double worst = 0.0;
    for (Index size = 1; converged < active; converged += size) {
        size = schur_block_size(T, converged);
        const double residual = std::abs(beta) * Z.row(active - 1).segment(converged, size).norm();
        if (residual > limits_.tolerance) {
            worst = residual;
            break;
        }
    }
    // For progress: the wanted values' largest residual, which falls to the tolerance as they converge.
    residual_ = 0.0;
    for (Index row = 0, size = 1; row < std::min(wanted, active); row += size) {
        size = schur_block_size(T, row);
        residual_ = std::max(residual_, std::abs(beta) * Z.row(active - 1).segment(row, size).norm());
    }
    const double leading = std::abs(beta) * Z.row(active - 1).head(schur_block_size(T, 0)).norm();
    const bool placed_below = checking_ && above == 0 && leading <= std::max(placed, 100.0 * limits_.tolerance);
    const bool done = converged >= wanted || placed_below;
    if (!done && restarts_ >= limits_.max_restarts) {
        if (limits_.warn)
            warn_not_converged(what_, static_cast<unsigned long long>(restarts_), worst, limits_.tolerance);
        // The best approximations stand in for the missing values, but a look for
        // further ones has nothing to add.
        if (!checking_) compress(T, Z, wanted, wanted);
        return true;
    }
    if (done) {
        if (above == 0) return true;
        // Values converged beyond the wanted ones are locked too, as far as the basis keeps
        // room for the checks: the fresh spaces' leading values then lie further below the
        // threshold and settle in fewer checks.
        const Index lock =
            checking_ ? above : std::max(above, std::min(converged, boundary_from(T, m_ - locked_ - check_size)));
        compress(T, Z, lock, lock);
        if (m_ - locked_ < 3) return true;
        checking_ = true;
        threshold_ = locked_threshold();
        fresh_start();
        return false;
    }
    Index keep = boundary_from(T, std::min(active - 2, std::max(wanted + 1, (active + converged) / 2)));
    if (keep >= active) keep = boundary_from(T, keep - 3);
    compress(T, Z, keep, converged);
    return false;
}

// Keeps the leading `keep` Schur vectors of the active part, the first `lock` of them
// locked: their couplings to the residual, each below the tolerance, are dropped.
void KrylovSchur::compress(const MatrixXd& T, const MatrixXd& Z, Index keep, Index lock) {
    const Index active = end_ - locked_;
    const auto Y = Z.leftCols(keep);
    if (locked_ > 0) B_.block(0, locked_, locked_, keep) = (B_.block(0, locked_, locked_, active) * Y).eval();
    for (Index r = 0; r < N_; r += row_chunk) {
        const Index n = std::min(row_chunk, N_ - r);
        multiply(V_.block(r, locked_, n, active), Y, rows_.topLeftCorner(n, keep));
        V_.block(r, locked_, n, keep) = rows_.topLeftCorner(n, keep);
        check_interrupt();
    }
    V_.col(locked_ + keep) = V_.col(end_);
    Eigen::RowVectorXd coupling = B_(end_, end_ - 1) * Z.row(active - 1).head(keep);
    coupling.head(lock).setZero();
    B_.block(locked_, locked_, active + 1, active).setZero();
    B_.block(locked_, locked_, keep, keep) = T.topLeftCorner(keep, keep);
    if (locked_ + keep < end_) B_.row(locked_ + keep).segment(locked_, keep) = coupling;
    active_ = locked_ + keep;
    locked_ += lock;
}

Progress KrylovSchur::progress(bool last) const {
    return {what_.c_str(), static_cast<unsigned long long>(restarts_),
            static_cast<unsigned long long>(limits_.max_restarts), residual_, last};
}

PartialSchur KrylovSchur::result() {
    PartialSchur out;
    out.T = B_.topLeftCorner(locked_, locked_);
    out.Q = std::move(V_);
    out.size = locked_;
    return out;
}

#include "arnoldi.hpp"

#include "lapack.hpp"
#include "schur.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// A Schur vector is locked once ||A q - Q t|| falls below this: the eigenvectors
// built from the locked vectors then have residuals well below 1e-10.
constexpr double tolerance = 1e-12;
constexpr double tie = 1e-10;
// A fresh space is done with when its leading value, below the threshold, has a residual
// this small: enough to place it, not to return it.
constexpr double placed = 1e-8;
constexpr int max_restarts = 500;
// Rows of the basis rotated at a time, so that a restart needs no second basis; many
// rows, since each BLAS call costs a wait on its threads.
constexpr Index row_chunk = 4096;
// Rows of the basis per block of the fused Gram-Schmidt pass: a block stays in cache.
constexpr Index gram_chunk = 128;
// Rows of the basis per block of the passes that serve two vectors: a block of a few
// hundred basis vectors, read from memory for the first, is still in the L2 cache for
// the second. Measured: 512 rows spill out of it and take twice as long.
constexpr Index pair_chunk = 256;
// Vectors of each fresh space that looks for eigenvalues the converged ones lack: a
// space this large usually settles its leading value without a restart.
constexpr Index check_size = 80;

// The first block boundary of T at or after `rows`.
Index boundary_from(const MatrixXd& T, Index rows) {
    Index r = 0;
    while (r < rows) r += schur_block_size(T, r);
    return r;
}

bool precedes(std::complex<double> a, std::complex<double> b) {
    const double gap = std::abs(a) - std::abs(b);
    if (std::abs(gap) > tie) return gap > 0.0;
    return a.real() != b.real() ? a.real() > b.real() : a.imag() > b.imag();
}

}  // namespace

std::vector<Index> spectrum_order(const Eigen::VectorXcd& values) {
    std::vector<Index> order(static_cast<size_t>(values.size()));
    std::iota(order.begin(), order.end(), Index{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](Index a, Index b) { return std::abs(values[a]) > std::abs(values[b]); });
    for (size_t first = 0; first < order.size();) {
        size_t last = first + 1;
        while (last < order.size() && std::abs(values[order[last - 1]]) - std::abs(values[order[last]]) <= tie)
            ++last;
        std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(first),
                         order.begin() + static_cast<std::ptrdiff_t>(last), [&](Index a, Index b) {
                             const auto x = values[a], y = values[b];
                             return x.real() != y.real() ? x.real() > y.real() : x.imag() > y.imag();
                         });
        first = last;
    }
    return order;
}

KrylovSchur::KrylovSchur(Index N, Index k, Index m, std::string what)
    : N_(N),
      k_(k),
      m_(m),
      what_(std::move(what)),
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

// Classical Gram-Schmidt, repeated only when the projection removed more than half of
// w's square norm (the criterion of Daniel, Gragg, Kaufman and Stewart): one projection
// then leaves w orthogonal to working accuracy, and Pythagoras gives the norm after it
// without a pass over the basis. The repeat runs with the first subtraction, a block of
// rows at a time, so that each block of the basis is read once for both; these blocks run
// on Eigen's kernels, since a BLAS call per block costs more than the block's work.
void KrylovSchur::orthogonalise(Index columns) {
    const auto basis = V_.leftCols(columns);
    auto first = h_.head(columns);
    const double before = w_.squaredNorm();
    multiply_vector(true, 1.0, basis, w_, 0.0, first);
    if (before - first.squaredNorm() > 0.5 * before) {
        multiply_vector(false, -1.0, basis, first, 1.0, w_);
        return;
    }
    auto second = g_.head(columns);
    second.setZero();
    for (Index r = 0; r < N_; r += gram_chunk) {
        const Index n = std::min(gram_chunk, N_ - r);
        const auto rows = V_.block(r, 0, n, columns);
        w_.segment(r, n).noalias() -= rows * first;
        second.noalias() += rows.transpose() * w_.segment(r, n);
    }
    multiply_vector(false, -1.0, basis, second, 1.0, w_);
    first += second;
}

// Delayed reorthogonalisation (DCGS2, Bielich et al. 2022): the product of the newest
// basis vector is projected once, and that vector itself gets its second projection in
// the same two passes over the basis, the Arnoldi relation being corrected for it. So
// the basis comes from memory twice per product, once for both projections and once
// for both subtractions; these passes take most of the time.
void KrylovSchur::append() {
    const Index j = active_;
    auto inner = inner_.topRows(j);
    pair_.col(0) = V_.col(j);
    pair_.col(1) = w_;
    inner.setZero();
    for (Index r = 0; r < N_; r += pair_chunk) {
        const Index n = std::min(pair_chunk, N_ - r);
        const auto rows = V_.block(r, 0, n, j);
        if (pending_) multiply_vector(true, 1.0, rows, pair_.col(0).segment(r, n), 1.0, inner.col(0));
        multiply_vector(true, 1.0, rows, pair_.col(1).segment(r, n), 1.0, inner.col(1));
    }
    const auto s = inner.col(0);
    const auto t = inner.col(1);
    // v = V s + nu v_new, so A v_new = (w - V B s) / nu.
    const double nu = pending_ ? std::sqrt(pair_.col(0).squaredNorm() - s.squaredNorm()) : 1.0;
    const double along = (pair_.col(0).dot(pair_.col(1)) - s.dot(t)) / nu;
    if (pending_) {
        const double beta = B_(j, j - 1);
        B_.col(j - 1).head(j) += beta * s;
        B_(j, j - 1) = beta * nu;
    }
    auto h = h_.head(j + 1);
    h.head(j) = t;
    h[j] = along;
    h.noalias() -= B_.topLeftCorner(j + 1, j) * s;
    h /= nu;
    const double size = pair_.col(1).norm() / nu;
    for (Index r = 0; r < N_; r += pair_chunk) {
        const Index n = std::min(pair_chunk, N_ - r);
        const auto rows = V_.block(r, 0, n, j);
        if (pending_) multiply_vector(false, -1.0, rows, s, 1.0, pair_.col(0).segment(r, n));
        multiply_vector(false, -1.0, rows, t, 1.0, pair_.col(1).segment(r, n));
    }
    V_.col(j) = pair_.col(0) / nu;
    w_ = (pair_.col(1) - along * pair_.col(0) / nu) / nu;
    B_.col(j).head(j + 1) = h;
    const double beta = w_.norm();
    active_ = j + 1;
    ++products_;
    // An invariant subspace: the factorisation goes on in a random direction.
    if (!(beta > 1e-12 * size)) return start_afresh_after(j);
    B_(j + 1, j) = beta;
    V_.col(j + 1) = w_ / beta;
    pending_ = true;
    if (full()) settle();
}

void KrylovSchur::start_afresh_after(Index j) {
    B_(j + 1, j) = 0.0;
    std::normal_distribution<double> normal;
    for (Index i = 0; i < N_; ++i) w_[i] = normal(random_);
    orthogonalise(j + 1);
    V_.col(j + 1) = w_.normalized();
    pending_ = false;
}

// The second projection of the newest vector, before a restart reads it.
void KrylovSchur::settle() {
    const Index j = active_;
    w_ = V_.col(j);
    auto s = g_.head(j);
    multiply_vector(true, 1.0, V_.leftCols(j), w_, 0.0, s);
    multiply_vector(false, -1.0, V_.leftCols(j), s, 1.0, w_);
    const double nu = w_.norm();
    V_.col(j) = w_ / nu;
    const double beta = B_(j, j - 1);
    B_.col(j - 1).head(j) += beta * s;
    B_(j, j - 1) = beta * nu;
    pending_ = false;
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
    return kth * (1.0 - 1e-9) - tie;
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
        if (residual > tolerance) {
            worst = residual;
            break;
        }
    }
    const double leading = std::abs(beta) * Z.row(active - 1).head(schur_block_size(T, 0)).norm();
    const bool placed_below = checking_ && above == 0 && leading <= placed;
    const bool done = converged >= wanted || placed_below;
    if (!done && restarts_ >= max_restarts) {
        warn_not_converged(what_, static_cast<unsigned long long>(restarts_), worst, tolerance);
        // The best approximations stand in for the missing values, but a look for
        // further ones has nothing to add.
        if (!checking_) compress(T, Z, wanted, wanted);
        return true;
    }
    if (done) {
        if (above == 0) return true;
        compress(T, Z, above, above);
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

PartialSchur KrylovSchur::result() {
    PartialSchur out;
    out.T = B_.topLeftCorner(locked_, locked_);
    out.Q = std::move(V_);
    out.size = locked_;
    return out;
}

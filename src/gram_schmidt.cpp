#include "arnoldi.hpp"

#include "lapack.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <random>

using Eigen::Index;

namespace {

// Rows of the basis per block of the passes that serve two vectors, for `columns` basis
// vectors: a block read from memory for the first is still in cache for the second.
// Measured at k = 200 on the Debian network (512 KiB L2, 32 MiB L3): blocks of 3.5 MiB
// took 6.1-6.7 s, of 1.7 MiB 6.9-7.1 s, of 6.7 MiB 8.6 s, and 256 rows (0.8 MiB at 420
// vectors) 8.3-10.4 s.
Index pair_chunk(Index columns) {
    constexpr Index block = 448 * 1024;  // doubles
    return std::max<Index>(32, block / std::max<Index>(columns, 1) / 8 * 8);
}

}  // namespace

// Classical Gram-Schmidt twice, for the rare vector that starts a space afresh.
void KrylovSchur::orthogonalise(Index columns) {
    const auto basis = V_.leftCols(columns);
    for (auto* coefficients : {&h_, &g_}) {
        auto c = coefficients->head(columns);
        multiply_vector(true, 1.0, basis, w_, 0.0, c);
        multiply_vector(false, -1.0, basis, c, 1.0, w_);
    }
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
    const Index chunk = pair_chunk(j);
    for (Index r = 0; r < N_; r += chunk) {
        const Index n = std::min(chunk, N_ - r);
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
    for (Index r = 0; r < N_; r += chunk) {
        const Index n = std::min(chunk, N_ - r);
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

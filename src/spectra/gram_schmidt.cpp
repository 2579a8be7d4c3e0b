// The members of KrylovSchur that orthogonalise its products against the basis.
#include "spectra/krylov_schur.hpp"

#include "dense/kernels.hpp"
#include "engine/thread_pool.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <random>
#include <vector>

using Eigen::Index;

namespace {

// The two-vector passes are bound by reading the basis from memory: each reads a
// column once for both vectors, four columns at a time, where OpenBLAS's dgemv read it
// once per vector. Four lanes of doubles, in AVX2 registers where the processor has
// them; the sums run in the same order either way, so the numbers do not depend on the
// machine.
using Packet = double __attribute__((vector_size(32)));
// The same lanes at any address of a double.
using Lanes = double __attribute__((vector_size(32), aligned(8), may_alias));

#define QUAVEL_INLINE inline __attribute__((always_inline))

QUAVEL_INLINE const Lanes& at(const double* p) { return *reinterpret_cast<const Lanes*>(p); }

QUAVEL_INLINE Lanes& at(double* p) { return *reinterpret_cast<Lanes*>(p); }

QUAVEL_INLINE double sum(const Packet& v) { return (v[0] + v[2]) + (v[1] + v[3]); }

// A view of the basis block the passes read.
struct Columns {
    const double* data;
    Index rows, cols, stride;
};

// s[q] = a_q . x and t[q] = a_q . y for the W columns a_q from `a`.
template <int W>
QUAVEL_INLINE void project_columns(const double* a, Index stride, Index n, const double* x, const double* y,
                                   double* s, double* t) {
    Packet S[W] = {}, T[W] = {};
    const Index whole = n - n % 4;
    for (Index i = 0; i < whole; i += 4) {
        const Packet u = at(x + i), v = at(y + i);
        for (int q = 0; q < W; ++q) {
            const Packet z = at(a + q * stride + i);
            S[q] += z * u;
            T[q] += z * v;
        }
    }
    for (int q = 0; q < W; ++q) {
        double sq = sum(S[q]), tq = sum(T[q]);
        for (Index i = whole; i < n; ++i) {
            sq += a[q * stride + i] * x[i];
            tq += a[q * stride + i] * y[i];
        }
        s[q] = sq;
        t[q] = tq;
    }
}

// x -= sum_q s[q] a_q and y -= sum_q t[q] a_q.
template <int W>
QUAVEL_INLINE void subtract_columns(const double* a, Index stride, Index n, const double* s, const double* t,
                                    double* x, double* y) {
    Packet S[W], T[W];
    for (int q = 0; q < W; ++q) {
        S[q] = Packet{} + s[q];
        T[q] = Packet{} + t[q];
    }
    const Index whole = n - n % 4;
    for (Index i = 0; i < whole; i += 4) {
        Packet u = at(x + i), v = at(y + i);
        for (int q = 0; q < W; ++q) {
            const Packet z = at(a + q * stride + i);
            u -= z * S[q];
            v -= z * T[q];
        }
        at(x + i) = u;
        at(y + i) = v;
    }
    for (Index i = whole; i < n; ++i)
        for (int q = 0; q < W; ++q) {
            x[i] -= a[q * stride + i] * s[q];
            y[i] -= a[q * stride + i] * t[q];
        }
}

QUAVEL_INLINE void project_pair_body(const Columns& V, const double* x, const double* y, double* s, double* t) {
    Index c = 0;
    for (; c + 4 <= V.cols; c += 4) project_columns<4>(V.data + c * V.stride, V.stride, V.rows, x, y, s + c, t + c);
    for (; c < V.cols; ++c) project_columns<1>(V.data + c * V.stride, V.stride, V.rows, x, y, s + c, t + c);
}

QUAVEL_INLINE void subtract_pair_body(const Columns& V, const double* s, const double* t, double* x, double* y) {
    Index c = 0;
    for (; c + 4 <= V.cols; c += 4) subtract_columns<4>(V.data + c * V.stride, V.stride, V.rows, s + c, t + c, x, y);
    for (; c < V.cols; ++c) subtract_columns<1>(V.data + c * V.stride, V.stride, V.rows, s + c, t + c, x, y);
}

#if defined(__x86_64__)
#define QUAVEL_AVX2 __attribute__((target("avx2")))
bool has_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#else
#define QUAVEL_AVX2
bool has_avx2() { return false; }
#endif

void project_pair_plain(const Columns& V, const double* x, const double* y, double* s, double* t) {
    project_pair_body(V, x, y, s, t);
}

QUAVEL_AVX2 void project_pair_avx2(const Columns& V, const double* x, const double* y, double* s, double* t) {
    project_pair_body(V, x, y, s, t);
}

void subtract_pair_plain(const Columns& V, const double* s, const double* t, double* x, double* y) {
    subtract_pair_body(V, s, t, x, y);
}

QUAVEL_AVX2 void subtract_pair_avx2(const Columns& V, const double* s, const double* t, double* x, double* y) {
    subtract_pair_body(V, s, t, x, y);
}

// The passes run on the pool a band of rows at a time (a multiple of the lanes): a basis of
// up to one band is one task, as before; beyond, each band's projections are kept and added
// up in band order, so the numbers do not depend on the threads either.
constexpr Index band_rows = Index(1) << 16;

Index bands(const Columns& V) { return (V.rows + band_rows - 1) / band_rows; }

Columns band(const Columns& V, Index b) {
    return {V.data + b * band_rows, std::min(band_rows, V.rows - b * band_rows), V.cols, V.stride};
}

void project_pair(const Columns& V, const double* x, const double* y, double* s, double* t,
                  std::vector<double>& parts) {
    const auto project = has_avx2() ? project_pair_avx2 : project_pair_plain;
    const Index count = bands(V);
    if (count <= 1) return project(V, x, y, s, t);
    parts.resize(static_cast<size_t>(2 * count * V.cols));
    engine::parallel_for(static_cast<size_t>(count), [&](size_t task) {
        const Index b = static_cast<Index>(task);
        double* out = parts.data() + 2 * b * V.cols;
        project(band(V, b), x + b * band_rows, y + b * band_rows, out, out + V.cols);
    });
    for (Index q = 0; q < V.cols; ++q) {
        double sq = 0.0, tq = 0.0;
        for (Index b = 0; b < count; ++b) {
            sq += parts[static_cast<size_t>(2 * b * V.cols + q)];
            tq += parts[static_cast<size_t>((2 * b + 1) * V.cols + q)];
        }
        s[q] = sq;
        t[q] = tq;
    }
}

// Each row's update is the same whatever the bands.
void subtract_pair(const Columns& V, const double* s, const double* t, double* x, double* y) {
    const auto subtract = has_avx2() ? subtract_pair_avx2 : subtract_pair_plain;
    engine::parallel_for(static_cast<size_t>(bands(V)), [&](size_t task) {
        const Index b = static_cast<Index>(task);
        subtract(band(V, b), s, t, x + b * band_rows, y + b * band_rows);
    });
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
    const Columns basis{V_.data(), N_, j, V_.outerStride()};
    project_pair(basis, pair_.col(0).data(), pair_.col(1).data(), inner.col(0).data(), inner.col(1).data(),
                 projections_);
    // A settled vector needs no second projection.
    if (!pending_) inner.col(0).setZero();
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
    subtract_pair(basis, s.data(), t.data(), pair_.col(0).data(), pair_.col(1).data());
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

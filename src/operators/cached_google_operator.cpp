#include "operators/cached_google_operator.hpp"

#include "runtime/callbacks.hpp"
#include "graph/summation.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

using Eigen::Index;
using Eigen::VectorXd;

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// y = (alpha y + (1 - alpha) V) + teleport D, entry by entry; returns the L1 distance
// between the new y and x, and the sum of the new y.
template <class TeleportVector, class DanglingVector>
std::pair<double, double> add_teleport(const VectorXd& x_in, VectorXd& y_in, double alpha, double teleport,
                                       TeleportVector V, DanglingVector D) {
    const double beta = 1.0 - alpha;
    const double* x = x_in.data();
    double* y = y_in.data();
    const Index n = y_in.size();
    const auto combine = [=](Index i) { return y[i] = (alpha * y[i] + beta * V(i)) + teleport * D(i); };
    CompensatedSum change;
    CompensatedSum sum;
    for (Index begin = 0; begin < n; begin += summation_block) {
        const Index end = std::min(n, begin + summation_block);
        // Pairs of entries are added first, into two partial sums of each kind, so that
        // the additions do not all wait on each other.
        double c0 = 0.0, c1 = 0.0, s0 = 0.0, s1 = 0.0;
        Index i = begin;
        for (; i + 4 <= end; i += 4) {
            const double v0 = combine(i), v1 = combine(i + 1), v2 = combine(i + 2), v3 = combine(i + 3);
            c0 += std::abs(v0 - x[i]) + std::abs(v1 - x[i + 1]);
            c1 += std::abs(v2 - x[i + 2]) + std::abs(v3 - x[i + 3]);
            s0 += v0 + v1;
            s1 += v2 + v3;
        }
        for (; i < end; ++i) {
            const double v = combine(i);
            c0 += std::abs(v - x[i]);
            s0 += v;
        }
        change.add(c0 + c1);
        sum.add(s0 + s1);
    }
    return {change.value(), sum.value()};
}

}  // namespace

CachedGoogleOperator::CachedGoogleOperator(const RankCache& cache, const SpMat& S, double alpha, const VectorXd& V,
                                           const VectorXd* D)
    : cache_(cache), S_(S), alpha_(alpha), work_(cache.work_size()) {
    // The usual uniform V needs neither reading nor renumbering.
    if (V.size() > 0 && std::all_of(V.begin(), V.end(), [&V](double v) { return same_bits(v, V[0]); }))
        uniform_ = V[0];
    else
        to_cache_order(V, V_);
    if (D) to_cache_order(*D, D_);
}

// Each instantiation is the loop of its own vectors: without D the arithmetic is V's alone.
template <class F>
auto CachedGoogleOperator::with_vectors(F f) {
    const auto entries = [](const VectorXd& v) { return [p = v.data()](Index i) { return p[i]; }; };
    if (V_.size() == 0) {
        const auto V = [v = uniform_](Index) { return v; };
        return D_.size() == 0 ? f(V, V) : f(V, entries(D_));
    }
    return D_.size() == 0 ? f(entries(V_), entries(V_)) : f(entries(V_), entries(D_));
}

std::pair<double, double> CachedGoogleOperator::step(const VectorXd& x, VectorXd& y) {
    check_interrupt();
    const double dangling_sum = accurate_sum(x.data(), cache_.first_dangling(), size());
    cache_.multiply(S_, x.data(), y.data(), work_.data());
    const double teleport = alpha_ * dangling_sum;
    return with_vectors([&](auto V, auto D) { return add_teleport(x, y, alpha_, teleport, V, D); });
}

// G^T x = alpha S^T x + (alpha d + (1 - alpha) 1) (V . x), or with D
// alpha S^T x + alpha d (D . x) + (1 - alpha) 1 (V . x).
void CachedGoogleOperator::apply_transposed(const VectorXd& x, VectorXd& y) {
    check_interrupt();
    const double teleport = V_.size() == 0 ? uniform_ * accurate_sum(x.data(), 0, x.size()) : V_.dot(x);
    cache_.multiply_transposed(S_, x.data(), y.data(), work_.data());
    const double beta = 1.0 - alpha_;
    if (D_.size() == 0) {
        for (Index c = 0; c < y.size(); ++c)
            y[c] = alpha_ * y[c] + (c >= cache_.first_dangling() ? 1.0 : beta) * teleport;
        return;
    }
    const double spread = D_.dot(x);
    for (Index c = 0; c < y.size(); ++c)
        y[c] = alpha_ * y[c] + (c >= cache_.first_dangling() ? alpha_ * spread + beta * teleport : beta * teleport);
}

void CachedGoogleOperator::start(const VectorXd& x) {
    const Index n = size();
    x_ = x;
    product_ = VectorXd::Zero(n);
    sum_ = 1.0;
    const std::vector<double>& weight = cache_.weight();
    for (NodeIndex b = 0; b < cache_.segments(); ++b) {
        double* s = work_.data() + segments::slice(b);
        const NodeIndex begin = b * segments::width;
        const NodeIndex end = segments::end(b, static_cast<NodeIndex>(n));
        for (NodeIndex c = begin; c < end; ++c) s[c - begin] = weight[c] * x_[c];
        s[end - begin] = 0.0;
    }
    dangling_ = accurate_sum(x_.data(), cache_.first_dangling(), n);
}

double CachedGoogleOperator::advance() {
    check_interrupt();
    cache_.accumulate(S_, x_.data(), work_.data(), product_.data());
    const double scale = sum_ > 0.0 ? 1.0 / sum_ : 1.0;
    const double change = with_vectors([&](auto V, auto D) { return fused_pass(scale, V, D); });
    dangling_ = accurate_sum(x_.data(), cache_.first_dangling(), size());
    return change;
}

void CachedGoogleOperator::current(VectorXd& result) const {
    if (sum_ > 0.0)
        result = x_ / sum_;
    else
        result = x_;
}

// With x the current x divided by sum_ (as scale), and the product of the cached S
// and x times sum_ (product_), forms the new x:
//   (alpha scale product + (1 - alpha) V) + alpha scale (x over the dangling nodes) D,
// its L1 distance to scale x and its sum, weight * x for the next product, and clears
// the product.
template <class TeleportVector, class DanglingVector>
double CachedGoogleOperator::fused_pass(double scale, TeleportVector V, DanglingVector D) {
    const double a = alpha_ * scale;
    const double beta = 1.0 - alpha_;
    const double teleport = alpha_ * scale * dangling_;
    const NodeIndex n = static_cast<NodeIndex>(size());
    const double* weight = cache_.weight().data();
    double* x = x_.data();
    double* p = product_.data();
    CompensatedSum change;
    CompensatedSum sum;
    // The new entry i, with its distance to the current one; it replaces x's and clears the product's.
    const auto next = [&](Index i, double* s, double& distance) {
        const double v = (a * p[i] + beta * V(i)) + teleport * D(i);
        distance = std::abs(v - scale * x[i]);
        x[i] = v;
        p[i] = 0.0;
        s[i] = weight[i] * v;
        return v;
    };
    for (NodeIndex b = 0; b < cache_.segments(); ++b) {
        // s is indexed by position, shifted so that its segment's slice starts at begin.
        const Index begin = b * segments::width;
        const Index end = segments::end(b, n);
        double* s = work_.data() + segments::slice(b) - begin;
        for (Index first = begin; first < end; first += summation_block) {
            const Index last = std::min(end, first + summation_block);
            // Pairs of entries are added first, into two partial sums of each kind, so
            // that the additions do not all wait on each other.
            double c0 = 0.0, c1 = 0.0, t0 = 0.0, t1 = 0.0;
            double d0, d1, d2, d3;
            Index i = first;
            for (; i + 4 <= last; i += 4) {
                const double v0 = next(i, s, d0), v1 = next(i + 1, s, d1);
                const double v2 = next(i + 2, s, d2), v3 = next(i + 3, s, d3);
                c0 += d0 + d1;
                c1 += d2 + d3;
                t0 += v0 + v1;
                t1 += v2 + v3;
            }
            for (; i < last; ++i) {
                t0 += next(i, s, d0);
                c0 += d0;
            }
            change.add(c0 + c1);
            sum.add(t0 + t1);
        }
    }
    sum_ = sum.value();
    return change.value();
}

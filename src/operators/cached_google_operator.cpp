#include "operators/cached_google_operator.hpp"

#include "engine/thread_pool.hpp"
#include "runtime/callbacks.hpp"
#include "graph/summation.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

using Eigen::Index;
using Eigen::VectorXd;

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// The summation blocks of one segment: each task of the fused pass covers one segment.
constexpr Index segment_span = segments::width;

// Over [first, last): f(i) gives entry i's new value and its distance to the old; returns
// the L1 change and the sum, each added in pairs into two partial sums, so that the
// additions do not all wait on each other.
template <class Entry>
std::pair<double, double> block_totals(Index first, Index last, Entry f) {
    double c0 = 0.0, c1 = 0.0, t0 = 0.0, t1 = 0.0;
    double d0, d1, d2, d3;
    Index i = first;
    for (; i + 4 <= last; i += 4) {
        const double v0 = f(i, d0), v1 = f(i + 1, d1), v2 = f(i + 2, d2), v3 = f(i + 3, d3);
        c0 += d0 + d1;
        c1 += d2 + d3;
        t0 += v0 + v1;
        t1 += v2 + v3;
    }
    for (; i < last; ++i) {
        t0 += f(i, d0);
        c0 += d0;
    }
    return {c0 + c1, t0 + t1};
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
    const double dangling_sum = accurate_sum(x.data(), cache_.first_dangling(), size(), parts_);
    cache_.multiply(x.data(), y.data(), work_.data());
    const double teleport = alpha_ * dangling_sum;
    return with_vectors([&](auto V, auto D) { return add_teleport(x, y, teleport, V, D); });
}

// y = (alpha y + (1 - alpha) V) + teleport D, entry by entry; returns the L1 distance
// between the new y and x, and the sum of the new y.
template <class TeleportVector, class DanglingVector>
std::pair<double, double> CachedGoogleOperator::add_teleport(const VectorXd& x_in, VectorXd& y_in, double teleport,
                                                             TeleportVector V, DanglingVector D) {
    const double alpha = alpha_;
    const double beta = 1.0 - alpha;
    const double* x = x_in.data();
    double* y = y_in.data();
    return paired_block_sums(y_in.size(), block_task_span, change_parts_, sum_parts_, [&](Index first, Index last) {
        return block_totals(first, last, [&](Index i, double& distance) {
            const double v = y[i] = (alpha * y[i] + beta * V(i)) + teleport * D(i);
            distance = std::abs(v - x[i]);
            return v;
        });
    });
}

// G^T x = alpha S^T x + (alpha d + (1 - alpha) 1) (V . x), or with D
// alpha S^T x + alpha d (D . x) + (1 - alpha) 1 (V . x).
void CachedGoogleOperator::apply_transposed(const VectorXd& x, VectorXd& y) {
    check_interrupt();
    const double teleport = V_.size() == 0 ? uniform_ * accurate_sum(x.data(), 0, x.size(), parts_) : V_.dot(x);
    cache_.multiply_transposed(S_, x.data(), y.data(), work_.data());
    const double beta = 1.0 - alpha_;
    const double spread = D_.size() == 0 ? teleport : alpha_ * D_.dot(x) + beta * teleport;
    const Index first_dangling = cache_.first_dangling();
    const Index n = y.size();
    engine::parallel_for(static_cast<size_t>((n + segments::width - 1) / segments::width), [&](size_t t) {
        const Index end = std::min(n, static_cast<Index>(t + 1) * segments::width);
        for (Index c = static_cast<Index>(t) * segments::width; c < end; ++c)
            y[c] = alpha_ * y[c] + (c >= first_dangling ? spread : beta * teleport);
    });
}

void CachedGoogleOperator::start(const VectorXd& x) {
    const Index n = size();
    x_ = x;
    product_ = VectorXd::Zero(n);
    sum_ = 1.0;
    const std::vector<double>& weight = cache_.weight();
    engine::parallel_for(static_cast<size_t>(cache_.segments()), [&](size_t t) {
        const NodeIndex b = static_cast<NodeIndex>(t);
        double* s = work_.data() + segments::slice(b);
        const NodeIndex begin = b * segments::width;
        const NodeIndex end = segments::end(b, static_cast<NodeIndex>(n));
        for (NodeIndex c = begin; c < end; ++c) s[c - begin] = weight[c] * x_[c];
        s[end - begin] = 0.0;
    });
    dangling_ = accurate_sum(x_.data(), cache_.first_dangling(), n, parts_);
}

double CachedGoogleOperator::advance() {
    check_interrupt();
    cache_.accumulate(x_.data(), work_.data(), product_.data());
    const double scale = sum_ > 0.0 ? 1.0 / sum_ : 1.0;
    const double change = with_vectors([&](auto V, auto D) { return fused_pass(scale, V, D); });
    dangling_ = accurate_sum(x_.data(), cache_.first_dangling(), size(), parts_);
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
// the product. A segment at a time, on the pool: each writes its own slice of the work
// vector.
template <class TeleportVector, class DanglingVector>
double CachedGoogleOperator::fused_pass(double scale, TeleportVector V, DanglingVector D) {
    const double a = alpha_ * scale;
    const double beta = 1.0 - alpha_;
    const double teleport = alpha_ * scale * dangling_;
    const double* weight = cache_.weight().data();
    double* x = x_.data();
    double* p = product_.data();
    double* work = work_.data();
    const auto [change, sum] = paired_block_sums(size(), segment_span, change_parts_, sum_parts_, [&](Index first, Index last) {
        // s is indexed by position, shifted so that its segment's slice starts at the segment's first node.
        const NodeIndex b = static_cast<NodeIndex>(first / segments::width);
        double* s = work + segments::slice(b) - Index(b) * segments::width;
        return block_totals(first, last, [&](Index i, double& distance) {
            const double v = (a * p[i] + beta * V(i)) + teleport * D(i);
            distance = std::abs(v - scale * x[i]);
            x[i] = v;
            p[i] = 0.0;
            s[i] = weight[i] * v;
            return v;
        });
    });
    sum_ = sum;
    return change;
}

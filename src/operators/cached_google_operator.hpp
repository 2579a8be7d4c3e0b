#pragma once

#include "operators/operator.hpp"
#include "ranking/rank_cache.hpp"

#include <Eigen/Dense>

#include <utility>
#include <vector>

// G = alpha S + V (alpha d + (1 - alpha) 1)^T, as GoogleOperator, over a RankCache:
// the vectors it takes and returns are in the cache's numbering (to_cache_order and
// to_node_order convert). alpha and V are those of one computation. Each product
// checks for an interruption. With D, the dangling nodes' columns spread by D instead:
// G = alpha S + alpha D d^T + (1 - alpha) V 1^T.
class CachedGoogleOperator {
public:
    CachedGoogleOperator(const RankCache& cache, const SpMat& S, double alpha, const Eigen::VectorXd& V,
                         const Eigen::VectorXd* D = nullptr);

    Eigen::Index size() const { return cache_.size(); }
    void apply(const Eigen::VectorXd& x, Eigen::VectorXd& y) { step(x, y); }
    // y = G x, returning the L1 distance between y and x and the sum of y, both
    // formed in the same pass as y.
    std::pair<double, double> step(const Eigen::VectorXd& x, Eigen::VectorXd& y);
    void apply_transposed(const Eigen::VectorXd& x, Eigen::VectorXd& y);
    double alpha() const { return alpha_; }

    void to_cache_order(const Eigen::VectorXd& in_node_order, Eigen::VectorXd& in_cache_order) const {
        cache_.to_cache_order(in_node_order, in_cache_order);
    }
    void to_node_order(const Eigen::VectorXd& in_cache_order, Eigen::VectorXd& in_node_order) const {
        cache_.to_node_order(in_cache_order, in_node_order);
    }

    // The ranking's iteration x <- G x / sum(G x), on vectors of the operator's own.
    // Each step is the product and one pass over x, which forms the new x, its L1
    // change and its sum, and the next product's input (weight * x) together. The
    // division by the sum is put off to the next step, which scales by its inverse.
    // start() begins from x (in the cache's numbering); apply() and step() in between
    // would overwrite the product's input.
    void start(const Eigen::VectorXd& x);
    // One step; returns the L1 distance between the new x and the previous one.
    double advance();
    // The current x, divided by its sum, into result (in the cache's numbering).
    void current(Eigen::VectorXd& result) const;

private:
    template <class TeleportVector, class DanglingVector>
    double fused_pass(double scale, TeleportVector V, DanglingVector D);
    template <class TeleportVector, class DanglingVector>
    std::pair<double, double> add_teleport(const Eigen::VectorXd& x, Eigen::VectorXd& y, double teleport,
                                           TeleportVector V, DanglingVector D);
    // f(V, D) with the entry functions of V and of D (V's own where D is not given).
    template <class F>
    auto with_vectors(F f);

    const RankCache& cache_;
    const SpMat& S_;
    double alpha_;
    double uniform_ = 0.0;  // every entry of V, when they are all the same; V_ is then empty
    Eigen::VectorXd V_;     // otherwise V in the cache's numbering
    Eigen::VectorXd D_;     // D in the cache's numbering; empty where the dangling nodes spread by V
    Eigen::VectorXd work_;
    // The iteration's state: x times its pending scale is the current x; sum_ is the
    // sum it is to be divided by, dangling_ its sum over the dangling nodes.
    Eigen::VectorXd x_;
    Eigen::VectorXd product_;  // zero between steps
    double sum_ = 1.0;
    double dangling_ = 0.0;
    // Block sums of the passes, kept so that the steps allocate nothing.
    std::vector<double> parts_, change_parts_, sum_parts_;
};
static_assert(is_transposable_operator_v<CachedGoogleOperator>);

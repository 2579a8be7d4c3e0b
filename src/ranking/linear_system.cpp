#include "ranking/linear_system.hpp"

#include <algorithm>
#include <cmath>

#include "graph/summation.hpp"
#include "runtime/callbacks.hpp"

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

constexpr Index restart_length = 30;

// The solver's state: the Krylov basis and the small least-squares problem, allocated once.
class Gmres {
public:
    Gmres(CachedGoogleOperator& G, const VectorXd& V, Index n, double tolerance, uint32_t max_iter, const char* stage)
        : G_(G),
          V_(V),
          tolerance_(tolerance),
          max_iter_(max_iter),
          stage_(stage),
          basis_(n, restart_length + 1),
          H_(MatrixXd::Zero(restart_length + 1, restart_length)),
          cs_(restart_length),
          sn_(restart_length),
          g_(restart_length + 1),
          w_(n),
          y_(n),
          r_(n) {}

    LinearSolve solve(VectorXd& x) {
        LinearSolve result;
        // L1 over L2 of the residual, learnt at each restart; sqrt(n) bounds it.
        double ratio = std::sqrt(static_cast<double>(x.size()));
        while (true) {
            const double l2 = residual(x, result);  // r_ = b - A x, and the power step's change
            if (result.converged || result.steps >= max_iter_) return result;
            ratio = l2 > 0.0 ? std::max(1.0, result.change / l2) : ratio;
            cycle(x, l2, ratio, result);
        }
    }

private:
    // y = A x = x - (G x - (1 - alpha) V): G's product, which adds (1 - alpha) V whatever x
    // sums to, without its teleport.
    void apply(const VectorXd& x, VectorXd& y) {
        G_.apply(x, y);
        const double beta = 1.0 - G_.alpha();
        for (Index i = 0; i < x.size(); ++i) y[i] = x[i] - (y[i] - beta * V_[i]);
    }

    // Normalises x to sum 1, then sets r_ = (1 - alpha) V - A x = G x - x, whose L1 norm is
    // the change of a power step from x; returns its 2-norm.
    double residual(VectorXd& x, LinearSolve& result) {
        x /= accurate_sum(x.data(), 0, x.size());
        G_.apply(x, y_);
        ++result.steps;
        r_ = y_ - x;
        result.change = r_.lpNorm<1>();
        result.converged = result.change < tolerance_;
        report_progress(
            {stage_, result.steps, max_iter_, result.change, result.converged || result.steps >= max_iter_});
        return r_.norm();
    }

    // One restart cycle from x with residual r_; stops early where the residual, as its L1
    // estimate, has fallen below tolerance.
    void cycle(VectorXd& x, double beta, double ratio, LinearSolve& result) {
        if (!(beta > 0.0)) return;
        basis_.col(0) = r_ / beta;
        g_.setZero();
        g_[0] = beta;
        Index k = 0;
        // One product is kept for the residual that ends the cycle.
        for (; k < restart_length && result.steps + 1 < max_iter_; ++k) {
            w_ = basis_.col(k);
            apply(w_, y_);
            ++result.steps;
            // Modified Gram-Schmidt, in a fixed order; up to 30 passes over n entries after the
            // product, so each one checks for Ctrl-C.
            for (Index j = 0; j <= k; ++j) {
                check_interrupt();
                H_(j, k) = basis_.col(j).dot(y_);
                y_ -= H_(j, k) * basis_.col(j);
            }
            H_(k + 1, k) = y_.norm();
            const bool breakdown = !(H_(k + 1, k) > 0.0);  // the space is invariant: x is exact
            if (!breakdown) basis_.col(k + 1) = y_ / H_(k + 1, k);
            for (Index j = 0; j < k; ++j) rotate(j, H_(j, k), H_(j + 1, k));
            givens(k);
            const double estimate = std::abs(g_[k + 1]) * ratio;
            const bool done = estimate < 0.5 * tolerance_ || breakdown;
            report_progress({stage_, result.steps, max_iter_, estimate, false});
            if (done) {
                ++k;
                break;
            }
        }
        // x += basis y for the least-squares y of the first k columns.
        const VectorXd coefficients = H_.topLeftCorner(k, k).triangularView<Eigen::Upper>().solve(g_.head(k));
        for (Index j = 0; j < k; ++j) x += coefficients[j] * basis_.col(j);
    }

    void rotate(Index j, double& a, double& b) const {
        const double t = cs_[j] * a + sn_[j] * b;
        b = -sn_[j] * a + cs_[j] * b;
        a = t;
    }

    void givens(Index k) {
        const double a = H_(k, k), b = H_(k + 1, k);
        const double h = std::hypot(a, b);
        cs_[k] = h > 0.0 ? a / h : 1.0;
        sn_[k] = h > 0.0 ? b / h : 0.0;
        H_(k, k) = h;
        H_(k + 1, k) = 0.0;
        const double t = cs_[k] * g_[k];
        g_[k + 1] = -sn_[k] * g_[k];
        g_[k] = t;
    }

    CachedGoogleOperator& G_;
    const VectorXd& V_;
    double tolerance_;
    uint32_t max_iter_;
    const char* stage_;
    MatrixXd basis_;
    MatrixXd H_;
    VectorXd cs_, sn_, g_;
    VectorXd w_, y_, r_;
};

}  // namespace

LinearSolve gmres_ranking(CachedGoogleOperator& G, const VectorXd& V, VectorXd& x, double tolerance, uint32_t max_iter,
                          const char* stage) {
    if (max_iter == 0 || x.size() == 0) return {};
    return Gmres(G, V, x.size(), tolerance, max_iter, stage).solve(x);
}

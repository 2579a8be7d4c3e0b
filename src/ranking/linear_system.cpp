#include "ranking/linear_system.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "engine/thread_pool.hpp"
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
        entries(x.size(), [&](Index i) { y[i] = x[i] - (y[i] - beta * V_[i]); });
    }

    // f(i) for every entry, on the pool.
    template <class F>
    static void entries(Index n, F f) {
        engine::for_chunks(static_cast<std::size_t>(n), [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) f(static_cast<Index>(i));
        });
    }

    // Normalises x to sum 1, then sets r_ = (1 - alpha) V - A x = G x - x, whose L1 norm is
    // the change of a power step from x; returns its 2-norm.
    double residual(VectorXd& x, LinearSolve& result) {
        const double total = accurate_sum(x.data(), 0, x.size(), parts_);
        entries(x.size(), [&](Index i) { x[i] /= total; });
        G_.apply(x, y_);
        ++result.steps;
        double squares = 0.0;
        std::tie(result.change, squares) =
            paired_block_sums(x.size(), block_task_span, parts_, other_parts_, [&](Index first, Index last) {
                double l1 = 0.0, l2 = 0.0;
                for (Index i = first; i < last; ++i) {
                    r_[i] = y_[i] - x[i];
                    l1 += std::abs(r_[i]);
                    l2 += r_[i] * r_[i];
                }
                return std::make_pair(l1, l2);
            });
        result.converged = result.change < tolerance_;
        report_progress(
            {stage_, result.steps, max_iter_, result.change, result.converged || result.steps >= max_iter_});
        return std::sqrt(squares);
    }

    // One restart cycle from x with residual r_; stops early where the residual, as its L1
    // estimate, has fallen below tolerance.
    void cycle(VectorXd& x, double beta, double ratio, LinearSolve& result) {
        if (!(beta > 0.0)) return;
        double* first = basis_.col(0).data();
        entries(r_.size(), [&](Index i) { first[i] = r_[i] / beta; });
        g_.setZero();
        g_[0] = beta;
        Index k = 0;
        // One product is kept for the residual that ends the cycle.
        for (; k < restart_length && result.steps + 1 < max_iter_; ++k) {
            const double* column = basis_.col(k).data();
            entries(w_.size(), [&](Index i) { w_[i] = column[i]; });
            apply(w_, y_);
            ++result.steps;
            // Modified Gram-Schmidt, in a fixed order; up to 30 passes over n entries after the
            // product, so each one checks for Ctrl-C.
            for (Index j = 0; j <= k; ++j) {
                check_interrupt();
                const double* v = basis_.col(j).data();
                const double h = H_(j, k) = accurate_dot(v, y_.data(), y_.size(), parts_);
                entries(y_.size(), [&](Index i) { y_[i] -= h * v[i]; });
            }
            const double h = H_(k + 1, k) = std::sqrt(accurate_dot(y_.data(), y_.data(), y_.size(), parts_));
            const bool breakdown = !(h > 0.0);  // the space is invariant: x is exact
            if (!breakdown) {
                double* next = basis_.col(k + 1).data();
                entries(y_.size(), [&](Index i) { next[i] = y_[i] / h; });
            }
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
        for (Index j = 0; j < k; ++j) {
            const double* v = basis_.col(j).data();
            entries(x.size(), [&](Index i) { x[i] += coefficients[j] * v[i]; });
        }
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
    std::vector<double> parts_, other_parts_;  // block sums of the dot products, kept between them
};

}  // namespace

LinearSolve gmres_ranking(CachedGoogleOperator& G, const VectorXd& V, VectorXd& x, double tolerance, uint32_t max_iter,
                          const char* stage) {
    if (max_iter == 0 || x.size() == 0) return {};
    return Gmres(G, V, x.size(), tolerance, max_iter, stage).solve(x);
}

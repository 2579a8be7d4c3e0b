#include "reduction/secular_equation.hpp"

#include "runtime/callbacks.hpp"
#include "graph/summation.hpp"
#include "operators/operator.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

static_assert(is_series_operator_v<VectorProducts, StepTotals>);

using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

constexpr double relative_tolerance = 1e-16;
constexpr double degenerate_gap = 1e-12;
// Relative: the series behind each Newton step are summed to about 1e-16.
constexpr double eigenvalue_tolerance = 1e-14;

// The sum of y's entries, on the pool, bit for bit the serial accurate_sum.
double total_of(const VectorXd& y, std::vector<double>& parts) { return accurate_sum(y.data(), 0, y.size(), parts); }

// x += y, on the pool.
void add_to(VectorXd& x, const VectorXd& y) {
    engine::for_chunks(static_cast<std::size_t>(x.size()), [&](Eigen::Index first, Eigen::Index last) {
        x.segment(first, last - first) += y.segment(first, last - first);
    });
}

// w^T y for y zero outside X.
double weighted_total(const VectorProducts& products, const VectorXd& y, std::vector<double>& parts) {
    double dangling = 0.0;
    for (NodeIndex c : products.dangling_X) dangling += y[c];
    return (1.0 - products.split.alpha) * total_of(y, parts) + products.split.alpha * dangling;
}

// psi_X = sum_l y_l with y_l = (alpha T_XX / lambda)^l u_X / lambda, together with
// g = w_X^T psi_X, h = 1^T alpha T_CX psi_X and their derivatives in lambda, from
// d y_l / d lambda = -(l + 1) y_l / lambda. At lambda = 1 the terms of g and h are
// the moments of both as series in 1 / lambda; they are recorded, with what the series
// leaves in r, when `uniform` is given.
struct Resolvent {
    double g = 0.0, dg = 0.0, h = 0.0, dh = 0.0;
    bool diverged = false;
};

Resolvent resolvent(VectorProducts& products, double lambda, VectorXd& psi, const char* stage,
                    UniformSeries* uniform = nullptr) {
    const ReductionSplit& split = products.split;
    VectorXd y(split.N), z(split.N);
    RowBlock into_r = RowBlock::Zero(static_cast<Eigen::Index>(split.r.size()), 1);
    StepTotals totals(1, &into_r);
    engine::for_chunks(static_cast<std::size_t>(split.N), [&](Eigen::Index from, Eigen::Index to) {
        for (Eigen::Index c = from; c < to; ++c)
            y[c] = products.in_X(static_cast<NodeIndex>(c)) ? 1.0 / split.N / lambda : 0.0;
    });
    psi = y;
    Resolvent result;
    const double first = total_of(y, totals.parts);
    double y_total = first, psi_total = first;
    SeriesStop stop{relative_tolerance};
    for (int l = 0;; ++l) {
        double dangling = 0.0;
        for (NodeIndex c : products.dangling_X) dangling += y[c];
        const double a_l = (1.0 - split.alpha) * y_total + split.alpha * dangling;  // w^T y_l
        products.apply(split.alpha / lambda, y, z, totals);
        const double into_C = totals.into_C * lambda;  // 1^T alpha T_CX y_l
        result.g += a_l;
        result.dg -= (l + 1) * a_l / lambda;
        result.h += into_C;
        result.dh -= (l + 1) * into_C / lambda;
        if (uniform != nullptr) uniform->a.push_back(a_l), uniform->b.push_back(into_C);
        const double mass = totals.mass[0];
        add_to(psi, z);
        y.swap(z);
        y_total = mass;
        psi_total += mass;
        stop.tolerance = relative_tolerance * psi_total;
        const bool done = stop.done(mass);
        const bool diverges = !done && !(mass < 1e8 * first);
        report_progress({stage, static_cast<unsigned long long>(l) + 1, 0, mass / psi_total,
                         done || diverges || l == max_series_steps});
        if (done) break;
        if (diverges) {
            result.diverged = true;
            break;
        }
        if (l == max_series_steps) {
            warn_not_converged("reduced_google_matrix: the eigenvector series", static_cast<unsigned long long>(l),
                               mass / psi_total, relative_tolerance);
            break;
        }
    }
    if (uniform != nullptr) uniform->into_r = into_r.col(0);
    return result;
}

// The secular function: zero at lambda_c, positive below it. Without closed classes
// g - 1; with them (lambda - alpha)(g - 1) + (1 - alpha)(|C| / N + h), which is
// (lambda - alpha)(w^T psi - 1) with the pole at alpha taken out.
struct Secular {
    const ReductionSplit& split;
    double value(double lambda, double g, double h) const {
        if (!split.has_C()) return g - 1.0;
        return (lambda - split.alpha) * (g - 1.0) + (1.0 - split.alpha) * (C_share() + h);
    }
    double slope(double lambda, const Resolvent& s) const {
        if (!split.has_C()) return s.dg;
        return (s.g - 1.0) + (lambda - split.alpha) * s.dg + (1.0 - split.alpha) * s.dh;
    }
    double C_share() const { return static_cast<double>(split.closed.nodes.size()) / split.N; }
};

// sum_l c_l lambda^-(l + 1), by Horner's rule in 1 / lambda (no 0 * inf at lambda = 0),
// with the tail beyond the recorded terms as the geometric series of their last ratio q:
// the series was run until its dominant decay showed, and the tail has its pole at q.
double in_inverse_powers(const std::vector<double>& c, double lambda) {
    double total = 0.0;
    for (auto it = c.rbegin(); it != c.rend(); ++it) total = *it + total / lambda;
    total /= lambda;
    if (c.size() < 2 || !(c.back() > 0.0 && c[c.size() - 2] > 0.0)) return total;
    const double q = c.back() / c[c.size() - 2];
    if (!(q < 1.0)) return total;
    if (lambda <= q) return std::numeric_limits<double>::infinity();
    const double last = c.back() * std::pow(lambda, -static_cast<double>(c.size()));
    return total + last * q / (lambda - q);
}

// lambda_c: bisection on the series in 1 / lambda from its terms at lambda = 1, then
// safeguarded Newton steps on the full series at each new lambda (usually one or two).
double leading_eigenvalue(VectorProducts& products, const UniformSeries& uniform, VectorXd& psi) {
    const ReductionSplit& split = products.split;
    const Secular secular{split};
    const std::vector<double>& a = uniform.a;
    const std::vector<double>& b = uniform.b;
    double lo = split.has_C() ? split.alpha : 0.0, hi = 1.0;
    for (int i = 0; i < 200 && hi - lo > 0.0; ++i) {
        const double mid = lo + (hi - lo) / 2;
        if (mid == lo || mid == hi) break;
        (secular.value(mid, in_inverse_powers(a, mid), in_inverse_powers(b, mid)) > 0.0 ? lo : hi) = mid;
    }
    double lambda = hi, bound_lo = split.has_C() ? split.alpha : 0.0, bound_hi = 1.0;
    for (int step = 0; step < 100; ++step) {
        check_interrupt();
        const std::string stage =
            "reduced_google_matrix: the eigenvector series, Newton step " + std::to_string(step + 1);
        const Resolvent s = resolvent(products, lambda, psi, stage.c_str());
        const double f = s.diverged ? 1.0 : secular.value(lambda, s.g, s.h);
        if (std::isnan(f)) return lambda;  // a graph with NaN weights: no root to find
        (f > 0.0 ? bound_lo : bound_hi) = lambda;
        double next = s.diverged ? (lambda + bound_hi) / 2 : lambda - f / secular.slope(lambda, s);
        if (!s.diverged && std::abs(next - lambda) <= eigenvalue_tolerance * lambda) return lambda;
        if (!(next > bound_lo && next < bound_hi)) next = bound_lo + (bound_hi - bound_lo) / 2;
        if (bound_hi - bound_lo <= eigenvalue_tolerance * bound_hi) return lambda;
        lambda = next;
    }
    warn("reduced_google_matrix: the leading eigenvalue of G_ss did not converge in 100 Newton steps");
    return lambda;
}

// psi_L,X = (lambda - alpha T_XX^T)^-1 v, by the transposed series.
VectorXd left_series(VectorProducts& products, double lambda, const VectorXd& v) {
    const ReductionSplit& split = products.split;
    VectorXd y = v / lambda, z(split.N), psi_L = y;
    std::vector<double> parts;
    double total = total_of(y, parts);
    SeriesStop stop{0.0};
    for (int l = 0;; ++l) {
        products.apply_transposed(split.alpha / lambda, y, z);
        const double mass = total_of(z, parts);
        add_to(psi_L, z);
        y.swap(z);
        total += mass;
        stop.tolerance = relative_tolerance * total;
        const bool done = stop.done(mass);
        report_progress({"reduced_google_matrix: the left eigenvector series", static_cast<unsigned long long>(l) + 1,
                         0, mass / total, done || l == max_series_steps});
        if (done) break;
        if (l == max_series_steps) {
            warn_not_converged("reduced_google_matrix: the left eigenvector series",
                               static_cast<unsigned long long>(l), mass / total, relative_tolerance);
            break;
        }
    }
    return psi_L;
}

// The right-hand side of the left eigenvector on X: kappa w_X plus what flows back from
// psi_L,C = (1 - alpha) 1_C, with kappa = lambda - alpha when C is not empty.
VectorXd left_source(const ReductionSplit& split, const std::vector<bool>& is_dangling, double kappa) {
    VectorXd v = VectorXd::Zero(split.N);
    engine::for_chunks(static_cast<std::size_t>(split.N), [&](Eigen::Index first, Eigen::Index last) {
        for (auto j = static_cast<NodeIndex>(first); j < last; ++j) {
            if (split.kind[static_cast<size_t>(j)] != ReductionSplit::in_X) continue;
            double into_C = 0.0;
            for (SpMat::InnerIterator it(split.T, j); it; ++it)
                if (split.kind[static_cast<size_t>(it.row())] == ReductionSplit::in_C) into_C += it.value();
            v[j] = kappa * split.w(j, is_dangling) + split.alpha * (1.0 - split.alpha) * into_C;
        }
    });
    return v;
}

void warn_if_degenerate(const ReductionSplit& split, double gap) {
    if (split.closed.classes < 2 || gap > degenerate_gap) return;
    warn("reduced_google_matrix: the leading eigenvalue lambda_c of G_ss is degenerate to working accuracy (" +
         std::to_string(split.closed.classes) + " closed classes of nodes outside indices, lambda_c - alpha = " +
         std::to_string(gap) + "): its eigenvector is not unique, so G_pr and G_qr are one choice among many; "
         "G_R is exact");
}

}  // namespace

UniformSeries uniform_series(VectorProducts& products) {
    UniformSeries uniform;
    VectorXd psi;
    resolvent(products, 1.0, psi, "reduced_google_matrix: the uniform series", &uniform);
    return uniform;
}

MatrixXd projector_part(VectorProducts& products, const std::vector<bool>& is_dangling,
                        const UniformSeries& uniform) {
    const ReductionSplit& split = products.split;
    const double alpha = split.alpha;
    const auto n = static_cast<Eigen::Index>(split.r.size());
    VectorXd psi;
    const double lambda = leading_eigenvalue(products, uniform, psi);
    const double delta = lambda - alpha;
    warn_if_degenerate(split, delta);

    // G_rs psi_R, with the C part of psi_R known only by its total.
    VectorXd product(split.N);
    RowBlock absorbed = RowBlock::Zero(n, 1);
    StepTotals totals(1, &absorbed);
    products.apply(alpha, psi, product, totals);
    const double C_total = split.has_C() ? (Secular{split}.C_share() + totals.into_C) / delta : 0.0;
    const double w_psi = weighted_total(products, psi, totals.parts) + (1.0 - alpha) * C_total;
    const VectorXd left = absorbed.col(0).array() + w_psi / split.N;
    const double psi_total = total_of(psi, totals.parts) + C_total;
    const double one_minus_lambda = left.sum() / psi_total;  // the mass that leaves s for r

    const double kappa = split.has_C() ? delta : 1.0;
    products.to_positions(left_source(split, is_dangling, kappa), product);
    VectorXd psi_L = left_series(products, lambda, product);
    for (NodeIndex c : products.C) psi_L[c] = 1.0 - alpha;
    const double L_total = total_of(psi_L, totals.parts);
    for (NodeIndex c : products.C) psi_L[c] = 0.0;
    engine::for_chunks(static_cast<std::size_t>(split.N), [&](Eigen::Index first, Eigen::Index last) {
        psi.segment(first, last - first).array() *= psi_L.segment(first, last - first).array();
    });
    const double overlap = total_of(psi, totals.parts) + (1.0 - alpha) * C_total;
    for (NodeIndex c : products.C) psi_L[c] = 1.0 - alpha;
    VectorXd& psi_L_of_node = psi;  // psi is spent: its storage takes psi_L in node order
    products.to_nodes(psi_L, psi_L_of_node);

    VectorXd right(n);
    for (Eigen::Index k = 0; k < n; ++k) {
        const NodeIndex j = split.r[static_cast<size_t>(k)];
        double flow = 0.0;
        for (SpMat::InnerIterator it(split.T, j); it; ++it) flow += it.value() * psi_L_of_node[it.row()];
        right[k] = alpha * flow + split.w(j, is_dangling) * L_total / split.N;
    }
    return left * right.transpose() / (one_minus_lambda * overlap);
}

// Graph::eigs: the leading eigenpairs of S or G from one Krylov-Schur run on the ranking's
// cached operator, with residuals, condition estimates and, on request, left eigenvectors from
// a second run on the transpose.
#include "spectra/eigenpairs.hpp"

#include "dense/kernels.hpp"
#include "graph/memory.hpp"
#include "operators/cached_google_operator.hpp"
#include "runtime/callbacks.hpp"
#include "spectra/krylov_schur.hpp"
#include "spectra/leading_spectra.hpp"
#include "spectra/order.hpp"
#include "spectra/projected_schur.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

using Eigen::Index;
using Eigen::MatrixXcd;
using Eigen::MatrixXd;
using Eigen::VectorXcd;
using Eigen::VectorXd;
using Complex = std::complex<double>;

namespace {

constexpr double eps = std::numeric_limits<double>::epsilon();
// Eigenvector entries beyond this are scaled down before they can overflow.
constexpr double huge = 1e100;
// Values closer than this (relative) are copies of one eigenvalue: their left vectors are
// taken together.
constexpr double cluster_gap = 1.5e-8;

std::string shown(double x) {
    std::ostringstream out;
    out << x;
    return out.str();
}

void require_request(const std::string& what, const EigenRequest& r, int N) {
    if (r.k < 1 || r.k > N)
        throw std::invalid_argument(what + ": k must lie in [1, N] = [1, " + std::to_string(N) + "], got " +
                                    std::to_string(r.k));
    if (r.ncv && *r.ncv < r.k + 2)
        throw std::invalid_argument(what + ": ncv must be at least k + 2 = " + std::to_string(r.k + 2) + ", got " +
                                    std::to_string(*r.ncv));
    if (!(r.tolerance > 0.0) || !std::isfinite(r.tolerance))
        throw std::invalid_argument(what + ": tolerance must be a positive number, got " + shown(r.tolerance));
    if (r.max_restarts < 1)
        throw std::invalid_argument(what + ": max_restarts must be at least 1, got " + std::to_string(r.max_restarts));
}

// Vectors of the Krylov basis: as many as asked, 2k + 20 by default; as many as the space has
// (or more) make the dense problem.
Index basis_size(const EigenRequest& r, Index size) {
    return r.ncv ? static_cast<Index>(std::min<long long>(*r.ncv, size)) : 2 * static_cast<Index>(r.k) + 20;
}

// M^T as an operator, for the left eigenvectors.
template <class Operator>
class Transposed {
public:
    explicit Transposed(Operator& op) : op_(op) {}
    Index size() const { return op_.size(); }
    void apply(const VectorXd& x, VectorXd& y) { op_.apply_transposed(x, y); }

private:
    Operator& op_;
};

// G = alpha S + (1 - alpha) v 1^T, v uniform, from the operator of S: the cached operator's
// own product with alpha < 1 takes its input for a distribution (1^T x = 1).
template <class Operator>
class Damped {
public:
    Damped(Operator& S, double alpha) : S_(S), alpha_(alpha) {}
    Index size() const { return S_.size(); }
    void apply(const VectorXd& x, VectorXd& y) {
        S_.apply(x, y);
        damp(x, y);
    }
    // G^T x = alpha S^T x + (1 - alpha) 1 (v . x).
    void apply_transposed(const VectorXd& x, VectorXd& y) {
        S_.apply_transposed(x, y);
        damp(x, y);
    }

private:
    void damp(const VectorXd& x, VectorXd& y) const {
        const double teleport = (1.0 - alpha_) * x.sum() / static_cast<double>(size());
        y.array() = alpha_ * y.array() + teleport;
    }
    Operator& S_;
    double alpha_;
};

struct Run {
    PartialSchur schur;
    long long restarts = 0, products = 0;
    bool dense = false;
};

// A basis as large as the matrix is the dense problem.
template <class Operator>
Run partial_schur(Operator& op, const EigenRequest& r, Index ncv, const std::string& what, bool warn) {
    Run run;
    if (ncv >= op.size()) {
        // The matrix, its Schur vectors and the complex triangular form at the peak.
        require_dense_memory(what.c_str(), op.size(), 5);
        MatrixXd T = dense_matrix(op), Z;
        real_schur(T, Z);
        run.products = op.size();
        run.schur = {std::move(Z), std::move(T), op.size()};
        run.dense = true;
        return run;
    }
    // Schur vectors locked a hundred times below the tolerance give eigenvectors within it.
    const KrylovSchurLimits limits{r.tolerance / 100.0, static_cast<int>(std::min<long long>(r.max_restarts, INT_MAX)),
                                   warn};
    KrylovSchur solver(op.size(), r.k, ncv, what, limits);
    run.schur = krylov_schur(op, solver);
    run.restarts = solver.restarts();
    run.products = solver.products();
    return run;
}

// T = U C U^H for a real quasi-triangular T: C upper triangular, U the 2 x 2 rotations of the
// blocks of conjugate pairs, each block's first row taking the value of positive imaginary part.
struct Triangular {
    MatrixXcd C;
    std::vector<std::pair<Index, Eigen::Matrix2cd>> rotations;
};

Triangular triangular_form(const MatrixXd& T) {
    Triangular out{T.cast<Complex>(), {}};
    MatrixXcd& C = out.C;
    for (Index b = 0; b < T.rows(); b += schur_block_size(T, b)) {
        if (schur_block_size(T, b) == 1) continue;
        const Complex lambda = schur_block_value(T, b);
        // (B - lambda) u = 0 for the block B, whose upper right entry is not zero.
        Eigen::Vector2cd u(T(b, b + 1), lambda - T(b, b));
        u.normalize();
        Eigen::Matrix2cd G;
        G << u[0], -std::conj(u[1]), u[1], std::conj(u[0]);
        C.middleRows(b, 2) = (G.adjoint() * C.middleRows(b, 2)).eval();
        C.middleCols(b, 2) = (C.middleCols(b, 2) * G).eval();
        C(b + 1, b) = 0.0;
        C(b, b) = lambda;
        C(b + 1, b + 1) = std::conj(lambda);
        out.rotations.emplace_back(b, G);
    }
    return out;
}

// The eigenvector of C for its diagonal entry j (zero after j), back substitution as LAPACK's
// trevc does it: a divisor below smin is taken as smin, and the vector is scaled down before
// an entry can overflow.
VectorXcd right_vector(const MatrixXcd& C, Index j, double smin) {
    VectorXcd x = VectorXcd::Zero(C.rows());
    const Complex lambda = C(j, j);
    x[j] = 1.0;
    x.head(j) = -C.col(j).head(j);
    for (Index i = j - 1; i >= 0; --i) {
        Complex d = C(i, i) - lambda;
        if (std::abs(d) < smin) d = smin;
        x[i] /= d;
        if (std::abs(x[i]) > huge) x.head(j + 1) /= std::abs(x[i]);
        x.head(i) -= x[i] * C.col(i).head(i);
    }
    return x;
}

// The left eigenvector z (z^H C = lambda z^H, zero before j) for the same entry.
VectorXcd left_vector(const MatrixXcd& C, Index j, double smin) {
    const Index p = C.rows();
    VectorXcd z = VectorXcd::Zero(p);
    const Complex lambda = C(j, j);
    z[j] = 1.0;
    for (Index i = j + 1; i < p; ++i) {
        const Complex sum = C.col(i).segment(j, i - j).dot(z.segment(j, i - j));
        Complex d = std::conj(C(i, i) - lambda);
        if (std::abs(d) < smin) d = smin;
        z[i] = -sum / d;
        if (std::abs(z[i]) > huge) z.segment(j, i - j + 1) /= std::abs(z[i]);
    }
    return z;
}

// The wanted eigenpairs of the projected matrix: values, their unit eigenvectors in the
// coordinates of the Schur vectors, and their condition.
struct Projected {
    VectorXcd values;
    MatrixXcd W;
    VectorXd condition;
    std::vector<bool> conjugate;  // the conjugate of the pair before it
};

Projected projected_pairs(const MatrixXd& T_full, Index k, bool dense) {
    VectorXcd diagonal(T_full.rows());
    for (Index b = 0; b < T_full.rows(); b += schur_block_size(T_full, b)) {
        diagonal[b] = schur_block_value(T_full, b);
        if (schur_block_size(T_full, b) == 2) diagonal[b + 1] = std::conj(diagonal[b]);
    }
    const auto order = spectrum_order(diagonal);
    const std::vector<Index> wanted(order.begin(), order.begin() + k);
    // The leading block up to the last wanted value is the projection on an invariant subspace
    // as well; off the dense path nothing after it is needed.
    Index q = dense ? T_full.rows() : *std::max_element(wanted.begin(), wanted.end()) + 1;
    if (q < T_full.rows() && T_full(q, q - 1) != 0.0) ++q;
    const MatrixXd T = T_full.topLeftCorner(q, q);
    const Triangular form = triangular_form(T);
    const double smin = eps * std::max(1.0, diagonal.head(q).cwiseAbs().maxCoeff());
    Projected out{VectorXcd(k), MatrixXcd(q, k), VectorXd(k), std::vector<bool>(static_cast<size_t>(k), false)};
    for (Index c = 0; c < k; ++c) {
        check_interrupt();
        const Index j = wanted[static_cast<size_t>(c)];
        out.values[c] = form.C(j, j);
        // The second value of a pair whose first is wanted just before it: the conjugates.
        if (c > 0 && wanted[static_cast<size_t>(c - 1)] == j - 1 && out.values[c] == std::conj(out.values[c - 1]) &&
            out.values[c].imag() < 0.0) {
            out.W.col(c) = out.W.col(c - 1).conjugate();
            out.condition[c] = out.condition[c - 1];
            out.conjugate[static_cast<size_t>(c)] = true;
            continue;
        }
        VectorXcd x = right_vector(form.C, j, smin);
        const VectorXcd z = left_vector(form.C, j, smin);
        out.condition[c] = x.norm() * z.norm() / std::abs(std::conj(z[j]) * x[j]);
        for (const auto& [b, G] : form.rotations) x.segment(b, 2) = (G * x.segment(b, 2)).eval();
        if (out.values[c].imag() == 0.0) x = x.real().cast<Complex>();
        out.W.col(c) = x.normalized();
    }
    return out;
}

// Rows of Q W formed at a time: Q is read once, in blocks whose products stay in cache.
constexpr Index combine_rows = 4096;
// Vectors formed at a time for the residuals when none are kept: each block reads Q once.
constexpr Index residual_block = 16;

// X = Q W, a block of rows at a time with a check for Ctrl-C in between.
void combine(const Eigen::Ref<const MatrixXd>& Q, const MatrixXcd& W, Eigen::Ref<MatrixXcd> X) {
    const MatrixXd real = W.real(), imaginary = W.imag();
    MatrixXd part(std::min(combine_rows, Q.rows()), W.cols());
    for (Index r = 0; r < Q.rows(); r += combine_rows) {
        const Index n = std::min(combine_rows, Q.rows() - r);
        multiply(Q.middleRows(r, n), real, part.topRows(n));
        X.middleRows(r, n).real() = part.topRows(n);
        multiply(Q.middleRows(r, n), imaginary, part.topRows(n));
        X.middleRows(r, n).imag() = part.topRows(n);
        check_interrupt();
    }
}

MatrixXcd combine(const Eigen::Ref<const MatrixXd>& Q, const MatrixXcd& W) {
    MatrixXcd X(Q.rows(), W.cols());
    combine(Q, W, X);
    return X;
}

// ||M v - lambda v|| for a unit v; one product for a real v, two otherwise.
template <class Operator>
double residual(Operator& op, const Eigen::Ref<const VectorXcd>& v, Complex lambda, long long& products, VectorXd& re,
                VectorXd& im, VectorXd& product) {
    re = v.real();
    im = v.imag();
    op.apply(re, product);
    ++products;
    double squared = (product - lambda.real() * re + lambda.imag() * im).squaredNorm();
    if (lambda.imag() != 0.0 || im.squaredNorm() > 0.0) {
        op.apply(im, product);
        ++products;
        squared += (product - lambda.real() * im - lambda.imag() * re).squaredNorm();
    }
    return std::sqrt(squared);
}

// The residuals of the wanted pairs, and the right vectors themselves when `keep`, in the
// first rows of `rows` (more than the operator's size where it is expanded afterwards); a
// conjugate shares its pair's residual.
template <class Operator>
MatrixXcd right_pairs(Operator& op, const Run& run, const Projected& projected, bool keep, Index rows,
                      Eigenpairs& out) {
    const auto Q = run.schur.Q.leftCols(projected.W.rows());
    const Index N = op.size(), k = projected.values.size();
    MatrixXcd X, block;
    if (keep) {
        X.resize(rows, k);
        combine(Q, projected.W, X.topRows(N));
    } else {
        block.resize(N, std::min(residual_block, k));
    }
    VectorXd re(N), im(N), product(N);
    out.residuals.resize(k);
    for (Index first = 0; first < k; first += residual_block) {
        const Index n = std::min(residual_block, k - first);
        if (!keep) combine(Q, projected.W.middleCols(first, n), block.leftCols(n));
        for (Index c = first; c < first + n; ++c) {
            if (projected.conjugate[static_cast<size_t>(c)]) {
                out.residuals[c] = out.residuals[c - 1];
                continue;
            }
            const auto v = keep ? X.col(c).head(N) : block.col(c - first).head(N);
            out.residuals[c] = residual(op, v, projected.values[c], out.products, re, im, product);
        }
    }
    return X;
}

// For each right value, the nearest left value not yet taken.
std::vector<Index> matched(const VectorXcd& right, const VectorXcd& left) {
    std::vector<Index> match(static_cast<size_t>(right.size()));
    std::vector<bool> taken(static_cast<size_t>(left.size()), false);
    for (Index j = 0; j < right.size(); ++j) {
        Index best = -1;
        for (Index i = 0; i < left.size(); ++i)
            if (!taken[static_cast<size_t>(i)] &&
                (best < 0 || std::abs(left[i] - right[j]) < std::abs(left[best] - right[j])))
                best = i;
        taken[static_cast<size_t>(best)] = true;
        match[static_cast<size_t>(j)] = best;
    }
    return match;
}

// Within each run of copies of one eigenvalue, the left vectors are made biorthogonal to the
// right ones (Y^H X = I), so that column j pairs with vector j; then all scaled to unit length.
void pair_with_right(const VectorXcd& values, const MatrixXcd& X, MatrixXcd& Y) {
    for (Index first = 0; first < values.size();) {
        Index last = first + 1;
        while (last < values.size() &&
               std::abs(values[last] - values[last - 1]) <= cluster_gap * std::max(1.0, std::abs(values[last])))
            ++last;
        const Index m = last - first;
        if (m > 1) {
            const MatrixXcd C = Y.middleCols(first, m).adjoint() * X.middleCols(first, m);
            const Eigen::FullPivLU<MatrixXcd> lu(C);
            // A singular C: the copies are defective, and no pairing is better than another.
            if (lu.rcond() > eps) Y.middleCols(first, m) = (Y.middleCols(first, m) * lu.inverse().adjoint()).eval();
        }
        first = last;
    }
    Y.colwise().normalize();
}

template <class Operator>
MatrixXcd left_pairs(Operator& op, const EigenRequest& r, Index ncv, const std::string& what, const VectorXcd& values,
                     const MatrixXcd& X, Eigenpairs& out, long long& restarts) {
    Transposed<Operator> transposed(op);
    MatrixXcd Y;
    {
        const Run run = partial_schur(transposed, r, ncv, what + " (left vectors)", false);
        restarts = run.restarts;
        out.products += run.products;
        Projected projected =
            projected_pairs(run.schur.T.topLeftCorner(run.schur.size, run.schur.size), r.k, run.dense);
        const std::vector<Index> match = matched(values, projected.values);
        MatrixXcd W(projected.W.rows(), values.size());
        for (Index j = 0; j < values.size(); ++j) W.col(j) = projected.W.col(match[static_cast<size_t>(j)]);
        Y = combine(run.schur.Q.leftCols(W.rows()), W);
    }
    // M^T u = mu u makes conj(u) a left eigenvector of M for mu.
    Y.imag() *= -1.0;
    pair_with_right(values, X, Y);
    // ||y^H M - lambda y^H|| = ||M^T conj(y) - lambda conj(y)||.
    const Index N = op.size();
    VectorXd re(N), im(N), product(N);
    VectorXcd u(N);
    out.left_residuals.resize(values.size());
    for (Index j = 0; j < values.size(); ++j) {
        u = Y.col(j).conjugate();
        out.left_residuals[j] = residual(transposed, u, values[j], out.products, re, im, product);
    }
    return Y;
}

// From the cache's numbering to the nodes', column by column in place.
void to_node_order(const CachedGoogleOperator& op, MatrixXcd& X) {
    VectorXd part(X.rows()), node(X.rows());
    for (Index c = 0; c < X.cols(); ++c) {
        part = X.col(c).real();
        op.to_node_order(part, node);
        X.col(c).real() = node;
        part = X.col(c).imag();
        op.to_node_order(part, node);
        X.col(c).imag() = node;
    }
}

std::vector<bool> within(const VectorXd& residuals, double tolerance) {
    std::vector<bool> flags(static_cast<size_t>(residuals.size()));
    for (Index j = 0; j < residuals.size(); ++j) flags[static_cast<size_t>(j)] = residuals[j] <= tolerance;
    return flags;
}

void warn_unconverged(const std::string& what, const char* noun, const std::vector<bool>& converged,
                      const VectorXd& residuals, long long restarts, double tolerance) {
    long long missed = 0;
    double worst = 0.0;
    for (Index j = 0; j < residuals.size(); ++j)
        if (!converged[static_cast<size_t>(j)]) {
            ++missed;
            worst = std::max(worst, residuals[j]);
        }
    if (missed == 0) return;
    warn(what + ": " + std::to_string(missed) + " of " + std::to_string(residuals.size()) + " " + noun +
         " did not converge in " + std::to_string(restarts) + " restarts: largest residual " + shown(worst) +
         ", tolerance " + shown(tolerance));
}

// First order, an eigenvalue's error is its condition times the backward error of its pair,
// which the residual measures down to rounding.
void warn_undetermined(const std::string& what, const EigenRequest& r, const Eigenpairs& out) {
    long long count = 0;
    double condition = 0.0, error = 0.0;
    for (Index j = 0; j < out.residuals.size(); ++j) {
        const double bound = out.condition[j] * std::max(out.residuals[j], eps);
        if (!out.converged[static_cast<size_t>(j)] || !(bound > r.tolerance)) continue;
        ++count;
        condition = std::max(condition, out.condition[j]);
        error = std::max(error, bound);
    }
    if (count == 0) return;
    warn(what + ": " + std::to_string(count) + " of " + std::to_string(r.k) +
         " eigenvalues are not determined to the tolerance " + shown(r.tolerance) +
         " (a defective or nearly multiple eigenvalue): condition estimates up to " + shown(condition) +
         " bound their errors by up to " + shown(error));
}

// M on the vectors that are constant over the nodes without in-links, whose rows of M hold
// only the dangling and teleport terms and so agree: M maps every vector there, so the space
// holds every eigenvector of a non-zero eigenvalue, and the other eigenvalues are 0.
// Coordinates: the other nodes' entries, then sqrt(z) times the common entry of the z merged
// nodes, so that Euclidean norms are those of the full vectors. The Krylov basis shrinks
// accordingly; the products stay those of the full operator.
template <class Operator>
class Merged {
public:
    Merged(Operator& op, std::vector<NodeIndex> kept, std::vector<NodeIndex> merged)
        : op_(op),
          kept_(std::move(kept)),
          merged_(std::move(merged)),
          scale_(std::sqrt(static_cast<double>(merged_.size()))),
          x_(op.size()),
          y_(op.size()) {}
    Index size() const { return static_cast<Index>(kept_.size()) + 1; }
    void apply(const VectorXd& x, VectorXd& y) {
        expand(x, x_);
        op_.apply(x_, y_);
        for (size_t i = 0; i < kept_.size(); ++i) y[static_cast<Index>(i)] = y_[kept_[i]];
        y[size() - 1] = scale_ * y_[merged_[0]];
    }
    // The full vectors of the coordinates in the first rows of X's columns, in place: each
    // kept entry moves down to its position, never onto one still to be read.
    void expand(MatrixXcd& X) const {
        const auto n = static_cast<Index>(kept_.size());
        for (Index c = 0; c < X.cols(); ++c) {
            const Complex common = X(n, c) / scale_;
            for (Index i = n - 1; i >= 0; --i) X(kept_[static_cast<size_t>(i)], c) = X(i, c);
            for (const NodeIndex j : merged_) X(j, c) = common;
        }
    }

private:
    void expand(const VectorXd& x, VectorXd& full) const {
        for (size_t i = 0; i < kept_.size(); ++i) full[kept_[i]] = x[static_cast<Index>(i)];
        const double common = x[size() - 1] / scale_;
        for (const NodeIndex j : merged_) full[j] = common;
    }

    Operator& op_;
    std::vector<NodeIndex> kept_, merged_;  // positions of the full operator
    double scale_;
    VectorXd x_, y_;
};

// The right eigenpairs of one run, their residuals, and the vectors when `keep`.
template <class Operator>
MatrixXcd right_run(Operator& op, const std::string& what, const EigenRequest& r, bool keep, Index rows,
                    Eigenpairs& out) {
    const Index ncv = basis_size(r, op.size());
    const Run run = partial_schur(op, r, ncv, what, false);
    out.restarts = run.restarts;
    out.products = run.products;
    const Projected projected =
        projected_pairs(run.schur.T.topLeftCorner(run.schur.size, run.schur.size), r.k, run.dense);
    out.values = projected.values;
    out.condition = projected.condition;
    return right_pairs(op, run, projected, keep, rows, out);
}

// `merged` flags the positions of the operator whose rows hold only the dangling and teleport terms.
template <class Operator>
Eigenpairs solve(Operator& op, const CachedGoogleOperator& numbering, const std::vector<bool>& merged,
                 const std::string& what, const EigenRequest& r) {
    const Index N = op.size();
    Eigenpairs out;
    out.google = r.google;
    const bool keep = r.vectors || r.left;
    MatrixXcd X;
    std::vector<NodeIndex> kept_positions, merged_positions;
    for (Index p = 0; p < N; ++p)
        (merged[static_cast<size_t>(p)] ? merged_positions : kept_positions).push_back(static_cast<NodeIndex>(p));
    // Beyond the merged space's size the leading values include the zeros outside it.
    if (merged_positions.size() >= 2 && r.k <= static_cast<long long>(kept_positions.size()) + 1) {
        Merged<Operator> compressed(op, std::move(kept_positions), std::move(merged_positions));
        X = right_run(compressed, what, r, keep, N, out);
        if (keep) compressed.expand(X);
    } else {
        X = right_run(op, what, r, keep, N, out);
    }
    out.converged = within(out.residuals, r.tolerance);
    warn_unconverged(what, "eigenvalues", out.converged, out.residuals, out.restarts, r.tolerance);
    if (r.left) {
        long long restarts = 0;
        const Index ncv = basis_size(r, N);
        out.left_vectors = left_pairs(op, r, ncv, what, out.values, X, out, restarts);
        warn_unconverged(what, "left eigenvectors", within(out.left_residuals, r.tolerance), out.left_residuals,
                         restarts, r.tolerance);
        // The condition of M itself, where the vectors are accurate; never below the bound.
        for (Index j = 0; j < r.k; ++j)
            out.condition[j] = std::max(out.condition[j], 1.0 / std::abs(out.left_vectors.col(j).dot(X.col(j))));
        to_node_order(numbering, out.left_vectors);
    }
    warn_undetermined(what, r, out);
    if (r.vectors) {
        out.vectors = std::move(X);
        to_node_order(numbering, out.vectors);
    }
    return out;
}

// The positions of the cache's numbering whose node has no in-link (an empty row of semiS).
std::vector<bool> without_in_links(const SpMat& semiS, const std::vector<NodeIndex>& order) {
    std::vector<bool> has_in(static_cast<size_t>(semiS.rows()), false);
    InterruptPacer pacer;
    for (Index e = 0; e < semiS.nonZeros(); ++e) {
        has_in[static_cast<size_t>(semiS.innerIndexPtr()[e])] = true;
        pacer.tick();
    }
    std::vector<bool> merged(order.size());
    for (size_t p = 0; p < order.size(); ++p) merged[p] = !has_in[static_cast<size_t>(order[p])];
    return merged;
}

}  // namespace

Eigenpairs eigenpairs(Graph& g, const std::string& what, const EigenRequest& r) {
    require_request(what, r, g.N);
    if (!all_finite(g.semiS))
        throw std::invalid_argument(
            "the eigen-decomposition failed: the matrix holds NaN or infinity, or the solver did not converge");
    const VectorXd uniform = g.V.size() == g.N ? VectorXd() : VectorXd::Constant(g.N, 1.0 / g.N);
    // alpha = 1 makes the Google operator S itself, the dangling columns spread evenly.
    const RankCache& cache = g.rank_caches.of(g, true);
    CachedGoogleOperator S(cache, g.semiS, 1.0, uniform.size() > 0 ? uniform : g.V);
    const std::vector<bool> merged = without_in_links(g.semiS, cache.order());
    if (!r.google) return solve(S, S, merged, what, r);
    Damped<CachedGoogleOperator> G(S, g.alpha);
    return solve(G, S, merged, what, r);
}

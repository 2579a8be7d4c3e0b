/*
 * Multiplies vectors by Google matrices as a sparse product plus a multiple of one fixed vector,
 * so the dense matrix is never formed. GoogleOperator's constructor sorts the columns of S once;
 * each product then gathers single-valued columns along rows where the patterns allow it, scatters
 * the others onto the result and adds the dangling and teleport terms last.
 * CompressedGoogleOperator folds the nodes without in-links into one scaled coordinate, builds a
 * smaller matrix by rows for its products, and turns compressed vectors back into full ones with
 * expand. Graph's two products each build a GoogleOperator for a single use.
 */
#include "operators/google_operator.hpp"

#include "graph/graph.hpp"
#include "engine/thread_pool.hpp"
#include "runtime/callbacks.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

using Eigen::VectorXd;

namespace {

// Compares representations, not values: 0.0 and -0.0 differ while a NaN matches its own copy, so
// one weight can stand for a whole column exactly.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

}  // namespace

// S, R and V are kept by reference and must outlive the operator.
GoogleOperator::GoogleOperator(const SpMat& S, const SpMat& R, Eigen::Index stored_in_A, double alpha,
                               const VectorXd& V)
    : S_(S), R_(R), alpha_(alpha), V_(V) {
    gather_ = S.nonZeros() == stored_in_A && R.nonZeros() == stored_in_A;
    // Without gathering these three stay empty, and each non-empty column lands in scattered_.
    if (gather_) {
        weight_ = VectorXd::Zero(S.outerSize());
        scaled_.resize(S.outerSize());
        shared_.assign(static_cast<size_t>(S.outerSize()), 0);
    }
    const NodeIndex* outer = S.outerIndexPtr();
    const double* values = S.valuePtr();
    for (Eigen::Index j = 0; j < S.outerSize(); ++j) {
        const double* first = values + outer[j];
        const double* last = values + outer[j + 1];
        if (first == last) {
            dangling_.push_back(static_cast<NodeIndex>(j));
        } else if (gather_ && std::all_of(first, last, [first](double v) { return same_bits(v, *first); })) {
            shared_[static_cast<size_t>(j)] = 1;
            // Grouped as in scatter, (alpha * value) * x, so a term rounds the same on either
            // path.
            weight_[j] = alpha * *first;
        } else {
            scattered_.push_back(static_cast<NodeIndex>(j));
        }
    }
}

// y must already have its N entries and be distinct from x, which is read again after y is
// written. scaled_ is scratch space, so one object cannot serve two calls at once.
void GoogleOperator::apply(const VectorXd& x, VectorXd& y) {
    double dangling_sum = 0.0;
    for (NodeIndex i : dangling_) dangling_sum += x[i];
    if (gather_)
        gather(x, y);
    else
        y.setZero();
    scatter(x, y);
    // beta V carries no factor for the sum of x, so the result is G x for an x whose entries sum
    // to 1. With alpha 0.85 and dangling_sum 0.2, beta is 0.15 and teleport 0.17: a node with V =
    // 0.25 gains 0.0375 + 0.0425 = 0.08.
    const double beta = 1.0 - alpha_;
    const double teleport = alpha_ * dangling_sum;
    for (Eigen::Index i = 0; i < y.size(); ++i) y[i] = (y[i] + beta * V_[i]) + teleport * V_[i];
}

// G^T x = alpha S^T x + (alpha d + (1 - alpha) 1) (V . x): one dot product per column of S.
void GoogleOperator::apply_transposed(const VectorXd& x, VectorXd& y) const {
    const double teleport = V_.dot(x);
    const NodeIndex* outer = S_.outerIndexPtr();
    const NodeIndex* inner = S_.innerIndexPtr();
    const double* values = S_.valuePtr();
    for (Eigen::Index j = 0; j < S_.outerSize(); ++j) {
        double sum = 0.0;
        for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) sum += values[k] * x[inner[k]];
        const bool dangling = outer[j] == outer[j + 1];
        // An empty column has sum 0 and weight alpha + (1 - alpha) = 1.
        y[j] = alpha_ * sum + (dangling ? 1.0 : 1.0 - alpha_) * teleport;
    }
}

void GoogleOperator::gather(const VectorXd& x, VectorXd& y) {
    // Scattered columns count as 0 here, so the row loop needs no test per link; scatter supplies
    // their terms afterwards. Only R's indices are used, never its values.
    for (Eigen::Index j = 0; j < scaled_.size(); ++j)
        scaled_[j] = shared_[static_cast<size_t>(j)] ? weight_[j] * x[j] : 0.0;
    const NodeIndex* outer = R_.outerIndexPtr();
    const NodeIndex* columns = R_.innerIndexPtr();
    for (Eigen::Index i = 0; i < R_.outerSize(); ++i) {
        double sum = 0.0;
        for (NodeIndex k = outer[i]; k < outer[i + 1]; ++k) sum += scaled_[columns[k]];
        y[i] = sum;
    }
}

// Adds to y, so gather or setZero must have run first.
void GoogleOperator::scatter(const VectorXd& x, VectorXd& y) const {
    const NodeIndex* outer = S_.outerIndexPtr();
    const NodeIndex* inner = S_.innerIndexPtr();
    const double* values = S_.valuePtr();
    for (NodeIndex j : scattered_) {
        const double xj = x[j];
        for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) y[inner[k]] += (alpha_ * values[k]) * xj;
    }
}

Eigen::VectorXd Graph::multiply_G(const VectorXd& x) {
    VectorXd y(N);
    GoogleOperator(semiS, semiS_T, A.nonZeros(), alpha, V).apply(x, y);
    return y;
}

// Swapping the matrices makes the empty columns of semiS_T the dangling nodes: this is the Google
// matrix of the reversed links, not the transpose used by apply_transposed.
Eigen::VectorXd Graph::multiply_G_T(const VectorXd& x) {
    VectorXd y(N);
    GoogleOperator(semiS_T, semiS, A.nonZeros(), alpha, V).apply(x, y);
    return y;
}

// With five nodes of which 1 and 4 have no in-links, kept_ is {0, 2, 3}, place_ is {0, 3, 1, 2,
// 3}, scale_ is sqrt(2) and size is 4. With nothing to merge scale_ is 0, which tells apply that
// there is no merged coordinate.
CompressedGoogleOperator::CompressedGoogleOperator(const SpMat& semiS, double alpha)
    : alpha_(alpha), n_(static_cast<double>(semiS.cols())) {
    const auto N = static_cast<NodeIndex>(semiS.cols());
    const NodeIndex* outer = semiS.outerIndexPtr();
    const NodeIndex* inner = semiS.innerIndexPtr();
    const double* values = semiS.valuePtr();
    // At millions of nodes each pass below takes a good part of a second: every one
    // checks for Ctrl-C as it goes.
    InterruptPacer pacer;
    std::vector<char> has_in_link(static_cast<size_t>(N), 0);
    for (Eigen::Index k = 0; k < semiS.nonZeros(); ++k) {
        has_in_link[static_cast<size_t>(inner[k])] = 1;
        pacer.tick();
    }
    place_.resize(static_cast<size_t>(N));
    for (NodeIndex i = 0; i < N; ++i) {
        if (has_in_link[static_cast<size_t>(i)]) {
            place_[static_cast<size_t>(i)] = static_cast<NodeIndex>(kept_.size());
            kept_.push_back(i);
        }
        pacer.tick();
    }
    const auto kept = static_cast<NodeIndex>(kept_.size());
    const Eigen::Index merged = N - kept;
    scale_ = std::sqrt(static_cast<double>(merged));
    const NodeIndex size = kept + (merged > 0 ? 1 : 0);
    // The merged columns add up into the last one, in node order as triplets would be
    // summed; rows hit by none of them stay unstored.
    std::vector<double> merged_column(merged > 0 ? static_cast<size_t>(kept) : 0);
    std::vector<char> merged_stored(merged_column.size(), 0);
    Eigen::Index stored = 0;
    for (NodeIndex j = 0; j < N; ++j) {
        const bool is_merged = !has_in_link[static_cast<size_t>(j)];
        if (is_merged) place_[static_cast<size_t>(j)] = size - 1;
        const bool dangling = outer[j] == outer[j + 1];
        if (dangling && is_merged) merged_dangling_ += 1.0;
        if (dangling && !is_merged) dangling_.push_back(place_[static_cast<size_t>(j)]);
        pacer.tick(outer[j + 1] - outer[j] + 1);
        if (!is_merged) {
            stored += outer[j + 1] - outer[j];
            continue;
        }
        for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) {
            // This very entry gives inner[k] an in-link, so its place is below kept and inside
            // merged_column.
            const auto row = static_cast<size_t>(place_[static_cast<size_t>(inner[k])]);
            // The merged coordinate is scale_ times the common entry, so the column is divided by
            // scale_ to compensate.
            const double value = values[k] / scale_;
            if (merged_stored[row] != 0) {
                merged_column[row] += value;
            } else {
                // A separate flag keeps a row whose sum cancels to zero stored, in step with the
                // count in stored.
                merged_stored[row] = 1;
                merged_column[row] = value;
                ++stored;
            }
        }
    }
    if (merged > 0) merged_dangling_ /= scale_;
    // R by rows, each row's entries by column (the kept columns in node order, then the
    // merged one): the order in which a product by columns would add them up.
    std::vector<NodeIndex> row_start(static_cast<size_t>(size) + 1, 0);
    // Counts go one slot late, so the running sum below turns row_start[row] into the row's first
    // position.
    for (NodeIndex c = 0; c < kept; ++c) {
        const NodeIndex j = kept_[static_cast<size_t>(c)];
        for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) ++row_start[static_cast<size_t>(place_[inner[k]]) + 1];
        pacer.tick(outer[j + 1] - outer[j] + 1);
    }
    for (size_t row = 0; row < merged_stored.size(); ++row) row_start[row + 1] += merged_stored[row];
    for (size_t row = 0; row < static_cast<size_t>(size); ++row) row_start[row + 1] += row_start[row];
    R_.resize(size, size);
    R_.resizeNonZeros(stored);
    // Copied before the fill, which advances row_start as a write cursor per row.
    std::copy(row_start.begin(), row_start.end(), R_.outerIndexPtr());
    NodeIndex* r_inner = R_.innerIndexPtr();
    double* r_values = R_.valuePtr();
    for (NodeIndex c = 0; c < kept; ++c) {
        const NodeIndex j = kept_[static_cast<size_t>(c)];
        for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) {
            const NodeIndex at = row_start[static_cast<size_t>(place_[inner[k]])]++;
            r_inner[at] = c;
            r_values[at] = values[k];
        }
        pacer.tick(outer[j + 1] - outer[j] + 1);
    }
    for (size_t row = 0; row < merged_stored.size(); ++row) {
        if (merged_stored[row] == 0) continue;
        const NodeIndex at = row_start[row]++;
        r_inner[at] = size - 1;
        r_values[at] = merged_column[row];
    }
}

// y = alpha R x + (alpha (d . x) + (1 - alpha) (1 . x)) / N times the all-ones vector,
// whose merged coordinate is scale.
void CompressedGoogleOperator::apply(const VectorXd& x, VectorXd& y) const {
    const NodeIndex* outer = R_.outerIndexPtr();
    const NodeIndex* inner = R_.innerIndexPtr();
    const double* values = R_.valuePtr();
    // Tasks write disjoint rows of y and share x, so the two must be distinct vectors.
    engine::for_chunks(static_cast<size_t>(R_.rows()), [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            double sum = 0.0;
            for (NodeIndex k = outer[i]; k < outer[i + 1]; ++k) sum += values[k] * x[inner[k]];
            y[static_cast<Eigen::Index>(i)] = alpha_ * sum;
        }
    });
    double dangling_sum = 0.0;
    for (NodeIndex i : dangling_) dangling_sum += x[i];
    const auto kept = static_cast<Eigen::Index>(kept_.size());
    // Sum over the full vector: z merged nodes with common entry x[kept] / sqrt(z) add up to
    // sqrt(z) x[kept]. Being computed here, it need not be 1.
    double total = x.head(kept).sum();
    if (scale_ > 0.0) {
        dangling_sum += merged_dangling_ * x[kept];
        total += scale_ * x[kept];
    }
    const double teleport = (alpha_ * dangling_sum + (1.0 - alpha_) * total) / n_;
    y.head(kept).array() += teleport;
    if (scale_ > 0.0) y[kept] += scale_ * teleport;
}

// X needs size() rows. Division by scale_ happens only for merged nodes, whose existence makes it
// non-zero.
Eigen::MatrixXcd CompressedGoogleOperator::expand(const Eigen::MatrixXcd& X) const {
    Eigen::MatrixXcd full(static_cast<Eigen::Index>(place_.size()), X.cols());
    const auto kept = static_cast<NodeIndex>(kept_.size());
    for (Eigen::Index c = 0; c < X.cols(); ++c)
        for (size_t i = 0; i < place_.size(); ++i) {
            const NodeIndex p = place_[i];
            full(static_cast<Eigen::Index>(i), c) = p < kept ? X(p, c) : X(p, c) / scale_;
        }
    return full;
}

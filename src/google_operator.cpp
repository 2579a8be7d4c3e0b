/*
 * Applies the damped link matrix to a vector without forming it densely. The constructor sorts the
 * columns of S into empty, single-valued and mixed ones, and apply() treats each kind its own way:
 * empty ones feed one sum, single-valued ones are gathered along the rows of R, mixed ones are
 * scattered. The gather overwrites y and the scatter adds to it, so that order is fixed and y must
 * not be x.
 */
#include "google_operator.hpp"

#include "graph.hpp"

#include <algorithm>
#include <cstring>

using Eigen::VectorXd;

namespace {

// Compares bits, so 0.0 and -0.0 differ while a NaN matches its own pattern.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

}  // namespace

GoogleOperator::GoogleOperator(const SpMat& S, const SpMat& R, Eigen::Index stored_in_A, double alpha,
                               const VectorXd& V)
    : S_(S), R_(R), alpha_(alpha), V_(V) {
    // Equal counts mean neither matrix dropped an entry, so the rows of S can be read as the
    // columns of R.
    gather_ = S.nonZeros() == stored_in_A && R.nonZeros() == stored_in_A;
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
            // With alpha 0.85 and a column of four entries 0.25, the weight is 0.2125.
            weight_[j] = alpha * *first;
        } else {
            scattered_.push_back(static_cast<NodeIndex>(j));
        }
    }
}

void GoogleOperator::apply(const VectorXd& x, VectorXd& y) {
    double dangling_sum = 0.0;
    for (NodeIndex i : dangling_) dangling_sum += x[i];
    if (gather_)
        gather(x, y);
    else
        y.setZero();
    scatter(x, y);
    const double beta = 1.0 - alpha_;
    // beta V carries no factor for the sum of x, so the result is G x only for x summing to 1.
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
        // An empty column leaves sum at 0 and takes the full weight, alpha + (1 - alpha) = 1.
        const bool dangling = outer[j] == outer[j + 1];
        y[j] = alpha_ * sum + (dangling ? 1.0 : 1.0 - alpha_) * teleport;
    }
}

void GoogleOperator::gather(const VectorXd& x, VectorXd& y) {
    // Mixed columns get 0.0 here, since R lists their entries too and scatter() adds them later.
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

Eigen::VectorXd Graph::multiply_G_T(const VectorXd& x) {
    VectorXd y(N);
    // Swapping the matrices gives the operator of the reversed graph, which differs from
    // apply_transposed().
    GoogleOperator(semiS_T, semiS, A.nonZeros(), alpha, V).apply(x, y);
    return y;
}

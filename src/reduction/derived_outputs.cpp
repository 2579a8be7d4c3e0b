#include "reduction/derived_outputs.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>

#include "dense/lu_solve.hpp"

using Eigen::MatrixXd;
using Eigen::VectorXd;

double reduced_weight(const MatrixXd& block) {
    return block.rows() == 0 ? 0.0 : block.sum() / static_cast<double>(block.rows());
}

MatrixXd without_diagonal(MatrixXd block) {
    block.diagonal().setZero();
    return block;
}

namespace {

// The solution of (I - G_R) x = b with sum(x) = s, through I - G_R + u 1^T, which is
// invertible when eigenvalue 1 of G_R is simple (G_R positive, as alpha < 1 makes it).
VectorXd constrained_solve(const MatrixXd& G_R, const VectorXd& b, double s) {
    const Eigen::Index n = G_R.rows();
    const VectorXd u = VectorXd::Constant(n, 1.0 / static_cast<double>(n));
    MatrixXd M = MatrixXd::Identity(n, n) - G_R + u * VectorXd::Ones(n).transpose();
    MatrixXd x = b + s * u;
    lu_solve_in_place(M, x);
    return x.col(0);
}

}  // namespace

VectorXd reduced_pagerank(const MatrixXd& G_R) {
    const Eigen::Index n = G_R.rows();
    if (n == 0) return {};
    VectorXd P = constrained_solve(G_R, VectorXd::Zero(n), 1.0);
    return P / P.sum();
}

VectorXd reduced_sensitivity(const MatrixXd& G_R, int row, int col) {
    const Eigen::Index n = G_R.rows();
    for (const int k : {row, col})
        if (k < 0 || k >= n)
            throw std::invalid_argument("a link of G_R joins two of its " + std::to_string(n) + " nodes, got " +
                                        std::to_string(k));
    const VectorXd P = reduced_pagerank(G_R);
    // d G_R / d eps = p (e_row - c) e_col^T, c the column, p = c(row); so the response x of P
    // solves (I - G_R) x = p P(col) (e_row - c) with sum(x) = 0.
    const double total = G_R.col(col).sum();
    const VectorXd c = G_R.col(col) / total;
    VectorXd b = -c;
    b[row] += 1.0;
    b *= c[row] * P[col] * total;
    return constrained_solve(G_R, b, 0.0).cwiseQuotient(P);
}

std::vector<ReducedLink> strongest_links(const MatrixXd& block, int k) {
    if (k < 0)
        throw std::invalid_argument("the number of links per node must not be negative, got " + std::to_string(k));
    std::vector<ReducedLink> links;
    std::vector<int> targets(static_cast<size_t>(block.rows()));
    for (int j = 0; j < block.cols(); ++j) {
        std::iota(targets.begin(), targets.end(), 0);
        const auto stronger = [&](int a, int b) {
            return block(a, j) > block(b, j) || (block(a, j) == block(b, j) && a < b);
        };
        std::stable_sort(targets.begin(), targets.end(), stronger);
        int taken = 0;
        for (const int i : targets) {
            if (taken == k) break;
            if (i == j || !(block(i, j) > 0.0)) continue;
            links.push_back({i, j, block(i, j)});
            ++taken;
        }
    }
    return links;
}

#pragma once

#include "graph/types.hpp"
#include "operators/operator.hpp"

#include <Eigen/Dense>

#include <vector>

// A dense matrix seen as an operator.
class DenseOperator {
public:
    explicit DenseOperator(const Eigen::MatrixXd& M) : M_(M) {}
    Eigen::Index size() const { return M_.rows(); }
    void apply(const Eigen::VectorXd& x, Eigen::VectorXd& y) const { y.noalias() = M_ * x; }
    void apply_transposed(const Eigen::VectorXd& x, Eigen::VectorXd& y) const { y.noalias() = M_.transpose() * x; }

private:
    const Eigen::MatrixXd& M_;
};
static_assert(is_transposable_operator_v<DenseOperator>);

// G = alpha S + V (alpha d + (1 - alpha) 1)^T for a fixed semi-stochastic S, alpha and
// V, where d flags the dangling nodes: those whose column of S has no stored entry
// (for semiS the nodes flagged in is_dangling, for semiS_T the nodes of the reversed
// graph without out-links). Built once per computation so that each product
// allocates nothing.
//
// Most columns hold one value throughout (every link of an unweighted node), so
// their terms are alpha S(., j) x(j), one number per column. When the other
// semi-stochastic matrix R stores exactly the transposed pattern of S (no column
// or row of A cancels to zero), the rows of S are the columns of R, and y gathers
// those numbers along rows, reading four bytes per link; the remaining columns
// are scattered on top. Otherwise the product is a plain column-by-column scatter.
class GoogleOperator {
public:
    GoogleOperator(const SpMat& S, const SpMat& R, Eigen::Index stored_in_A, double alpha, const Eigen::VectorXd& V);

    Eigen::Index size() const { return S_.cols(); }
    void apply(const Eigen::VectorXd& x, Eigen::VectorXd& y);
    void apply_transposed(const Eigen::VectorXd& x, Eigen::VectorXd& y) const;
    double alpha() const { return alpha_; }

private:
    void gather(const Eigen::VectorXd& x, Eigen::VectorXd& y);
    void scatter(const Eigen::VectorXd& x, Eigen::VectorXd& y) const;

    const SpMat& S_;
    const SpMat& R_;
    double alpha_;
    const Eigen::VectorXd& V_;
    bool gather_;
    std::vector<NodeIndex> dangling_;
    std::vector<NodeIndex> scattered_;  // columns added one entry at a time
    std::vector<char> shared_;          // columns whose term is weight_ x(j)
    Eigen::VectorXd weight_;            // alpha times the value the column holds throughout
    Eigen::VectorXd scaled_;            // weight_ x for the gather
};
static_assert(is_transposable_operator_v<GoogleOperator>);

// G = alpha S + (1 - alpha) 1 1^T / N (S itself for alpha = 1) on the subspace of
// vectors that are constant over the nodes without in-links (rows of S that hold only
// the dangling term). G maps every vector into it, so it holds every eigenvector of a
// non-zero eigenvalue. Coordinates: the other nodes' entries, then sqrt(z) times the
// common entry of the z merged nodes, so that Euclidean norms are those of the full
// vectors. Real networks have many such nodes; the Krylov vectors shrink accordingly.
class CompressedGoogleOperator {
public:
    CompressedGoogleOperator(const SpMat& semiS, double alpha);

    Eigen::Index size() const { return R_.rows(); }
    void apply(const Eigen::VectorXd& x, Eigen::VectorXd& y) const;
    // The full vectors of N entries from compressed coordinates, column by column.
    Eigen::MatrixXcd expand(const Eigen::MatrixXcd& X) const;

private:
    // S among the kept nodes, and the merged column, by rows: the product runs a band of
    // rows per task on the pool, each row summed in column order.
    Eigen::SparseMatrix<double, Eigen::RowMajor> R_;
    std::vector<NodeIndex> dangling_;  // kept dangling nodes, compressed numbering
    std::vector<NodeIndex> kept_;      // compressed index -> node
    std::vector<NodeIndex> place_;     // node -> compressed index (the last for merged nodes)
    double alpha_, n_;
    double scale_ = 0.0;               // sqrt of the number of merged nodes
    double merged_dangling_ = 0.0;     // merged dangling nodes / scale
};
static_assert(is_linear_operator_v<CompressedGoogleOperator>);

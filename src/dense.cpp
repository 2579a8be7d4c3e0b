#include "common.hpp"
#include "graph.hpp"
#include "lapack.hpp"
#include "record.hpp"

#include <utility>

using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// A graph without nodes has nothing to decompose: its spectrum is empty.
Eigen::VectorXcd eigenvalues_of(MatrixXd S) {
    if (S.size() == 0) return {};
    return dense_eigenvalues(std::move(S));
}

Eigen::MatrixXcd eigenvectors_of(MatrixXd S) {
    if (S.size() == 0) return {};
    return dense_eigenvectors(std::move(S));
}

}  // namespace

MatrixXd Graph::StochMatrix() {
    MatrixXd S = MatrixXd::Zero(N, N);
    if (A.rows() * A.cols() < 1) {
        report("StockMatrix Error : Empty Graph");
        return S;
    }
    const VectorXd sums = column_sums(A);
    for (Eigen::Index j = 0; j < A.cols(); ++j) {
        const double c = sums[j];
        if (c == 0.0) {
            S.col(j).setConstant(1.0 / N);
            continue;
        }
        for (SpMat::InnerIterator it(A, j); it; ++it) S(it.row(), j) = it.value() / c;
    }
    return S;
}

// G is formed in place over S: every entry is alpha S(i, j) + beta (1/N).
MatrixXd Graph::GoogleMatrix() {
    MatrixXd G = StochMatrix();
    const double beta = 1.0 - alpha;
    const double teleport = beta * (1.0 / N);
    G.array() = alpha * G.array() + teleport;
    return G;
}

Eigen::VectorXcd Graph::stoch_eigenvalues() { return eigenvalues_of(StochMatrix()); }

Eigen::MatrixXcd Graph::stoch_eigenvectors() { return eigenvectors_of(StochMatrix()); }

Eigen::VectorXcd Graph::google_eigenvalues() { return eigenvalues_of(GoogleMatrix()); }

Eigen::MatrixXcd Graph::google_eigenvectors() { return eigenvectors_of(GoogleMatrix()); }

#include "callbacks.hpp"
#include "common.hpp"
#include "graph.hpp"
#include "lapack.hpp"
#include "memory.hpp"
#include "normalisation.hpp"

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
    require_dense_memory("stoch_matrix", N, 1);
    if (A.rows() * A.cols() < 1) {
        report("StockMatrix Error : Empty Graph");
        return MatrixXd::Zero(N, N);
    }
    MatrixXd S(N, N);
    const Normalisers totals = column_normalisers(A);
    InterruptPacer pacer;
    for (Eigen::Index j = 0; j < A.cols(); ++j) {
        pacer.tick(N);
        if (totals.sum[j] == 0.0) {
            S.col(j).setConstant(1.0 / N);
            continue;
        }
        S.col(j).setZero();
        for (SpMat::InnerIterator it(A, j); it; ++it) S(it.row(), j) = totals(it.value(), j);
    }
    return S;
}

// G is formed in place over S: every entry is alpha S(i, j) + beta (1/N).
MatrixXd Graph::GoogleMatrix() {
    require_dense_memory("google_matrix", N, 1);
    MatrixXd G = StochMatrix();
    const double beta = 1.0 - alpha;
    const double teleport = beta * (1.0 / N);
    InterruptPacer pacer;
    for (Eigen::Index j = 0; j < G.cols(); ++j) {
        pacer.tick(G.rows());
        G.col(j).array() = alpha * G.col(j).array() + teleport;
    }
    return G;
}

// The matrices each spectrum holds at its peak, as measured: the input and the
// solver's Hessenberg, Schur and transformation matrices, and for the vectors also
// the complex result.
constexpr int eigenvalue_matrices = 4;
constexpr int eigenvector_matrices = 8;

Eigen::VectorXcd Graph::stoch_eigenvalues() {
    require_dense_memory("stoch_eigenvalues", N, eigenvalue_matrices);
    return eigenvalues_of(StochMatrix());
}

Eigen::MatrixXcd Graph::stoch_eigenvectors() {
    require_dense_memory("stoch_eigenvectors", N, eigenvector_matrices);
    return eigenvectors_of(StochMatrix());
}

Eigen::VectorXcd Graph::google_eigenvalues() {
    require_dense_memory("google_eigenvalues", N, eigenvalue_matrices);
    return eigenvalues_of(GoogleMatrix());
}

Eigen::MatrixXcd Graph::google_eigenvectors() {
    require_dense_memory("google_eigenvectors", N, eigenvector_matrices);
    return eigenvectors_of(GoogleMatrix());
}

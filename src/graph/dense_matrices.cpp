// The members of Graph that form S and G densely.
#include "runtime/callbacks.hpp"
#include "graph/types.hpp"
#include "graph/graph.hpp"
#include "graph/memory.hpp"
#include "graph/normalisation.hpp"

using Eigen::MatrixXd;
using Eigen::VectorXd;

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

std::vector<bool> Graph::reversed_dangling() const {
    std::vector<bool> dangling(static_cast<size_t>(N), false);
    for (Eigen::Index j = 0; j < semiS_T.cols(); ++j)
        dangling[static_cast<size_t>(j)] = semiS_T.outerIndexPtr()[j + 1] == semiS_T.outerIndexPtr()[j];
    return dangling;
}

// As GoogleMatrix(), for the reversed graph: semiS_T, and 1/N in its dangling columns.
MatrixXd Graph::reversed_google_matrix() {
    require_dense_memory("reduced_google_matrix", N, 1);
    const double beta = 1.0 - alpha;
    const double teleport = beta * (1.0 / N);
    MatrixXd G(N, N);
    InterruptPacer pacer;
    for (Eigen::Index j = 0; j < N; ++j) {
        pacer.tick(N);
        if (semiS_T.outerIndexPtr()[j + 1] == semiS_T.outerIndexPtr()[j]) {
            G.col(j).setConstant(alpha * (1.0 / N) + teleport);
            continue;
        }
        G.col(j).setZero();
        for (SpMat::InnerIterator it(semiS_T, j); it; ++it) G(it.row(), j) = it.value();
        G.col(j).array() = alpha * G.col(j).array() + teleport;
    }
    return G;
}

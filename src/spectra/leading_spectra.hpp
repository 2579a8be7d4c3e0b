#pragma once

#include "graph/graph.hpp"

#include <Eigen/Dense>

#include <string>
#include <vector>

// Whether every stored value of S is finite.
bool all_finite(const SpMat& S);

// The operator's matrix, one product per column.
template <class Operator>
Eigen::MatrixXd dense_matrix(Operator& op) {
    Eigen::MatrixXd M(op.size(), op.size());
    Eigen::VectorXd unit = Eigen::VectorXd::Zero(op.size()), column(op.size());
    for (Eigen::Index j = 0; j < op.size(); ++j) {
        unit[j] = 1.0;
        op.apply(unit, column);
        M.col(j) = column;
        unit[j] = 0.0;
    }
    return M;
}

struct Leading {
    Eigen::VectorXcd values;
    Eigen::MatrixXcd vectors;  // empty unless asked for
};

// The k eigenvalues of largest modulus of S (of G when `google`), and their vectors when
// asked, matrix-free by Krylov-Schur; `what` names the call in messages. 1 <= k <= N.
Leading leading_spectrum(Graph& g, const std::string& what, long long k, bool vectors, bool google);

// Every eigenvalue of each invariant subspace of S (those whose nodes reach at most max_size
// nodes), exactly, and the k of largest modulus of the core block, by Krylov-Schur: in the
// spectrum's order, each flagged as from a subspace or not. 0 <= k <= the core's size.
// With `vectors`, their unit eigenvectors too (see SubspaceVectors).
struct SubspaceSpectrum {
    Eigen::VectorXcd values;
    std::vector<bool> in_subspace;
    Eigen::MatrixXcd vectors;  // N x values, empty unless asked for
};
SubspaceSpectrum subspace_spectrum(Graph& g, const std::string& what, long long k, long long max_size,
                                   bool vectors = false);

// The members of Graph for the spectra of S and G: without k the dense decomposition of
// everything, with k the leading part matrix-free.
#include "dense/eigen_decomposition.hpp"
#include "graph/graph.hpp"
#include "graph/memory.hpp"
#include "spectra/leading_spectra.hpp"

#include <utility>

using Eigen::MatrixXd;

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

Eigen::VectorXcd Graph::stoch_eigenvalues(std::optional<long long> k) {
    return k ? leading_spectrum(*this, "stoch_eigenvalues", *k, false, false).values : stoch_eigenvalues();
}

Eigen::MatrixXcd Graph::stoch_eigenvectors(std::optional<long long> k) {
    return k ? leading_spectrum(*this, "stoch_eigenvectors", *k, true, false).vectors : stoch_eigenvectors();
}

Eigen::VectorXcd Graph::google_eigenvalues(std::optional<long long> k) {
    return k ? leading_spectrum(*this, "google_eigenvalues", *k, false, true).values : google_eigenvalues();
}

Eigen::MatrixXcd Graph::google_eigenvectors(std::optional<long long> k) {
    return k ? leading_spectrum(*this, "google_eigenvectors", *k, true, true).vectors : google_eigenvectors();
}

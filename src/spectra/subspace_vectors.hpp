#pragma once

// Eigenvectors of S from those of its diagonal blocks. Ordered core first, then the subspaces'
// strong components from upstream to downstream, S is block lower triangular: an eigenvector
// of value lambda for a block's own eigenvector w is w on the block and, on every block B
// below it, x_B = (lambda I - S_BB)^-1 (the links into B from above, times x there), one block
// solve at a time (Frahm, Georgeot and Shepelyansky, J. Phys. A 44, 465101 (2011)).

#include <Eigen/Dense>

#include <complex>
#include <vector>

#include "graph/types.hpp"
#include "spectra/invariant_subspaces.hpp"

class SubspaceVectors {
public:
    // matrices[b] and values[b]: S on found.blocks[b] and its eigenvalues, in the order of
    // dense_eigenvalues (which dense_eigenvectors follows).
    SubspaceVectors(const SpMat& S, const std::vector<bool>& is_dangling, const InvariantSubspaces& found,
                    std::vector<Eigen::MatrixXd> matrices, std::vector<Eigen::VectorXcd> values);

    // The unit eigenvector of S for value i of block b, into out (N entries). A block below
    // that holds the same value (to 1e-10) makes its solve singular: a repeated value. When the
    // singular system has no solution (to 1e-10), the value is defective: out then holds the
    // eigenvector of that lower copy, and the call returns false.
    bool of_block(Eigen::Index b, Eigen::Index i, Eigen::Ref<Eigen::VectorXcd> out);
    // The same for a core eigenvalue and its eigenvector on the core (in the order of found.core).
    bool of_core(std::complex<double> lambda, const Eigen::Ref<const Eigen::VectorXcd>& core_vector,
                 Eigen::Ref<Eigen::VectorXcd> out);

private:
    bool sweep(Eigen::Index top, std::complex<double> lambda);
    bool solved_singular(Eigen::Index b, std::complex<double> lambda);
    void start_at(Eigen::Index b, Eigen::Index i);
    void scatter(Eigen::Index b);
    void write(Eigen::Ref<Eigen::VectorXcd> out) const;
    const Eigen::MatrixXcd& vectors_of(Eigen::Index b);

    const SpMat& S_;
    const InvariantSubspaces& found_;
    std::vector<Eigen::MatrixXd> matrices_;
    std::vector<Eigen::VectorXcd> values_;
    std::vector<Eigen::MatrixXcd> vectors_;  // each block's eigenvectors, once needed
    std::vector<Eigen::Index> start_;        // block b holds places start_[b] ... start_[b + 1] - 1
    std::vector<NodeIndex> place_;           // of each subspace node; -1 for the core
    // The core's links into the subspaces: (place, core position, value).
    std::vector<NodeIndex> entry_place_, entry_core_;
    std::vector<double> entry_value_;
    std::vector<NodeIndex> dangling_;  // core positions of dangling nodes, whose column is 1/N
    double spread_;
    Eigen::VectorXcd x_, r_;  // the vector on the subspaces, and what flows into each place
    Eigen::MatrixXcd shifted_;
    Eigen::PartialPivLU<Eigen::MatrixXcd> lu_;
};

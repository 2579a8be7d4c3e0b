#include "spectra/leading_spectra.hpp"

#include "spectra/krylov_schur.hpp"
#include "operators/core_operator.hpp"
#include "operators/google_operator.hpp"
#include "spectra/invariant_subspaces.hpp"
#include "spectra/subspace_vectors.hpp"
#include "graph/graph.hpp"
#include "dense/eigen_decomposition.hpp"
#include "dense/kernels.hpp"
#include "graph/memory.hpp"
#include "runtime/callbacks.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

using Eigen::Index;
using Eigen::MatrixXcd;
using Eigen::MatrixXd;
using Eigen::VectorXcd;

namespace {

// Vectors of the Krylov basis: a few more than twice the wanted count keeps the
// restarts few. A basis as large as the graph is the dense problem.
Index basis_size(int k) { return 2 * static_cast<Index>(k) + 20; }

// Checked before k is narrowed: a Python integer beyond an int is still a k out of range.
void require_k(const std::string& what, long long k, int N) {
    if (k < 1 || k > N)
        throw std::invalid_argument(what + ": k must lie in [1, N] = [1, " + std::to_string(N) + "], got " +
                                    std::to_string(k));
}

// The k leading eigenpairs of a small matrix whose columns combine the vectors of Q.
Leading leading_of(const MatrixXd& T, const Eigen::Ref<const MatrixXd>& Q, int k, bool vectors) {
    Leading out;
    const VectorXcd values = dense_eigenvalues(T);
    const auto order = spectrum_order(values);
    out.values.resize(k);
    for (int j = 0; j < k; ++j) out.values[j] = values[order[static_cast<size_t>(j)]];
    if (!vectors) return out;
    const MatrixXcd W = dense_eigenvectors(T);
    MatrixXd real(W.rows(), k), imag(W.rows(), k);
    for (int j = 0; j < k; ++j) {
        real.col(j) = W.col(order[static_cast<size_t>(j)]).real();
        imag.col(j) = W.col(order[static_cast<size_t>(j)]).imag();
    }
    MatrixXd part(Q.rows(), k);
    multiply(Q, real, part);
    out.vectors = part.cast<std::complex<double>>();
    multiply(Q, imag, part);
    out.vectors.imag() = part;
    out.vectors.colwise().normalize();
    return out;
}

}  // namespace

// Every link once, checking for Ctrl-C on the way as the operator's set-up does.
bool all_finite(const SpMat& S) {
    const double* values = S.valuePtr();
    InterruptPacer pacer;
    for (Index k = 0; k < S.nonZeros(); ++k) {
        if (!std::isfinite(values[k])) return false;
        pacer.tick();
    }
    return true;
}

Leading leading_spectrum(Graph& g, const std::string& what, long long wanted, bool vectors, bool google) {
    require_k(what, wanted, g.N);
    const int k = static_cast<int>(wanted);
    if (!all_finite(g.semiS))
        throw std::invalid_argument(
            "the eigen-decomposition failed: the matrix holds NaN or infinity, or the solver did not converge");
    // alpha = 1 makes the Google operator S itself.
    CompressedGoogleOperator op(g.semiS, google ? g.alpha : 1.0);
    // A space no larger than the Krylov basis is decomposed densely; beyond its size
    // the spectrum holds only the zeros of the merged nodes, and the whole matrix is needed.
    if (k > op.size()) {
        const MatrixXd M = google ? g.GoogleMatrix() : g.StochMatrix();
        return leading_of(M, MatrixXd::Identity(g.N, g.N), k, vectors);
    }
    Leading out;
    if (basis_size(k) >= op.size()) {
        out = leading_of(dense_matrix(op), MatrixXd::Identity(op.size(), op.size()), k, vectors);
    } else {
        const PartialSchur schur = krylov_schur(op, k, basis_size(k), what);
        out = leading_of(schur.T, schur.Q.leftCols(schur.size), k, vectors);
    }
    if (vectors) out.vectors = op.expand(out.vectors);
    return out;
}

namespace {

// The block of S on one strong component of a subspace.
MatrixXd subspace_block(const SpMat& S, const std::vector<NodeIndex>& nodes, std::vector<NodeIndex>& place) {
    const auto n = static_cast<Index>(nodes.size());
    for (Index c = 0; c < n; ++c) place[static_cast<size_t>(nodes[static_cast<size_t>(c)])] = static_cast<NodeIndex>(c);
    MatrixXd M = MatrixXd::Zero(n, n);
    for (Index c = 0; c < n; ++c)
        for (SpMat::InnerIterator it(S, nodes[static_cast<size_t>(c)]); it; ++it)
            if (const NodeIndex i = place[static_cast<size_t>(it.row())]; i >= 0) M(i, c) = it.value();
    for (const NodeIndex j : nodes) place[static_cast<size_t>(j)] = -1;
    return M;
}

Leading core_spectrum(Graph& g, const std::vector<NodeIndex>& core, int k, const std::string& what, bool vectors) {
    if (k == 0) return {};
    CoreOperator op(g.semiS, g.is_dangling, core);
    if (basis_size(k) >= op.size())
        return leading_of(dense_matrix(op), MatrixXd::Identity(op.size(), op.size()), k, vectors);
    const PartialSchur schur = krylov_schur(op, k, basis_size(k), what);
    return leading_of(schur.T, schur.Q.leftCols(schur.size), k, vectors);
}

// Column j for value order[j]: the first values are the blocks' in turn, then the core's.
MatrixXcd spectrum_vectors(Graph& g, const InvariantSubspaces& found, std::vector<MatrixXd> matrices,
                           std::vector<VectorXcd> block_values, const Leading& core,
                           const std::vector<Index>& order, const std::string& what) {
    std::vector<std::pair<Index, Index>> source;  // (block, index), block -1 for the core
    for (size_t b = 0; b < block_values.size(); ++b)
        for (Index i = 0; i < block_values[b].size(); ++i) source.emplace_back(static_cast<Index>(b), i);
    for (Index i = 0; i < core.values.size(); ++i) source.emplace_back(-1, i);
    SubspaceVectors vectors(g.semiS, g.is_dangling, found, std::move(matrices), std::move(block_values));
    MatrixXcd out(g.N, static_cast<Index>(order.size()));
    long long repeated = 0;
    for (size_t j = 0; j < order.size(); ++j) {
        const auto [b, i] = source[static_cast<size_t>(order[j])];
        const bool own = b >= 0 ? vectors.of_block(b, i, out.col(static_cast<Index>(j)))
                                : vectors.of_core(core.values[i], core.vectors.col(i), out.col(static_cast<Index>(j)));
        repeated += own ? 0 : 1;
    }
    if (repeated > 0)
        warn(what + ": " + std::to_string(repeated) +
             " eigenvalues are also eigenvalues (to 1e-10) of a subspace block below their own (repeated or "
             "defective values); their vectors are those of the lower copy");
    return out;
}

}  // namespace

SubspaceSpectrum subspace_spectrum(Graph& g, const std::string& what, long long k, long long max_size, bool vectors) {
    const InvariantSubspaces found = invariant_subspaces(g.semiS, g.is_dangling, max_size);
    if (!all_finite(g.semiS))
        throw std::invalid_argument(
            "the eigen-decomposition failed: the matrix holds NaN or infinity, or the solver did not converge");
    const auto core = static_cast<long long>(found.core.size());
    if (k < 0 || k > core)
        throw std::invalid_argument(what + ": k must lie in [0, " + std::to_string(core) +
                                    "], the size of the core space, got " + std::to_string(k));
    std::vector<std::complex<double>> values;
    std::vector<bool> in_subspace;
    std::vector<NodeIndex> place(static_cast<size_t>(g.N), -1);
    // S on the subspaces is block triangular over their strong components: one dense block each,
    // of at most max_size nodes; a lone node's value is its self-link.
    InterruptPacer pacer;
    // With vectors, each block and its values are kept for the solves through it.
    std::vector<MatrixXd> matrices;
    std::vector<VectorXcd> block_values;
    for (const std::vector<NodeIndex>& nodes : found.blocks) {
        pacer.tick(static_cast<long long>(nodes.size() * nodes.size()));
        if (nodes.size() == 1) {
            values.emplace_back(g.semiS.coeff(nodes[0], nodes[0]), 0.0);
            if (vectors) matrices.emplace_back(MatrixXd::Constant(1, 1, values.back().real()));
        } else {
            require_dense_memory(what.c_str(), static_cast<Index>(nodes.size()), 1);
            MatrixXd M = subspace_block(g.semiS, nodes, place);
            const VectorXcd block = dense_eigenvalues(M);
            values.insert(values.end(), block.data(), block.data() + block.size());
            if (vectors) matrices.push_back(std::move(M));
        }
        if (vectors)
            block_values.emplace_back(Eigen::Map<const VectorXcd>(values.data() + values.size() - nodes.size(),
                                                                  static_cast<Index>(nodes.size())));
    }
    in_subspace.assign(values.size(), true);
    const Leading leading = core_spectrum(g, found.core, static_cast<int>(k), what, vectors);
    values.insert(values.end(), leading.values.data(), leading.values.data() + leading.values.size());
    in_subspace.insert(in_subspace.end(), static_cast<size_t>(leading.values.size()), false);

    const VectorXcd all = Eigen::Map<const VectorXcd>(values.data(), static_cast<Index>(values.size()));
    const auto order = spectrum_order(all);
    SubspaceSpectrum out{VectorXcd(all.size()), std::vector<bool>(in_subspace.size()), {}};
    for (size_t j = 0; j < order.size(); ++j) {
        out.values[static_cast<Index>(j)] = all[order[j]];
        out.in_subspace[j] = in_subspace[static_cast<size_t>(order[j])];
    }
    if (vectors)
        out.vectors = spectrum_vectors(g, found, std::move(matrices), std::move(block_values), leading, order, what);
    return out;
}

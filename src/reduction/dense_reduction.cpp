#include "reduction/dense_reduction.hpp"

#include "runtime/callbacks.hpp"
#include "dense/blocks.hpp"
#include "graph/graph.hpp"
#include "dense/kernels.hpp"
#include "dense/lu_solve.hpp"
#include "graph/memory.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

using Eigen::MatrixXd;
using Eigen::VectorXd;

std::pair<double, VectorXd> power_iteration(const MatrixXd& M, double tolerance, int max_iter, bool* converged,
                                            const char* stage) {
    DenseOperator op(M);
    return power_iteration(op, tolerance, max_iter, converged, stage);
}

std::vector<int> anti_index(const std::vector<int>& index, int N) {
    if (N < 0) throw std::invalid_argument("node count must not be negative, got " + std::to_string(N));
    std::vector<bool> anti(static_cast<size_t>(N), false);
    for (int i : index) {
        if (i < 0 || i >= N)
            throw std::invalid_argument("index " + std::to_string(i) + " is not a node of a graph with " +
                                        std::to_string(N) + " nodes");
        anti[static_cast<size_t>(i)] = true;
    }
    std::vector<int> result;
    result.reserve(static_cast<size_t>(N));
    for (int i = 0; i < N; ++i)
        if (!anti[static_cast<size_t>(i)]) result.push_back(i);
    return result;
}

void check_reduction_indices(const std::vector<int>& indices, int N) {
    const auto nothing_outside = [] {
        return std::invalid_argument("reduced_google_matrix needs at least one node outside indices");
    };
    if (!indices.empty() && N == 0) throw nothing_outside();
    std::vector<bool> chosen(static_cast<size_t>(N), false);
    long long distinct = 0;
    for (int i : indices) {
        if (i < 0 || i >= N)
            throw std::invalid_argument("index " + std::to_string(i) + " is not a node of a graph with " +
                                        std::to_string(N) + " nodes");
        distinct += chosen[static_cast<size_t>(i)] ? 0 : 1;
        chosen[static_cast<size_t>(i)] = true;
    }
    if (!indices.empty() && distinct == N) throw nothing_outside();
}

ReducedGoogleMatrix Graph::reduced_google_matrix(std::vector<int> indices) { return dense_reduction(indices, true); }

ReducedGoogleMatrix Graph::dense_reduction(const std::vector<int>& indices, bool page) {
    check_reduction_indices(indices, N);
    const std::vector<int> anti_indices = anti_index(indices, N);

    if (indices.empty()) return {};  // nothing chosen, nothing to reduce to
    require_dense_memory("reduced_google_matrix", N, 2);  // G and its four blocks

    MatrixXd G = page ? GoogleMatrix() : reversed_google_matrix();
    MatrixXd G_rr = submatrix(G, indices, indices);
    const MatrixXd G_rs = submatrix(G, indices, anti_indices);
    MatrixXd G_sr = submatrix(G, anti_indices, indices);
    MatrixXd G_ss = submatrix(G, anti_indices, anti_indices);
    G.resize(0, 0);

    bool settled_R = false, settled_L = false;
    const auto [lambda_c, psi_R_unit] =
        power_iteration(G_ss, 1e-10, 1000, &settled_R, "reduced_google_matrix: psi_R of G_ss");
    transpose_in_place(G_ss);
    VectorXd psi_L = power_iteration(G_ss, 1e-10, 1000, &settled_L, "reduced_google_matrix: psi_L of G_ss").second;
    transpose_in_place(G_ss);

    // psi_R comes out with one sign throughout (the Perron vector of a positive block):
    // dividing by its largest entry, by signed value, makes it positive whichever sign
    // the random start gave. The scaling cancels in the projector psi_R psi_L^T once
    // psi_L is normalised so that psi_L . psi_R = 1.
    const VectorXd psi_R = psi_R_unit / psi_R_unit.maxCoeff();
    psi_L /= psi_L.dot(psi_R);

    ReducedGoogleMatrix result;
    // Rank one: (G_rs psi_R)(G_sr^T psi_L)^T, never the n_s x n_s outer product.
    const VectorXd left = G_rs * psi_R;
    const VectorXd right = G_sr.transpose() * psi_L;
    const Eigen::Index r = G_rr.rows();
    result.G_pr.resize(r, r);
    for_column_blocks(r, r, [&](Eigen::Index first, Eigen::Index count) {
        result.G_pr.middleCols(first, count) = (left * right.segment(first, count).transpose()) / (1.0 - lambda_c);
    });
    // Two calls must agree: where the random start decides, the sparse path's eigenpair does.
    if (auto mended = mended_projector_part(indices, settled_R && settled_L, page)) result.G_pr = std::move(*mended);

    // (I - G_ss)^-1 G_sr through the LU factors, computed over G_ss in place.
    subtract_from_identity(G_ss);
    MatrixXd solved = std::move(G_sr);
    lu_solve_in_place(G_ss, solved);
    check_interrupt();
    result.G_R = copied(G_rr);
    add_product(G_rs, solved, result.G_R);
    result.G_rr = std::move(G_rr);
    result.G_qr.resize(r, r);
    for_column_blocks(r, r, [&result](Eigen::Index first, Eigen::Index count) {
        result.G_qr.middleCols(first, count) = (result.G_R.middleCols(first, count) -
                                                result.G_pr.middleCols(first, count)) -
                                               result.G_rr.middleCols(first, count);
    });
    return result;
}

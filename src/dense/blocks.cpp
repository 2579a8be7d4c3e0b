/*
 * Copies, extracts, transposes and negates large dense matrices in pieces, with interruption
 * checks along the way. The column-wise passes give for_column_blocks a lambda that touches only
 * its own columns of the result, while the transpose walks tiles and counts entries through a
 * pacer. If a check throws, the in-place passes leave M partly changed.
 */
#include "dense/blocks.hpp"

using Eigen::Index;
using Eigen::MatrixXd;

MatrixXd copied(const MatrixXd& M) {
    MatrixXd out(M.rows(), M.cols());
    for_column_blocks(M.rows(), M.cols(), [&](Index first, Index count) {
        out.middleCols(first, count) = M.middleCols(first, count);
    });
    return out;
}

MatrixXd submatrix(const MatrixXd& M, const std::vector<int>& rows, const std::vector<int>& cols) {
    MatrixXd out(static_cast<Index>(rows.size()), static_cast<Index>(cols.size()));
    for_column_blocks(out.rows(), out.cols(), [&](Index first, Index count) {
        for (Index j = first; j < first + count; ++j) out.col(j) = M(rows, cols[static_cast<size_t>(j)]);
    });
    return out;
}

// Tile by tile, so that both the rows and the columns being swapped stay in cache.
void transpose_in_place(MatrixXd& M) {
    constexpr Index tile = 64;
    const Index n = M.rows();
    InterruptPacer pacer(entries_per_check);
    for (Index J = 0; J < n; J += tile) {
        const Index J_end = std::min(n, J + tile);
        for (Index I = 0; I <= J; I += tile) {
            const Index I_end = std::min(n, I + tile);
            // Stopping below j swaps each pair above the diagonal once; a second swap would undo
            // the first.
            for (Index j = J; j < J_end; ++j)
                for (Index i = I; i < std::min(I_end, j); ++i) std::swap(M(i, j), M(j, i));
            pacer.tick(I == J ? tile * tile : 2 * tile * tile);  // the entries of both tiles
        }
    }
}

void subtract_from_identity(MatrixXd& M) {
    for_column_blocks(M.rows(), M.cols(), [&M](Index first, Index count) {
        // Negation comes first: a diagonal 0.25 becomes -0.25, then 0.75.
        M.middleCols(first, count) = -M.middleCols(first, count);
        for (Index j = first; j < first + count; ++j) M(j, j) += 1.0;
    });
}

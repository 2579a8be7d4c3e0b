#include "spectra/projected_schur.hpp"

#include "dense/lapack.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

using Eigen::Index;
using Eigen::MatrixXd;

namespace {

// The blocks exchanged are 1 x 1 or 2 x 2: their work stays on the stack.
using Small = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, 4, 4>;

const char* const not_converged = "the Schur decomposition of the projected matrix did not converge";

void lapack_schur(const lapack::Routines& f, MatrixXd& M, MatrixXd& Z) {
    char vectors = 'V', unsorted = 'N';
    int n = static_cast<int>(M.rows()), sdim = 0, info = 0, query = -1, bwork = 0;
    Eigen::VectorXd wr(n), wi(n);
    Z.resize(n, n);
    double size = 0.0;
    f.dgees(&vectors, &unsorted, nullptr, &n, M.data(), &n, &sdim, wr.data(), wi.data(), Z.data(), &n, &size,
            &query, &bwork, &info);
    int lwork = std::max(3 * n, static_cast<int>(size));
    std::vector<double> work(static_cast<size_t>(lwork));
    f.dgees(&vectors, &unsorted, nullptr, &n, M.data(), &n, &sdim, wr.data(), wi.data(), Z.data(), &n, work.data(),
            &lwork, &bwork, &info);
    if (info != 0) throw std::invalid_argument(not_converged);
}

// Exchanges the adjacent blocks at j (order p) and j + p (order q). Otherwise the columns of
// [X; I] span the invariant subspace of the lower block, A11 X - X A22 = -A12, and an
// orthogonal Q whose first q columns span the same space brings that block to the top.
// Refused, as LAPACK refuses it, when the exchanged form is not triangular to working
// accuracy (blocks with nearly the same eigenvalues).
bool swap_adjacent(MatrixXd& T, MatrixXd& Z, Index j, Index p, Index q) {
    if (p == 1 && q == 1) {
        // Two real values: the rotation taking (t12, t22 - t11), the eigenvector of t22, to
        // the first axis; always stable.
        const double t11 = T(j, j), t22 = T(j + 1, j + 1);
        Eigen::JacobiRotation<double> rotation;
        rotation.makeGivens(T(j, j + 1), t22 - t11);
        T.rightCols(T.cols() - j).applyOnTheLeft(j, j + 1, rotation.transpose());
        T.topRows(j + 2).applyOnTheRight(j, j + 1, rotation);
        Z.applyOnTheRight(j, j + 1, rotation);
        T(j, j) = t22;
        T(j + 1, j + 1) = t11;
        T(j + 1, j) = 0.0;
        return true;
    }
    const Index n = p + q;
    Small K = Small::Zero(p * q, p * q);
    for (Index c = 0; c < q; ++c) {
        K.block(c * p, c * p, p, p) += T.block(j, j, p, p);
        for (Index r = 0; r < q; ++r)
            K.block(r * p, c * p, p, p).diagonal().array() -= T(j + p + c, j + p + r);
    }
    Small rhs(p * q, 1);
    for (Index c = 0; c < q; ++c) rhs.block(c * p, 0, p, 1) = -T.block(j, j + p + c, p, 1);
    const Small x = K.fullPivLu().solve(rhs);
    if (!x.allFinite()) return false;
    Small basis = Small::Zero(n, q);
    for (Index c = 0; c < q; ++c) basis.block(0, c, p, 1) = x.block(c * p, 0, p, 1);
    basis.block(p, 0, q, q).setIdentity();
    const Small Q = Eigen::HouseholderQR<Small>(basis).householderQ();
    const Small block = T.block(j, j, n, n);
    const Small moved = Q.transpose() * block * Q;
    const double eps = std::numeric_limits<double>::epsilon();
    if (moved.block(q, 0, p, q).norm() > 100.0 * eps * std::max(1.0, block.norm())) return false;
    T.block(j, j, n, T.cols() - j) = (Q.transpose() * T.block(j, j, n, T.cols() - j)).eval();
    T.block(0, j, j + n, n) = (T.block(0, j, j + n, n) * Q).eval();
    Z.middleCols(j, n) = (Z.middleCols(j, n) * Q).eval();
    T.block(j + q, j, p, q).setZero();
    return true;
}

}  // namespace

void real_schur(MatrixXd& M, MatrixXd& Z) {
    if (const auto* f = lapack::routines()) return lapack_schur(*f, M, Z);
    Eigen::RealSchur<MatrixXd> schur(M, true);
    if (schur.info() != Eigen::Success) throw std::invalid_argument(not_converged);
    M = schur.matrixT();
    Z = schur.matrixU();
}

Index schur_block_size(const MatrixXd& T, Index j) { return j + 1 < T.rows() && T(j + 1, j) != 0.0 ? 2 : 1; }

std::complex<double> schur_block_value(const MatrixXd& T, Index j) {
    if (schur_block_size(T, j) == 1) return T(j, j);
    const double a = T(j, j), b = T(j, j + 1), c = T(j + 1, j), d = T(j + 1, j + 1);
    const double half = 0.5 * (a - d);
    return {0.5 * (a + d), std::sqrt(std::max(0.0, -(half * half + b * c)))};
}

bool move_schur_block(MatrixXd& T, MatrixXd& Z, Index from, Index to) {
    const Index q = schur_block_size(T, from);
    for (Index s = from; s > to;) {
        const Index p = s >= 2 && T(s - 1, s - 2) != 0.0 ? 2 : 1;
        if (!swap_adjacent(T, Z, s - p, p, q)) return false;
        s -= p;
    }
    return true;
}

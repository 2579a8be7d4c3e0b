#pragma once

#include "operators/operator.hpp"
#include "runtime/callbacks.hpp"
#include "spectra/order.hpp"

#include <Eigen/Dense>

#include <random>
#include <string>
#include <vector>

// A partial Schur decomposition A Q = Q T + E of an operator A: the first `size` columns
// of Q are orthonormal, T is quasi upper-triangular (a conjugate pair in a 2 x 2 block)
// and every column of E has norm at most the tolerance the decomposition was built to.
struct PartialSchur {
    Eigen::MatrixXd Q;
    Eigen::MatrixXd T;
    Eigen::Index size = 0;
};

// What a run may spend and must reach: a Schur vector is locked once ||A q - Q t|| falls
// below `tolerance` (at 1e-12 the eigenvectors built from the locked vectors have residuals
// well below 1e-10); after `max_restarts` restarts the best approximations stand in for the
// values still missing, with a ConvergenceWarning unless the caller warns itself.
struct KrylovSchurLimits {
    double tolerance = 1e-12;
    int max_restarts = 500;
    bool warn = true;
};

// Krylov-Schur restarts of an Arnoldi factorisation, the operator's products supplied by
// krylov_schur below. The basis holds m + 1 vectors of N entries; converged Schur
// vectors are locked at the front of it. Once the k eigenvalues of largest modulus have
// converged, restarted spaces of a few dozen vectors from fresh random starts orthogonal
// to the locked vectors look for eigenvalues a single Krylov space cannot see (further
// copies of a multiple eigenvalue), until one's leading value settles below the k-th
// modulus.
class KrylovSchur {
public:
    KrylovSchur(Eigen::Index N, Eigen::Index k, Eigen::Index m, std::string what, KrylovSchurLimits limits = {});

    bool full() const { return active_ == end_; }
    // The next vector to multiply, and where its product goes.
    const Eigen::VectorXd& next();
    Eigen::VectorXd& product() { return w_; }
    // Orthogonalises the product against the basis and appends it.
    void append();
    // Compresses the full factorisation; true when the decomposition is complete.
    bool restart();
    PartialSchur result();
    long long products() const { return products_; }
    int restarts() const { return restarts_; }
    // The restarts so far, their limit and the largest residual of the wanted values at the last.
    Progress progress(bool last) const;

private:
    void orthogonalise(Eigen::Index columns);
    void settle();
    void start_afresh_after(Eigen::Index j);
    void fresh_start();
    void compress(const Eigen::MatrixXd& T, const Eigen::MatrixXd& Z, Eigen::Index keep, Eigen::Index lock);
    void sort_schur(Eigen::MatrixXd& T, Eigen::MatrixXd& Z, Eigen::Index rows) const;
    Eigen::Index wanted_rows(const Eigen::MatrixXd& T) const;
    double locked_threshold() const;

    Eigen::Index N_, k_, m_;
    std::string what_;
    KrylovSchurLimits limits_;
    Eigen::MatrixXd V_;  // N x (m + 1)
    Eigen::MatrixXd B_;  // (m + 1) x m: A V(:, :m) = V B
    Eigen::VectorXd x_, w_, h_, g_;
    Eigen::MatrixXd pair_;    // N x 2: the pending basis vector and the product
    Eigen::MatrixXd inner_;   // (m + 1) x 2: their components along the basis
    std::vector<double> projections_;  // those components band by band, on large bases
    bool pending_ = false;    // the newest basis vector still lacks its second projection
    Eigen::MatrixXd rows_;  // rows of V while a restart rotates them
    Eigen::Index locked_ = 0, active_ = 0, end_ = 0;  // the factorisation runs to column end_
    bool checking_ = false;
    double threshold_ = 0.0;
    int restarts_ = 0;
    double residual_ = 0.0;
    long long products_ = 0;
    std::mt19937_64 random_;
};

template <class Operator>
PartialSchur krylov_schur(Operator& op, KrylovSchur& solver) {
    static_assert(is_linear_operator_v<Operator>, "krylov_schur needs size() and apply(x, y)");
    bool complete = false;
    do {
        while (!solver.full()) {
            check_interrupt();
            op.apply(solver.next(), solver.product());
            solver.append();
        }
        complete = solver.restart();
        report_progress(solver.progress(complete));
    } while (!complete);
    return solver.result();
}

template <class Operator>
PartialSchur krylov_schur(Operator& op, Eigen::Index k, Eigen::Index m, const std::string& what) {
    KrylovSchur solver(op.size(), k, m, what);
    return krylov_schur(op, solver);
}

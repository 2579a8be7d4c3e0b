#pragma once

#include "graph/graph.hpp"

#include <Eigen/Dense>

#include <optional>
#include <string>
#include <vector>

// What a Krylov-Schur run of Graph::eigs is asked for.
struct EigenRequest {
    long long k = 1;
    bool google = false;           // G for the graph's alpha instead of S
    std::optional<long long> ncv;  // basis vectors; 2k + 20 when not given
    double tolerance = 1e-10;      // on ||M v - lambda v|| of a unit v
    long long max_restarts = 500;
    bool vectors = true;
    bool left = false;
};

// The k eigenvalues of largest modulus of one run, in the order of the leading spectra.
struct Eigenpairs {
    Eigen::VectorXcd values;
    Eigen::MatrixXcd vectors;        // N x k, unit columns; empty unless asked for
    Eigen::MatrixXcd left_vectors;   // N x k, y^H M = lambda y^H; empty unless asked for
    Eigen::VectorXd residuals;       // ||M v - lambda v|| for the unit right vector v
    std::vector<bool> converged;     // residual at most the tolerance
    Eigen::VectorXd left_residuals;  // ||y^H M - lambda y^H|| for the unit left vector y
    // ||x|| ||y|| / |y^H x| for the right and left eigenvectors of the projected matrix Q^T M Q
    // of the Schur vectors Q: a lower bound of the value's condition as an eigenvalue of M,
    // and that condition itself when M was decomposed densely; with left vectors, the larger
    // of that and 1 / |y^H x| for the unit vectors of M.
    Eigen::VectorXd condition;
    long long restarts = 0;  // of the run for the right eigenvectors
    long long products = 0;  // by M and M^T, residuals included
    bool google = false;
};

// Warns (ConvergenceWarning, through warn()) when values did not converge, and when converged
// ones are not determined to the tolerance: condition times max(residual, machine epsilon)
// above it. `what` names the call in messages.
Eigenpairs eigenpairs(Graph& g, const std::string& what, const EigenRequest& request);

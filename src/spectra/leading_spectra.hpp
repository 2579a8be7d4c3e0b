#pragma once

#include "graph/graph.hpp"

#include <Eigen/Dense>

#include <string>

struct Leading {
    Eigen::VectorXcd values;
    Eigen::MatrixXcd vectors;  // empty unless asked for
};

// The k eigenvalues of largest modulus of S (of G when `google`), and their vectors when
// asked, matrix-free by Krylov-Schur; `what` names the call in messages. 1 <= k <= N.
Leading leading_spectrum(Graph& g, const std::string& what, long long k, bool vectors, bool google);

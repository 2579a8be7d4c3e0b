#pragma once

// PageRank as the solution of the linear system (I - alpha S) x = (1 - alpha) v, for alpha
// near 1, where the power iteration needs about 1/(1 - alpha) steps. Restarted GMRES on the
// ranking's operator; the stopping rule is the power iteration's: the L1 distance between
// x and G x, what one more power step would change, below tolerance.

#include <Eigen/Dense>
#include <cstdint>

#include "operators/cached_google_operator.hpp"

struct LinearSolve {
    uint32_t steps = 0;  // products with G, as the power iteration counts its steps
    double change = 0.0;
    bool converged = false;
};

// Solves into x (in the cache's numbering, starting from it, summing to 1 on return).
// stage names the reports to the progress sink.
LinearSolve gmres_ranking(CachedGoogleOperator& G, const Eigen::VectorXd& V, Eigen::VectorXd& x, double tolerance,
                          uint32_t max_iter, const char* stage);

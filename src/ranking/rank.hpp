#pragma once

#include "runtime/result_update.hpp"

#include <Eigen/Dense>

#include <cstdint>

class Graph;

// The distributions of one ranking, checked and normalised already; each replaces, when
// given, g.V (teleport), the uniform start vector (start) and teleport as the spread of the
// dangling nodes' score (dangling).
struct RankVectors {
    const Eigen::VectorXd* teleport = nullptr;
    const Eigen::VectorXd* start = nullptr;
    const Eigen::VectorXd* dangling = nullptr;
};

// How the ranking is found: the power iteration, or restarted GMRES on its linear system
// (for alpha near 1); both stop on the L1 change of a power step.
enum class RankMethod { power, gmres };

// PageRank (page) or CheiRank of g, set in update with its steps; warns when it did not
// converge.
void iterate_ranking(Graph& g, ResultUpdate& update, bool page, double tolerance, uint32_t max_iter,
                     const RankVectors& vectors, RankMethod method = RankMethod::power);

// The ranking as update would leave it; a missing one is computed into update with
// tolerance 1e-10 and at most 1000 steps.
const Eigen::VectorXd& ranking_of(Graph& g, ResultUpdate& update, bool page, const RankVectors& vectors = {});

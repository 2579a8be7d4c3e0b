#pragma once

#include "runtime/result_update.hpp"

#include <Eigen/Dense>

#include <cstdint>

class Graph;

// PageRank (page) or CheiRank of g by the power iteration, set in update with its steps;
// warns when it did not converge. teleport replaces g.V and start the uniform start
// vector when given, both checked and normalised already.
void iterate_ranking(Graph& g, ResultUpdate& update, bool page, double tolerance, uint32_t max_iter,
                     const Eigen::VectorXd* teleport, const Eigen::VectorXd* start);

// The ranking as update would leave it; a missing one is computed into update with
// tolerance 1e-10 and at most 1000 steps.
const Eigen::VectorXd& ranking_of(Graph& g, ResultUpdate& update, bool page,
                                  const Eigen::VectorXd* teleport = nullptr);

#pragma once

#include <Eigen/Dense>

#include <vector>

// Each node's 0-based place in decreasing order of values, NaN last.
std::vector<int> ordering(const Eigen::VectorXd& values);

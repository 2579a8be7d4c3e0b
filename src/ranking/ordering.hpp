#pragma once

#include <Eigen/Dense>

#include <vector>

// Each node's 0-based place in decreasing order of values, NaN last.
std::vector<int> ordering(const Eigen::VectorXd& values);

// Each node's 0-based place in the 2DRank order of the places K (by PageRank) and Ks
// (by CheiRank), two permutations of 0 .. n - 1.
std::vector<int> two_d_rank(const std::vector<int>& K, const std::vector<int>& Ks);

#pragma once

#include <Eigen/Sparse>

#include <string>

// Column-major with 32-bit indices: node numbers and positions are ints throughout.
using SpMat = Eigen::SparseMatrix<double>;
using NodeIndex = int;

constexpr long long max_nodes = 2147483647;

// Throws when a size, a node count or an entry count cannot be held in a NodeIndex.
void require_at_most_max(const std::string& what, long long value);

// One diagnostic line on standard error, flushed.
void report(const char* message);

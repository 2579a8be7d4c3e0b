#pragma once

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <string>
#include <utility>
#include <vector>

Eigen::SparseMatrix<double> read_sparse_matrix_from_file(const std::string& filename);

std::pair<double, Eigen::VectorXd> power_iteration(const Eigen::MatrixXd& M, double tolerance, int max_iter);

std::vector<int> anti_index(const std::vector<int>& index, int N);

#pragma once

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

Eigen::SparseMatrix<double> read_sparse_matrix_from_file(const std::string& filename);

// Sorts the rows of each column of a compressed matrix and adds up the entries stored
// at the same position, in storage order, as a fill from triplets would.
void sum_repeated_positions(Eigen::SparseMatrix<double>& M);

// The two ways the reader takes a data line apart: `_stream` is formatted stream
// extraction of an int, an int and a double; `_fast` gives the same answer for the
// lines it accepts and false for any it is not sure of. Exposed so tests can hold
// them to that.
bool parse_data_line_fast(std::string_view line, int& i, int& j, double& v);
bool parse_data_line_stream(std::string_view line, int& i, int& j, double& v);

std::pair<double, Eigen::VectorXd> power_iteration(const Eigen::MatrixXd& M, double tolerance, int max_iter);

std::vector<int> anti_index(const std::vector<int>& index, int N);

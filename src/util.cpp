#include "util.hpp"

#include <climits>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

using Eigen::MatrixXd;
using Eigen::VectorXd;

Eigen::SparseMatrix<double> read_sparse_matrix_from_file(const std::string& filename) {
    Eigen::SparseMatrix<double> result;
    std::ifstream file(filename);
    if (!file.is_open()) {
        std::cerr << "Error: Could not open file Ostrel" << filename << std::endl;
        return result;
    }
    std::vector<Eigen::Triplet<double>> tripletList;
    bool header_read = false;
    long size = 0;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '%') continue;
        std::istringstream ss(line);
        if (!header_read) {
            if (!(ss >> size)) break;
            if (size > INT_MAX)
                throw std::length_error("matrix size " + std::to_string(size) + " exceeds 2147483647");
            tripletList.reserve(static_cast<size_t>(size));  // a negative size fails here, as vector::reserve
            header_read = true;
            continue;
        }
        int i = 0;
        int j = 0;
        double v = 0.0;
        if (!(ss >> i >> j >> v) || i < 0 || j < 0 || i >= size || j >= size) {
            std::cerr << "Warning: Skipping malformed line: " << line << std::endl;
            continue;
        }
        tripletList.emplace_back(i, j, v);
    }
    if (!header_read) {
        std::cerr << "Error: Failed to read matrix dimensions." << std::endl;
        return result;
    }
    result.resize(size, size);
    result.setFromTriplets(tripletList.begin(), tripletList.end());
    result.makeCompressed();
    return result;
}

std::pair<double, VectorXd> power_iteration(const MatrixXd& M, double tolerance, int max_iter) {
    VectorXd b = MatrixXd::Random(M.rows(), 1);
    b.normalize();
    VectorXd b_new(M.rows());
    for (int i = 0; i < max_iter; ++i) {
        b_new.noalias() = M * b;
        b_new.normalize();
        const bool converged = (b_new - b).norm() < tolerance;
        b.swap(b_new);
        if (converged) break;
    }
    const double largestEigenvalue = (b.transpose() * M * b).value();
    return {largestEigenvalue, b};
}

std::vector<int> anti_index(const std::vector<int>& index, int N) {
    if (N < 0) throw std::invalid_argument("node count must not be negative, got " + std::to_string(N));
    std::vector<bool> anti(static_cast<size_t>(N), false);
    for (int i : index) {
        if (i < 0 || i >= N)
            throw std::invalid_argument("index " + std::to_string(i) + " is not a node of a graph with " +
                                        std::to_string(N) + " nodes");
        anti[static_cast<size_t>(i)] = true;
    }
    std::vector<int> result;
    result.reserve(static_cast<size_t>(N));
    for (int i = 0; i < N; ++i)
        if (!anti[static_cast<size_t>(i)]) result.push_back(i);
    return result;
}

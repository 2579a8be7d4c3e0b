#pragma once

// What the literature derives from a reduced Google matrix G_R of n nodes (Frahm and
// Shepelyansky, arXiv 1602.02394, and the Wikipedia studies after it).

#include <Eigen/Dense>
#include <vector>

#include "graph/graph.hpp"

// The sum of a matrix's entries divided by n: W_R, W_rr, W_pr and W_qr; W_R = 1 for a
// column-stochastic G_R, and W_rr + W_pr + W_qr = W_R.
double reduced_weight(const Eigen::MatrixXd& block);

// G_qr without its diagonal, the hidden links between distinct nodes.
Eigen::MatrixXd without_diagonal(Eigen::MatrixXd block);

// The stationary vector of G_R, summing to 1: the chosen nodes' PageRank, relative to one
// another. Empty for n = 0.
Eigen::VectorXd reduced_pagerank(const Eigen::MatrixXd& G_R);

// d ln P_i / d eps for the reduced PageRank P when entry (row, col) of G_R is multiplied by
// 1 + eps and column col renormalised: linear_perturbation's response on the graph of G_R
// with alpha = 1.
Eigen::VectorXd reduced_sensitivity(const Eigen::MatrixXd& G_R, int row, int col);

// The k largest off-diagonal entries of column j of block (the links out of node j), for each
// j: (target, source, weight) in decreasing weight, ties by target; zeros left out.
struct ReducedLink {
    int target;
    int source;
    double weight;
};
std::vector<ReducedLink> strongest_links(const Eigen::MatrixXd& block, int k);

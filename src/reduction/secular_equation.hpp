#pragma once

#include "reduction/vector_products.hpp"

#include <Eigen/Dense>

#include <vector>

// The series of y_l = (alpha T_XX)^l u_X with u = (1/N) 1. G_R takes what it leaves
// in r, into_r = alpha T_rX sum_l y_l (in the order of split.r), as its teleport
// column; the eigenpair takes its moments a_l = w^T y_l and b_l = 1^T alpha T_CX y_l
// for the secular equation.
struct UniformSeries {
    std::vector<double> a, b;
    Eigen::VectorXd into_r;
};

UniformSeries uniform_series(VectorProducts& products);

// G_pr among the distinct chosen nodes of the split:
//   (G_rs psi_R)(G_sr^T psi_L)^T / ((1 - lambda_c) psi_L^T psi_R)
// with (lambda_c, psi_R, psi_L) the leading eigenpair of G_ss, found through the
// secular equation of the rank-one term: psi = (lambda - alpha T_ss)^-1 (1/N) 1 is an
// eigenvector exactly when w^T psi = 1. Closed classes enter through totals, so the
// root is found to rounding however close lambda_c lies to alpha, and a call repeats
// its numbers exactly. Warns when lambda_c is degenerate to working accuracy.
Eigen::MatrixXd projector_part(VectorProducts& products, const std::vector<bool>& is_dangling,
                               const UniformSeries& uniform);

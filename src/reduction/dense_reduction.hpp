#pragma once

#include "runtime/callbacks.hpp"
#include "operators/google_operator.hpp"

#include <Eigen/Dense>

#include <type_traits>
#include <utility>
#include <vector>

// The dominant eigenpair of an operator by power iteration from a random unit start
// (the C library's rand(), never seeded here): normalise after each product, stop
// when the unit vector moves by less than tolerance. Returns (x^T M x, x). A dense
// matrix goes through the overload below, as a DenseOperator. *converged, when given,
// tells whether the tolerance was met within max_iter steps. Each step is reported as
// `stage`, with the distance moved as its change.
template <class Operator, class Plain = std::remove_cv_t<Operator>,
          class = std::enable_if_t<!std::is_base_of_v<Eigen::EigenBase<Plain>, Plain>>>
std::pair<double, Eigen::VectorXd> power_iteration(Operator& M, double tolerance, int max_iter,
                                                   bool* converged = nullptr, const char* stage = "power iteration") {
    static_assert(is_linear_operator_v<Plain>, "power_iteration needs size() and apply(x, y)");
    Eigen::VectorXd b = Eigen::MatrixXd::Random(M.size(), 1);
    b.normalize();
    Eigen::VectorXd b_new(M.size());
    if (converged != nullptr) *converged = false;
    for (int i = 0; i < max_iter; ++i) {
        check_interrupt();
        M.apply(b, b_new);
        b_new.normalize();
        const double moved = (b_new - b).norm();
        const bool settled = moved < tolerance;
        report_progress({stage, static_cast<unsigned long long>(i) + 1, static_cast<unsigned long long>(max_iter),
                         moved, settled || i + 1 == max_iter});
        b.swap(b_new);
        if (settled) {
            if (converged != nullptr) *converged = true;
            break;
        }
    }
    M.apply(b, b_new);
    return {b.dot(b_new), b};
}

std::pair<double, Eigen::VectorXd> power_iteration(const Eigen::MatrixXd& M, double tolerance, int max_iter,
                                                   bool* converged = nullptr, const char* stage = "power iteration");

// Raises what the dense reduction raises for indices it cannot reduce to, before any work.
void check_reduction_indices(const std::vector<int>& indices, int N);

// Below this many nodes the dense reduction is the faster one (measured: docs/user-guide/
// reduced-google-matrix.md, the method argument).
constexpr int dense_reduction_crossover = 1000;

// The nodes 0 ... N - 1 not in index, in increasing order.
std::vector<int> anti_index(const std::vector<int>& index, int N);

// The reduction's dense power iteration, anti_index, and the strong components and
// closed classes.

#include "check.hpp"

#include "reduction/closed_classes.hpp"
#include "reduction/dense_reduction.hpp"

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- power_iteration

void test_power_iteration_diagonal() {
    MatrixXd M(2, 2);
    M << 2.0, 0.0, 0.0, 1.0;
    // The eigenvalues are 2 and 1, so the second entry halves relative to the first at each step.
    // The sign of the random start decides the sign of the result, hence the absolute values on
    // the vector.
    const auto [value, vector] = power_iteration(M, 1e-10, 1000);
    CHECK_CTX(std::abs(value - 2.0) < 1e-12, std::to_string(value));
    CHECK_CTX(vector.size() == 2 && std::abs(std::abs(vector[0]) - 1.0) < 1e-9 && std::abs(vector[1]) < 1e-9,
              describe(vector));
}

void test_power_iteration_positive_matrix() {
    // A positive matrix: the Perron vector comes back all positive or all negative.
    MatrixXd M(3, 3);
    M << 0.2, 0.5, 0.1, 0.3, 0.1, 0.6, 0.4, 0.3, 0.2;
    Eigen::EigenSolver<MatrixXd> es(M);
    Eigen::Index k = 0;
    // EigenSolver returns its eigenvalues in no particular order, so the dominant one is picked by
    // modulus.
    es.eigenvalues().cwiseAbs().maxCoeff(&k);
    // Eigenvectors come back complex; the Perron eigenvalue is real and simple, so the real part
    // loses nothing.
    VectorXd perron = es.eigenvectors().col(k).real();
    perron /= perron.norm();
    if (perron[0] < 0) perron = -perron;
    const auto [value, vector] = power_iteration(M, 1e-10, 1000);
    CHECK(std::abs(value - es.eigenvalues()[k].real()) < 1e-10);
    CHECK_CTX(close(vector, perron, 1e-9) || close(vector, -perron, 1e-9), describe(vector));
}

// With a negative dominant eigenvalue the iterate flips sign at nearly every step, and the
// returned value must still carry the minus sign, which the norm of M * b alone would not give.
void test_power_iteration_negative_dominant() {
    MatrixXd M(3, 3);
    M << -2.0, 0.3, 0.0, 0.1, 1.0, 0.2, 0.0, 0.4, 0.5;
    const auto [value, vector] = power_iteration(M, 1e-10, 1000);
    Eigen::EigenSolver<MatrixXd> es(M);
    double dominant = 0.0;
    for (Eigen::Index i = 0; i < 3; ++i)
        if (std::abs(es.eigenvalues()[i]) > std::abs(dominant)) dominant = es.eigenvalues()[i].real();
    // Confirms the premise of the test: by Gershgorin, row 0 puts one eigenvalue within 0.3 of -2,
    // while the others stay between 0.1 and 1.4.
    CHECK_CTX(dominant < -1.9, std::to_string(dominant));
    CHECK_CTX(std::abs(value - dominant) < 1e-9, std::to_string(value));
    CHECK(std::abs(vector.norm() - 1.0) < 1e-12);
}

// The start vector is Eigen's Random on rand(): seeding rand() lets the test replay it.
VectorXd replayed_start(unsigned seed, Eigen::Index n) {
    std::srand(seed);
    VectorXd b = MatrixXd::Random(n, 1);
    b.normalize();
    return b;
}

// Without a step, the result is the normalised start and its Rayleigh quotient. INT_MIN also
// covers counters that would overflow when decremented.
void test_power_iteration_without_steps() {
    MatrixXd M(3, 3);
    M << 1.0, 2.0, 0.0, 0.5, 1.0, 3.0, 0.0, 1.0, 1.0;
    for (int max_iter : {0, -1, INT_MIN}) {
        const VectorXd start = replayed_start(11, 3);
        // replayed_start has consumed the draws, so rand() is seeded again for power_iteration to
        // get the same ones.
        std::srand(11);
        const auto [value, vector] = power_iteration(M, 1e-10, max_iter);
        const std::string ctx = "max_iter=" + std::to_string(max_iter);
        CHECK_CTX(close(vector, start, 0.0), ctx);
        CHECK_CTX(std::abs(value - start.dot(M * start)) < 1e-14, ctx);
    }
}

void test_power_iteration_non_positive_tolerance_runs_max_iter() {
    MatrixXd M(2, 2);
    M << 2.0, 0.0, 0.0, 1.0;
    // On diag(2, 1) the second entry shrinks as 2^-steps, about 9e-13 after 40. Stopping even one
    // step early would typically still show at the 1e-15 bound.
    for (int steps : {1, 3, 40}) {
        VectorXd b = replayed_start(5, 2);
        for (int i = 0; i < steps; ++i) b = (M * b).normalized();
        std::srand(5);
        const auto [value, vector] = power_iteration(M, 0.0, steps);
        const std::string ctx = "steps=" + std::to_string(steps);
        CHECK_CTX(close(vector, b, 1e-15), ctx + " " + describe(vector) + " vs " + describe(b));
        CHECK_CTX(std::abs(value - b.dot(M * b)) < 1e-14, ctx);
    }
}

void test_power_iteration_empty_and_zero() {
    const auto [value, vector] = power_iteration(MatrixXd(0, 0), 1e-10, 1000);
    CHECK(value == 0.0);
    CHECK(vector.size() == 0);

    // The step from a unit start to the zero vector has length 1, below a tolerance of 2.0 but
    // above 1e-10. Either way the result is exact zeros, not the start and not NaN from dividing
    // by a zero norm.
    for (double tolerance : {1e-10, 2.0}) {
        const auto [zero_value, zero_vector] = power_iteration(MatrixXd::Zero(3, 3), tolerance, 1000);
        const std::string ctx = "tolerance=" + std::to_string(tolerance);
        CHECK_CTX(zero_value == 0.0, ctx);
        CHECK_CTX(zero_vector.size() == 3 && zero_vector.isZero(0.0), ctx + " " + describe(zero_vector));
    }
}

// ---------------------------------------------------------------- anti_index

void test_anti_index_examples() {
    // The outer parentheses keep the commas inside the braces from splitting the macro's argument.
    CHECK((anti_index({}, 4) == std::vector<int>{0, 1, 2, 3}));
    // A repeated index is dropped once, and the rest comes back ascending.
    CHECK((anti_index({3, 1, 3}, 5) == std::vector<int>{0, 2, 4}));
    CHECK((anti_index({2, 0, 1}, 3).empty()));
    CHECK((anti_index({}, 0).empty()));
    CHECK((anti_index({4}, 5) == std::vector<int>{0, 1, 2, 3}));
}

// Valid indices run from 0 to n - 1, so n = 0 admits none. A negative n is refused even with an
// empty list.
void test_anti_index_rejects() {
    CHECK_INVALID(anti_index({5}, 5));
    CHECK_INVALID(anti_index({1, -1}, 3));
    CHECK_INVALID(anti_index({0}, 0));
    CHECK_INVALID(anti_index({INT_MAX}, 3));
    CHECK_INVALID(anti_index({}, -1));
    CHECK_INVALID(anti_index({0}, INT_MIN));
}

// ---------------------------------------------------------------- components

// 0 -> 1 -> 2 -> 0 (a cycle that leaks to 3), 3 <-> 4 (closed), 5 -> 5 (closed self-loop),
// 6 dangling, 7 -> 6. Column j holds the links out of j.
void test_components_and_closed_classes() {
    const SpMat T = sparse(8, {{1, 0, 1.0}, {2, 1, 0.5}, {3, 1, 0.5}, {0, 2, 1.0}, {4, 3, 1.0},
                               {3, 4, 1.0}, {5, 5, 1.0}, {6, 7, 1.0}});
    const Components c = strong_components(T);
    // The components are {0, 1, 2}, {3, 4}, {5}, {6} and {7}; 6 and 7 stay apart because no link
    // leads back from 6.
    CHECK(c.count == 5);
    CHECK(c.of[0] == c.of[1] && c.of[1] == c.of[2] && c.of[3] == c.of[4]);
    CHECK(c.of[0] != c.of[3] && c.of[5] != c.of[6] && c.of[6] != c.of[7]);
    const std::vector<bool> dangling = {false, false, false, false, false, false, true, false};
    // Node 6 has no way out but is flagged dangling, so it forms no closed class. Listing node 0
    // changes nothing, as its cycle already leaks through 1 -> 3.
    const ClosedClasses closed = closed_classes(T, dangling, {0});
    CHECK(closed.classes == 2 && closed.nodes == std::vector<NodeIndex>({3, 4, 5}));
    // Listing node 4 removes its whole class, node 3 included.
    CHECK(closed_classes(T, dangling, {4}).nodes == std::vector<NodeIndex>({5}));
}

// A chain of a million links as one cycle: no recursion, so no stack overflow.
void test_components_of_a_long_cycle() {
    const int n = 1000000;
    std::vector<Eigen::Triplet<double>> links;
    // The modulo links the last node back to 0; without it each node would be its own component.
    for (int j = 0; j < n; ++j) links.emplace_back((j + 1) % n, j, 1.0);
    const Components c = strong_components(sparse(n, links));
    CHECK(c.count == 1);
}

}  // namespace

int main() {
    test_power_iteration_diagonal();
    test_power_iteration_positive_matrix();
    test_power_iteration_negative_dominant();
    test_power_iteration_without_steps();
    test_power_iteration_non_positive_tolerance_runs_max_iter();
    test_power_iteration_empty_and_zero();
    test_anti_index_examples();
    test_anti_index_rejects();
    test_components_and_closed_classes();
    test_components_of_a_long_cycle();
    return check_summary();
}

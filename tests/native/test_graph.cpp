// The triplet constructor: later values replace earlier ones, stored zeros stay, the
// normalised matrices of a worked example, and what it rejects.

#include "check.hpp"

#include "graph/graph.hpp"

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <cstdint>
#include <vector>

namespace {

// ---------------------------------------------------------------- triplet constructor

using U = std::vector<uint32_t>;
using D = std::vector<double>;

void test_triplets_later_value_replaces() {
    Graph g(U{0, 1, 0}, U{1, 0, 1}, D{1.5, 4.0, 2.5}, 3);
    CHECK(g.N == 3);
    CHECK(g.A.rows() == 3 && g.A.cols() == 3);
    CHECK(g.A.isCompressed());
    CHECK(g.A.nonZeros() == 2);
    CHECK(g.A.coeff(0, 1) == 2.5);
    CHECK(g.A.coeff(1, 0) == 4.0);
    CHECK((g.is_dangling == std::vector<bool>{false, false, true}));
    CHECK(close(g.V, VectorXd::Constant(3, 1.0 / 3), 0.0));
    CHECK(g.alpha == 0.85);
}

void test_triplets_keep_stored_zero() {
    // Column 0 holds a stored zero beside a 3.0; column 1 holds only a stored zero.
    Graph g(U{1, 2, 0}, U{0, 0, 1}, D{0.0, 3.0, 0.0}, 3);
    CHECK(g.A.nonZeros() == 3);
    CHECK((g.is_dangling == std::vector<bool>{false, true, true}));
    CHECK(g.semiS.nonZeros() == 2);
    bool zero_kept = false;
    for (SpMat::InnerIterator it(g.semiS, 0); it; ++it)
        if (it.row() == 1 && it.value() == 0.0) zero_kept = true;
    CHECK(zero_kept);
    CHECK(g.semiS.coeff(2, 0) == 1.0);
}

void test_triplets_worked_example() {
    Graph g(U{1, 2, 2}, U{0, 0, 1}, D{2.0, 2.0, 1.0}, 3);
    MatrixXd S(3, 3);
    S << 0.0, 0.0, 0.0, 0.5, 0.0, 0.0, 0.5, 1.0, 0.0;
    MatrixXd ST(3, 3);
    ST << 0.0, 1.0, 2.0 / 3, 0.0, 0.0, 1.0 / 3, 0.0, 0.0, 0.0;
    CHECK(MatrixXd(g.semiS) == S);
    CHECK(MatrixXd(g.semiS_T) == ST);
}

void test_triplets_reject() {
    CHECK_INVALID(Graph(U{3}, U{0}, D{1.0}, 3));
    CHECK_INVALID(Graph(U{0}, U{3}, D{1.0}, 3));
    CHECK_INVALID(Graph(U{0, 1}, U{0, UINT32_MAX}, D{1.0, 1.0}, 3));
    CHECK_INVALID(Graph(U{0}, U{0}, D{1.0}, 0));
    CHECK_INVALID(Graph(U{0}, U{0, 1}, D{1.0, 1.0}, 3));
    CHECK_INVALID(Graph(U{0, 1}, U{1}, D{1.0, 1.0}, 3));
    CHECK_INVALID(Graph(U{}, U{}, D{}, 2147483648u));
    CHECK_INVALID(Graph(U{}, U{}, D{}, UINT32_MAX));
}

void test_triplets_longer_index_vectors() {
    // Only the first value.size() positions are read.
    Graph g(U{1, 7}, U{0, 9}, D{1.0}, 2);
    CHECK(g.A.nonZeros() == 1);
    CHECK(g.A.coeff(1, 0) == 1.0);
}

}  // namespace

int main() {
    test_triplets_later_value_replaces();
    test_triplets_keep_stored_zero();
    test_triplets_worked_example();
    test_triplets_reject();
    test_triplets_longer_index_vectors();
    return check_summary();
}

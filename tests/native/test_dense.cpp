// The dense kernels without a LAPACK, the loader's retries, the blocked LU solve and the
// dense passes, with their interruption checks.

#include "check.hpp"

#include "dense/blocks.hpp"
#include "dense/eigen_decomposition.hpp"
#include "dense/kernels.hpp"
#include "dense/lapack.hpp"
#include "dense/lu_solve.hpp"
#include "runtime/callbacks.hpp"

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- dense kernels: Eigen when no LAPACK is loaded, and the loader's retries

int loader_calls = 0;

// Answers that there is no LAPACK, which is a final answer, unlike the exception of
// interrupted_load.
bool no_lapack(lapack::Routines&) {
    ++loader_calls;
    return false;
}

// Throws after counting the call, so the question of whether a LAPACK exists stays open.
bool interrupted_load(lapack::Routines&) {
    ++loader_calls;
    throw std::runtime_error("interrupted");
}

// With no loader set, routines() is null and the kernels have to run on Eigen.
void test_dense_kernels_on_eigen() {
    lapack::set_loader(nullptr);
    CHECK(lapack::routines() == nullptr);
    MatrixXd A(3, 3);
    A << 4, 1, 0, 1, 3, 1, 0, 1, 2;
    MatrixXd B(3, 2);
    B << 1, 0, 0, 1, 1, 1;
    // The solve overwrites both arguments, the matrix with its factors and the right-hand side
    // with the solution, so copies go in and A and B stay usable for the residual.
    MatrixXd factors = A, X = B;
    lu_solve_in_place(factors, X);
    CHECK((A * X - B).norm() < 1e-14);
    MatrixXd C = MatrixXd::Ones(3, 2);
    add_product(A, X, C);
    // C started as ones and add_product adds A * X, which is B, so taking away B and the ones
    // leaves only rounding.
    CHECK((C - B - MatrixXd::Ones(3, 2)).norm() < 1e-14);

    // The directed three-cycle: 1 and the pair -1/2 +- i sqrt(3)/2, positive part first.
    MatrixXd P(3, 3);
    P << 0, 0, 1, 1, 0, 0, 0, 1, 0;
    const Eigen::VectorXcd values = dense_eigenvalues(P);
    const Eigen::MatrixXcd vectors = dense_eigenvectors(P);
    CHECK((P.cast<std::complex<double>>() * vectors - vectors * values.asDiagonal()).norm() < 1e-14);
    Eigen::Index k = 0;
    // The largest imaginary part, about 0.866, marks the first of the conjugate pair; its partner
    // must come right after it and be its exact conjugate, in the values and in the vectors.
    values.imag().maxCoeff(&k);
    CHECK(values[k].imag() > 0.8 && k + 1 < 3 && values[k + 1] == std::conj(values[k]));
    CHECK(vectors.col(k + 1) == vectors.col(k).conjugate());
    CHECK(dense_eigenvalues(MatrixXd(0, 0)).size() == 0);
    P(0, 1) = std::nan("");
    CHECK_INVALID(dense_eigenvalues(P));
    CHECK_INVALID(dense_eigenvectors(P));
}

// ---- blocked LU solve on Eigen's kernels: the factors and pivots of a plain LU, across
// panel boundaries, a singular matrix, and interruption between blocks

MatrixXd random_dense(Eigen::Index rows, Eigen::Index cols, unsigned seed) {
    // A fixed seed makes repeated calls with the same arguments return the same matrix.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    MatrixXd M(rows, cols);
    for (Eigen::Index j = 0; j < cols; ++j)
        for (Eigen::Index i = 0; i < rows; ++i) M(i, j) = u(gen);
    return M;
}

void test_lu_solve_matches_plain_lu() {
    lapack::set_loader(nullptr);
    // Sizes 63, 64 and 65 lie on both sides of one 64-column panel; 200 makes three full panels
    // and a last one of 8.
    for (const auto& [n, columns] : std::vector<std::pair<int, int>>{{1, 1}, {63, 2}, {64, 1}, {65, 3}, {200, 20}}) {
        const MatrixXd A = random_dense(n, n, static_cast<unsigned>(n));
        const MatrixXd B = random_dense(n, columns, static_cast<unsigned>(n + 1));
        const Eigen::PartialPivLU<MatrixXd> plain(A);
        // The default work per check, and one that cuts every update column by column.
        for (const double work : {0.0, 1.0}) {
            MatrixXd factors = A, X = B;
            // Here 0.0 only stands for leaving the argument out, so that the default is used; it
            // is not passed on.
            if (work == 0.0)
                lu_solve_in_place(factors, X);
            else
                lu_solve_in_place(factors, X, work);
            const std::string context = "n = " + std::to_string(n) + ", work " + std::to_string(work);
            // Comparing packed factors entry by entry works only if both eliminations chose the
            // same row swaps, so this tests the pivots as well.
            CHECK_CTX((factors - plain.matrixLU()).cwiseAbs().maxCoeff() < 1e-11, context);
            CHECK_CTX((X - plain.solve(B)).cwiseAbs().maxCoeff() < 1e-10, context);
            CHECK_CTX((A * X - B).cwiseAbs().maxCoeff() < 1e-11, context);
        }
    }
    MatrixXd empty(0, 0), none(0, 3);
    lu_solve_in_place(empty, none);
    CHECK(none.size() == 0);
}

void test_lu_solve_singular_gives_non_finite() {
    MatrixXd A = random_dense(150, 150, 5);
    // Elimination keeps a zero column at zero, so the pivot at position 100 is exactly 0 and back
    // substitution divides by it. The solve is expected to return with non-finite values, not to
    // throw.
    A.col(100).setZero();  // in the second panel
    MatrixXd X = MatrixXd::Ones(150, 2);
    lu_solve_in_place(A, X);
    CHECK(!X.allFinite());
}

// Counts down the checks still allowed; what is left after a full run tells how many were made.
int checks_before_stop = 0;

// With 3 allowed, three checks pass and the fourth throws.
void stop_after_some_checks() {
    if (--checks_before_stop < 0) throw std::runtime_error("interrupted");
}

void test_lu_solve_checks_between_blocks() {
    int calls = 0;
    // 0 stops at the very first check, 3 partway through, and 1000 is meant to be more than the
    // whole solve makes, so that run finishes and yields the count.
    for (int allowed : {0, 3, 1000}) {
        checks_before_stop = allowed;
        set_interrupt_check(&stop_after_some_checks);
        MatrixXd A = random_dense(300, 300, 6), X = MatrixXd::Ones(300, 2);
        bool thrown = false;
        try {
            lu_solve_in_place(A, X);
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        // The callback is global and would go on throwing in later solves if left installed.
        set_interrupt_check(nullptr);
        CHECK_CTX(thrown == (allowed < 1000), "after " + std::to_string(allowed) + " checks");
        if (!thrown) calls = allowed - checks_before_stop;
    }
    // At least once per panel of the factorisation.
    CHECK(calls >= 300 / 64);
}

// ---- dense passes of the reduction: exact results, and a check at least every
// entries_per_check entries (the matrix is not a multiple of the tile or the block)

int checks_counted = 0;

void count_check() { ++checks_counted; }

// The counter goes back to 0 before each pass, so every pass has to reach the minimum by itself.
// Results are compared with ==, since moving entries or doing one subtraction on each leaves no
// room for rounding differences.
void test_dense_passes_exact_and_checked() {
    const Eigen::Index n = 1500;
    const MatrixXd M = random_dense(n, n, 7);
    const long long least = n * n / entries_per_check;
    std::vector<int> rows(static_cast<size_t>(n)), cols;
    std::iota(rows.begin(), rows.end(), 0);
    std::shuffle(rows.begin(), rows.end(), std::mt19937(8));
    // Every third column gives 500 of 1500, so submatrix copies a third of the entries and owes a
    // third of the checks.
    for (int j = 0; j < n; j += 3) cols.push_back(j);
    set_interrupt_check(&count_check);

    checks_counted = 0;
    MatrixXd T = M;
    transpose_in_place(T);
    CHECK(T == M.transpose() && checks_counted >= least);

    checks_counted = 0;
    MatrixXd I_minus = M;
    subtract_from_identity(I_minus);
    CHECK(I_minus == MatrixXd(MatrixXd::Identity(n, n) - M) && checks_counted >= least);

    checks_counted = 0;
    CHECK(copied(M) == M && checks_counted >= least);

    checks_counted = 0;
    CHECK(submatrix(M, rows, cols) == MatrixXd(M(rows, cols)) && checks_counted >= least / 3);
    set_interrupt_check(nullptr);

    MatrixXd empty(0, 0);
    transpose_in_place(empty);
    CHECK(submatrix(M, {}, cols).size() == 0 && copied(empty).size() == 0);
}

// A loader that throws is asked again on the next call, hence two calls; one that returns false is
// asked once and its answer kept, hence one call for two queries.
void test_lapack_loader_asked_until_it_answers() {
    loader_calls = 0;
    lapack::set_loader(&interrupted_load);
    for (int i = 0; i < 2; ++i) {
        bool thrown = false;
        try {
            lapack::routines();
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        CHECK(thrown);
    }
    CHECK(loader_calls == 2);
    loader_calls = 0;
    lapack::set_loader(&no_lapack);
    CHECK(lapack::routines() == nullptr);
    CHECK(lapack::routines() == nullptr);
    CHECK(loader_calls == 1);
    // Later tests that set no loader themselves rely on none being left here.
    lapack::set_loader(nullptr);
}

}  // namespace

int main() {
    test_dense_kernels_on_eigen();
    test_lapack_loader_asked_until_it_answers();
    test_lu_solve_matches_plain_lu();
    test_lu_solve_singular_gives_non_finite();
    test_lu_solve_checks_between_blocks();
    test_dense_passes_exact_and_checked();
    return check_summary();
}

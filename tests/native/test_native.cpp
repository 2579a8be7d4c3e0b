// Native checks for the operations Python cannot reach: the matrix-free Google
// products, the dense power iteration, anti_index, the triplet constructor, and the
// dense kernels without a LAPACK.

#include "runtime/callbacks.hpp"
#include "graph/graph.hpp"
#include "io/edgelist.hpp"
#include "ranking/ordering.hpp"
#include "dense/eigen_decomposition.hpp"
#include "dense/kernels.hpp"
#include "dense/lapack.hpp"
#include "dense/lu_solve.hpp"
#include "operators/google_operator.hpp"
#include "operators/cached_google_operator.hpp"
#include "ranking/rank_cache.hpp"
#include "reduction/closed_classes.hpp"
#include "dense/blocks.hpp"
#include "graph/construction.hpp"
#include "reduction/dense_reduction.hpp"

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <istream>
#include <numeric>
#include <random>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using Eigen::MatrixXd;
using Eigen::VectorXd;
using SpMat = Eigen::SparseMatrix<double>;

namespace {

// Running totals that record() updates for every check; main prints them at the end and derives
// the exit status from failed.
int passed = 0;
int failed = 0;

// Counts a check and prints only failures. It returns normally in both cases, so a test carries on
// after a failed check and one run can report several failures.
void record(bool ok, const char* expr, const char* file, int line, const std::string& context) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::cout << file << ":" << line << ": CHECK failed: " << expr;
    if (!context.empty()) std::cout << " [" << context << "]";
    std::cout << "\n";
}

}  // namespace

// Must stay a macro: #cond, __FILE__ and __LINE__ are taken at the place of the check. The ctx
// expression is evaluated even when the check passes.
#define CHECK_CTX(cond, ctx) record(static_cast<bool>(cond), #cond, __FILE__, __LINE__, (ctx))
// The preprocessor splits arguments at commas inside braces, so a condition such as v ==
// std::vector<int>{0, 1} needs a second pair of parentheses around it.
#define CHECK(cond) CHECK_CTX(cond, "")

// Passes when the statement throws exactly std::invalid_argument.
#define CHECK_INVALID(stmt)                                                           \
    do {                                                                              \
        bool thrown_ = false;                                                         \
        try {                                                                         \
            stmt;                                                                     \
        } catch (const std::invalid_argument&) {                                      \
            thrown_ = true;                                                           \
        } catch (...) {                                                               \
        }                                                                             \
        record(thrown_, "throws std::invalid_argument: " #stmt, __FILE__, __LINE__, ""); \
    } while (0)

namespace {

// Vectors of different sizes are infinitely far apart, so close() fails for any finite tolerance
// instead of subtracting mismatched vectors. Two empty vectors are equal; they are handled apart
// because maxCoeff() needs at least one coefficient.
double max_abs_diff(const VectorXd& a, const VectorXd& b) {
    if (a.size() != b.size()) return INFINITY;
    return a.size() == 0 ? 0.0 : (a - b).cwiseAbs().maxCoeff();
}

bool close(const VectorXd& a, const VectorXd& b, double atol) { return max_abs_diff(a, b) <= atol; }

std::string describe(const VectorXd& v) {
    std::string s = "(";
    for (Eigen::Index i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s + ")";
}

// setFromTriplets adds up triplets at the same position. The triplet constructor of Graph differs:
// there a later value replaces an earlier one.
SpMat sparse(int n, const std::vector<Eigen::Triplet<double>>& entries) {
    SpMat M(n, n);
    M.setFromTriplets(entries.begin(), entries.end());
    M.makeCompressed();
    return M;
}

// Non-negative weights with empty columns (dangling nodes) and empty rows
// (nodes of the reversed graph without out-links).
SpMat random_sparse(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> weight(0.1, 2.0);
    std::bernoulli_distribution link(0.3);
    std::vector<Eigen::Triplet<double>> entries;
    // Starting j at 1 leaves column 0 empty, and stopping i before n - 1 leaves the last row
    // empty, so both graph directions have a dangling node whatever the seed.
    for (int j = 1; j < n; ++j)
        for (int i = 0; i < n - 1; ++i)
            if (link(gen)) entries.emplace_back(i, j, weight(gen));
    return sparse(n, entries);
}

// Entries are non-negative and sum to 1 up to rounding, which the products need if they are to
// equal the dense Google matrix times x without a correction.
VectorXd random_distribution(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    VectorXd x(n);
    for (int i = 0; i < n; ++i) x[i] = u(gen);
    return x / x.sum();
}

// ---------------------------------------------------------------- multiply_G, multiply_G_T

void test_multiply_two_node_example() {
    // One link, 0 -> 1, with node 1 dangling and the default alpha of 0.85. Node 1's share 0.5 is
    // spread as 0.25 to each node, so y0 = 0.85 * 0.25 + 0.15 * 0.5 = 0.2875 and y1 = 0.85 * (0.5
    // + 0.25) + 0.075 = 0.7125.
    Graph g(sparse(2, {{1, 0, 2.0}}));
    const VectorXd x = VectorXd::Constant(2, 0.5);
    const VectorXd y = g.multiply_G(x);
    CHECK_CTX(close(y, (VectorXd(2) << 0.2875, 0.7125).finished(), 1e-15), describe(y));
    CHECK(close(y, g.GoogleMatrix() * x, 1e-15));
}

// Includes a column and a row whose stored values cancel to 0.0: both count as dangling
// for their own product, though they hold stored entries.
SpMat cancelling_graph() {
    // Triplets are (row, column, value). Column 0 sums to 1 - 1 = 0 and row 3 to 1 + 1 - 2 = 0,
    // while both keep their stored entries.
    return sparse(4, {{1, 0, 1.0}, {2, 0, -1.0}, {0, 1, 2.0}, {3, 1, 1.0}, {3, 2, 1.0}, {3, 3, -2.0}, {1, 2, 3.0}});
}

void test_multiply_matches_dense_google() {
    std::vector<std::pair<SpMat, std::string>> graphs = {{cancelling_graph(), "cancelling"}};
    for (unsigned seed = 1; seed <= 4; ++seed) {
        // Sizes 7, 11, 15 and 19.
        const int n = static_cast<int>(4 * seed + 3);
        graphs.emplace_back(random_sparse(n, seed), "random n=" + std::to_string(n));
    }
    for (const auto& [A, name] : graphs) {
        Graph g(A);
        // multiply_G_T follows the links backwards with its own normalisation, so its reference is
        // the Google matrix of a graph built from the transposed links, not the transpose of
        // g.GoogleMatrix().
        Graph reversed{SpMat(A.transpose())};
        for (double alpha : {0.85, 0.5, 1.0}) {
            // alpha is changed on an existing graph, so both the products and GoogleMatrix() have
            // to use its current value rather than one taken at construction.
            g.alpha = alpha;
            reversed.alpha = alpha;
            const std::string ctx = name + " alpha=" + std::to_string(alpha);
            const VectorXd x = random_distribution(g.N, 7);
            CHECK_CTX(close(g.multiply_G(x), g.GoogleMatrix() * x, 1e-14), ctx);
            CHECK_CTX(close(g.multiply_G_T(x), reversed.GoogleMatrix() * x, 1e-14), ctx);
            // For x not summing to 1 the teleport term stays (1 - alpha) V.
            const VectorXd twice = 2.0 * x;
            // The dense matrix scales teleport by the sum of x, here 2, and the matrix-free
            // product does not. With alpha = 0.85 the dense result holds 0.30 V and the other 0.15
            // V, so one (1 - alpha) V is taken off the reference. At alpha = 1 the shift vanishes.
            const VectorXd shift = (1.0 - alpha) * g.V;
            CHECK_CTX(close(g.multiply_G(twice), g.GoogleMatrix() * twice - shift, 1e-14), ctx);
            CHECK_CTX(close(g.multiply_G_T(twice), reversed.GoogleMatrix() * twice - shift, 1e-14), ctx);
        }
    }
}

void test_multiply_zero_vector() {
    Graph g(cancelling_graph());
    g.alpha = 0.7;
    const VectorXd zero = VectorXd::Zero(g.N);
    // With x = 0 the link and dangling terms vanish and only teleport is left: (1 - 0.7) * 1/4 =
    // 0.075 for each of the four nodes, in both directions.
    const VectorXd expected = VectorXd::Constant(g.N, 0.3 * 0.25);
    CHECK(close(g.multiply_G(zero), expected, 1e-16));
    CHECK(close(g.multiply_G_T(zero), expected, 1e-16));
}

// ---------------------------------------------------------------- the cached operator

// Every node links to node 0 or to node n - 1: in the cache's numbering, each segment
// holds entries in the first and the last row only, whose distance needs steps through
// the zero slot.
SpMat far_rows_graph(int n) {
    std::vector<Eigen::Triplet<double>> entries;
    // Nodes 0, 3, 6, ... link to n - 1 and the others to node 0, each with weight 1.
    for (int j = 0; j < n; ++j) entries.emplace_back(j % 3 == 0 ? n - 1 : 0, j, 1.0);
    // Column 7 already links to node 0 with weight 1, since 7 % 3 = 1. Adding weight 2 to node 5
    // makes its shares 1/3 and 2/3, so this column cannot be stored as equal weights.
    entries.emplace_back(5, 7, 2.0);  // one weighted column, scattered
    return sparse(n, entries);
}

// A few thousand nodes over two segments and more, unweighted but for some columns.
SpMat sparse_random_graph(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> node(0, n - 1);
    std::vector<Eigen::Triplet<double>> entries;
    for (int k = 0; k < 4 * n; ++k) {
        const int j = node(gen);
        if (j % 10 == 0) continue;  // dangling
        // Columns divisible by 7 get weights 0.5, 1.5 or 2.5 and the others 1.0. Repeated draws of
        // the same link are added up by sparse(), so an occasional larger weight appears in the
        // other columns too.
        entries.emplace_back(node(gen), j, j % 7 == 0 ? 0.5 + (k % 3) : 1.0);
    }
    return sparse(n, entries);
}

// The cached operator, fed and read in node order, against the plain one.
void check_cached_operator(const SpMat& A, const std::string& name) {
    // Runs both directions with a uniform and a non-uniform V. Input goes through to_cache_order
    // and output through to_node_order, so the comparison with the plain operator happens in node
    // order and also covers the two conversions.
    Graph g(A);
    for (const bool page : {true, false}) {
        // S is the matrix of the direction under test and R that of the opposite one; they swap
        // roles when page is false. The cache must be fetched with the same flag, because it is
        // paired with S below.
        const SpMat& S = page ? g.semiS : g.semiS_T;
        const SpMat& R = page ? g.semiS_T : g.semiS;
        const RankCache& cache = g.rank_caches.of(g, page);
        for (const bool uniform : {true, false}) {
            // A non-uniform V shows whether the operator renumbers V along with the nodes; a
            // uniform V is the same in any order and would hide a mistake.
            const VectorXd V = uniform ? g.V : random_distribution(g.N, 3);
            GoogleOperator plain(S, R, g.A.nonZeros(), 0.85, V);
            CachedGoogleOperator cached(cache, S, 0.85, V);
            const VectorXd x = random_distribution(g.N, 5);
            // result is left unsized on purpose: to_node_order has to give it N entries, otherwise
            // close() sees a size mismatch and fails.
            VectorXd expected(g.N), in_cache(g.N), out(g.N), result;
            cached.to_cache_order(x, in_cache);
            const std::string ctx = name + (page ? " Page" : " Chei") + (uniform ? " uniform V" : " other V");

            plain.apply(x, expected);
            // step does the product and in the same pass returns two totals: change, the sum of
            // |out - in| over the nodes, and sum, the sum of out. Neither depends on the numbering
            // of the nodes, so they can be checked in node order below.
            const auto [change, sum] = cached.step(in_cache, out);
            cached.to_node_order(out, result);
            // A misplaced entry would move some node by about 1/N; rounding, in other
            // orders of summation, by far less.
            CHECK_CTX(close(result, expected, 1e-13), ctx);
            // The reference totals are accumulated in long double, so that on platforms where it
            // is wider than double their own rounding stays well below the 1e-14 allowed.
            long double exact_sum = 0.0L, exact_change = 0.0L;
            for (Eigen::Index i = 0; i < g.N; ++i) {
                exact_sum += result[i];
                exact_change += std::abs(static_cast<long double>(result[i]) - x[i]);
            }
            CHECK_CTX(std::abs(sum - static_cast<double>(exact_sum)) <= 1e-14, ctx);
            // The bound grows with change, since the rounding of a sum scales with its size; the
            // 1.0 keeps it from shrinking to nothing when change is tiny.
            CHECK_CTX(std::abs(change - static_cast<double>(exact_change)) <= 1e-14 * (1.0 + change), ctx);

            plain.apply_transposed(x, expected);
            // in_cache is used a second time, so step must have left its input untouched.
            cached.apply_transposed(in_cache, out);
            cached.to_node_order(out, result);
            CHECK_CTX(close(result, expected, 1e-13), ctx + " transposed");
        }
    }
}

void test_cached_operator_matches_plain() {
    check_cached_operator(cancelling_graph(), "cancelling");
    // Sizes 9, 18 and 27.
    for (unsigned seed = 1; seed <= 3; ++seed) check_cached_operator(random_sparse(9 * static_cast<int>(seed), seed), "dense random");
    check_cached_operator(sparse_random_graph(150000, 1), "sparse random");
    check_cached_operator(far_rows_graph(200000), "far rows");
    check_cached_operator(sparse(1, {{0, 0, 1.0}}), "one node");
    // With no links every node is dangling, so the whole product comes from the dangling and
    // teleport terms.
    check_cached_operator(sparse(3, {}), "no links");
}

void test_cached_operator_on_empty_graph() {
    // A default-constructed graph has no nodes. Building the cache and the operator on it must
    // work, and step must return zeros rather than read a first entry.
    Graph g;
    CachedGoogleOperator cached(g.rank_caches.of(g, true), g.semiS, 0.85, g.V);
    VectorXd x(0), y(0);
    const auto [change, sum] = cached.step(x, y);
    CHECK(change == 0.0 && sum == 0.0);
}

// ---------------------------------------------------------------- power_iteration

void test_power_iteration_diagonal() {
    MatrixXd M(2, 2);
    M << 2.0, 0.0, 0.0, 1.0;
    const auto [value, vector] = power_iteration(M, 1e-10, 1000);
    CHECK_CTX(std::abs(value - 2.0) < 1e-12, std::to_string(value));
    // The sign of the vector follows the random start, so only absolute values are compared with
    // the eigenvector (1, 0).
    CHECK_CTX(vector.size() == 2 && std::abs(std::abs(vector[0]) - 1.0) < 1e-9 && std::abs(vector[1]) < 1e-9,
              describe(vector));
}

void test_power_iteration_positive_matrix() {
    // A positive matrix: the Perron vector comes back all positive or all negative.
    MatrixXd M(3, 3);
    // Filled row by row. Each column sums to 0.9, which is therefore the dominant eigenvalue.
    M << 0.2, 0.5, 0.1, 0.3, 0.1, 0.6, 0.4, 0.3, 0.2;
    Eigen::EigenSolver<MatrixXd> es(M);
    Eigen::Index k = 0;
    // maxCoeff(&k) gives the position of the eigenvalue with the largest modulus. EigenSolver
    // returns complex results even for a real one, hence the .real() calls on the value and the
    // vector.
    es.eigenvalues().cwiseAbs().maxCoeff(&k);
    VectorXd perron = es.eigenvectors().col(k).real();
    perron /= perron.norm();
    if (perron[0] < 0) perron = -perron;
    const auto [value, vector] = power_iteration(M, 1e-10, 1000);
    CHECK(std::abs(value - es.eigenvalues()[k].real()) < 1e-10);
    CHECK_CTX(close(vector, perron, 1e-9) || close(vector, -perron, 1e-9), describe(vector));
}

void test_power_iteration_negative_dominant() {
    MatrixXd M(3, 3);
    // By the column discs of Gershgorin's theorem one eigenvalue lies within 0.1 of -2, and the
    // other two have a modulus of at most 1.7. The dominant one is thus negative, and the returned
    // value has to keep its sign; the length of M * b would give about +2.
    M << -2.0, 0.3, 0.0, 0.1, 1.0, 0.2, 0.0, 0.4, 0.5;
    const auto [value, vector] = power_iteration(M, 1e-10, 1000);
    Eigen::EigenSolver<MatrixXd> es(M);
    double dominant = 0.0;
    for (Eigen::Index i = 0; i < 3; ++i)
        if (std::abs(es.eigenvalues()[i]) > std::abs(dominant)) dominant = es.eigenvalues()[i].real();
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

void test_power_iteration_without_steps() {
    MatrixXd M(3, 3);
    M << 1.0, 2.0, 0.0, 0.5, 1.0, 3.0, 0.0, 1.0, 1.0;
    // With no steps to run, the result is the normalised start and its Rayleigh quotient b . (M
    // b). INT_MIN is included because any subtraction from it would overflow.
    for (int max_iter : {0, -1, INT_MIN}) {
        const VectorXd start = replayed_start(11, 3);
        std::srand(11);
        const auto [value, vector] = power_iteration(M, 1e-10, max_iter);
        const std::string ctx = "max_iter=" + std::to_string(max_iter);
        // A tolerance of 0.0 asks for the replayed start bit for bit, so no extra normalisation or
        // product may slip in.
        CHECK_CTX(close(vector, start, 0.0), ctx);
        CHECK_CTX(std::abs(value - start.dot(M * start)) < 1e-14, ctx);
    }
}

void test_power_iteration_non_positive_tolerance_runs_max_iter() {
    MatrixXd M(2, 2);
    M << 2.0, 0.0, 0.0, 1.0;
    for (int steps : {1, 3, 40}) {
        VectorXd b = replayed_start(5, 2);
        // A tolerance of 0.0 must not end the iteration early, so the result has to match exactly
        // this many plain steps. For diag(2, 1) each step halves the second component relative to
        // the first; after 40 steps it is down by about 9e-13, which for an ordinary start is
        // still visible at 1e-15.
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

    // The start has length 1, so the first product, the zero vector, lies at distance 1 from it:
    // above 1e-10 but below 2.0. Whether or not that counts as converged, the answer must be the
    // value 0 and the zero vector, not the start.
    for (double tolerance : {1e-10, 2.0}) {
        const auto [zero_value, zero_vector] = power_iteration(MatrixXd::Zero(3, 3), tolerance, 1000);
        const std::string ctx = "tolerance=" + std::to_string(tolerance);
        CHECK_CTX(zero_value == 0.0, ctx);
        CHECK_CTX(zero_vector.size() == 3 && zero_vector.isZero(0.0), ctx + " " + describe(zero_vector));
    }
}

// ---------------------------------------------------------------- anti_index

void test_anti_index_examples() {
    // anti_index returns, in ascending order, the numbers in 0 .. n - 1 that are not listed. The
    // input may be unsorted and hold duplicates: {3, 1, 3} with n = 5 leaves 0, 2, 4.
    CHECK((anti_index({}, 4) == std::vector<int>{0, 1, 2, 3}));
    CHECK((anti_index({3, 1, 3}, 5) == std::vector<int>{0, 2, 4}));
    CHECK((anti_index({2, 0, 1}, 3).empty()));
    CHECK((anti_index({}, 0).empty()));
    CHECK((anti_index({4}, 5) == std::vector<int>{0, 1, 2, 3}));
}

void test_anti_index_rejects() {
    // Valid indices end at n - 1, so 5 is out of range for n = 5. A negative n is refused even
    // when the list is empty.
    CHECK_INVALID(anti_index({5}, 5));
    CHECK_INVALID(anti_index({1, -1}, 3));
    CHECK_INVALID(anti_index({0}, 0));
    CHECK_INVALID(anti_index({INT_MAX}, 3));
    CHECK_INVALID(anti_index({}, -1));
    CHECK_INVALID(anti_index({0}, INT_MIN));
}

// ---------------------------------------------------------------- triplet constructor

using U = std::vector<uint32_t>;
using D = std::vector<double>;

void test_triplets_later_value_replaces() {
    // Arguments are rows, columns, values and the number of nodes. Position (0, 1) is given twice,
    // first 1.5 and then 2.5; the later one stays, where adding them up would give 4.0. Node 2 has
    // no link and is dangling.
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
    // A keeps all three stored entries. semiS keeps the two of column 0, scaled by 1/3 to 0 and 1,
    // and drops the one in column 1, whose sum is zero.
    CHECK(g.A.nonZeros() == 3);
    CHECK((g.is_dangling == std::vector<bool>{false, true, true}));
    CHECK(g.semiS.nonZeros() == 2);
    // coeff() returns 0.0 for a stored zero and for an absent entry alike, so only walking the
    // stored entries can tell them apart.
    bool zero_kept = false;
    for (SpMat::InnerIterator it(g.semiS, 0); it; ++it)
        if (it.row() == 1 && it.value() == 0.0) zero_kept = true;
    CHECK(zero_kept);
    CHECK(g.semiS.coeff(2, 0) == 1.0);
}

void test_triplets_worked_example() {
    Graph g(U{1, 2, 2}, U{0, 0, 1}, D{2.0, 2.0, 1.0}, 3);
    MatrixXd S(3, 3);
    // Column 0 holds 2 and 2, giving 1/2 each; column 1 holds a single 1. In the reversed graph,
    // node 2 links to 0 and 1 with weights 2 and 1, giving 2/3 and 1/3. Weights are normalised
    // after transposing, so ST is not the transpose of S.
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
    // 2147483648 is INT_MAX + 1. The node count is checked by itself, so it is refused even
    // without a single triplet.
    CHECK_INVALID(Graph(U{}, U{}, D{}, 2147483648u));
    CHECK_INVALID(Graph(U{}, U{}, D{}, UINT32_MAX));
}

void test_triplets_longer_index_vectors() {
    // Only the first value.size() positions are read.
    Graph g(U{1, 7}, U{0, 9}, D{1.0}, 2);
    CHECK(g.A.nonZeros() == 1);
    CHECK(g.A.coeff(1, 0) == 1.0);
}

// Serves `good` bytes of a valid file, then fails as a disk would.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(size_t good) : good_(good) {}

protected:
    // Hands out one line per call: the size line "10" first, then the same link again and again.
    // The limit is tested before a line is served, so the last line may run past it.
    int_type underflow() override {
        if (served_ >= good_) throw std::runtime_error("injected read failure");
        const std::string chunk = served_ == 0 ? std::string("10\n") : std::string("1 2 1.5\n");
        // The stream reads straight from this string through the pointers given to setg, so it has
        // to be a member that outlives the call.
        line_.assign(chunk);
        served_ += line_.size();
        setg(line_.data(), line_.data(), line_.data() + line_.size());
        return traits_type::to_int_type(line_[0]);
    }

private:
    size_t good_;
    size_t served_ = 0;
    std::string line_;
};

void test_reader_read_failure_is_not_end_of_file() {
    // 4 MiB at 8 bytes a link is 524288 link lines before the failure, so it strikes in the middle
    // of the data.
    FailingBuffer buffer(size_t{4} << 20);
    std::istream in(&buffer);
    bool thrown = false;
    try {
        read_sparse_matrix(in);
    } catch (const FileReadError& e) {
        // std::istream catches what the buffer throws and by default only sets badbit. The reader
        // has to tell that state from a normal end of file and report it as FileReadError with
        // EIO, or a cut-off file would pass as a complete graph.
        thrown = e.error_number == EIO;
    }
    CHECK(thrown);
}

// ---- dense kernels: Eigen when no LAPACK is loaded, and the loader's retries

int loader_calls = 0;

bool no_lapack(lapack::Routines&) {
    ++loader_calls;
    return false;
}

bool interrupted_load(lapack::Routines&) {
    ++loader_calls;
    throw std::runtime_error("interrupted");
}

void test_dense_kernels_on_eigen() {
    // The loader is global state. With nullptr set there are no routines, so the kernels below run
    // on Eigen.
    lapack::set_loader(nullptr);
    CHECK(lapack::routines() == nullptr);
    MatrixXd A(3, 3);
    A << 4, 1, 0, 1, 3, 1, 0, 1, 2;
    MatrixXd B(3, 2);
    B << 1, 0, 0, 1, 1, 1;
    // lu_solve_in_place overwrites both arguments, the matrix with its factors and the right-hand
    // sides with the solution, so A and B are copied to remain available for the residual.
    MatrixXd factors = A, X = B;
    lu_solve_in_place(factors, X);
    CHECK((A * X - B).norm() < 1e-14);
    // Starting from ones shows that add_product adds to C instead of overwriting it: the result
    // must be 1 + B.
    MatrixXd C = MatrixXd::Ones(3, 2);
    add_product(A, X, C);
    CHECK((C - B - MatrixXd::Ones(3, 2)).norm() < 1e-14);

    // The directed three-cycle: 1 and the pair -1/2 +- i sqrt(3)/2, positive part first.
    MatrixXd P(3, 3);
    P << 0, 0, 1, 1, 0, 0, 0, 1, 0;
    const Eigen::VectorXcd values = dense_eigenvalues(P);
    const Eigen::MatrixXcd vectors = dense_eigenvectors(P);
    // Values and vectors come from separate calls, so this residual also checks that column i
    // belongs to value i in both.
    CHECK((P.cast<std::complex<double>>() * vectors - vectors * values.asDiagonal()).norm() < 1e-14);
    Eigen::Index k = 0;
    values.imag().maxCoeff(&k);
    // sqrt(3)/2 is about 0.866, hence the 0.8. The conjugate must come right after the value with
    // positive imaginary part and match it exactly, not just within rounding.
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
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    MatrixXd M(rows, cols);
    for (Eigen::Index j = 0; j < cols; ++j)
        for (Eigen::Index i = 0; i < rows; ++i) M(i, j) = u(gen);
    return M;
}

void test_lu_solve_matches_plain_lu() {
    lapack::set_loader(nullptr);
    // The panels are 64 columns wide: the sizes lie just below, at and just above one panel, and
    // 200 spans four, the last of them 8 wide.
    for (const auto& [n, columns] : std::vector<std::pair<int, int>>{{1, 1}, {63, 2}, {64, 1}, {65, 3}, {200, 20}}) {
        const MatrixXd A = random_dense(n, n, static_cast<unsigned>(n));
        const MatrixXd B = random_dense(n, columns, static_cast<unsigned>(n + 1));
        // Comparing the packed factors, and not only the solution, shows that the blocked version
        // picks the same pivots as the plain LU.
        const Eigen::PartialPivLU<MatrixXd> plain(A);
        // The default work per check, and one that cuts every update column by column.
        for (const double work : {0.0, 1.0}) {
            MatrixXd factors = A, X = B;
            // 0.0 is only a marker of this test for leaving out the argument; it is never passed
            // to the solver.
            if (work == 0.0)
                lu_solve_in_place(factors, X);
            else
                lu_solve_in_place(factors, X, work);
            const std::string context = "n = " + std::to_string(n) + ", work " + std::to_string(work);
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
    // Elimination leaves a zero column at zero, so the pivot there is 0 and the solve divides by
    // it. The solver does not throw: callers recognise a singular matrix by inf or NaN in X.
    A.col(100).setZero();  // in the second panel
    MatrixXd X = MatrixXd::Ones(150, 2);
    lu_solve_in_place(A, X);
    CHECK(!X.allFinite());
}

int checks_before_stop = 0;

void stop_after_some_checks() {
    // Lets the set number of checks pass and throws at the next one: with 0 the very first check
    // throws.
    if (--checks_before_stop < 0) throw std::runtime_error("interrupted");
}

void test_lu_solve_checks_between_blocks() {
    int calls = 0;
    // 0 stops at the first check, 3 part way through, and 1000 is more than this solve needs, so
    // that run finishes and gives the number of checks made.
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
        // The hook is global, so it is removed after every round, also when the solve threw;
        // otherwise later kernels would be interrupted.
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

void test_dense_passes_exact_and_checked() {
    const Eigen::Index n = 1500;
    const MatrixXd M = random_dense(n, n, 7);
    // The fewest checks that a pass over all n * n = 2250000 entries may make. The counter is set
    // back to 0 before each pass so that they are judged one by one.
    const long long least = n * n / entries_per_check;
    std::vector<int> rows(static_cast<size_t>(n)), cols;
    std::iota(rows.begin(), rows.end(), 0);
    // Shuffled rows make submatrix follow the order of its index list instead of copying ranges.
    std::shuffle(rows.begin(), rows.end(), std::mt19937(8));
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
    // Every third column gives 500 of 1500, a third of the entries, hence a third of the checks.
    CHECK(submatrix(M, rows, cols) == MatrixXd(M(rows, cols)) && checks_counted >= least / 3);
    set_interrupt_check(nullptr);

    MatrixXd empty(0, 0);
    transpose_in_place(empty);
    // No rows but 500 columns: the result is empty and no entry may be read.
    CHECK(submatrix(M, {}, cols).size() == 0 && copied(empty).size() == 0);
}

// An exception from the loader is not an answer, so each call to routines() asks again: two calls,
// two loads. A plain false is final and remembered: two calls, one load.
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
    // Leaves the global loader as it was before, so that the tests after this one stay on Eigen.
    lapack::set_loader(nullptr);
}

// ---------------------------------------------------------------- components

// 0 -> 1 -> 2 -> 0 (a cycle that leaks to 3), 3 <-> 4 (closed), 5 -> 5 (closed self-loop),
// 6 dangling, 7 -> 6. Column j holds the links out of j.
void test_components_and_closed_classes() {
    const SpMat T = sparse(8, {{1, 0, 1.0}, {2, 1, 0.5}, {3, 1, 0.5}, {0, 2, 1.0}, {4, 3, 1.0},
                               {3, 4, 1.0}, {5, 5, 1.0}, {6, 7, 1.0}});
    const Components c = strong_components(T);
    // The components are {0, 1, 2}, {3, 4}, {5}, {6} and {7}.
    CHECK(c.count == 5);
    CHECK(c.of[0] == c.of[1] && c.of[1] == c.of[2] && c.of[3] == c.of[4]);
    CHECK(c.of[0] != c.of[3] && c.of[5] != c.of[6] && c.of[6] != c.of[7]);
    const std::vector<bool> dangling = {false, false, false, false, false, false, true, false};
    const ClosedClasses closed = closed_classes(T, dangling, {0});
    // {0, 1, 2} is not closed because 1 links to 3, and 7 leads to 6. Node 6 has no way out but is
    // dangling and does not count as a class, which leaves {3, 4} and {5}.
    CHECK(closed.classes == 2 && closed.nodes == std::vector<NodeIndex>({3, 4, 5}));
    // A node given in the last argument takes its whole class out: naming 4 removes 3 as well.
    // Naming 0 above changed nothing, since its class is not closed.
    CHECK(closed_classes(T, dangling, {4}).nodes == std::vector<NodeIndex>({5}));
}

// A chain of a million links as one cycle: no recursion, so no stack overflow.
void test_components_of_a_long_cycle() {
    const int n = 1000000;
    std::vector<Eigen::Triplet<double>> links;
    for (int j = 0; j < n; ++j) links.emplace_back((j + 1) % n, j, 1.0);
    const Components c = strong_components(sparse(n, links));
    CHECK(c.count == 1);
}

}  // namespace

// Every pair of permutations of five places, against a sort by (max, min, K).
void test_two_d_rank_all_small_permutations() {
    // K[i] and Ks[i] are the places of node i in two rankings. All 120 * 120 = 14400 pairs are
    // compared, but mismatches are only counted, so the totals grow by one check.
    std::vector<int> K(5), Ks(5);
    std::iota(K.begin(), K.end(), 0);
    int mismatches = 0;
    do {
        // next_permutation visits every order only when it starts from the sorted one, so Ks is
        // set back for each K.
        std::iota(Ks.begin(), Ks.end(), 0);
        do {
            std::vector<int> order(5);
            std::iota(order.begin(), order.end(), 0);
            std::sort(order.begin(), order.end(), [&](int a, int b) {
                const auto key = [&](int i) {
                    // Two nodes can share max and min only as mirrored pairs, such as places (0,
                    // 1) and (1, 0). Their K then differs, so the third key leaves no ties and the
                    // result does not depend on how std::sort treats equals.
                    return std::make_tuple(std::max(K[i], Ks[i]), std::min(K[i], Ks[i]), K[i]);
                };
                return key(a) < key(b);
            });
            std::vector<int> expected(5);
            // order lists the nodes by place; this inverts it to the place of each node, the form
            // two_d_rank returns.
            for (int p = 0; p < 5; ++p) expected[static_cast<size_t>(order[static_cast<size_t>(p)])] = p;
            if (two_d_rank(K, Ks) != expected) ++mismatches;
        } while (std::next_permutation(Ks.begin(), Ks.end()));
    } while (std::next_permutation(K.begin(), K.end()));
    CHECK(mismatches == 0);
    CHECK(two_d_rank({}, {}).empty());
}

int main() {
    test_multiply_two_node_example();
    test_multiply_matches_dense_google();
    test_multiply_zero_vector();
    test_cached_operator_matches_plain();
    test_cached_operator_on_empty_graph();
    test_power_iteration_diagonal();
    test_power_iteration_positive_matrix();
    test_power_iteration_negative_dominant();
    test_power_iteration_without_steps();
    test_power_iteration_non_positive_tolerance_runs_max_iter();
    test_power_iteration_empty_and_zero();
    test_anti_index_examples();
    test_anti_index_rejects();
    test_triplets_later_value_replaces();
    test_triplets_keep_stored_zero();
    test_triplets_worked_example();
    test_triplets_reject();
    test_triplets_longer_index_vectors();
    test_two_d_rank_all_small_permutations();
    test_dense_kernels_on_eigen();
    test_lapack_loader_asked_until_it_answers();
    test_lu_solve_matches_plain_lu();
    test_lu_solve_singular_gives_non_finite();
    test_lu_solve_checks_between_blocks();
    test_dense_passes_exact_and_checked();
    test_reader_read_failure_is_not_end_of_file();
    test_components_and_closed_classes();
    test_components_of_a_long_cycle();
    std::cout << passed << " passed, " << failed << " failed" << std::endl;
    // A failed check gives exit status 1, so a build or test runner notices it without reading the
    // output.
    return failed == 0 ? 0 : 1;
}

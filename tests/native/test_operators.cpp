// The matrix-free Google products, plain and on the rank cache's numbering, against the
// dense Google matrix.

#include "check.hpp"

#include "engine/thread_pool.hpp"

#include "graph/graph.hpp"
#include "operators/cached_google_operator.hpp"
#include "operators/google_operator.hpp"
#include "ranking/rank_cache.hpp"

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Non-negative weights with empty columns (dangling nodes) and empty rows
// (nodes of the reversed graph without out-links).
SpMat random_sparse(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> weight(0.1, 2.0);
    std::bernoulli_distribution link(0.3);
    std::vector<Eigen::Triplet<double>> entries;
    for (int j = 1; j < n; ++j)
        for (int i = 0; i < n - 1; ++i)
            if (link(gen)) entries.emplace_back(i, j, weight(gen));
    return sparse(n, entries);
}

VectorXd random_distribution(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    VectorXd x(n);
    for (int i = 0; i < n; ++i) x[i] = u(gen);
    return x / x.sum();
}

// ---------------------------------------------------------------- multiply_G, multiply_G_T

void test_multiply_two_node_example() {
    Graph g(sparse(2, {{1, 0, 2.0}}));
    const VectorXd x = VectorXd::Constant(2, 0.5);
    const VectorXd y = g.multiply_G(x);
    CHECK_CTX(close(y, (VectorXd(2) << 0.2875, 0.7125).finished(), 1e-15), describe(y));
    CHECK(close(y, g.GoogleMatrix() * x, 1e-15));
}

// Includes a column and a row whose stored values cancel to 0.0: both count as dangling
// for their own product, though they hold stored entries.
SpMat cancelling_graph() {
    return sparse(4, {{1, 0, 1.0}, {2, 0, -1.0}, {0, 1, 2.0}, {3, 1, 1.0}, {3, 2, 1.0}, {3, 3, -2.0}, {1, 2, 3.0}});
}

void test_multiply_matches_dense_google() {
    std::vector<std::pair<SpMat, std::string>> graphs = {{cancelling_graph(), "cancelling"}};
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const int n = static_cast<int>(4 * seed + 3);
        graphs.emplace_back(random_sparse(n, seed), "random n=" + std::to_string(n));
    }
    for (const auto& [A, name] : graphs) {
        Graph g(A);
        Graph reversed{SpMat(A.transpose())};
        for (double alpha : {0.85, 0.5, 1.0}) {
            g.alpha = alpha;
            reversed.alpha = alpha;
            const std::string ctx = name + " alpha=" + std::to_string(alpha);
            const VectorXd x = random_distribution(g.N, 7);
            CHECK_CTX(close(g.multiply_G(x), g.GoogleMatrix() * x, 1e-14), ctx);
            CHECK_CTX(close(g.multiply_G_T(x), reversed.GoogleMatrix() * x, 1e-14), ctx);
            // For x not summing to 1 the teleport term stays (1 - alpha) V.
            const VectorXd twice = 2.0 * x;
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
    for (int j = 0; j < n; ++j) entries.emplace_back(j % 3 == 0 ? n - 1 : 0, j, 1.0);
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
        entries.emplace_back(node(gen), j, j % 7 == 0 ? 0.5 + (k % 3) : 1.0);
    }
    return sparse(n, entries);
}

// The cached operator, fed and read in node order, against the plain one.
void check_cached_operator(const SpMat& A, const std::string& name) {
    Graph g(A);
    for (const bool page : {true, false}) {
        const SpMat& S = page ? g.semiS : g.semiS_T;
        const SpMat& R = page ? g.semiS_T : g.semiS;
        const RankCache& cache = g.rank_caches.of(g, page);
        for (const bool uniform : {true, false}) {
            const VectorXd V = uniform ? g.V : random_distribution(g.N, 3);
            GoogleOperator plain(S, R, g.A.nonZeros(), 0.85, V);
            CachedGoogleOperator cached(cache, S, 0.85, V);
            const VectorXd x = random_distribution(g.N, 5);
            VectorXd expected(g.N), in_cache(g.N), out(g.N), result;
            cached.to_cache_order(x, in_cache);
            const std::string ctx = name + (page ? " Page" : " Chei") + (uniform ? " uniform V" : " other V");

            plain.apply(x, expected);
            const auto [change, sum] = cached.step(in_cache, out);
            // The bands and segments, not the threads, fix every sum.
            for (const int threads : {2, 5}) {
                engine::set_num_threads(threads);
                VectorXd again(g.N);
                const auto [change_again, sum_again] = cached.step(in_cache, again);
                CHECK_CTX(again == out && change_again == change && sum_again == sum,
                          ctx + " on " + std::to_string(threads) + " threads");
                engine::set_num_threads(1);
            }
            cached.to_node_order(out, result);
            // A misplaced entry would move some node by about 1/N; rounding, in other
            // orders of summation, by far less.
            CHECK_CTX(close(result, expected, 1e-13), ctx);
            long double exact_sum = 0.0L, exact_change = 0.0L;
            for (Eigen::Index i = 0; i < g.N; ++i) {
                exact_sum += result[i];
                exact_change += std::abs(static_cast<long double>(result[i]) - x[i]);
            }
            CHECK_CTX(std::abs(sum - static_cast<double>(exact_sum)) <= 1e-14, ctx);
            CHECK_CTX(std::abs(change - static_cast<double>(exact_change)) <= 1e-14 * (1.0 + change), ctx);

            plain.apply_transposed(x, expected);
            cached.apply_transposed(in_cache, out);
            engine::set_num_threads(3);
            VectorXd again(g.N);
            cached.apply_transposed(in_cache, again);
            engine::set_num_threads(1);
            CHECK_CTX(again == out, ctx + " transposed on 3 threads");
            cached.to_node_order(out, result);
            CHECK_CTX(close(result, expected, 1e-13), ctx + " transposed");
        }
    }
}

void test_cached_operator_matches_plain() {
    check_cached_operator(cancelling_graph(), "cancelling");
    for (unsigned seed = 1; seed <= 3; ++seed) check_cached_operator(random_sparse(9 * static_cast<int>(seed), seed), "dense random");
    check_cached_operator(sparse_random_graph(150000, 1), "sparse random");
    // Several bands of rows, each over several segments.
    check_cached_operator(sparse_random_graph(300000, 2), "sparse random, bands");
    // x beyond a group of segments: the entries are propagated in blocks.
    check_cached_operator(sparse_random_graph(1700000, 3), "sparse random, propagated");
    check_cached_operator(far_rows_graph(200000), "far rows");
    check_cached_operator(sparse(1, {{0, 0, 1.0}}), "one node");
    check_cached_operator(sparse(3, {}), "no links");
}

// The compressed operator of the Krylov spectra, by rows on the pool: the plain product by
// columns, and the same bits on any number of threads.
void test_compressed_operator_by_rows() {
    const SpMat A = sparse_random_graph(200000, 4);
    Graph g(A);
    const CompressedGoogleOperator op(g.semiS, 0.85);
    const VectorXd x = VectorXd::LinSpaced(op.size(), 1.0, 2.0);
    VectorXd one(op.size()), several(op.size());
    op.apply(x, one);
    engine::set_num_threads(4);
    op.apply(x, several);
    engine::set_num_threads(1);
    CHECK(one == several);
    CHECK(one.allFinite() && one.sum() > 0.0);
}

void test_cached_operator_on_empty_graph() {
    Graph g;
    CachedGoogleOperator cached(g.rank_caches.of(g, true), g.semiS, 0.85, g.V);
    VectorXd x(0), y(0);
    const auto [change, sum] = cached.step(x, y);
    CHECK(change == 0.0 && sum == 0.0);
}

}  // namespace

int main() {
    engine::set_num_threads(1);
    test_multiply_two_node_example();
    test_multiply_matches_dense_google();
    test_multiply_zero_vector();
    test_cached_operator_matches_plain();
    test_cached_operator_on_empty_graph();
    test_compressed_operator_by_rows();
    return check_summary();
}

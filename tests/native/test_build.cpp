// Building a Graph on the worker threads: A, semiS and semiS_T and the orderings, bit for
// bit the same on 1, 2, 4 and 8 threads and the same as plain serial computations, on
// inputs large enough for many tasks: many runs of columns, bands of rows and chunks of
// links.

#include "check.hpp"

#include "engine/thread_pool.hpp"
#include "graph/graph.hpp"
#include "io/edges.hpp"
#include "ranking/ordering.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int thread_counts[] = {1, 2, 4, 8};

struct Links {
    std::vector<NodeIndex> source, target;
    std::vector<double> weight;
};

// Heavy-tailed links among n nodes in random order, with repeats, whose sums depend on the
// order of their terms. Row 1 sums to 0 with entries in it, row 2 and column 3 overflow a
// plain sum, column 4 holds one stored zero.
Links random_links(NodeIndex n, size_t count, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Links links;
    const auto node = [&](double skew) { return static_cast<NodeIndex>(n * std::pow(u(rng), skew)); };
    for (size_t k = 0; k < count; ++k) {
        NodeIndex s = node(2.0), t = node(2.5);
        if (t <= 4) t += 5;
        if (s == 3 || s == 4) s += 2;
        links.source.push_back(s);
        links.target.push_back(t);
        links.weight.push_back(u(rng) + 0.5);
    }
    const auto add = [&](NodeIndex s, NodeIndex t, double w) {
        links.source.push_back(s);
        links.target.push_back(t);
        links.weight.push_back(w);
    };
    add(n - 1, 1, 1.0);
    add(n - 2, 1, -1.0);
    add(n - 1, 2, 1e308);
    add(n - 3, 2, 1e308);
    add(3, 10, 1e308);
    add(3, 11, 1e308);
    add(4, 12, 0.0);
    return links;
}

// The links as a compressed matrix in link order, columns unsorted and with repeats.
SpMat unsorted_matrix(const Links& links, NodeIndex n) {
    SpMat M(n, n);
    NodeIndex* outer = M.outerIndexPtr();
    for (NodeIndex s : links.source) ++outer[s + 1];
    for (NodeIndex j = 0; j < n; ++j) outer[j + 1] += outer[j];
    M.resizeNonZeros(static_cast<Eigen::Index>(links.source.size()));
    std::vector<NodeIndex> next(outer, outer + n);
    for (size_t k = 0; k < links.source.size(); ++k) {
        const NodeIndex pos = next[static_cast<size_t>(links.source[k])]++;
        M.innerIndexPtr()[pos] = links.target[k];
        M.valuePtr()[pos] = links.weight[k];
    }
    return M;
}

// Each column of M divided by its sum in storage order, dropping those that sum to 0, with
// the scaling of normalisation.hpp where a plain sum overflows.
SpMat reference_normalised(const SpMat& M) {
    SpMat out(M.rows(), M.cols());
    std::vector<Eigen::Triplet<double>> kept;
    for (Eigen::Index j = 0; j < M.outerSize(); ++j) {
        double sum = 0.0, largest = 0.0, scaled = 0.0;
        for (SpMat::InnerIterator it(M, j); it; ++it) sum += it.value();
        double scale = 1.0;
        if (std::isinf(sum)) {
            for (SpMat::InnerIterator it(M, j); it; ++it) largest = std::max(largest, std::abs(it.value()));
            for (SpMat::InnerIterator it(M, j); it; ++it) scaled += it.value() / largest;
            scale = largest;
            sum = scaled;
        }
        if (sum == 0.0) continue;
        for (SpMat::InnerIterator it(M, j); it; ++it)
            kept.emplace_back(it.row(), j, scale == 1.0 ? it.value() / sum : it.value() / scale / sum);
    }
    out.setFromTriplets(kept.begin(), kept.end());
    return out;
}

bool same_bits(const SpMat& a, const SpMat& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols() || a.nonZeros() != b.nonZeros()) return false;
    const auto n = static_cast<size_t>(a.nonZeros());
    return std::equal(a.outerIndexPtr(), a.outerIndexPtr() + a.outerSize() + 1, b.outerIndexPtr()) &&
           std::memcmp(a.innerIndexPtr(), b.innerIndexPtr(), n * sizeof(NodeIndex)) == 0 &&
           std::memcmp(a.valuePtr(), b.valuePtr(), n * sizeof(double)) == 0;
}

void check_record(const Graph& g, const SpMat& A, const SpMat& S, const SpMat& ST, const std::string& context) {
    CHECK_CTX(g.A.isCompressed() && same_bits(g.A, A), context + ": A");
    CHECK_CTX(same_bits(g.semiS, S), context + ": semiS");
    CHECK_CTX(same_bits(g.semiS_T, ST), context + ": semiS_T");
}

void test_build_against_serial_reference() {
    const NodeIndex n = 60000;
    const Links links = random_links(n, 2500000, 7);
    // setFromTriplets adds repeats up in the order given: link order.
    std::vector<Eigen::Triplet<double>> triplets;
    for (size_t k = 0; k < links.source.size(); ++k)
        triplets.emplace_back(links.target[k], links.source[k], links.weight[k]);
    SpMat A(n, n);
    A.setFromTriplets(triplets.begin(), triplets.end());
    const SpMat S = reference_normalised(A);
    const SpMat AT = A.transpose();
    const SpMat ST = reference_normalised(AT);
    CHECK(ST.outerIndexPtr()[2] == ST.outerIndexPtr()[1]);  // the row that sums to 0 is dropped
    for (int threads : thread_counts) {
        engine::set_num_threads(threads);
        const std::string on = " on " + std::to_string(threads) + " threads";
        check_record(Graph(unsorted_matrix(links, n)), A, S, ST, "Graph(unsorted)" + on);
        check_record(Graph(SpMat(A)), A, S, ST, "Graph(canonical)" + on);
        const NodeArray source{links.source.data(), NumberType::int32, links.source.size(), "source"};
        const NodeArray target{links.target.data(), NumberType::int32, links.target.size(), "target"};
        check_record(Graph(adjacency_from_edges(source, target, links.weight.data(), links.weight.size(), n)), A, S, ST,
                     "from_edges" + on);
    }
}

// The first bad entry is named wherever the chunks of links put it.
void test_first_bad_link_named() {
    const NodeIndex n = 1000;
    std::vector<int64_t> source(3'000'000, 1), target(3'000'000, 2);
    source[2'500'000] = -4;
    source[2'900'000] = n;
    target[2'600'000] = -1;
    target[1'100'000] = n + 5;
    for (int threads : thread_counts) {
        engine::set_num_threads(threads);
        std::string message;
        try {
            adjacency_from_edges(NodeArray{source.data(), NumberType::int64, source.size(), "source"},
                                 NodeArray{target.data(), NumberType::int64, target.size(), "target"}, nullptr, 0,
                                 n);
        } catch (const std::invalid_argument& e) {
            message = e.what();
        }
        CHECK_CTX(message == "target[1100000] = 1005 is not a node of a graph with 1000 nodes", message);
    }
}

// Decreasing values, NaN last, ties in node order: what the least-significant-digit radix
// sort gives, from a stable sort.
std::vector<int> reference_ordering(const VectorXd& values) {
    std::vector<int> nodes(static_cast<size_t>(values.size()));
    std::iota(nodes.begin(), nodes.end(), 0);
    std::stable_sort(nodes.begin(), nodes.end(), [&](int a, int b) {
        return !std::isnan(values[a]) && (std::isnan(values[b]) || values[a] > values[b]);
    });
    std::vector<int> place(nodes.size());
    for (size_t p = 0; p < nodes.size(); ++p) place[static_cast<size_t>(nodes[p])] = static_cast<int>(p);
    return place;
}

std::vector<int> reference_two_d_rank(const std::vector<int>& K, const std::vector<int>& Ks) {
    std::vector<int> nodes(K.size());
    std::iota(nodes.begin(), nodes.end(), 0);
    const auto key = [&](int i) { return std::make_tuple(std::max(K[i], Ks[i]), std::min(K[i], Ks[i]), K[i]); };
    std::sort(nodes.begin(), nodes.end(), [&](int a, int b) { return key(a) < key(b); });
    std::vector<int> place(nodes.size());
    for (size_t p = 0; p < nodes.size(); ++p) place[static_cast<size_t>(nodes[p])] = static_cast<int>(p);
    return place;
}

void test_orderings_against_serial_reference() {
    const Eigen::Index n = 700000;
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    VectorXd page(n), chei(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        page[i] = std::round(u(rng) * 5000.0) * 1e-7;  // many ties
        chei[i] = std::pow(u(rng), 3.0) - 0.5;          // negative values too
    }
    for (Eigen::Index i = 0; i < n; i += 9973) page[i] = std::numeric_limits<double>::quiet_NaN();
    const std::vector<int> K = reference_ordering(page), Ks = reference_ordering(chei);
    const std::vector<int> K2 = reference_two_d_rank(K, Ks);
    for (int threads : thread_counts) {
        engine::set_num_threads(threads);
        const std::string on = "on " + std::to_string(threads) + " threads";
        CHECK_CTX(ordering(page) == K, "K " + on);
        CHECK_CTX(ordering(chei) == Ks, "Ks " + on);
        CHECK_CTX(two_d_rank(K, Ks) == K2, "2DRank " + on);
    }
}

}  // namespace

int main() {
    test_build_against_serial_reference();
    test_first_bad_link_named();
    test_orderings_against_serial_reference();
    return check_summary();
}

#include "ranking/ordering.hpp"

#include "runtime/callbacks.hpp"
#include "graph/types.hpp"
#include "graph/graph.hpp"
#include "ranking/rank.hpp"
#include "runtime/result_update.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

using Eigen::VectorXd;

namespace {

// An integer key whose increasing order is the decreasing order of the values, with
// NaN after every number (equal values, -0.0 and 0.0 among them, may come either way).
uint64_t descending_key(double v) {
    if (std::isnan(v)) return UINT64_MAX;
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const uint64_t ascending = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
    return ~ascending;
}

}  // namespace

// Each node's place in decreasing order of values, by a least-significant-digit radix
// sort of the keys: linear in n, and a digit that every key shares costs no pass.
std::vector<int> ordering(const VectorXd& values) {
    constexpr int bits = 11;
    constexpr int passes = (64 + bits - 1) / bits;
    constexpr uint64_t mask = (uint64_t{1} << bits) - 1;
    const size_t n = static_cast<size_t>(values.size());
    std::vector<uint64_t> keys(n), keys_out(n);
    std::vector<int> nodes(n), nodes_out(n);
    std::vector<size_t> count(size_t{passes} << bits, 0);
    InterruptPacer pacer;
    for (size_t i = 0; i < n; ++i) {
        pacer.tick();
        keys[i] = descending_key(values[static_cast<Eigen::Index>(i)]);
        nodes[i] = static_cast<int>(i);
        for (int p = 0; p < passes; ++p) ++count[(size_t(p) << bits) + ((keys[i] >> (p * bits)) & mask)];
    }
    for (int p = 0; p < passes; ++p) {
        size_t* start = count.data() + (size_t(p) << bits);
        if (std::find(start, start + (size_t{1} << bits), n) != start + (size_t{1} << bits)) continue;
        size_t offset = 0;
        for (size_t d = 0; d <= mask; ++d) offset += std::exchange(start[d], offset);
        for (size_t i = 0; i < n; ++i) {
            const size_t at = start[(keys[i] >> (p * bits)) & mask]++;
            keys_out[at] = keys[i];
            nodes_out[at] = nodes[i];
        }
        keys.swap(keys_out);
        nodes.swap(nodes_out);
        check_interrupt();
    }
    std::vector<int> place(n);
    for (size_t p = 0; p < n; ++p) place[static_cast<size_t>(nodes[p])] = static_cast<int>(p);
    return place;
}

// A ranking computed on demand is stored only once its ordering is done.
std::vector<int> Graph::K() {
    ResultUpdate update(iterations);
    std::vector<int> k = ordering(ranking_of(*this, update, true));
    update.store();
    return k;
}

std::vector<int> Graph::Ks() {
    ResultUpdate update(iterations);
    std::vector<int> ks = ordering(ranking_of(*this, update, false));
    update.store();
    return ks;
}

std::vector<int> Graph::Kb() {
    if (Balance.size() == 0) {
        report("Empty Balance");
        return {};
    }
    return ordering(Balance);
}

std::tuple<std::vector<int>, std::vector<int>, std::vector<int>> Graph::all_K() {
    std::vector<int> kb = Kb();
    ResultUpdate update(iterations);
    std::vector<int> ks = ordering(ranking_of(*this, update, false));
    std::vector<int> k = ordering(ranking_of(*this, update, true));
    update.store();
    return {std::move(k), std::move(ks), std::move(kb)};
}

// Nodes enter the growing square K <= k, K* <= k at k = max(K, K*); those entering at
// the same k come by min(K, K*), then by K. At most two enter at each k: the node at
// place k by PageRank and the node at place k by CheiRank.
std::vector<int> two_d_rank(const std::vector<int>& K, const std::vector<int>& Ks) {
    const size_t n = K.size();
    std::vector<int> by_page(n), by_chei(n);
    for (size_t i = 0; i < n; ++i) {
        by_page[static_cast<size_t>(K[i])] = static_cast<int>(i);
        by_chei[static_cast<size_t>(Ks[i])] = static_cast<int>(i);
    }
    std::vector<int> place(n);
    int next = 0;
    for (size_t k = 0; k < n; ++k) {
        const auto a = static_cast<size_t>(by_page[k]);
        const auto b = static_cast<size_t>(by_chei[k]);
        const bool a_enters = static_cast<size_t>(Ks[a]) <= k;
        const bool b_enters = b != a && static_cast<size_t>(K[b]) <= k;
        // Both entering: min(K, K*) is Ks[a] for a and K[b] for b; on a tie b has the smaller K.
        const bool a_first = !b_enters || (a_enters && Ks[a] < K[b]);
        if (a_enters && a_first) place[a] = next++;
        if (b_enters) place[b] = next++;
        if (a_enters && !a_first) place[a] = next++;
    }
    return place;
}

std::vector<int> Graph::K2() {
    ResultUpdate update(iterations);
    const std::vector<int> k = ordering(ranking_of(*this, update, true));
    const std::vector<int> ks = ordering(ranking_of(*this, update, false));
    std::vector<int> place = two_d_rank(k, ks);
    update.store();
    return place;
}

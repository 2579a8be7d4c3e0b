#include "ranking/ordering.hpp"

#include "runtime/callbacks.hpp"
#include "graph/types.hpp"
#include "graph/column_tasks.hpp"
#include "graph/graph.hpp"
#include "ranking/rank.hpp"
#include "runtime/result_update.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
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

// Entries of the sequence per task of the sorts: a chunk of 2^16 keys is about 0.1 ms of
// a pass.
constexpr size_t sort_chunk = size_t{1} << 16;

}  // namespace

// Each node's place in decreasing order of values, by a least-significant-digit radix
// sort of the keys: linear in n, and a digit that every key shares costs no pass. Each
// pass runs on the pool in fixed chunks of the sequence: each chunk counts its digits,
// the counts are turned into starts digit by digit and chunk by chunk in order, and each
// chunk deals its keys out from its own starts, so the sort stays stable and the same on
// any thread count.
std::vector<int> ordering(const VectorXd& values) {
    constexpr int bits = 11;
    constexpr int passes = (64 + bits - 1) / bits;
    constexpr size_t digits = size_t{1} << bits;
    constexpr uint64_t mask = digits - 1;
    const size_t n = static_cast<size_t>(values.size());
    const size_t chunks = (n + sort_chunk - 1) / sort_chunk;
    // Left uninitialised: the chunks write them first, each its own part.
    std::unique_ptr<uint64_t[]> keys(new uint64_t[n]), keys_out(new uint64_t[n]);
    std::unique_ptr<int[]> nodes(new int[n]), nodes_out(new int[n]);
    std::vector<size_t> count(chunks * digits);
    for_chunks(n, sort_chunk, [&](size_t, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            keys[i] = descending_key(values[static_cast<Eigen::Index>(i)]);
            nodes[i] = static_cast<int>(i);
        }
    });
    for (int p = 0; p < passes; ++p) {
        const auto digit = [p](uint64_t key) { return static_cast<size_t>((key >> (p * bits)) & mask); };
        for_chunks(n, sort_chunk, [&](size_t c, size_t first, size_t last) {
            size_t* own = count.data() + c * digits;
            std::fill(own, own + digits, size_t{0});
            for (size_t i = first; i < last; ++i) ++own[digit(keys[i])];
        });
        bool shared = false;
        size_t offset = 0;
        for (size_t d = 0; d < digits && !shared; ++d) {
            const size_t before = offset;
            for (size_t c = 0; c < chunks; ++c) offset += std::exchange(count[c * digits + d], offset);
            shared = offset - before == n;
        }
        if (shared) continue;
        for_chunks(n, sort_chunk, [&](size_t c, size_t first, size_t last) {
            size_t* start = count.data() + c * digits;
            for (size_t i = first; i < last; ++i) {
                const size_t at = start[digit(keys[i])]++;
                keys_out[at] = keys[i];
                nodes_out[at] = nodes[i];
            }
        });
        keys.swap(keys_out);
        nodes.swap(nodes_out);
    }
    std::vector<int> place(n);
    for_chunks(n, sort_chunk, [&](size_t, size_t first, size_t last) {
        for (size_t p = first; p < last; ++p) place[static_cast<size_t>(nodes[p])] = static_cast<int>(p);
    });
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
// place k by PageRank and the node at place k by CheiRank. Chunks of k count their
// entrants first, so that each knows the place its first one takes.
std::vector<int> two_d_rank(const std::vector<int>& K, const std::vector<int>& Ks) {
    const size_t n = K.size();
    std::vector<int> by_page(n), by_chei(n);
    for_chunks(n, sort_chunk, [&](size_t, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            by_page[static_cast<size_t>(K[i])] = static_cast<int>(i);
            by_chei[static_cast<size_t>(Ks[i])] = static_cast<int>(i);
        }
    });
    // f(node) for the nodes entering at k, in their order.
    const auto entering = [&](size_t k, auto&& f) {
        const auto a = static_cast<size_t>(by_page[k]);
        const auto b = static_cast<size_t>(by_chei[k]);
        const bool a_enters = static_cast<size_t>(Ks[a]) <= k;
        const bool b_enters = b != a && static_cast<size_t>(K[b]) <= k;
        // Both entering: min(K, K*) is Ks[a] for a and K[b] for b; on a tie b has the smaller K.
        const bool a_first = !b_enters || (a_enters && Ks[a] < K[b]);
        if (a_enters && a_first) f(a);
        if (b_enters) f(b);
        if (a_enters && !a_first) f(a);
    };
    std::vector<int> first_place((n + sort_chunk - 1) / sort_chunk + 1, 0);
    for_chunks(n, sort_chunk, [&](size_t c, size_t first, size_t last) {
        int entrants = 0;
        for (size_t k = first; k < last; ++k) entering(k, [&entrants](size_t) { ++entrants; });
        first_place[c + 1] = entrants;
    });
    for (size_t c = 1; c < first_place.size(); ++c) first_place[c] += first_place[c - 1];
    std::vector<int> place(n);
    for_chunks(n, sort_chunk, [&](size_t c, size_t first, size_t last) {
        int next = first_place[c];
        for (size_t k = first; k < last; ++k) entering(k, [&](size_t node) { place[node] = next++; });
    });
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

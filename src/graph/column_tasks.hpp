#pragma once

#include "engine/thread_pool.hpp"
#include "graph/types.hpp"

#include <cstddef>
#include <vector>

// Whole columns of a compressed matrix cut into runs of about `work` units each, a stored
// entry and a column one unit apiece: boundaries 0 = b[0] < b[1] < ... < b[count] = n, fixed
// by the matrix alone, so that loops over them give the same results on any thread count.
// A matrix of less than `work` units is one run.
constexpr long long column_task_work = 1 << 18;
std::vector<NodeIndex> column_tasks(const NodeIndex* outer, NodeIndex n, long long work = column_task_work);

// f(t, first, last) for each run t of columns first .. last - 1, on the pool.
template <class F>
void for_column_tasks(const std::vector<NodeIndex>& bounds, F&& f) {
    engine::parallel_for(bounds.size() - 1, [&](std::size_t t) { f(t, bounds[t], bounds[t + 1]); });
}

// f(t, first, last) over [0, n) in fixed chunks of `chunk`, on the pool.
template <class F>
void for_chunks(std::size_t n, std::size_t chunk, F&& f) {
    engine::parallel_for((n + chunk - 1) / chunk, [&](std::size_t t) {
        const std::size_t first = t * chunk;
        f(t, first, first + chunk < n ? first + chunk : n);
    });
}

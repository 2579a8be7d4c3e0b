#pragma once

#include "engine/thread_pool.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <cstddef>

// f(first, last) over chunks of [0, n) fixed by n, on the pool: for the O(N) vector loops
// whose entries do not depend on each other.
constexpr Eigen::Index vector_chunk = Eigen::Index(1) << 16;
template <class F>
void for_chunks(Eigen::Index n, F f) {
    const auto chunks = static_cast<std::size_t>((n + vector_chunk - 1) / vector_chunk);
    engine::parallel_for(chunks, [&](std::size_t t) {
        const Eigen::Index first = static_cast<Eigen::Index>(t) * vector_chunk;
        f(first, std::min(n, first + vector_chunk));
    });
}

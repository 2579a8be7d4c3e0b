#include "graph/summation.hpp"

#include "engine/thread_pool.hpp"

#include <algorithm>

using Eigen::Index;

namespace {

// One block: plainly, in four partial sums.
double block_sum(const double* x, Index begin, Index end) {
    double part[4] = {0.0, 0.0, 0.0, 0.0};
    Index i = begin;
    for (; i + 4 <= end; i += 4)
        for (int k = 0; k < 4; ++k) part[k] += x[i + k];
    for (; i < end; ++i) part[0] += x[i];
    return (part[0] + part[1]) + (part[2] + part[3]);
}

constexpr Index blocks_per_task = 64;

}  // namespace

double accurate_sum(const double* x, Index first, Index last) {
    CompensatedSum total;
    for (Index begin = first; begin < last; begin += summation_block)
        total.add(block_sum(x, begin, std::min(last, begin + summation_block)));
    return total.value();
}

double accurate_sum(const double* x, Index first, Index last, std::vector<double>& parts) {
    if (last <= first) return 0.0;
    const Index blocks = (last - first + summation_block - 1) / summation_block;
    if (static_cast<Index>(parts.size()) < blocks) parts.resize(static_cast<size_t>(blocks));
    const Index tasks = (blocks + blocks_per_task - 1) / blocks_per_task;
    engine::parallel_for(static_cast<size_t>(tasks), [&](size_t t) {
        const Index end_block = std::min(blocks, static_cast<Index>(t + 1) * blocks_per_task);
        for (Index b = static_cast<Index>(t) * blocks_per_task; b < end_block; ++b) {
            const Index begin = first + b * summation_block;
            parts[static_cast<size_t>(b)] = block_sum(x, begin, std::min(last, begin + summation_block));
        }
    });
    return compensated_total(parts.data(), static_cast<size_t>(blocks));
}

double compensated_total(const double* parts, std::size_t count) {
    CompensatedSum total;
    for (std::size_t k = 0; k < count; ++k) total.add(parts[k]);
    return total.value();
}

#include "graph/summation.hpp"

#include <algorithm>

using Eigen::Index;

namespace {

// One block: plainly, in four partial sums of term(i).
template <class Term>
double block_sum(Index begin, Index end, Term term) {
    double part[4] = {0.0, 0.0, 0.0, 0.0};
    Index i = begin;
    for (; i + 4 <= end; i += 4)
        for (int k = 0; k < 4; ++k) part[k] += term(i + k);
    for (; i < end; ++i) part[0] += term(i);
    return (part[0] + part[1]) + (part[2] + part[3]);
}

constexpr Index blocks_per_task = block_task_span / summation_block;

// The compensated total of the block sums of term over [first, last), the blocks formed on
// the pool into parts.
template <class Term>
double blocked_total(Index first, Index last, std::vector<double>& parts, Term term) {
    if (last <= first) return 0.0;
    const Index blocks = (last - first + summation_block - 1) / summation_block;
    if (static_cast<Index>(parts.size()) < blocks) parts.resize(static_cast<size_t>(blocks));
    const Index tasks = (blocks + blocks_per_task - 1) / blocks_per_task;
    engine::parallel_for(static_cast<size_t>(tasks), [&](size_t t) {
        const Index end_block = std::min(blocks, static_cast<Index>(t + 1) * blocks_per_task);
        for (Index b = static_cast<Index>(t) * blocks_per_task; b < end_block; ++b) {
            const Index begin = first + b * summation_block;
            parts[static_cast<size_t>(b)] = block_sum(begin, std::min(last, begin + summation_block), term);
        }
    });
    return compensated_total(parts.data(), static_cast<size_t>(blocks));
}

}  // namespace

double accurate_sum(const double* x, Index first, Index last) {
    CompensatedSum total;
    for (Index begin = first; begin < last; begin += summation_block)
        total.add(block_sum(begin, std::min(last, begin + summation_block), [x](Index i) { return x[i]; }));
    return total.value();
}

double accurate_sum(const double* x, Index first, Index last, std::vector<double>& parts) {
    return blocked_total(first, last, parts, [x](Index i) { return x[i]; });
}

double accurate_dot(const double* a, const double* b, Index n, std::vector<double>& parts) {
    return blocked_total(0, n, parts, [a, b](Index i) { return a[i] * b[i]; });
}

double compensated_total(const double* parts, std::size_t count) {
    CompensatedSum total;
    for (std::size_t k = 0; k < count; ++k) total.add(parts[k]);
    return total.value();
}

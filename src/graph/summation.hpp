#pragma once

#include "engine/thread_pool.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <utility>

#include <cmath>
#include <cstddef>
#include <vector>

// Sums whose rounding error does not grow with the length. A left-to-right sum of
// 10^7 positive terms loses about 1e-10 relative; here each block of 1024 terms is
// summed plainly (in four partial sums, which also breaks the dependency chain of
// the additions) and the block sums go into a compensated (Neumaier) total, which
// keeps the error near a few units in the last place at the cost of one comparison
// per block.
class CompensatedSum {
public:
    void add(double v) {
        const double t = sum_ + v;
        correction_ += std::abs(sum_) >= std::abs(v) ? (sum_ - t) + v : (v - t) + sum_;
        sum_ = t;
    }
    // An infinite term makes the correction NaN; the plain total is then the answer.
    double value() const { return std::isfinite(correction_) ? sum_ + correction_ : sum_; }

private:
    double sum_ = 0.0;
    double correction_ = 0.0;
};

constexpr Eigen::Index summation_block = 1024;

// The sum of x[first], ..., x[last - 1].
double accurate_sum(const double* x, Eigen::Index first, Eigen::Index last);

// The same sum, bit for bit, with the blocks summed on the pool's threads; parts holds
// the block sums (kept between calls, so that repeated sums allocate nothing).
double accurate_sum(const double* x, Eigen::Index first, Eigen::Index last, std::vector<double>& parts);

// The compensated total of parts[0], ..., parts[count - 1], in that order.
double compensated_total(const double* parts, std::size_t count);

// The dot product of a and b over n entries, summed as accurate_sum sums, on the pool.
double accurate_dot(const double* a, const double* b, Eigen::Index n, std::vector<double>& parts);

// Entries of a vector pass per task of the pool, in whole summation blocks.
constexpr Eigen::Index block_task_span = 64 * summation_block;

// Two sums over [0, n) at once, on the pool: block(first, last) gives the pair of partial
// sums of a block of summation_block entries, the blocks being taken within spans of span
// entries (a multiple of summation_block, or the segments of the ranking cache, whose
// last block is shorter), a span per task. Returns the compensated totals of each over
// the blocks in order, whatever the threads; first and second keep the block sums.
template <class Block>
std::pair<double, double> paired_block_sums(Eigen::Index n, Eigen::Index span, std::vector<double>& first,
                                            std::vector<double>& second, Block block) {
    const Eigen::Index per_task = (span + summation_block - 1) / summation_block;
    const Eigen::Index tasks = (n + span - 1) / span;
    const std::size_t blocks = static_cast<std::size_t>(tasks * per_task);
    if (first.size() < blocks) first.resize(blocks);
    if (second.size() < blocks) second.resize(blocks);
    engine::parallel_for(static_cast<std::size_t>(tasks), [&](std::size_t t) {
        const Eigen::Index end = std::min(n, static_cast<Eigen::Index>(t + 1) * span);
        std::size_t at = t * static_cast<std::size_t>(per_task);
        for (Eigen::Index begin = static_cast<Eigen::Index>(t) * span; begin < end; begin += summation_block, ++at) {
            const auto [a, b] = block(begin, std::min(end, begin + summation_block));
            first[at] = a;
            second[at] = b;
        }
        for (; at < (t + 1) * static_cast<std::size_t>(per_task); ++at) first[at] = second[at] = 0.0;
    });
    return {compensated_total(first.data(), blocks), compensated_total(second.data(), blocks)};
}

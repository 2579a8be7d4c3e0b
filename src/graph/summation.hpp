#pragma once

#include <Eigen/Dense>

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

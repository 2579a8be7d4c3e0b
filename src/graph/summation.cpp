#include "graph/summation.hpp"

#include <algorithm>

using Eigen::Index;

double accurate_sum(const double* x, Index first, Index last) {
    CompensatedSum total;
    for (Index begin = first; begin < last; begin += summation_block) {
        const Index end = std::min(last, begin + summation_block);
        double part[4] = {0.0, 0.0, 0.0, 0.0};
        Index i = begin;
        for (; i + 4 <= end; i += 4)
            for (int k = 0; k < 4; ++k) part[k] += x[i + k];
        for (; i < end; ++i) part[0] += x[i];
        total.add((part[0] + part[1]) + (part[2] + part[3]));
    }
    return total.value();
}

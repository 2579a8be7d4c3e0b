#include "graph/column_tasks.hpp"

#include <algorithm>

// outer[j] + j grows strictly with j, so each boundary is a binary search for where it
// passes a multiple of `work`.
std::vector<NodeIndex> column_tasks(const NodeIndex* outer, NodeIndex n, long long work) {
    const long long total = static_cast<long long>(outer[n]) + n;
    std::vector<NodeIndex> bounds{0};
    for (long long t = 1; t * work < total; ++t) {
        NodeIndex low = bounds.back(), high = n;
        while (low < high) {
            const NodeIndex mid = low + (high - low) / 2;
            if (static_cast<long long>(outer[mid]) + mid < t * work)
                low = mid + 1;
            else
                high = mid;
        }
        if (low > bounds.back() && low < n) bounds.push_back(low);
    }
    bounds.push_back(n);
    return bounds;
}

/*
 * Ranks eigenvalues without moving them: one function compares two values, the other returns the
 * permutation that sorts a whole vector.
 */
#include "spectra/order.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

using Eigen::Index;

// Near-ties are not transitive, so this cannot serve std::sort as a comparator; spectrum_order
// sorts by exact modulus first, then within runs of ties.
bool precedes(std::complex<double> a, std::complex<double> b) {
    const double gap = std::abs(a) - std::abs(b);
    if (std::abs(gap) > spectrum_tie) return gap > 0.0;
    return a.real() != b.real() ? a.real() > b.real() : a.imag() > b.imag();
}

std::vector<Index> spectrum_order(const Eigen::VectorXcd& values) {
    std::vector<Index> order(static_cast<size_t>(values.size()));
    std::iota(order.begin(), order.end(), Index{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](Index a, Index b) { return std::abs(values[a]) > std::abs(values[b]); });
    for (size_t first = 0; first < order.size();) {
        size_t last = first + 1;
        // Neighbours are compared, so ties chain: moduli 1, 1 - 0.8e-10 and 1 - 1.6e-10 form one
        // run, though precedes separates its ends by modulus.
        while (last < order.size() && std::abs(values[order[last - 1]]) - std::abs(values[order[last]]) <= spectrum_tie)
            ++last;
        std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(first),
                         order.begin() + static_cast<std::ptrdiff_t>(last), [&](Index a, Index b) {
                             const auto x = values[a], y = values[b];
                             return x.real() != y.real() ? x.real() > y.real() : x.imag() > y.imag();
                         });
        first = last;
    }
    return order;
}

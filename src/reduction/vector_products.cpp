/*
 * Products with T and its transpose run in the cache's numbering, so the constructor first
 * translates the split's node lists and kinds from node numbers to cache positions.
 */
#include "reduction/vector_products.hpp"

VectorProducts::VectorProducts(const ReductionSplit& split, const RankCache& cache)
    : split(split), cache_(cache), kind_(static_cast<size_t>(split.N)), work_(cache.work_size()) {
    const std::vector<NodeIndex>& order = cache.order();
    std::vector<NodeIndex> position(order.size());
    for (NodeIndex c = 0; c < split.N; ++c) {
        // Inverts the permutation: order {2, 0, 1} gives position {1, 2, 0}, so node 2 sits at
        // position 0.
        position[static_cast<size_t>(order[static_cast<size_t>(c)])] = c;
        kind_[static_cast<size_t>(c)] = split.kind[static_cast<size_t>(order[static_cast<size_t>(c)])];
    }
    auto positions_of = [&](const std::vector<NodeIndex>& nodes) {
        std::vector<NodeIndex> out;
        out.reserve(nodes.size());
        for (NodeIndex i : nodes) out.push_back(position[static_cast<size_t>(i)]);
        return out;
    };
    r = positions_of(split.r);
    C = positions_of(split.closed.nodes);
    dangling_X = positions_of(split.dangling_X);
}

void VectorProducts::apply(double scale, const Eigen::VectorXd& x, Eigen::VectorXd& y, StepTotals& totals) {
    // Ticks before y is written, so an interruption thrown here leaves y as it was. A product
    // costing 262144 units or more checks on every call.
    pacer_.tick(split.T.nonZeros() + split.N);
    cache_.multiply(x.data(), y.data(), work_.data());
    engine::for_chunks(static_cast<std::size_t>(split.N), [&](Eigen::Index first, Eigen::Index last) { y.segment(first, last - first) *= scale; });
    // Must follow the scaling, so that the totals receive scaled entries.
    settle(r, C, y, totals);
}

void VectorProducts::apply_transposed(double scale, const Eigen::VectorXd& x, Eigen::VectorXd& y) {
    pacer_.tick(split.T.nonZeros() + split.N);
    cache_.multiply_transposed(split.T, x.data(), y.data(), work_.data());
    engine::for_chunks(static_cast<std::size_t>(split.N), [&](Eigen::Index first, Eigen::Index last) {
        // Positions outside X are overwritten, not scaled, so nothing the product left there
        // survives.
        for (Eigen::Index c = first; c < last; ++c) y[c] = in_X(static_cast<NodeIndex>(c)) ? scale * y[c] : 0.0;
    });
}

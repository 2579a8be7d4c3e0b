#include "operators/core_operator.hpp"

#include "graph/summation.hpp"
#include "runtime/callbacks.hpp"

CoreOperator::CoreOperator(const SpMat& S, const std::vector<bool>& is_dangling, const std::vector<NodeIndex>& core)
    : spread_(S.cols() > 0 ? 1.0 / static_cast<double>(S.cols()) : 0.0) {
    const auto n = static_cast<NodeIndex>(core.size());
    std::vector<NodeIndex> place(static_cast<size_t>(S.cols()), -1);
    for (NodeIndex c = 0; c < n; ++c) place[static_cast<size_t>(core[static_cast<size_t>(c)])] = c;
    std::vector<Eigen::Triplet<double, NodeIndex>> entries;
    InterruptPacer pacer;
    for (NodeIndex c = 0; c < n; ++c) {
        const NodeIndex j = core[static_cast<size_t>(c)];
        if (is_dangling[static_cast<size_t>(j)]) dangling_.push_back(c);
        for (SpMat::InnerIterator it(S, j); it; ++it) {
            pacer.tick();
            const NodeIndex i = place[static_cast<size_t>(it.row())];
            if (i >= 0) entries.emplace_back(i, c, it.value());
        }
    }
    block_.resize(n, n);
    block_.setFromTriplets(entries.begin(), entries.end());
}

void CoreOperator::apply(const Eigen::VectorXd& x, Eigen::VectorXd& y) {
    check_interrupt();
    y.noalias() = block_ * x;
    double dangling = 0.0;
    for (const NodeIndex c : dangling_) dangling += x[c];
    if (dangling != 0.0) y.array() += spread_ * dangling;
}

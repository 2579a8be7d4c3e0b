#include "operators/core_operator.hpp"

#include "engine/thread_pool.hpp"
#include "runtime/callbacks.hpp"

namespace {

// Links per band: a tenth of a millisecond of work or more, so that a small core is one task.
constexpr Eigen::Index band_links = Eigen::Index{1} << 17;

}  // namespace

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
    bands_.push_back(0);
    for (Eigen::Index i = 0, links = 0; i < n; ++i) {
        links += block_.outerIndexPtr()[i + 1] - block_.outerIndexPtr()[i] + 1;
        if (links >= band_links || i + 1 == n) {
            bands_.push_back(i + 1);
            links = 0;
        }
    }
}

void CoreOperator::apply(const Eigen::VectorXd& x, Eigen::VectorXd& y) {
    check_interrupt();
    double dangling = 0.0;
    for (const NodeIndex c : dangling_) dangling += x[c];
    const double shift = spread_ * dangling;
    const NodeIndex* outer = block_.outerIndexPtr();
    const NodeIndex* inner = block_.innerIndexPtr();
    const double* value = block_.valuePtr();
    engine::parallel_for(bands_.size() - 1, [&](std::size_t t) {
        for (Eigen::Index i = bands_[t]; i < bands_[t + 1]; ++i) {
            double sum = 0.0;
            for (NodeIndex e = outer[i]; e < outer[i + 1]; ++e) sum += value[e] * x[inner[e]];
            y[i] = dangling != 0.0 ? sum + shift : sum;
        }
    });
}

#pragma once

#include "graph/types.hpp"
#include "reduction/closed_classes.hpp"

#include <Eigen/Dense>

#include <vector>

// The reduction seen matrix-free. T = semiS, r = the distinct chosen nodes, C = the
// closed classes without a chosen node, X = every other node. G_ss = alpha T_ss +
// (1/N) 1 w^T with w_j = (1 - alpha) + alpha [j dangling]. Links never lead from C to
// X or r, so C enters every result through totals, and the series below run on X only.
struct ReductionSplit {
    enum Kind : char { in_X = 0, in_r = 1, in_C = 2 };

    const SpMat& T;
    double alpha;
    NodeIndex N;
    std::vector<NodeIndex> r;
    ClosedClasses closed;
    std::vector<char> kind;
    std::vector<NodeIndex> dangling_X;

    double w(NodeIndex j, const std::vector<bool>& is_dangling) const {
        return is_dangling[static_cast<size_t>(j)] ? 1.0 : 1.0 - alpha;
    }
    bool has_C() const { return !closed.nodes.empty(); }
};

ReductionSplit split_for(const SpMat& T, double alpha, const std::vector<bool>& is_dangling,
                         const std::vector<NodeIndex>& r);

// n x g blocks stored by rows, so that the g entries of a node sit together.
using RowBlock = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// What a series step hands back besides its product: the rows r, added into `absorbed`
// when given (one row per chosen node), the total of the entries of rows C, and the
// column sums of the product once those rows are cleared (compensated for one column).
struct StepTotals {
    StepTotals(Eigen::Index columns, RowBlock* absorbed = nullptr) : absorbed(absorbed), mass(columns) {}
    RowBlock* absorbed;
    double into_C = 0.0;
    Eigen::RowVectorXd mass;
};

// Y = scale T Z, then the rows of r and C taken into totals and cleared. Allocates nothing.
void series_step(const ReductionSplit& split, double scale, const Eigen::Ref<const RowBlock>& Z,
                 Eigen::Ref<RowBlock> Y, StepTotals& totals);

// The rows of r and C of a product Y taken into totals and cleared, r and C given by
// where their nodes sit in Y, then the column sums.
void settle(const std::vector<NodeIndex>& r, const std::vector<NodeIndex>& C, Eigen::Ref<RowBlock> Y,
            StepTotals& totals);

// Stop a series of non-negative terms: with q the decay of the last two term sizes,
// the tail from a term of size `last` on is about last / (1 - q).
struct SeriesStop {
    double tolerance;
    double previous = 0.0;
    bool done(double last);
};

// Series steps at most before a non-convergence warning.
constexpr int max_series_steps = 100000;

#pragma once

#include "graph/types.hpp"
#include "engine/thread_pool.hpp"
#include "reduction/closed_classes.hpp"

#include <Eigen/Dense>

#include <cstddef>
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

// n x g blocks stored by rows, so that the g entries of a node sit together; g is at
// most widest_series_block.
constexpr Eigen::Index widest_series_block = 16;
using RowBlock = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// What a series step hands back besides its product: the rows r, added into `absorbed`
// when given (one row per chosen node), the total of the entries of rows C, and the
// column sums of the product once those rows are cleared (compensated for one column).
// `parts` holds the partial sums of the product's tasks, kept between steps.
struct StepTotals {
    StepTotals(Eigen::Index columns, RowBlock* absorbed = nullptr) : absorbed(absorbed), mass(columns) {}
    RowBlock* absorbed;
    double into_C = 0.0;
    Eigen::RowVectorXd mass;
    std::vector<double> parts;
};

// The block product of the series, Y = scale T Z with Z and Y zero outside X. T is
// copied by rows once, for the length of the series, so that each row of Y is a gather
// summed by one task in column order, as the column-wise scatter summed it; the tasks
// are bands of rows of about band_links links, fixed by the graph, so Y and every total
// come out the same whatever the thread count. The copy takes 8 bytes per link when
// rows_of_T (a matrix whose columns hold the rows of T, entry for entry) lends its
// structure, else 12 bytes per link and 4 per node.
class BlockProduct {
public:
    BlockProduct(const ReductionSplit& split, const SpMat* rows_of_T);

    // Y = scale T Z, then the rows of r and C taken into totals and cleared; the column
    // sums by band, combined in band order. Allocates nothing once `totals` has held a step.
    void step(double scale, const Eigen::Ref<const RowBlock>& Z, Eigen::Ref<RowBlock> Y, StepTotals& totals) const;
    std::size_t bands() const { return band_start_.size() - 1; }

private:
    using Position = SpMat::StorageIndex;

    template <int Width>
    void band(std::size_t b, double scale, const double* Z, double* Y, Eigen::Index g, double* sums) const;

    const ReductionSplit& split_;
    std::vector<Position> own_start_;
    std::vector<NodeIndex> own_column_;
    const Position* start_;  // where each row's entries begin, and the end
    const NodeIndex* column_;
    std::vector<double> value_;
    std::vector<NodeIndex> band_start_;  // each band's first row, and the end
};

// The entries of r and C of a product y taken into totals and cleared, r and C given by
// where their nodes sit in y, then its sum.
void settle(const std::vector<NodeIndex>& r, const std::vector<NodeIndex>& C, Eigen::VectorXd& y,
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

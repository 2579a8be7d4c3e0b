#pragma once

#include "common.hpp"
#include "components.hpp"
#include "halves.hpp"

#include <Eigen/Dense>

#include <memory>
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
    // Products with many links run in two halves (null: in one piece). By rows,
    // rows [0, middle_row) of T Z are half 0's, and row_middle[j] is where the rows
    // of half 1 start in column j of T; by columns, columns [0, middle_column) of T
    // are half 0's, for T Z and for T^T x alike. Each half holds about half the links.
    NodeIndex middle_row, middle_column;
    std::vector<SpMat::StorageIndex> row_middle;
    std::unique_ptr<Halves> halves;
    // Columns of fewer than 8 links on average (see VectorScratch).
    bool short_columns;

    double w(NodeIndex j, const std::vector<bool>& is_dangling) const {
        return is_dangling[static_cast<size_t>(j)] ? 1.0 : 1.0 - alpha;
    }
    bool has_C() const { return !closed.nodes.empty(); }
};

ReductionSplit split_for(const SpMat& T, double alpha, const std::vector<bool>& is_dangling,
                         const std::vector<NodeIndex>& r);

// n x g blocks stored by rows, so that the g entries of a node sit together.
using RowBlock = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

struct VectorScratch;

// What a series step hands back besides its product: the rows r, added into `absorbed`
// when given (one row per chosen node), the total of the entries of rows C, and the
// column sums of the product once those rows are cleared (compensated for one column).
class StepTotals {
public:
    StepTotals(Eigen::Index columns, RowBlock* absorbed = nullptr)
        : absorbed(absorbed), mass(columns), mass_of_half(columns, 2) {}
    RowBlock* absorbed;
    double into_C = 0.0;
    Eigen::RowVectorXd mass;

private:
    friend void series_step(const ReductionSplit&, double, const Eigen::Ref<const RowBlock>&, Eigen::Ref<RowBlock>,
                            StepTotals&, VectorScratch*);
    friend void settle(const ReductionSplit&, int, NodeIndex, NodeIndex, Eigen::Ref<RowBlock>, StepTotals&);
    Eigen::Matrix<double, Eigen::Dynamic, 2> mass_of_half;
    double into_C_of_half[2] = {0.0, 0.0};
};

// Where columns are short, the products of single vectors go in halves by columns of T,
// the second half into a spare vector that is then added, and each half runs through
// its links in one flat loop, with the column of every link at hand: a loop per column
// mispredicts its end on nearly every column. Empty elsewhere.
struct VectorScratch {
    RowBlock spare;
    std::vector<NodeIndex> column_of;
    bool empty() const { return column_of.empty(); }
};

VectorScratch vector_scratch(const ReductionSplit& split);

// Y = scale T Z, then the rows of r and C taken into totals and cleared. Halves go by
// rows of Y, each walking every column of T, or with a scratch that is not empty by
// columns of T. Allocates nothing.
void series_step(const ReductionSplit& split, double scale, const Eigen::Ref<const RowBlock>& Z,
                 Eigen::Ref<RowBlock> Y, StepTotals& totals, VectorScratch* scratch = nullptr);

// y = scale T^T x on X (zero elsewhere); x is zero outside X.
void transposed_step(const ReductionSplit& split, double scale, const Eigen::VectorXd& x, Eigen::VectorXd& y);

// Stop a series of non-negative terms: with q the decay of the last two term sizes,
// the tail from a term of size `last` on is about last / (1 - q).
struct SeriesStop {
    double tolerance;
    double previous = 0.0;
    bool done(double last);
};

// Series steps at most before a non-convergence warning.
constexpr int max_series_steps = 100000;

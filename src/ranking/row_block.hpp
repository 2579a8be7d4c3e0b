#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Rows [first, last) of a semi-stochastic matrix S, as one worker of a cluster holds them
// when the rows of S are cut into blocks at bounds (bounds[b] is block b's first row, the
// last entry N). The product reads x only at the columns the rows reference (needed, in
// increasing order), which it is handed as the parts of x held by their blocks; so each
// block keeps nothing of x but its own part, and the entries it needs of the others come
// to it, part by part.
//
// Entries are kept by row in increasing column order, their columns as places in needed:
// 4 bytes of column and 8 of value per entry, 8 bytes per row and per needed column.
class RowBlock {
public:
    struct Entries {
        std::vector<int64_t> row_start;  // last - first + 1 offsets into column and value
        std::vector<uint32_t> column;    // places in needed
        std::vector<double> value;
        std::vector<int64_t> needed;  // global column ids, increasing
    };

    // The links (rows[k], cols[k], weights[k]) of A whose rows lie in [first, last), and
    // totals[k] the total of column cols[k] of A: repeated links add up, in the order
    // given, and the sum is divided by the total; the columns whose total is 0.0 are those
    // of dangling nodes and are left out, as S leaves them out. Throws std::invalid_argument
    // for a row outside [first, last), a column outside [0, N) or bounds that are not
    // increasing from 0 with first and last among them.
    RowBlock(std::vector<int64_t> bounds, int64_t first, int64_t last, const int64_t* rows, const int64_t* cols,
             const double* weights, const double* totals, std::size_t count);
    // A block as entries() gave it, checked as far as the product relies on it.
    RowBlock(std::vector<int64_t> bounds, int64_t first, int64_t last, Entries entries);

    int64_t first() const { return first_; }
    int64_t last() const { return last_; }
    const std::vector<int64_t>& bounds() const { return bounds_; }
    const Entries& entries() const { return entries_; }
    // The blocks whose parts of x the product reads, in increasing order, and how many of
    // their entries it reads.
    const std::vector<std::size_t>& sources() const { return sources_; }
    std::vector<std::size_t> needed_from_sources() const;

    // y = S_rows x, y of last - first entries; parts[s] is the part of x of block
    // sources()[s] (its bounds' length), gathered the needed entries (needed().size()
    // doubles of scratch). Rows are added in column order, in tasks of rows fixed by the
    // entries, so that y is the same whatever the thread count. on_pool false runs the
    // tasks in order on the calling thread, which then calls nothing back (no interruption
    // checks): a caller may run it without the interpreter.
    void multiply(const std::vector<const double*>& parts, double* gathered, double* y, bool on_pool = true) const;

    // A power step's rest, after multiply: y <- (a y + beta v) + teleport d row by row, v[r]
    // and d[r] the row's teleport and dangling weights (the single value v_all, d_all where
    // the pointer is null). Returns the L1 distance of the new y to scale x, the sum of y and
    // its sum over the rows marked in dangling, each added in row order (compensated).
    struct StepTotals {
        double change, sum, dangling;
    };
    struct StepWeights {
        double a, beta, teleport, scale;
        const double* v;
        double v_all;
        const double* d;
        double d_all;
    };
    StepTotals finish_step(double* y, const double* x, const bool* dangling, const StepWeights& w) const;

private:
    void index_sources();
    void check() const;

    std::vector<int64_t> bounds_;
    int64_t first_, last_;
    Entries entries_;
    std::vector<std::size_t> sources_;
    std::vector<std::size_t> source_start_;  // into needed, per source and one past the last
    std::vector<int64_t> task_rows_;         // the first row of each task of the product, and last - first
};

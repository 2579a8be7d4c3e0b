#include "ranking/row_block.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/thread_pool.hpp"

namespace {

// About 0.1 ms of products: fewer entries are not worth waking a thread for.
constexpr int64_t task_entries = 1 << 15;

void require(bool ok, const std::string& what) {
    if (!ok) throw std::invalid_argument(what);
}

void check_bounds(const std::vector<int64_t>& bounds, int64_t first, int64_t last) {
    require(!bounds.empty() && bounds.front() == 0, "bounds must start at 0");
    require(std::is_sorted(bounds.begin(), bounds.end()), "bounds must not decrease");
    require(0 <= first && first <= last && last <= bounds.back(),
            "rows [" + std::to_string(first) + ", " + std::to_string(last) + ") are not within the bounds");
}

}  // namespace

RowBlock::RowBlock(std::vector<int64_t> bounds, int64_t first, int64_t last, const int64_t* rows, const int64_t* cols,
                   const double* weights, const double* totals, std::size_t count)
    : bounds_(std::move(bounds)), first_(first), last_(last) {
    check_bounds(bounds_, first, last);
    const int64_t n = bounds_.back();
    std::vector<std::size_t> kept;
    kept.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        require(rows[k] >= first && rows[k] < last,
                "link " + std::to_string(k) + " has row " + std::to_string(rows[k]) + " outside the block");
        require(cols[k] >= 0 && cols[k] < n,
                "link " + std::to_string(k) + " has column " + std::to_string(cols[k]) + " outside the graph");
        if (totals[k] != 0.0) kept.push_back(k);
    }
    // By row, then by column; repeated links stay in the order given, which is their sum's.
    std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
        return rows[a] != rows[b] ? rows[a] < rows[b] : cols[a] < cols[b];
    });
    Entries& e = entries_;
    for (std::size_t k : kept) e.needed.push_back(cols[k]);
    std::sort(e.needed.begin(), e.needed.end());
    e.needed.erase(std::unique(e.needed.begin(), e.needed.end()), e.needed.end());
    require(e.needed.size() <= std::numeric_limits<uint32_t>::max(), "a block reads at most 2^32 - 1 columns");
    e.row_start.assign(static_cast<std::size_t>(last - first) + 1, 0);
    std::size_t at = 0;
    while (at < kept.size()) {
        const std::size_t k = kept[at];
        double sum = 0.0;
        for (; at < kept.size() && rows[kept[at]] == rows[k] && cols[kept[at]] == cols[k]; ++at)
            sum += weights[kept[at]];
        const auto place = std::lower_bound(e.needed.begin(), e.needed.end(), cols[k]) - e.needed.begin();
        e.column.push_back(static_cast<uint32_t>(place));
        e.value.push_back(sum / totals[k]);
        ++e.row_start[static_cast<std::size_t>(rows[k] - first) + 1];
    }
    std::partial_sum(e.row_start.begin(), e.row_start.end(), e.row_start.begin());
    index_sources();
}

RowBlock::RowBlock(std::vector<int64_t> bounds, int64_t first, int64_t last, Entries entries)
    : bounds_(std::move(bounds)), first_(first), last_(last), entries_(std::move(entries)) {
    check_bounds(bounds_, first, last);
    check();
    index_sources();
}

void RowBlock::check() const {
    const Entries& e = entries_;
    require(e.row_start.size() == static_cast<std::size_t>(last_ - first_) + 1 && e.row_start.front() == 0 &&
                std::is_sorted(e.row_start.begin(), e.row_start.end()) &&
                e.row_start.back() == static_cast<int64_t>(e.column.size()) && e.column.size() == e.value.size(),
            "the rows do not match the entries");
    require(std::adjacent_find(e.needed.begin(), e.needed.end(), std::greater_equal<>()) == e.needed.end() &&
                (e.needed.empty() || (e.needed.front() >= 0 && e.needed.back() < bounds_.back())),
            "the needed columns are not increasing node numbers of the graph");
    require(std::all_of(e.column.begin(), e.column.end(), [&](uint32_t c) { return c < e.needed.size(); }),
            "an entry's column is not among the needed ones");
}

// Sources and their ranges in needed; and the product's tasks, cut after about
// task_entries entries.
void RowBlock::index_sources() {
    const std::vector<int64_t>& needed = entries_.needed;
    for (std::size_t k = 0; k < needed.size(); ++k) {
        const auto owner =
            static_cast<std::size_t>(std::upper_bound(bounds_.begin(), bounds_.end(), needed[k]) - bounds_.begin() - 1);
        if (sources_.empty() || sources_.back() != owner) {
            sources_.push_back(owner);
            source_start_.push_back(k);
        }
    }
    source_start_.push_back(needed.size());
    const std::vector<int64_t>& start = entries_.row_start;
    const int64_t rows = last_ - first_;
    task_rows_.assign(1, 0);
    for (int64_t r = 0; r < rows; ++r)
        if (start[static_cast<std::size_t>(r) + 1] - start[static_cast<std::size_t>(task_rows_.back())] >= task_entries)
            task_rows_.push_back(r + 1);
    if (task_rows_.back() != rows) task_rows_.push_back(rows);
}

std::vector<std::size_t> RowBlock::needed_from_sources() const {
    std::vector<std::size_t> counts(sources_.size());
    for (std::size_t s = 0; s < sources_.size(); ++s) counts[s] = source_start_[s + 1] - source_start_[s];
    return counts;
}

void RowBlock::multiply(const std::vector<const double*>& parts, double* gathered, double* y, bool on_pool) const {
    const std::vector<int64_t>& needed = entries_.needed;
    for (std::size_t s = 0; s < sources_.size(); ++s) {
        const double* part = parts[s];
        const int64_t base = bounds_[sources_[s]];
        for (std::size_t k = source_start_[s]; k < source_start_[s + 1]; ++k) gathered[k] = part[needed[k] - base];
    }
    const int64_t* start = entries_.row_start.data();
    const uint32_t* column = entries_.column.data();
    const double* value = entries_.value.data();
    const auto task = [&](std::size_t t) {
        for (int64_t r = task_rows_[t]; r < task_rows_[t + 1]; ++r) {
            double sum = 0.0;
            for (int64_t k = start[r]; k < start[r + 1]; ++k) sum += value[k] * gathered[column[k]];
            y[r] = sum;
        }
    };
    const std::size_t tasks = task_rows_.size() - 1;
    if (on_pool) {
        engine::parallel_for(tasks, task);
    } else {
        for (std::size_t t = 0; t < tasks; ++t) task(t);
    }
}

namespace {

// Neumaier's compensated sum: the sum of a part of x is the next step's divisor, and a plain
// sum of 10^5 entries would be off by about 1e-13 of it.
struct CompensatedSum {
    double sum = 0.0, compensation = 0.0;
    void add(double v) {
        const double t = sum + v;
        compensation += std::abs(sum) >= std::abs(v) ? (sum - t) + v : (v - t) + sum;
        sum = t;
    }
    double value() const { return sum + compensation; }
};

// Rows are added plainly in runs of this many, the runs' sums compensated.
constexpr int64_t run_rows = 256;

}  // namespace

RowBlock::StepTotals RowBlock::finish_step(double* y, const double* x, const bool* dangling,
                                           const StepWeights& w) const {
    CompensatedSum change, sum, on_dangling;
    const int64_t rows = last_ - first_;
    for (int64_t first = 0; first < rows; first += run_rows) {
        double c = 0.0, s = 0.0, d_sum = 0.0;
        for (int64_t r = first; r < std::min(rows, first + run_rows); ++r) {
            const double v = w.v ? w.v[r] : w.v_all;
            const double d = w.d ? w.d[r] : w.d_all;
            const double value = y[r] = (w.a * y[r] + w.beta * v) + w.teleport * d;
            c += std::abs(value - w.scale * x[r]);
            s += value;
            if (dangling[r]) d_sum += value;
        }
        change.add(c);
        sum.add(s);
        on_dangling.add(d_sum);
    }
    return {change.value(), sum.value(), on_dangling.value()};
}

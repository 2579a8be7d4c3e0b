#include "graph/normalisation.hpp"

#include "graph/column_tasks.hpp"
#include "graph/construction.hpp"
#include "runtime/callbacks.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

using Eigen::VectorXd;

namespace {

struct Total {
    double sum;
    double scale;
};

// The normaliser of v[0], ..., v[count - 1], added in that order.
Total total_of(const double* v, NodeIndex count) {
    double sum = 0.0;
    for (NodeIndex k = 0; k < count; ++k) sum += v[k];
    if (!std::isinf(sum)) return {sum, 1.0};
    double largest = 0.0;
    for (NodeIndex k = 0; k < count; ++k) largest = std::max(largest, std::abs(v[k]));
    if (!std::isfinite(largest)) return {sum, 1.0};
    double scaled = 0.0;
    for (NodeIndex k = 0; k < count; ++k) scaled += v[k] / largest;
    return {scaled, largest};
}

double normalised(double v, const Total& t) { return t.scale == 1.0 ? v / t.sum : v / t.scale / t.sum; }

// The transpose is built a band of 2^shift rows of M at a time (its columns): small, so
// that the scratch each thread sorts its band in stays near its cache and adds little to
// the peak; at most max_bands of them, so that each column task's counts per band stay
// few; and of band_entries entries at least, so that a small matrix stays one task.
constexpr int least_band_shift = 12;
constexpr long long max_bands = 2048;
constexpr long long band_entries = 1 << 15;

int band_shift(long long rows, long long nnz) {
    const auto bands = [rows](int shift) { return (rows + (1LL << shift) - 1) >> shift; };
    int shift = least_band_shift;
    while (bands(shift) > max_bands || (bands(shift) > 1 && nnz / bands(shift) < band_entries)) ++shift;
    return shift;
}

}  // namespace

VectorXd column_sums(const SpMat& M) {
    const NodeIndex* outer = M.outerIndexPtr();
    const double* values = M.valuePtr();
    VectorXd sums(M.cols());
    const std::vector<NodeIndex> bounds = column_tasks(outer, static_cast<NodeIndex>(M.cols()));
    for_column_tasks(bounds, [&](std::size_t, NodeIndex first, NodeIndex last) {
        for (NodeIndex j = first; j < last; ++j) {
            double sum = 0.0;
            for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) sum += values[k];
            sums[j] = sum;
        }
    });
    return sums;
}

VectorXd row_sums(const SpMat& M) {
    VectorXd sums = VectorXd::Zero(M.rows());
    InterruptPacer pacer;
    for (Eigen::Index j = 0; j < M.outerSize(); ++j) {
        for (SpMat::InnerIterator it(M, j); it; ++it) sums[it.row()] += it.value();
        pacer.tick(M.outerIndexPtr()[j + 1] - M.outerIndexPtr()[j] + 1);
    }
    return sums;
}

Normalisers column_normalisers(const SpMat& M) {
    const NodeIndex* outer = M.outerIndexPtr();
    Normalisers totals{VectorXd(M.cols()), VectorXd(M.cols())};
    const std::vector<NodeIndex> bounds = column_tasks(outer, static_cast<NodeIndex>(M.cols()));
    for_column_tasks(bounds, [&](std::size_t, NodeIndex first, NodeIndex last) {
        for (NodeIndex j = first; j < last; ++j) {
            const Total t = total_of(M.valuePtr() + outer[j], outer[j + 1] - outer[j]);
            totals.sum[j] = t.sum;
            totals.scale[j] = t.scale;
        }
    });
    return totals;
}

// Each column task first counts what it keeps, so that it knows where its columns start.
SpMat column_normalised(const SpMat& M, const Normalisers& totals) {
    const NodeIndex* outer = M.outerIndexPtr();
    const NodeIndex* inner = M.innerIndexPtr();
    const double* values = M.valuePtr();
    const auto n = static_cast<NodeIndex>(M.cols());
    const std::vector<NodeIndex> bounds = column_tasks(outer, n);
    std::vector<NodeIndex> start(bounds.size(), 0);
    for_column_tasks(bounds, [&](std::size_t t, NodeIndex first, NodeIndex last) {
        NodeIndex kept = 0;
        for (NodeIndex j = first; j < last; ++j)
            if (totals.sum[j] != 0.0) kept += outer[j + 1] - outer[j];
        start[t + 1] = kept;
    });
    for (std::size_t t = 1; t < start.size(); ++t) start[t] += start[t - 1];

    SpMat out(M.rows(), n);
    out.resizeNonZeros(start.back());
    NodeIndex* out_outer = out.outerIndexPtr();
    NodeIndex* out_inner = out.innerIndexPtr();
    double* out_values = out.valuePtr();
    for_column_tasks(bounds, [&](std::size_t t, NodeIndex first, NodeIndex last) {
        NodeIndex pos = start[t];
        for (NodeIndex j = first; j < last; ++j) {
            out_outer[j] = pos;
            if (totals.sum[j] == 0.0) continue;
            for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) {
                out_inner[pos] = inner[k];
                out_values[pos++] = totals(values[k], j);
            }
        }
    });
    out_outer[n] = start.back();
    return out;
}

// A counting sort in two levels, so that no task needs a count per row. Column tasks deal
// their entries out to the bands of rows, each band's part in column order, with their row
// kept aside; then each band is sorted by row in a scratch buffer of its own and written
// back, its rows normalised. Rows whose sum is 0.0 are squeezed out last, on the calling
// thread: they are rare.
SpMat normalised_transpose(const SpMat& M) {
    const NodeIndex* outer = M.outerIndexPtr();
    const NodeIndex* inner = M.innerIndexPtr();
    const double* values = M.valuePtr();
    const auto rows = static_cast<NodeIndex>(M.rows());
    const auto cols = static_cast<NodeIndex>(M.cols());
    const NodeIndex nnz = outer[cols];
    const int shift = band_shift(rows, nnz);
    const std::size_t bands = (static_cast<std::size_t>(rows) + (std::size_t{1} << shift) - 1) >> shift;
    const std::vector<NodeIndex> bounds =
        column_tasks(outer, cols, std::max<long long>(column_task_work, (static_cast<long long>(nnz) + cols) / 1024));
    const std::size_t tasks = bounds.size() - 1;

    // next[t * bands + b]: where task t deals its next entry of band b.
    std::vector<NodeIndex> next(tasks * bands, 0);
    for_column_tasks(bounds, [&](std::size_t t, NodeIndex first, NodeIndex last) {
        NodeIndex* count = next.data() + t * bands;
        for (NodeIndex k = outer[first]; k < outer[last]; ++k) ++count[inner[k] >> shift];
    });
    std::vector<NodeIndex> band_start(bands + 1, 0);
    NodeIndex dealt = 0;
    for (std::size_t b = 0; b < bands; ++b) {
        band_start[b] = dealt;
        for (std::size_t t = 0; t < tasks; ++t) dealt += std::exchange(next[t * bands + b], dealt);
    }
    band_start[bands] = dealt;

    SpMat out(cols, rows);
    out.resizeNonZeros(nnz);
    NodeIndex* out_inner = out.innerIndexPtr();
    double* out_values = out.valuePtr();
    const std::unique_ptr<NodeIndex[]> row_of(new NodeIndex[static_cast<std::size_t>(nnz)]);
    for_column_tasks(bounds, [&](std::size_t t, NodeIndex first, NodeIndex last) {
        NodeIndex* at = next.data() + t * bands;
        for (NodeIndex j = first; j < last; ++j)
            for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) {
                const NodeIndex pos = at[inner[k] >> shift]++;
                row_of[static_cast<std::size_t>(pos)] = inner[k];
                out_inner[pos] = j;
                out_values[pos] = values[k];
            }
    });
    next = {};

    NodeIndex* out_outer = out.outerIndexPtr();
    std::vector<char> dropped(static_cast<std::size_t>(rows), 0);
    std::vector<NodeIndex> dropped_entries(bands, 0);
    engine::parallel_for(bands, [&](std::size_t b) {
        const NodeIndex begin = band_start[b], end = band_start[b + 1];
        const NodeIndex first_row = static_cast<NodeIndex>(b << shift);
        const NodeIndex band_rows = std::min<NodeIndex>(rows - first_row, NodeIndex{1} << shift);
        std::vector<NodeIndex> row_next(static_cast<std::size_t>(band_rows) + 1, 0);
        const auto local_row = [&](NodeIndex p) {
            return static_cast<std::size_t>(row_of[static_cast<std::size_t>(p)] - first_row);
        };
        for (NodeIndex p = begin; p < end; ++p) ++row_next[local_row(p) + 1];
        row_next[0] = begin;
        for (NodeIndex i = 0; i < band_rows; ++i) {
            row_next[static_cast<std::size_t>(i) + 1] += row_next[static_cast<std::size_t>(i)];
            out_outer[first_row + i] = row_next[static_cast<std::size_t>(i)];
        }
        std::vector<ColumnEntry> scratch(static_cast<std::size_t>(end - begin));
        for (NodeIndex p = begin; p < end; ++p) {
            const NodeIndex at = row_next[local_row(p)]++;
            scratch[static_cast<std::size_t>(at - begin)] = {out_inner[p], out_values[p]};
        }
        for (NodeIndex p = begin; p < end; ++p) {
            out_inner[p] = scratch[static_cast<std::size_t>(p - begin)].first;
            out_values[p] = scratch[static_cast<std::size_t>(p - begin)].second;
        }
        for (NodeIndex i = first_row; i < first_row + band_rows; ++i) {
            const NodeIndex row_end = i + 1 < first_row + band_rows ? out_outer[i + 1] : end;
            const Total total = total_of(out_values + out_outer[i], row_end - out_outer[i]);
            if (total.sum == 0.0) {
                dropped[static_cast<std::size_t>(i)] = 1;
                dropped_entries[b] += row_end - out_outer[i];
                continue;
            }
            for (NodeIndex p = out_outer[i]; p < row_end; ++p) out_values[p] = normalised(out_values[p], total);
        }
    });
    out_outer[rows] = nnz;

    if (std::all_of(dropped_entries.begin(), dropped_entries.end(), [](NodeIndex d) { return d == 0; })) return out;
    NodeIndex written = 0;
    InterruptPacer pacer;
    for (NodeIndex i = 0; i < rows; ++i) {
        const NodeIndex begin = out_outer[i], end = out_outer[i + 1];
        pacer.tick(end - begin + 1);
        out_outer[i] = written;
        if (dropped[static_cast<std::size_t>(i)]) continue;
        std::memmove(out_inner + written, out_inner + begin, sizeof(NodeIndex) * static_cast<std::size_t>(end - begin));
        std::memmove(out_values + written, out_values + begin, sizeof(double) * static_cast<std::size_t>(end - begin));
        written += end - begin;
    }
    out_outer[rows] = written;
    out.resizeNonZeros(written);
    return out;
}

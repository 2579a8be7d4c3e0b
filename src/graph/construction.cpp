#include "graph/construction.hpp"

#include "runtime/callbacks.hpp"
#include "io/edgelist.hpp"
#include "graph/column_tasks.hpp"
#include "graph/graph.hpp"
#include "graph/normalisation.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

using Eigen::VectorXd;

namespace {

// Orders one column by row, keeping repeats in storage order; short columns, the
// usual case, by insertion.
void sort_column(ColumnEntry* first, ColumnEntry* last) {
    const auto by_row = [](const ColumnEntry& a, const ColumnEntry& b) { return a.first < b.first; };
    if (last - first > 32) {
        std::stable_sort(first, last, by_row);
        return;
    }
    for (ColumnEntry* k = first + 1; k < last; ++k)
        for (ColumnEntry* m = k; m > first && by_row(*m, *(m - 1)); --m) std::swap(*m, *(m - 1));
}

bool is_canonical(const SpMat& M) {
    const NodeIndex* outer = M.outerIndexPtr();
    const NodeIndex* inner = M.innerIndexPtr();
    const std::vector<NodeIndex> bounds = column_tasks(outer, static_cast<NodeIndex>(M.outerSize()));
    std::vector<char> sorted(bounds.size() - 1, 1);
    for_column_tasks(bounds, [&](std::size_t t, NodeIndex first, NodeIndex last) {
        for (NodeIndex j = first; j < last; ++j)
            for (NodeIndex k = outer[j] + 1; k < outer[j + 1]; ++k)
                if (inner[k - 1] >= inner[k]) {
                    sorted[t] = 0;
                    return;
                }
    });
    return std::all_of(sorted.begin(), sorted.end(), [](char s) { return s != 0; });
}

SpMat from_triplets(const std::vector<uint32_t>& row, const std::vector<uint32_t>& col,
                    const std::vector<double>& value, uint32_t n) {
    require_at_most_max("node count", n);
    if (row.size() < value.size() || col.size() < value.size())
        throw std::invalid_argument("row and col need at least as many entries as value");
    const NodeIndex size = static_cast<NodeIndex>(n);
    Eigen::VectorXi per_column = Eigen::VectorXi::Zero(size);
    InterruptPacer pacer;
    for (size_t k = 0; k < value.size(); ++k) {
        pacer.tick();
        if (row[k] >= n || col[k] >= n)
            throw std::invalid_argument("entry " + std::to_string(k) + " at (" + std::to_string(row[k]) + ", " +
                                        std::to_string(col[k]) + ") lies outside a graph with " +
                                        std::to_string(n) + " nodes");
        ++per_column[col[k]];
    }
    SpMat M(size, size);
    M.reserve(per_column);
    for (size_t k = 0; k < value.size(); ++k) {
        M.coeffRef(static_cast<NodeIndex>(row[k]), static_cast<NodeIndex>(col[k])) = value[k];
        pacer.tick();
    }
    return M;
}

}  // namespace

NodeIndex write_summed_column(ColumnEntry* first, ColumnEntry* last, NodeIndex* inner, double* values,
                              NodeIndex written) {
    sort_column(first, last);
    const NodeIndex start = written;
    for (const ColumnEntry* e = first; e < last; ++e) {
        if (written > start && inner[written - 1] == e->first) {
            values[written - 1] += e->second;
            continue;
        }
        inner[written] = e->first;
        values[written++] = e->second;
    }
    return written;
}

// Each column is summed in its own place first, on the pool; then the columns move down
// over the gaps the repeats left, in order.
void sum_repeated_positions(SpMat& M) {
    NodeIndex* outer = M.outerIndexPtr();
    NodeIndex* inner = M.innerIndexPtr();
    double* values = M.valuePtr();
    const auto n = static_cast<NodeIndex>(M.outerSize());
    std::vector<NodeIndex> summed_end(static_cast<size_t>(n));
    for_column_tasks(column_tasks(outer, n), [&](std::size_t, NodeIndex first, NodeIndex last) {
        std::vector<ColumnEntry> column;
        for (NodeIndex j = first; j < last; ++j) {
            column.clear();
            for (NodeIndex k = outer[j]; k < outer[j + 1]; ++k) column.emplace_back(inner[k], values[k]);
            summed_end[static_cast<size_t>(j)] =
                write_summed_column(column.data(), column.data() + column.size(), inner, values, outer[j]);
        }
    });
    NodeIndex written = 0;
    InterruptPacer pacer;
    for (NodeIndex j = 0; j < n; ++j) {
        const NodeIndex begin = outer[j], end = summed_end[static_cast<size_t>(j)];
        pacer.tick(end - begin + 1);
        outer[j] = written;
        if (written != begin) {
            std::memmove(inner + written, inner + begin, sizeof(NodeIndex) * static_cast<size_t>(end - begin));
            std::memmove(values + written, values + begin, sizeof(double) * static_cast<size_t>(end - begin));
        }
        written += end - begin;
    }
    outer[n] = written;
    M.resizeNonZeros(written);
}

void require_square(Eigen::Index rows, Eigen::Index cols) {
    if (rows != cols)
        throw std::invalid_argument("adjacency matrix must be square, got " + std::to_string(rows) + " x " +
                                    std::to_string(cols));
}

Graph::Graph(SpMat E) {
    require_square(E.rows(), E.cols());
    A.swap(E);
    A.makeCompressed();
    // SciPy lets a column list a row twice or out of order and means the sum; the
    // record keeps every column sorted with each position once, which the rest relies on.
    if (!is_canonical(A)) sum_repeated_positions(A);
    N = static_cast<NodeIndex>(A.rows());
    // semiS_T first: its build holds a row per link aside, which then shares the peak
    // with one normalised copy rather than two.
    build_semi_StochMatrix_T();
    build_semi_StochMatrix();
    const VectorXd sums = column_normalisers(A).sum;
    is_dangling.assign(static_cast<size_t>(N), false);
    for (NodeIndex j = 0; j < N; ++j) is_dangling[static_cast<size_t>(j)] = sums[j] == 0.0;
    V = VectorXd::Constant(N, 1.0 / N);
}

Graph::Graph(const std::string& filename) : Graph(read_sparse_matrix_from_file(filename)) {}

Graph::Graph(std::vector<uint32_t> row, std::vector<uint32_t> col, std::vector<double> value, uint32_t n)
    : Graph(from_triplets(row, col, value, n)) {}

Graph::Graph(Graph&& other) noexcept
    : N(other.N),
      alpha(other.alpha),
      is_dangling(std::move(other.is_dangling)),
      PageRank(std::move(other.PageRank)),
      CheiRank(std::move(other.CheiRank)),
      Balance(std::move(other.Balance)),
      V(std::move(other.V)),
      iterations(std::move(other.iterations)),
      rank_caches(std::move(other.rank_caches)) {
    A.swap(other.A);
    semiS.swap(other.semiS);
    semiS_T.swap(other.semiS_T);
}

Graph& Graph::operator=(Graph&& other) noexcept {
    N = other.N;
    A.swap(other.A);
    semiS.swap(other.semiS);
    semiS_T.swap(other.semiS_T);
    alpha = other.alpha;
    is_dangling = std::move(other.is_dangling);
    PageRank = std::move(other.PageRank);
    CheiRank = std::move(other.CheiRank);
    Balance = std::move(other.Balance);
    V = std::move(other.V);
    iterations = std::move(other.iterations);
    rank_caches = std::move(other.rank_caches);
    return *this;
}

void Graph::build_semi_StochMatrix() {
    if (semiS.rows() * semiS.cols() > 0) return;
    semiS.resize(N, N);
    if (A.rows() * A.cols() == 0) {
        report("StockMatrix Error : Empty Graph");
        return;
    }
    SpMat built = column_normalised(A, column_normalisers(A));
    semiS.swap(built);
}

void Graph::build_semi_StochMatrix_T() {
    if (semiS_T.rows() * semiS_T.cols() > 0) return;
    semiS_T.resize(N, N);
    if (A.rows() * A.cols() == 0) {
        report("StockMatrix Error : Empty Graph");
        return;
    }
    SpMat built = normalised_transpose(A);
    semiS_T.swap(built);
}

VectorXd Graph::in_degree() { return column_sums(A); }

VectorXd Graph::out_degree() { return row_sums(A); }

#include "../graph.hpp"
#include "bindings.hpp"

#include <pybind11/numpy.h>

#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

bool stored(double v) { return std::abs(v) > 1e-12; }  // false for NaN

// Builds the compressed columns directly: rows are visited in increasing order,
// so each column comes out sorted, as a fill from row-major triplets would give.
Eigen::SparseMatrix<double> numpy_to_sparse(py::array_t<double, py::array::forcecast> matrix) {
    if (matrix.ndim() != 2)
        throw std::invalid_argument("from_numpy expects a two-dimensional array, got " +
                                    std::to_string(matrix.ndim()) + " dimensions");
    const auto view = matrix.unchecked<2>();
    const py::ssize_t rows = view.shape(0);
    const py::ssize_t cols = view.shape(1);
    if (rows > INT_MAX || cols > INT_MAX)
        throw std::invalid_argument("from_numpy supports at most 2147483647 rows and columns, got " +
                                    std::to_string(rows) + " x " + std::to_string(cols));
    Eigen::SparseMatrix<double> result(static_cast<int>(rows), static_cast<int>(cols));
    int* outer = result.outerIndexPtr();
    for (py::ssize_t i = 0; i < rows; ++i)
        for (py::ssize_t j = 0; j < cols; ++j)
            if (stored(view(i, j))) ++outer[j + 1];
    long long total = 0;
    for (py::ssize_t j = 0; j <= cols; ++j) {
        total += outer[j];
        if (total > INT_MAX) throw std::length_error("from_numpy: more than 2147483647 stored entries");
        outer[j] = static_cast<int>(total);
    }
    result.resizeNonZeros(outer[cols]);
    std::vector<int> next(outer, outer + cols);
    int* inner = result.innerIndexPtr();
    double* values = result.valuePtr();
    for (py::ssize_t i = 0; i < rows; ++i)
        for (py::ssize_t j = 0; j < cols; ++j) {
            const double val = view(i, j);
            if (!stored(val)) continue;
            const int pos = next[static_cast<size_t>(j)]++;
            inner[pos] = static_cast<int>(i);
            values[pos] = val;
        }
    return result;
}

Graph from_numpy(py::array_t<double, py::array::forcecast> matrix) { return Graph(numpy_to_sparse(matrix)); }

Graph from_edgelist(const std::string& filename) { return Graph(filename); }

}  // namespace

void register_factories(py::module_& m) {
    m.def("from_numpy", &from_numpy, "Create Graph from numpy array");
    m.def("from_edgelist", &from_edgelist, "Create Graph from edgelist file");
}

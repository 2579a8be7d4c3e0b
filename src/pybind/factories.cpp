#include "../graph.hpp"
#include "../record.hpp"
#include "bindings.hpp"

#include <pybind11/numpy.h>

#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace {

SpMat numpy_to_sparse(py::array_t<double, py::array::forcecast> matrix) {
    if (matrix.ndim() != 2)
        throw std::invalid_argument("from_numpy expects a two-dimensional array, got " +
                                    std::to_string(matrix.ndim()) + " dimensions");
    const auto view = matrix.unchecked<2>();
    return sparse_from_dense(view.shape(0), view.shape(1),
                             [&view](Eigen::Index i, Eigen::Index j) { return view(i, j); });
}

Graph from_numpy(py::array_t<double, py::array::forcecast> matrix) { return Graph(numpy_to_sparse(matrix)); }

Graph from_edgelist(const std::string& filename) { return Graph(filename); }

}  // namespace

void register_factories(py::module_& m) {
    m.def("from_numpy", &from_numpy, "Create Graph from numpy array");
    m.def("from_edgelist", &from_edgelist, "Create Graph from edgelist file");
}

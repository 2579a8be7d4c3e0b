#include "io/dense_arrays.hpp"
#include "graph/graph.hpp"
#include "graph/construction.hpp"
#include "bindings.hpp"

#include <pybind11/numpy.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace py = pybind11;

using DenseArray = py::array_t<double, py::array::forcecast>;

// The argument of from_numpy: anything NumPy turns into a float64 array. One that it
// cannot turn into one does not match (TypeError); Ctrl-C or MemoryError during the
// conversion propagate as themselves.
struct DenseInput {
    DenseArray array;
};

namespace pybind11::detail {

template <>
struct type_caster<DenseInput> {
    PYBIND11_TYPE_CASTER(DenseInput, make_caster<DenseArray>::name);

    bool load(handle src, bool convert) {
        if (!src || (!convert && !DenseArray::check_(src))) return false;
        try {
            value.array = DenseArray(reinterpret_borrow<object>(src));
        } catch (const error_already_set& e) {
            if (quavel_detail::must_propagate(e)) throw;
            return false;
        }
        return true;
    }
};

}  // namespace pybind11::detail

namespace {

SpMat numpy_to_sparse(DenseInput input) {
    const DenseArray& matrix = input.array;
    if (matrix.ndim() != 2)
        throw std::invalid_argument("from_numpy expects a two-dimensional array, got " +
                                    std::to_string(matrix.ndim()) + " dimensions");
    require_square(matrix.shape(0), matrix.shape(1));  // before the passes over the entries
    const auto view = matrix.unchecked<2>();
    return sparse_from_dense(view.shape(0), view.shape(1),
                             [&view](Eigen::Index i, Eigen::Index j) { return view(i, j); });
}

Graph from_numpy(DenseInput matrix) { return Graph(numpy_to_sparse(std::move(matrix))); }

Graph from_edgelist(const std::string& filename) { return Graph(filename); }

}  // namespace

void register_factories(py::module_& m) {
    m.def("from_numpy", &from_numpy, "Create Graph from numpy array");
    m.def("from_edgelist", &from_edgelist, "Create Graph from edgelist file");
}

#include "io/edges.hpp"
#include "graph/graph.hpp"
#include "bindings.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace py = pybind11;

namespace {

const char* const from_edges_doc = R"(Build a Graph from parallel arrays of links.

Link k goes from node source[k] to node target[k] with weight weight[k] (1.0 for every
link when weight is None), so it becomes the entry A[target[k], source[k]] of the adjacency
matrix; repeated links add up. source and target are one-dimensional integer array-likes
of equal length (NumPy arrays of any integer type, pandas Series, lists; floating-point
values are accepted when they are whole numbers); weight is an array-like of real numbers,
stored as given (zeros, negative values, NaN and infinities included). num_nodes defaults
to the largest node number + 1. Raises ValueError naming the first bad entry: a negative or
fractional node number, one not below num_nodes, unequal lengths.)";

std::optional<NumberType> number_type(const py::dtype& dtype) {
    const char kind = dtype.kind();
    const py::ssize_t size = dtype.itemsize();
    if (kind == 'i') {
        if (size == 1) return NumberType::int8;
        if (size == 2) return NumberType::int16;
        if (size == 4) return NumberType::int32;
        if (size == 8) return NumberType::int64;
    }
    if (kind == 'u') {
        if (size == 1) return NumberType::uint8;
        if (size == 2) return NumberType::uint16;
        if (size == 4) return NumberType::uint32;
        if (size == 8) return NumberType::uint64;
    }
    if (kind == 'f' && size == 4) return NumberType::float32;
    if (kind == 'f' && size == 8) return NumberType::float64;
    return std::nullopt;
}

[[noreturn]] void not_an_integer(const char* name, size_t k, py::handle value) {
    throw py::value_error(std::string(name) + "[" + std::to_string(k) + "] = " + py::repr(value).cast<std::string>() +
                          " is not an integer");
}

// An object array (huge Python ints, mixed objects) read as float64: integers are exact up
// to far beyond the node limit, and non-numbers are named here.
py::array object_nodes(const py::array& objects, const char* name) {
    py::array_t<double> values(objects.size());
    double* out = values.mutable_data();
    const auto* items = static_cast<PyObject* const*>(objects.data());
    for (py::ssize_t k = 0; k < objects.size(); ++k) {
        py::handle item(items[k]);
        const PyNumberMethods* number = Py_TYPE(item.ptr())->tp_as_number;
        const bool real = PyIndex_Check(item.ptr()) || (number != nullptr && number->nb_float != nullptr);
        if (!real || PyBool_Check(item.ptr())) not_an_integer(name, static_cast<size_t>(k), item);
        if (PyIndex_Check(item.ptr())) {
            const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
            if (!index) throw py::error_already_set();
            out[k] = PyLong_AsDouble(index.ptr());
            if (out[k] == -1.0 && PyErr_Occurred()) {  // beyond any double: certainly beyond the node limit
                PyErr_Clear();
                out[k] = HUGE_VAL;
            }
        } else {
            out[k] = PyFloat_AsDouble(item.ptr());
            if (out[k] == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        }
    }
    return py::array(std::move(values));
}

// A one-dimensional, contiguous, native-order array of node numbers, kept alive while the
// core reads it.
struct NodeInput {
    py::array array;
    NodeArray view;
};

NodeInput node_input(const py::object& values, const char* name) {
    const py::module_ np = py::module_::import("numpy");
    py::array array = np.attr("asarray")(values);
    if (array.ndim() != 1)
        throw py::value_error(std::string(name) + " must be one-dimensional, got " + std::to_string(array.ndim()) +
                              " dimensions");
    if (array.dtype().kind() == 'O') array = object_nodes(np.attr("ascontiguousarray")(array), name);
    std::optional<NumberType> type = number_type(array.dtype());
    if (!type) {
        // Strings, booleans, complex numbers, dates: no entry of them is a node number.
        if (array.size() > 0) not_an_integer(name, 0, array.attr("__getitem__")(0).attr("item")());
        array = py::array_t<int32_t>(0);
        type = NumberType::int32;
    }
    array = np.attr("ascontiguousarray")(array, py::arg("dtype") = array.dtype().attr("newbyteorder")("="));
    return {array, NodeArray{array.data(), *type, static_cast<size_t>(array.size()), name}};
}

py::array_t<double> weight_input(const py::object& weight) {
    const py::module_ np = py::module_::import("numpy");
    const py::array array = np.attr("asarray")(weight);
    if (array.ndim() != 1)
        throw py::value_error("weight must be one-dimensional, got " + std::to_string(array.ndim()) + " dimensions");
    const char kind = array.dtype().kind();
    if (kind == 'c' || kind == 'U' || kind == 'S' || kind == 'M' || kind == 'm' || kind == 'V')
        throw py::type_error("weight must hold real numbers, got dtype " + py::str(array.dtype()).cast<std::string>());
    return np.attr("ascontiguousarray")(array, py::arg("dtype") = "float64");
}

Graph from_edges(const py::object& source, const py::object& target, const py::object& weight,
                 std::optional<long long> num_nodes) {
    const NodeInput s = node_input(source, "source");
    const NodeInput t = node_input(target, "target");
    if (weight.is_none()) return Graph(adjacency_from_edges(s.view, t.view, nullptr, 0, num_nodes));
    const py::array_t<double> w = weight_input(weight);
    return Graph(adjacency_from_edges(s.view, t.view, w.data(), static_cast<size_t>(w.size()), num_nodes));
}

}  // namespace

void register_from_edges(py::module_& m) {
    m.def("from_edges", &from_edges, py::arg("source"), py::arg("target"), py::arg("weight") = py::none(),
          py::kw_only(), py::arg("num_nodes") = py::none(), from_edges_doc);
}

#include "../edges.hpp"
#include "../graph.hpp"
#include "bindings.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

const char* const from_networkx_doc = R"(Build a Graph from a NetworkX graph.

Node i of the result is nodelist[i], or list(G)[i] when nodelist is None; edges that touch
a node outside nodelist are left out. An edge u -> v becomes the entry A[i(v), i(u)];
undirected edges give both directions (a self-loop once), and the edges of a multigraph
between the same nodes add up. Edge weights are read from the attribute named by weight,
1.0 when the attribute is absent or weight is None. NetworkX is needed only for this
function: ImportError when it is not installed, TypeError when G is not a NetworkX graph,
ValueError when nodelist repeats a node or names one that G does not have.)";

const char* const to_scipy_doc = R"(The adjacency matrix A as a new scipy.sparse.csc_matrix.

float64, N x N, in canonical form (rows sorted within each column, each position stored
once); A[i, j] is the weight of the link from node j to node i, so Graph(g.to_scipy())
rebuilds the same graph. NetworkX, igraph and SciPy's csgraph put a link's source in the row
instead: use g.to_scipy().T for them.)";

// ------------------------------------------------------------------ node arrays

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
    return std::move(values);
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

// ------------------------------------------------------------------ NetworkX

py::module_ import_networkx() {
    try {
        return py::module_::import("networkx");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        py::raise_from(e, PyExc_ImportError,
                       "from_networkx needs NetworkX, which is not installed: pip install networkx");
        throw py::error_already_set();
    }
}

// Node -> its number in the result, in the order of nodelist (or of G).
py::dict node_numbers(const py::object& G, const py::object& nodelist) {
    const py::list nodes = nodelist.is_none() ? py::list(G) : py::list(nodelist);
    require_at_most_max("number of nodes", static_cast<long long>(nodes.size()));
    py::dict numbers;
    for (size_t k = 0; k < nodes.size(); ++k) {
        const py::handle node = nodes[k];
        const std::string entry = "nodelist[" + std::to_string(k) + "] = " + py::repr(node).cast<std::string>();
        if (numbers.contains(node))
            throw py::value_error(entry + " repeats nodelist[" + py::str(numbers[node]).cast<std::string>() + "]");
        if (!nodelist.is_none() && !G.contains(node)) throw py::value_error(entry + " is not a node of G");
        numbers[node] = py::int_(k);
    }
    return numbers;
}

double edge_weight(const py::handle& value, const py::handle& u, const py::handle& v) {
    const double w = PyFloat_AsDouble(value.ptr());
    if (w == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        throw py::type_error("edge " + py::repr(py::make_tuple(u, v)).cast<std::string>() + " has weight " +
                             py::repr(value).cast<std::string>() + ", not a number");
    }
    return w;
}

Graph from_networkx(const py::object& G, const py::object& weight, const py::object& nodelist) {
    const py::module_ nx = import_networkx();
    if (!py::isinstance(G, nx.attr("Graph")))
        throw py::type_error("from_networkx expects a NetworkX graph, got " +
                             py::str(py::type::of(G).attr("__name__")).cast<std::string>());
    const py::dict numbers = node_numbers(G, nodelist);
    const bool directed = G.attr("is_directed")().cast<bool>();
    const py::object edges = weight.is_none() ? G.attr("edges")()
                                              : G.attr("edges")(py::arg("data") = weight, py::arg("default") = 1.0);
    std::vector<NodeIndex> source;
    std::vector<NodeIndex> target;
    std::vector<double> weights;
    auto add = [&](NodeIndex from, NodeIndex to, double w) {
        source.push_back(from);
        target.push_back(to);
        weights.push_back(w);
    };
    for (const py::handle edge : edges) {
        const py::tuple e = py::reinterpret_borrow<py::tuple>(edge);
        PyObject* u = PyDict_GetItemWithError(numbers.ptr(), e[0].ptr());
        if (u == nullptr && PyErr_Occurred()) throw py::error_already_set();
        PyObject* v = PyDict_GetItemWithError(numbers.ptr(), e[1].ptr());
        if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
        if (u == nullptr || v == nullptr) continue;  // an edge leaving nodelist
        const double w = weight.is_none() ? 1.0 : edge_weight(e[2], e[0], e[1]);
        const auto from = py::handle(u).cast<NodeIndex>();
        const auto to = py::handle(v).cast<NodeIndex>();
        add(from, to, w);
        if (!directed && from != to) add(to, from, w);
    }
    const NodeArray s{source.data(), NumberType::int32, source.size(), "source"};
    const NodeArray t{target.data(), NumberType::int32, target.size(), "target"};
    return Graph(adjacency_from_edges(s, t, weights.data(), weights.size(), static_cast<long long>(numbers.size())));
}

// ------------------------------------------------------------------ out

// A is compressed and canonical by construction, so its three arrays are a valid CSC
// matrix as they stand.
py::object to_scipy(const Graph& g) {
    const SpMat& A = g.A;
    const auto cols = static_cast<py::ssize_t>(A.cols());
    const auto nnz = static_cast<py::ssize_t>(A.nonZeros());
    py::array_t<double> data(nnz);
    py::array_t<int32_t> indices(nnz);
    py::array_t<int32_t> indptr(cols + 1);
    std::copy(A.valuePtr(), A.valuePtr() + nnz, data.mutable_data());
    std::copy(A.innerIndexPtr(), A.innerIndexPtr() + nnz, indices.mutable_data());
    if (cols == 0)
        indptr.mutable_data()[0] = 0;
    else
        std::copy(A.outerIndexPtr(), A.outerIndexPtr() + cols + 1, indptr.mutable_data());
    const py::object csc_matrix = py::module_::import("scipy.sparse").attr("csc_matrix");
    py::object matrix = csc_matrix(py::make_tuple(data, indices, indptr),
                                   py::arg("shape") = py::make_tuple(A.rows(), A.cols()));
    matrix.attr("has_canonical_format") = true;
    return matrix;
}

// ------------------------------------------------------------------ repr

std::string counted(long long count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

py::str graph_repr(const py::object& self) {
    const auto& g = self.cast<const Graph&>();
    const long long dangling = std::count(g.is_dangling.begin(), g.is_dangling.end(), true);
    const py::handle type = py::type::handle_of(self);
    return py::str("<{}.{}: {}, {}, {} dangling, alpha={}>")
        .format(type.attr("__module__"), type.attr("__qualname__"), counted(g.N, "node"),
                counted(g.A.nonZeros(), "link"), dangling, py::repr(py::float_(g.alpha)));
}

std::string reduced_repr(const ReducedGoogleMatrix& r) {
    return "<quavel.ReducedGoogleMatrix: " + std::to_string(r.G_R.rows()) + " x " + std::to_string(r.G_R.cols()) +
           ">";
}

}  // namespace

void register_interop(py::module_& m, GraphClass& graph_class) {
    // File names: any os.PathLike, besides the str, bytes and bytearray taken above.
    graph_class.def(py::init([](const std::filesystem::path& path) { return new Graph(path.string()); }));
    m.def("from_edgelist", [](const std::filesystem::path& path) { return Graph(path.string()); },
          "Create Graph from edgelist file");

    graph_class.def("to_scipy", &to_scipy, to_scipy_doc);
    graph_class.def("__repr__", &graph_repr);
    const py::object reduced = m.attr("ReducedGoogleMatrix");
    reduced.attr("__repr__") = py::cpp_function(&reduced_repr, py::name("__repr__"), py::is_method(reduced));

    m.def("from_edges", &from_edges, py::arg("source"), py::arg("target"), py::arg("weight") = py::none(),
          py::kw_only(), py::arg("num_nodes") = py::none(), from_edges_doc);
    m.def("from_networkx", &from_networkx, py::arg("G"), py::arg("weight") = "weight",
          py::arg("nodelist") = py::none(), from_networkx_doc);
}

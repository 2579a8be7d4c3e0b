#include "io/dense_arrays.hpp"
#include "io/edges.hpp"
#include "runtime/callbacks.hpp"
#include "graph/graph.hpp"
#include "graph/construction.hpp"
#include "bindings.hpp"
#include "docstrings.hpp"  // generated from quavel.pyi
#include "casters/dense_input.hpp"
#include "labels.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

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

// from_edges: links as parallel arrays of node numbers.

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
    if (kind == 'f' && dtype.equal(py::dtype::of<long double>())) return NumberType::long_double;
    return std::nullopt;
}

[[noreturn]] void not_an_integer(const char* name, size_t k, py::handle value) {
    throw py::value_error(std::string(name) + "[" + std::to_string(k) + "] = " + py::repr(value).cast<std::string>() +
                          " is not an integer");
}

// Python's bool, NumPy's bool scalar or a 0-d boolean array, which the number protocols
// would take as 0 and 1.
bool is_boolean(py::handle item, py::handle numpy_bool) {
    if (PyBool_Check(item.ptr()) || PyObject_TypeCheck(item.ptr(), reinterpret_cast<PyTypeObject*>(numpy_bool.ptr())))
        return true;
    if (!py::isinstance<py::array>(item)) return false;
    const auto array = py::reinterpret_borrow<py::array>(item);
    return array.ndim() == 0 && array.dtype().kind() == 'b';
}

// An object array (huge Python ints, mixed objects) read as float64: integers are exact up
// to far beyond the node limit, and non-numbers are named here.
py::array object_nodes(const py::array& objects, const char* name, const py::module_& np) {
    const py::object numpy_bool = np.attr("bool_");
    py::array_t<double> values(objects.size());
    double* out = values.mutable_data();
    const auto* items = static_cast<PyObject* const*>(objects.data());
    InterruptPacer pacer(1 << 16);  // entry by entry through Python: about a millisecond a tick
    for (py::ssize_t k = 0; k < objects.size(); ++k) {
        pacer.tick();
        // Held, since an entry's own __index__ or __float__ may replace it in the array.
        const auto item = py::reinterpret_borrow<py::object>(items[k]);
        if (!quavel_labels::is_number(item)) not_an_integer(name, static_cast<size_t>(k), item);
        if (is_boolean(item, numpy_bool))
            not_an_integer(name, static_cast<size_t>(k), py::bool_(PyObject_IsTrue(item.ptr()) == 1));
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
    // NumPy reads [True, 2] as the integers 1 and 2: a list or tuple is taken entry by entry,
    // as objects, so that its booleans are refused as an array of booleans is.
    const bool sequence = PyList_Check(values.ptr()) || PyTuple_Check(values.ptr());
    py::array array = sequence ? np.attr("array")(values, py::arg("dtype") = "object") : np.attr("asarray")(values);
    if (array.ndim() != 1)
        throw py::value_error(std::string(name) + " must be one-dimensional, got " + std::to_string(array.ndim()) +
                              " dimensions");
    if (array.dtype().kind() == 'O') array = object_nodes(np.attr("ascontiguousarray")(array), name, np);
    if (array.dtype().kind() == 'f' && array.dtype().itemsize() == 2) array = array.attr("astype")("float32");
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

// An object array of weights read entry by entry: NumPy's own conversion would store None as
// NaN and parse strings.
py::array_t<double> object_weights(const py::array& objects) {
    py::array_t<double> values(objects.size());
    double* out = values.mutable_data();
    const auto* items = static_cast<PyObject* const*>(objects.data());
    InterruptPacer pacer(1 << 16);
    for (py::ssize_t k = 0; k < objects.size(); ++k) {
        pacer.tick();
        const auto item = py::reinterpret_borrow<py::object>(items[k]);
        if (!quavel_labels::is_number(item))
            throw py::type_error("weight[" + std::to_string(k) + "] = " + py::repr(item).cast<std::string>() +
                                 " is not a number");
        out[k] = PyFloat_AsDouble(item.ptr());
        if (out[k] == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    }
    return values;
}

py::array_t<double> weight_input(const py::object& weight) {
    const py::module_ np = py::module_::import("numpy");
    const py::array array = np.attr("asarray")(weight);
    if (array.ndim() != 1)
        throw py::value_error("weight must be one-dimensional, got " + std::to_string(array.ndim()) + " dimensions");
    const char kind = array.dtype().kind();
    if (kind == 'c' || kind == 'U' || kind == 'S' || kind == 'M' || kind == 'm' || kind == 'V')
        throw py::type_error("weight must hold real numbers, got dtype " + py::str(array.dtype()).cast<std::string>());
    if (kind == 'O') return object_weights(np.attr("ascontiguousarray")(array));
    return np.attr("ascontiguousarray")(array, py::arg("dtype") = "float64");
}

// Labelled links: node k of the result is labels[k].

// Entries that name nodes by label: some entry is no number, and each is hashable and not
// None (which the numbers' errors keep naming).
bool holds_labels(const py::array& objects) {
    bool labels = false;
    const auto* items = static_cast<PyObject* const*>(objects.data());
    InterruptPacer pacer(1 << 16);
    for (py::ssize_t k = 0; k < objects.size(); ++k) {
        pacer.tick();
        const py::handle item(items[k]);
        if (item.is_none() || PyComplex_Check(item.ptr())) return false;
        if (quavel_labels::is_number(item)) continue;
        if (PyObject_Hash(item.ptr()) == -1) return quavel_detail::no_match_unless_fatal();
        labels = true;
    }
    return labels;
}

// The entries as a one-dimensional object array, where they may be labels: a list, a tuple,
// or an array of objects or strings; nothing for numeric arrays and other shapes.
std::optional<py::array> object_entries(const py::object& values, const py::module_& np) {
    const bool sequence = PyList_Check(values.ptr()) || PyTuple_Check(values.ptr());
    // fromiter keeps a tuple as one entry, where np.array would unpack it.
    const py::array array = sequence ? np.attr("fromiter")(values, py::arg("dtype") = "object",
                                                           py::arg("count") = py::len(values))
                                     : np.attr("asarray")(values);
    const char kind = array.dtype().kind();
    if (array.ndim() != 1 || (kind != 'O' && kind != 'U' && kind != 'S')) return std::nullopt;
    return np.attr("ascontiguousarray")(array, py::arg("dtype") = "object");
}

struct NodeCodes {
    py::array_t<int32_t> source;
    py::array_t<int32_t> target;
    py::object labels;
};

// The distinct labels in sorted order where they sort (strings, numbers, tuples of them),
// else in order of first appearance, link by link, source before target.
NodeCodes factorized(const py::array& source, const py::array& target) {
    const auto m = static_cast<size_t>(source.size());
    NodeCodes codes{py::array_t<int32_t>(source.size()), py::array_t<int32_t>(target.size()), py::none()};
    const auto* s = static_cast<PyObject* const*>(source.data());
    const auto* t = static_cast<PyObject* const*>(target.data());
    int32_t* cs = codes.source.mutable_data();
    int32_t* ct = codes.target.mutable_data();
    py::dict index;
    py::list labels;
    const auto code_of = [&](PyObject* label, const char* name, size_t k) {
        const auto refuse = [&] {
            throw py::value_error(std::string(name) + "[" + std::to_string(k) + "] = " +
                                  py::repr(label).cast<std::string>() + " is not a node label");
        };
        if (label == Py_None) refuse();
        PyObject* found = PyDict_GetItemWithError(index.ptr(), label);
        if (found != nullptr) return py::handle(found).cast<int32_t>();
        if (PyErr_Occurred()) {
            py::error_already_set e;
            if (!e.matches(PyExc_TypeError)) throw;  // unhashable is no label; Ctrl-C stays itself
            refuse();
        }
        require_at_most_max("number of nodes", static_cast<long long>(labels.size()) + 1);
        const auto code = static_cast<int32_t>(labels.size());
        index[py::handle(label)] = py::int_(code);
        labels.append(py::handle(label));
        return code;
    };
    InterruptPacer pacer(1 << 15);
    for (size_t k = 0; k < m; ++k) {
        pacer.tick();
        cs[k] = code_of(s[k], "source", k);
        ct[k] = code_of(t[k], "target", k);
    }
    std::vector<int32_t> place(labels.size());
    try {
        const py::list order = py::module_::import("builtins")
                                   .attr("sorted")(py::module_::import("builtins").attr("range")(labels.size()),
                                                   py::arg("key") = labels.attr("__getitem__"));
        py::list sorted_labels;
        for (size_t i = 0; i < order.size(); ++i) {
            const auto old = order[i].cast<size_t>();
            place[old] = static_cast<int32_t>(i);
            sorted_labels.append(labels[old]);
        }
        for (size_t k = 0; k < m; ++k) {
            cs[k] = place[static_cast<size_t>(cs[k])];
            ct[k] = place[static_cast<size_t>(ct[k])];
        }
        labels = sorted_labels;
    } catch (py::error_already_set& e) {
        // Labels that do not sort (a TypeError, or an OverflowError where NumPy and Python integers
        // meet) keep their first order.
        if (quavel_detail::must_propagate(e)) throw;
    }
    codes.labels = quavel_labels::label_array(labels);
    return codes;
}

// Integer node numbers with gaps, numbered in increasing order.
NodeCodes compacted(const NodeInput& s, const NodeInput& t, const py::module_& np) {
    const py::tuple unique = np.attr("unique")(np.attr("concatenate")(py::make_tuple(s.array, t.array)),
                                               py::arg("return_inverse") = true);
    py::array uniques = unique[0];
    if (uniques.dtype().kind() == 'f') {
        const py::object whole = np.attr("isfinite")(uniques) & np.attr("equal")(uniques, np.attr("trunc")(uniques));
        if (!np.attr("all")(whole).cast<bool>()) return {};  // fractional: the numbers' own check names the entry
        uniques = uniques.attr("astype")("int64");
    }
    const py::array inverse = np.attr("asarray")(unique[1], py::arg("dtype") = "int32");
    const py::ssize_t m = s.array.size();
    const py::ssize_t n = inverse.size();
    // The ids as they are, int64 unless some exceeds it (uint64 ids past 2^63 stay Python ints).
    const bool beyond_int64 =
        uniques.dtype().kind() == 'u' && uniques.size() > 0 &&
        uniques.attr("__getitem__")(-1).cast<unsigned long long>() > static_cast<unsigned long long>(INT64_MAX);
    py::array labels = beyond_int64 ? quavel_labels::label_array(uniques.attr("tolist")())
                                    : py::array(uniques.attr("astype")("int64"));
    labels.attr("setflags")(py::arg("write") = false);
    return {inverse.attr("__getitem__")(py::slice(0, m, 1)), inverse.attr("__getitem__")(py::slice(m, n, 1)), labels};
}

// The graph of the links s -> t, weighted as from_edges takes weight, carrying labels.
quavel_labels::LabelledGraph linked(const NodeArray& s, const NodeArray& t, const py::object& weight,
                                    std::optional<long long> num_nodes, py::object labels) {
    if (weight.is_none()) return {Graph(adjacency_from_edges(s, t, nullptr, 0, num_nodes)), std::move(labels)};
    const py::array_t<double> w = weight_input(weight);
    return {Graph(adjacency_from_edges(s, t, w.data(), static_cast<size_t>(w.size()), num_nodes)), std::move(labels)};
}

quavel_labels::LabelledGraph from_codes(const NodeCodes& codes, const py::object& weight) {
    const NodeArray s{codes.source.data(), NumberType::int32, static_cast<size_t>(codes.source.size()), "source"};
    const NodeArray t{codes.target.data(), NumberType::int32, static_cast<size_t>(codes.target.size()), "target"};
    return linked(s, t, weight, static_cast<long long>(py::len(codes.labels)), codes.labels);
}

quavel_labels::LabelledGraph from_edges(const py::object& source, const py::object& target, const py::object& weight,
                                        std::optional<long long> num_nodes, bool relabel) {
    const py::module_ np = py::module_::import("numpy");
    std::optional<py::array> s_objects = object_entries(source, np);
    std::optional<py::array> t_objects = object_entries(target, np);
    if ((s_objects && holds_labels(*s_objects)) || (t_objects && holds_labels(*t_objects))) {
        if (num_nodes) throw py::value_error("num_nodes cannot be given for links between labels");
        // Numbers beside labels are labels too.
        if (!s_objects) s_objects = object_entries(np.attr("asarray")(source).attr("astype")("object"), np);
        if (!t_objects) t_objects = object_entries(np.attr("asarray")(target).attr("astype")("object"), np);
        if (s_objects && t_objects) {
            if (s_objects->size() != t_objects->size())
                throw py::value_error("source and target must have the same length, got " +
                                      std::to_string(s_objects->size()) + " and " +
                                      std::to_string(t_objects->size()));
            return from_codes(factorized(*s_objects, *t_objects), weight);
        }
    }
    const NodeInput s = node_input(source, "source");
    const NodeInput t = node_input(target, "target");
    if (relabel) {
        if (num_nodes) throw py::value_error("num_nodes cannot be given with relabel=True");
        if (s.array.size() == t.array.size()) {
            NodeCodes codes = compacted(s, t, np);
            if (codes.labels) return from_codes(codes, weight);
        }
    }
    return linked(s.view, t.view, weight, num_nodes, py::none());
}

// from_networkx: the edges of a NetworkX graph, built as from_edges builds its links.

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
        // Ctrl-C or exhausted memory inside a weight's __float__ stays what it is.
        py::error_already_set e;
        if (quavel_detail::must_propagate(e)) throw std::move(e);
        throw py::type_error("edge " + py::repr(py::make_tuple(u, v)).cast<std::string>() + " has weight " +
                             py::repr(value).cast<std::string>() + ", not a number");
    }
    return w;
}

quavel_labels::LabelledGraph from_networkx(const py::object& G, const py::object& weight,
                                           const py::object& nodelist) {
    const py::module_ nx =
        import_optional("networkx", "from_networkx needs NetworkX, which is not installed: pip install networkx");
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
    return {Graph(adjacency_from_edges(s, t, weights.data(), weights.size(), static_cast<long long>(numbers.size()))),
            quavel_labels::label_array(numbers)};
}

}  // namespace

void register_from_numpy_and_edgelist(py::module_& m) {
    m.def("from_numpy", &from_numpy, doc::from_numpy);
    m.def("from_edgelist", &from_edgelist, doc::from_edgelist);
    // File names: any os.PathLike, besides the str, bytes and bytearray taken above.
    m.def("from_edgelist", [](const FileName& file) { return from_edgelist(file.bytes); }, doc::from_edgelist);
}

void register_from_edges_and_networkx(py::module_& m) {
    m.def("from_edges", &from_edges, py::arg("source"), py::arg("target"), py::arg("weight") = py::none(),
          py::kw_only(), py::arg("num_nodes") = py::none(), py::arg("relabel") = false, doc::from_edges);
    m.def("from_networkx", &from_networkx, py::arg("G"), py::arg("weight") = "weight",
          py::arg("nodelist") = py::none(), doc::from_networkx);
}

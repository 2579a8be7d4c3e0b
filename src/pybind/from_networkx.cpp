#include "io/edges.hpp"
#include "graph/graph.hpp"
#include "bindings.hpp"

#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace py = pybind11;

namespace {

const char* const from_networkx_doc = R"(Build a Graph from a NetworkX graph.

Node i of the result is nodelist[i], or list(G)[i] when nodelist is None; edges that touch
a node outside nodelist are left out. An edge u -> v becomes the entry A[i(v), i(u)];
undirected edges give both directions (a self-loop once), and the edges of a multigraph
between the same nodes add up. Edge weights are read from the attribute named by weight,
1.0 when the attribute is absent or weight is None. NetworkX is needed only for this
function: ImportError when it is not installed, TypeError when G is not a NetworkX graph,
ValueError when nodelist repeats a node or names one that G does not have.)";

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

}  // namespace

void register_from_networkx(py::module_& m) {
    m.def("from_networkx", &from_networkx, py::arg("G"), py::arg("weight") = "weight",
          py::arg("nodelist") = py::none(), from_networkx_doc);
}

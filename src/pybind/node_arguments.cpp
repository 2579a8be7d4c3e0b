#include "node_arguments.hpp"

#include <pybind11/eigen.h>

#include <string>
#include <utility>

#include "labels.hpp"

namespace py = pybind11;

namespace quavel_nodes {

namespace {

// What no overload takes: pybind11 reports the arguments incompatible.
[[noreturn]] void incompatible() { throw py::reference_cast_error(); }

int required(std::optional<int> node) {
    if (!node) incompatible();
    return *node;
}

bool is_text(py::handle value) { return PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()); }

double weight_of(py::handle value, const std::string& what) {
    const double w = PyFloat_AsDouble(value.ptr());
    if (w == -1.0 && PyErr_Occurred()) {
        py::error_already_set e;
        if (quavel_detail::must_propagate(e)) throw std::move(e);
        throw py::type_error(what + " = " + py::repr(value).cast<std::string>() + " is not a number");
    }
    return w;
}

// Every node is read before any is checked against N: an object that names no node at all
// (a string on a graph without labels) makes the arguments incompatible, wherever it stands.
std::vector<int> places(py::handle graph, int N, const py::list& nodes, const std::vector<std::string>& what) {
    std::vector<int> numbers;
    for (size_t i = 0; i < nodes.size(); ++i)
        numbers.push_back(required(quavel_labels::node_of(graph, nodes[i], what[i])));
    for (size_t i = 0; i < numbers.size(); ++i)
        if (numbers[i] < 0 || numbers[i] >= N)
            throw py::value_error(what[i] + " = " + py::repr(nodes[i]).cast<std::string>() +
                                  " is not a node of a graph with " + std::to_string(N) + " nodes");
    return numbers;
}

}  // namespace

std::vector<int> nodes_of(py::handle graph, const Nodes& nodes) {
    if (is_text(nodes.value) || !py::isinstance<py::iterable>(nodes.value)) incompatible();
    std::vector<int> numbers;
    for (const py::handle node : nodes.value)
        numbers.push_back(
            required(quavel_labels::node_of(graph, node, "indices[" + std::to_string(numbers.size()) + "]")));
    return numbers;
}

int node_of(py::handle graph, const Node& node, const char* name) {
    return required(quavel_labels::node_of(graph, node.value, name));
}

std::optional<Eigen::VectorXd> weights_of(py::handle graph, int N, const Weights& weights, const char* name) {
    const py::object& value = weights.value;
    if (PyDict_Check(value.ptr())) {
        const auto weights_by_node = py::reinterpret_borrow<py::dict>(value);
        py::list nodes;
        for (const auto item : weights_by_node) nodes.append(item.first);
        const std::vector<int> numbers =
            places(graph, N, nodes, std::vector<std::string>(nodes.size(), std::string(name) + " key"));
        Eigen::VectorXd vector = Eigen::VectorXd::Zero(N);
        for (size_t i = 0; i < numbers.size(); ++i) {
            const std::string what = std::string(name) + "[" + py::repr(nodes[i]).cast<std::string>() + "]";
            vector[numbers[i]] += weight_of(weights_by_node[nodes[i]], what);
        }
        return vector;
    }
    py::detail::make_caster<std::optional<Eigen::VectorXd>> vector;
    if (vector.load(value, true)) return py::detail::cast_op<std::optional<Eigen::VectorXd>>(std::move(vector));
    // An array of another shape is no list of nodes, whatever its rows are.
    const bool flat = !py::hasattr(value, "ndim") || py::int_(value.attr("ndim")).cast<long>() == 1;
    if (is_text(value) || !flat || !py::isinstance<py::iterable>(value)) incompatible();
    const py::list nodes(value);
    // A sequence of numbers is a vector, which the first overload has refused.
    bool labels = PyAnySet_Check(value.ptr());
    for (const py::handle node : nodes) {
        // Neither None nor a complex number is a label: such a sequence is no vector either.
        if (node.is_none() || PyComplex_Check(node.ptr())) incompatible();
        labels = labels || !quavel_labels::is_number(node);
    }
    if (!labels) incompatible();
    Eigen::VectorXd seeds = Eigen::VectorXd::Zero(N);
    for (const int k : places(graph, N, nodes, std::vector<std::string>(nodes.size(), std::string(name) + " seed")))
        seeds[k] = 1.0;
    return seeds;
}

std::pair<std::vector<int>, std::vector<int>> links_of(py::handle graph, const py::object& links) {
    std::pair<std::vector<int>, std::vector<int>> ends;
    size_t k = 0;
    for (const py::handle link : links) {
        const std::string what = "links[" + std::to_string(k++) + "]";
        const bool pair = !is_text(link) && py::isinstance<py::sequence>(link) && py::len(link) == 2;
        if (!pair)
            throw py::value_error(what + " = " + py::repr(link).cast<std::string>() + " is not a (row, col) pair");
        const py::sequence ends_of_link = py::reinterpret_borrow<py::sequence>(link);
        for (const auto& [end, numbers] : {std::pair{0, &ends.first}, std::pair{1, &ends.second}}) {
            const py::object node = ends_of_link[static_cast<size_t>(end)];
            const std::string name = what + (end == 0 ? ".row" : ".col");
            const std::optional<int> number = quavel_labels::node_of(graph, node, name);
            if (!number) throw py::value_error(name + " = " + py::repr(node).cast<std::string>() + " is not a node");
            numbers->push_back(*number);
        }
    }
    return ends;
}

}  // namespace quavel_nodes

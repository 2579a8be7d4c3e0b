#pragma once

// Node labels. The core numbers nodes 0 .. N-1 and knows no labels; a Graph built from
// labelled links (or a ReducedGoogleMatrix of such a graph) carries them here, beside its
// native object, for as long as its Python object lives.

#include "bindings.hpp"

#include <pybind11/numpy.h>

#include <optional>
#include <string>
#include <vector>

namespace quavel_labels {

// The labels of a Graph or ReducedGoogleMatrix object: None, or a read-only 1-D array with
// one entry per node (int64 when every label is an integer, object otherwise).
pybind11::object get(pybind11::handle owner);
// Stores labels (a 1-D array as get() gives it, or None to drop them) on owner.
void set(pybind11::handle owner, pybind11::object labels);

// labels as get() gives them: int64 when every entry is an integer, object otherwise
// (a tuple stays one entry); read-only.
pybind11::array label_array(const pybind11::handle& labels);

// The node that `node` names on graph: an integer is a node number (any graph, as every
// method has taken them); any other object is a label of a labelled graph. `what` names the
// argument in the message of a ValueError when it is neither; nothing when graph has no
// labels and node is not an integer.
std::optional<int> node_of(pybind11::handle graph, int N, pybind11::handle node, const std::string& what);

// A native Graph and the labels its Python object is to carry (None: none).
struct LabelledGraph {
    Graph graph;
    pybind11::object labels;
};

}  // namespace quavel_labels

namespace pybind11::detail {

// Returned as a Graph, and shown as one in signatures.
template <>
struct type_caster<quavel_labels::LabelledGraph> {
    static constexpr auto name = make_caster<Graph>::name;
    static handle cast(quavel_labels::LabelledGraph&& src, return_value_policy, handle parent) {
        object graph = reinterpret_steal<object>(
            make_caster<Graph>::cast(std::move(src.graph), return_value_policy::move, parent));
        if (graph && !src.labels.is_none()) quavel_labels::set(graph, std::move(src.labels));
        return graph.release();
    }
};

}  // namespace pybind11::detail

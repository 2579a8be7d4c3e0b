#pragma once

// Node labels. The core numbers nodes 0 .. N-1 and knows no labels; a Graph built from
// labelled links (or a ReducedGoogleMatrix of such a graph) carries them here, beside its
// native object, for as long as its Python object lives.

#include <pybind11/numpy.h>

#include <optional>
#include <string>
#include <vector>

#include "bindings.hpp"

namespace quavel_labels {

// The labels of a Graph or ReducedGoogleMatrix object: None, or a read-only 1-D array with
// one entry per node (int64 when every label is an integer, object otherwise).
pybind11::object get(pybind11::handle owner);
// Stores labels (a 1-D array as get() gives it, or None to drop them) on owner.
void set(pybind11::handle owner, pybind11::object labels);

// labels as get() gives them: int64 when every entry is an integer, object otherwise
// (a tuple stays one entry); read-only.
pybind11::array label_array(const pybind11::handle& labels);

// An integer or anything with __float__: what is read as a number, never as a label.
bool is_number(pybind11::handle value);

// The labels of the given nodes of graph; None where graph has none.
pybind11::object labels_of(pybind11::handle graph, const std::vector<int>& nodes);

// A pickled state's labels for n nodes: None, or what label_array makes of them; nothing
// for anything else.
std::optional<pybind11::object> restored_labels(pybind11::handle field, size_t n);

// The node that `node` names on graph: an integer is a node number (any graph, as every
// method has taken them; not checked against N), any other object a label of a labelled
// graph. ValueError, naming `what`, for an object that is no label there; nothing for one
// beyond int, unhashable, or not an integer on a graph without labels.
std::optional<int> node_of(pybind11::handle graph, pybind11::handle node, const std::string& what);

// A native Graph or ReducedGoogleMatrix and the labels its Python object is to carry (None:
// none).
template <class Native>
struct Labelled {
    Native value;
    pybind11::object labels;
};
using LabelledGraph = Labelled<Graph>;

}  // namespace quavel_labels

namespace pybind11::detail {

// Returned as the native type, and shown as it in signatures.
template <class Native>
struct type_caster<quavel_labels::Labelled<Native>> {
    static constexpr auto name = make_caster<Native>::name;
    static handle cast(quavel_labels::Labelled<Native>&& src, return_value_policy, handle parent) {
        object owner = reinterpret_steal<object>(
            make_caster<Native>::cast(std::move(src.value), return_value_policy::move, parent));
        if (owner && !src.labels.is_none()) quavel_labels::set(owner, std::move(src.labels));
        return owner.release();
    }
};

}  // namespace pybind11::detail

#pragma once

// Nodes named by label, and weights given per node, where a method has taken node numbers
// and length-N vectors. Bound as a second overload of each such method: it is tried only
// after the first, which takes numbers and vectors as before, has refused the arguments, and
// it gives them up in turn (the usual TypeError) where they name no node.

#include <pybind11/pybind11.h>

#include <Eigen/Dense>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"

namespace quavel_nodes {

// An argument the second overload converts itself, and only in pybind11's converting pass.
template <int Kind>
struct Late {
    pybind11::object value;
};
using Node = Late<0>;
using Nodes = Late<1>;
using Weights = Late<2>;

// Node numbers of a graph's nodes, each an integer (a node number) or a label.
std::vector<int> nodes_of(pybind11::handle graph, const Nodes& nodes);
int node_of(pybind11::handle graph, const Node& node, const char* name);
// A length-N vector: as the first overload takes one; a dict {node: weight}; a set, or a
// sequence of labels, of seed nodes, each of weight 1. Nothing for None.
std::optional<Eigen::VectorXd> weights_of(pybind11::handle graph, int N, const Weights& weights, const char* name);

// The (row, col) pairs of links, each node a node number or a label; ValueError naming the
// first that is neither, or that is no pair.
std::pair<std::vector<int>, std::vector<int>> links_of(pybind11::handle graph, const pybind11::object& links);

}  // namespace quavel_nodes

namespace pybind11::detail {

template <int Kind>
struct late_names;
template <>
struct late_names<0> {
    static constexpr auto name = const_name("collections.abc.Hashable");
};
template <>
struct late_names<1> {
    static constexpr auto name = const_name("collections.abc.Iterable[collections.abc.Hashable]");
};
template <>
struct late_names<2> {
    static constexpr auto name = const_name(
        "collections.abc.Mapping[collections.abc.Hashable, float] | "
        "collections.abc.Iterable[collections.abc.Hashable] | numpy.typing.ArrayLike | None");
};

template <int Kind>
struct type_caster<quavel_nodes::Late<Kind>> {
    bool load(handle src, bool convert) {
        if (!src || !convert) return false;
        value.value = reinterpret_borrow<object>(src);
        return true;
    }
    PYBIND11_TYPE_CASTER(quavel_nodes::Late<Kind>, late_names<Kind>::name);
};

}  // namespace pybind11::detail

#pragma once

#include "graph/graph.hpp"

#include <pybind11/pybind11.h>

// Caster specialisations every binding file must see before it binds anything.
#include "argument_casters.hpp"
#include "instance_guard.hpp"

using GraphClass = pybind11::class_<Graph>;

void register_reduced_google_matrix(pybind11::module_& m);
GraphClass register_graph(pybind11::module_& m);
void register_factories(pybind11::module_& m);

// Additions, registered after everything above.
void register_callbacks(pybind11::module_& m);
void register_ranking(GraphClass& graph);
void register_lapack(pybind11::module_& m);
void register_interop(pybind11::module_& m, GraphClass& graph_class);  // and the two below
void register_from_edges(pybind11::module_& m);
void register_from_networkx(pybind11::module_& m);
void register_errors(pybind11::module_& m);
void register_pickling(pybind11::module_& m);
// Last: wraps the constructors defined above so that a built object refuses a second one.
void register_instance_guards(pybind11::module_& m);

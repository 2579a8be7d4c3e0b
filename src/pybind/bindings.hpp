#pragma once

#include "../graph.hpp"

#include <pybind11/pybind11.h>

using GraphClass = pybind11::class_<Graph>;

void register_reduced_google_matrix(pybind11::module_& m);
GraphClass register_graph(pybind11::module_& m);
void register_factories(pybind11::module_& m);

// Additions, registered after everything above.
void register_callbacks(pybind11::module_& m);
void register_ranking(GraphClass& graph);
void register_lapack(pybind11::module_& m);
void register_interop(pybind11::module_& m, GraphClass& graph_class);

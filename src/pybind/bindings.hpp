#pragma once

#include <pybind11/pybind11.h>

void register_reduced_google_matrix(pybind11::module_& m);
void register_graph(pybind11::module_& m);
void register_factories(pybind11::module_& m);

#pragma once

#include "graph/graph.hpp"

#include <pybind11/pybind11.h>

// Caster specialisations every binding file must see before it binds anything.
#include "casters/argument_casters.hpp"
#include "casters/instance_guard.hpp"

#include <string>

// A module the call needs but the package does not: ImportError with message, chained to the
// interpreter's own, where it is not installed.
inline pybind11::module_ import_optional(const char* name, const std::string& message) {
    try {
        return pybind11::module_::import(name);
    } catch (pybind11::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        pybind11::raise_from(e, PyExc_ImportError, message.c_str());
        throw pybind11::error_already_set();
    }
}

// One per Python object, called by module.cpp in the order the module lists them.
void register_reduced_google_matrix(pybind11::module_& m);
void register_graph(pybind11::module_& m);
void register_from_numpy_and_edgelist(pybind11::module_& m);
void register_exceptions(pybind11::module_& m);
void register_from_edges_and_networkx(pybind11::module_& m);
// Not bindings: how the core checks for Ctrl-C and reaches SciPy's LAPACK.
void install_runtime_hooks();
// Last: wraps the constructors bound above so that a built object refuses a second one.
void register_instance_guards(pybind11::module_& m);
// After the guards: read_edges builds its graphs as from_edges does, and wraps no constructor.
void register_read_edges(pybind11::module_& m);
void register_threads(pybind11::module_& m);
// After the others: the record of Graph.eigs, and that method.
void register_eigen_result(pybind11::module_& m);
// The private block of rows that quavel_dask's workers multiply.
void register_row_block(pybind11::module_& m);

#include "bindings.hpp"

PYBIND11_MODULE(quavel, m) {
    m.doc() = "PageRank calculation using C++ sparse matrix implementation";
    register_reduced_google_matrix(m);
    register_graph(m);
    register_factories(m);
    register_callbacks(m);
    register_errors(m);
    register_pickling(m);
    register_instance_guards(m);
}

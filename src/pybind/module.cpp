#include "bindings.hpp"

PYBIND11_MODULE(quavel, m) {
    m.doc() = "PageRank calculation using C++ sparse matrix implementation";
    register_reduced_google_matrix(m);
    GraphClass graph = register_graph(m);
    register_factories(m);
    register_callbacks(m);
    register_ranking(graph);
    register_lapack(m);
    register_interop(m, graph);
}

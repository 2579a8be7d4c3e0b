#include "bindings.hpp"
#include "docstrings.hpp"  // generated from quavel.pyi

PYBIND11_MODULE(quavel, m) {
    m.doc() = doc::module_;
    register_reduced_google_matrix(m);
    register_graph(m);
    register_from_numpy_and_edgelist(m);
    register_exceptions(m);
    // Apart from from_numpy and from_edgelist: the module has always listed these two
    // after ConvergenceWarning, and its order stays.
    register_from_edges_and_networkx(m);
    install_runtime_hooks();
    register_instance_guards(m);
    register_read_edges(m);
    register_threads(m);
    register_eigen_result(m);
    register_row_block(m);
    // Last, so that the names registered before keep their order.
    m.attr("__version__") = QUAVEL_VERSION;
}

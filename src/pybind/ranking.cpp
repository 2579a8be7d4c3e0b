#include "graph/graph.hpp"
#include "bindings.hpp"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace {

// A new dict at each access, PageRank's count first.
py::dict iterations_of(const Graph& g) {
    py::dict counts;
    for (const char* key : {"Page", "Chei"}) {
        const auto found = g.iterations.find(key);
        if (found != g.iterations.end()) counts[key] = found->second;
    }
    return counts;
}

}  // namespace

void register_ranking(GraphClass& graph) {
    graph.def_property_readonly("iterations", &iterations_of).def("K2", &Graph::K2);
}

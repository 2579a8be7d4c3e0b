#include "io/dense_arrays.hpp"
#include "graph/graph.hpp"
#include "bindings.hpp"
#include "csc_matrix.hpp"

#include <pybind11/eigen.h>
#include <pybind11/stl.h>

namespace py = pybind11;

namespace {

// Hands the loaded matrix over without copying its entries.
Eigen::SparseMatrix<double> taken(CscMatrix& input) {
    Eigen::SparseMatrix<double> out;
    out.swap(input.matrix);
    return out;
}

// Read-only views of the result members; the returned array keeps the Graph alive.
const Eigen::VectorXd& page_rank(const Graph& g) { return g.PageRank; }
const Eigen::VectorXd& chei_rank(const Graph& g) { return g.CheiRank; }
const Eigen::VectorXd& balance_of(const Graph& g) { return g.Balance; }

// A damping factor; the message shows the value as Python writes it.
void set_alpha(Graph& g, double alpha) {
    if (!(alpha >= 0.0 && alpha <= 1.0))
        throw py::value_error("alpha must lie in [0, 1], got " + py::repr(py::float_(alpha)).cast<std::string>());
    g.alpha = alpha;
}

}  // namespace

GraphClass register_graph(py::module_& m) {
    GraphClass graph(m, "Graph");
    graph
        .def(py::init<>())
        .def(py::init<const std::string&>())
        .def(py::init([](CscMatrix& input) { return new Graph(taken(input)); }))
        .def_property_readonly("N", [](const Graph& g) { return g.N; })
        .def_property("alpha", [](const Graph& g) { return g.alpha; }, &set_alpha)
        .def_property_readonly("A", [](const Graph& g) { return dense_copy(g.A, "A"); })
        .def_property_readonly("semiS", [](const Graph& g) { return dense_copy(g.semiS, "semiS"); })
        .def_property_readonly("semiS_T", [](const Graph& g) { return dense_copy(g.semiS_T, "semiS_T"); })
        .def_property_readonly("PageRank", &page_rank, py::return_value_policy::reference_internal)
        .def_property_readonly("CheiRank", &chei_rank, py::return_value_policy::reference_internal)
        .def_property_readonly("Balance", &balance_of, py::return_value_policy::reference_internal)
        .def_property_readonly("is_dangling", [](const Graph& g) { return g.is_dangling; })
        .def("K", &Graph::K)
        .def("Ks", &Graph::Ks)
        .def("Kb", &Graph::Kb)
        .def("stoch_eigenvalues", py::overload_cast<std::optional<int>>(&Graph::stoch_eigenvalues), py::kw_only(),
             py::arg("k") = py::none())
        .def("google_eigenvalues", py::overload_cast<std::optional<int>>(&Graph::google_eigenvalues), py::kw_only(),
             py::arg("k") = py::none())
        .def("stoch_eigenvectors", py::overload_cast<std::optional<int>>(&Graph::stoch_eigenvectors), py::kw_only(),
             py::arg("k") = py::none())
        .def("google_eigenvectors", py::overload_cast<std::optional<int>>(&Graph::google_eigenvectors), py::kw_only(),
             py::arg("k") = py::none())
        .def("stoch_matrix", &Graph::StochMatrix)
        .def("google_matrix", &Graph::GoogleMatrix)
        .def("balance", &Graph::balance)
        .def("compute_PCB", &Graph::compute_PCB, py::arg("tolerance") = 1e-10, py::arg("max_iter") = 1000,
             py::kw_only(), py::arg("personalization") = py::none())
        .def("rank", &Graph::rank, py::arg("rank_type") = "Page", py::arg("tolerance") = 1e-10,
             py::arg("max_iter") = 1000, py::kw_only(), py::arg("personalization") = py::none(),
             py::arg("start") = py::none())
        .def("linear_perturbation", &Graph::linear_perturbation, py::arg("rank_type"), py::arg("row"),
             py::arg("col"), py::arg("tolerance") = 1e-10, py::arg("max_iter") = 1000, py::kw_only(),
             py::arg("personalization") = py::none())
        .def("reduced_google_matrix",
             py::overload_cast<std::vector<int>, const std::string&>(&Graph::reduced_google_matrix),
             py::arg("indices"), py::kw_only(), py::arg("method") = "auto")
        .def("in_degree", &Graph::in_degree)
        .def("out_degree", &Graph::out_degree)
        .def("all_K", &Graph::all_K);
    return graph;
}

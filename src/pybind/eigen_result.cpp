#include "graph/graph.hpp"
#include "bindings.hpp"
#include "docstrings.hpp"  // generated from quavel.pyi
#include "progress.hpp"
#include "spectra/eigenpairs.hpp"

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <optional>
#include <string>

namespace py = pybind11;

namespace {

const char* matrix_name(const Eigenpairs& r) { return r.google ? "G" : "S"; }

py::str result_repr(const Eigenpairs& r) {
    const long long converged = std::count(r.converged.begin(), r.converged.end(), true);
    return py::str("<quavel.EigenResult: {} eigenvalues of {}, {} converged>")
        .format(r.values.size(), matrix_name(r), converged);
}

// Read-only views of the record's arrays; each keeps the record alive.
const Eigen::VectorXcd& values_of(const Eigenpairs& r) { return r.values; }
const Eigen::VectorXd& residuals_of(const Eigenpairs& r) { return r.residuals; }
const Eigen::VectorXd& condition_of(const Eigenpairs& r) { return r.condition; }

py::object matrix_or_none(const py::object& self, const Eigen::MatrixXcd& m) {
    if (m.size() == 0) return py::none();
    return py::cast(m, py::return_value_policy::reference_internal, self);
}

py::array_t<bool> flags(const Eigenpairs& r) {
    py::array_t<bool> out(static_cast<py::ssize_t>(r.converged.size()));
    std::copy(r.converged.begin(), r.converged.end(), out.mutable_data());
    return out;
}

Eigenpairs eigs(Graph& g, long long k, const std::string& matrix, std::optional<long long> ncv, double tolerance,
                long long max_restarts, bool vectors, bool left, const ProgressArgument& progress) {
    if (matrix != "S" && matrix != "G") throw py::value_error("matrix must be 'S' or 'G', got '" + matrix + "'");
    const ProgressScope scope(progress);
    return eigenpairs(g, "eigs", {k, matrix == "G", ncv, tolerance, max_restarts, vectors, left});
}

}  // namespace

void register_eigen_result(py::module_& m) {
    const auto reference = py::return_value_policy::reference_internal;
    py::class_<Eigenpairs>(m, "EigenResult", doc::EigenResult::class_)
        .def_property_readonly("values", &values_of, reference, doc::EigenResult::values)
        .def_property_readonly(
            "vectors",
            [](const py::object& self) { return matrix_or_none(self, self.cast<const Eigenpairs&>().vectors); },
            doc::EigenResult::vectors)
        .def_property_readonly(
            "left_vectors",
            [](const py::object& self) { return matrix_or_none(self, self.cast<const Eigenpairs&>().left_vectors); },
            doc::EigenResult::left_vectors)
        .def_property_readonly("residuals", &residuals_of, reference, doc::EigenResult::residuals)
        .def_property_readonly(
            "left_residuals",
            [](const py::object& self) -> py::object {
                const auto& r = self.cast<const Eigenpairs&>();
                if (r.left_residuals.size() == 0) return py::none();
                return py::cast(r.left_residuals, py::return_value_policy::reference_internal, self);
            },
            doc::EigenResult::left_residuals)
        .def_property_readonly("converged", &flags, doc::EigenResult::converged)
        .def_property_readonly("condition", &condition_of, reference, doc::EigenResult::condition)
        .def_property_readonly(
            "matrix", [](const Eigenpairs& r) { return matrix_name(r); }, doc::EigenResult::matrix)
        .def_property_readonly(
            "restarts", [](const Eigenpairs& r) { return r.restarts; }, doc::EigenResult::restarts)
        .def_property_readonly(
            "products", [](const Eigenpairs& r) { return r.products; }, doc::EigenResult::products)
        .def("__repr__", &result_repr);
    // Bound here rather than with the other methods of Graph, so that its signature names the
    // record class registered just above.
    py::class_<Graph> graph = py::reinterpret_borrow<py::class_<Graph>>(m.attr("Graph"));
    graph.def("eigs", &eigs, py::arg("k"), py::kw_only(), py::arg("matrix") = "S", py::arg("ncv") = py::none(),
              py::arg("tolerance") = 1e-10, py::arg("max_restarts") = 500, py::arg("vectors") = true,
              py::arg("left") = false, py::arg("progress") = py::none(), doc::Graph::eigs);
}

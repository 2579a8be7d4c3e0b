#include "graph/graph.hpp"
#include "bindings.hpp"

#include <pybind11/eigen.h>

namespace py = pybind11;

void register_reduced_google_matrix(py::module_& m) {
    // Each access returns a fresh copy, so writing into it leaves the record alone.
    py::class_<ReducedGoogleMatrix>(m, "ReducedGoogleMatrix")
        .def_property_readonly("G_R", [](const ReducedGoogleMatrix& r) { return Eigen::MatrixXd(r.G_R); })
        .def_property_readonly("G_rr", [](const ReducedGoogleMatrix& r) { return Eigen::MatrixXd(r.G_rr); })
        .def_property_readonly("G_pr", [](const ReducedGoogleMatrix& r) { return Eigen::MatrixXd(r.G_pr); })
        .def_property_readonly("G_qr", [](const ReducedGoogleMatrix& r) { return Eigen::MatrixXd(r.G_qr); });
}

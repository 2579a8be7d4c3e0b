#include "graph/graph.hpp"
#include "bindings.hpp"
#include "docstrings.hpp"  // generated from quavel.pyi
#include "pickling.hpp"

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>

#include <string>

namespace py = pybind11;
using quavel_pickling::require_state;

namespace {

std::string reduced_repr(const ReducedGoogleMatrix& r) {
    return "<quavel.ReducedGoogleMatrix: " + std::to_string(r.G_R.rows()) + " x " + std::to_string(r.G_R.cols()) +
           ">";
}

py::tuple reduced_state(const ReducedGoogleMatrix& r) {
    return py::make_tuple(Eigen::MatrixXd(r.G_R), Eigen::MatrixXd(r.G_rr), Eigen::MatrixXd(r.G_pr),
                          Eigen::MatrixXd(r.G_qr));
}

Eigen::MatrixXd matrix(py::handle m) {
    using Values = py::array_t<double, py::array::f_style | py::array::forcecast>;
    const auto values = quavel_pickling::numeric_array<Values>(m, "a ReducedGoogleMatrix holds matrices of numbers");
    require_state(values.ndim() == 2, "a ReducedGoogleMatrix holds two-dimensional matrices");
    return Eigen::Map<const Eigen::MatrixXd>(values.data(), values.shape(0), values.shape(1));
}

ReducedGoogleMatrix reduced_from_state(const py::tuple& state) {
    require_state(state.size() == 4, "a ReducedGoogleMatrix needs 4 matrices");
    ReducedGoogleMatrix r{matrix(state[0]), matrix(state[1]), matrix(state[2]), matrix(state[3])};
    const Eigen::Index n = r.G_R.rows();
    for (const Eigen::MatrixXd* block : {&r.G_R, &r.G_rr, &r.G_pr, &r.G_qr})
        require_state(block->rows() == n && block->cols() == n, "the four matrices must be n x n for one n");
    return r;
}

}  // namespace

void register_reduced_google_matrix(py::module_& m) {
    using Reduced = ReducedGoogleMatrix;
    py::class_<Reduced> reduced(m, "ReducedGoogleMatrix", doc::ReducedGoogleMatrix::class_);
    // Each access returns a fresh copy, so writing into it leaves the record alone.
    reduced
        .def_property_readonly(
            "G_R", [](const Reduced& r) { return Eigen::MatrixXd(r.G_R); }, doc::ReducedGoogleMatrix::G_R)
        .def_property_readonly(
            "G_rr", [](const Reduced& r) { return Eigen::MatrixXd(r.G_rr); }, doc::ReducedGoogleMatrix::G_rr)
        .def_property_readonly(
            "G_pr", [](const Reduced& r) { return Eigen::MatrixXd(r.G_pr); }, doc::ReducedGoogleMatrix::G_pr)
        .def_property_readonly(
            "G_qr", [](const Reduced& r) { return Eigen::MatrixXd(r.G_qr); }, doc::ReducedGoogleMatrix::G_qr);
    reduced.attr("__repr__") = py::cpp_function(&reduced_repr, py::name("__repr__"), py::is_method(reduced));
    quavel_pickling::def_pickle(reduced, &reduced_state, &reduced_from_state, doc::ReducedGoogleMatrix::getstate,
                                doc::ReducedGoogleMatrix::setstate);
    reduced.def("__reduce__", &quavel_pickling::reduce, doc::ReducedGoogleMatrix::reduce);
}

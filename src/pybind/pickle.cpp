#include "graph/graph.hpp"
#include "bindings.hpp"
#include "csc_matrix.hpp"

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace py = pybind11;

namespace {

// A copy of the stored values, never a view: the state outlives the object.
template <class Vector>
py::array_t<typename Vector::Scalar> copied(const Vector& v) {
    return py::array_t<typename Vector::Scalar>(static_cast<py::ssize_t>(v.size()), v.data());
}

// Python subclasses may carry attributes of their own.
py::dict attributes_of(py::handle self) {
    if (py::hasattr(self, "__dict__")) return py::dict(self.attr("__dict__"));
    return {};
}

// Every protocol, 0 and 1 included, rebuilds through cls.__new__ and __setstate__:
// the default reduction of protocols 0 and 1 would instantiate pybind11's base class.
py::tuple reduce(py::handle self) {
    return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"), py::make_tuple(py::type::of(self)),
                          self.attr("__getstate__")());
}

void require_state(bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(std::string("cannot restore pickled state: ") + what);
}

Eigen::VectorXd ranking(py::handle v, int N) {
    auto values = py::array_t<double, py::array::c_style | py::array::forcecast>(py::reinterpret_borrow<py::object>(v));
    require_state(values.ndim() == 1 && (values.size() == 0 || values.size() == N),
                  "a ranking needs no entry or one per node");
    return Eigen::Map<const Eigen::VectorXd>(values.data(), values.size());
}

// (N, indptr, indices, data of A, alpha, PageRank, CheiRank, Balance, attributes)
py::tuple graph_state(py::handle self) {
    const Graph& g = self.cast<const Graph&>();
    const SpMat& A = g.A;
    const auto stored = static_cast<py::ssize_t>(A.nonZeros());
    return py::make_tuple(g.N, py::array_t<int>(A.outerSize() + 1, A.outerIndexPtr()),
                          py::array_t<int>(stored, A.innerIndexPtr()), py::array_t<double>(stored, A.valuePtr()),
                          g.alpha, copied(g.PageRank), copied(g.CheiRank), copied(g.Balance), attributes_of(self));
}

std::pair<Graph, py::dict> graph_from_state(const py::tuple& state) {
    require_state(state.size() == 9, "a Graph needs 9 fields");
    const auto N = state[0].cast<int>();
    require_state(N >= 0, "negative node count");
    Graph g;
    // The empty graph is the default one, without the builders' empty-graph lines.
    if (N > 0) g = Graph(csc_from_arrays(N, N, py::len(state[2]), state[1], state[2], state[3]));
    g.alpha = state[4].cast<double>();
    require_state(g.alpha >= 0.0 && g.alpha <= 1.0, "alpha must lie in [0, 1]");
    g.PageRank = ranking(state[5], N);
    g.CheiRank = ranking(state[6], N);
    g.Balance = ranking(state[7], N);
    return {std::move(g), state[8].cast<py::dict>()};
}

py::tuple reduced_state(const ReducedGoogleMatrix& r) {
    return py::make_tuple(Eigen::MatrixXd(r.G_R), Eigen::MatrixXd(r.G_rr), Eigen::MatrixXd(r.G_pr),
                          Eigen::MatrixXd(r.G_qr));
}

Eigen::MatrixXd matrix(py::handle m) {
    auto values = py::array_t<double, py::array::f_style | py::array::forcecast>(py::reinterpret_borrow<py::object>(m));
    require_state(values.ndim() == 2, "a ReducedGoogleMatrix holds two-dimensional matrices");
    return Eigen::Map<const Eigen::MatrixXd>(values.data(), values.shape(0), values.shape(1));
}

ReducedGoogleMatrix reduced_from_state(const py::tuple& state) {
    require_state(state.size() == 4, "a ReducedGoogleMatrix needs 4 matrices");
    return {matrix(state[0]), matrix(state[1]), matrix(state[2]), matrix(state[3])};
}

}  // namespace

void register_pickling(py::module_& m) {
    auto graph = py::reinterpret_borrow<GraphClass>(m.attr("Graph"));
    graph.def(py::pickle(&graph_state, &graph_from_state)).def("__reduce__", &reduce);
    auto reduced = py::reinterpret_borrow<py::class_<ReducedGoogleMatrix>>(m.attr("ReducedGoogleMatrix"));
    reduced.def(py::pickle(&reduced_state, &reduced_from_state)).def("__reduce__", &reduce);
}

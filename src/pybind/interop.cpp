#include "graph/graph.hpp"
#include "bindings.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

namespace py = pybind11;

namespace {

const char* const to_scipy_doc = R"(The adjacency matrix A as a new scipy.sparse.csc_matrix.

float64, N x N, in canonical form (rows sorted within each column, each position stored
once); A[i, j] is the weight of the link from node j to node i, so Graph(g.to_scipy())
rebuilds the same graph. NetworkX, igraph and SciPy's csgraph put a link's source in the row
instead: use g.to_scipy().T for them.)";

// A is compressed and canonical by construction, so its three arrays are a valid CSC
// matrix as they stand.
py::object to_scipy(const Graph& g) {
    const SpMat& A = g.A;
    const auto cols = static_cast<py::ssize_t>(A.cols());
    const auto nnz = static_cast<py::ssize_t>(A.nonZeros());
    py::array_t<double> data(nnz);
    py::array_t<int32_t> indices(nnz);
    py::array_t<int32_t> indptr(cols + 1);
    std::copy(A.valuePtr(), A.valuePtr() + nnz, data.mutable_data());
    std::copy(A.innerIndexPtr(), A.innerIndexPtr() + nnz, indices.mutable_data());
    if (cols == 0)
        indptr.mutable_data()[0] = 0;
    else
        std::copy(A.outerIndexPtr(), A.outerIndexPtr() + cols + 1, indptr.mutable_data());
    const py::object csc_matrix = py::module_::import("scipy.sparse").attr("csc_matrix");
    py::object matrix = csc_matrix(py::make_tuple(data, indices, indptr),
                                   py::arg("shape") = py::make_tuple(A.rows(), A.cols()));
    matrix.attr("has_canonical_format") = true;
    return matrix;
}

std::string counted(long long count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

py::str graph_repr(const py::object& self) {
    const auto& g = self.cast<const Graph&>();
    const long long dangling = std::count(g.is_dangling.begin(), g.is_dangling.end(), true);
    const py::handle type = py::type::handle_of(self);
    return py::str("<{}.{}: {}, {}, {} dangling, alpha={}>")
        .format(type.attr("__module__"), type.attr("__qualname__"), counted(g.N, "node"),
                counted(g.A.nonZeros(), "link"), dangling, py::repr(py::float_(g.alpha)));
}

std::string reduced_repr(const ReducedGoogleMatrix& r) {
    return "<quavel.ReducedGoogleMatrix: " + std::to_string(r.G_R.rows()) + " x " + std::to_string(r.G_R.cols()) +
           ">";
}

}  // namespace

void register_interop(py::module_& m, GraphClass& graph_class) {
    // File names: any os.PathLike, besides the str, bytes and bytearray taken above.
    graph_class.def(py::init([](const std::filesystem::path& path) { return new Graph(path.string()); }));
    m.def("from_edgelist", [](const std::filesystem::path& path) { return Graph(path.string()); },
          "Create Graph from edgelist file");

    graph_class.def("to_scipy", &to_scipy, to_scipy_doc);
    graph_class.def("__repr__", &graph_repr);
    const py::object reduced = m.attr("ReducedGoogleMatrix");
    reduced.attr("__repr__") = py::cpp_function(&reduced_repr, py::name("__repr__"), py::is_method(reduced));

    register_from_edges(m);
    register_from_networkx(m);
}

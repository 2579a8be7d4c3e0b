#include "csc_matrix.hpp"

#include "runtime/callbacks.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace {

using Contiguous = int;
constexpr Contiguous contiguous = py::array::c_style | py::array::forcecast;

void require(bool ok, const std::string& what) {
    if (!ok) throw std::invalid_argument("malformed csc_matrix: " + what);
}

// The array as contiguous values of type T: a strided or reversed view is copied.
template <class T>
py::array_t<T, contiguous> contiguous_array(py::handle a) {
    return py::array_t<T, contiguous>(py::reinterpret_borrow<py::object>(a));
}

template <class Outer, class Inner>
SpMat checked_copy(py::ssize_t rows, py::ssize_t cols, py::ssize_t nnz, const py::array_t<Outer, contiguous>& indptr,
                   const py::array_t<Inner, contiguous>& indices, const py::array_t<double, contiguous>& data) {
    require_at_most_max("number of rows", rows);
    require_at_most_max("number of columns", cols);
    require_at_most_max("number of stored entries", nnz);
    require(rows >= 0 && cols >= 0, "negative shape");
    require(indptr.ndim() == 1 && indptr.size() == cols + 1, "indptr needs one entry per column and one more");
    require(nnz >= 0 && nnz <= indices.size() && nnz <= data.size(), "fewer indices or values than nnz");
    const Outer* outer = indptr.data();
    const Inner* inner = indices.data();
    require(outer[0] == 0 && static_cast<long long>(outer[cols]) == nnz, "indptr must run from 0 to nnz");
    InterruptPacer pacer;
    for (py::ssize_t j = 0; j < cols; ++j) {
        require(outer[j] <= outer[j + 1], "indptr must not decrease");
        pacer.tick();
    }
    for (py::ssize_t k = 0; k < nnz; ++k) {
        const auto row = static_cast<long long>(inner[k]);
        if (row < 0 || row >= rows)
            require(false, "row index " + std::to_string(row) + " outside 0 ... " + std::to_string(rows - 1));
        pacer.tick();
    }
    // Every value is now known to fit a NodeIndex.
    SpMat M(static_cast<NodeIndex>(rows), static_cast<NodeIndex>(cols));
    M.resizeNonZeros(static_cast<Eigen::Index>(nnz));
    for (py::ssize_t j = 0; j <= cols; ++j) {
        M.outerIndexPtr()[j] = static_cast<NodeIndex>(outer[j]);
        pacer.tick();
    }
    for (py::ssize_t k = 0; k < nnz; ++k) {
        M.innerIndexPtr()[k] = static_cast<NodeIndex>(inner[k]);
        pacer.tick();
    }
    const double* values = data.data();
    for (py::ssize_t k = 0; k < nnz; ++k) {
        M.valuePtr()[k] = values[k];
        pacer.tick();
    }
    return M;
}

// 32-bit index arrays are read as they are; any other integer type through int64,
// where an unsigned value beyond its range turns negative and is refused.
bool is_int32(const py::array& a) { return a.dtype().equal(py::dtype::of<int32_t>()); }

py::array index_array(py::handle a, const char* name) {
    auto array = py::reinterpret_borrow<py::object>(py::module_::import("numpy").attr("asarray")(a));
    const char kind = py::array(array).dtype().kind();
    require(kind == 'i' || kind == 'u', std::string(name) + " must hold integers");
    return py::array(array);
}

template <class Outer>
SpMat with_indices(py::ssize_t rows, py::ssize_t cols, py::ssize_t nnz, const py::array_t<Outer, contiguous>& outer,
                   const py::array& indices, const py::array_t<double, contiguous>& data) {
    if (is_int32(indices)) return checked_copy(rows, cols, nnz, outer, contiguous_array<int32_t>(indices), data);
    return checked_copy(rows, cols, nnz, outer, contiguous_array<int64_t>(indices), data);
}

}  // namespace

SpMat csc_from_arrays(py::ssize_t rows, py::ssize_t cols, py::ssize_t nnz, py::handle indptr, py::handle indices,
                      py::handle data) {
    const py::array outer = index_array(indptr, "indptr");
    const py::array inner = index_array(indices, "indices");
    const auto values = contiguous_array<double>(data);
    if (is_int32(outer)) return with_indices(rows, cols, nnz, contiguous_array<int32_t>(outer), inner, values);
    return with_indices(rows, cols, nnz, contiguous_array<int64_t>(outer), inner, values);
}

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

// Each entry of the caller's arrays is read once, checked and copied in the same step: a
// Python signal handler runs inside the interruption checks and may change the arrays, so a
// second read could differ from the value checked.
template <class Outer, class Inner>
SpMat checked_copy(py::ssize_t rows, py::ssize_t cols, py::ssize_t nnz, const py::array_t<Outer, contiguous>& indptr,
                   const py::array_t<Inner, contiguous>& indices, const py::array_t<double, contiguous>& data) {
    require_at_most_max("number of rows", rows);
    require_at_most_max("number of columns", cols);
    require_at_most_max("number of stored entries", nnz);
    require(rows >= 0 && cols >= 0, "negative shape");
    require(indptr.ndim() == 1 && indptr.size() == cols + 1, "indptr needs one entry per column and one more");
    require(nnz >= 0 && nnz <= indices.size() && nnz <= data.size(), "fewer indices or values than nnz");
    SpMat M(static_cast<NodeIndex>(rows), static_cast<NodeIndex>(cols));
    InterruptPacer pacer;
    const Outer* outer = indptr.data();
    NodeIndex* outer_copy = M.outerIndexPtr();
    const auto first = static_cast<long long>(outer[0]);
    long long previous = first;
    bool decreases = false;
    outer_copy[0] = 0;
    for (py::ssize_t j = 1; j <= cols; ++j) {
        const auto start = static_cast<long long>(outer[j]);
        decreases = decreases || start < previous;
        previous = start;
        outer_copy[j] = static_cast<NodeIndex>(start);  // within 0 ... nnz once both checks pass
        pacer.tick();
    }
    require(first == 0 && previous == nnz, "indptr must run from 0 to nnz");
    require(!decreases, "indptr must not decrease");
    M.resizeNonZeros(static_cast<Eigen::Index>(nnz));
    const Inner* inner = indices.data();
    NodeIndex* inner_copy = M.innerIndexPtr();
    for (py::ssize_t k = 0; k < nnz; ++k) {
        const auto row = static_cast<long long>(inner[k]);
        if (row < 0 || row >= rows)
            require(false, "row index " + std::to_string(row) + " outside 0 ... " + std::to_string(rows - 1));
        inner_copy[k] = static_cast<NodeIndex>(row);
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

void require_writeable(py::handle indptr, py::handle indices, py::handle data) {
    const auto taken_read_only = [](py::handle a, const py::dtype& type) {
        if (!py::isinstance<py::array>(a)) return false;
        const auto array = py::reinterpret_borrow<py::array>(a);
        return array.dtype().equal(type) && !array.writeable();
    };
    const py::dtype index = py::dtype::of<int32_t>();
    if (taken_read_only(indptr, index) || taken_read_only(indices, index) ||
        taken_read_only(data, py::dtype::of<double>()))
        throw std::domain_error("array is not writeable");
}

SpMat csc_from_arrays(py::ssize_t rows, py::ssize_t cols, py::ssize_t nnz, py::handle indptr, py::handle indices,
                      py::handle data) {
    const py::array outer = index_array(indptr, "indptr");
    const py::array inner = index_array(indices, "indices");
    const auto values = contiguous_array<double>(data);
    if (is_int32(outer)) return with_indices(rows, cols, nnz, contiguous_array<int32_t>(outer), inner, values);
    return with_indices(rows, cols, nnz, contiguous_array<int64_t>(outer), inner, values);
}

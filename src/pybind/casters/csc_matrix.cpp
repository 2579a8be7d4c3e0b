#include "csc_matrix.hpp"

#include "graph/column_tasks.hpp"
#include "runtime/callbacks.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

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

// Entries of an array per task of the copies.
constexpr size_t copy_chunk = size_t{1} << 18;

// Each entry of the caller's arrays is read once, checked and copied in the same step: a
// Python signal handler runs inside the interruption checks and may change the arrays, so a
// second read could differ from the value checked. The copies run a chunk per task on the
// pool; where a check spans chunks, it uses the values each chunk read.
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
    const Outer* outer = indptr.data();
    NodeIndex* outer_copy = M.outerIndexPtr();
    struct Run {
        long long first, last;
        bool decreases;
    };
    std::vector<Run> runs((static_cast<size_t>(cols) + copy_chunk) / copy_chunk);
    for_chunks(static_cast<size_t>(cols) + 1, copy_chunk, [&](size_t c, size_t first, size_t last) {
        Run run{static_cast<long long>(outer[first]), 0, false};
        long long previous = run.first;
        for (size_t j = first + 1; j < last; ++j) {
            const auto start = static_cast<long long>(outer[j]);
            run.decreases = run.decreases || start < previous;
            previous = start;
            outer_copy[j] = static_cast<NodeIndex>(start);  // within 0 ... nnz once both checks pass
        }
        run.last = previous;
        runs[c] = run;
    });
    bool decreases = false;
    for (size_t c = 0; c < runs.size(); ++c) {
        decreases = decreases || runs[c].decreases || (c > 0 && runs[c].first < runs[c - 1].last);
        if (c > 0) outer_copy[c * copy_chunk] = static_cast<NodeIndex>(runs[c].first);
    }
    outer_copy[0] = 0;
    require(runs.front().first == 0 && runs.back().last == nnz, "indptr must run from 0 to nnz");
    require(!decreases, "indptr must not decrease");
    M.resizeNonZeros(static_cast<Eigen::Index>(nnz));
    const Inner* inner = indices.data();
    NodeIndex* inner_copy = M.innerIndexPtr();
    std::vector<long long> bad_row((static_cast<size_t>(nnz) + copy_chunk - 1) / copy_chunk, 0);
    std::vector<char> bad(bad_row.size(), 0);
    for_chunks(static_cast<size_t>(nnz), copy_chunk, [&](size_t c, size_t first, size_t last) {
        for (size_t k = first; k < last; ++k) {
            const auto row = static_cast<long long>(inner[k]);
            if (row < 0 || row >= rows) {
                bad[c] = 1;
                bad_row[c] = row;
                return;
            }
            inner_copy[k] = static_cast<NodeIndex>(row);
        }
    });
    for (size_t c = 0; c < bad.size(); ++c)
        if (bad[c])
            require(false, "row index " + std::to_string(bad_row[c]) + " outside 0 ... " + std::to_string(rows - 1));
    const double* values = data.data();
    for_chunks(static_cast<size_t>(nnz), copy_chunk, [&](size_t, size_t first, size_t last) {
        std::copy(values + first, values + last, M.valuePtr() + first);
    });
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

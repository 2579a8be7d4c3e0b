#pragma once

#include "../common.hpp"

#include <Eigen/Sparse>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <stdexcept>
#include <string>

// A SciPy CSC matrix of float64, loaded as pybind11's Eigen sparse caster loads one,
// with its index arrays checked before they are followed: SciPy does not check them
// by default, and an index past the end would read outside the arrays.
struct CscMatrix {
    SpMat matrix;
};

namespace quavel_detail {

inline void require(bool ok, const std::string& what) {
    if (!ok) throw std::invalid_argument("malformed csc_matrix: " + what);
}

inline void check_csc(pybind11::ssize_t rows, pybind11::ssize_t cols, pybind11::ssize_t nnz,
                      const pybind11::array_t<int>& indptr, const pybind11::array_t<int>& indices,
                      const pybind11::array_t<double>& data) {
    require_at_most_max("number of rows", rows);
    require_at_most_max("number of columns", cols);
    require(indptr.ndim() == 1 && indptr.size() == cols + 1, "indptr needs one entry per column and one more");
    require(nnz >= 0 && nnz <= indices.size() && nnz <= data.size(), "fewer indices or values than nnz");
    const int* outer = indptr.data();
    require(outer[0] == 0 && outer[cols] == nnz, "indptr must run from 0 to nnz");
    for (pybind11::ssize_t j = 0; j < cols; ++j) require(outer[j] <= outer[j + 1], "indptr must not decrease");
    const int* inner = indices.data();
    for (pybind11::ssize_t k = 0; k < nnz; ++k)
        if (inner[k] < 0 || inner[k] >= rows)
            require(false, "row index " + std::to_string(inner[k]) + " outside 0 ... " + std::to_string(rows - 1));
}

// The arrays as they stand, sorted or not: the record brings them to canonical form.
inline SpMat copied(pybind11::ssize_t rows, pybind11::ssize_t cols, pybind11::ssize_t nnz,
                    const pybind11::array_t<int>& indptr, const pybind11::array_t<int>& indices,
                    const pybind11::array_t<double>& data) {
    SpMat M(static_cast<NodeIndex>(rows), static_cast<NodeIndex>(cols));
    M.resizeNonZeros(static_cast<Eigen::Index>(nnz));
    std::copy(indptr.data(), indptr.data() + cols + 1, M.outerIndexPtr());
    std::copy(indices.data(), indices.data() + nnz, M.innerIndexPtr());
    std::copy(data.data(), data.data() + nnz, M.valuePtr());
    return M;
}

}  // namespace quavel_detail

namespace pybind11::detail {

template <>
struct type_caster<CscMatrix> {
    PYBIND11_TYPE_CASTER(CscMatrix, const_name("scipy.sparse.csc_matrix[numpy.float64]"));

    bool load(handle src, bool) {
        if (!src) return false;
        auto obj = reinterpret_borrow<object>(src);
        object matrix_type = module_::import("scipy.sparse").attr("csc_matrix");
        if (!type::handle_of(obj).is(matrix_type)) {
            try {
                obj = matrix_type(obj);
            } catch (const error_already_set&) {
                return false;
            }
        }
        auto data = array_t<double>(static_cast<object>(obj.attr("data")));
        auto indices = array_t<int>(static_cast<object>(obj.attr("indices")));
        auto indptr = array_t<int>(static_cast<object>(obj.attr("indptr")));
        auto shape = tuple(static_cast<object>(obj.attr("shape")));
        const auto nnz = obj.attr("nnz").cast<ssize_t>();
        if (!data || !indices || !indptr) return false;
        const auto rows = shape[0].cast<ssize_t>();
        const auto cols = shape[1].cast<ssize_t>();
        quavel_detail::check_csc(rows, cols, nnz, indptr, indices, data);
        value.matrix = quavel_detail::copied(rows, cols, nnz, indptr, indices, data);
        return true;
    }
};

}  // namespace pybind11::detail

#pragma once

#include "graph/types.hpp"
#include "argument_casters.hpp"

#include <Eigen/Sparse>
#include <pybind11/pybind11.h>

// A SciPy CSC matrix of float64, loaded as pybind11's Eigen sparse caster loads one,
// with its index arrays checked before they are followed: SciPy does not check them
// by default, and an index past the end would read outside the arrays.
struct CscMatrix {
    SpMat matrix;
};

// The native copy of the CSC arrays of a rows x cols matrix with nnz stored entries.
// Arrays may be strided, reversed or read-only; index arrays may hold any integer
// type, and every value is range-checked before it is narrowed to 32 bits. Throws
// ValueError ("malformed csc_matrix: ...") for arrays that do not form such a matrix.
SpMat csc_from_arrays(pybind11::ssize_t rows, pybind11::ssize_t cols, pybind11::ssize_t nnz,
                      pybind11::handle indptr, pybind11::handle indices, pybind11::handle data);

// A matrix argument keeps the rule of pybind11's Eigen sparse caster: an array it would take
// without converting it (float64 data, int32 indices and indptr) must be writeable. Throws
// std::domain_error ("array is not writeable", a ValueError) when one is read-only.
void require_writeable(pybind11::handle indptr, pybind11::handle indices, pybind11::handle data);

namespace pybind11::detail {

template <>
struct type_caster<CscMatrix> {
    PYBIND11_TYPE_CASTER(CscMatrix, const_name("scipy.sparse.csc_matrix[numpy.float64]"));

    bool load(handle src, bool convert) {
        if (!src) return false;
        auto obj = reinterpret_borrow<object>(src);
        object matrix_type = module_::import("scipy.sparse").attr("csc_matrix");
        if (!type::handle_of(obj).is(matrix_type)) {
            // Only in the pass that allows conversion, so a conversion that fails is
            // not run a second time; Ctrl-C or MemoryError inside it propagate.
            if (!convert) return false;
            try {
                obj = matrix_type(obj);
            } catch (const error_already_set& e) {
                if (quavel_detail::must_propagate(e)) throw;
                return false;
            }
        }
        const object indptr = obj.attr("indptr");
        const object indices = obj.attr("indices");
        const object data = obj.attr("data");
        require_writeable(indptr, indices, data);
        const auto shape = tuple(static_cast<object>(obj.attr("shape")));
        value.matrix = csc_from_arrays(shape[0].cast<ssize_t>(), shape[1].cast<ssize_t>(),
                                       obj.attr("nnz").cast<ssize_t>(), indptr, indices, data);
        return true;
    }
};

}  // namespace pybind11::detail

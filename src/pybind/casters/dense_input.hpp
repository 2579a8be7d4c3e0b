#pragma once

#include "argument_casters.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

using DenseArray = pybind11::array_t<double, pybind11::array::forcecast>;

// The argument of from_numpy: anything NumPy turns into a float64 array. One that it
// cannot turn into one does not match (TypeError); Ctrl-C or MemoryError during the
// conversion propagate as themselves.
struct DenseInput {
    DenseArray array;
};

namespace pybind11::detail {

template <>
struct type_caster<DenseInput> {
    PYBIND11_TYPE_CASTER(DenseInput, make_caster<DenseArray>::name);

    bool load(handle src, bool convert) {
        if (!src || (!convert && !DenseArray::check_(src))) return false;
        try {
            value.array = DenseArray(reinterpret_borrow<object>(src));
        } catch (const error_already_set& e) {
            if (quavel_detail::must_propagate(e)) throw;
            return false;
        }
        return true;
    }
};

}  // namespace pybind11::detail

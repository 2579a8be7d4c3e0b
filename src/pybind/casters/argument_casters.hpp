#pragma once

// How the module converts its numeric arguments. Included through bindings.hpp, so
// that every binding file sees these before any use of the casters they replace.
//
// - Integer arguments (row, col, max_iter, the entries of indices) accept only objects
//   with __index__: a float, a float32 or a Decimal of value 1.9 is never truncated to 1.
// - A conversion that fails makes the argument not match (TypeError), except when the
//   error must reach the caller as itself: KeyboardInterrupt (Ctrl-C while __index__,
//   __float__ or an argument's conversion ran), MemoryError, SystemExit.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>

namespace quavel_detail {

inline bool must_propagate(const pybind11::error_already_set& e) {
    return e.matches(PyExc_MemoryError) || !e.matches(PyExc_Exception);
}

// With a Python error set by a failed conversion: raises it again when it must
// propagate, otherwise clears it and reports that the argument does not match.
inline bool no_match_unless_fatal() {
    pybind11::error_already_set e;
    if (must_propagate(e)) throw std::move(e);
    return false;
}

}  // namespace quavel_detail

namespace pybind11::detail {

template <class T>
struct index_caster {
    bool load(handle src, bool) {
        if (!src || PyFloat_Check(src.ptr()) || !PyIndex_Check(src.ptr())) return false;
        const auto index = reinterpret_steal<object>(PyNumber_Index(src.ptr()));
        if (!index) return quavel_detail::no_match_unless_fatal();
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred() != nullptr) return quavel_detail::no_match_unless_fatal();
        if (overflow != 0 || v < static_cast<long long>(std::numeric_limits<T>::min()) ||
            v > static_cast<long long>(std::numeric_limits<T>::max()))
            return false;
        value = static_cast<T>(v);
        return true;
    }
    static handle cast(T src, return_value_policy, handle) { return PyLong_FromLongLong(src); }
    PYBIND11_TYPE_CASTER(T, io_name("typing.SupportsIndex", "int"));
};

template <>
class type_caster<int> : public index_caster<int> {};
template <>
class type_caster<unsigned int> : public index_caster<unsigned int> {};

// A float, an int, or an object with __float__ or __index__, as pybind11 takes them.
template <>
class type_caster<double> {
public:
    bool load(handle src, bool convert) {
        if (!src) return false;
        if (!convert && !PyFloat_Check(src.ptr()) && !PyLong_Check(src.ptr())) return false;
        const double v = PyFloat_AsDouble(src.ptr());
        if (v == -1.0 && PyErr_Occurred() != nullptr) return quavel_detail::no_match_unless_fatal();
        value = v;
        return true;
    }
    static handle cast(double src, return_value_policy, handle) { return PyFloat_FromDouble(src); }
    PYBIND11_TYPE_CASTER(double, io_name("typing.SupportsFloat | typing.SupportsIndex", "float"));
};

}  // namespace pybind11::detail

#pragma once

// How the module converts its numeric arguments. Included through bindings.hpp, so
// that every binding file sees these before any use of the casters they replace.
//
// - Integer arguments (row, col, max_iter, the entries of indices, num_nodes) accept only objects
//   with __index__: a float, a float32 or a Decimal of value 1.9 is never truncated to 1.
// - A conversion that fails makes the argument not match (TypeError), except when the
//   error must reach the caller as itself: KeyboardInterrupt (Ctrl-C while __index__,
//   __float__ or an argument's conversion ran), MemoryError, SystemExit.
// - personalization and start are one-dimensional: an (N, 1) column does not match.
// - A file name's __fspath__ is called as open() calls it: whatever it raises reaches the
//   caller as itself.

#include <Eigen/Dense>
#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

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

// A file name as the file system's bytes: an os.PathLike's, or a str the std::string
// overloads refused (lone surrogates, which os.fsencode turns back into bytes).
struct FileName {
    std::string bytes;
};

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
template <>
class type_caster<long long> : public index_caster<long long> {};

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

// None, or anything NumPy makes a one-dimensional array of; the Eigen caster alone would
// also take an (N, 1) array.
template <>
class type_caster<std::optional<Eigen::VectorXd>> {
public:
    bool load(handle src, bool convert) {
        if (!src) return false;
        if (src.is_none()) return true;  // the value is already empty
        auto values = reinterpret_borrow<object>(src);
        if (!isinstance<array>(src)) {
            if (!convert) return false;
            values = reinterpret_steal<object>(npy_api::get().PyArray_FromAny_(
                src.ptr(), nullptr, 0, 0, npy_api::NPY_ARRAY_ENSUREARRAY_, nullptr));
            if (!values) return quavel_detail::no_match_unless_fatal();
        }
        if (reinterpret_borrow<array>(values).ndim() != 1) return false;
        if (reinterpret_borrow<array>(values).dtype().kind() == 'O') {
            // Entries converted one at a time: what their __float__ raises may have to propagate.
            try {
                values = array_t<double, array::forcecast>(values);
            } catch (error_already_set& e) {
                if (quavel_detail::must_propagate(e)) throw;
                return false;
            }
        }
        make_caster<Eigen::VectorXd> vector;
        if (!vector.load(values, convert)) return false;
        value.emplace(cast_op<Eigen::VectorXd&&>(std::move(vector)));
        return true;
    }
    PYBIND11_TYPE_CASTER(std::optional<Eigen::VectorXd>, make_caster<Eigen::VectorXd>::name | make_caster<none>::name);
};

// An object with __fspath__ is a file name or an error of its own: what __fspath__ raises
// (Ctrl-C, MemoryError, OSError, a wrong return type) is never a mere mismatch.
template <>
class type_caster<FileName> {
public:
    bool load(handle src, bool) {
        if (!src) return false;
        const bool path_like = !PyUnicode_Check(src.ptr()) && !PyBytes_Check(src.ptr());
        if (path_like && !hasattr(type::handle_of(src), "__fspath__")) return false;
        PyObject* encoded = nullptr;
        if (PyUnicode_FSConverter(src.ptr(), &encoded) == 0) {
            if (path_like) throw error_already_set();
            return quavel_detail::no_match_unless_fatal();
        }
        const auto owned = reinterpret_steal<object>(encoded);
        value.bytes.assign(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
        return true;
    }
    PYBIND11_TYPE_CASTER(FileName, io_name("os.PathLike | str | bytes", "pathlib.Path"));
};

}  // namespace pybind11::detail

#pragma once

// What the pickling of Graph and ReducedGoogleMatrix share.

#include "casters/argument_casters.hpp"

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace quavel_pickling {

// Every protocol, 0 and 1 included, rebuilds through cls.__new__ and __setstate__:
// the default reduction of protocols 0 and 1 would instantiate pybind11's base class.
inline pybind11::tuple reduce(pybind11::handle self) {
    return pybind11::make_tuple(pybind11::module_::import("copyreg").attr("__newobj__"),
                                pybind11::make_tuple(pybind11::type::of(self)), self.attr("__getstate__")());
}

inline void require_state(bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(std::string("cannot restore pickled state: ") + what);
}

// A field as NumPy converts it; one that it cannot convert is a bad state, not its error.
template <class Array>
Array numeric_array(pybind11::handle field, const char* what) {
    try {
        return Array(pybind11::reinterpret_borrow<pybind11::object>(field));
    } catch (const pybind11::error_already_set& e) {
        if (quavel_detail::must_propagate(e)) throw;
    }
    throw std::invalid_argument(std::string("cannot restore pickled state: ") + what);
}

// What set() gives: the native object, and for a Graph the instance attributes beside it.
template <class T>
struct with_attributes : std::false_type {};
template <class T>
struct with_attributes<std::pair<T, pybind11::dict>> : std::true_type {};

// The two methods py::pickle(get, set) binds, with the same signatures, each with a
// docstring: py::pickle gives one to __setstate__ only.
// after(self, state) runs on the built object: what it carries beside the native one.
template <class Class, class Get, class Set, class After>
void def_pickle(Class& cls, Get get, Set set, After after, const char* getstate_doc, const char* setstate_doc) {
    namespace pd = pybind11::detail;
    cls.def("__getstate__", get, pybind11::pos_only(), getstate_doc);
    cls.def(
        "__setstate__",
        [set, after](pd::value_and_holder& v_h, const pybind11::tuple& state) {
            auto restored = set(state);
            // Checked before the object is built: pybind11 would build it, then fail.
            if constexpr (with_attributes<decltype(restored)>::value)
                require_state(restored.second.empty() || Py_TYPE(v_h.inst)->tp_dictoffset != 0,
                              "instance attributes for a class that has none");
            pd::initimpl::setstate<Class>(v_h, std::move(restored), Py_TYPE(v_h.inst) != v_h.type->type);
            after(pybind11::handle(reinterpret_cast<PyObject*>(v_h.inst)), state);
        },
        pd::is_new_style_constructor(), setstate_doc);
}

}  // namespace quavel_pickling

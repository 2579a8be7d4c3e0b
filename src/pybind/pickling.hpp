#pragma once

// What the pickling of Graph and ReducedGoogleMatrix share.

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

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

// The two methods py::pickle(get, set) binds, with the same signatures, each with a
// docstring: py::pickle gives one to __setstate__ only.
template <class Class, class Get, class Set>
void def_pickle(Class& cls, Get get, Set set, const char* getstate_doc, const char* setstate_doc) {
    namespace pd = pybind11::detail;
    cls.def("__getstate__", get, pybind11::pos_only(), getstate_doc);
    cls.def(
        "__setstate__",
        [set](pd::value_and_holder& v_h, const pybind11::tuple& state) {
            pd::initimpl::setstate<Class>(v_h, set(state), Py_TYPE(v_h.inst) != v_h.type->type);
        },
        pd::is_new_style_constructor(), setstate_doc);
}

}  // namespace quavel_pickling

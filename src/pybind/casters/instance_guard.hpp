#pragma once

// Objects made by __new__ without __init__ (or whose __setstate__ never ran) hold no
// native value: pybind11 would hand the methods uninitialised memory. Every binding
// that takes a Graph or a ReducedGoogleMatrix gets it through these casters, which
// refuse such an object with TypeError. Included through bindings.hpp.

#include "graph/graph.hpp"

#include <pybind11/pybind11.h>

#include <string>
#include <typeinfo>

namespace quavel_detail {

// True when `self` is an instance of the bound class `type` whose native value exists.
inline bool is_built(pybind11::handle self, const std::type_info& type) {
    namespace pd = pybind11::detail;
    const pd::type_info* info = pd::get_type_info(type);
    if (info == nullptr || !PyObject_TypeCheck(self.ptr(), info->type)) return false;
    const auto v_h = reinterpret_cast<pd::instance*>(self.ptr())->get_value_and_holder(info, false);
    return v_h && v_h.holder_constructed();
}

}  // namespace quavel_detail

namespace pybind11::detail {

template <class T>
class built_instance_caster : public type_caster_base<T> {
public:
    bool load(handle src, bool convert) {
        const type_info* info = get_type_info(typeid(T));
        if (src && info != nullptr && PyObject_TypeCheck(src.ptr(), info->type) &&
            !quavel_detail::is_built(src, typeid(T)))
            throw type_error(std::string(info->type->tp_name) +
                             " object is not initialised: it was made without calling __init__");
        return type_caster_base<T>::load(src, convert);
    }
};

template <>
class type_caster<Graph> : public built_instance_caster<Graph> {};
template <>
class type_caster<ReducedGoogleMatrix> : public built_instance_caster<ReducedGoogleMatrix> {};

}  // namespace pybind11::detail

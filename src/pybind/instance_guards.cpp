#include "bindings.hpp"

#include <string>
#include <typeinfo>

namespace py = pybind11;

namespace {

// pybind11 silently ignores __init__ or __setstate__ called again on a built object;
// the wrapper refuses it and otherwise calls the original, whose overloads, messages
// and docstring stay as they were.
void refuse_second_construction(py::handle cls, const char* name, const std::type_info& type) {
    py::object original = cls.attr(name);
    const std::string doc = py::str(original.attr("__doc__"));
    const std::string message = std::string(name) + "() called on a " +
                                py::cast<std::string>(cls.attr("__name__")) + " that is already built";
    py::options options;
    options.disable_function_signatures();
    py::cpp_function wrapper(
        [original, message, native = &type](py::handle self, const py::args& args, const py::kwargs& kwargs) {
            if (quavel_detail::is_built(self, *native)) throw py::type_error(message);
            return original(self, *args, **kwargs);
        },
        py::name(name), py::is_method(cls), py::doc(doc.c_str()), py::detail::is_new_style_constructor());
    // By its name pybind11 takes the wrapper for a constructor itself (and for an old-style
    // one, which debug builds warn about, unless it is marked new-style) and would skip it
    // on a built object. It only forwards to the constructor, so it is made a plain method.
    const py::handle function = py::detail::get_function(wrapper);
    py::detail::function_record* record =
        py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(function.ptr()));
    record->is_constructor = false;
    record->is_new_style_constructor = false;
    py::setattr(cls, name, wrapper);
}

}  // namespace

void register_instance_guards(py::module_& m) {
    refuse_second_construction(m.attr("Graph"), "__init__", typeid(Graph));
    refuse_second_construction(m.attr("Graph"), "__setstate__", typeid(Graph));
    refuse_second_construction(m.attr("ReducedGoogleMatrix"), "__setstate__", typeid(ReducedGoogleMatrix));
}

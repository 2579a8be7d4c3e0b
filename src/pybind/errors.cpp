#include "io/edgelist.hpp"
#include "bindings.hpp"

#include <cstring>

namespace py = pybind11;

void register_errors(py::module_&) {
    // OSError(errno, strerror, filename), which Python turns into the subclass for
    // the error number, as its own file reading raises it.
    py::register_local_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const FileReadError& e) {
            const py::object filename = py::reinterpret_steal<py::object>(
                PyUnicode_DecodeFSDefaultAndSize(e.filename.data(), static_cast<Py_ssize_t>(e.filename.size())));
            if (!filename) return;  // the decoding error is set instead
            const py::tuple args = py::make_tuple(e.error_number, std::strerror(e.error_number), filename);
            PyErr_SetObject(PyExc_OSError, args.ptr());
        }
    });
}
